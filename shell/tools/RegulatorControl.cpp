/*
 * Start, stop and state reads for the regulator of one device go through a single RegulatorControl
 * that keeps a list of Running entries, one per job that talks to a device. Each job is started
 * here with an open link and a callback, and the callback comes back through readEnded or
 * commandEnded. Those callbacks decide whether the main window's buttons may change, using the
 * device handle the job was started for. A command holds a CommandGuard for its device until its
 * outcome arrives, and a state read is refused while such a guard is held. The step list and the
 * step choice sit behind replaceable function members, with the descriptions database and the step
 * dialog as defaults.
 */
#include "shell/tools/RegulatorControl.h"
#include "shell/MainSection.h"
#include "comm/DeviceLink.h"
#include "comm/tools/RunJob.h"
#include "core/Db.h"
#include "core/Managers.h"
#include "core/ZarviKlac.h"
#include "platform/MessageBox.h"
#include "shell/tools/StepStart.h"
#include "shell/tools/ToolHost.h"

#include <QComboBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <algorithm>

// Set by the first instance built and cleared only by that instance's destructor.
RegulatorControl *TheRegulator = nullptr;

namespace {

// Does nothing when the host has installed no button callback.
void setButtons(bool start, bool stop)
{
    if (TheToolHost.SetRunButtons)
        TheToolHost.SetRunButtons(start, stop);
}

void lamp(const std::function<void()> &f)
{
    if (f)
        f();
}

KlDevice *selectedDevice()
{
    return TheToolHost.SelectedDevice ? TheToolHost.SelectedDevice() : nullptr;
}

// The selected device by its handle, never by a pointer that may have gone with a model.
uint64_t selectedHandle()
{
    KlDevice *d = selectedDevice();
    return d ? d->Handle : 0;
}

// Zero means the device has no run register: every caller treats it as "nothing to do".
int runRegister(KlDevice *d)
{
    return d && d->Descriptor ? d->Descriptor->GetManualRun() : 0;
}

// Empty when there is no query, no device or the query fails; otherwise the list items of the run
// register for the device's factory id.
std::vector<std::pair<int, QString>> stepsFromDescriptions(KlDevice *d)
{
    std::vector<std::pair<int, QString>> rows;
    auto q = TheDatabase.NewDescrQuery();
    if (!q || !d)
        return rows;
    const QString sql = QStringLiteral(
        "select L.ITEM_VALUE, L.description from REGISTERS "
        "INNER JOIN LISTITEMS L ON ID_REGISTER=INDEX_REGISTERS where INDEX_DEVICE=? AND REG_ID=? "
        "ORDER BY ITEM_VALUE ASC");
    if (!q->Query(sql, {FbValue(int32_t(d->FactoryId())), FbValue(int32_t(runRegister(d)))}))
        return rows;
    while (q->Fetch())
        rows.emplace_back(q->AsInt(0), q->AsText(1).trimmed());
    return rows;
}

// Index 0 is preselected; a cancelled dialog gives -2, which StartRegulator takes as "write
// nothing".
int chooseWithDialog(const QStringList &names)
{
    TFormStepStart dlg(TheToolHost.MainWindow);
    dlg.RzComboBoxStepStart->addItems(names);
    dlg.RzComboBoxStepStart->setCurrentIndex(0);
    if (dlg.exec() != QDialog::Accepted)
        return -2;
    return dlg.ChosenIndex();
}

}  // namespace

// A read or a command under way; a command holds its device's guard until it ended.
struct RegulatorControl::Running {
    // Null for reads; only commands hold a guard.
    std::unique_ptr<RunState::CommandGuard> Guard;
    std::unique_ptr<RunState::Job> Job;
    uint64_t Device = 0;
    bool Read = false;
};

RegulatorControl::RegulatorControl(QObject *parent) : QObject(parent)
{
    TimerStatusDevWithManualRun = new QTimer(this);
    TimerStatusDevWithManualRun->setObjectName(QStringLiteral("TimerStatusDevWithManualRun"));
    // A repeating five-second timer; failedRead starts it and each timeout runs ReadRunState
    // again.
    TimerStatusDevWithManualRun->setInterval(5000);
    connect(TimerStatusDevWithManualRun, &QTimer::timeout, this, &RegulatorControl::TimerStatusDevWithManualRunTimer);
    StepList = stepsFromDescriptions;
    ChooseStep = chooseWithDialog;
    if (!TheRegulator)
        TheRegulator = this;
}

