/*
 * Runs the import worker (TModBusFTP_Thread) against a local FTP server started through PyRig, or
 * against a local data file, and checks what reaches the UI sink and what is left on the server or
 * disk. Each fixture test writes a settings INI for device 5, pushes a RequestEntry into the
 * shared RequestRing, waits until the worker has served one job, then shuts it down and inspects
 * FakeUiSink. FakeUiSink records every callback, flags any call except JobDropped that arrives off
 * the application's main thread, and can inject a failed store, a cancel, or the answer to the
 * delete question. Further tests cover jobs dropped while the stop flag is set or cut short by
 * shutdown, and the listing-name helpers LocalLoggerFileName and MatchLoggerFiles.
 */
#include "comm/ImportWorker.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "tests/support/PyRig.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// The user-interface side as the worker sees it: records every call (on the thread the
// calls arrive on, checked) and keeps values in memory.
struct FakeUiSink : ImportSink {
    // Returned from BeginJob as the job's description. Tests set DeviceIdx 5 to match the
    // [DEVICE_5] settings section, and FactoryNumb "42" so that the server file 42.txt is the one
    // picked.
    ImportJobInfo info;
    std::vector<QString> statuses;    // StatusText of each node-updating step
    // Starts as "\n" in BeginJob, then gets each step's Summary and finally the result's Summary,
    // so the whole job can be compared as one string.
    QString summary;
    // records counts Record calls; values sums the StoreValue ops the sink accepted, which is what
    // the tests compare with the reported Count.
    int records = 0;
    int values = 0;
    int failStoreAt = -1;             // the n-th record's stores fail
    int cancelAfter = -1;             // CancelImport set after n records
    bool deleteChecked = false;
    std::vector<ImportResultInfo> results;
    int ends = 0, failures = 0, begins = 0;
    bool wrongThread = false;
    // Only records whose progress has NodeUpdate set add a percentage here.
    std::vector<int> percents;
    // Runs inside Result before it returns, so a test can change the data file after the reader
    // met its end but before the worker decides whether to empty it.
    std::function<void()> onResult;

    // The flag is sticky: one call off the main thread keeps wrongThread true for the rest of the
    // job.
    void check() { wrongThread |= QThread::currentThread() != qApp->thread(); }
    ImportJobInfo BeginJob(const RequestEntry &) override
    {
        check();
        ++begins;
        summary = "\n";
        return info;
    }
    void Step(const RequestEntry &, const ImportStep &s) override
    {
        check();
        if (s.UpdateNode)
            statuses.push_back(s.StatusText);
        summary += s.Summary;
        // Unlike statuses, which takes only node-updating steps plus result texts, steps keeps
        // every step's text.
        steps.push_back(s.StatusText);
    }
    std::vector<QString> steps;  // every step's text, also those that leave the node
    bool SawStep(const QString &text) const
    {
        for (const QString &s : steps)
            if (s.contains(text))
                return true;
        return false;
    }
    int Record(const RequestEntry &, const ImportProgress &p, const LoggerRecord &r, bool &failed,
               bool &cancel) override
    {
        check();
        ++records;
        if (p.NodeUpdate)
            percents.push_back(p.Percent);
        // Counts the record's StoreValue ops. On the failStoreAt-th record it reports failure and
        // 0 values: with failStoreAt 2 and 50 one-value records, values ends at 49.
        int n = 0;
        for (const LoggerOp &op : r.ops)
            n += op.kind == LoggerOp::StoreValue;
        if (records == failStoreAt) {
            failed = true;
            n = 0;
        }
        values += n;
        // Once records reaches cancelAfter, every later call asks for a cancel too; with
        // cancelAfter 10 the job stores exactly 10 values.
        cancel = cancelAfter >= 0 && records >= cancelAfter;
        return n;
    }
    bool Result(const RequestEntry &, const ImportResultInfo &r) override
    {
        check();
        results.push_back(r);
        if (onResult)
            onResult();
        summary += r.Summary;
        statuses.push_back(r.StatusText);
        // Returned as the sink's answer from Result. FileDevice sets it true to let the file be
        // emptied; the FTP test leaves it false and still sees the server file deleted, with
        // FTP_DelData=1 in the settings.
        return deleteChecked;
    }
    void EndJob(const RequestEntry &) override { check(); ++ends; }
    void ReportFailure(const RequestEntry &) override { check(); ++failures; }
    // JobDropped skips check() because it may run on the worker thread, so dropped is read only
    // after Shutdown.
    int dropped = 0;  // worker thread; read after the worker ended
    void JobDropped(const RequestEntry &) override { ++dropped; }
    bool Done() const { return ends + failures > 0; }
    bool SawStatus(const QString &text) const
    {
        for (const QString &s : statuses)
            if (s.contains(text))
                return true;
        return false;
    }
};

