// The scheme refresh on the serial worker's thread: one blocking snapshot per refresh,
// results handed back in queued calls, the write pass under administrator mode, the
// stop between widgets and a shutdown that never waits for the user-interface thread.

#include "comm/ModbusWorkers.h"
#include "comm/SchemeRefresh.h"
#include "core/ComPort.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"
#include "comm/WorkerFlags.h"

#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

class NullSink : public PollSink {
public:
    void DeliverValues(const RequestEntry &, const std::vector<uint16_t> &, const QDateTime &) override {}
    void ReportFailure(const RequestEntry &, const QString &) override {}
};

// A page source of items built by the test; records what comes back and on which thread.
class FakeSource : public QObject, public SchemePageSource {
public:
    void TakeSnapshot(SchemeSnapshot &out) override
    {
        onUi = onUi && QThread::currentThread() == qApp->thread();
        ++snapshots;
        out = page;
        if (takeCommands)
            page.Writes.clear();
        if (afterSnapshot)
            afterSnapshot();
    }
    void Show(const SchemeShow &s) override
    {
        onUi = onUi && QThread::currentThread() == qApp->thread();
        shown.push_back(s);
    }
    void WriteMade(const SchemeWriteOutcome &o) override
    {
        onUi = onUi && QThread::currentThread() == qApp->thread();
        written.push_back(o);
    }
    void RefreshEnded(const std::vector<SchemeWriteItem> &u) override
    {
        onUi = onUi && QThread::currentThread() == qApp->thread();
        unreached = u;
        ++ended;
    }
    SchemeSnapshot page;
    bool takeCommands = false;  // a snapshot takes page.Writes, as the widgets' commands are taken
    std::function<void()> afterSnapshot;
    int snapshots = 0, ended = 0;
    bool onUi = true;
    std::vector<SchemeShow> shown;
    std::vector<SchemeWriteOutcome> written;
    std::vector<SchemeWriteItem> unreached;
};

struct RefreshFixture : ::testing::Test {
    TestHome home;
    TcpModbusServer tcp;
    PtyRtuSlave rtu{2};
    lCP port{6};
    RequestRing ring{1024};
    std::atomic<bool> stop{false};
    NullSink sink;
    FakeSource source;
    SchemeLiveRefresh refresh;
    std::unique_ptr<TModBusRTU_Thread> worker;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ParamEditorBusy = false;
        MainWindowClosing = false;
        SchemeUpdateRequested = false;
        SchemeAdminMode = true;
        ASSERT_TRUE(tcp.Ok()) << "no local TCP listener";
        ASSERT_TRUE(rtu.Ok()) << "no pseudo-terminal pair";
        IniFile ini(SettingsIniPath);
        ini.WriteString("COM6", "Device", rtu.SlavePath());
        ini.WriteString("COM6", "BaudRate", "115200");
        ini.UpdateFile();
        source.page.SettingsPath = SettingsIniPath;
        refresh.SetSource(&source, &source);
        worker = std::make_unique<TModBusRTU_Thread>(ring, stop, &sink);
        worker->SetSchemeRefresh(&refresh);
        worker->start();
    }
    void TearDown() override
    {
        worker.reset();
        ParamEditorBusy = false;
        MainWindowClosing = false;
        SchemeAdminMode = false;
        SchemeUpdateRequested = false;
        std::lock_guard<std::recursive_mutex> hold(port.Lock);
        port.CloseContext();
    }
    SchemeDeviceLine tcpLine()
    {
        SchemeDeviceLine l;
        l.Handle = 11;
        l.Name = QStringLiteral("T");
        l.Kind = ConnectKind::Ethernet;
        l.Ip = "127.0.0.1";
        l.TcpPort = tcp.Port();
        l.Address = 1;
        l.WaitInterval = 300;
        return l;
    }
    SchemeDeviceLine rtuLine()
    {
        SchemeDeviceLine l;
        l.Handle = 12;
        l.Name = QStringLiteral("R");
        l.Kind = ConnectKind::Serial;
        l.Port = &port;
        l.Address = 2;
        l.WaitInterval = 300;
        return l;
    }
    static SchemeWriteItem command(uint64_t widget, const SchemeDeviceLine &line, int regId, int value)
    {
        SchemeWriteItem w;
        w.Widget = widget;
        w.CommandValue = value;
        w.Linked = true;
        w.Line = line;
        w.RegId = regId;
        w.StoredType = RegUInt16;
        w.Value = value;
        return w;
    }
    static SchemeReadItem sensor(uint64_t widget, const SchemeDeviceLine &line, int regId)
    {
        SchemeReadItem r;
        r.Widget = widget;
        r.Kind = SchemeWidgetKind::Sensor;
        r.Linked = true;
        r.Line = line;
        r.Regs[0].Present = true;
        r.Regs[0].RegId = regId;
        r.Regs[0].StoredType = RegUInt16;
        return r;
    }
    bool runOnce()
    {
        const int before = source.ended;
        SchemeUpdateRequested = true;
        return WaitUntil([&] { return source.ended == before + 1; });
    }
};

}  // namespace

