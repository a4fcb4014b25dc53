#include "comm/DeviceLink.h"
#include "comm/EthernetPool.h"
#include "comm/ModbusWorkers.h"
#include "comm/SchemeRefresh.h"
#include "core/ComPort.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "tests/support/LineHolder.h"
#include "tests/support/ModbusRigs.h"
#include "comm/tools/ToolLine.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"
#include "comm/WorkerFlags.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Outcome {
    int kind = 0;          // 1 delivered, 2 failed
    RequestEntry job;
    std::vector<uint16_t> words;
    QString key;
    bool onUiThread = false;
};

class FakeSink : public PollSink {
public:
    void DeliverValues(const RequestEntry &job, const std::vector<uint16_t> &words, const QDateTime &) override
    {
        out.push_back({1, job, words, {}, QThread::currentThread() == qApp->thread()});
    }
    void ReportFailure(const RequestEntry &job, const QString &key) override
    {
        out.push_back({2, job, {}, key, QThread::currentThread() == qApp->thread()});
    }
    void JobDropped(const RequestEntry &job) override { dropped.push_back(job.Count); }
    void LampTx() override { ++tx; }
    void LampRx() override { ++rx; }
    std::vector<Outcome> out;
    std::vector<int> dropped;  // the worker's thread; read once it has ended
    int tx = 0, rx = 0;
};

struct WorkerFixture : ::testing::Test {
    TestHome home;
    RequestRing ring{1024};
    std::atomic<bool> stop{false};
    FakeSink sink;
    PtyRtuSlave rig{5};
    lCP port{3};

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ParamEditorBusy = false;
        SchemeUpdateRequested = false;
        ASSERT_TRUE(rig.Ok());
        IniFile ini(SettingsIniPath);
        ini.WriteString("COM3", "Device", rig.SlavePath());
        ini.WriteString("COM3", "BaudRate", "115200");
        ini.WriteInteger("COM3", "ASDelay", 0);
        ini.WriteInteger("COM3", "BSDelay", 0);
        ini.UpdateFile();
        port.LoadSettings(SettingsIniPath);
        rig.SetRegisters(5, 200, {1, 2, 3, 4, 5, 6, 7, 8});
    }
    RequestEntry job(int count, int words = 1, int slave = 5, int address = 200, int wait = kAnswerMs)
    {
        RequestEntry e;
        e.Kind = 1;
        e.Count = count;
        e.Line.Port = &port;
        e.Line.RsAddress = slave;
        e.Line.WaitInterval = wait;
        e.Line.StartAddress = address;
        e.Line.WordsPerValue = words;
        return e;
    }
};

}  // namespace

TEST_F(WorkerFixture, RtuJobDeliversTheRegistersOnTheUserInterfaceThread)
{
    TModBusRTU_Thread w(ring, stop, &sink);
    w.start();
    ASSERT_TRUE(ring.Push(job(4, 2)));
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 1; }));
    const Outcome &o = sink.out[0];
    EXPECT_EQ(o.kind, 1);
    EXPECT_TRUE(o.onUiThread);
    ASSERT_GE(o.words.size(), 12u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(o.words[size_t(i)], i + 1);
    EXPECT_EQ(o.words[8], 0);  // padding past the last value
    EXPECT_EQ(rig.LastCount(), 8);
    EXPECT_EQ(rig.LastAddress(), 200);
    EXPECT_EQ(rig.LastSlave(), 5);
    EXPECT_FALSE(port.Opened);  // KeepPortOpen off
    EXPECT_TRUE(WaitUntil([&] { return sink.tx == 1 && sink.rx == 1; }));
}