// Builds n CR LF records numbered from first, minutes i%60 and a decimal-comma value. For example
// records(2, 59) gives "…10:59:00 59,5 Er.2" then "…10:00:00 60,5 Er.0", so times repeat every 60
// records.
QByteArray records(int n, int first = 0)
{
    QByteArray d;
    for (int i = first; i < first + n; ++i)
        d += "14.02.2024 10:" + QByteArray::number(i % 60).rightJustified(2, '0') + ":00 " + QByteArray::number(i)
             + ",5 Er." + QByteArray::number(i % 3) + "\r\n";
    return d;
}

struct ImportWorkerTest : ::testing::Test {
    TestHome home;
    QString srv;
    RequestRing ring{32};
    // Stop flag shared with the worker; JobsQueuedWhileStoppedAreDropped sets it before the worker
    // starts.
    std::atomic<bool> stop{false};
    FakeUiSink sink;
    std::unique_ptr<PyRig> rig;

    // Also called by hand inside the FailuresLeaveTheServerFile loop, to fill in sink.info again
    // after the sink was replaced.
    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        LogEvents = true;
        TheAppLog.OpenLog();
        // The FTP root served by PyRig; the worker looks for the device's file in GSM_LOGGER under
        // it.
        srv = home.Root() + "srv/";
        sink.info.Valid = true;
        sink.info.ConnectionKind = ConnectKind::Ftp;
        sink.info.DeviceIdx = 5;
        sink.info.FactoryNumb = "42";
        sink.info.SaveToDB = {true, true};
    }
    void TearDown() override
    {
        TheAppLog.Close();
        LogEvents = false;
    }

    void startServer(QStringList extra = {})
    {
        // These ASSERTs leave only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE or
        // check HasFatalFailure.
        ASSERT_TRUE(PyftpdlibPresent());
        QDir().mkpath(srv + "GSM_LOGGER");
        rig = std::make_unique<PyRig>(QStringList{"ftp", srv, "--user", "logger", "--password", "pw"} + extra,
                                      home.Root() + "rig.log");
        ASSERT_TRUE(rig->Started());
        // The settings need the rig's port, which is known only after the rig has started.
        writeSettings();
    }
    void writeSettings(const QString &proxy = "[Proxy]\nConnectTimeout=30000\nReadTimeout=30000\nTransferTimeout=30000\n",
                       const QString &password = "pw")
    {
        // Falls back to port 21 when no rig runs; FTP_DelData=1 enables deleting the server file
        // after a complete import.
        home.WriteFile(SettingsIniPath, (proxy + "[DEVICE_5]\nFTP_IP=127.0.0.1\nFTP_Port=" + QString::number(rig ? rig->Port() : 21)
                                         + "\nFTP_Login=logger\nFTP_Password=" + password + "\nFTP_DelData=1\n")
                                            .toUtf8());
    }

    // The worker is a local, so each call starts a fresh worker for exactly one job and shuts it
    // down before returning. The 60 s wait covers the slow failure cases.
    void runJob(int kind = 1)
    {
        TModBusFTP_Thread worker(ring, stop, &sink);
        worker.start();
        RequestEntry e;
        e.Kind = kind;
        ring.Push(e);
        ASSERT_TRUE(WaitUntil([&] { return worker.JobsServed() == 1; }, 60000));
        worker.Shutdown();
        EXPECT_FALSE(sink.wrongThread);
    }
    // Log.txt exists because SetUp set LogEvents and opened TheAppLog.
    QString log() const { return QString::fromUtf8(home.ReadFile(DataDir + "Log.txt")); }
};

} // namespace

