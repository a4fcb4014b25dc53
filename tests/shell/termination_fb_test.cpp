// The program ended by a signal while it polls: the program as built runs in a process of
// its own with simulated devices and its store writer held back (a slow disk), and gets
// SIGTERM, SIGINT or SIGHUP. It ends in its own order: every value handed over is stored,
// or counted lost with the count in the log; the closing saves work; the database engine
// is not shut down under it by the client library. The same ending for signals during the
// start and its reservation copy, and a file-size limit that the database reaches.

#include "core/Db.h"
#include "core/Reservation.h"
#include "core/SysVars.h"
#include "db/DbSchema.h"
#include "tests/support/TestDatabases.h"
#include "shell/Termination.h"
#include "platform/IniFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StoreTally.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

constexpr int kDevices = 30;   // simulated, eight channels each, polled every second
constexpr int kHoldMs = 1500;  // every group of stores waits this long first
constexpr int kQueued = 200;   // values waiting for the writer when the signal comes
constexpr int kTerminationBound = 120000;

// A fresh program folder: the databases with the starter installation and more simulated
// devices (without channel rows: the start writes them), polling switched on for the
// start; every insert into LOG refused when asked.
bool prepare(bool storesFail, QString *error, int devices = kDevices)
{
    QStringList messages;
    if (!TestDatabases::CreateMissing(ProgramDataDir, DatabaseUser, DatabasePassword, &messages)) {
        *error = messages.join('\n');
        return false;
    }
    if (!DbSchema::AddStarterInstallation(Database::MeasurementParams(), error))
        return false;
    FbAttachment att;
    if (!att.Open(Database::MeasurementParams())) {
        *error = att.LastError();
        return false;
    }
    bool ok = att.ExecuteImmediate(QStringLiteral("UPDATE DEVICE SET PERIOD_REQUEST = 1"));
    for (int i = 0; ok && i < devices - 1; ++i)
        ok = att.ExecuteImmediate(QStringLiteral(
            "INSERT INTO DEVICE (DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, RS_ADDRESS, "
            "COM_DOMAIN, PERIOD_REQUEST, LAST_SESSION, NUMB_CHANNEL, TREE_ORDER) SELECT FIRST 1 DOMAIN_ID, NAME, "
            "'Sim %1', DESCRIPTION, FACTORY_NUMB, FACTORY_ID, RS_ADDRESS, COM_DOMAIN, 1, 0, 8, %2 FROM DEVICE")
                                         .arg(i)
                                         .arg(i + 2));
    if (ok && storesFail)
        ok = att.ExecuteImmediate(QStringLiteral("CREATE EXCEPTION E_TEST_FULL 'no space left on device'"))
             && att.ExecuteImmediate(QStringLiteral(
                 "CREATE TRIGGER T_TEST_FULL FOR LOG BEFORE INSERT AS BEGIN EXCEPTION E_TEST_FULL; END"));
    if (!ok)
        *error = att.LastError();
    att.Close();
    return ok;
}

}  // namespace

