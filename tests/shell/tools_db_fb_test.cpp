#include "core/ComPort.h"
#include "core/Db.h"
#include "core/DbMaintenance.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "core/Managers.h"
#include "shell/TreeEditing.h"
#include "shell/tools/AdditionalParamsLoader.h"
#include "shell/tools/MemoryReaderFrm.h"
#include "shell/tools/NewDeviceSearch.h"
#include "shell/tools/RegulatorControl.h"
#include "shell/tools/ToolHost.h"
#include "tests/core/ModelTestDb.h"
#include "tests/support/FakeNode.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TestEnv.h"
#include "tests/support/ToolRigs.h"
#include "tests/support/Waiting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A node of the tool host's tree: the nodes added below it are its own.
struct Node : FakeNode {
    std::vector<std::unique_ptr<Node>> children;
};

struct SearchFixture : ::testing::Test {
    TestHome home;
    FakeMessageBoxes boxes;
    PortTable ports;
    std::unique_ptr<KlDispatcher> dispatcher;
    std::unique_ptr<KlDomain> root;
    KlDomain *site = nullptr;
    Node domainNode;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        TheModelServices = ModelServices{};
        dispatcher = std::make_unique<KlDispatcher>();
        dispatcher->Hooks.PortRecord = [this](int n) { return n >= 0 && n < PortTable::Count ? &ports[n] : nullptr; };
        dispatcher->Hooks.PollingRuns = [] { return false; };
        root = std::make_unique<KlDomain>(0, QStringLiteral(" "), QStringLiteral(" "), 0);
        ASSERT_TRUE(root->LoadDomains());
        // A stored domain: the search finds it by its key at each device it adds.
        const int key = ModelTestDb::Insert(
            QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES (?, ?, 1) RETURNING DOMAIN_IDX"),
            {QStringLiteral("Site"), QString()});
        ASSERT_GT(key, 0);
        site = root->AddDomain(key, QStringLiteral("Site"), QStringLiteral(""), 1);
        ASSERT_NE(site, nullptr);
        TheToolHost = ToolHostServices();
        TheToolHost.SelectedDomain = [this] { return site; };
        TheToolHost.DomainByKey = [this](int key) { return root->FindDomain(key); };
        TheToolHost.DomainNode = [this](KlDomain *) { return &domainNode; };
        TheToolHost.AddChildNode = [](TreeNodeView *parent, const QString &text, int image) -> TreeNodeView * {
            auto *p = static_cast<Node *>(parent);
            p->children.push_back(std::make_unique<Node>());
            p->children.back()->text = text;
            p->children.back()->image = image;
            return p->children.back().get();
        };
    }
    void TearDown() override
    {
        TheToolHost = ToolHostServices();
        root.reset();
        dispatcher.reset();
        if (TheDatabase.Connected())
            TheDatabase.Close();
        TheModelServices = ModelServices{};
    }
    int search(int port, int first, int last)
    {
        TNewDeviceSearchForm f;
        f.RzComboBoxTypeConnect->setCurrentIndex(1);
        f.RzEdit_Eth_IP->setText(QStringLiteral("127.0.0.1"));
        f.RzEdit_Eth_Port->setText(QString::number(port));
        f.StartAdrrDev->setValue(first);
        f.EndAdrrDev->setValue(last);
        f.DevRqstInt->setValue(7);
        f.DevWtInt->setValue(kAnswerMs);
        f.BtnSearchDevicesClick();
        EXPECT_TRUE(WaitUntil([&] { return !f.Searching(); }));
        return f.FoundCount;
    }
};

}  // namespace