TEST_F(WorkerFixture, FailuresOfTheDialogue)
{
    struct Case {
        const char *name;
        ModbusRigBase::Mode mode;
        RequestEntry e;
        const char *key;
        bool reachesPeer;
        // After a time-out the line stays open (a serial line closed meanwhile would drop
        // a late answer unseen) until a read-clear that follows no time-out finds it
        // quiet; else a failure closes it.
        bool watched;
    };
    using M = ModbusRigBase::Mode;
    const Case cases[] = {
        {"silent", M::Silent, job(2, 1, 5, 200, 100), "MsgNoAnswer", true, true},
        {"bad crc", M::BadCrc, job(2), "MsgNoAnswer", true, true},
        {"short answer", M::Short, job(2), "MsgNoAnswer", true, false},
        {"exception", M::Exception, job(2), "MsgNoAnswer", true, false},
        {"unknown slave", M::Answer, job(2, 1, 9, 200, 100), "MsgNoAnswer", false, true},
        {"126 registers", M::Answer, job(63, 2), "MsgNoAnswer", false, true},
        {"refused slave address", M::Answer, job(2, 1, 300), "MsgNoAnswer", false, false},
    };
    TModBusRTU_Thread w(ring, stop, &sink);
    w.start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sink.out.clear();
        rig.SetMode(c.mode);
        const int before = rig.Requests();
        ASSERT_TRUE(ring.Push(c.e));
        ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 1; }));
        EXPECT_EQ(sink.out[0].kind, 2);
        EXPECT_EQ(sink.out[0].key, c.key);
        EXPECT_EQ(port.Opened, c.watched);
        EXPECT_EQ(port.Context != nullptr, c.watched);
        if (!c.reachesPeer) {
            EXPECT_EQ(rig.Requests(), before);
        }
    }
    // The line works again afterwards.
    sink.out.clear();
    rig.SetMode(M::Answer);
    ASSERT_TRUE(ring.Push(job(1)));
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 1; }));
    EXPECT_EQ(sink.out[0].kind, 1);
    EXPECT_EQ(rig.BadFrames(), 0);
}

TEST_F(WorkerFixture, AWaitIntervalOfZeroTakesTheLibrarysDefaultTimeOut)
{
    // The library refuses a time-out of 0; the device is read all the same, on the
    // serial and on the Ethernet worker.
    TcpModbusServer server;
    ASSERT_TRUE(server.Ok());
    server.SetRegisters(1, 10, {42});
    RequestEntry eth;
    eth.Kind = 2;
    eth.Count = 1;
    eth.Line.EthIp = "127.0.0.1";
    eth.Line.EthPort = QString::number(server.Port());
    eth.Line.RsAddress = 1;
    eth.Line.WaitInterval = 0;
    eth.Line.StartAddress = 10;
    RequestRing ethRing(1024);
    TModBusETH_Thread e(ethRing, stop, &sink);
    TModBusRTU_Thread w(ring, stop, &sink);
    e.start();
    w.start();
    ASSERT_TRUE(ring.Push(job(2, 1, 5, 200, 0)));
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 1; }));
    ASSERT_TRUE(ethRing.Push(eth));
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 2; }));
    ASSERT_EQ(sink.out[0].kind, 1) << qPrintable(sink.out[0].key);
    EXPECT_EQ(sink.out[0].words[1], 2);
    ASSERT_EQ(sink.out[1].kind, 1) << qPrintable(sink.out[1].key);
    EXPECT_EQ(sink.out[1].words[0], 42);
}

TEST_F(WorkerFixture, PortErrorsAndKeepOpen)
{
    TModBusRTU_Thread w(ring, stop, &sink);
    w.start();
    port.ComPort.Parity = ComPortSettings::ParityKind::Mark;
    ASSERT_TRUE(ring.Push(job(1)));
    RequestEntry none = job(1);
    none.Line.Port = nullptr;
    ASSERT_TRUE(ring.Push(none));
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 2; }));
    EXPECT_EQ(sink.out[0].key, "MsgPortComError");
    EXPECT_EQ(sink.out[1].key, "MsgPortComError");
    EXPECT_EQ(rig.Requests(), 0);

    sink.out.clear();
    port.ComPort.Parity = ComPortSettings::ParityKind::None;
    port.KeepPortOpen = true;
    ASSERT_TRUE(ring.Push(job(1)));
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 1; }));
    EXPECT_TRUE(port.Opened);
    modbus_t *first = port.Context;
    ASSERT_TRUE(ring.Push(job(1)));
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 2; }));
    EXPECT_EQ(port.Context, first);  // opened once
    EXPECT_EQ(sink.out[1].kind, 1);
    w.Shutdown();
    std::lock_guard<std::recursive_mutex> hold(port.Lock);
    port.CloseContext();
}

TEST_F(WorkerFixture, StopFlagDropsWaitingJobsAndEditorBusyHoldsTheWorker)
{
    ParamEditorBusy = true;
    TModBusRTU_Thread w(ring, stop, &sink);
    w.start();
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(ring.Push(job(1)));
    SchemeUpdateRequested = true;
    // Nothing moves while the editor holds the line, though the worker goes round its
    // loop; the rig would see any request.
    const int turns = w.IdleTurns();
    ASSERT_TRUE(WaitUntil([&] { return w.IdleTurns() >= turns + 3; }));
    EXPECT_EQ(ring.Waiting(), 50);
    EXPECT_TRUE(SchemeUpdateRequested);
    stop = true;
    ParamEditorBusy = false;
    ASSERT_TRUE(WaitUntil([&] { return ring.Empty(); }));
    EXPECT_EQ(rig.Requests(), 0);
    EXPECT_TRUE(sink.out.empty());
    SchemeUpdateRequested = false;
}

