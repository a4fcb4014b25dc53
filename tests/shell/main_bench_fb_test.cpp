// The main window with devices of 8 channels each: time from the window's creation to the
// shown tree, and the user-interface thread's processor time per second while 1000
// channels (125 devices) and 10 000 channels (1250 devices) are polled every second:
// simulated devices with the stores on the window's thread and on the store writer
// thread, and devices polled over Modbus TCP from libmodbus servers on 127.0.0.1 with the
// store writer, in one run. The event loop runs as in the program: its idle waits are no
// processor time. A second test measures the capacity: 10 000, 20 000 and 40 000 values a
// second offered, with the engine's own rate of the same run (zarvi-dbbench) beside them.
// Runs only with ZARVI_BENCH=1 (figures in docs/performance.md); it checks what
// the window did (every value stored), not its speed.

#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "db/DbSchema.h"
#include "tests/support/TestDatabases.h"
#include "platform/IniFile.h"
#include "platform/LocalZone.h"
#include "shell/BaseForm.h"
#include "shell/MonitorFrame.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/MainStart.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"
#include "tests/shell/MainParts.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kChannels = 8;
constexpr int kDomains = 10;
constexpr int kType = 101;  // the shipped eight-channel input module
constexpr int kFirstValueRegister = 100;  // its channel 1; a whole-device job reads 8 from here
constexpr int kUnitsPerServer = 200;      // bus addresses 1..200 behind one IP:port
constexpr int kTimeoutMs = 1000;          // the TCP devices' response time-out

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

long currentRssKb()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes the allocator has handed out on the window's thread's arena (where the stores
// handed over are allocated), mapped blocks included.
int64_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return int64_t(m.uordblks + m.hblkhd);
}

// The event loop run as in the program for seconds: the window's thread's processor time
// per second, and the longest time the loop did not come back (a 10 ms timer's gaps).
struct LoopFigures {
    double msPerS = 0;
    qint64 longest = 0;
};
LoopFigures runLoop(int seconds)
{
    const double cpuBefore = threadCpuMs();
    QElapsedTimer run;
    run.start();
    qint64 longest = 0, last = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = run.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return {(threadCpuMs() - cpuBefore) / (double(run.elapsed()) / 1000.0), longest};
}

struct Config {
    int devices;  // in the tree
    int polled;   // of them polled every second
    bool writer;  // stores on the store writer thread
    bool tcp;     // polled over Modbus TCP (else simulated)
    int silent = 0;  // of the polled TCP devices, the last ones never answer (a server that stays silent)
};

// What one configuration gave.
struct Figures {
    int offered = 0;           // values a second asked for (polled channels)
    double committed = 0;      // LOG rows committed per second while polling
    int64_t lost = 0;
    double windowMsPerS = 0;   // the window's thread's processor time per second
    qint64 longestStall = 0;   // ms
    qint64 drainMs = 0;
};

// The Modbus TCP servers of an installation.
struct Servers {
    std::vector<std::unique_ptr<TcpModbusServer>> answering;
    std::unique_ptr<TcpModbusServer> silent;
};