TEST_F(SearchFixture, AddsAnsweringDevicesOnceWithTheirSettingsAndNodes)
{
    TcpToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.GatewayExceptions();  // absent units answer at once: no time-out is waited out
    sim.SetRegisters(2, 0, {101, 0});
    sim.SetRegisters(5, 0, {uint16_t(ModelTestDb::kTypeUnknown), 0});
    EXPECT_EQ(search(sim.Port(), 1, 6), 2);
    EXPECT_TRUE(boxes.boxes.back().text.endsWith(QStringLiteral(": 2")));
    const auto devices = dispatcher->DevicesOf(site);
    ASSERT_EQ(devices.size(), 2u);
    KlDevice *known = devices[0]->NameShort == QStringLiteral("101_2") ? devices[0] : devices[1];
    KlDevice *unknown = known == devices[0] ? devices[1] : devices[0];
    EXPECT_EQ(unknown->NameShort, QStringLiteral("999_5"));
    EXPECT_EQ(unknown->State, 2);
    EXPECT_FALSE(unknown->DoRequest);
    EXPECT_EQ(known->PeriodRequest, 7);
    EXPECT_EQ(known->WaitInterval, kAnswerMs);
    EXPECT_EQ(known->RsAddress, 2);
    EXPECT_GT(known->DeviceIdx, 0);
    const IniFile ini(SettingsIniPath);
    const QString section = QStringLiteral("DEVICE_") + QString::number(known->DeviceIdx);
    EXPECT_EQ(ini.ReadInteger(section, QStringLiteral("ConnectType"), -1), 1);
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("ETH_IP"), QString()), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("COM_Net"), QString()), QStringLiteral("2"));
    ASSERT_EQ(domainNode.children.size(), 2u);
    const Node &node = domainNode.children[0]->text == QStringLiteral("101_2") ? *domainNode.children[0]
                                                                                : *domainNode.children[1];
    EXPECT_EQ(int(node.children.size()), known->ChannelCount());
    ASSERT_GT(known->ChannelCount(), 0);
    EXPECT_TRUE(ini.ValueExists(known->GetChannel(0)->SectionName(), QStringLiteral("ColorChartCh")));

    // A second scan finds the same devices and adds none.
    EXPECT_EQ(search(sim.Port(), 1, 6), 0);
    EXPECT_EQ(dispatcher->DevicesOf(site).size(), 2u);
}

TEST_F(SearchFixture, EndpointAnsweringEveryUnitIdIsAddedOnce)
{
    TcpToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.GatewayExceptions();  // absent units answer at once: no time-out is waited out
    sim.SetRegisters(1, 0, {101, 0});
    sim.AnswerEveryId(1);
    EXPECT_EQ(search(sim.Port(), 3, 8), 1);
    ASSERT_EQ(dispatcher->DevicesOf(site).size(), 1u);
    EXPECT_EQ(dispatcher->DevicesOf(site)[0]->RsAddress, 3);
    EXPECT_EQ(search(sim.Port(), 1, 10), 0);  // the same endpoint again
}

// The window closed while the scan waits for an answer the endpoint holds: the scan ends
// with the window, the answer let go afterwards reaches nothing, and the endpoint is free
// for the next scan.
TEST_F(SearchFixture, ClosedWhileAnAnswerIsHeld)
{
    TcpToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.GatewayExceptions();
    sim.SetRegisters(2, 0, {101, 0});
    sim.SetRegisters(5, 0, {101, 0});
    sim.HoldUnit(5);
    auto f = std::make_unique<TNewDeviceSearchForm>();
    f->RzComboBoxTypeConnect->setCurrentIndex(1);
    f->RzEdit_Eth_IP->setText(QStringLiteral("127.0.0.1"));
    f->RzEdit_Eth_Port->setText(QString::number(sim.Port()));
    f->StartAdrrDev->setValue(1);
    // Every address after the held one waits out its time-out while the endpoint holds:
    // the scan outlasts the steps below by far.
    f->EndAdrrDev->setValue(247);
    f->BtnSearchDevicesClick();
    ASSERT_TRUE(WaitUntil([&] { return sim.Holding() && f->FoundCount == 1; }));
    EXPECT_FALSE(f->BtnSearchDevices->isEnabled());  // the scan is still under way
    f->reject();
    f.reset();
    sim.ReleaseHold();
    // Only the device found before the close; the endpoint is free for the next scan,
    // which adds the held one.
    EXPECT_EQ(dispatcher->DevicesOf(site).size(), 1u);
    EXPECT_EQ(search(sim.Port(), 1, 6), 1);
    const auto devices = dispatcher->DevicesOf(site);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->RsAddress + devices[1]->RsAddress, 2 + 5);
}