TEST_F(WorkerFixture, SchemeRefreshRunsOnTheWorkerThread)
{
    struct Scheme : SchemeRefresh {
        std::atomic<int> runs{0};
        std::atomic<bool> onUi{false};
        void UpdateSchemeValues(HandOverGate &) override
        {
            onUi = QThread::currentThread() == qApp->thread();
            ++runs;
        }
    } scheme;
    stop = true;  // also while polling is stopped
    TModBusRTU_Thread w(ring, stop, &sink);
    w.SetSchemeRefresh(&scheme);
    w.start();
    SchemeUpdateRequested = true;
    ASSERT_TRUE(WaitUntil([&] { return scheme.runs == 1; }));
    EXPECT_FALSE(SchemeUpdateRequested);
    EXPECT_FALSE(scheme.onUi);
}

TEST_F(WorkerFixture, LineLockSerialisesAnotherUserOfThePort)
{
    // Another thread talks on the same record between the worker's jobs, each dialogue
    // under the record's lock; every frame arrives whole and every read succeeds.
    port.KeepPortOpen = true;
    TModBusRTU_Thread w(ring, stop, &sink);
    w.start();
    std::atomic<int> okReads{0};
    std::thread other([&] {
        for (int i = 0; i < 40; ++i) {
            std::lock_guard<std::recursive_mutex> line(port.Lock);
            if (!port.Opened && !port.OpenContext())
                continue;
            modbus_set_slave(port.Context, 5);
            modbus_set_response_timeout(port.Context, kAnswerMs / 1000, 0);
            uint16_t v[2];
            if (modbus_read_registers(port.Context, 201, 2, v) == 2 && v[0] == 2 && v[1] == 3)
                ++okReads;
        }
    });
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(ring.Push(job(3)));
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 40; }));
    other.join();
    EXPECT_EQ(okReads, 40);
    for (const Outcome &o : sink.out)
        EXPECT_EQ(o.kind, 1);
    EXPECT_EQ(rig.BadFrames(), 0);
    w.Shutdown();
    port.CloseContext();
}

// A device that answers after its wait interval: function 3 answers name no request
// (only the unit, the function and the byte count are checked), so its late answer would
// pass for the answer to the next request on the line. Neither the serial worker nor a
// direct link takes it: what waits on the line, or arrives within the late device's wait
// interval after its failure, is read away before the next request.
TEST_F(WorkerFixture, ALateAnswerIsNeverTakenForTheNextRequest)
{
    constexpr int kWait = 300;  // the late device's wait interval
    struct Case {
        const char *name;
        bool waitForTheLateAnswer;  // it lies in the line before the next request goes out
        std::vector<std::pair<int, int>> plan;  // the device's answer delays (ms, count)
    };
    const Case cases[] = {
        {"waiting in the line, after a close and reopen", true, {{kWait + 100, 1}}},
        // The next answer takes longer than the late one's rest: without a wait for it,
        // the late one would come first.
        {"on its way", false, {{kWait + 100, 1}, {250, -1}}},
    };
    for (const bool link : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(link ? "direct link, " : "serial worker, ") + c.name);
            PtyRtuSlave late(5);
            ASSERT_TRUE(late.Ok());
            late.SetRegisters(5, 200, {1, 2});
            for (const auto &[ms, count] : c.plan)
                late.Delay(5, ms, count);
            {
                std::lock_guard<std::recursive_mutex> hold(port.Lock);
                port.CloseContext();
                port.DevicePath = late.SlavePath();
            }
            sink.out.clear();
            TModBusRTU_Thread w(ring, stop, &sink);
            if (!link)
                w.start();
            // One register: 0 when the read failed.
            auto read = [&](int address, int wait) -> int {
                if (link) {
                    uint16_t v = 0;
                    return PortLink(&port, 5, wait).Dialogue([&](modbus_t *ctx) {
                        return modbus_read_registers(ctx, address, 1, &v) == 1;
                    }) ? v : 0;
                }
                const size_t n = sink.out.size();
                EXPECT_TRUE(ring.Push(job(1, 1, 5, address, wait)));
                EXPECT_TRUE(WaitUntil([&] { return sink.out.size() == n + 1; }, 60000));
                return sink.out.size() == n + 1 && sink.out.back().kind == 1 ? sink.out.back().words[0] : 0;
            };
            EXPECT_EQ(read(200, kWait), 0);
            if (c.waitForTheLateAnswer) {
                ASSERT_TRUE(WaitUntil([&] { return late.LateAnswers() == 1; }));
            }
            EXPECT_EQ(read(201, kAnswerMs), 2);
            EXPECT_EQ(read(200, kAnswerMs), 1);
            w.Shutdown();
            std::lock_guard<std::recursive_mutex> hold(port.Lock);
            port.CloseContext();
        }
    }
}

