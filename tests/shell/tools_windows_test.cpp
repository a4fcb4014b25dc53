#include "comm/tools/RunState.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "shell/tools/AdditionalParamsLoader.h"
#include "shell/tools/RegulatorControl.h"
#include "shell/tools/StepStart.h"
#include "shell/tools/ToolHost.h"
#include "shell/tools/ToolLaunchers.h"
#include "tests/support/TestEnv.h"
#include "tests/support/ToolRigs.h"
#include "tests/support/Waiting.h"
#include "comm/WorkerFlags.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int kWindowsType = 105;
constexpr int kWindowsSlave = 3;
constexpr int kWindowsRun = 40;

Register *addReg(DDevice &d, RegistrySet *set, int id, int type, const char *name, double divider = 1, int size = 1)
{
    auto *r = new Register;
    r->SetRegId(id);
    r->SetStoredType(type);
    r->SetDivider(divider);
    r->SetSize(size);
    r->SetAccess(false);
    r->SetDescription(QString::fromUtf8(name));
    EXPECT_TRUE(d.AddRegister(r));
    set->InsertRegister(r, -1);
    return r;
}

// A regulator on a Modbus TCP simulator: a settings category and a channel category,
// a run register, and the device's type id in holding register 0.
struct ToolDevice : ::testing::Test {
    TestHome home;
    TcpToolSim sim;
    KlDevice dev;
    std::vector<std::pair<bool, bool>> buttons;
    Register *setpoint = nullptr, *name = nullptr, *serial = nullptr, *gain = nullptr, *mode = nullptr;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ParamEditorBusy = false;
        ASSERT_TRUE(sim.Ok());
        sim.SetRegisters(kWindowsSlave, 0, {kWindowsType, 0});
        sim.SetRegisters(kWindowsSlave, kWindowsRun, {0});
        sim.SetRegisters(kWindowsSlave, 200, {0xFFF1});                       // -1.5 with divider 10
        sim.SetRegisters(kWindowsSlave, 210, {'B', 'o', 'i', 'l', 0, 0});
        sim.SetRegisters(kWindowsSlave, 220, {0x0001, 0x86A0});
        sim.SetRegisters(kWindowsSlave, 230, {0x3FA0, 0x0000});               // 1.25
        sim.SetRegisters(kWindowsSlave, 240, {2});
        dev.Descriptor = std::make_unique<DDevice>(kWindowsType, false);
        DDevice &d = *dev.Descriptor;
        d.SetDescription(QStringLiteral("Regulator R-105"));
        d.SetManualRun(kWindowsRun);
        auto *general = new RegistrySet;
        general->SetKind(SetGeneral);
        general->SetCaption(QStringLiteral("Settings"));
        ASSERT_TRUE(d.AddRegisterSet(general));
        auto *iface = new RegistrySet;
        iface->SetKind(SetDataInterface);
        iface->SetCaption(QStringLiteral("Interface"));
        ASSERT_TRUE(d.AddRegisterSet(iface));
        setpoint = addReg(d, general, 200, 2, "Уставка", 10);
        name = addReg(d, general, 210, 4, "Имя", 1, 6);
        serial = addReg(d, general, 220, 5, "Серийный");
        serial->SetAccess(true);
        gain = addReg(d, iface, 230, 7, "Коэффициент", 3);
        mode = addReg(d, iface, 240, 3, "Режим");
        mode->AddItem(new ValItem(1, QStringLiteral("Auto")));
        mode->AddItem(new ValItem(2, QStringLiteral("Manual")));
        dev.ConnectionKind = ConnectKind::Ethernet;
        dev.ETH_IP = QStringLiteral("127.0.0.1");
        dev.ETH_Port = QString::number(sim.Port());
        dev.RsAddress = kWindowsSlave;
        dev.WaitInterval = kAnswerMs;
        TheToolHost = ToolHostServices();
        TheToolHost.SelectedDevice = [this] { return &dev; };
        TheToolHost.SetRunButtons = [this](bool s, bool t) { buttons.emplace_back(s, t); };
    }
    void TearDown() override
    {
        dev.CloseConnection();
        TheToolHost = ToolHostServices();
    }
};

// The editor made ready for the device: its identity and run state asked on the tool's
// thread and answered.
::testing::AssertionResult prepared(TADForm &f, KlDevice *dev)
{
    if (const int r = f.PrepareForDevice(dev); r != 0)
        return ::testing::AssertionFailure() << "PrepareForDevice gave " << r;
    if (!WaitUntil([&] { return !f.AskingDevice(); }, 60000))
        return ::testing::AssertionFailure() << "the device was still being asked";
    return ::testing::AssertionSuccess();
}