TEST_F(SearchFixture, SerialLineScan)
{
    PtyToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.SetRegisters(3, 0, {101, 0});
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString(QStringLiteral("COM3"), QStringLiteral("Device"), sim.SlavePath());
        ini.WriteString(QStringLiteral("COM3"), QStringLiteral("BaudRate"), QStringLiteral("115200"));
        ini.WriteInteger(QStringLiteral("COM3"), QStringLiteral("BSDelay"), 0);
        ASSERT_TRUE(ini.UpdateFile());
    }
    TNewDeviceSearchForm f;
    f.RzComboBoxTypeConnect->setCurrentIndex(0);
    f.AddressCOMport->setEditText(QStringLiteral("COM3"));
    // Only the present slave: on a serial line an absent one is silent and costs the
    // time-out, which here is ample.
    f.StartAdrrDev->setValue(3);
    f.EndAdrrDev->setValue(3);
    f.DevWtInt->setValue(kAnswerMs);
    f.BtnSearchDevicesClick();
    ASSERT_TRUE(WaitUntil([&] { return !f.Searching(); }));
    EXPECT_EQ(f.FoundCount, 1);
    const auto devices = dispatcher->DevicesOf(site);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->NameShort, QStringLiteral("_101_3"));
    EXPECT_EQ(devices[0]->PortName, QStringLiteral("COM3"));
    EXPECT_EQ(devices[0]->Port, &ports[3]);
    EXPECT_EQ(sim.BadFrames(), 0);
    const IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadString(devices[0]->SectionName(), QStringLiteral("COM_Port"), QString()), QStringLiteral("COM3"));
    EXPECT_EQ(ini.ReadString(devices[0]->SectionName(), QStringLiteral("COM_Net"), QString()), QStringLiteral("3"));

    // A port name without a number: the probe's link fails and nothing is scanned.
    FakeMessageBoxes more;
    const int asked = sim.Requests();
    f.AddressCOMport->setEditText(QStringLiteral("ttyX"));
    f.BtnSearchDevicesClick();
    EXPECT_EQ(f.FoundCount, 0);
    EXPECT_EQ(sim.Requests(), asked);
    EXPECT_TRUE(f.BtnSearchDevices->isEnabled());
}

// The shipped regulator's start steps come from its run register's named values.
TEST_F(SearchFixture, RegulatorStepsFromTheDescriptions)
{
    TcpToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.SetRegisters(4, 40, {0});
    KlDevice dev;
    dev.Descriptor = std::make_unique<DDevice>(102, true);
    ASSERT_EQ(dev.Descriptor->GetManualRun(), 40);
    dev.ConnectionKind = ConnectKind::Ethernet;
    dev.ETH_IP = QStringLiteral("127.0.0.1");
    dev.ETH_Port = QString::number(sim.Port());
    dev.RsAddress = 4;
    dev.WaitInterval = kAnswerMs;
    RegulatorControl rc;
    const auto rows = rc.StepList(&dev);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], std::make_pair(0, QStringLiteral("Stop")));
    EXPECT_EQ(rows[2], std::make_pair(2, QStringLiteral("Step 2: holding")));
    QStringList offered;
    rc.ChooseStep = [&](const QStringList &names) {
        offered = names;
        return 1;
    };
    EXPECT_EQ(rc.StartRegulator(&dev), 1);
    ASSERT_TRUE(WaitUntil([&] { return !rc.Busy(); }));
    EXPECT_EQ(offered, QStringList({"Step 1: heating", "Step 2: holding", "Step 3: cooling"}));  // the run steps
    EXPECT_EQ(sim.Register(4, 40), 2);
    dev.CloseConnection();
}

// ---- the parameter editor's steps while its device is deleted ---------------------

