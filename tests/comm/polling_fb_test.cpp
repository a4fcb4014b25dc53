// Polling end to end: the model, the rings, the workers against real Modbus peers and the
// measurement store writing into a real embedded database.

#include "comm/PollingControl.h"
#include "core/ComPort.h"
#include "core/Db.h"
#include "core/DirectLink.h"
#include "core/Managers.h"
#include "core/StoreValue.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/PollingFakes.h"
#include "tests/support/PollingDb.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cstring>

namespace {

constexpr int kNoType = 999;  // no such type: the description is built here

struct RegSpec {
    int regId;
    int type;
    double divider = 1;
    bool orderHi = false;
    bool intel = false;
};

struct PollingFixture : ::testing::Test {
    TestHome home;
    FakeMessageBoxes boxes;
    std::unique_ptr<KlDispatcher> disp;
    std::unique_ptr<KlDomain> root;
    KlDomain *domain = nullptr;
    FakePollingWindow window;
    FakeMonitor monitor;
    std::unique_ptr<PollingControl> pc;
    std::vector<std::unique_ptr<FakeNode>> nodes;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        CountReplyAnswer = 3;
        IntervalReplyAnswer = 5;
        AdminMode = true;
        SafeMode = false;
        ParamEditorBusy = false;
        ASSERT_TRUE(CreateTestDatabases());
        disp = std::make_unique<KlDispatcher>();
        root = std::make_unique<KlDomain>(0, "root", "", 0);
        domain = root->AddDomain(0, "Site", "", 1);
        ASSERT_TRUE(TheDatabase.AddDomain(domain));
        window.Root = root.get();
        TheModelServices.Monitor = &monitor;
        pc = std::make_unique<PollingControl>(&window);
    }
    void TearDown() override
    {
        pc.reset();  // workers end before the model goes
        TheModelServices.Monitor = nullptr;
        root.reset();
        disp.reset();
        AdminMode = false;
    }
    FakeNode *node()
    {
        nodes.push_back(std::make_unique<FakeNode>());
        return nodes.back().get();
    }
    void port(int n, const QString &device)
    {
        IniFile ini(SettingsIniPath);
        const QString s = QStringLiteral("COM%1").arg(n);
        ini.WriteString(s, "Device", device);
        ini.WriteString(s, "BaudRate", "115200");
        ini.WriteInteger(s, "ASDelay", 0);
        ini.WriteInteger(s, "BSDelay", 0);
        ini.UpdateFile();
    }
    // A device whose description holds one channel set per register.
    KlDevice *device(const QString &connection, int address, const std::vector<RegSpec> &regs)
    {
        KlDevice *d = disp->AddDevice(0, kNoType, uint16_t(address), domain, true);
        EXPECT_NE(d, nullptr);
        if (!d)
            return nullptr;
        d->Descriptor = std::make_unique<DDevice>(kNoType, false);
        for (size_t i = 0; i < regs.size(); ++i) {
            auto *r = new Register;
            r->SetRegId(regs[i].regId);
            r->SetStoredType(regs[i].type);
            r->SetDivider(regs[i].divider);
            r->SetOrderHi(regs[i].orderHi);
            r->SetFormatIntel(regs[i].intel);
            EXPECT_TRUE(d->Descriptor->AddRegister(r));
            auto *set = new RegistrySet;
            set->SetOwner(d->Descriptor.get());
            set->SetKind(SetChannel);
            set->SetIndex(int(i));
            set->InsertRegister(r, 0);
            EXPECT_TRUE(d->Descriptor->AddRegisterSet(set));
        }
        d->Channels.clear();
        for (size_t i = 0; i < regs.size(); ++i) {
            d->Channels.push_back(std::make_unique<KlChannel>(int16_t(i + 1), regs[i].regId, d));
            KlChannel *ch = d->Channels.back().get();
            ch->Name = QStringLiteral("CH %1").arg(i + 1);
            ch->NameShort = ch->Name;
            ch->WorkingRangeHi = 1e9f;
            ch->WorkingRangeLo = -1e9f;
            EXPECT_TRUE(ch->SaveSettings());
            EXPECT_GT(ch->ChannelIdx, 0);
            ch->BindNode(node());
        }
        d->NameShort = QStringLiteral("K%1").arg(address);
        d->SetConnection(connection);
        d->WaitInterval = 300;
        d->PeriodRequest = 1;
        d->DoRequest = true;
        d->SetState(0);
        d->BindNode(node());
        return d;
    }
    static std::vector<double> logValues(const KlChannel *ch)
    {
        std::vector<double> out;
        auto q = TheDatabase.NewQuery();
        if (!q || !q->Query(QStringLiteral("SELECT LOG_VALUE FROM LOG WHERE CHANNEL_ID=? ORDER BY LOG_TIME"),
                            FbParams{FbValue(ch->ChannelIdx)}))
            return out;
        while (q->Fetch())
            out.push_back(q->AsDouble(0));
        return out;
    }
    static int openErrorIntervals(const KlChannel *ch, int code)
    {
        return int(TheDatabase.QueryInt(
            QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID=? AND ERR_CODE_ID=? AND ERR_END IS NULL"),
            FbParams{FbValue(ch->ChannelIdx), FbValue(code)}, -1));
    }
};