QComboBox *control(TADForm &f, int i)
{
    return f.findChild<QComboBox *>(QStringLiteral("DeviceParameters") + QString::number(i));
}

void selectCategory(TADForm &f, int c)
{
    f.RzCheckTreeDev->setCurrentItem(f.RzCheckTreeDev->topLevelItem(0)->child(c));
}

void checkCategory(TADForm &f, int c)
{
    f.RzCheckTreeDev->topLevelItem(0)->child(c)->setCheckState(0, Qt::Checked);
}

// A category of the test's own, after the two of the regulator.
RegistrySet *addCategory(DDevice &d, const char *caption)
{
    auto *set = new RegistrySet;
    set->SetKind(SetDataInterface);
    set->SetCaption(QString::fromLatin1(caption));
    EXPECT_TRUE(d.AddRegisterSet(set));
    return set;
}

// The editor made ready, the test's category read from the device and shown.
::testing::AssertionResult readAndShown(TADForm &f, KlDevice *dev)
{
    if (auto ready = prepared(f, dev); !ready)
        return ready;
    checkCategory(f, 2);
    f.ButtonMonitorClick();
    if (!WaitUntil([&] { return !f.Operating(); }))
        return ::testing::AssertionFailure() << "the read did not end";
    selectCategory(f, 2);
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(ToolDevice, RunStateStartAndStop)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    RegulatorControl rc;
    std::vector<std::pair<int, QString>> rows;
    int choice = 0;
    QStringList offered;
    rc.StepList = [&](KlDevice *) { return rows; };
    rc.ChooseStep = [&](const QStringList &names) {
        offered = names;
        return choice;
    };
    const auto ended = [&] { return WaitUntil([&] { return !rc.Busy(); }); };
    struct { uint16_t v; bool start, stop; } states[] = {{0, true, false}, {50, false, true}, {51, false, false}};
    for (auto s : states) {
        sim.SetRegisters(kWindowsSlave, kWindowsRun, {s.v});
        buttons.clear();
        rc.ReadRunState();
        ASSERT_TRUE(ended());
        ASSERT_FALSE(buttons.empty());
        EXPECT_EQ(buttons.back(), std::make_pair(s.start, s.stop)) << s.v;
    }

    auto written = [&] { return sim.Register(kWindowsSlave, kWindowsRun); };
    sim.SetRegisters(kWindowsSlave, kWindowsRun, {0});
    rows = {{0, QStringLiteral("a")}, {1, QStringLiteral("b")}};  // one run step: no dialog
    EXPECT_EQ(rc.StartRegulator(), 1);
    ASSERT_TRUE(ended());
    EXPECT_EQ(written(), 1);
    EXPECT_TRUE(offered.isEmpty());
    EXPECT_EQ(buttons.back(), std::make_pair(false, true));

    // The run steps are offered, the chosen one written.
    rows = {{0, QStringLiteral("a")}, {1, QStringLiteral("b")}, {2, QStringLiteral("c")}};
    choice = 1;
    EXPECT_EQ(rc.StartRegulator(), 1);
    ASSERT_TRUE(ended());
    EXPECT_EQ(written(), 2);
    EXPECT_EQ(offered, QStringList({"b", "c"}));

    sim.SetRegisters(kWindowsSlave, kWindowsRun, {0});
    rows = {{1, QStringLiteral("a")}, {2, QStringLiteral("b")}, {3, QStringLiteral("c")}};
    choice = -1;  // a typed text that is no step
    EXPECT_EQ(rc.StartRegulator(), 0);
    EXPECT_EQ(written(), 0);
    EXPECT_TRUE(boxes.boxes.back().text.contains(QStringLiteral("Не указан код")));
    choice = -2;  // cancelled
    EXPECT_EQ(rc.StartRegulator(), 0);
    EXPECT_FALSE(rc.Busy());
    EXPECT_EQ(written(), 0);

    // Start and stop of one device do not interleave.
    {
        RunState::CommandGuard busy(dev.Handle);
        choice = 1;
        EXPECT_EQ(rc.StartRegulator(), 0);
        EXPECT_FALSE(rc.StopRegulator());
        EXPECT_FALSE(rc.Busy());
        EXPECT_EQ(written(), 0);
    }

    sim.SetRegisters(kWindowsSlave, kWindowsRun, {3});
    boxes.answer = MsgBox::IdNo;
    rc.BtnStopClick();
    EXPECT_FALSE(rc.Busy());
    EXPECT_EQ(written(), 3);
    boxes.answer = MsgBox::IdYes;
    rc.BtnStopClick();
    ASSERT_TRUE(ended());
    EXPECT_EQ(written(), 0);
    EXPECT_EQ(buttons.back(), std::make_pair(true, false));

    // A refused stop is reported and changes no button.
    sim.SetRegisters(kWindowsSlave, kWindowsRun, {3});
    sim.SetReadOnly(kWindowsSlave, kWindowsRun);
    buttons.clear();
    const size_t before = boxes.boxes.size();
    EXPECT_TRUE(rc.StopRegulator());
    ASSERT_TRUE(ended());
    EXPECT_EQ(boxes.boxes.size(), before + 1);
    EXPECT_TRUE(boxes.boxes.back().text.contains(QStringLiteral("Стоп регулятора")));
    EXPECT_TRUE(buttons.empty());
}