namespace {

constexpr int kEditorType = 105;
constexpr int kEditorSlave = 3;
constexpr int kFirstParam = 200;
constexpr int kParams = 4;

// A model of one site with regulators on the simulator, deleted as the tree deletes them.
struct EditedInModel : ::testing::Test {
    TestHome home;
    FakeMessageBoxes boxes{MsgBox::IdYes};
    TcpToolSim sim;
    PortTable ports;
    std::unique_ptr<KlDispatcher> dispatcher;
    std::unique_ptr<KlDomain> root;
    KlDomain *site = nullptr;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        ASSERT_TRUE(TheDatabase.Open());
        ParamEditorBusy = false;
        ASSERT_TRUE(sim.Ok());
        sim.SetRegisters(kEditorSlave, 0, {kEditorType, 0});
        sim.SetRegisters(kEditorSlave, kFirstParam, {11, 12, 13, 14});
        TheToolHost = ToolHostServices();
        dispatcher = std::make_unique<KlDispatcher>();
        dispatcher->Hooks.PortRecord = [this](int n) { return n >= 0 && n < PortTable::Count ? &ports[n] : nullptr; };
        dispatcher->Hooks.PollingRuns = [] { return false; };
        root = std::make_unique<KlDomain>(0, QStringLiteral(" "), QStringLiteral(" "), 0);
        site = root->AddDomain(1, QStringLiteral("Site"), QString(), 1);
        ASSERT_NE(site, nullptr);
    }
    void TearDown() override
    {
        root.reset();
        dispatcher.reset();
        if (TheDatabase.Connected())
            TheDatabase.Close();
    }
    // A regulator of one settings category (registers 200..203) on the simulator.
    KlDevice *regulator(int key)
    {
        KlDevice *d = dispatcher->AddDevice(key, kEditorType, kEditorSlave, site, false);
        if (!d)
            return nullptr;
        d->Descriptor = std::make_unique<DDevice>(kEditorType, false);
        DDevice &desc = *d->Descriptor;
        auto *set = new RegistrySet;
        set->SetKind(SetGeneral);
        set->SetCaption(QStringLiteral("Settings"));
        EXPECT_TRUE(desc.AddRegisterSet(set));
        for (int i = 0; i < kParams; ++i) {
            auto *r = new Register;
            r->SetRegId(kFirstParam + i);
            r->SetStoredType(1);
            r->SetAccess(false);
            r->SetDescription(QStringLiteral("P%1").arg(i));
            EXPECT_TRUE(desc.AddRegister(r));
            set->InsertRegister(r, -1);
        }
        d->NameShort = QStringLiteral("R%1").arg(key);
        d->ConnectionKind = ConnectKind::Ethernet;
        d->ETH_IP = QStringLiteral("127.0.0.1");
        d->ETH_Port = QString::number(sim.Port());
        d->WaitInterval = kAnswerMs;
        return d;
    }
    // The tree's command: begun on this thread, the rows deleted beside it as the window has
    // them deleted, the device taken out of the model at the end.
    bool deleteFromTree(KlDevice *d)
    {
        CommandInputs in;
        in.admin = true;
        in.nodeSelected = true;
        in.level = 2;
        const std::optional<TreeRowsDeletion> what = BeginDeleteDevice(in, d);
        if (!what)
            return false;
        MaintenanceQueue queue;
        bool done = false, ok = false;
        SubmitTreeDeletion(queue, QStringLiteral("deletion"), *what, QStringLiteral("rows"), [&](bool result, const QString &) {
            done = true;
            ok = result;
        });
        return WaitUntil([&] { return done; }, 60000) && ok
               && FinishTreeDeletion(*what, *root, *dispatcher) == TreeEditResult::Done;
    }
    // The editor ready for the device, its one category checked.
    static ::testing::AssertionResult opened(TADForm &f, KlDevice *d)
    {
        if (const int r = f.PrepareForDevice(d); r != 0)
            return ::testing::AssertionFailure() << "PrepareForDevice gave " << r;
        if (!WaitUntil([&] { return !f.AskingDevice(); }, 60000))
            return ::testing::AssertionFailure() << "the device was still being asked";
        f.RzCheckTreeDev->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
        return ::testing::AssertionSuccess();
    }
};

enum class EditorStep { Read, Write };

struct EditorStepOnTheWay : EditedInModel, ::testing::WithParamInterface<EditorStep> {};

}  // namespace