// The scheme refresh shares the line: a late answer to another request on it (here a
// direct link's, which timed out) is not taken for the refresh's read, also when it comes
// after the refresh's request went out.
TEST_F(WorkerFixture, TheSchemeRefreshTakesNoLateAnswerOfTheLine)
{
    constexpr int kWait = 300;
    PtyRtuSlave late(5);
    ASSERT_TRUE(late.Ok());
    late.SetRegisters(5, 200, {1, 2});
    late.Delay(5, kWait + 100, 1);
    late.Delay(5, 250, 1);
    {
        // Opened here: the refresh would take the port's settings again to open it.
        std::lock_guard<std::recursive_mutex> hold(port.Lock);
        port.DevicePath = late.SlavePath();
        ASSERT_TRUE(port.OpenContext());
    }
    uint16_t v = 0;
    EXPECT_FALSE(PortLink(&port, 5, kWait).Dialogue([&](modbus_t *ctx) { return modbus_read_registers(ctx, 200, 1, &v) == 1; }));
    SchemeDeviceLine line;
    line.Kind = ConnectKind::Serial;
    line.Port = &port;
    line.Address = 5;
    line.WaitInterval = kAnswerMs;
    SchemeRegisterData reg;
    reg.Present = true;
    reg.RegId = 201;
    uint16_t words[kSchemeReadWords + 4] = {};
    EXPECT_EQ(SchemeReadRegisterWords(line, reg, SettingsIniPath, words), SchemeIoResult::Done);
    EXPECT_EQ(words[0], 2);
    std::lock_guard<std::recursive_mutex> hold(port.Lock);
    port.CloseContext();
}

// Two devices on one line, one of them always answering after its wait interval: each
// value comes from its own register, the slow device's jobs fail (told as late once its
// late answer is seen), the other's never do.
TEST_F(WorkerFixture, ASlowDeviceCostsOnlyItsOwnJobs)
{
    PtyRtuSlave line(5);
    ASSERT_TRUE(line.Ok());
    line.AnswerAlso(6);
    line.SetRegisters(5, 200, {1, 2, 3, 4});
    line.SetRegisters(6, 200, {61, 62, 63, 64});
    line.Delay(5, 400);
    port.DevicePath = line.SlavePath();
    TModBusRTU_Thread w(ring, stop, &sink);
    w.start();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ring.Push(job(1, 1, 5, 200 + i, 300)));
        ASSERT_TRUE(ring.Push(job(1, 1, 6, 200 + i, 300)));
    }
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 8; }, 60000));
    for (const Outcome &o : sink.out) {
        SCOPED_TRACE(testing::Message() << "unit " << o.job.Line.RsAddress << " register " << o.job.Line.StartAddress);
        if (o.job.Line.RsAddress == 5) {
            EXPECT_EQ(o.kind, 2);
            // Its late answer to the first job, read away before the next request, tells
            // it as late from then on.
            EXPECT_EQ(o.key, o.job.Line.StartAddress == 200 ? "MsgNoAnswer" : "MsgLateAnswer");
        } else {
            ASSERT_EQ(o.kind, 1);
            EXPECT_EQ(o.words[0], 61 + (o.job.Line.StartAddress - 200));
        }
    }
    w.Shutdown();
    port.CloseContext();
}