TEST_F(ToolDevice, SilentRegulatorIsRetriedFiveTimes)
{
    RegulatorControl rc;
    dev.RsAddress = 9;  // nobody answers there
    dev.WaitInterval = 30;
    for (int i = 0; i < 6; ++i) {
        rc.ReadRunState();
        ASSERT_TRUE(WaitUntil([&] { return !rc.Busy(); }));
        EXPECT_EQ(rc.TimerStatusDevWithManualRun->isActive(), i < 5) << i;
    }
    EXPECT_EQ(rc.StatusRetries, 6);
    EXPECT_EQ(buttons.back(), std::make_pair(false, false));
}

TEST_F(ToolDevice, ParameterEditorReadsEditsWritesAndFiles)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    auto form = std::make_unique<TADForm>();
    ASSERT_TRUE(prepared(*form, &dev));
    EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral("Regulator R-105")));
    EXPECT_TRUE(form->BtnStart->isEnabled());  // run register 0
    EXPECT_FALSE(form->BtnStop->isEnabled());
    EXPECT_EQ(form->RzCheckTreeDev->topLevelItem(0)->childCount(), 2);

    // Nothing checked: refused with a message.
    form->ButtonMonitorClick();
    EXPECT_TRUE(boxes.boxes.back().text.contains(QStringLiteral("Не выбраны")));

    checkCategory(*form, 0);
    checkCategory(*form, 1);
    form->ButtonMonitorClick();
    ASSERT_TRUE(WaitUntil([&] { return !form->Operating(); }));
    EXPECT_FALSE(ParamEditorBusy);
    EXPECT_EQ(setpoint->ValueState, 1);
    EXPECT_EQ(name->TextValue, QStringLiteral("Boil"));
    EXPECT_EQ(serial->Int32Value, 100000);
    EXPECT_FLOAT_EQ(gain->FloatValue, 1.25f);
    EXPECT_EQ(mode->Value, 2);

    selectCategory(*form, 0);
    ASSERT_NE(control(*form, 0), nullptr);
    EXPECT_EQ(control(*form, 0)->currentText(), QStringLiteral("-1.5"));
    EXPECT_FALSE(control(*form, 2)->isEnabled());  // read-only
    selectCategory(*form, 1);
    EXPECT_EQ(control(*form, 1)->currentText(), QStringLiteral("Manual"));
    control(*form, 1)->setCurrentIndex(0);
    EXPECT_EQ(mode->Value, 1);
    EXPECT_EQ(mode->ValueState, 4);

    selectCategory(*form, 0);
    QComboBox *sp = control(*form, 0);
    // The key filter swallows letters and a second separator.
    sp->setEditText(QStringLiteral("1.5"));
    for (QChar c : {QLatin1Char('x'), QLatin1Char('.')}) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(sp->lineEdit(), &press);
    }
    EXPECT_EQ(sp->currentText(), QStringLiteral("1.5"));
    EXPECT_EQ(setpoint->Value, 15);
    sp->setEditText(QStringLiteral("5000"));  // 50000 does not fit a signed 16-bit register
    EXPECT_EQ(setpoint->Value, 15);
    EXPECT_TRUE(form->RzLabel1->text().contains(QStringLiteral("диапазон")));
    sp->setEditText(QStringLiteral("12.3"));
    EXPECT_EQ(setpoint->Value, 123);
    EXPECT_EQ(form->EditedCount, 2);
    EXPECT_TRUE(form->BtnApply->isEnabled());

    form->BtnApplyClick();
    ASSERT_TRUE(WaitUntil([&] { return !form->Operating(); }));
    EXPECT_FALSE(ParamEditorBusy);
    EXPECT_EQ(sim.Register(kWindowsSlave, 200), 123);
    EXPECT_EQ(sim.Register(kWindowsSlave, 240), 1);
    EXPECT_EQ(setpoint->ValueState, 1);
    EXPECT_EQ(mode->ValueState, 1);

    // A write the device refuses is reported failed and stays unwritten.
    sim.SetReadOnly(kWindowsSlave, 211);
    selectCategory(*form, 0);
    control(*form, 1)->setEditText(QStringLiteral("Pump"));
    EXPECT_EQ(name->ValueState, 4);
    form->BtnApplyClick();
    ASSERT_TRUE(WaitUntil([&] { return !form->Operating(); }));
    EXPECT_TRUE(boxes.boxes.back().text.contains(QStringLiteral("Не удалось записать")));
    EXPECT_EQ(name->ValueState, 4);
    EXPECT_FALSE(ParamEditorBusy);

    // Parameter file round trip: save, change in the device's copy, load back.
    const QString path = home.Root() + QStringLiteral("p.ini");
    form->ChooseFile = [&](bool, const QString &folder) {
        EXPECT_TRUE(folder.endsWith(QStringLiteral("SetParam/105/")));
        return path;
    };
    form->ButtonSaveClick();
    EXPECT_EQ(IniFile(path).ReadString(QStringLiteral("0"), QStringLiteral("Уставка"), QString()), QStringLiteral("123"));
    setpoint->SetValue(7);
    setpoint->MarkSynced();
    form->ButtonOpenClick();
    EXPECT_EQ(setpoint->Value, 123);
    EXPECT_EQ(setpoint->ValueState, 4);
    EXPECT_TRUE(form->BtnApply->isEnabled());
    // A file of another type changes nothing.
    IniFile other(path);
    other.WriteString(QStringLiteral("Info"), QStringLiteral("ID"), QStringLiteral("106"));
    other.WriteString(QStringLiteral("0"), QStringLiteral("Уставка"), QStringLiteral("99"));
    ASSERT_TRUE(other.UpdateFile());
    form->ButtonOpenClick();
    EXPECT_TRUE(boxes.boxes.back().text.contains(QStringLiteral("не соответствует")));
    EXPECT_EQ(setpoint->Value, 123);

    // Closing with unwritten edits asks; No keeps the window, Yes reverts and closes.
    boxes.answer = MsgBox::IdNo;
    form->reject();
    EXPECT_NE(dev.ModbusContext, nullptr);
    boxes.answer = MsgBox::IdYes;
    form->reject();
    EXPECT_EQ(dev.ModbusContext, nullptr);
    EXPECT_EQ(setpoint->Value, 7);
    EXPECT_FALSE(ParamEditorBusy);
}