// The editor's read or write of a regulator deleted from the tree while the answer for
// its second parameter is on the way: that answer reaches nothing, nothing more is asked
// of or written to the deleted regulator, a regulator made afterwards (perhaps where the
// deleted one lay) is not touched, and an editor of the new one reads it.
TEST_P(EditorStepOnTheWay, AnAnswerArrivingAfterItsDeviceWasDeletedReachesNothing)
{
    const bool write = GetParam() == EditorStep::Write;
    KlDevice *gone = regulator(41);
    ASSERT_NE(gone, nullptr);
    auto f = std::make_unique<TADForm>();
    ASSERT_TRUE(opened(*f, gone));
    if (write)
        for (int i = 0; i < kParams; ++i) {
            Register *r = gone->Descriptor->FindRegister(kFirstParam + i);
            r->Value = 100 + i;
            r->SetState(4);
        }
    sim.HoldAnswer(kFirstParam + 1);
    const int before = sim.Requests();
    if (write)
        f->BtnApplyClick();
    else
        f->ButtonMonitorClick();
    ASSERT_TRUE(f->Operating());
    ASSERT_TRUE(WaitUntil([&] { return sim.Holding(); }, 60000));
    ASSERT_EQ(sim.Requests(), before + 2);

    ASSERT_TRUE(deleteFromTree(gone));
    ASSERT_EQ(dispatcher->FindDeviceByKey(41), nullptr);
    boxes.boxes.clear();  // the deletion's questions
    KlDevice *next = regulator(42);
    ASSERT_NE(next, nullptr);
    std::vector<int> fresh;
    for (int i = 0; i < kParams; ++i)
        fresh.push_back(next->Descriptor->FindRegister(kFirstParam + i)->ValueState);
    sim.ReleaseHold();
    ASSERT_TRUE(WaitUntil([&] { return !f->Operating(); }, 60000));
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(sim.Requests(), before + 2) << "the deleted regulator was asked further";
    const std::vector<std::tuple<int, int, uint16_t>> written =
        write ? std::vector<std::tuple<int, int, uint16_t>>{{kEditorSlave, kFirstParam, 100}, {kEditorSlave, kFirstParam + 1, 101}}
              : std::vector<std::tuple<int, int, uint16_t>>{};
    EXPECT_EQ(sim.Writes(), written);
    for (int i = 0; i < kParams; ++i)
        EXPECT_EQ(next->Descriptor->FindRegister(kFirstParam + i)->ValueState, fresh[size_t(i)]) << i;
    // The window says nothing and offers nothing that would reach the deleted regulator.
    EXPECT_TRUE(boxes.boxes.empty());
    for (QToolButton *b : {f->BtnUpdate, f->BtnApply, f->BtnStart, f->BtnStop})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    f->reject();
    f.reset();
    EXPECT_EQ(dispatcher->ReleaseParked(), 0) << "the deleted regulator is freed once the editor let go";

    // The program goes on: the new regulator's editor reads it.
    TADForm g;
    ASSERT_TRUE(opened(g, next));
    g.ButtonMonitorClick();
    ASSERT_TRUE(WaitUntil([&] { return !g.Operating(); }, 60000));
    // What the regulator holds: the two values written before the deletion, if any.
    for (int i = 0; i < kParams; ++i)
        EXPECT_EQ(next->Descriptor->FindRegister(kFirstParam + i)->Value, (write && i < 2 ? 100 : 11) + i) << i;
    g.reject();
}

INSTANTIATE_TEST_SUITE_P(Steps, EditorStepOnTheWay, ::testing::Values(EditorStep::Read, EditorStep::Write));

// ---- the archive reader over the real store -----------------------------------------

