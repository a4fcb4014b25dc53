// Polling end to end: the model, the rings, the workers against real Modbus peers and the
// measurement store writing into a real embedded database.

#include "tests/comm/PollingModel.h"
#include "comm/PollingSettings.h"
#include "comm/WorkerFlags.h"

#include <modbus/modbus.h>


TEST_F(PollingFixture, WholeDeviceJobOverRtuStoresEveryChannel)
{
    PtyRtuSlave rig(7);
    ASSERT_TRUE(rig.Ok());
    port(3, rig.SlavePath());
    // Channels of a two-word type lie one after another from channel 0's address.
    const std::vector<RegDef> regs{{100, RegFloat, 2}, {102, RegFloat, 1}, {104, RegFloat, 1}, {106, RegFloat, 3}};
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
    EXPECT_EQ(static_cast<FakeNode *>(d->Node)->text, d->NameShort);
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
    LogEvents = true;
    TheAppLog.Close();
    TheAppLog.OpenLog();
    pc->StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return d->State == 1; }));
    // The request and one repeat; the rig may count the repeat after the worker gave up.
    ASSERT_TRUE(WaitUntil([&] { return rig.Requests() >= 2; }));
    EXPECT_EQ(rig.Requests(), 2);
    EXPECT_EQ(d->AlarmCode, 32765);
    EXPECT_EQ(d->FailureCount, 0);
    for (auto &ch : d->Channels) {
        EXPECT_EQ(ch->State, 2);
        EXPECT_EQ(ch->LastError, 32762);
    }
    EXPECT_TRUE(d->StatusText.endsWith(LangText("ModBusRTU", "MsgNoAnswer", "Нет ответа")));
    const QString text = static_cast<FakeNode *>(d->Node)->texts.join('\n');
    EXPECT_TRUE(text.contains(d->NameShort + kStatusSeparator + "30" + d->StatusText)) << text.toStdString();
    EXPECT_TRUE(text.contains(RePollText + " 1 " + FromText + " 1")) << text.toStdString();
    ASSERT_FALSE(monitor.Values.empty());
    EXPECT_EQ(monitor.Values.back().Value, "----");
    EXPECT_EQ(monitor.Values.back().Colour, 0x808080u);
    pc->StopPolling();
    // The log says the sentence the status shows, never the text's key.
    const QString said = QStringLiteral("device %1 (%2): %3")
                             .arg(d->DeviceIdx)
                             .arg(d->NameShort, LangText("ModBusRTU", "MsgNoAnswer", "Нет ответа"));
    ASSERT_TRUE(WaitUntil([&] { return QString::fromUtf8(home.ReadFile(DataDir + "Log.txt")).contains(said); }))
        << home.ReadFile(DataDir + "Log.txt").toStdString();
    EXPECT_FALSE(home.ReadFile(DataDir + "Log.txt").contains("MsgNoAnswer"));
    LogEvents = false;
    TheAppLog.Close();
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

    // Client mode: the refresh timer instead of the devices' requests; NOffLine shows the
    // mode, which outlives a stop.
    KlDevice *d = device("COM6", 1, {{0, RegUInt16}});
    d->MassRequest = true;
    pc->SetClientMode(true);
    EXPECT_TRUE(pc->ClientMode());
    EXPECT_TRUE(window.OffLine);
    EXPECT_FALSE(window.Refresh);
    pc->StartPolling();
    EXPECT_EQ(window.Refreshed, 1);
    EXPECT_TRUE(window.Refresh);
    EXPECT_TRUE(pc->StopFlag);  // untouched
    EXPECT_FALSE(d->Requesting);
    // A device switched on while the station is a client is not polled.
    d->StartRequest();
    EXPECT_FALSE(d->RequestTimer->isActive());
    pc->StopPolling();
    EXPECT_FALSE(window.Refresh);
    EXPECT_TRUE(window.OffLine);
    EXPECT_TRUE(pc->ClientMode());

    // Switched while polling runs: the old mode's work stops, the new one's starts, and
    // the remembered state stays.
    pc->StartPolling();
    const QString before = remembered();
    pc->SetClientMode(false);
    EXPECT_FALSE(window.Refresh);
    EXPECT_FALSE(window.OffLine);
    EXPECT_FALSE(pc->StopFlag);
    EXPECT_TRUE(d->Requesting);
    EXPECT_TRUE(d->RequestTimer->isActive());
    pc->SetClientMode(true);
    EXPECT_TRUE(pc->StopFlag);
    EXPECT_FALSE(d->Requesting);
    EXPECT_FALSE(d->RequestTimer->isActive());
    EXPECT_TRUE(window.Refresh);
    EXPECT_EQ(window.Refreshed, 3);  // at each start in client mode, and at the switch
    EXPECT_TRUE(pc->PollingRuns());
    EXPECT_EQ(remembered(), before);
    // The menu item switches too, but while polling runs only where polling may be
    // controlled.
    AdminMode = false;
    boxes.boxes.clear();
    pc->NOffLineClick();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Warning);
    EXPECT_TRUE(pc->ClientMode());
    EXPECT_TRUE(window.OffLine);
    AdminMode = true;
    pc->NOffLineClick();
    EXPECT_FALSE(pc->ClientMode());
    EXPECT_FALSE(window.OffLine);
    EXPECT_TRUE(d->Requesting);
    pc->StopPolling();
    pc->NOffLineClick();
    EXPECT_TRUE(pc->ClientMode());
    pc->SetClientMode(false);

    SafeMode = true;
    pc->StartPolling();
    EXPECT_FALSE(pc->PollingRuns());
    SafeMode = false;
}