TEST_F(ToolDevice, ParameterEditorRefusesAnotherType)
{
    FakeMessageBoxes boxes;
    sim.SetRegisters(kWindowsSlave, 0, {kWindowsType + 1});
    TADForm form;
    EXPECT_EQ(form.OpenForDevice(&dev), -1);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_TRUE(boxes.boxes.back().text.contains(QStringLiteral("Несовпадение")));
    EXPECT_EQ(dev.ModbusContext, nullptr);
    EXPECT_EQ(form.OpenForDevice(nullptr), 2);
}

TEST(StepStart, ChosenIndex)
{
    TFormStepStart dlg;
    dlg.RzComboBoxStepStart->addItems({QStringLiteral("one"), QStringLiteral("two")});
    dlg.RzComboBoxStepStart->setCurrentIndex(1);
    EXPECT_EQ(dlg.ChosenIndex(), 1);
    dlg.RzComboBoxStepStart->setEditText(QStringLiteral("three"));
    EXPECT_EQ(dlg.ChosenIndex(), -1);
}

TEST_F(ToolDevice, InstalledOnTheMainWindowButtons)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    QWidget window;
    auto *start = new QPushButton(&window);
    auto *stop = new QPushButton(&window);
    DeviceTools::Install(&window, start, stop);
    TheToolHost.SelectedDevice = [this] { return &dev; };
    ASSERT_NE(TheRegulator, nullptr);
    TheRegulator->StepList = [](KlDevice *) { return std::vector<std::pair<int, QString>>{}; };
    sim.SetRegisters(kWindowsSlave, kWindowsRun, {0});
    const auto ended = [] { return WaitUntil([] { return !TheRegulator->Busy(); }); };
    DeviceTools::ReadRunState();
    ASSERT_TRUE(ended());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    start->click();
    ASSERT_TRUE(ended());
    EXPECT_EQ(sim.Register(kWindowsSlave, kWindowsRun), 1);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    stop->click();
    ASSERT_TRUE(ended());
    EXPECT_EQ(sim.Register(kWindowsSlave, kWindowsRun), 0);
    EXPECT_TRUE(start->isEnabled());
}