TEST_F(ImportWorkerTest, FtpJobFetchesImportsAndThenDeletes)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    const QByteArray data = records(250);
    home.WriteFile(srv + "GSM_LOGGER/42.txt", data);
    // 420.txt only shares the prefix "42", so it must neither be imported nor deleted.
    home.WriteFile(srv + "GSM_LOGGER/420.txt", "not ours");
    runJob();
    EXPECT_EQ(sink.failures, 0);
    EXPECT_EQ(sink.ends, 1);
    EXPECT_EQ(home.ReadFile(DataDir + "GSM_LOGGER/42.txt"), data);
    ASSERT_EQ(sink.results.size(), 1u);
    EXPECT_EQ(sink.results[0].Count, 250);
    EXPECT_EQ(sink.values, 250);  // the count shown is the count stored
    EXPECT_EQ(sink.results[0].Lines, 250);
    EXPECT_EQ(sink.results[0].ErrorLines, 0);
    EXPECT_EQ(sink.results[0].StatusText, kStatusSeparator + QString::fromUtf8("Импортировано записей: 250"));
    EXPECT_FALSE(QFile::exists(srv + "GSM_LOGGER/42.txt"));
    EXPECT_TRUE(QFile::exists(srv + "GSM_LOGGER/420.txt"));
    // Steps in order, then the result lines.
    const QString expected = QString::fromUtf8(
        "\n --- Подключение к серверу ---\n --- Проверка данных на сервере ---\n --- Получение данных ---\n"
        " --- Отключение от сервера ---\n --- Импорт данных в БД ---\n\n OK\n\n Импортировано записей: 250\n"
        "  Строк без ошибок: 250\n  Строк с ошибками: 0\n --- Удаление данных на сервере ---\n");
    EXPECT_EQ(sink.summary, expected);
    // 250 lines: the node shows the percentage every second record.
    ASSERT_FALSE(sink.percents.empty());
    // 250 records with a percentage on every second one give 125 values, the last being 100.
    EXPECT_EQ(sink.percents.size(), 125u);
    EXPECT_EQ(sink.percents.back(), 100);
    const QString l = log();
    EXPECT_TRUE(l.contains(QString::fromUtf8(" FTP: --- Получение данных: 42.txt ---")));
    EXPECT_TRUE(l.contains(QString::fromUtf8(" FTP: ОК Импортировано записей: 250")));
    // The FTP password "pw" must not reach the log at the end of a line.
    EXPECT_FALSE(l.contains("pw\n"));
}

TEST_F(ImportWorkerTest, FailuresLeaveTheServerFile)
{
    struct Case {
        const char *name;
        QStringList serverArgs;
        QString proxy;
        QString password;
        QStringList files;
        const char *status;
        bool failed;
    };
    const QString ample = "[Proxy]\nConnectTimeout=30000\nReadTimeout=30000\nTransferTimeout=30000\n";
    const Case cases[] = {
        {"wrong login", {}, ample, "bad", {"42.txt"}, "Ошибка подключения к серверу", true},
        {"missing file", {}, ample, "pw", {"41.txt"}, "Не найден файл данных", true},
        {"two files", {}, ample, "pw", {"42.txt", "42.TXT"}, "Не найден файл данных", true},
        {"dropped transfer", {"--drop-retr"}, ample, "pw", {"42.txt"}, "Ошибка получения данных", true},
        {"proxy refused", {}, "[Proxy]\nType=5\nHost=127.0.0.1\n", "pw", {"42.txt"},
         "Способ подключения через прокси не поддерживается: Transparent", true},
    };
    // Each case starts from an empty server tree, a fresh sink and SetUp, and rig.reset at the end
    // stops that case's server before the next one starts.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(srv).removeRecursively();
        sink = FakeUiSink();
        SetUp();
        startServer(c.serverArgs);
        // startServer's ASSERTs return only from the helper, so the loop stops here itself.
        if (HasFatalFailure())
            return;
        for (const QString &f : c.files)
            home.WriteFile(srv + "GSM_LOGGER/" + f, records(5000));
        // Overwrites the settings startServer wrote, adding the case's proxy section and password.
        writeSettings(c.proxy, c.password);
        runJob();
        // On every failure path ReportFailure runs instead of EndJob, nothing is stored, and no
        // result is reported.
        EXPECT_EQ(sink.failures, 1);
        EXPECT_EQ(sink.ends, 0);
        EXPECT_TRUE(sink.results.empty());
        EXPECT_EQ(sink.values, 0);
        EXPECT_TRUE(sink.SawStatus(QString::fromUtf8(c.status))) << sink.summary.toStdString();
        for (const QString &f : c.files)
            EXPECT_TRUE(QFile::exists(srv + "GSM_LOGGER/" + f)) << f.toStdString();
        rig.reset();
    }
    EXPECT_TRUE(log().contains("Transparent"));
}