TEST_F(PollingFixture, ASilentDeviceDoesNotHoldUpItsNeighbourOnTheLine)
{
    PtyRtuSlave rig(7);  // answers bus address 7 only
    ASSERT_TRUE(rig.Ok());
    rig.SetRegisters(7, 0, {21});
    port(3, rig.SlavePath());
    CountReplyAnswer = 0;
    KlDevice *good = device("COM3", 7, {{0, RegUInt16}});
    KlDevice *silent = device("COM3", 8, {{0, RegUInt16}});
    silent->WaitInterval = 100;
    pc->StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return logValues(good->Channels[0].get()).size() >= 3 && silent->State == 1; }));
    EXPECT_EQ(silent->Channels[0]->State, 2);
    EXPECT_TRUE(logValues(silent->Channels[0].get()).empty());
    EXPECT_NE(good->State, 1);  // idle or queued, never in error
    EXPECT_EQ(logValues(good->Channels[0].get()).front(), 21);
    pc->StopPolling();
}

// Two devices on one line with the port's usual pauses: unit 1 sends each answer twice
// (the copy 60 ms later), unit 2 answers 100 ms after its request. Unit 2 stores every
// value under its own channel, has no error, and the log names only unit 1. (Unit 1's
// copies also meet its own next requests: its values are not looked at.)
TEST_F(PollingFixture, ANeighbourThatRepeatsItsAnswersCostsAHealthyDeviceNoValue)
{
    PtyRtuSlave rig(1);
    ASSERT_TRUE(rig.Ok());
    rig.AnswerAlso(2);
    rig.SetRegisters(1, 100, {1000, 1001, 1002});
    rig.SetRegisters(2, 200, {2000, 2001, 2002});
    rig.Repeat(1, 60);
    rig.Delay(2, 100);
    port(3, rig.SlavePath());
    {
        IniFile ini(SettingsIniPath);
        ini.WriteInteger("COM3", "ASDelay", 10);  // the defaults: the copy is not waited for
        ini.WriteInteger("COM3", "BSDelay", 10);
        ASSERT_TRUE(ini.UpdateFile());
    }
    KlDevice *repeating = device("COM3", 1, {{100, RegUInt16}, {101, RegUInt16}, {102, RegUInt16}});
    KlDevice *healthy = device("COM3", 2, {{200, RegUInt16}, {201, RegUInt16}, {202, RegUInt16}});
    // A job per channel, every channel's each second: unit 2's jobs come right after
    // unit 1's.
    for (KlDevice *d : {repeating, healthy}) {
        d->SetMassRequest(false);
        for (auto &ch : d->Channels)
            ch->RequestInterval = 1;
    }
    TheAppLog.Close();
    TheAppLog.OpenLog();
    pc->StartPolling();
    const auto stored = [&](KlDevice *d) {
        for (auto &ch : d->Channels)
            if (logValues(ch.get()).size() < 5)
                return false;
        return true;
    };
    const bool enough = WaitUntil([&] { return stored(healthy) && stored(repeating); }, 120000);
    pc->StopPolling();
    EXPECT_TRUE(enough);
    for (size_t i = 0; i < healthy->Channels.size(); ++i) {
        const KlChannel *ch = healthy->Channels[i].get();
        SCOPED_TRACE(ch->Name.toStdString());
        for (double v : logValues(ch))
            EXPECT_EQ(v, 2000 + int(i));
        EXPECT_EQ(TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID=?"),
                                       FbParams{FbValue(ch->ChannelIdx)}, -1),
                  0);
    }
    TheAppLog.Close();
    const QString log = QString::fromUtf8(home.ReadFile(DataDir + "Log.txt"));
    EXPECT_FALSE(log.contains("bus address 2")) << log.toStdString();
    EXPECT_EQ(log.count("bus address 1 sent a frame after it had answered"), 1) << log.toStdString();
}

TEST_F(PollingFixture, DeliveredJobOfEightChannelsCommitsOnce)
{
    std::vector<RegDef> regs;
    for (int i = 0; i < 8; ++i)
        regs.push_back({200 + i, RegUInt16, 1});
    KlDevice *d = device("ETHERNET", 6, regs);
    auto sink = MakeModelPollSink(*pc, true);
    RequestEntry job;
    job.Kind = 1;
    job.Count = 8;
    job.Device = d;
    job.Line.DeviceHandle = d->Handle;
    job.Line.WordsPerValue = 1;
    // Channel 2 reports device error 0x7FF5: its interval opens in the same commit.
    const std::vector<uint16_t> words{10, 11, 0xFFF5, 13, 14, 15, 16, 17};
    const int64_t commits = TheDatabase.WriteCommits;
    d->PendingJobs.fetch_add(1);
    sink->DeliverValues(job, words, QDateTime::currentDateTime());
    EXPECT_EQ(TheDatabase.WriteCommits, commits + 1);
    EXPECT_EQ(d->PendingJobs.load(), 0);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const KlChannel *ch = d->Channels[size_t(i)].get();
        EXPECT_EQ(logValues(ch), i == 2 ? std::vector<double>{} : std::vector<double>{double(words[size_t(i)])});
    }
    EXPECT_EQ(openErrorIntervals(d->Channels[2].get(), 0x7FF5), 1);
    EXPECT_EQ(TheDatabase.LostValues, 0);
}