TEST_F(ToolDevice, ParameterReadCancelPauseAndBusyFlag)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    TADForm form;
    ASSERT_TRUE(prepared(form, &dev));
    checkCategory(form, 0);
    selectCategory(form, 0);  // the operation buttons live on the parameter pane
    std::vector<bool> busyWhileTalking;
    int answers = 0;
    TheToolHost.LampTx = [&] { busyWhileTalking.push_back(ParamEditorBusy); };
    TheToolHost.LampRx = [&] {
        if (++answers == 1)
            form.BtnCancelClick();  // pressed while the first parameter is read
    };
    form.ButtonMonitorClick();
    ASSERT_TRUE(WaitUntil([&] { return !form.Operating(); }));
    EXPECT_EQ(setpoint->ValueState, 1);  // the register in progress is stored
    EXPECT_EQ(name->ValueState, 3);      // and the read ends there
    EXPECT_TRUE(form.BtnPause->isEnabled());
    EXPECT_FALSE(ParamEditorBusy);
    form.BtnPauseClick();  // resumes with the next unread register
    ASSERT_TRUE(WaitUntil([&] { return !form.Operating(); }));
    EXPECT_EQ(name->ValueState, 1);
    EXPECT_EQ(serial->ValueState, 1);
    EXPECT_EQ(gain->ValueState, 3);  // its category is not checked
    ASSERT_FALSE(busyWhileTalking.empty());
    for (bool b : busyWhileTalking)
        EXPECT_TRUE(b);
    EXPECT_FALSE(ParamEditorBusy);

    // A device that stops answering mid-read: reported, flag cleared, window usable.
    sim.SetRegisters(kWindowsSlave, 0, {kWindowsType});
    dev.RsAddress = 9;
    dev.WaitInterval = 30;
    checkCategory(form, 1);
    form.ButtonMonitorClick();
    ASSERT_TRUE(WaitUntil([&] { return !form.Operating(); }, 60000));
    EXPECT_TRUE(boxes.boxes.back().text.contains(QStringLiteral("Прибор не отвечает")));
    EXPECT_FALSE(ParamEditorBusy);
    EXPECT_TRUE(form.BtnUpdate->isEnabled());
}

TEST_F(ToolDevice, ParameterEditorReadsOffTheWindowsThread)
{
    // 200 registers of a slow device: the window's thread keeps handling events while the
    // editor reads, also while a request waits for its answer (a read on the window's
    // thread could not see the timer below release the held answer before its time-out).
    FakeMessageBoxes boxes(MsgBox::IdYes);
    constexpr int kMany = 200, kFirst = 1000;
    auto *many = new RegistrySet;
    many->SetKind(SetDataInterface);
    many->SetCaption(QStringLiteral("Many"));
    ASSERT_TRUE(dev.Descriptor->AddRegisterSet(many));
    std::vector<uint16_t> words;
    for (int i = 0; i < kMany; ++i) {
        addReg(*dev.Descriptor, many, kFirst + i, 1, "p");
        words.push_back(uint16_t(7 * i));
    }
    sim.SetRegisters(kWindowsSlave, kFirst, words);
    dev.WaitInterval = 5000;
    const bool bench = qEnvironmentVariableIsSet("ZARVI_BENCH");
    sim.SetAnswerPause(bench ? 25 : 2);
    sim.HoldAnswer(kFirst + 10);

    TADForm form;
    ASSERT_TRUE(prepared(form, &dev));
    checkCategory(form, 2);
    // The window's clock: the longest gap between its ticks while the read runs.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    int ticks = 0;
    bool released = false;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (sinceTick.isValid() && form.Operating())
            longest = std::max(longest, sinceTick.elapsed());
        sinceTick.restart();
        ++ticks;
        if (!released && sim.Holding()) {
            released = true;
            sim.ReleaseHold();
        }
    });
    ticker.start();
    QElapsedTimer total;
    total.start();
    form.ButtonMonitorClick();
    EXPECT_TRUE(form.Operating());  // the click returned while the read goes on
    ASSERT_TRUE(WaitUntil([&] { return !form.Operating(); }, 120000));
    const qint64 elapsed = total.elapsed();
    ticker.stop();
    EXPECT_TRUE(released);
    EXPECT_GT(ticks, 10);
    for (int i = 0; i < kMany; ++i) {
        Register *r = dev.Descriptor->FindRegister(kFirst + i);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ValueState, 1) << i;
        EXPECT_EQ(r->Value, 7 * i) << i;
    }
    EXPECT_FALSE(ParamEditorBusy);
    if (bench)
        std::printf("parameter read of %d registers, %d ms per answer: %lld ms, longest event-loop stall %lld ms\n",
                    kMany, 25, static_cast<long long>(elapsed), static_cast<long long>(longest));
}