std::vector<uint16_t> floatWords(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return {uint16_t(b >> 16), uint16_t(b)};
}

}  // namespace

TEST_F(PollingFixture, WholeDeviceJobOverRtuStoresEveryChannel)
{
    PtyRtuSlave rig(7);
    ASSERT_TRUE(rig.Ok());
    port(3, rig.SlavePath());
    // Channels of a two-word type lie one after another from channel 0's address.
    const std::vector<RegSpec> regs{{100, RegFloat, 2}, {102, RegFloat, 1}, {104, RegFloat, 1}, {106, RegFloat, 3}};
    KlDevice *d = device("COM3", 7, regs);
    d->Channels[2]->Hide = true;
    std::vector<uint16_t> w;
    for (float f : {1.2345f, -2.46f, 99.0f, 3.14159f}) {
        const auto fw = floatWords(f);
        w.insert(w.end(), fw.begin(), fw.end());
    }
    rig.SetRegisters(7, 100, w);

    pc->StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return logValues(d->Channels[3].get()).size() >= 1; }));
    EXPECT_EQ(rig.LastAddress(), 100);
    EXPECT_EQ(rig.LastCount(), 8);
    const double want[] = {1.23, -2.5, 0, 3.142};
    for (int i : {0, 1, 3}) {
        const std::vector<double> v = logValues(d->Channels[size_t(i)].get());
        ASSERT_FALSE(v.empty()) << i;
        EXPECT_NEAR(v.front(), want[i], 1e-6) << i;
        EXPECT_EQ(d->Channels[size_t(i)]->State, 1);
    }
    EXPECT_TRUE(logValues(d->Channels[2].get()).empty());
    EXPECT_GE(window.TxFlashes, 1);
    EXPECT_GE(window.RxFlashes, 1);
    pc->StopPolling();
    EXPECT_EQ(static_cast<FakeNode *>(d->Node)->Text, d->NameShort);
    EXPECT_FALSE(window.Tray);
}

