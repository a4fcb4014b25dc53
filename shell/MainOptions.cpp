// The options window from the main window: what it asks of the main window (the
// settings save, the timers, polling, the model and its rebuild) goes through
// OptionsHost, which this file implements over TZARVI_MAIN; and the reservation timer,
// whose period may exceed a timer's 32-bit interval.

#include "comm/PollingControl.h"
#include "comm/Session.h"
#include "config/OptionsFrm.h"
#include "config/PanelHost.h"
#include "core/ComPort.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/MessageBox.h"
#include "shell/BaseForm.h"
#include "shell/CommandState.h"
#include "scheme/SchemeFrame.h"

#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include <climits>
#include <memory>

// The options window's view of the main window (a friend of it).
class MainOptionsHost : public OptionsHost {
public:
    explicit MainOptionsHost(TZARVI_MAIN &w) : w_(w) {}

    KlDomain *RootDomain() const override { return w_.RootDomain(); }
    KlDispatcher *Dispatcher() const override { return w_.Dispatcher(); }
    void BuildObjectModel() override { w_.RebuildObjectModel(); }
    void RefreshSelection() override { w_.RefreshSelectedNode(TZARVI_MAIN::NodeShow::Asked); }
    bool PollingRuns() const override { return w_.Dispatcher() && w_.PollingRuns(); }
    bool ClientMode() const override { return w_.ClientMode(); }
    lCP *PortRecord(int number) override
    {
        PollingControl *p = w_.Polling();
        return p && number >= 0 && number < PortTable::Count ? &p->Ports[number] : nullptr;
    }
    QStringList PresentPorts() const override
    {
        QStringList l;
        EnumComPorts(l, SettingsIniPath);
        return l;
    }
    bool IsPortPresent(const QString &name) const override { return ::IsPortPresent(name, PresentPorts()); }

    void SaveSettings() override { w_.SaveSettings(); }
    void ApplyRefreshPeriods() override
    {
        w_.TimerRefreshSeries->setInterval(RefreshDB * 1000);
        if (SchemeFrame)
            SchemeFrame->SetRefreshInterval(RefreshScheme);
    }
    void SetClientMode(bool on) override { w_.SetClientMode(on); }
    int CountCopiesReservationDB() const override { return w_.CountCopiesReservationDB; }
    void SetCountCopiesReservationDB(int count) override { w_.CountCopiesReservationDB = count; }
    void SetReservationPeriod(int hours) override { w_.SetReservationPeriod(hours); }
    void StartPolling() override
    {
        if (w_.Dispatcher())
            w_.StartPolling();
    }
    void StopPolling() override
    {
        if (w_.Dispatcher())
            w_.StopPolling();
    }
    void StopWorkers() override { w_.session().StopWorkers(); }
    MaintenanceQueue *Maintenance() override { return &w_.Maintenance(); }
    bool QueueReservationCopy() override
    {
        w_.TimerReservationDBTimer();
        return true;
    }
    void LoadFormState() override { w_.LoadFormState(); }
    void LeaveAdminMode() override { w_.NAdminExitClick(); }
    void UpdateCaption() override { w_.UpdateCaption(); }

private:
    TZARVI_MAIN &w_;
};

void TZARVI_MAIN::ChaneOptionsExecute()
{
    if (AppOptions)
        return;  // one at a time: the monitor's menu can ask while it is open
    // The window changes the administrator password: administrator mode only, whichever
    // way it was asked for.
    if (!Allowed(GuardedOp::Options, CurrentCommandInputs()))
        return;
    finishTypedEdits();
    MainOptionsHost host(*this);
    // Freed as soon as it closes; nothing of it outlives the host it was lent.
    std::unique_ptr<TAppOptions> window(new TAppOptions(&host, this));
    AppOptions = window.get();
    window->ExecuteOptions(Dispatcher());
}

void TZARVI_MAIN::SetReservationPeriod(int hours)
{
    reservationHours_ = std::max(hours, 0);
    if (reservationHours_ == 0) {
        TimerReservationDB->stop();
        return;
    }
    reservationClock_.start();
    TimerReservationDB->setInterval(int(std::min<qint64>(qint64(reservationHours_) * 3600000, INT_MAX)));
    TimerReservationDB->start();
}

void TZARVI_MAIN::reservationTimerTick()
{
    const qint64 period = qint64(reservationHours_) * 3600000;
    // A period beyond the timer's range is waited for in steps.
    if (reservationClock_.elapsed() + 1000 >= period) {
        reservationClock_.start();
        TimerReservationDBTimer();
    }
    const qint64 remaining = period - reservationClock_.elapsed();
    TimerReservationDB->setInterval(int(std::clamp<qint64>(remaining, 1000, INT_MAX)));
}
