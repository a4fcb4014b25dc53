#include "shell/tools/RegulatorControl.h"
#include "comm/tools/RunState.h"
#include "comm/tools/ToolLine.h"
#include "core/ComPort.h"
#include "core/Db.h"
#include "core/Managers.h"
#include "core/ZarviKlac.h"
#include "platform/MessageBox.h"
#include "shell/tools/StepStart.h"
#include "shell/tools/ToolHost.h"

#include <QComboBox>
#include <QStringList>
#include <QThread>
#include <QTimer>

RegulatorControl *TheRegulator = nullptr;

namespace {

const QString kSection = QStringLiteral("TZARVI_MAIN");

void setButtons(bool start, bool stop)
{
    if (TheToolHost.SetRunButtons)
        TheToolHost.SetRunButtons(start, stop);
}

void lamp(const std::function<void()> &f)
{
    if (f)
        f();
    ToolIdle();
}

int runRegister(KlDevice *d)
{
    return d && d->Descriptor ? d->Descriptor->GetManualRun() : 0;
}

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

RegulatorControl::RegulatorControl(QObject *parent) : QObject(parent)
{
    TimerStatusDevWithManualRun = new QTimer(this);
    TimerStatusDevWithManualRun->setObjectName(QStringLiteral("TimerStatusDevWithManualRun"));
    TimerStatusDevWithManualRun->setInterval(5000);
    connect(TimerStatusDevWithManualRun, &QTimer::timeout, this, &RegulatorControl::TimerStatusDevWithManualRunTimer);
    StepList = stepsFromDescriptions;
    ChooseStep = chooseWithDialog;
    if (!TheRegulator)
        TheRegulator = this;
}

RegulatorControl::~RegulatorControl()
{
    if (TheRegulator == this)
        TheRegulator = nullptr;
}

void RegulatorControl::ReadRunState()
{
    setButtons(false, false);
    KlDevice *d = TheToolHost.SelectedDevice ? TheToolHost.SelectedDevice() : nullptr;
    if (!d || RunState::CommandGuard::Busy(d))
        return;
    if (d->OpenConnection(false) != 0)
        return;
    const int reg = runRegister(d);
    if (reg == 0)
        return;
    lamp(TheToolHost.LampTx);
    DeviceLine line(d);
    QThread::msleep(ulong(qMax(0, line.RequestDelay())));
    uint16_t v = 0;
    if (line.ReadRegisters(reg, 1, &v)) {
        lamp(TheToolHost.LampRx);
        // The selection may have moved while the lamps ran.
        if (!TheToolHost.SelectedDevice || TheToolHost.SelectedDevice() == d) {
            const RunState::Buttons b = RunState::ButtonsFor(v);
            setButtons(b.Start, b.Stop);
        }
        return;
    }
    TimerStatusDevWithManualRun->start();
    if (++StatusRetries > 5)
        TimerStatusDevWithManualRun->stop();
}

void RegulatorControl::TimerStatusDevWithManualRunTimer()
{
    ReadRunState();
}

int RegulatorControl::StartRegulator()
{
    return StartRegulator(TheToolHost.SelectedDevice ? TheToolHost.SelectedDevice() : nullptr);
}

int RegulatorControl::StartRegulator(KlDevice *d)
{
    if (!d || runRegister(d) == 0)
        return 0;
    RunState::CommandGuard guard(d);
    if (!guard.Acquired())
        return 0;
    const auto rows = StepList ? StepList(d) : std::vector<std::pair<int, QString>>{};
    RunStep = 1;
    if (RunState::NeedsStepDialog(rows.size())) {
        QStringList names;
        std::vector<int> values;
        for (const auto &r : rows) {
            names << r.second;
            values.push_back(r.first);
        }
        const int chosen = ChooseStep ? ChooseStep(names) : -2;
        if (chosen == -2)
            return 0;
        bool found = false;
        const int step = RunState::StepForChoice(values, chosen, found);
        if (!found) {
            ToolMessage(MsgBox::Error, MsgBox::Ok, kSection, "MsgCodeNoSpecified", "Не указан код команды для данного шага");
            return 0;
        }
        RunStep = step;
    }
    WriteRunStep(d);
    return 1;
}

bool RegulatorControl::WriteRunStep(KlDevice *d)
{
    if (!writeRun(d, RunStep, "MsgStartDevNotResp", "Старт регулятора. Прибор не отвечает"))
        return false;
    setButtons(false, true);
    return true;
}

bool RegulatorControl::StopRegulator()
{
    return StopRegulator(TheToolHost.SelectedDevice ? TheToolHost.SelectedDevice() : nullptr);
}

bool RegulatorControl::StopRegulator(KlDevice *d)
{
    if (!d || runRegister(d) == 0)
        return false;
    RunState::CommandGuard guard(d);
    if (!guard.Acquired())
        return false;
    if (!writeRun(d, 0, "MsgStopDevNotResp", "Стоп регулятора. Прибор не отвечает"))
        return false;
    setButtons(true, false);
    return true;
}

bool RegulatorControl::writeRun(KlDevice *d, int value, const char *failKey, const char *failDef)
{
    const int reg = runRegister(d);
    lamp(TheToolHost.LampTx);
    bool ok = d && reg != 0 && d->OpenConnection(true) == 0;
    ToolIdle();
    if (ok) {
        DeviceLine line(d);
        ok = line.WriteRegister(reg, uint16_t(value));
    }
    if (!ok) {
        ToolMessage(MsgBox::Error, MsgBox::Ok, kSection, failKey, failDef);
        return false;
    }
    lamp(TheToolHost.LampRx);
    return true;
}

void RegulatorControl::BtnStartClick()
{
    StartRegulator();
}

void RegulatorControl::BtnStopClick()
{
    KlDevice *d = TheToolHost.SelectedDevice ? TheToolHost.SelectedDevice() : nullptr;
    if (ToolMessage(MsgBox::Warning, MsgBox::YesNo, kSection, "MsgProcessStopped",
                    "Процесс регулирования будет остановлен. Продолжить?") == MsgBox::IdYes)
        StopRegulator(d);
}