RegulatorControl::~RegulatorControl()
{
    // Stopping the jobs and clearing the list releases every command guard; late callbacks see a
    // null QPointer and do nothing.
    StopJobs();
    if (TheRegulator == this)
        TheRegulator = nullptr;
}

bool RegulatorControl::Busy() const
{
    // Entries that have ended but are not reaped yet do not count as busy.
    return std::any_of(running_.begin(), running_.end(), [](const auto &r) { return !r->Job->Ended(); });
}

void RegulatorControl::StopJobs()
{
    for (auto &r : running_)
        r->Job->Stop();
    running_.clear();
    // Drops a pending re-read, so nothing reads again after the stop.
    readAgain_ = false;
}

void RegulatorControl::reap()
{
    running_.erase(std::remove_if(running_.begin(), running_.end(), [](const auto &r) { return r->Job->Ended(); }),
                   running_.end());
}

void RegulatorControl::ReadRunState()
{
    // Both buttons go off first and stay off when the device is busy, has no run register or
    // cannot be linked.
    setButtons(false, false);
    KlDevice *d = selectedDevice();
    if (!d || RunState::CommandGuard::Busy(d->Handle))
        return;
    const int reg = runRegister(d);
    if (reg == 0)
        return;
    reap();
    // If a read is still running, no second one starts. readAgain_ is set only when that read is
    // for another device, so readEnded then reads the current selection; a read for the same
    // device clears it.
    for (const auto &r : running_)
        if (r->Read) {
            // One read at a time: it shows its device's state when that is still selected.
            readAgain_ = r->Device != d->Handle;
            return;
        }
    DeviceLinkInfo info;
    std::unique_ptr<DirectLink> link = OpenDeviceLink(*d, false, &info);
    if (!link)
        return;
    lamp(TheToolHost.LampTx);
    auto r = std::make_unique<Running>();
    r->Device = d->Handle;
    r->Read = true;
    QPointer<RegulatorControl> self(this);
    const uint64_t handle = d->Handle;
    // No value (nullopt) makes the job a read; the QPointer keeps the callback from touching a
    // destroyed controller.
    r->Job = std::make_unique<RunState::Job>(std::move(link), info, reg, std::nullopt,
                                             [self, handle](const RunState::Outcome &out) {
                                                 if (self)
                                                     self->readEnded(out, handle);
                                             });
    running_.push_back(std::move(r));
}

void RegulatorControl::readEnded(const RunState::Outcome &out, uint64_t device)
{
    // The answer sets the buttons only if its device is still selected. A linked but unanswered
    // read retries through the timer, and an unlinked one leaves the buttons off.
    if (out.Answered) {
        lamp(TheToolHost.LampRx);
        if (selectedHandle() == device) {
            const RunState::Buttons b = RunState::ButtonsFor(out.Value);
            setButtons(b.Start, b.Stop);
        }
    } else if (out.Linked) {
        failedRead();
    }
    if (readAgain_) {
        readAgain_ = false;
        ReadRunState();
    }
}

void RegulatorControl::failedRead()
{
    TimerStatusDevWithManualRun->start();
    // The sixth failure and every later one stop the timer right after restarting it, so at most
    // five retry timeouts follow.
    if (++StatusRetries > 5)
        TimerStatusDevWithManualRun->stop();
}

void RegulatorControl::TimerStatusDevWithManualRunTimer()
{
    ReadRunState();
}

int RegulatorControl::StartRegulator()
{
    return StartRegulator(selectedDevice());
}