TEST_F(PollingFixture, SingleChannelJobsOverTcpAndDeviceErrorCodes)
{
    TcpModbusServer server;
    ASSERT_TRUE(server.Ok());
    KlDevice *d = device("ETHERNET", 4, {{10, RegUInt16, 1}, {20, RegInt32, 100}, {30, RegInt16, 10}});
    d->ETH_IP = "127.0.0.1";
    d->ETH_Port = QString::number(server.Port());
    d->SetMassRequest(false);
    for (auto &ch : d->Channels)
        ch->RequestInterval = 1;
    server.SetRegisters(4, 10, {0xFFF5});          // 0x7FF5 with the top bit: a device error
    server.SetRegisters(4, 20, {0x0001, 0x86A0});  // 100000 / 100
    server.SetRegisters(4, 30, {0xFFF5});          // -11 / 10: a value, not a code

    pc->StartPolling();
    KlChannel *c0 = d->Channels[0].get(), *c1 = d->Channels[1].get(), *c2 = d->Channels[2].get();
    ASSERT_TRUE(WaitUntil([&] { return !logValues(c1).empty() && !logValues(c2).empty() && c0->State == 2; }));
    EXPECT_NEAR(logValues(c1).front(), 1000, 1e-9);
    EXPECT_NEAR(logValues(c2).front(), -1.1, 1e-9);
    EXPECT_TRUE(logValues(c0).empty());
    EXPECT_EQ(c0->OpenErrors, QStringList{QString::number(0x7FF5)});
    EXPECT_EQ(openErrorIntervals(c0, 0x7FF5), 1);
    // The error ends with the next valid value: its interval is closed, a row is written.
    server.SetRegisters(4, 10, {42});
    ASSERT_TRUE(WaitUntil([&] { return !logValues(c0).empty(); }));
    EXPECT_EQ(logValues(c0).front(), 42);
    EXPECT_TRUE(c0->OpenErrors.isEmpty());
    EXPECT_EQ(openErrorIntervals(c0, 0x7FF5), 0);
    pc->StopPolling();
}

TEST_F(PollingFixture, SilentDeviceIsRetriedThenInError)
{
    PtyRtuSlave rig(9);
    ASSERT_TRUE(rig.Ok());
    rig.SetMode(ModbusRigBase::Mode::Silent);
    port(5, rig.SlavePath());
    CountReplyAnswer = 1;
    IntervalReplyAnswer = 1;
    KlDevice *d = device("COM5", 9, {{0, RegUInt16}, {1, RegUInt16}});
    d->WaitInterval = 100;
    d->PeriodRequest = 30;
    d->AlarmNotificationSound = true;
    d->Channels[0]->MonitorRow = 0;
    pc->StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return d->State == 1; }));
    EXPECT_EQ(rig.Requests(), 2);  // the request and one repeat
    EXPECT_EQ(d->AlarmCode, 32765);
    EXPECT_EQ(d->FailureCount, 0);
    for (auto &ch : d->Channels) {
        EXPECT_EQ(ch->State, 2);
        EXPECT_EQ(ch->LastError, 32762);
    }
    EXPECT_TRUE(d->StatusText.endsWith(LangText("ModBusRTU", "MsgNoAnswer", "Нет ответа")));
    const QString text = static_cast<FakeNode *>(d->Node)->Texts.join('\n');
    EXPECT_TRUE(text.contains(d->NameShort + kStatusSeparator + "30" + d->StatusText)) << text.toStdString();
    EXPECT_TRUE(text.contains(RePollText + " 1 " + FromText + " 1")) << text.toStdString();
    ASSERT_FALSE(monitor.Values.empty());
    EXPECT_EQ(monitor.Values.back().Value, "----");
    EXPECT_EQ(monitor.Values.back().Colour, 0x808080u);
    pc->StopPolling();
}

TEST_F(PollingFixture, FullRingRefusesTheJobAndKeepsTheTimer)
{
    KlDevice *d = device("COM6", 1, {{0, RegUInt16}});
    ParamEditorBusy = true;  // holds the worker off the ring
    pc->StartPolling();
    d->RequestTimer->stop();
    RequestEntry filler;
    while (pc->RtuQueue.Push(filler)) {
    }
    RequestScheduling::QueueDevice(*pc, *d, false);
    EXPECT_TRUE(d->RequestTimer->isActive());
    EXPECT_EQ(d->PendingJobs, 0);
    EXPECT_FALSE(d->InRtuQueue);
    pc->StopPolling();  // the worker drops the fillers
    ParamEditorBusy = false;
    ASSERT_TRUE(WaitUntil([&] { return pc->RtuQueue.Empty(); }));
}