namespace {

constexpr int kLoggerSlave = 9;
constexpr int kLoggerType = 104;

// Record n of a two-channel logger: 2024-05-n 08:00, values n and 0x1000 + n.
std::vector<uint8_t> loggerRecord(int n)
{
    return {24, 5, uint8_t(n), 8, 0, 0, 0, uint8_t(n), 0x10, uint8_t(n)};
}

struct StoredArchive : ::testing::Test {
    TestHome home;
    FakeMessageBoxes boxes{MsgBox::IdYes};
    TcpToolSim sim;
    KlDevice dev;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        ASSERT_TRUE(TheDatabase.Open());
        TheAppLog.Close();  // a log another test left open is in its own folder
        ASSERT_EQ(TheAppLog.OpenLog(), 1);
        ASSERT_TRUE(sim.Ok());
        sim.SetRegisters(kLoggerSlave, 0, {kLoggerType});
        setArchive(6);
        ASSERT_NO_FATAL_FAILURE(makeLogger(dev, sim.Port()));
    }
    // The logger 9 of two channels (keys 501 and 502) on the simulator at port, read four
    // records a frame.
    static void makeLogger(KlDevice &dev, int port)
    {
        dev.Descriptor = std::make_unique<DDevice>(kLoggerType, false);
        DDevice &d = *dev.Descriptor;
        d.BuffSize = 256;
        auto *mem = new RegistrySet;
        mem->SetKind(SetMemory);
        ASSERT_TRUE(d.AddRegisterSet(mem));
        for (int id : {10, 11, 12})
            addRegister(d, mem, id);
        dev.Channels.clear();
        for (int c = 0; c < 2; ++c) {
            auto *set = new RegistrySet;
            set->SetKind(SetChannel);
            ASSERT_TRUE(d.AddRegisterSet(set));
            addRegister(d, set, 1000 + c);
            dev.Channels.push_back(std::make_unique<KlChannel>(int16_t(c), 1000 + c, &dev));
            dev.Channels.back()->ChannelIdx = 501 + c;
        }
        dev.NameShort = QStringLiteral("Logger 9");
        dev.DeviceIdx = 77;
        dev.ConnectionKind = ConnectKind::Ethernet;
        dev.ETH_IP = QStringLiteral("127.0.0.1");
        dev.ETH_Port = QString::number(port);
        dev.RsAddress = kLoggerSlave;
        dev.WaitInterval = kAnswerMs;
        IniFile ini(SettingsIniPath);
        ini.WriteInteger(QStringLiteral("77"), QStringLiteral("RecordPerFreame"), 4);
        ASSERT_TRUE(ini.UpdateFile());
    }
    void TearDown() override
    {
        dev.CloseConnection();
        dev.Channels.clear();
        if (TheDatabase.Connected())
            TheDatabase.Close();
        TheAppLog.Close();
    }
    static void addRegister(DDevice &d, RegistrySet *set, int id)
    {
        auto *r = new Register;
        r->SetRegId(id);
        r->SetStoredType(1);
        EXPECT_TRUE(d.AddRegister(r));
        set->InsertRegister(r, -1);
    }
    // The logger holds records 1 to n; record 3 has month 13.
    void setArchive(int n)
    {
        std::vector<std::vector<uint8_t>> records;
        for (int i = 1; i <= n; ++i)
            records.push_back(loggerRecord(i));
        records[2][1] = 13;
        setRecords(records);
    }
    void setRecords(const std::vector<std::vector<uint8_t>> &records)
    {
        ToolSim::Archive a;
        a.RecordSize = 10;
        a.Records = records;
        a.EraseRegister = 12;
        sim.SetArchive(kLoggerSlave, a);
        sim.SetRegisters(kLoggerSlave, 10, {2, 500, uint16_t(records.size())});
    }
    // One read with the window's Continue box as given; the window is closed afterwards.
    void read(bool continued)
    {
        TMemoryReader r;
        ASSERT_EQ(r.PrepareForDevice(&dev), 0);
        ASSERT_TRUE(WaitUntil([&] { return !r.Busy(); }));
        if (r.cbRdMemContinue->isChecked() != continued)
            r.cbRdMemContinue->click();
        ASSERT_TRUE(r.StartR->isEnabled());
        r.StartRClick();
        ASSERT_TRUE(WaitUntil([&] { return !r.Busy(); }, 60000));
        for (int i = 0; i < r.Errors->count(); ++i)
            messages << r.Errors->item(i)->text();
        r.reject();
    }
    // The LOG rows of channel 501: day of the month and value, in time order.
    std::vector<std::pair<QDateTime, double>> rows()
    {
        std::vector<std::pair<QDateTime, double>> out;
        auto q = TheDatabase.NewQuery();
        if (q && q->Query(QStringLiteral("SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = 501 ORDER BY LOG_TIME"), {}))
            while (q->Fetch())
                out.emplace_back(q->AsDateTime(0), q->AsDouble(1));
        return out;
    }
    QStringList messages;
};

std::vector<std::pair<QDateTime, double>> expectedRows(std::initializer_list<int> records)
{
    std::vector<std::pair<QDateTime, double>> out;
    for (int n : records)
        out.emplace_back(QDateTime(QDate(2024, 5, n), QTime(8, 0)), n);
    return out;
}

}  // namespace

