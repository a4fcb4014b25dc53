/*
 * Passes each request from the polling side to the main window it holds in w_. It enables the
 * start and stop actions and the device tools, starts and stops the window's refresh, first-start
 * and lamp timers, lights the transmit and receive lamps, and hands over the root domain. No
 * method keeps state of its own or checks w_ for null, so the window must outlive this object.
 * ProcessMessages is the one step with its own rule: it runs queued events while a termination
 * signal is held back.
 */
#include "shell/MainPolling.h"
#include "shell/Termination.h"
#include "shell/BaseForm.h"
#include "config/DeviceOptionsFrame.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QToolButton>

void MainPollingWindow::SetPollingActions(bool startEnabled, bool stopEnabled)
{
    w_->StartAutoRequest->setEnabled(startEnabled);
    w_->StopAutoRequest->setEnabled(stopEnabled);
}

// DeviceOptions may be absent. Then only the move control is skipped, and the device-parameter
// button is still set.
void MainPollingWindow::SetDeviceTools(bool moveDeviceEnabled, bool devParamEnabled)
{
    if (DeviceOptions)
        DeviceOptions->EnableMove(moveDeviceEnabled);
    w_->ButtonDevParam->setEnabled(devParamEnabled);
}

void MainPollingWindow::SetTrayAnimation(bool on) { w_->SetTrayAnimation(on); }

void MainPollingWindow::SetTreeDragging(bool automatic) { w_->SetTreeDragMode(automatic); }

void MainPollingWindow::SetRefreshTimer(bool on)
{
    if (on)
        w_->TimerRefreshSeries->start();
    else
        w_->TimerRefreshSeries->stop();
}

// Reports the timer's own state, so the polling side can tell whether refreshes are already
// running before it changes them.
bool MainPollingWindow::RefreshTimerActive() const { return w_->TimerRefreshSeries->isActive(); }

// Calls the refresh timer's handler directly: one refresh now, without waiting for the interval
// and without starting the timer.
void MainPollingWindow::RefreshSeries() { w_->TimerRefreshSeriesTimer(); }

void MainPollingWindow::SetOffLineChecked(bool checked) { w_->NOffLine->setChecked(checked); }

void MainPollingWindow::SetFirstStartTimer(bool on)
{
    if (on)
        w_->TimerFirstStart->start();
    else
        w_->TimerFirstStart->stop();
}

// Sets the lamp directly. The lamp timers below are started and stopped separately.
void MainPollingWindow::SetTxLamp(bool lit) { w_->SetLed(w_->ShapeTxLed, lit); }
void MainPollingWindow::SetRxLamp(bool lit) { w_->SetLed(w_->ShapeRxLed, lit); }

void MainPollingWindow::SetTxLampTimer(bool on)
{
    if (on)
        w_->TimerTxLed->start();
    else
        w_->TimerTxLed->stop();
}

void MainPollingWindow::SetRxLampTimer(bool on)
{
    if (on)
        w_->TimerRxLed->start();
    else
        w_->TimerRxLed->stop();
}

void MainPollingWindow::ProcessMessages()
{
    // The start of polling goes on after this: a termination signal waits for it.
    const TerminationHold hold;
    // The hold is released only when this returns, after every event queued so far has been
    // handled, user input included.
    QApplication::processEvents();
}

void MainPollingWindow::SetOtherPollingStations(const QStringList &others) { w_->showOtherStations(others); }

KlDomain *MainPollingWindow::RootDomain() { return w_->RootDomain(); }