TEST_F(PollingFixture, DirectLinkAndWorkerTakeTurnsOnOneLine)
{
    PtyRtuSlave rig(3);
    ASSERT_TRUE(rig.Ok());
    rig.SetRegisters(3, 0, {5, 6, 7, 8});
    port(2, rig.SlavePath());
    KlDevice *d = device("COM2", 3, {{0, RegUInt16}, {1, RegUInt16}});
    pc->StartPolling();
    ASSERT_EQ(d->OpenConnection(false), 0);
    int ok = 0;
    for (int i = 0; i < 30; ++i) {
        // The worker keeps queueing; each of our dialogues holds the line.
        RequestScheduling::QueueDevice(*pc, *d, false);
        {
            LineDialogue line(d);
            uint16_t v[4] = {};
            if (modbus_t *ctx = line.Context(); ctx && modbus_read_registers(ctx, 0, 4, v) == 4 && v[3] == 8)
                ++ok;
        }
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(ok, 30);
    ASSERT_TRUE(WaitUntil([&] { return d->PendingJobs == 0; }));
    EXPECT_EQ(rig.BadFrames(), 0);
    EXPECT_FALSE(logValues(d->Channels[1].get()).empty());
    d->CloseConnection();
    EXPECT_EQ(d->ModbusContext, nullptr);
    pc->StopPolling();
}

TEST_F(PollingFixture, ShutdownWithAWorkerWaitingForItsHandOver)
{
    PtyRtuSlave rig(2);
    ASSERT_TRUE(rig.Ok());
    port(4, rig.SlavePath());
    KlDevice *d = device("COM4", 2, {{0, RegUInt16}});
    pc->StartPolling();
    d->RequestTimer->stop();
    RequestScheduling::QueueDevice(*pc, *d, false);
    for (int i = 0; i < 20000 && rig.Requests() == 0; ++i)
        QThread::msleep(1);  // no events: the answer cannot be handed over
    ASSERT_EQ(rig.Requests(), 1);
    MainWindowClosing = true;
    pc->Shutdown();
    MainWindowClosing = false;
    EXPECT_TRUE(pc->RtuWorker()->isFinished());
    EXPECT_TRUE(logValues(d->Channels[0].get()).empty());
}

TEST_F(PollingFixture, StartStopGuardRememberedStateAndClientMode)
{
    auto remembered = [] {
        return IniFile(SettingsIniPath).ReadString("Dispatcher", "StartAutoRequest", "none");
    };
    AdminMode = false;
    pc->ExitOnlyAdmin = true;
    pc->StartAutoRequestExecute();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Warning);
    EXPECT_FALSE(pc->PollingRuns());
    EXPECT_EQ(remembered(), "none");

    AdminMode = true;
    pc->StartAutoRequestExecute();
    EXPECT_TRUE(pc->PollingRuns());
    EXPECT_EQ(remembered(), "1");
    EXPECT_FALSE(window.StartEnabled);
    EXPECT_TRUE(window.StopEnabled);
    EXPECT_FALSE(window.Dragging);
    EXPECT_FALSE(window.DevParam);
    EXPECT_TRUE(window.Tray);
    pc->StopAutoRequestExecute();
    EXPECT_FALSE(pc->PollingRuns());
    EXPECT_EQ(remembered(), "0");
    EXPECT_TRUE(window.Dragging);
    EXPECT_TRUE(pc->StopFlag);

    // The next start of the program resumes polling from the remembered state.
    IniFile ini(SettingsIniPath);
    ini.WriteBool("Dispatcher", "StartAutoRequest", true);
    ini.UpdateFile();
    pc->FormCreate();
    EXPECT_FALSE(window.StartEnabled);
    EXPECT_TRUE(window.FirstStart);
    pc->TimerFirstStartTimer();
    EXPECT_FALSE(window.FirstStart);
    EXPECT_FALSE(pc->StopFlag);
    pc->StopPolling();

    // Client mode: the refresh timer instead of the workers.
    pc->NOffLineClick();
    EXPECT_TRUE(pc->ClientMode);
    EXPECT_TRUE(window.Refresh);
    pc->StartPolling();
    EXPECT_EQ(window.Refreshed, 1);
    EXPECT_TRUE(pc->StopFlag);  // untouched
    pc->StopPolling();
    EXPECT_FALSE(window.Refresh);
    EXPECT_FALSE(window.OffLine);

    SafeMode = true;
    pc->StartPolling();
    EXPECT_FALSE(pc->PollingRuns());
    SafeMode = false;
}