// Two devices on one line, polled one job after the other with the port's usual pauses:
// unit 1 sends each answer twice, the copy 30 ms later, and the copy comes while unit 2's
// answer (50 ms after its request) is awaited. The copy is read away whole and counted
// against unit 1; unit 2 gets every value from its own register and is never named.
TEST_F(WorkerFixture, ANeighbourThatRepeatsItsAnswersCostsAHealthyDeviceNothing)
{
    ASSERT_EQ(TheAppLog.OpenLog(), 1);
    struct CloseLog {
        ~CloseLog() { TheAppLog.Close(); }
    } closeLog;
    PtyRtuSlave line(1);
    ASSERT_TRUE(line.Ok());
    line.AnswerAlso(2);
    constexpr int kJobs = 20;
    std::vector<uint16_t> first, second;
    for (int i = 0; i < kJobs; ++i) {
        first.push_back(uint16_t(1000 + i));
        second.push_back(uint16_t(2000 + i));
    }
    line.SetRegisters(1, 100, first);
    line.SetRegisters(2, 200, second);
    line.Repeat(1, 30);
    line.Delay(2, 50);
    port.DevicePath = line.SlavePath();
    port.ASDelay = 10;  // the port's defaults: the copy is not waited for
    port.BSDelay = 10;
    TModBusRTU_Thread w(ring, stop, &sink);
    w.start();
    for (int i = 0; i < kJobs; ++i) {
        ASSERT_TRUE(ring.Push(job(1, 1, 1, 100 + i)));
        ASSERT_TRUE(ring.Push(job(1, 1, 2, 200 + i)));
    }
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 2 * kJobs; }, 120000));
    w.Shutdown();
    for (const Outcome &o : sink.out) {
        const int unit = o.job.Line.RsAddress;
        SCOPED_TRACE(testing::Message() << "unit " << unit << " register " << o.job.Line.StartAddress);
        EXPECT_EQ(o.kind, 1) << o.key.toStdString();
        if (o.kind == 1) {
            EXPECT_EQ(o.words[0], (unit == 1 ? 1000 - 100 : 2000 - 200) + o.job.Line.StartAddress);
        }
    }
    const LineUnitCounts healthy = port.Counts(2), repeating = port.Counts(1);
    EXPECT_EQ(healthy.Refused + healthy.LateTimes + healthy.StrayTimes, 0);
    EXPECT_EQ(repeating.Refused, 0);
    EXPECT_GE(repeating.StrayTimes, 1);
    EXPECT_EQ(repeating.StrayBytes, repeating.StrayTimes * 7);
    {
        LineHold hold(port);
        port.CloseContext();
    }
    TheAppLog.Close();
    const QString log = QString::fromUtf8(home.ReadFile(DataDir + "Log.txt"));
    EXPECT_FALSE(log.contains("bus address 2")) << log.toStdString();
    EXPECT_EQ(log.count("bus address 1 sent a frame after it had answered"), 1) << log.toStdString();
    // The advice that helps: a pause before each request longer than the copy's delay.
    EXPECT_TRUE(log.contains("Wait before sending")) << log.toStdString();
    EXPECT_FALSE(log.contains("until the wait interval is raised")) << log.toStdString();
}

// A line another program holds is the port error, and nothing is sent on it; once it is
// let go, the line is polled.
// Every answer is checked against its request; one that does not match is refused and
// counted against its device, never decoded: a write's echo of another register (what a
// late answer to another write looks like), which the library lets through, included.
TEST_F(WorkerFixture, AnAnswerThatDoesNotMatchItsRequestIsRefusedAndCounted)
{
    PortLink link(&port, 5, kAnswerMs);
    DeviceLinkInfo info;
    info.Address = 5;
    info.WaitInterval = kAnswerMs;
    LinkLine tool(link, info);
    rig.EchoWritesAs(11);
    EXPECT_FALSE(tool.WriteRegister(10, 7));
    EXPECT_EQ(port.Counts(5).Refused, 1);

    TModBusRTU_Thread w(ring, stop, &sink);
    w.start();
    for (ModbusRigBase::Mode mode : {ModbusRigBase::Mode::BadCrc, ModbusRigBase::Mode::Short}) {
        rig.SetMode(mode);
        const size_t n = sink.out.size();
        ASSERT_TRUE(ring.Push(job(2)));
        ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == n + 1; }));
        EXPECT_EQ(sink.out.back().kind, 2);
    }
    w.Shutdown();
    EXPECT_EQ(port.Counts(5).Refused, 3);
    EXPECT_EQ(port.Counts(5).LateTimes, 0);

    rig.SetMode(ModbusRigBase::Mode::Answer);
    rig.EchoWritesAs(-1);
    EXPECT_TRUE(tool.WriteRegister(10, 8));
    EXPECT_EQ(rig.Register(5, 10), 8);
    EXPECT_EQ(port.Counts(5).Refused, 3);
    LineHold hold(port);
    port.CloseContext();
}