// A decimal typed with either separator reaches the device as the register units it says
// (divider 100: "0,29" is 29), keys typed into the editor's own field.
TEST_F(ToolDevice, TypedDecimalsAreWrittenAsTypedWithEitherSeparator)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    Register *share = addReg(*dev.Descriptor, addCategory(*dev.Descriptor, "Fractions"), 250, 2, "Доля", 100);
    sim.SetRegisters(kWindowsSlave, 250, {0});
    TADForm form;
    ASSERT_TRUE(readAndShown(form, &dev));
    const struct {
        const char *typed;
        int units;
    } cases[] = {{"0,29", 29}, {"1.13", 113}, {"2,01", 201}, {"-0.07", -7}, {"99,99", 9999}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        QLineEdit *field = control(form, 0)->lineEdit();
        field->clear();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        EXPECT_EQ(field->text(), QString::fromLatin1(c.typed));
        EXPECT_EQ(int16_t(share->Value), c.units);
        form.BtnApplyClick();
        ASSERT_TRUE(WaitUntil([&] { return !form.Operating(); }));
        EXPECT_EQ(int16_t(sim.Register(kWindowsSlave, 250)), c.units);
        selectCategory(form, 2);
    }
}

// Opening the editor on a device that does not answer asks it on the tool's thread: the
// window is ready at once and its loop turns while the four tries wait; the box says so
// after them, and the window stays usable.
TEST_F(ToolDevice, OpeningOnASilentDeviceHoldsNothing)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    dev.RsAddress = 9;  // nobody answers there
    dev.WaitInterval = 300;
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    TADForm form;
    ASSERT_EQ(form.PrepareForDevice(&dev), 0);
    EXPECT_TRUE(form.AskingDevice());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(form.BtnUpdate->isEnabled());  // reading waits for the identity
    ASSERT_TRUE(WaitUntil([&] { return !form.AskingDevice(); }, 60000));
    EXPECT_GT(ticks, 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes.back().text.contains(QStringLiteral("Прибор не отвечает")));
    const auto asked = sim.Asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 9), 4 + 1);  // four identity tries, one run-state read
    EXPECT_TRUE(form.BtnUpdate->isEnabled());
    EXPECT_FALSE(form.BtnStart->isEnabled());
    EXPECT_FALSE(form.BtnStop->isEnabled());
    form.reject();
    EXPECT_EQ(dev.ModbusContext, nullptr);
}