TEST_F(RefreshFixture, WritesThenReadsOnTheWorkerAndHandsEverythingBack)
{
    tcp.SetRegisters(1, 10, {5, 6});
    rtu.SetRegisters(2, 10, {8});
    source.page.Writes = {command(1, tcpLine(), 11, 77), command(2, rtuLine(), 12, -1)};
    source.page.Writes.push_back(command(3, tcpLine(), 13, 1));
    source.page.Writes.back().Linked = false;  // an unbound switch: its command is dropped
    source.page.Reads = {sensor(1, tcpLine(), 11), sensor(2, rtuLine(), 10), sensor(4, tcpLine(), 10)};
    ASSERT_TRUE(runOnce());
    EXPECT_EQ(source.snapshots, 1);
    EXPECT_TRUE(source.onUi);
    ASSERT_EQ(source.written.size(), 2u);
    EXPECT_EQ(source.written[0].Result, SchemeIoResult::Done);
    EXPECT_EQ(source.written[0].DeviceHandle, 11u);
    EXPECT_EQ(source.written[1].RegId, 12);
    EXPECT_EQ(source.written[1].Result, SchemeIoResult::Done);
    EXPECT_EQ(rtu.Register(2, 12), 0xFFFF);
    EXPECT_TRUE(source.unreached.empty());
    ASSERT_EQ(source.shown.size(), 3u);
    EXPECT_EQ(source.shown[0].Text, QStringLiteral("77"));  // the read pass sees the write
    EXPECT_EQ(source.shown[1].Text, QStringLiteral("8"));
    EXPECT_EQ(source.shown[2].Text, QStringLiteral("5"));
    EXPECT_EQ(tcp.Writes().size(), 1u);
    // Nothing waits: no second refresh without a request.
    EXPECT_FALSE(SchemeUpdateRequested);
}

TEST_F(RefreshFixture, DevicesWithAWaitIntervalOfZeroAreWrittenAndRead)
{
    SchemeDeviceLine tcp0 = tcpLine(), rtu0 = rtuLine();
    tcp0.WaitInterval = 0;
    rtu0.WaitInterval = 0;
    tcp.SetRegisters(1, 10, {5});
    rtu.SetRegisters(2, 10, {8});
    source.page.Writes = {command(1, tcp0, 11, 77)};
    source.page.Reads = {sensor(1, tcp0, 11), sensor(2, tcp0, 10), sensor(3, rtu0, 10)};
    ASSERT_TRUE(runOnce());
    ASSERT_EQ(source.written.size(), 1u);
    EXPECT_EQ(source.written[0].Result, SchemeIoResult::Done);
    ASSERT_EQ(source.shown.size(), 3u);
    EXPECT_EQ(source.shown[0].Text, QStringLiteral("77"));
    EXPECT_EQ(source.shown[1].Text, QStringLiteral("5"));
    EXPECT_EQ(source.shown[2].Text, QStringLiteral("8"));
    for (const SchemeShow &s : source.shown)
        EXPECT_EQ(s.State[0], 1);
}