// A device that answers after its wait interval is noticed by the bytes found when the
// line is read clear: counted against it, said once in the log and in its status, and
// said again only after it has answered in time for a while.
TEST_F(WorkerFixture, ALateDeviceIsToldOnceUntilItAnswersInTimeAgain)
{
    constexpr int kWait = 300;
    constexpr int kLate = kWait + 150;  // within the wait for it after the time-out
    ASSERT_EQ(TheAppLog.OpenLog(), 1);
    const auto said = [&] {
        return QString::fromUtf8(home.ReadFile(DataDir + "Log.txt")).count("bus address 5 answers later than its wait interval");
    };
    // One job of the late device; its outcome.
    const auto poll = [&](bool late) {
        if (late)
            rig.Delay(5, kLate, 1);
        const size_t n = sink.out.size();
        EXPECT_TRUE(ring.Push(job(1, 1, 5, 200, kWait)));
        EXPECT_TRUE(WaitUntil([&] { return sink.out.size() == n + 1; }, 60000));
        return sink.out.size() == n + 1 ? sink.out.back() : Outcome{};
    };
    auto w = std::make_unique<TModBusRTU_Thread>(ring, stop, &sink);
    w->start();
    EXPECT_EQ(poll(true).key, "MsgNoAnswer");  // not known as late yet
    EXPECT_EQ(poll(false).kind, 1);            // its late answer was read away first
    EXPECT_EQ(port.Counts(5).LateTimes, 1);
    EXPECT_EQ(said(), 1);
    const Outcome late = poll(true);
    EXPECT_EQ(late.kind, 2);
    EXPECT_EQ(late.key, "MsgLateAnswer");
    EXPECT_EQ(poll(false).words[0], 1);
    EXPECT_EQ(port.Counts(5).LateTimes, 2);
    EXPECT_EQ(said(), 1);  // said once
    w->Shutdown();

    // Answering in time for long enough takes the word back; the next late answer is said.
    port.LateForgiven = std::chrono::milliseconds(0);
    w = std::make_unique<TModBusRTU_Thread>(ring, stop, &sink);
    w->start();
    EXPECT_EQ(poll(false).kind, 1);
    EXPECT_FALSE(port.AnswersLate(5));
    EXPECT_EQ(poll(true).key, "MsgNoAnswer");
    EXPECT_EQ(poll(false).kind, 1);
    EXPECT_EQ(said(), 2);
    EXPECT_EQ(port.Counts(5).LateTimes, 3);
    w->Shutdown();
    TheAppLog.Close();
    LineHold hold(port);
    port.CloseContext();
}

TEST_F(WorkerFixture, AHeldLineIsThePortError)
{
    TModBusRTU_Thread w(ring, stop, &sink);
    w.start();
    for (LineHolder::How how : {LineHolder::How::Lock, LineHolder::How::Exclusive}) {
        SCOPED_TRACE(how == LineHolder::How::Lock ? "lock" : "exclusive mode");
        sink.out.clear();
        const int requests = rig.Requests();
        {
            LineHolder holder(rig.SlavePath(), how);
            ASSERT_TRUE(holder.Ok());
            ASSERT_TRUE(ring.Push(job(1)));
            ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 1; }));
            EXPECT_EQ(sink.out[0].kind, 2);
            EXPECT_EQ(sink.out[0].key, "MsgPortComError");
            EXPECT_EQ(rig.Requests(), requests);
        }
        ASSERT_TRUE(ring.Push(job(1)));
        ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 2; }));
        EXPECT_EQ(sink.out[1].kind, 1);
    }
}

TEST_F(WorkerFixture, ShutdownReleasesAWorkerBlockedInAHandOver)
{
    auto w = std::make_unique<TModBusRTU_Thread>(ring, stop, &sink);
    w->start();
    ASSERT_TRUE(ring.Push(job(1)));
    // No events are processed: the worker answers and then waits for the hand-over.
    for (int i = 0; i < 20000 && rig.Requests() == 0; ++i)
        QThread::msleep(1);
    ASSERT_EQ(rig.Requests(), 1);
    QElapsedTimer t;
    t.start();
    w->Shutdown();
    EXPECT_TRUE(w->isFinished());
    // Liveness only: released at once, not after a hand-over time-out (generous bound).
    EXPECT_LT(t.elapsed(), 10000);
    // The job it was serving is released by the worker, once; its outcome never runs.
    EXPECT_EQ(sink.dropped, std::vector<int>{1});
    w.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink.out.empty());
    port.CloseContext();
}