// Every record of the archive is stored once with its own time: a record with an
// impossible time is skipped and named in the log, Continue after the logger wrote more
// reads those records, and a read of the same records again stores nothing twice.
TEST_F(StoredArchive, EveryRecordStoredOnceAndNoneWithAnImpossibleTime)
{
    // The window speaks the interface's language (here Ukrainian), the log English.
    const QString language = LanguageName;
    const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/Український.lng");
    QDir().mkpath(LangDir);
    ASSERT_TRUE(QFile::copy(built, LangDir + QStringLiteral("Український.lng"))) << built.toStdString();
    LanguageName = QStringLiteral("Український");
    OpenLanguageFile();
    read(false);  // frames 1-4 and 5-8 of six records
    LanguageName = language;
    OpenLanguageFile();
    EXPECT_EQ(rows(), expectedRows({1, 2, 4, 5, 6}));
    const QString skipped = QStringLiteral("Archive record 3 of \"Logger 9\" with an impossible time stamp skipped: "
                                           "03.13.2024 08:00:00");
    const QString shown = QStringLiteral("Запис архіву 3 приладу \"Logger 9\" з неможливою позначкою часу пропущено: "
                                         "03.13.2024 08:00:00");
    EXPECT_TRUE(messages.contains(shown)) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(messages.contains(skipped));
    QFile log(DataDir + QStringLiteral("Log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count(skipped.toUtf8()), 1);

    setArchive(8);  // the logger writes records 7 and 8 into the slots the last frame read empty
    read(true);
    EXPECT_EQ(rows(), expectedRows({1, 2, 4, 5, 6, 7, 8}));
    read(false);  // everything again
    EXPECT_EQ(rows(), expectedRows({1, 2, 4, 5, 6, 7, 8}));
}

// A logger of the model deleted while a frame of its archive is on its way: the frame
// that arrives afterwards is dropped (nothing stored, nothing of the freed device
// touched), the read ends, and closing the window touches the device no more.
TEST_F(StoredArchive, AFrameArrivingAfterItsDeviceWasDeletedIsDropped)
{
    PortTable ports;
    auto dispatcher = std::make_unique<KlDispatcher>();
    dispatcher->Hooks.PortRecord = [&](int n) { return n >= 0 && n < PortTable::Count ? &ports[n] : nullptr; };
    dispatcher->Hooks.PollingRuns = [] { return false; };
    auto root = std::make_unique<KlDomain>(0, QStringLiteral(" "), QStringLiteral(" "), 0);
    KlDomain *site = root->AddDomain(1, QStringLiteral("Site"), QString(), 1);
    KlDevice *logger = dispatcher->AddDevice(77, kLoggerType, kLoggerSlave, site, false);
    ASSERT_NE(logger, nullptr);
    ASSERT_NO_FATAL_FAILURE(makeLogger(*logger, sim.Port()));

    auto r = std::make_unique<TMemoryReader>();
    ASSERT_EQ(r->PrepareForDevice(logger), 0);
    ASSERT_TRUE(WaitUntil([&] { return !r->Busy(); }));
    ASSERT_TRUE(r->StartR->isEnabled());
    // Records 1-4 come at once; the answer for records 5-8 (start address 304) waits.
    sim.HoldAnswer(304);
    r->StartRClick();
    ASSERT_TRUE(WaitUntil([&] { return sim.Holding(); }, 60000));
    const auto before = rows();
    EXPECT_EQ(before, expectedRows({1, 2, 4}));  // record 3 has no possible time
    ASSERT_TRUE(dispatcher->RemoveDevice(logger));
    EXPECT_EQ(r->Device(), nullptr);
    sim.ReleaseHold();
    ASSERT_TRUE(WaitUntil([&] { return !r->Busy(); }, 60000));
    EXPECT_EQ(rows(), before);
    EXPECT_TRUE(r->StartR->isEnabled());
    r->reject();
    r.reset();
    root.reset();
    dispatcher.reset();
}

// A logger on summer time writes the hour of the autumn change twice (Kyiv: 03:00 to 03:59
// on 25 October 2026), and a clock set back by hand repeats times as well: every record of
// the archive is stored, also where a repeated time's records fall into different frames,
// and reading the same records again, in other frames or continued from record 1, stores
// nothing twice. A logger on standard time writes the hour the spring change skips (29
// March 2026): its records are stored at their readings, and only a stamp that is no time
// at all is skipped.
struct StoredArchiveInKyiv : StoredArchive {
    ScopedTimeZone zone{"Europe/Kyiv"};
};

TEST_F(StoredArchiveInKyiv, EveryPassOfARepeatedHourIsStoredOnceAndTheSkippedHourAtItsReadings)
{
    const struct {
        uint8_t day, month, hour, minute;
    } stamps[] = {
        {25, 10, 2, 30}, {25, 10, 3, 0}, {25, 10, 3, 30}, {25, 10, 3, 0}, {25, 10, 3, 30}, {25, 10, 4, 0},
        {10, 11, 10, 0}, {10, 11, 10, 30}, {10, 11, 10, 0}, {10, 11, 10, 30}, {10, 11, 11, 0},
        {29, 3, 2, 30}, {29, 3, 3, 0}, {29, 3, 3, 30}, {29, 3, 4, 0}, {29, 13, 3, 0},
    };
    std::vector<std::vector<uint8_t>> records;
    for (const auto &t : stamps) {
        const auto n = uint8_t(records.size() + 1);
        records.push_back({26, t.month, t.day, t.hour, t.minute, 0, 0, n, 0x10, n});
    }
    setRecords(records);
    const auto stored = [] {
        QStringList out;
        auto q = TheDatabase.NewQuery();
        EXPECT_TRUE(q->Query(QStringLiteral("SELECT CHANNEL_ID, LOG_TIME, LOG_VALUE FROM LOG "
                                            "ORDER BY CHANNEL_ID, LOG_TIME, LOG_VALUE"), {}));
        while (q->Fetch())
            out << QString::number(q->AsInt(0)) + q->AsDateTime(1).toString(QStringLiteral(" dd.MM HH:mm=")) +
                       QString::number(q->AsDouble(2));
        return out.join(QLatin1Char('\n')).toStdString();
    };
    // In time order: both passes of 03:00 and of 03:30, both values of the times the clock
    // was set back over (record n holds n and 0x1000 + n).
    const std::pair<const char *, int> rows[] = {
        {"29.03 02:30", 12}, {"29.03 03:00", 13}, {"29.03 03:30", 14}, {"29.03 04:00", 15},
        {"25.10 02:30", 1}, {"25.10 03:00", 2}, {"25.10 03:00", 4}, {"25.10 03:30", 3},
        {"25.10 03:30", 5}, {"25.10 04:00", 6}, {"10.11 10:00", 7}, {"10.11 10:00", 9},
        {"10.11 10:30", 8}, {"10.11 10:30", 10}, {"10.11 11:00", 11},
    };
    QStringList all;
    for (int channel : {501, 502})
        for (const auto &[time, n] : rows)
            all << QStringLiteral("%1 %2=%3").arg(channel).arg(QLatin1String(time)).arg(channel == 502 ? 0x1000 + n : n);
    const std::string expected = all.join(QLatin1Char('\n')).toStdString();

    // Frames of four: the second pass begins in the first frame and goes on in the next.
    read(false);
    const auto frames = sim.ArchiveFrames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0], std::make_pair(300, 4));
    EXPECT_EQ(frames[1], std::make_pair(304, 4));
    EXPECT_EQ(stored(), expected);
    // Record 16, with month 13, is the one skipped, and named in the window and the log.
    const QString stamp = QStringLiteral("29.13.2026 03:00:00");
    EXPECT_EQ(messages.filter(stamp).size(), 1) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(messages.filter(QStringLiteral("29.03.2026")).isEmpty());
    QFile log(DataDir + QStringLiteral("Log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    EXPECT_EQ(logged.count("impossible time stamp skipped"), 1) << logged.toStdString();
    EXPECT_EQ(logged.count(QStringLiteral("Archive record 16 of \"Logger 9\" with an impossible time stamp skipped: ")
                               .append(stamp).toUtf8()), 1);

    const struct {
        const char *what;
        int perFrame;
        bool continued;
    } again[] = {{"read again in frames of three", 3, false}, {"continued from record 1", 4, true}};
    for (const auto &a : again) {
        SCOPED_TRACE(a.what);
        IniFile ini(SettingsIniPath);
        Archive::StoreSaved(ini, dev.DeviceIdx, Archive::Saved{a.perFrame, 1, a.continued});
        ASSERT_TRUE(ini.UpdateFile());
        read(a.continued);
        EXPECT_EQ(stored(), expected);
    }
}