TEST_F(ImportWorkerTest, ServerThatNeverAnswers)
{
    // A rig in silent mode; the 300 ms timeouts make the job fail with the connect-error status
    // instead of waiting the full 30 s.
    rig = std::make_unique<PyRig>(QStringList{"silent"}, home.Root() + "rig.log");
    ASSERT_TRUE(rig->Started());
    writeSettings("[Proxy]\nConnectTimeout=300\nReadTimeout=300\nTransferTimeout=300\n");
    runJob();
    EXPECT_EQ(sink.failures, 1);
    EXPECT_TRUE(sink.SawStatus(QString::fromUtf8("Ошибка подключения к серверу")));
}

TEST_F(ImportWorkerTest, HostileListingStaysInTheDataFolder)
{
    // The server lists the entry "../../../evil/42.txt". The fetched copy must still land at
    // DataDir/GSM_LOGGER/42.txt, as LocalLoggerFileName drops the dot-dot segments.
    const QString names = home.WriteFile("names.txt", "../../../evil/42.txt\r\n");
    ASSERT_NO_FATAL_FAILURE(startServer({"--names", names}));
    home.WriteFile(srv + "GSM_LOGGER/42.txt", records(3));
    runJob();
    EXPECT_EQ(sink.ends, 1);
    EXPECT_EQ(sink.values, 3);
    EXPECT_TRUE(QFile::exists(DataDir + "GSM_LOGGER/42.txt"));
    EXPECT_FALSE(QFile::exists(home.Root() + "evil/42.txt"));
    EXPECT_FALSE(QDir(home.Root() + "evil").exists());
    EXPECT_FALSE(QDir(home.Root() + "data/evil").exists());
}

TEST_F(ImportWorkerTest, NothingDeletedThatWasNotStored)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    // A store that fails, then a cancel after 10 records: both keep the server's file, and
    // the device's status says why beside the result.
    const char *why[] = {"(не все значения сохранены в базе данных)", "(файл прочитан не до конца)"};
    // Mode 0 fails the second record's store and mode 1 cancels after 10 records. SetUp is not
    // rerun, so sink.info is filled in by hand.
    for (int mode = 0; mode < 2; ++mode) {
        sink = FakeUiSink();
        sink.info.Valid = true;
        sink.info.ConnectionKind = ConnectKind::Ftp;
        sink.info.DeviceIdx = 5;
        sink.info.FactoryNumb = "42";
        sink.info.SaveToDB = {true, true};
        if (mode == 0)
            sink.failStoreAt = 2;
        else
            sink.cancelAfter = 10;
        home.WriteFile(srv + "GSM_LOGGER/42.txt", records(50));
        runJob();
        EXPECT_EQ(sink.ends, 1);
        ASSERT_EQ(sink.results.size(), 1u);
        EXPECT_EQ(sink.results[0].Count, sink.values);
        EXPECT_EQ(sink.values, mode == 0 ? 49 : 10);
        EXPECT_TRUE(QFile::exists(srv + "GSM_LOGGER/42.txt"));
        ASSERT_FALSE(sink.statuses.empty());
        // The last status joins the result's text and the reason the server file was kept,
        // separated by kStatusSeparator.
        EXPECT_EQ(sink.statuses.back().toStdString(),
                  (sink.results[0].StatusText + kStatusSeparator
                   + QString::fromUtf8("Данные не удалены: импортированы не все записи ") + QString::fromUtf8(why[mode]))
                      .toStdString());
        EXPECT_TRUE(log().contains(QString::fromUtf8(why[mode]) + " !!!")) << log().toStdString();
    }
}