// The installation of cfg in the folders set up: the program's schema and device types,
// kDomains domains, the devices with their channels and settings; the database closed.
void install(const Config &cfg, Servers &out)
{
    const int kDevices = cfg.devices;
    const int kPolled = cfg.polled;
    ResetMainSettings();
    // The program's own schema and device types.
    ASSERT_TRUE(TestDatabases::CreateMissing(ProgramDataDir, QStringLiteral("SYSDBA"), QString(), nullptr));
    ASSERT_TRUE(ModelTestDb::EnsureOpen());
    int domains[kDomains];
    for (int i = 0; i < kDomains; ++i)
        domains[i] = ModelTestDb::Insert(
            QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES (?, '', ?) RETURNING DOMAIN_IDX"),
            {QStringLiteral("Site %1").arg(i + 1), int32_t(i)});
    const int unit = ModelTestDb::Insert(
        QStringLiteral("INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES ('°C', 'Температура') RETURNING MEASURE_UNIT_IDX"), {});
    // Modbus TCP: each server answers kUnitsPerServer bus addresses from a thread of its own.
    std::vector<std::unique_ptr<TcpModbusServer>> &servers = out.answering;
    const int kAnswering = kPolled - cfg.silent;
    std::unique_ptr<TcpModbusServer> &silentServer = out.silent;
    if (cfg.silent) {
        silentServer = std::make_unique<TcpModbusServer>();
        ASSERT_TRUE(silentServer->Ok());
        silentServer->SetMode(ModbusRigBase::Mode::Silent);
    }
    if (cfg.tcp)
        for (int d = 0; d < kAnswering; d += kUnitsPerServer) {
            servers.push_back(std::make_unique<TcpModbusServer>());
            ASSERT_TRUE(servers.back()->Ok());
            for (int unit = 1; unit <= kUnitsPerServer; ++unit)
                servers.back()->SetRegisters(unit, kFirstValueRegister, {11, 22, 33, 44, 55, 66, 77, 88});
        }
    {
        IniFile ini(SettingsIniPath);
        FbAttachment &att = ModelTestDb::Attach();
        FbTransaction tra(&att, FbTransaction::Kind::ConcurrencyWrite);
        FbStatement dev(&att, &tra);
        FbStatement ch(&att, &tra);
        ASSERT_TRUE(dev.Prepare(QStringLiteral(
            "INSERT INTO DEVICE (DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, RS_ADDRESS, COM_DOMAIN, "
            "PERIOD_REQUEST, LAST_SESSION, NUMB_CHANNEL, TREE_ORDER) VALUES (?, 'Eight-channel meter', ?, '', '', ?, ?, ?, 1, 1, 8, ?) "
            "RETURNING DEVICE_IDX")));
        ASSERT_TRUE(ch.Prepare(QStringLiteral(
            "INSERT INTO CHANNELS (DEVICE_ID, DEV_CHANNEL, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, QUERY_PERIOD, DIGITIZATION, "
            "ACCURACY, WORKING_RANGE_HI, WORKING_RANGE_LO, MEASURE_TYPE, MEASURE_UNIT_ID, MEASURE_UNIT, MEASURE_UNIT_DSCR, TREE_ORDER) "
            "VALUES (?, ?, ?, ' ', '', ' ', 1, 12, 0.5, 1000, -50, ' ', ?, '°C', 'Температура', ?) RETURNING CHANNEL_IDX")));
        for (int d = 0; d < kDevices; ++d) {
            const bool overTcp = cfg.tcp && d < kPolled;
            ASSERT_TRUE(dev.Execute({int32_t(domains[d * kDomains / kDevices]), QStringLiteral("D%1").arg(d), int32_t(kType),
                                     int32_t(overTcp ? 1 + d % kUnitsPerServer : 1),
                                     overTcp ? QStringLiteral("ETHERNET") : QStringLiteral("DEMO"), int32_t(d)}));
            const int key = dev.AsInt(0);
            const QString section = QStringLiteral("DEVICE_%1").arg(key);
            // Only the first devices are polled.
            ini.WriteBool(section, QStringLiteral("DoRequest"), d < kPolled);
            if (overTcp) {
                ini.WriteString(section, QStringLiteral("ETH_IP"), QStringLiteral("127.0.0.1"));
                const int port = d < kAnswering ? servers[size_t(d / kUnitsPerServer)]->Port() : silentServer->Port();
                ini.WriteString(section, QStringLiteral("ETH_Port"), QString::number(port));
                ini.WriteInteger(section, QStringLiteral("WaitInterval"), kTimeoutMs);
            }
            for (int c = 1; c <= kChannels; ++c)
                ASSERT_TRUE(ch.Execute({int32_t(key), int32_t(c), QStringLiteral("T%1").arg(c), int32_t(unit), int32_t(c)}));
        }
        ASSERT_TRUE(tra.Commit());
        // The first device's node is selected: its eight tiles show the values.
        ini.WriteInteger(QStringLiteral("Monitor"), QStringLiteral("TreeNode"), 2);
        ini.WriteBool(QStringLiteral("Main"), QStringLiteral("FirstStart"), false);
        ASSERT_TRUE(ini.UpdateFile());
    }
    TheDatabase.Close();
}