TEST(Ending, ASignalWhilePollingStoresOrCountsEveryValueHandedOver)
{
    struct Case {
        const char *name;
        int signal;
        bool storesFail;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"SIGHUP while every store fails", SIGHUP, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        SetupFolders(home.ProgramDir());
        QString error;
        ASSERT_TRUE(prepare(c.storesFail, &error)) << error.toStdString();
        home.WriteFile(SettingsIniPath, "[Main]\nFirstStart=0\n[Option]\nLogEvents=1\nExitOnlyAdmin=0\nExitCommit=0\n"
                                        "[Dispatcher]\nStartAutoRequest=1\n"
                                        "[RestoreDB]\nRestorePointOnStart=0\nPeriodReservationDB=0\n");
        const QString tallyPath = home.Root() + QStringLiteral("tally.txt");
        QStringList env = QProcessEnvironment::systemEnvironment().toStringList();
        env << QStringLiteral("ZARVI_TEST_STORE_HOLD_MS=%1").arg(kHoldMs)
            << QStringLiteral("ZARVI_TEST_STORE_TALLY=") + tallyPath;
        const QString outPath = home.Root() + QStringLiteral("output.txt");
        ChildProcess program;
        ASSERT_TRUE(program.Start(qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/zarvi"), {}, outPath, {}, env));
        auto said = [&] { return home.ReadFile(outPath).toStdString(); };

        // Polling runs and values wait for the writer.
        StoreTally before;
        const bool queued = WaitUntil(
            [&] {
                before = ReadStoreTally(tallyPath);
                return before.handed - before.stored - before.lost >= kQueued;
            },
            kTerminationBound);
        ASSERT_TRUE(queued) << said();
        QElapsedTimer closing;
        closing.start();
        program.Signal(c.signal);
        int exitCode = -1;
        ASSERT_TRUE(program.WaitForFinished(kTerminationBound, &exitCode)) << "the program did not end";
        const qint64 endMs = closing.elapsed();
        EXPECT_EQ(exitCode, 0) << said();  // -1: the signal ended it

        const StoreTally t = ReadStoreTally(tallyPath);
        const QString log = QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt")));
        const int64_t rows = StoredLogRows();
        std::printf("ENDING %s: handed over %lld, stored %lld, counted lost %lld, logged lost %lld (%lld waiting at the "
                    "signal); ended %lld ms after it\n",
                    c.name, static_cast<long long>(t.handed), static_cast<long long>(rows), static_cast<long long>(t.lost),
                    static_cast<long long>(LoggedLostValues(log)),
                    static_cast<long long>(before.handed - before.stored - before.lost), static_cast<long long>(endMs));
        EXPECT_TRUE(t.end);
        EXPECT_GE(t.handed, before.handed);
        EXPECT_EQ(rows, t.stored);
        EXPECT_EQ(rows + LoggedLostValues(log), t.handed) << log.toStdString();
        if (c.storesFail) {
            EXPECT_EQ(rows, 0);
            EXPECT_EQ(log.count(QStringLiteral("Storing in the measurement database fails:")), 1) << log.toStdString();
            EXPECT_EQ(log.count(QStringLiteral("ends while it fails")), 1) << log.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("no space left on device"))) << log.toStdString();
        } else {
            EXPECT_EQ(t.lost, 0);
            EXPECT_FALSE(log.contains(QStringLiteral("Storing in the measurement database fails"))) << log.toStdString();
        }
        // The engine stayed until the end: the closing saves worked.
        EXPECT_FALSE(log.contains(QStringLiteral("connection shutdown"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("An exception occured during read")));
        EXPECT_FALSE(log.contains(QStringLiteral("An exception occured during update")));
        IniFile settings(SettingsIniPath);
        EXPECT_TRUE(settings.ValueExists(QStringLiteral("Option"), QStringLiteral("PageNumbChannel")));
        EXPECT_TRUE(settings.ValueExists(QStringLiteral("StructureTree"), QStringLiteral("Expand")));
        // Every entry is one line: ticks, time, text (a database message included).
        static const QRegularExpression entry(QStringLiteral("^\\d+\\t\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\t"));
        for (const QString &line : log.split(QLatin1Char('\n'))) {
            if (!line.isEmpty() && !line.startsWith(QStringLiteral("Ticks\t"))) {
                EXPECT_TRUE(entry.match(line).hasMatch()) << line.toStdString();
            }
        }
    }
}

namespace {

// The process has its own handler for sig (it would end by it before).
bool catches(pid_t pid, int sig)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

bool copyFileThere(const QString &suffix)
{
    return !QDir(ReservationFolder()).entryList({QStringLiteral("*") + suffix}, QDir::Files).isEmpty();
}

}  // namespace

// Signals at the moments of the start, the reservation copy made at start held back as on
// a slow disk: while the start waits for what the copy will hold (also for longer than the
// start waits), while the copy restores, and as the program starts. Every number of them
// ends the program in bounded time with its database whole and no half copy left.
TEST(Ending, SignalsDuringTheStartAndItsCopyEndTheProgramWithTheDatabaseWhole)
{
    enum class Moment { Started, CopyBegun, CopyRestores };
    const struct {
        const char *name;
        Moment moment;
        int signal, times;
        int holdMs;  // each of the copy's two holds
    } cases[] = {
        {"two TERMs while the start waits for its copy", Moment::CopyBegun, SIGTERM, 2, 4000},
        {"a TERM while the copy does not begin for ten minutes", Moment::CopyBegun, SIGTERM, 1, 600000},
        {"three INTs while the copy restores", Moment::CopyRestores, SIGINT, 3, 4000},
        {"two HUPs as the program starts", Moment::Started, SIGHUP, 2, 4000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        SetupFolders(home.ProgramDir());
        QString error;
        ASSERT_TRUE(prepare(false, &error)) << error.toStdString();
        home.WriteFile(SettingsIniPath, "[Main]\nFirstStart=0\n[Option]\nLogEvents=1\nExitOnlyAdmin=1\nExitCommit=1\n"
                                        "[Dispatcher]\nStartAutoRequest=1\n"
                                        "[RestoreDB]\nRestorePointOnStart=1\nPeriodReservationDB=0\n");
        QStringList env = QProcessEnvironment::systemEnvironment().toStringList();
        env << QStringLiteral("ZARVI_TEST_COPY_HOLD_MS=%1").arg(c.holdMs);
        const QString outPath = home.Root() + QStringLiteral("output.txt");
        ChildProcess program;
        ASSERT_TRUE(program.Start(qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/zarvi"), {}, outPath, {}, env));
        auto said = [&] { return home.ReadFile(outPath).toStdString(); };
        const bool reached = WaitUntil(
            [&] {
                switch (c.moment) {
                case Moment::Started:
                    return catches(program.Pid(), c.signal);
                case Moment::CopyBegun:
                    return copyFileThere(QStringLiteral(".fbk"));
                case Moment::CopyRestores:
                    return copyFileThere(QStringLiteral(".part"));
                }
                return false;
            },
            kTerminationBound);
        ASSERT_TRUE(reached) << said();
        for (int i = 0; i < c.times; ++i)
            program.Signal(c.signal);
        int exitCode = -1;
        ASSERT_TRUE(program.WaitForFinished(kTerminationBound, &exitCode)) << "the program did not end";
        EXPECT_EQ(exitCode, 0) << said();

        // No half copy; what copy there is opens and checks clean, as does the database.
        EXPECT_FALSE(copyFileThere(QStringLiteral(".fbk")));
        EXPECT_FALSE(copyFileThere(QStringLiteral(".part")));
        for (const QString &copy : ReservationCopies(ReservationFolder())) {
            FbConnectParams p = Database::MeasurementParams();
            p.Path = ReservationFolder() + copy;
            EXPECT_TRUE(TestOpenMeasurementDb(p, true, &error)) << copy.toStdString() << ": " << error.toStdString();
        }
        EXPECT_TRUE(TestOpenMeasurementDb(Database::MeasurementParams(), true, &error)) << error.toStdString();
    }
}

// A file-size limit (a service's LimitFSIZE, ulimit -f) reached by the database while the
// program polls: the write fails as on a full disk and the store writer takes it (one
// line when it begins, the count at the end), instead of the process being killed. Polled
// on at the limit for a minute's values, the engine may also extend the file by a write the
// limit cuts short and repeat it for ever (seen where the file system cannot allocate in
// advance): storing then makes no progress, which the log says. Either way a TERM ends the
// program with every value handed over stored or counted, and a database that checks clean.
TEST(FileSizeLimit, TheDatabaseGrowingPastItIsAStoreFailureNotTheEnd)
{
    constexpr int64_t kMinute = kDevices * 8 * 60;  // values polled in a minute
    const struct {
        const char *name;
        qint64 room;         // bytes the database may still grow
        int64_t lostBefore;  // values counted lost before the TERM (or the engine stalled)
    } cases[] = {
        {"TERM at the first failure", 256 * 1024, 0},
        {"TERM after a minute of polling at the limit", 2 * 1024 * 1024, kMinute},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        SetupFolders(home.ProgramDir());
        QString error;
        ASSERT_TRUE(prepare(false, &error)) << error.toStdString();
        home.WriteFile(SettingsIniPath, "[Main]\nFirstStart=0\n[Option]\nLogEvents=0\nExitOnlyAdmin=0\nExitCommit=0\n"
                                        "[Dispatcher]\nStartAutoRequest=1\n"
                                        "[RestoreDB]\nRestorePointOnStart=0\nPeriodReservationDB=0\n");
        const QString tallyPath = home.Root() + QStringLiteral("tally.txt");
        QStringList env = QProcessEnvironment::systemEnvironment().toStringList();
        env << QStringLiteral("ZARVI_TEST_STORE_TALLY=") + tallyPath;
        const QString outPath = home.Root() + QStringLiteral("output.txt");
        ChildProcess program;
        ASSERT_TRUE(program.Start(qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/zarvi"), {}, outPath, {}, env));
        auto said = [&] { return home.ReadFile(outPath).toStdString(); };
        ASSERT_TRUE(WaitUntil([&] { return ReadStoreTally(tallyPath).stored > 0; }, kTerminationBound)) << said();

        // From now on no file of the program may grow much beyond the database's size.
        const QString log = DataDir + QStringLiteral("Log.txt");
        const rlim_t limit = rlim_t(QFileInfo(DatabasePath).size() + c.room);
        const struct rlimit fsize = {limit, limit};
        ASSERT_EQ(::prlimit(program.Pid(), RLIMIT_FSIZE, &fsize, nullptr), 0) << std::strerror(errno);
        const bool reached = WaitUntil(
            [&] {
                const QByteArray text = home.ReadFile(log);
                return !program.Running() || text.contains("makes no progress")
                       || (text.contains("Storing in the measurement database fails:")
                           && ReadStoreTally(tallyPath).lost >= c.lostBefore);
            },
            4 * kTerminationBound);
        ASSERT_TRUE(reached) << home.ReadFile(log).toStdString() << said();
        ASSERT_TRUE(program.Running()) << "the limit ended the program: " << said();

        program.Signal(SIGTERM);
        int exitCode = -1;
        ASSERT_TRUE(program.WaitForFinished(kTerminationBound, &exitCode)) << "the program did not end";
        EXPECT_EQ(exitCode, 0) << said();
        const StoreTally t = ReadStoreTally(tallyPath);
        const QString text = QString::fromUtf8(home.ReadFile(log));
        EXPECT_TRUE(t.end);
        EXPECT_GT(t.lost, 0);
        EXPECT_EQ(text.count(QStringLiteral("Storing in the measurement database fails:")), 1) << text.toStdString();
        // The end says the count once: of a writer that fails, of one that has worked again
        // since (the engine may reuse free pages under the limit), or of one left inside the
        // engine.
        EXPECT_EQ(text.count(QStringLiteral("ends while it fails"))
                      + text.count(QStringLiteral("Storing in the measurement database works again"))
                      + text.count(QStringLiteral("Storing in the measurement database is given up")),
                  1)
            << text.toStdString();
        // Counted through the index: a group the engine commits after a write past the limit
        // failed can leave its data page marked empty on the table's pointer page, which the
        // engine writes later (its validation warns of it), so a scan of the table's pages
        // misses rows that are stored and that the program's reads, by channel and time, find.
        const int64_t rows = StoredLogRows(true);
        if (const int64_t scanned = StoredLogRows(); scanned != rows)
            std::printf("FILE-SIZE LIMIT: a scan of the table finds %lld rows, its index %lld\n", (long long)scanned,
                        (long long)rows);
        EXPECT_EQ(rows, t.stored);
        EXPECT_EQ(rows + LoggedLostValues(text), t.handed) << text.toStdString();
        EXPECT_TRUE(TestOpenMeasurementDb(Database::MeasurementParams(), true, &error)) << error.toStdString();
    }
}

// The window's thread held inside a call of the database engine that nothing can cancel
// (ZARVI_TEST_WINDOW_HOLD_MS: an engine that loops in a write) while the program polls,
// and a TERM: the window's thread never reads the signal, so the end watch ends the
// program within the end's bound, with status 0, after the store writer's end; the log says so
// with the counts, which add up, and the database checks clean and opens.
TEST(Ending, ATermWhileTheWindowIsHeldInsideTheEngineEndsTheProgramWithTheCountsTrue)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    QString error;
    ASSERT_TRUE(prepare(false, &error)) << error.toStdString();
    home.WriteFile(SettingsIniPath, "[Main]\nFirstStart=0\n[Option]\nLogEvents=1\nExitOnlyAdmin=0\nExitCommit=0\n"
                                    "[Dispatcher]\nStartAutoRequest=1\n"
                                    "[RestoreDB]\nRestorePointOnStart=0\nPeriodReservationDB=0\n");
    const QString tallyPath = home.Root() + QStringLiteral("tally.txt");
    QStringList env = QProcessEnvironment::systemEnvironment().toStringList();
    env << QStringLiteral("ZARVI_TEST_WINDOW_HOLD_MS=%1").arg(3600 * 1000)
        << QStringLiteral("ZARVI_TEST_STORE_TALLY=") + tallyPath;
    const QString outPath = home.Root() + QStringLiteral("output.txt");
    ChildProcess program;
    ASSERT_TRUE(program.Start(qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/zarvi"), {}, outPath, {}, env));
    auto said = [&] { return home.ReadFile(outPath).toStdString(); };
    const QString logPath = DataDir + QStringLiteral("Log.txt");

    // The held call has outlasted the watch's bound: its cancel did not end it. Another
    // call of the start may have been slow enough to be cancelled before it, on a loaded
    // machine: the held one's line is the first after the hook said it holds.
    const QByteArray cancelled = "has not answered the window's work within";
    int before = -1;
    const bool held = WaitUntil(
        [&] {
            if (before < 0 && home.ReadFile(outPath).contains("the window's next call is held"))
                before = int(home.ReadFile(logPath).count(cancelled));
            return before >= 0 && home.ReadFile(logPath).count(cancelled) > before;
        },
        2 * kTerminationBound);
    ASSERT_TRUE(held) << home.ReadFile(logPath).toStdString() << said();
    ASSERT_TRUE(program.Running());
    program.Signal(SIGTERM);
    int exitCode = -1;
    ASSERT_TRUE(program.WaitForFinished(kTerminationBound, &exitCode)) << "the program did not end";
    EXPECT_EQ(exitCode, 0) << said();

    const StoreTally t = ReadStoreTally(tallyPath);
    const QString log = QString::fromUtf8(home.ReadFile(logPath));
    EXPECT_EQ(log.count(QStringLiteral("The program ends without the rest of its end: the window's work is held by the "
                                       "database engine")),
              1)
        << log.toStdString();
    EXPECT_TRUE(t.end);
    EXPECT_GT(t.handed, 0);
    const int64_t rows = StoredLogRows();
    EXPECT_EQ(rows, t.stored);
    EXPECT_EQ(rows + LoggedLostValues(log), t.handed) << log.toStdString();
    EXPECT_TRUE(TestOpenMeasurementDb(Database::MeasurementParams(), true, &error)) << error.toStdString();
    FbAttachment again;
    EXPECT_TRUE(Database::Attach(again, Database::MeasurementParams())) << again.LastError().toStdString();
}

namespace {

// The whole end's bound, and the margin a loaded machine adds to it.
constexpr int kEndWaitMs = (kEndBoundSeconds + 60) * 1000;

QStringList programEnv(const QString &tallyPath, const QStringList &more)
{
    QStringList env = QProcessEnvironment::systemEnvironment().toStringList();
    env << QStringLiteral("ZARVI_TEST_STORE_TALLY=") + tallyPath << more;
    return env;
}

}  // namespace

// The store writer inside an engine that repeats a cut-short write for ever (each call
// returns, the group is never stored: ZARVI_TEST_STORE_LOOP_AFTER), and the end asked by
// a TERM, the window's close box or Exit. Nothing can stop the engine's loop: the end
// gives the writer up at its deadline and ends the program within its bound, with status
// 0, the settings saved, the counts line in the log adding up, and a database that checks
// clean and opens.
TEST(Ending, EveryEndIsBoundedWhileTheWriterRepeatsAWriteForEver)
{
    const struct {
        const char *name;
        const char *endBy;  // the window's test hook; null: a TERM
    } cases[] = {
        {"a TERM", nullptr},
        {"the close box", "close"},
        {"Exit", "exit"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        SetupFolders(home.ProgramDir());
        QString error;
        ASSERT_TRUE(prepare(false, &error)) << error.toStdString();
        home.WriteFile(SettingsIniPath, "[Main]\nFirstStart=0\n[Option]\nLogEvents=1\nExitOnlyAdmin=0\nExitCommit=0\n"
                                        "[Dispatcher]\nStartAutoRequest=1\n"
                                        "[RestoreDB]\nRestorePointOnStart=0\nPeriodReservationDB=0\n");
        const QString tallyPath = home.Root() + QStringLiteral("tally.txt");
        QStringList more{QStringLiteral("ZARVI_TEST_STORE_LOOP_AFTER=1")};
        if (c.endBy)
            more << QStringLiteral("ZARVI_TEST_END_BY=") + QString::fromLatin1(c.endBy);
        const QString outPath = home.Root() + QStringLiteral("output.txt");
        ChildProcess program;
        ASSERT_TRUE(program.Start(qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/zarvi"), {}, outPath, {},
                                  programEnv(tallyPath, more)));
        auto said = [&] { return home.ReadFile(outPath).toStdString(); };
        ASSERT_TRUE(WaitUntil([&] { return home.ReadFile(outPath).contains("the writer's group never finishes"); }, kTerminationBound))
            << said();
        if (!c.endBy)
            program.Signal(SIGTERM);
        int exitCode = -1;
        if (!program.WaitForFinished(kEndWaitMs, &exitCode)) {
            ADD_FAILURE() << "the program did not end: " << said();
            continue;  // the next way to end it
        }
        EXPECT_EQ(exitCode, 0) << said();

        const StoreTally t = ReadStoreTally(tallyPath);
        const QString log = QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt")));
        EXPECT_EQ(log.count(QStringLiteral("Storing in the measurement database is given up")), 1) << log.toStdString();
        EXPECT_TRUE(t.end);
        EXPECT_GT(t.handed, t.stored);  // the group in the engine's hands at least
        const int64_t rows = StoredLogRows();
        EXPECT_EQ(rows, t.stored);
        EXPECT_EQ(rows + LoggedLostValues(log), t.handed) << log.toStdString();
        IniFile settings(SettingsIniPath);
        EXPECT_TRUE(settings.ValueExists(QStringLiteral("Option"), QStringLiteral("PageNumbChannel")));
        EXPECT_TRUE(TestOpenMeasurementDb(Database::MeasurementParams(), true, &error)) << error.toStdString();
        FbAttachment again;
        EXPECT_TRUE(Database::Attach(again, Database::MeasurementParams())) << again.LastError().toStdString();
    }
}

// A TERM while the start builds the model on a slow disk (every write held: the new
// channel rows of many devices take minutes): the build stops between devices, the
// program ends within the end's bound, nothing handed over is lost, every device has all
// its channel rows or none (the rest come at the next start), and the database checks clean.
TEST(Ending, ATermWhileTheStartBuildsManyRowsOnASlowDiskIsHeard)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    QString error;
    ASSERT_TRUE(prepare(false, &error, 100)) << error.toStdString();
    home.WriteFile(SettingsIniPath, "[Main]\nFirstStart=0\n[Option]\nLogEvents=1\nExitOnlyAdmin=0\nExitCommit=0\n"
                                    "[Dispatcher]\nStartAutoRequest=1\n"
                                    "[RestoreDB]\nRestorePointOnStart=0\nPeriodReservationDB=0\n");
    const QString tallyPath = home.Root() + QStringLiteral("tally.txt");
    const QString outPath = home.Root() + QStringLiteral("output.txt");
    ChildProcess program;
    // The simulated devices have no channel rows yet: the build writes 8 each, each write held
    // (minutes for all of them).
    ASSERT_TRUE(program.Start(qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/zarvi"), {}, outPath, {},
                              programEnv(tallyPath, {QStringLiteral("ZARVI_TEST_WRITE_HOLD_MS=300")})));
    auto said = [&] { return home.ReadFile(outPath).toStdString(); };
    ASSERT_TRUE(WaitUntil([&] { return home.ReadFile(outPath).contains("writes are held"); }, kTerminationBound))
        << said() << home.ReadFile(DataDir + QStringLiteral("Log.txt")).toStdString();
    ASSERT_TRUE(WaitUntil([&] { return catches(program.Pid(), SIGTERM); }, kTerminationBound)) << said();
    program.Signal(SIGTERM);
    program.Signal(SIGTERM);
    int exitCode = -1;
    ASSERT_TRUE(program.WaitForFinished(kEndWaitMs, &exitCode)) << "the program did not end: " << said();
    EXPECT_EQ(exitCode, 0) << said();

    const QString log = QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt")));
    const StoreTally t = ReadStoreTally(tallyPath);
    const int64_t rows = StoredLogRows();
    EXPECT_EQ(t.lost, 0);
    EXPECT_EQ(rows, t.handed);
    EXPECT_EQ(LoggedLostValues(log), 0) << log.toStdString();
    FbAttachment att;
    ASSERT_TRUE(att.Open(Database::MeasurementParams())) << att.LastError().toStdString();
    {
        FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&att, &tr);
        ASSERT_TRUE(q.Query(QStringLiteral("SELECT COUNT(*) FROM DEVICE D WHERE (SELECT COUNT(*) FROM CHANNELS C WHERE "
                                           "C.DEVICE_ID = D.DEVICE_IDX) NOT IN (0, 8)")))
            << q.LastError().toStdString();
        ASSERT_TRUE(q.Fetch());
        EXPECT_EQ(q.AsInt64(0), 0);
        ASSERT_TRUE(q.Query(QStringLiteral("SELECT COUNT(*) FROM DEVICE D WHERE NOT EXISTS (SELECT 1 FROM CHANNELS C "
                                           "WHERE C.DEVICE_ID = D.DEVICE_IDX)")));
        ASSERT_TRUE(q.Fetch());
        EXPECT_GT(q.AsInt64(0), 0) << "the build was not cut short: " << log.toStdString();
    }
    att.Close();
    EXPECT_TRUE(TestOpenMeasurementDb(Database::MeasurementParams(), true, &error)) << error.toStdString();
}
