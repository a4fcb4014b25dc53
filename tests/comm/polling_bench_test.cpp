// Figures for docs/performance.md; runs only with ZARVI_BENCH=1 (Release build):
// jobs per second through the Modbus TCP worker against a local server, beside mbpoll
// polling the same server, and the worker's own overhead per RTU job over a pty.

#include "comm/ModbusWorkers.h"
#include "core/ComPort.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cstdio>

namespace {

class CountingSink : public PollSink {
public:
    void DeliverValues(const RequestEntry &, const std::vector<uint16_t> &, const QDateTime &) override { ++done; }
    void ReportFailure(const RequestEntry &, const QString &) override
    {
        ++done;
        ++failed;
    }
    int done = 0, failed = 0;
};

// Runs n jobs through the worker and returns the seconds taken.
double runJobs(ModbusWorker &w, RequestRing &ring, CountingSink &sink, const RequestEntry &job, int n)
{
    QElapsedTimer t;
    t.start();
    int queued = 0;
    while (sink.done < n) {
        while (queued < n && ring.Push(job))
            ++queued;
        QCoreApplication::processEvents();
    }
    return t.nsecsElapsed() / 1e9;
}

bool benchEnabled() { return qEnvironmentVariableIsSet("ZARVI_BENCH"); }

}  // namespace

TEST(PollingBench, TcpJobsPerSecond)
{
    if (!benchEnabled())
        GTEST_SKIP() << "set ZARVI_BENCH=1";
    TcpModbusServer server;
    ASSERT_TRUE(server.Ok());
    server.SetRegisters(1, 0, std::vector<uint16_t>(10, 7));
    RequestRing ring(1024);
    std::atomic<bool> stop{false};
    CountingSink sink;
    TModBusETH_Thread w(ring, stop, &sink);
    w.start();
    RequestEntry job;
    job.Kind = 1;
    job.Count = 10;
    job.Line.EthIp = "127.0.0.1";
    job.Line.EthPort = QString::number(server.Port());
    job.Line.RsAddress = 1;
    job.Line.WaitInterval = 1000;
    constexpr int kJobs = 5000;
    const double s = runJobs(w, ring, sink, job, kJobs);
    EXPECT_EQ(sink.failed, 0);
    std::printf("TCP worker: %d jobs of 10 registers in %.3f s: %.0f jobs/s, %.1f us per job\n", kJobs, s, kJobs / s,
                s * 1e6 / kJobs);

    const QString mbpoll = QStandardPaths::findExecutable("mbpoll");
    ASSERT_FALSE(mbpoll.isEmpty()) << "the comparison needs mbpoll (Debian package mbpoll, installed by scripts/deps.sh)";
    const QStringList common{"-m", "tcp", "-a", "1", "-r", "0", "-0", "-c", "10", "-t", "4", "-p",
                             QString::number(server.Port())};
    // One poll per process (connect, read, close, as the worker does per job).
    constexpr int kRuns = 200;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kRuns; ++i) {
        QProcess p;
        p.start(mbpoll, common + QStringList{"-1", "-q", "127.0.0.1"});
        ASSERT_TRUE(p.waitForFinished(10000));
    }
    const double once = t.nsecsElapsed() / 1e9;
    std::printf("mbpoll -1: %d runs in %.3f s: %.0f polls/s\n", kRuns, once, kRuns / once);
    // Its fastest loop in one process (poll rate 11 ms, its lower bound).
    const int before = server.Requests();
    QProcess p;
    p.start(mbpoll, common + QStringList{"-l", "11", "-q", "127.0.0.1"});
    ASSERT_TRUE(p.waitForStarted());
    QThread::msleep(3000);
    p.kill();
    p.waitForFinished();
    std::printf("mbpoll -l 11: %.0f polls/s\n", (server.Requests() - before) / 3.0);
}