TEST_F(RefreshFixture, AdministratorModeEndingDropsTheCommandsTaken)
{
    source.page.Writes = {command(1, tcpLine(), 11, 77)};
    source.page.Reads = {sensor(1, tcpLine(), 11)};
    source.afterSnapshot = [] { SchemeAdminMode = false; };
    ASSERT_TRUE(runOnce());
    EXPECT_TRUE(source.written.empty());
    EXPECT_TRUE(source.unreached.empty());  // dropped, never given back
    EXPECT_TRUE(tcp.Writes().empty());
    EXPECT_EQ(source.shown.size(), 1u);  // reading goes on
}

TEST_F(RefreshFixture, EditorTakingTheLineStopsBetweenWidgets)
{
    // The second command waits for the serial line, which the test holds; the editor
    // takes the line meanwhile: at most the command in progress is written.
    source.page.Writes = {command(1, tcpLine(), 11, 1), command(2, rtuLine(), 12, 2), command(3, tcpLine(), 13, 3)};
    source.page.Reads = {sensor(1, tcpLine(), 11)};
    std::unique_lock<std::recursive_mutex> line(port.Lock);
    SchemeUpdateRequested = true;
    ASSERT_TRUE(WaitUntil([&] { return tcp.Writes().size() == 1; }));
    ParamEditorBusy = true;
    line.unlock();
    ASSERT_TRUE(WaitUntil([&] { return source.ended == 1; }));
    EXPECT_LE(source.written.size(), 2u);
    EXPECT_EQ(source.written.size() + source.unreached.size(), 3u);
    ASSERT_FALSE(source.unreached.empty());
    EXPECT_EQ(source.unreached.back().Widget, 3u);
    EXPECT_EQ(source.unreached.back().CommandValue, 3);
    EXPECT_TRUE(source.shown.empty());
    // The request made meanwhile waits until the editor is done.
    SchemeUpdateRequested = true;
    QThread::msleep(50);  // gives a wrong worker the chance to run it (no assertion on time)
    QCoreApplication::processEvents();
    EXPECT_TRUE(SchemeUpdateRequested);
    EXPECT_EQ(source.snapshots, 1);
    ParamEditorBusy = false;
    ASSERT_TRUE(WaitUntil([&] { return source.ended == 2; }));
}

TEST_F(RefreshFixture, AWorkerStoppedOrAClosingWindowTakesNoCommands)
{
    // The widgets' commands are taken with the snapshot; a snapshot that comes too late
    // must not take them.
    source.takeCommands = true;
    source.page.Writes = {command(1, tcpLine(), 11, 77)};
    source.page.Reads = {sensor(1, tcpLine(), 11)};
    // The window is closing when the snapshot's turn comes: nothing is taken, the worker
    // goes back to its loop.
    MainWindowClosing = true;
    SchemeUpdateRequested = true;
    for (int i = 0; i < 20000 && SchemeUpdateRequested; ++i)
        QThread::msleep(1);
    ASSERT_FALSE(SchemeUpdateRequested);
    const int turns = worker->IdleTurns();
    ASSERT_TRUE(WaitUntil([&] { return worker->IdleTurns() > turns; }));
    EXPECT_EQ(source.snapshots, 0);
    MainWindowClosing = false;

    // The workers stop (a rebuild, the end) while the worker waits for its snapshot (the
    // user-interface thread runs no events): it ends at once, and the snapshot request it
    // leaves behind never runs.
    SchemeUpdateRequested = true;
    for (int i = 0; i < 20000 && SchemeUpdateRequested; ++i)
        QThread::msleep(1);
    ASSERT_FALSE(SchemeUpdateRequested);
    worker->Shutdown();
    EXPECT_TRUE(worker->isFinished());
    QCoreApplication::processEvents();
    EXPECT_EQ(source.snapshots, 0);
    ASSERT_EQ(source.page.Writes.size(), 1u);  // still the widget's
    EXPECT_EQ(source.ended, 0);
    EXPECT_TRUE(tcp.Writes().empty());
}