int RegulatorControl::StartRegulator(KlDevice *d, ShowState show)
{
    if (!d || runRegister(d) == 0)
        return 0;
    {
        RunState::CommandGuard guard(d->Handle);
        if (!guard.Acquired())
            return 0;
        // A start offers the values that run the regulator; stopping is Stop's.
        const auto rows = StepList ? StepList(d) : std::vector<std::pair<int, QString>>{};
        QStringList names;
        std::vector<int> values;
        for (const auto &r : rows)
            if (RunState::IsRunStep(r.first)) {
                names << r.second;
                values.push_back(r.first);
            }
        // The default step is the first run step, or 1 when the device lists none.
        RunStep = values.empty() ? 1 : values.front();
        if (RunState::NeedsStepDialog(values.size())) {
            const int chosen = ChooseStep ? ChooseStep(names) : -2;
            // A cancel returns 0 with RunStep already changed to the default but nothing written.
            if (chosen == -2)
                return 0;
            bool found = false;
            const int step = RunState::StepForChoice(values, chosen, found);
            if (!found) {
                ToolMessage(MsgBox::Error, MsgBox::Ok, kMainSection, "MsgCodeNoSpecified",
                            "Не указан код команды для данного шага");
                return 0;
            }
            RunStep = step;
        }
    }
    // Returns 1 even when WriteRunStep could not begin the command.
    WriteRunStep(d, std::move(show));
    return 1;
}

bool RegulatorControl::WriteRunStep(KlDevice *d, ShowState show)
{
    // RunStep is narrowed to 16 bits for the register write.
    return runCommand(d, uint16_t(RunStep), "MsgStartDevNotResp", "Старт регулятора. Прибор не отвечает", std::move(show));
}

bool RegulatorControl::StopRegulator()
{
    return StopRegulator(selectedDevice());
}

bool RegulatorControl::StopRegulator(KlDevice *d, ShowState show)
{
    return runCommand(d, 0, "MsgStopDevNotResp", "Стоп регулятора. Прибор не отвечает", std::move(show));
}

bool RegulatorControl::runCommand(KlDevice *d, uint16_t value, const char *failKey, const char *failDef, ShowState show)
{
    const int reg = runRegister(d);
    if (!d || reg == 0)
        return false;
    // A device whose guard is held elsewhere is refused silently; the guard is released again on
    // every early return.
    auto guard = std::make_unique<RunState::CommandGuard>(d->Handle);
    if (!guard->Acquired())
        return false;
    lamp(TheToolHost.LampTx);
    DeviceLinkInfo info;
    std::unique_ptr<DirectLink> link = OpenDeviceLink(*d, true, &info);
    if (!link) {
        ToolMessage(MsgBox::Error, MsgBox::Ok, kMainSection, failKey, failDef);
        return false;
    }
    reap();
    auto r = std::make_unique<Running>();
    // Moving the guard into the entry keeps the device locked until commandEnded or StopJobs.
    r->Guard = std::move(guard);
    r->Device = d->Handle;
    QPointer<RegulatorControl> self(this);
    const uint64_t handle = d->Handle;
    r->Job = std::make_unique<RunState::Job>(
        std::move(link), info, reg, value,
        [self, handle, failKey, failDef, show = std::move(show)](const RunState::Outcome &out) {
            if (self)
                self->commandEnded(out, handle, failKey, failDef, show);
        });
    running_.push_back(std::move(r));
    return true;
}

void RegulatorControl::commandEnded(const RunState::Outcome &out, uint64_t device, const char *failKey,
                                    const char *failDef, const ShowState &show)
{
    // Every entry of this device releases its guard before any message is shown, so a new command
    // can start at once.
    for (auto &r : running_)
        if (r->Device == device && r->Guard)
            r->Guard.reset();
    if (!out.Written) {
        // Nothing known has changed: the buttons keep their states.
        ToolMessage(MsgBox::Error, MsgBox::Ok, kMainSection, failKey, failDef);
        return;
    }
    lamp(TheToolHost.LampRx);
    // What the device reports now; unread, neither button until a read answers.
    const RunState::Buttons b = out.Answered ? RunState::ButtonsFor(out.Value) : RunState::Buttons{};
    if (selectedHandle() == device)
        setButtons(b.Start, b.Stop);
    if (show)
        show(b);
    if (!out.Answered)
        failedRead();
}

void RegulatorControl::BtnStartClick()
{
    StartRegulator();
}

void RegulatorControl::BtnStopClick()
{
    // The device is taken before the confirmation, so the stop goes to the device that was
    // selected when the button was pressed.
    KlDevice *d = selectedDevice();
    if (ToolMessage(MsgBox::Warning, MsgBox::YesNo, kMainSection, "MsgProcessStopped",
                    "Процесс регулирования будет остановлен. Продолжить?") == MsgBox::IdYes)
        StopRegulator(d);
}
