/*
 * Runs the device tools for the main window. Each launcher creates its window parented to
 * TheToolHost.MainWindow, runs its blocking call, and lets the unique_ptr delete it on return. The
 * regulator control is one object reached through TheRegulator, created on first need by
 * ReadRunState or Install. ForgetModel halts the jobs of whichever tools exist. Install wires the
 * Start and Stop buttons to the regulator and stores closures that set and read their enabled
 * states.
 */
#include "shell/tools/ToolLaunchers.h"
#include "shell/tools/AdditionalParamsLoader.h"
#include "shell/tools/MemoryReaderFrm.h"
#include "shell/tools/NewDeviceSearch.h"
#include "shell/tools/RegulatorControl.h"
#include "shell/tools/ToolHost.h"

#include <QTimer>

#include <memory>

namespace DeviceTools {

int OpenParameterEditor(KlDevice *device)
{
    auto form = std::make_unique<TADForm>(TheToolHost.MainWindow);
    return form->OpenForDevice(device);
}

int ShowMemoryReader(KlDevice *device)
{
    auto reader = std::make_unique<TMemoryReader>(TheToolHost.MainWindow);
    return reader->ShowForDevice(device);
}

void ExecuteDeviceSearch()
{
    auto search = std::make_unique<TNewDeviceSearchForm>(TheToolHost.MainWindow);
    search->ExecuteSearch();
}

void ReadRunState()
{
    if (!TheRegulator)
        new RegulatorControl(TheToolHost.MainWindow);
    TheRegulator->StatusRetries = 0;
    TheRegulator->ReadRunState();
}

void ForgetModel()
{
    // The parameter editor's read or write ends without its reports; the editor itself
    // closes with its modal loop.
    if (ADForm)
        ADForm->StopJob();
    if (MemoryReader)
        MemoryReader->StopTask();
    if (TheRegulator) {
        TheRegulator->StopJobs();
        // Stopped so the repeating status read does not fire again against a model that is going
        // away.
        if (TheRegulator->TimerStatusDevWithManualRun)
            TheRegulator->TimerStatusDevWithManualRun->stop();
    }
}

}  // namespace DeviceTools

#include <QAbstractButton>
#include <QTimer>
#include <QPointer>

namespace DeviceTools {

void Install(QWidget *mainWindow, QAbstractButton *btnStart, QAbstractButton *btnStop)
{
    TheToolHost.MainWindow = mainWindow;
    if (!TheRegulator)
        new RegulatorControl(mainWindow);
    // The closures outlive this call inside TheToolHost. A QPointer turns null when its button is
    // deleted, so the setter then skips that button and StartEnabled or StopEnabled report false.
    QPointer<QAbstractButton> start(btnStart), stop(btnStop);
    TheToolHost.SetRunButtons = [start, stop](bool s, bool t) {
        if (start)
            start->setEnabled(s);
        if (stop)
            stop->setEnabled(t);
    };
    TheToolHost.StartEnabled = [start] { return start && start->isEnabled(); };
    TheToolHost.StopEnabled = [stop] { return stop && stop->isEnabled(); };
    if (btnStart)
        QObject::connect(btnStart, &QAbstractButton::clicked, TheRegulator, &RegulatorControl::BtnStartClick);
    if (btnStop)
        QObject::connect(btnStop, &QAbstractButton::clicked, TheRegulator, &RegulatorControl::BtnStopClick);
}

}  // namespace DeviceTools