TEST(EthWorkerTest, JobsOverTcp)
{
    TcpModbusServer server;
    ASSERT_TRUE(server.Ok());
    server.SetRegisters(1, 10, {100, 101});
    server.SetRegisters(2, 10, {200, 201});
    RequestRing ring(1024);
    std::atomic<bool> stop{false};
    FakeSink sink;
    TModBusETH_Thread w(ring, stop, &sink);
    w.start();
    auto job = [&](int unit, QString port, QByteArray ip = "127.0.0.1") {
        RequestEntry e;
        e.Kind = 2;
        e.Count = 2;
        e.Line.EthIp = ip;
        e.Line.EthPort = port;
        e.Line.RsAddress = unit;
        e.Line.WaitInterval = kAnswerMs;
        e.Line.StartAddress = 10;
        return e;
    };
    const QString p = QString::number(server.Port());
    ASSERT_TRUE(ring.Push(job(1, p)));
    ASSERT_TRUE(ring.Push(job(2, p)));
    const ClosedPort closed;
    ASSERT_TRUE(ring.Push(job(1, QString::number(closed.Port()))));
    ASSERT_TRUE(ring.Push(job(1, "abc")));
    ASSERT_TRUE(ring.Push(job(1, p, "127.000.000.0001")));  // 16 characters
    ASSERT_TRUE(ring.Push(job(3, p)));                      // unknown unit: exception
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 6; }));
    EXPECT_EQ(sink.out[0].kind, 1);
    EXPECT_EQ(sink.out[0].words[0], 100);
    EXPECT_EQ(sink.out[1].kind, 1);
    EXPECT_EQ(sink.out[1].words[1], 201);
    EXPECT_EQ(sink.out[2].key, "MsgSocketError");
    EXPECT_EQ(sink.out[3].key, "MsgSocketError");
    EXPECT_EQ(sink.out[4].key, "MsgSocketError");
    EXPECT_EQ(sink.out[5].key, "MsgNoAnswer");
    server.SetMode(ModbusRigBase::Mode::Silent);
    sink.out.clear();
    RequestEntry slow = job(1, p);
    slow.Line.WaitInterval = 100;
    ASSERT_TRUE(ring.Push(slow));
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 1; }));
    EXPECT_EQ(sink.out[0].key, "MsgNoAnswer");
}

namespace {

// The Ethernet workers' sink: jobs are dropped on several worker threads at once.
class PoolSink : public FakeSink {
public:
    void JobDropped(const RequestEntry &job) override
    {
        std::lock_guard<std::mutex> hold(lock);
        dropped.push_back(job.Count);
    }
    std::mutex lock;
};

RequestEntry ethJob(int port, uint64_t device, int unit = 1, int address = 0, int wait = kAnswerMs)
{
    RequestEntry e;
    e.Kind = 2;
    e.Count = 1;
    e.Line.EthIp = "127.0.0.1";
    e.Line.EthPort = QString::number(port);
    e.Line.RsAddress = unit;
    e.Line.WaitInterval = wait;
    e.Line.StartAddress = address;
    e.Line.DeviceHandle = device;
    return e;
}

struct EthernetPoolTest : ::testing::Test {
    std::atomic<bool> stop{false};
    PoolSink sink;
    void SetUp() override { ParamEditorBusy = false; }
    void TearDown() override { ParamEditorBusy = false; }
};

}  // namespace

TEST_F(EthernetPoolTest, ASilentPeerHoldsUpNoOtherPeer)
{
    // Its job waits a minute for an answer; the other peers' jobs, queued after it, are
    // all answered meanwhile. Ending the silent peer's connection ends its job.
    auto silent = std::make_unique<TcpModbusServer>();
    TcpModbusServer a, b;
    ASSERT_TRUE(silent->Ok() && a.Ok() && b.Ok());
    silent->SetMode(ModbusRigBase::Mode::Silent);
    a.SetRegisters(1, 0, {7});
    b.SetRegisters(2, 0, {9});
    EthernetPool pool(stop, &sink, 4);
    pool.Start();
    ASSERT_TRUE(pool.Push(ethJob(silent->Port(), 1, 1, 0, 60000)));
    ASSERT_TRUE(WaitUntil([&] { return silent->Requests() == 1; }));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pool.Push(ethJob(a.Port(), 2, 1)));
        ASSERT_TRUE(pool.Push(ethJob(b.Port(), 3, 2)));
    }
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 10; }));
    for (const Outcome &o : sink.out) {
        EXPECT_EQ(o.kind, 1);
        EXPECT_NE(o.job.Line.DeviceHandle, 1u);
        EXPECT_EQ(o.words[0], o.job.Line.DeviceHandle == 2 ? 7 : 9);
        EXPECT_TRUE(o.onUiThread);
    }
    // A job is finished once its worker is back from the hand-over.
    EXPECT_TRUE(WaitUntil([&] { return pool.OpenJobs() == 1; }));
    silent.reset();
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 11; }));
    EXPECT_EQ(sink.out.back().job.Line.DeviceHandle, 1u);
    EXPECT_EQ(sink.out.back().key, "MsgNoAnswer");
    EXPECT_TRUE(WaitUntil([&] { return pool.Empty(); }));
}