// Closing the editor while it writes stops the write between two registers, says which
// reached the device and which did not, and leaves Write for the rest.
TEST_F(ToolDevice, ClosingWhileWritingSaysWhatWasWritten)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    constexpr int kCount = 20, kFirst = 1000;
    auto *many = new RegistrySet;
    many->SetKind(SetDataInterface);
    many->SetCaption(QStringLiteral("Many"));
    ASSERT_TRUE(dev.Descriptor->AddRegisterSet(many));
    std::vector<Register *> regs;
    for (int i = 0; i < kCount; ++i) {
        const QByteArray name = "P" + QByteArray(1, char('A' + i));
        regs.push_back(addReg(*dev.Descriptor, many, kFirst + i, 1, name.constData()));
    }
    sim.SetRegisters(kWindowsSlave, kFirst, std::vector<uint16_t>(kCount, 0));
    TADForm form;
    ASSERT_TRUE(prepared(form, &dev));
    checkCategory(form, 2);
    form.ButtonMonitorClick();
    ASSERT_TRUE(WaitUntil([&] { return !form.Operating(); }));
    selectCategory(form, 2);
    for (int i = 0; i < kCount; ++i)
        control(form, i)->setEditText(QString::number(i + 1));
    ASSERT_EQ(form.EditedCount, kCount);

    sim.SetAnswerPause(20);
    form.BtnApplyClick();
    ASSERT_TRUE(WaitUntil([&] { return !sim.Writes().empty(); }));
    form.reject();  // closing while it writes
    ASSERT_TRUE(WaitUntil([&] { return !form.Operating(); }, 60000));
    EXPECT_NE(dev.ModbusContext, nullptr);  // the window stays
    EXPECT_FALSE(ParamEditorBusy);
    QStringList written, left;
    for (Register *r : regs)
        (r->ValueState == 4 ? left : written) << r->Description;
    EXPECT_FALSE(written.isEmpty());
    EXPECT_FALSE(left.isEmpty());
    ASSERT_FALSE(boxes.boxes.empty());
    const QString text = boxes.boxes.back().text;
    EXPECT_TRUE(text.contains(QStringLiteral("прервана"))) << text.toStdString();
    const QStringList parts = text.split(QStringLiteral("Не записаны:"));
    ASSERT_EQ(parts.size(), 2) << text.toStdString();
    for (const QString &n : written) {
        EXPECT_TRUE(parts[0].contains(n)) << n.toStdString();
        EXPECT_FALSE(parts[1].contains(n)) << n.toStdString();
    }
    for (const QString &n : left)
        EXPECT_TRUE(parts[1].contains(n)) << n.toStdString();
    for (Register *r : regs)
        if (r->ValueState == 1) {
            EXPECT_EQ(sim.Register(kWindowsSlave, r->REG_ID), r->REG_ID - kFirst + 1);
        }
    EXPECT_FALSE(form.RzLabel1->text().contains(QStringLiteral("Выполняется запись")));
    EXPECT_EQ(form.EditedCount, left.size());

    // Write again: the rest reaches the device.
    sim.SetAnswerPause(0);
    ASSERT_TRUE(form.BtnApply->isEnabled());
    form.BtnApplyClick();
    ASSERT_TRUE(WaitUntil([&] { return !form.Operating(); }, 60000));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(sim.Register(kWindowsSlave, kFirst + i), i + 1) << i;
        EXPECT_EQ(regs[size_t(i)]->ValueState, 1) << i;
    }
    EXPECT_TRUE(form.RzLabel1->text().contains(QStringLiteral("успешно записаны")));
}

// Write writes what the fields show, or nothing: while a field holds a text that is no
// value of its register (out of range, a part of a register unit, nothing), Write is off
// and refuses naming the parameter, the register keeps what the device has, and the
// category built anew shows the text again. Keys typed into the editor's own field.
TEST_F(ToolDevice, WriteIsOffWhileAFieldHoldsNoValueOfItsRegister)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    RegistrySet *limits = addCategory(*dev.Descriptor, "Limits");
    addReg(*dev.Descriptor, limits, 260, 1, "Предел");
    addReg(*dev.Descriptor, limits, 261, 2, "Смещение", 100);
    addReg(*dev.Descriptor, limits, 262, 5, "Счёт");
    sim.SetRegisters(kWindowsSlave, 260, {5, 0, 0, 0});
    TADForm form;
    ASSERT_TRUE(readAndShown(form, &dev));
    const struct {
        int field;
        const char *name, *bad, *good;
        std::vector<uint16_t> units;  // the registers the good text writes
    } cases[] = {
        {0, "Предел", "70000", "7000", {7000}},
        {1, "Смещение", "327,68", "327,67", {32767}},
        {1, "Смещение", "-0.295", "-0.29", {uint16_t(-29)}},
        {2, "Счёт", "1,5", "15", {0, 15}},
        {2, "Счёт", "-", "-7", {0xFFFF, 0xFFF9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bad);
        const int id = 260 + c.field;
        const std::vector<uint16_t> before = {sim.Register(kWindowsSlave, id), sim.Register(kWindowsSlave, id + 1)};
        QLineEdit *field = control(form, c.field)->lineEdit();
        field->clear();
        QTest::keyClicks(field, QString::fromUtf8(c.bad));
        ASSERT_EQ(field->text(), QString::fromUtf8(c.bad));
        EXPECT_FALSE(form.BtnApply->isEnabled());
        const size_t shown = boxes.boxes.size();
        form.BtnApplyClick();
        EXPECT_FALSE(form.Operating());
        ASSERT_EQ(boxes.boxes.size(), shown + 1);
        EXPECT_TRUE(boxes.boxes.back().text.contains(QString::fromUtf8(c.name))) << boxes.boxes.back().text.toStdString();
        EXPECT_EQ(sim.Register(kWindowsSlave, id), before[0]);
        EXPECT_EQ(sim.Register(kWindowsSlave, id + 1), before[1]);
        // Another category and back: the text is still there, and Write still off.
        selectCategory(form, 0);
        selectCategory(form, 2);
        field = control(form, c.field)->lineEdit();
        EXPECT_EQ(field->text(), QString::fromUtf8(c.bad));
        EXPECT_FALSE(form.BtnApply->isEnabled());

        field->clear();
        QTest::keyClicks(field, QString::fromUtf8(c.good));
        ASSERT_TRUE(form.BtnApply->isEnabled());
        form.BtnApplyClick();
        ASSERT_TRUE(WaitUntil([&] { return !form.Operating(); }));
        EXPECT_TRUE(form.RzLabel1->text().contains(QStringLiteral("успешно записаны")));
        for (size_t k = 0; k < c.units.size(); ++k)
            EXPECT_EQ(sim.Register(kWindowsSlave, id + int(k)), c.units[k]) << k;
        selectCategory(form, 2);
    }
}