TEST_F(ImportWorkerTest, FileDevice)
{
    sink.info.ConnectionKind = ConnectKind::File;
    // Four good records, one LF line with a single value token that is given up, and one more
    // record: 6 lines, 1 error line, 5 values.
    const QString path = home.WriteFile("import/logger.txt", records(4) + "14.02.2024 10:09 1\n" + records(1, 4));
    home.WriteFile(SettingsIniPath, ("[DEVICE_5]\nFile_PathData=" + path + "\n").toUtf8());
    sink.deleteChecked = true;
    runJob(0);
    EXPECT_EQ(sink.ends, 1);
    ASSERT_EQ(sink.results.size(), 1u);
    EXPECT_EQ(sink.results[0].Count, 5);
    EXPECT_EQ(sink.results[0].Lines, 6);
    EXPECT_EQ(sink.results[0].ErrorLines, 1);
    EXPECT_TRUE(sink.summary.contains(QString::fromUtf8("Строк без ошибок: 5")));
    // A line given up: the file keeps every byte, and the device says why.
    EXPECT_EQ(home.ReadFile(path), records(4) + "14.02.2024 10:09 1\n" + records(1, 4));
    EXPECT_TRUE(sink.SawStatus(QString::fromUtf8("Данные не удалены: импортированы не все записи (Строк с ошибками: 1)")));

    // Read to its end and every record stored: emptied, kept in place.
    sink = FakeUiSink();
    sink.info.Valid = true;
    sink.info.ConnectionKind = ConnectKind::File;
    sink.info.DeviceIdx = 5;
    sink.info.SaveToDB = {true, true};
    sink.deleteChecked = true;
    // Four good records are all stored, so the file is truncated to 0 bytes but still exists.
    home.WriteFile(path, records(4));
    runJob(0);
    ASSERT_EQ(sink.results.size(), 1u);
    EXPECT_EQ(sink.results[0].Count, 4);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_FALSE(sink.SawStep(QString::fromUtf8("Данные не удалены")));

    // A file that grows while it is read keeps what was added: it is not emptied.
    {
        sink = FakeUiSink();
        sink.info.Valid = true;
        sink.info.ConnectionKind = ConnectKind::File;
        sink.info.DeviceIdx = 5;
        sink.info.SaveToDB = {true, true};
        sink.deleteChecked = true;
        home.WriteFile(path, records(3));
        // Added after the reader met the end of the file, before it would be emptied.
        sink.onResult = [&] {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write(records(1, 50));
        };
        // The record appended by onResult must survive: the file is not emptied and ends with it.
        runJob(0);
        ASSERT_EQ(sink.results.size(), 1u);
        EXPECT_EQ(sink.values, sink.results[0].Count);
        EXPECT_TRUE(sink.SawStatus(QString::fromUtf8("Данные не удалены: импортированы не все записи (файл изменился во время импорта)")));
        EXPECT_TRUE(home.ReadFile(path).endsWith(records(1, 50)));
    }

    // An empty file: nothing stored, zero lines, and nothing to lose.
    {
        sink = FakeUiSink();
        sink.info.Valid = true;
        sink.info.ConnectionKind = ConnectKind::File;
        sink.info.DeviceIdx = 5;
        // An empty file still gives one result, with Count and Lines both 0.
        home.WriteFile(path, "");
        runJob(0);
        ASSERT_EQ(sink.results.size(), 1u);
        EXPECT_EQ(sink.results[0].Count, 0);
        EXPECT_EQ(sink.results[0].Lines, 0);
        EXPECT_TRUE(sink.summary.contains(QString::fromUtf8("Строк с ошибками: 0")));
    }

    // Without a path, and with a folder as path: the open error, the job still ends normally.
    for (const QString &p : {QString(), home.Root()}) {
        sink = FakeUiSink();
        sink.info.Valid = true;
        sink.info.ConnectionKind = ConnectKind::File;
        sink.info.DeviceIdx = 5;
        home.WriteFile(SettingsIniPath, ("[DEVICE_5]\nFile_PathData=" + p + "\n").toUtf8());
        runJob(0);
        EXPECT_EQ(sink.ends, 1);
        EXPECT_EQ(sink.failures, 0);
        EXPECT_TRUE(sink.SawStatus(QString::fromUtf8("Ошибка открытия файла данных")));
    }
}

TEST_F(ImportWorkerTest, LoggerDateFormatSetting)
{
    sink.info.ConnectionKind = ConnectKind::File;
    const QString path = home.WriteFile("import/us.txt", "02/14/2024 10:00 1 2\n14.02.2024 10:00 1 2\n");
    // Under MM/dd/yyyy the US line gives two values and the dd.MM.yyyy line is an error line.
    home.WriteFile(SettingsIniPath, ("[DEVICE_5]\nLoggerDateFormat=MM/dd/yyyy\nFile_PathData=" + path + "\n").toUtf8());
    runJob(0);
    ASSERT_EQ(sink.results.size(), 1u);
    EXPECT_EQ(sink.results[0].Count, 2);
    EXPECT_EQ(sink.results[0].ErrorLines, 1);
}