void runConfig(const Config &cfg, Figures *out = nullptr)
{
    const int kDevices = cfg.devices;
    const int kPolled = cfg.polled;
    const int kAnswering = kPolled - cfg.silent;
    TestHome home;
    SetupFolders(home.ProgramDir());
    Servers installed;
    install(cfg, installed);
    if (::testing::Test::HasFatalFailure())
        return;
    const auto &servers = installed.answering;
    TcpModbusServer *silentServer = installed.silent.get();

    QElapsedTimer timer;
    timer.start();
    MainSystem sys;
    TZARVI_MAIN *w = sys.make();
    w->QuitApplication = [] {};
    // The window's session turns the writer on; the direct store is the path before it.
    TheDatabase.StoreThread = cfg.writer;
    w->FormCreate();
    ASSERT_EQ(TheDatabase.StoresThreaded(), cfg.writer);
    QApplication::processEvents();
    const qint64 startMs = timer.elapsed();
    int nodes = 0;
    for (QTreeWidgetItemIterator it(TreeOf(w)); *it; ++it)
        ++nodes;
    ASSERT_EQ(nodes, 1 + kDomains + kDevices + kDevices * kChannels);
    ASSERT_TRUE(MonitorOf(w));
    ASSERT_EQ(MonitorOf(w)->TileCount(), kChannels);

    // The tree alone, filled again from the loaded model.
    QElapsedTimer fill;
    fill.start();
    TreeOf(w)->clear();
    w->FillDevicesTree(TreeOf(w), w->RootDomain(), w->Dispatcher());
    QApplication::processEvents();
    const qint64 fillMs = fill.elapsed();
    int refilled = 0;
    for (QTreeWidgetItemIterator it(TreeOf(w)); *it; ++it)
        ++refilled;
    ASSERT_EQ(refilled, nodes);

    const int rowsBefore = ModelTestDb::CountRows(QStringLiteral("LOG"));
    const int64_t lostBefore = TheDatabase.LostValues;
    w->StartPolling();
    ASSERT_FALSE(Part<QAction>(w, "StartAutoRequest")->isEnabled());
    // Ten seconds of polling; the thread's processor time is what the window spent.
    const int seconds = 10;
    const double cpuBefore = threadCpuMs();
    QElapsedTimer run;
    run.start();
    // The event loop runs as in the program (idle time is spent waiting, not counted as
    // processor time); a 10 ms timer measures the longest gap between its turns.
    qint64 longest = 0;  // the longest time the event loop did not come back
    qint64 last = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = run.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    tick.stop();
    const double cpuMs = threadCpuMs() - cpuBefore;
    const double wallS = double(run.elapsed()) / 1000.0;
    w->StopPolling();
    const int rowsInTime = ModelTestDb::CountRows(QStringLiteral("LOG")) - rowsBefore;
    // What was handed over and is still with the writer is stored before it is counted.
    QElapsedTimer drain;
    drain.start();
    TheDatabase.FlushStores();
    const qint64 drainMs = drain.elapsed();
    const int rows = ModelTestDb::CountRows(QStringLiteral("LOG")) - rowsBefore;
    EXPECT_GT(rows, kAnswering * kChannels);  // at least one round was stored
    EXPECT_EQ(TheDatabase.LostValues, lostBefore);
    int requests = 0;
    for (const auto &s : servers)
        requests += s->Requests();
    if (cfg.tcp) {
        EXPECT_GE(requests, rows / kChannels);  // every stored value came through a server
    }
    const char *path = cfg.tcp ? "Modbus TCP, store writer" : cfg.writer ? "store writer" : "direct store";
    std::printf("%s: start to shown tree (%d devices x %d channels, %d nodes): %lld ms, of which the tree %lld ms\n",
                path, kDevices, kChannels, nodes, (long long)startMs,
                (long long)fillMs);
    if (cfg.silent)
        std::printf("%s: of them %d devices (%d channels) on a server that never answers (time-out %d ms), "
                    "%d requests of theirs seen\n",
                    path, cfg.silent, cfg.silent * kChannels, kTimeoutMs, silentServer->Requests());
    std::printf("%s: polling %d channels every second for %.1f s: %d LOG rows (%.0f per second) committed in time, "
                "%d after %lld ms of draining, %lld lost; user-interface thread %.0f ms processor time per second, "
                "longest stall %lld ms; %d Modbus requests answered\n",
                path, kPolled * kChannels, wallS, rowsInTime, rowsInTime / wallS,
                rows, (long long)drainMs, (long long)(TheDatabase.LostValues - lostBefore), cpuMs / wallS,
                (long long)longest, requests);
    std::fflush(stdout);
    if (out)
        *out = Figures{kPolled * kChannels, rowsInTime / wallS, TheDatabase.LostValues - lostBefore, cpuMs / wallS, longest, drainMs};
    sys.end();
}