// A parameter file holds what the fields show, or nothing: while a field holds a text that
// is no value of its register, Save refuses naming the parameter and the file on disk
// stays as it was; with a value in every field the file holds the values shown, and
// loading it back shows them. Keys typed into the editor's own field.
TEST_F(ToolDevice, SaveWritesTheShownValuesOrNothing)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    RegistrySet *limits = addCategory(*dev.Descriptor, "Limits");
    addReg(*dev.Descriptor, limits, 260, 1, "Предел");
    addReg(*dev.Descriptor, limits, 261, 2, "Смещение", 100);
    sim.SetRegisters(kWindowsSlave, 260, {5, 0});
    TADForm form;
    ASSERT_TRUE(readAndShown(form, &dev));
    checkCategory(form, 2);
    const QString path = home.Root() + QStringLiteral("limits.ini");
    form.ChooseFile = [&](bool, const QString &) { return path; };
    const auto fileBytes = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray earlier = "[Info]\nID=earlier\n";
    const struct {
        int field;
        const char *name, *bad, *good;
        const char *inFile;  // the value the file holds for the good text
        const char *shown;   // the field after loading the file back
    } cases[] = {
        {0, "Предел", "70000", "7000", "7000", "7000"},
        {1, "Смещение", "327,68", "-0,29", "-29", "-0.29"},
        {1, "Смещение", "-", "1.5", "150", "1.5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bad);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(earlier);
        }
        QLineEdit *field = control(form, c.field)->lineEdit();
        field->clear();
        QTest::keyClicks(field, QString::fromUtf8(c.bad));
        ASSERT_EQ(field->text(), QString::fromUtf8(c.bad));
        const size_t shown = boxes.boxes.size();
        form.ButtonSaveClick();
        EXPECT_EQ(boxes.boxes.size(), shown + 1);
        if (boxes.boxes.size() > shown) {
            EXPECT_TRUE(boxes.boxes.back().text.contains(QString::fromUtf8(c.name)))
                << boxes.boxes.back().text.toStdString();
        }
        EXPECT_EQ(fileBytes(), earlier);

        field->clear();
        QTest::keyClicks(field, QString::fromUtf8(c.good));
        form.ButtonSaveClick();
        EXPECT_EQ(boxes.boxes.size(), shown + 1);
        EXPECT_EQ(IniFile(path).ReadString(QStringLiteral("2"), QString::fromUtf8(c.name), QString()),
                  QString::fromLatin1(c.inFile));
        // Another value typed, then the file loaded back: the field shows the saved one.
        field->clear();
        QTest::keyClicks(field, QStringLiteral("1"));
        form.ButtonOpenClick();
        EXPECT_EQ(boxes.boxes.size(), shown + 1);
        selectCategory(form, 2);
        EXPECT_EQ(control(form, c.field)->currentText(), QString::fromLatin1(c.shown));
    }
}
