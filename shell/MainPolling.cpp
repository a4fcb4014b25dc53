#include "shell/MainPolling.h"
#include "shell/BaseForm.h"

#include "core/MainSettings.h"
#include "shell/MonitorFrame.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QApplication>
#include <QTimer>
#include <QToolButton>

void MainPollingWindow::SetPollingActions(bool startEnabled, bool stopEnabled)
{
    w_->StartAutoRequest->setEnabled(startEnabled);
    w_->StopAutoRequest->setEnabled(stopEnabled);
}

void MainPollingWindow::SetDeviceTools(bool, bool devParamEnabled)
{
    // The device panel's move button comes with the device panel.
    w_->ButtonDevParam->setEnabled(devParamEnabled);
}

void MainPollingWindow::SetTrayAnimation(bool on) { w_->SetTrayAnimation(on); }

void MainPollingWindow::SetTreeDragging(bool automatic) { w_->TreeDragAutomatic = automatic; }

void MainPollingWindow::SetRefreshTimer(bool on)
{
    if (on)
        w_->TimerRefreshSeries->start();
    else
        w_->TimerRefreshSeries->stop();
}

bool MainPollingWindow::RefreshTimerActive() const { return w_->TimerRefreshSeries->isActive(); }

void MainPollingWindow::RefreshSeries() { w_->TimerRefreshSeriesTimer(); }

void MainPollingWindow::SetOffLineChecked(bool checked) { w_->NOffLine->setChecked(checked); }

void MainPollingWindow::SetFirstStartTimer(bool on)
{
    if (on)
        w_->TimerFirstStart->start();
    else
        w_->TimerFirstStart->stop();
}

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

void MainPollingWindow::ProcessMessages() { QApplication::processEvents(); }

KlDomain *MainPollingWindow::RootDomain() { return w_->RootDomain; }

int MainModelView::SelectedNodeLevel() const
{
    QTreeWidgetItem *node = w_->SelectedNode();
    return node ? TZARVI_MAIN::Level(node) : -1;
}

double MainModelView::UpdateChartPeriod() { return w_->ChartPeriod; }

void MainModelView::SetChartTimeAxis(bool automatic, const QDateTime &min, const QDateTime &max)
{
    // The main chart's own axis comes with the chart; a date-time axis is set when present.
    const auto axes = w_->DBChartMain->chart()->axes(Qt::Horizontal);
    for (QAbstractAxis *a : axes)
        if (auto *t = qobject_cast<QDateTimeAxis *>(a)) {
            if (!automatic)
                t->setRange(min, max);
        }
}

unsigned MainModelView::MonitorValueColor() const
{
    return unsigned(ColorFromValue(MonitorFonts[MarkerValue].Color).rgb() & 0xFFFFFF);
}