TEST_F(EthernetPoolTest, EachPeersJobsRunInTheOrderQueuedWithTheirOwnAnswers)
{
    // Jobs of three peers queued in turn, each asking its own register: every peer's
    // outcomes come back in the order its jobs were queued, each with the register it
    // asked for.
    constexpr int kJobs = 60;
    TcpModbusServer servers[3];
    std::vector<uint16_t> words(kJobs);
    for (int i = 0; i < kJobs; ++i)
        words[size_t(i)] = uint16_t(1000 + i);
    for (TcpModbusServer &s : servers) {
        ASSERT_TRUE(s.Ok());
        s.SetRegisters(1, 0, words);
    }
    EthernetPool pool(stop, &sink, 4);
    pool.Start();
    for (int i = 0; i < kJobs; ++i)
        ASSERT_TRUE(pool.Push(ethJob(servers[i % 3].Port(), uint64_t(1 + i % 3), 1, i)));
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == size_t(kJobs); }));
    int last[3] = {-1, -1, -1};
    for (const Outcome &o : sink.out) {
        ASSERT_EQ(o.kind, 1) << o.key.toStdString();
        const int peer = int(o.job.Line.DeviceHandle) - 1;
        EXPECT_GT(o.job.Line.StartAddress, last[peer]) << "peer " << peer;
        last[peer] = o.job.Line.StartAddress;
        EXPECT_EQ(o.words[0], 1000 + o.job.Line.StartAddress);
    }
    EXPECT_TRUE(WaitUntil([&] { return pool.Empty(); }));
}

TEST_F(EthernetPoolTest, AFullRingRefusesOnlyItsOwnPeersJobs)
{
    // The workers are held off their rings: a peer's jobs fill its ring, the next one is
    // refused, another peer's job still goes to a ring of its own. Once served (refused
    // connections), every count is back to none and the peer is taken again.
    const ClosedPort first, second;
    EthernetPool pool(stop, &sink, 2, 4);
    ParamEditorBusy = true;
    pool.Start();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pool.Push(ethJob(first.Port(), 1)));
    EXPECT_FALSE(pool.Push(ethJob(first.Port(), 1)));
    EXPECT_TRUE(pool.Push(ethJob(second.Port(), 2)));
    EXPECT_EQ(pool.OpenJobs(), 4);
    ParamEditorBusy = false;
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 4; }));
    for (const Outcome &o : sink.out)
        EXPECT_EQ(o.key, "MsgSocketError");
    EXPECT_TRUE(WaitUntil([&] { return pool.Empty(); }));
    EXPECT_TRUE(pool.Push(ethJob(first.Port(), 1)));
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 5; }));
}

TEST_F(EthernetPoolTest, ShutdownEndsEveryJobOnceAndStartBeginsAfresh)
{
    // One job in its dialogue, two waiting behind it on the same peer: after the stop
    // flag, Release and Join each is dropped once (none delivered), nothing stays open,
    // and new workers serve new jobs.
    auto silent = std::make_unique<TcpModbusServer>();
    ASSERT_TRUE(silent->Ok());
    silent->SetMode(ModbusRigBase::Mode::Silent);
    EthernetPool pool(stop, &sink, 3);
    pool.Start();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pool.Push(ethJob(silent->Port(), 1, 1, 0, 60000)));
    ASSERT_TRUE(WaitUntil([&] { return silent->Requests() == 1; }));
    stop = true;
    pool.Release();
    silent.reset();  // the dialogue ends at once
    int droppedAtJoin = 0;
    pool.Join([&](const RequestEntry &) { ++droppedAtJoin; });
    EXPECT_EQ(int(sink.dropped.size()) + droppedAtJoin, 3);
    EXPECT_TRUE(sink.out.empty());
    EXPECT_TRUE(pool.Empty());
    for (int i = 0; i < pool.Workers(); ++i)
        EXPECT_TRUE(pool.Worker(i)->isFinished());

    stop = false;
    TcpModbusServer server;
    ASSERT_TRUE(server.Ok());
    server.SetRegisters(1, 0, {5});
    pool.Start();
    ASSERT_TRUE(pool.Push(ethJob(server.Port(), 1)));
    ASSERT_TRUE(WaitUntil([&] { return sink.out.size() == 1; }));
    EXPECT_EQ(sink.out[0].words[0], 5);
}