TEST(PollingBench, RtuOverheadPerJob)
{
    if (!benchEnabled())
        GTEST_SKIP() << "set ZARVI_BENCH=1";
    TestHome home;
    SetupFolders(home.ProgramDir());
    PtyRtuSlave rig(1);
    ASSERT_TRUE(rig.Ok());
    rig.SetRegisters(1, 0, std::vector<uint16_t>(10, 3));
    IniFile ini(SettingsIniPath);
    ini.WriteString("COM1", "Device", rig.SlavePath());
    ini.WriteString("COM1", "BaudRate", "115200");
    ini.WriteInteger("COM1", "ASDelay", 0);
    ini.WriteInteger("COM1", "BSDelay", 0);
    ini.WriteBool("COM1", "KeepPortOpen", true);
    ini.UpdateFile();
    lCP port(1);
    port.LoadSettings(SettingsIniPath);
    constexpr int kJobs = 2000;

    // The same reads with libmodbus alone: the line's own time over the pty.
    ASSERT_TRUE(port.OpenContext());
    modbus_set_slave(port.Context, 1);
    modbus_set_response_timeout(port.Context, 1, 0);
    uint16_t v[10];
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kJobs; ++i)
        ASSERT_EQ(modbus_read_registers(port.Context, 0, 10, v), 10);
    const double raw = t.nsecsElapsed() / 1e9;

    RequestRing ring(1024);
    std::atomic<bool> stop{false};
    CountingSink sink;
    TModBusRTU_Thread w(ring, stop, &sink);
    w.start();
    RequestEntry job;
    job.Kind = 1;
    job.Count = 10;
    job.Line.Port = &port;
    job.Line.RsAddress = 1;
    job.Line.WaitInterval = 1000;
    const double s = runJobs(w, ring, sink, job, kJobs);
    EXPECT_EQ(sink.failed, 0);
    w.Shutdown();
    port.CloseContext();
    std::printf("RTU over a pty, keep-open, no delays: libmodbus alone %.1f us per read, worker %.1f us per job, "
                "overhead %.1f us per job\n",
                raw * 1e6 / kJobs, s * 1e6 / kJobs, (s - raw) * 1e6 / kJobs);
}

// Line time a failing job costs on a serial line: a silent device (its time-out, then the
// wait for an answer that never comes) and a device answering 100 ms after its time-out
// (its time-out, then its late answer and the silence that ends its frame), each job
// followed by one job of a healthy device on the same line.
TEST(PollingBench, RtuLineTimeOfSilentAndLateDevices)
{
    if (!benchEnabled())
        GTEST_SKIP() << "set ZARVI_BENCH=1";
    TestHome home;
    SetupFolders(home.ProgramDir());
    PtyRtuSlave rig(1);
    ASSERT_TRUE(rig.Ok());
    rig.AnswerAlso(2);
    rig.SetRegisters(1, 0, std::vector<uint16_t>(10, 3));
    rig.SetRegisters(2, 0, std::vector<uint16_t>(10, 4));
    IniFile ini(SettingsIniPath);
    ini.WriteString("COM1", "Device", rig.SlavePath());
    ini.WriteString("COM1", "BaudRate", "115200");
    ini.WriteInteger("COM1", "ASDelay", 0);
    ini.WriteInteger("COM1", "BSDelay", 0);
    ini.UpdateFile();
    lCP port(1);
    port.LoadSettings(SettingsIniPath);
    constexpr int kWait = 200;
    constexpr int kPairs = 10;
    RequestRing ring(1024);
    std::atomic<bool> stop{false};
    CountingSink sink;
    TModBusRTU_Thread w(ring, stop, &sink);
    w.start();
    const auto pairs = [&](bool late) {
        if (late)
            rig.Delay(1, kWait + 100);
        RequestEntry job;
        job.Kind = 1;
        job.Count = 10;
        job.Line.Port = &port;
        job.Line.WaitInterval = kWait;
        sink.done = sink.failed = 0;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kPairs; ++i) {
            job.Line.RsAddress = late ? 1 : 9;  // nobody answers unit 9
            while (!ring.Push(job))
                QCoreApplication::processEvents();
            job.Line.RsAddress = 2;
            while (!ring.Push(job))
                QCoreApplication::processEvents();
        }
        while (sink.done < 2 * kPairs)
            QCoreApplication::processEvents();
        return t.nsecsElapsed() / 1e6 / kPairs;
    };
    const double late = pairs(true);
    std::printf("RTU, wait interval %d ms, a device answering %d ms late and a healthy one: %.0f ms per pair of jobs\n",
                kWait, kWait + 100, late);
    const double silent = pairs(false);
    std::printf("RTU, wait interval %d ms, a silent device and a healthy one: %.0f ms per pair of jobs\n", kWait, silent);
    w.Shutdown();
    LineHold hold(port);
    port.CloseContext();
}