TEST_F(RefreshFixture, CommandsTakenWhenTheWorkerStopsAreWrittenHandedBackOrLogged)
{
    LogEvents = false;  // a command not sent is logged whatever the switch says
    ASSERT_EQ(TheAppLog.OpenLog(), 1);
    // The second command waits for the serial line, which the test holds; the worker is
    // released meanwhile.
    source.page.Writes = {command(1, tcpLine(), 11, 1), command(2, rtuLine(), 12, 2), command(3, tcpLine(), 13, 3)};
    source.page.Reads = {sensor(1, tcpLine(), 11)};
    std::unique_lock<std::recursive_mutex> line(port.Lock);
    SchemeUpdateRequested = true;
    ASSERT_TRUE(WaitUntil([&] { return tcp.Writes().size() == 1; }));
    worker->Release();
    line.unlock();
    worker->Join();
    QCoreApplication::processEvents();
    TheAppLog.Close();
    QFile f(DataDir + QStringLiteral("Log.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(f.readAll());
    // Each command once: written (the device has it), its write failed and the widget was
    // told (a slow line's time-out), back with its widget, or logged.
    const std::pair<int, int> registers[] = {{11, 1}, {12, 2}, {13, 3}};
    for (const auto &[reg, value] : registers) {
        SCOPED_TRACE(reg);
        const bool made = reg == 12 ? rtu.Register(2, reg) == value : tcp.Register(1, reg) == value;
        const bool failedAndTold = std::any_of(source.written.begin(), source.written.end(),
                                               [&](const SchemeWriteOutcome &o) { return o.RegId == reg && o.Result != SchemeIoResult::Done; });
        const bool written = made || failedAndTold;
        const bool back = std::any_of(source.unreached.begin(), source.unreached.end(),
                                      [&](const SchemeWriteItem &u) { return u.RegId == reg; });
        const bool logged = log.contains(QStringLiteral("command %1 for register %2 not sent").arg(value).arg(reg));
        EXPECT_EQ(int(written) + int(back) + int(logged), 1) << qPrintable(log);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("device \"T\": command 3 for register 13 not sent (the refresh was stopped)")))
        << qPrintable(log);
}

TEST_F(RefreshFixture, FailedWritesAreLoggedWithDeviceRegisterAndResult)
{
    LogEvents = true;
    ASSERT_EQ(TheAppLog.OpenLog(), 1);
    SchemeDeviceLine gone = tcpLine();
    const ClosedPort closed;
    gone.TcpPort = closed.Port();
    SchemeWriteItem longText = command(2, tcpLine(), 20, 0);
    longText.StoredType = RegText;
    longText.Text = QString(300, QLatin1Char('x'));
    tcp.RefuseWritesAt(30);
    source.page.Writes = {command(1, gone, 11, 5), longText, command(3, tcpLine(), 30, 1)};
    ASSERT_TRUE(runOnce());
    TheAppLog.Close();
    LogEvents = false;
    ASSERT_EQ(source.written.size(), 3u);
    EXPECT_EQ(source.written[0].Result, SchemeIoResult::NoLink);
    EXPECT_EQ(source.written[1].Result, SchemeIoResult::Refused);
    EXPECT_EQ(source.written[2].Result, SchemeIoResult::FailedTwice);
    QFile f(DataDir + QStringLiteral("Log.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(log.contains(QStringLiteral("device \"T\": write of register 11 failed, result -1"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("device \"T\": write of register 20 failed, result -3 (a text of 300 characters")));
    EXPECT_TRUE(log.contains(QStringLiteral("device \"T\": write of register 30 failed, result -2")));
    EXPECT_TRUE(tcp.Writes().empty());
}