// The rates of zarvi-dbbench (built beside the tests) for count values, in this run:
// the engine's own (one transaction, one prepared insert per row) and the store writer's
// with polling batches of 8. Zero when it cannot be run.
std::pair<double, double> engineRates(int count)
{
    const QString bench = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/db/zarvi-dbbench");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(bench, {QString::number(count)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::printf("zarvi-dbbench could not be run (%s): build its target\n", qPrintable(bench));
        return {0, 0};
    }
    const QString text = QString::fromUtf8(p.readAll());
    std::printf("%s", qPrintable(text));
    auto rateAfter = [&](const QString &label) {
        const QRegularExpressionMatch m = QRegularExpression(QRegularExpression::escape(label) + QStringLiteral("[^,]*, (\\d+) values/s"))
                                              .match(text);
        return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
    };
    return {rateAfter(QStringLiteral("one transaction:")), rateAfter(QStringLiteral("store writer, batches of 8:"))};
}

}  // namespace

// The program's capacity: simulated devices of eight channels polled every second with
// the store writer, 10 000, 20 000 and 40 000 values a second offered, and the engine's
// own rate of the same run beside them. Sustained: none lost, the writer kept up (what it
// still held when polling stopped was stored within 2 s) and the window's thread was busy
// under 20 % of each second.
TEST(MainWindowBenchmark, Capacity)
{
    if (qgetenv("ZARVI_BENCH") != "1")
        GTEST_SKIP() << "set ZARVI_BENCH=1 to run";
    PinLocalTimeZone();  // as the program's main() does
    int highest = 0;
    std::vector<Figures> runs;
    for (const int devices : {1250, 2500, 5000}) {
        SCOPED_TRACE(testing::Message() << devices << " devices polled");
        Figures f;
        runConfig(Config{devices, devices, true, false}, &f);
        runs.push_back(f);
        if (f.lost == 0 && f.drainMs <= 2000 && f.windowMsPerS < 200)
            highest = std::max(highest, f.offered);
    }
    const auto [engine, writer] = engineRates(2000);
    std::printf("\ncapacity (simulated devices, store writer):\n");
    for (const Figures &f : runs)
        std::printf("  offered %d values/s: %.0f committed/s while polling, %lld lost, window's thread %.0f ms/s (%.0f %%), "
                    "longest stall %lld ms, drained in %lld ms\n",
                    f.offered, f.committed, (long long)f.lost, f.windowMsPerS, f.windowMsPerS / 10, (long long)f.longestStall,
                    (long long)f.drainMs);
    std::printf("  highest rate sustained (none lost, drained within 2 s, window's thread under 20 %%): %d values/s\n", highest);
    std::printf("  engine in the same run (zarvi-dbbench 2000): one transaction %.0f values/s, store writer in batches of 8 "
                "%.0f values/s\n",
                engine, writer);
}