TEST_F(ImportWorkerTest, JobsQueuedWhileStoppedAreDropped)
{
    // With stop set before start, the worker drains both queued entries through JobDropped, never
    // calls BeginJob, and serves no job.
    stop = true;
    TModBusFTP_Thread worker(ring, stop, &sink);
    RequestEntry e;
    ring.Push(e);
    ring.Push(e);
    worker.start();
    ASSERT_TRUE(WaitUntil([&] { return ring.Empty(); }));
    worker.Shutdown();
    EXPECT_EQ(sink.begins, 0);
    EXPECT_EQ(sink.dropped, 2);
    EXPECT_EQ(worker.JobsServed(), 0);
}

// The cases show the rule: keep only the last folder of the path and only the file name of the
// listed entry, drop dot-dot and backslash segments, and give an empty name when nothing is left.
TEST(LoggerFileNames, ListingToLocalName)
{
    struct Case { const char *path; const char *listed; const char *local; };
    const Case cases[] = {
        {"GSM_LOGGER", "/GSM_LOGGER/42.txt", "GSM_LOGGER/42.txt"},
        {"GSM_LOGGER", "42.txt", "GSM_LOGGER/42.txt"},
        {"", "42.txt", "42.txt"},
        {"/", "42.txt", "42.txt"},
        {"a/b/", "42.txt", "b/42.txt"},
        {"..", "42.txt", "42.txt"},
        {"GSM_LOGGER", "../../etc/42.txt", "GSM_LOGGER/42.txt"},
        {"GSM_LOGGER", "..\\..\\42.txt", "GSM_LOGGER/42.txt"},
        {"GSM_LOGGER", "..", ""},
        {"GSM_LOGGER", "/", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LocalLoggerFileName(c.path, c.listed), QString::fromLatin1(c.local)) << c.path << " " << c.listed;

    // A match is the factory number plus ".txt", in any letter case, also inside a subfolder; "4?"
    // acts as a wildcard and " " matches nothing.
    EXPECT_EQ(MatchLoggerFiles({"42.txt", "420.txt", "x/42.TXT", "42.txt.bak", "142.txt"}, "42"),
              (QStringList{"42.txt", "x/42.TXT"}));
    EXPECT_EQ(MatchLoggerFiles({"42.txt", "43.txt"}, "4?"), (QStringList{"42.txt", "43.txt"}));
    EXPECT_TRUE(MatchLoggerFiles({"42.txt"}, " ").isEmpty());
}

TEST_F(ImportWorkerTest, AJobCutShortAtShutdownIsReleasedOnce)
{
    // Shut down while the job's first hand-over waits (no event ran), and while a chunk of
    // records waits in the middle of the file: each time the worker releases the job
    // itself, once, and the sink's end of the job never runs.
    sink.info.ConnectionKind = ConnectKind::File;
    const QString path = home.WriteFile("import/big.txt", records(3000));
    home.WriteFile(SettingsIniPath, ("[DEVICE_5]\nFile_PathData=" + path + "\n").toUtf8());
    // midFile false shuts down right after the worker took the entry, before BeginJob could run on
    // the main thread; true waits until the first record arrived.
    for (const bool midFile : {false, true}) {
        sink = FakeUiSink();
        sink.info.Valid = true;
        sink.info.ConnectionKind = ConnectKind::File;
        sink.info.DeviceIdx = 5;
        sink.info.SaveToDB = {true, true};
        TModBusFTP_Thread worker(ring, stop, &sink);
        worker.start();
        RequestEntry e;
        e.Kind = 1;
        ASSERT_TRUE(ring.Push(e));
        if (midFile)
            ASSERT_TRUE(WaitUntil([&] { return sink.records > 0; }, 60000));
        else  // taken by the worker, its BeginJob waiting: no event may run meanwhile
            for (int i = 0; i < 60000 && !ring.Empty(); ++i)
                QThread::msleep(1);
        worker.Shutdown();
        EXPECT_EQ(sink.dropped, 1) << midFile;
        EXPECT_EQ(sink.ends + sink.failures, 0) << midFile;
        EXPECT_EQ(sink.begins, midFile ? 1 : 0);
        // Pending events are processed to show that no late EndJob or ReportFailure reaches the
        // sink after shutdown.
        QCoreApplication::processEvents();
        EXPECT_EQ(sink.ends + sink.failures, 0) << midFile;
    }
}