TEST(MainWindowBenchmark, SimulatedDevicesDirectAndWriter)
{
    if (qgetenv("ZARVI_BENCH") != "1")
        GTEST_SKIP() << "set ZARVI_BENCH=1 to run";
    PinLocalTimeZone();  // as the program's main() does
    // ZARVI_BENCH_CONFIG=n runs the n-th configuration alone (0 to 6: for a profile).
    const QByteArray only = qgetenv("ZARVI_BENCH_CONFIG");
    int index = -1;
    for (const Config &c : {Config{1000, 125, false, false}, Config{1000, 125, true, false}, Config{1250, 1250, false, false},
                            Config{1250, 1250, true, false}, Config{1000, 125, true, true}, Config{1250, 1250, true, true},
                            Config{1260, 1260, true, true, 10}}) {
        if (++index, !only.isEmpty() && only.toInt() != index)
            continue;
        SCOPED_TRACE(testing::Message() << c.polled << " devices polled, writer " << c.writer << ", TCP " << c.tcp);
        runConfig(c);
    }
}

// A disk that takes nothing for minutes under 1250 simulated devices of eight channels:
// the store writer is held while 10 000 values a second are polled, then values are
// handed over as polling hands them (batches of a device's eight) until the backlog's
// bound; what a waiting value takes in memory (the allocator's bytes in use and the
// resident size), the window's thread at 10 000 values a second before the bound and at
// it, and Rescan as the writer moves again with the backlog full: how long the window is
// held by the rebuild, and the drain behind it. It checks that only what came at the
// bound was lost, not its speed.
TEST(MainWindowBenchmark, WaitingValuesWithTheWriterHeld)
{
    if (qgetenv("ZARVI_BENCH") != "1")
        GTEST_SKIP() << "set ZARVI_BENCH=1 to run";
    PinLocalTimeZone();  // as the program's main() does
    constexpr int kDevices = 1250;
    TestHome home;
    SetupFolders(home.ProgramDir());
    Servers none;
    install(Config{kDevices, kDevices, true, false}, none);
    if (::testing::Test::HasFatalFailure())
        return;
    // ZARVI_BENCH_BOUND=n: a smaller bound, for a quicker run (a profile).
    if (const int n = qEnvironmentVariableIntValue("ZARVI_BENCH_BOUND"); n > 0)
        TheDatabase.StoreBacklogBound = size_t(n);
    MainSystem sys;
    TZARVI_MAIN *w = sys.make();
    w->QuitApplication = [] {};
    w->FormCreate();
    ASSERT_TRUE(TheDatabase.StoresThreaded());
    QApplication::processEvents();
    const size_t bound = TheDatabase.StoreBacklogBound;
    const int64_t lost0 = TheDatabase.LostValues;
    const int rows0 = ModelTestDb::CountRows(QStringLiteral("LOG"));
    struct Release {
        ~Release() { StoreWriter::HoldGroupsForTests(0, 0); }
    } release;
    StoreWriter::HoldGroupsForTests(1, 3600 * 1000);

    // Polling while the writer is held, the backlog far from its bound.
    w->StartPolling();
    const LoopFigures filling = runLoop(10);
    w->StopPolling();
    QApplication::processEvents();
    EXPECT_EQ(TheDatabase.LostValues, lost0);

    // Values handed over as polling hands them, up to the bound.
    const size_t ops0 = TheDatabase.StoreBacklog();
    const long rss0 = currentRssKb();
    const int64_t heap0 = heapInUse();
    const uint16_t words[4] = {215, 0, 0, 0};
    QDateTime t = QDateTime::currentDateTime();
    int64_t handed = 0;
    int64_t nextSample = 1000000;
    std::printf("held writer, values handed over as polling hands them (batches of 8):\n");
    QElapsedTimer handing;
    handing.start();
    for (bool room = true; room;) {
        for (const auto &d : w->Dispatcher()->Devices) {
            if (TheDatabase.StoreBacklog() + d->Channels.size() > bound) {
                room = false;
                break;
            }
            StoreBatch batch;
            for (const auto &ch : d->Channels)
                ch->StoreValue(words, false, t);
            handed += int64_t(d->Channels.size());
            if (handed >= nextSample) {
                std::printf("  %lld values waiting: %.1f bytes a value in use by the allocator, %.1f bytes a value "
                            "resident\n",
                            (long long)handed, double(heapInUse() - heap0) / double(handed),
                            double(currentRssKb() - rss0) * 1024.0 / double(handed));
                std::fflush(stdout);
                nextSample += 1000000;
            }
        }
        t = t.addSecs(1);
        QApplication::processEvents();
    }
    const qint64 handingMs = handing.elapsed();
    const size_t waitingOps = TheDatabase.StoreBacklog();
    const double heapPerValue = double(heapInUse() - heap0) / double(handed);
    const double rssPerValue = double(currentRssKb() - rss0) * 1024.0 / double(handed);
    EXPECT_EQ(TheDatabase.LostValues, lost0);

    // At the bound: every value polled is counted as not stored, and nothing more waits.
    std::printf("polling at the bound\n");
    std::fflush(stdout);
    const long rssAtBound = currentRssKb();
    w->StartPolling();
    const LoopFigures atBound = runLoop(10);
    w->StopPolling();
    QApplication::processEvents();
    const int64_t refused = TheDatabase.LostValues - lost0;
    EXPECT_GT(refused, 0);
    const long rssAfterBound = currentRssKb();

    // The writer moves again; Rescan at once.
    StoreWriter::HoldGroupsForTests(0, 0);
    QElapsedTimer rebuild;
    rebuild.start();
    ASSERT_TRUE(w->RebuildObjectModel());
    const qint64 rebuildMs = rebuild.elapsed();
    const size_t afterRebuild = TheDatabase.StoreBacklog();
    QElapsedTimer drain;
    drain.start();
    ASSERT_TRUE(WaitUntil([] { return TheDatabase.StoreBacklog() == 0; }, 3600 * 1000));
    TheDatabase.FlushStores();
    const qint64 drainMs = drain.elapsed();
    const int rows = ModelTestDb::CountRows(QStringLiteral("LOG")) - rows0;
    EXPECT_EQ(TheDatabase.LostValues - lost0, refused) << "only what came at the bound is lost";
    EXPECT_GE(rows, handed);

    std::printf("polling 10 000 values a second, writer held, %zu stores waiting after 10 s: window's thread %.0f ms "
                "processor time per second, longest stall %lld ms\n",
                ops0, filling.msPerS, (long long)filling.longest);
    std::printf("handed over %lld values more in %lld ms (%zu stores waiting, bound %zu): %.1f bytes a value in use by "
                "the allocator, %.1f bytes a value resident (%ld kB to %ld kB)\n",
                (long long)handed, (long long)handingMs, waitingOps, bound, heapPerValue, rssPerValue, rss0, rssAtBound);
    std::printf("polling 10 000 values a second at the bound: window's thread %.0f ms processor time per second, "
                "longest stall %lld ms, %lld values counted as not stored, resident size %+ld kB\n",
                atBound.msPerS, (long long)atBound.longest, (long long)refused, rssAfterBound - rssAtBound);
    std::printf("Rescan as the writer moves again: the window held %lld ms by the rebuild, %zu stores still waiting "
                "after it; drained %lld ms later; %d LOG rows stored, %lld values lost in all\n",
                (long long)rebuildMs, afterRebuild, (long long)drainMs, rows,
                (long long)(TheDatabase.LostValues - lost0));
    std::fflush(stdout);
    sys.end();
    TheDatabase.StoreBacklogBound = StoreWriter::kMaxBacklog;
}
