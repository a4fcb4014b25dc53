// The data-logger import end to end: the model, polling's import ring, the worker against
// an FTP server on 127.0.0.1 and the stores in a real embedded database, each test both
// with the stores run directly and through the store writer thread (as the program runs).

#include "comm/ImportCarry.h"
#include "comm/ImportControl.h"
#include "comm/PollingControl.h"
#include "core/Db.h"
#include "core/DbMaintenance.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "tests/support/PyRig.h"
#include "tests/core/ModelTestDb.h"
#include "tests/support/CommitFailure.h"
#include "tests/support/PollingFakes.h"
#include "tests/support/RepeatedHour.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>
#include <set>

namespace {

// A LOG value whose transaction's commit the test database refuses.
constexpr double kRefused = 4242.5;

struct ImportFbBase : ::testing::Test {
    TestHome home;
    FakeMessageBoxes boxes;
    FakePollingWindow window;
    std::unique_ptr<KlDispatcher> disp;
    std::unique_ptr<KlDomain> root;
    std::unique_ptr<PollingControl> pc;
    std::unique_ptr<ImportControl> ic;
    FakeNode ftpNode, fileNode;
    KlDevice *ftp = nullptr;
    KlDevice *file = nullptr;
    int served = 0;

    // threaded: the stores through the store writer thread, as the program runs them.
    void start(bool threaded)
    {
        SetupFolders(home.ProgramDir());
        TheAppLog.Close();
        LogEvents = true;
        AdminMode = true;
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        TheModelServices = ModelServices{};
        ModelTestDb::FillInstallation(SettingsIniPath);
        // Channel rows of the two loggers, so that each channel has its own key.
        ASSERT_TRUE(ModelTestDb::AddLoggerChannels());
        ASSERT_TRUE(InstallMarkedCommitFailure(*TheDatabase.Connection, kRefused));
        // The dispatcher opens it again, with the store writer or without.
        TheDatabase.Close();
        TheDatabase.StoreThread = threaded;
        disp = std::make_unique<KlDispatcher>();
        ASSERT_EQ(TheDatabase.StoresThreaded(), threaded);
        root = std::make_unique<KlDomain>(0, QStringLiteral(" "), QStringLiteral(" "), 0);
        ASSERT_TRUE(root->LoadDomains());
        for (auto &d : root->Domains)
            d->LoadSettings();
        ASSERT_TRUE(disp->LoadDevices(root.get()));
        for (auto &d : disp->Devices) {
            if (d->NameShort == "Logger ftp")
                ftp = d.get();
            if (d->NameShort == "Logger file")
                file = d.get();
        }
        ASSERT_TRUE(ftp && file);
        ASSERT_EQ(ftp->ChannelCount(), 2);
        ASSERT_NE(ftp->GetChannel(0)->ChannelIdx, ftp->GetChannel(1)->ChannelIdx);
        ASSERT_NE(file->GetChannel(0)->ChannelIdx, 0);
        ftp->BindNode(&ftpNode);
        file->BindNode(&fileNode);
        window.Root = root.get();
        pc = std::make_unique<PollingControl>(&window);
        pc->AddRequestHooks(disp->Hooks);
        ic = std::make_unique<ImportControl>(*pc);
    }
    void TearDown() override
    {
        if (ic)
            ic->Shutdown();
        ic.reset();
        pc.reset();
        root.reset();
        disp.reset();
        TheDatabase.StoreThread = false;
        TheModelServices = ModelServices{};
        TheAppLog.Close();
        LogEvents = false;
        AdminMode = false;
    }

    void writeDevice(KlDevice *d, const std::map<QString, QString> &keys)
    {
        IniFile ini(SettingsIniPath);
        for (const auto &[k, v] : keys)
            ini.WriteString(QStringLiteral("DEVICE_") + QString::number(d->DeviceIdx), k, v);
        ini.UpdateFile();
    }
    // One job by hand from the device panel, to its end.
    void importByHand(KlDevice *d, int boundMs = 120000)
    {
        ic->Panel.ShowDevice(d);
        if (d->ConnectionKind == ConnectKind::Ftp)
            ic->Panel.BtnImportFTPClick();
        else
            ic->Panel.BtnImportFileClick();
        ++served;
        ASSERT_TRUE(WaitUntil([&] { return ic->Worker()->JobsServed() == served; }, boundMs));
        EXPECT_TRUE(ic->Panel.BtnImportFTP && ic->Panel.BtnImportFile);
    }
    static int count(const QString &sql, const FbParams &params = {})
    {
        auto q = TheDatabase.NewQuery();
        if (q && q->Query(sql, params) && q->Fetch())
            return q->AsInt(0);
        return -1;
    }
    int logRows(KlDevice *d, int channel) const
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID=?"), {int32_t(d->GetChannel(channel)->ChannelIdx)});
    }
    int errorRows(KlDevice *d, int channel, int code, bool open) const
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID=? AND ERR_CODE_ID=? AND ERR_END IS ")
                         + (open ? QStringLiteral("NULL") : QStringLiteral("NOT NULL")),
                     {int32_t(d->GetChannel(channel)->ChannelIdx), int32_t(code)});
    }
    // The counts the device shows after its import: the values imported (-1 when not
    // said) and those whose record was stored already (0 when not said).
    static int shownNumber(const KlDevice *d, const char *label, int unsaid)
    {
        const QString s = d->StatusText;
        const QString l = QString::fromUtf8(label) + QStringLiteral(": ");
        const int at = s.indexOf(l);
        if (at < 0)
            return unsaid;
        // The number's digits: a part said after it follows ";" or the status mark.
        QString digits;
        for (const QChar c : s.mid(at + l.size()))
            if (c.isDigit())
                digits += c;
            else
                break;
        return digits.toInt();
    }
    // An FTP server on 127.0.0.1 for the FTP device, "delete after import" as given; the
    // path of the device's file on it.
    std::unique_ptr<PyRig> ftpServer;
    QString serveFtp(bool deleteData)
    {
        const QString srv = home.Root() + "srv/";
        QDir().mkpath(srv + "GSM_LOGGER");
        ftpServer = std::make_unique<PyRig>(QStringList{"ftp", srv, "--user", "logger", "--password", "pw"},
                                            home.Root() + "rig.log");
        EXPECT_TRUE(ftpServer->Started());
        writeDevice(ftp, {{"FTP_IP", "127.0.0.1"}, {"FTP_Port", QString::number(ftpServer->Port())},
                          {"FTP_Login", "logger"}, {"FTP_Password", "pw"}, {"FTP_DelData", deleteData ? "1" : "0"}});
        IniFile ini(SettingsIniPath);  // the server answers: its time-outs are never waited out
        for (const char *key : {"ConnectTimeout", "ReadTimeout", "TransferTimeout"})
            ini.WriteInteger("Proxy", key, 30000);
        return srv + "GSM_LOGGER/" + ftp->FactoryNumb.trimmed() + ".txt";
    }
    static int shownCount(const KlDevice *d) { return shownNumber(d, "Импортировано записей", -1); }
    static int shownPresent(const KlDevice *d) { return shownNumber(d, "Уже были сохранены", 0); }
};

struct ImportFb : ImportFbBase, ::testing::WithParamInterface<bool> {
    void SetUp() override { start(GetParam()); }
};

} // namespace

TEST_P(ImportFb, FtpDeviceValuesAndErrorIntervalsArriveInTheDatabase)
{
    ASSERT_TRUE(PyftpdlibPresent());
    const QString srv = home.Root() + "srv/";
    // Device error 3 on channel 0 opens an interval, a value closes it; channel 1 gets
    // values with point and comma; one short line is one format error.
    const QByteArray data = "14.02.2024 10:00:00 Er.3 1.5\r\n"
                            "14.02.2024 10:01:00 Er.3 2,5\r\n"
                            "14.02.2024 10:02:00 7 3\r\n"
                            "14.02.2024 10:03:00 8\r\n"
                            "14.02.2024 10:04:00 9 Er.0\r\n";
    home.WriteFile(srv + "GSM_LOGGER/" + ftp->FactoryNumb.trimmed() + ".txt", data);
    PyRig rig({"ftp", srv, "--user", "logger", "--password", "pw"}, home.Root() + "rig.log");
    ASSERT_TRUE(rig.Started());
    writeDevice(ftp, {{"FTP_IP", "127.0.0.1"}, {"FTP_Port", QString::number(rig.Port())}, {"FTP_Login", "logger"},
                      {"FTP_Password", "pw"}, {"FTP_DelData", "0"}});
    {
        IniFile ini(SettingsIniPath);  // the server answers: its time-outs are never waited out
        for (const char *key : {"ConnectTimeout", "ReadTimeout", "TransferTimeout"})
            ini.WriteInteger("Proxy", key, 30000);
    }

    importByHand(ftp);
    // 1.5, 2.5, 7, 3, 9: five values; the short line stores nothing.
    EXPECT_EQ(shownCount(ftp), 5) << ftp->StatusText.toStdString() << home.ReadFile(DataDir + "Log.txt").toStdString();
    EXPECT_EQ(logRows(ftp, 0) + logRows(ftp, 1), 5);
    EXPECT_EQ(errorRows(ftp, 0, 32755, false), 1);  // opened 10:00, closed by 7 at 10:02
    EXPECT_EQ(errorRows(ftp, 1, 32767, true), 1);
    EXPECT_TRUE(ftpNode.text.startsWith(QString::fromUtf8("Logger ftp ¤ Импортировано записей: 5")));
    EXPECT_TRUE(ic->Panel.RzListBox_FTP.contains(QString::fromUtf8("  Строк с ошибками: 1")));
    EXPECT_TRUE(ic->Panel.RzListBox_FTP.contains(QString::fromUtf8("  Строк без ошибок: 4")));

    // Without FTP_DelData the file stays and is read again: its records are stored once,
    // and said to be stored already; its device errors are not opened a second time.
    EXPECT_TRUE(QFile::exists(srv + "GSM_LOGGER/" + ftp->FactoryNumb.trimmed() + ".txt"));
    importByHand(ftp);
    EXPECT_EQ(shownCount(ftp), 0) << ftp->StatusText.toStdString();
    EXPECT_EQ(shownPresent(ftp), 5) << ftp->StatusText.toStdString();
    EXPECT_EQ(logRows(ftp, 0) + logRows(ftp, 1), 5) << home.ReadFile(DataDir + "Log.txt").toStdString();
    EXPECT_EQ(errorRows(ftp, 0, 32755, false) + errorRows(ftp, 0, 32755, true), 1);
    EXPECT_EQ(errorRows(ftp, 1, 32767, true), 1);

    // With it, the file stays while a line of it was given up, and the device says why;
    // it goes once every line of it is stored.
    writeDevice(ftp, {{"FTP_DelData", "1"}});
    importByHand(ftp);
    EXPECT_EQ(logRows(ftp, 0) + logRows(ftp, 1), 5) << home.ReadFile(DataDir + "Log.txt").toStdString();
    const QString serverFile = srv + "GSM_LOGGER/" + ftp->FactoryNumb.trimmed() + ".txt";
    EXPECT_EQ(home.ReadFile(serverFile), data);
    EXPECT_TRUE(ftp->StatusText.contains(QString::fromUtf8("Данные не удалены: импортированы не все записи (Строк с ошибками: 1)")))
        << ftp->StatusText.toStdString();
    home.WriteFile(serverFile, QByteArray(data).replace("14.02.2024 10:03:00 8\r\n", ""));
    importByHand(ftp);
    EXPECT_EQ(logRows(ftp, 0) + logRows(ftp, 1), 5) << home.ReadFile(DataDir + "Log.txt").toStdString();
    EXPECT_FALSE(QFile::exists(serverFile));
}

TEST_P(ImportFb, FileDeviceCountShownIsCountStoredAndCancel)
{
    QByteArray data;
    for (int i = 0; i < 300; ++i)
        data += "15.02.2024 " + QByteArray::number(i / 60 + 10) + ":" + QByteArray::number(i % 60) + " "
                + QByteArray::number(i) + ",25 " + QByteArray::number(-i) + "\n";
    const QString path = home.WriteFile(ImportDir + "logger.txt", data);
    writeDevice(file, {{"File_PathData", path}});
    ic->Panel.DeleteDataFile = true;

    // Cancel after the first records: the count stored so far, and the file kept.
    int seen = 0;
    QObject::connect(&ic->Panel, &DeviceImportPanel::Changed, [&] {
        if (ic->Panel.RzProgressBarFILE.Complete == 20 && ++seen == 1)
            ic->Panel.BtnImportFileCancelClick();
    });
    importByHand(file);
    const int first = shownCount(file);
    EXPECT_GE(first, 40);
    EXPECT_LT(first, 600);
    EXPECT_EQ(logRows(file, 0) + logRows(file, 1), first);
    EXPECT_EQ(home.ReadFile(path), data);

    // The whole file: every value stored, those of the cancelled import once (and said
    // to be stored already), then the file emptied in place.
    importByHand(file);
    EXPECT_EQ(shownCount(file), 600 - first) << file->StatusText.toStdString();
    EXPECT_EQ(shownPresent(file), first);
    EXPECT_EQ(logRows(file, 0) + logRows(file, 1), 600);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

// The file's records reach the database in chunks of 64 records here (two channels, a
// close and a value each); a refused commit loses its chunk (through the writer, with
// whatever shared its commit): every value is stored or counted lost and logged, the
// count shown is what is stored, the import says the data was kept and the file stays.
// Chunks after a refused one are still stored. The import tried again stores each record
// once: those committed the first time are not stored a second time.
TEST_P(ImportFb, RefusedCommitsKeepTheFileAndCountEveryLostValue)
{
    const int records = 300, perChunk = 64;
    const int chunks = (records + perChunk - 1) / perChunk;
    const QDateTime t0(QDate(2024, 1, 1), QTime(0, 0));
    struct Case {
        const char *name;
        std::vector<int> refused;  // records whose first value is refused at its commit
    };
    std::vector<int> all(records);
    std::iota(all.begin(), all.end(), 0);
    const Case cases[] = {{"all committed", {}},
                          {"in the first chunk", {0}},
                          {"in a middle chunk", {150}},
                          {"the last record", {records - 1}},
                          {"two chunks apart", {10, 200}},
                          {"every record", all}};
    ic->Panel.DeleteDataFile = true;
    const QString kept =
        QString::fromUtf8(" !!! Данные не удалены: импортированы не все записи (не все значения сохранены в базе данных) !!!");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TheDatabase.ExecWrite(QStringLiteral("DELETE FROM LOG")));
        QByteArray data;
        for (int i = 0; i < records; ++i) {
            const bool refused = std::find(c.refused.begin(), c.refused.end(), i) != c.refused.end();
            data += t0.addSecs(60 * i).toString("dd.MM.yyyy HH:mm:ss").toLatin1() + " "
                    + (refused ? QByteArray::number(kRefused) : QByteArray::number(i)) + " 1\n";
        }
        const QString path = home.WriteFile(ImportDir + "chunks.txt", data);
        writeDevice(file, {{"File_PathData", path}});
        TheDatabase.FlushStores();
        const int64_t lost = TheDatabase.LostValues;
        const int64_t commits = TheDatabase.WriteCommits + TheDatabase.WriterCommits();

        importByHand(file);
        TheDatabase.FlushStores();
        const int rows = logRows(file, 0) + logRows(file, 1);
        EXPECT_EQ(shownCount(file), rows) << file->StatusText.toStdString();
        EXPECT_EQ(TheDatabase.LostValues - lost, 2 * records - rows);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE LOG_VALUE = ?"), {kRefused}), 0);
        const int64_t made = TheDatabase.WriteCommits + TheDatabase.WriterCommits() - commits;
        if (c.refused.empty()) {
            EXPECT_EQ(rows, 2 * records);
            EXPECT_EQ(QFileInfo(path).size(), 0);  // emptied once all is committed
            EXPECT_FALSE(ic->Panel.RzListBox_File.contains(kept));
            // Directly one commit a chunk; the writer may put waiting chunks into one.
            if (GetParam()) {
                EXPECT_GE(made, 1);
                EXPECT_LE(made, chunks);
            } else {
                EXPECT_EQ(made, chunks);
            }
        } else {
            EXPECT_EQ(home.ReadFile(path), data);  // kept
            EXPECT_TRUE(ic->Panel.RzListBox_File.contains(kept)) << ic->Panel.RzListBox_File.join('|').toStdString();
            EXPECT_TRUE(home.ReadFile(DataDir + "Log.txt").contains("An exception occured during add the new record."));
            // The refused records' chunks are lost, each whole.
            std::set<int> hit;
            for (int r : c.refused)
                hit.insert(r / perChunk);
            int chunkValues = 0;
            for (int k : hit)
                chunkValues += 2 * (std::min(records, (k + 1) * perChunk) - k * perChunk);
            if (GetParam())
                EXPECT_LE(rows, 2 * records - chunkValues);
            else
                EXPECT_EQ(rows, 2 * records - chunkValues);
        }

        // The same records again (the refused ones with a value the database takes now):
        // every record once, none twice, nothing lost, the file emptied.
        QByteArray again = data;
        again.replace(" " + QByteArray::number(kRefused) + " ", " 7 ");
        home.WriteFile(path, again);
        const int64_t lostBefore = TheDatabase.LostValues;
        importByHand(file);
        TheDatabase.FlushStores();
        EXPECT_EQ(logRows(file, 0) + logRows(file, 1), 2 * records);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM (SELECT CHANNEL_ID, LOG_TIME FROM LOG "
                                       "GROUP BY CHANNEL_ID, LOG_TIME HAVING COUNT(*) > 1)")),
                  0);
        EXPECT_EQ(shownCount(file), 2 * records - rows) << file->StatusText.toStdString();
        EXPECT_EQ(shownPresent(file), rows) << file->StatusText.toStdString();
        EXPECT_EQ(TheDatabase.LostValues, lostBefore);
        EXPECT_EQ(QFileInfo(path).size(), 0);
    }
}

// The count an import shows is of the rows it added: a time repeated in the file (here
// across chunks, as a clock set back writes it) is stored each time, and the same file
// imported again adds nothing and says all of its records were stored already, on the
// node, in the device panel's summary and in the log.
TEST_P(ImportFb, CountsSayWhatWasStoredAndWhatWasStoredAlready)
{
    const QDateTime t0(QDate(2024, 3, 1), QTime(0, 0));
    constexpr int kRecords = 300, kRepeated = 10;
    QByteArray data;
    auto line = [&](int i, int v) {
        return t0.addSecs(60 * i).toString("dd.MM.yyyy HH:mm:ss").toLatin1() + " " + QByteArray::number(v) + " "
               + QByteArray::number(-v) + "\n";
    };
    for (int i = 0; i < kRecords; ++i)
        data += line(i, i);
    data += line(kRepeated, 4242);  // the record of that time again, another value
    const QString path = home.WriteFile(ImportDir + "twice.txt", data);
    writeDevice(file, {{"File_PathData", path}});
    const QString log = DataDir + "Log.txt";
    const int64_t lost = TheDatabase.LostValues;

    struct Import {
        const char *name;
        int stored, present;
    };
    for (const Import &im : {Import{"first", 2 * kRecords + 2, 0}, Import{"again", 0, 2 * kRecords + 2}}) {
        SCOPED_TRACE(im.name);
        importByHand(file);
        TheDatabase.FlushStores();
        EXPECT_EQ(shownCount(file), im.stored) << file->StatusText.toStdString();
        EXPECT_EQ(shownPresent(file), im.present) << file->StatusText.toStdString();
        EXPECT_EQ(logRows(file, 0) + logRows(file, 1), 2 * kRecords + 2);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE LOG_VALUE = 4242")), 1);
        EXPECT_TRUE(ic->Panel.RzListBox_File.contains(QString::fromUtf8(" Импортировано записей: %1").arg(im.stored)))
            << ic->Panel.RzListBox_File.join('|').toStdString();
        EXPECT_EQ(ic->Panel.RzListBox_File.contains(QString::fromUtf8("  Уже были сохранены: %1").arg(im.present)),
                  im.present > 0)
            << ic->Panel.RzListBox_File.join('|').toStdString();
        const QString said = im.present > 0 ? QString::fromUtf8("Импортировано записей: %1; Уже были сохранены: %2").arg(im.stored).arg(im.present)
                                            : QString::fromUtf8("Импортировано записей: %1\n").arg(im.stored);
        EXPECT_TRUE(home.ReadFile(log).contains(said.toUtf8())) << home.ReadFile(log).toStdString();
    }
    EXPECT_EQ(TheDatabase.LostValues, lost);
}

// A record the file holds twice, in a group whose commit is refused: nothing of it is
// stored, and none of it is said to be stored already.
TEST_P(ImportFb, ARepeatedRecordWhoseCommitFailsIsNotStoredAlready)
{
    const QByteArray data = "01.01.2024 00:00:00 1 " + QByteArray::number(kRefused) + "\n01.01.2024 00:00:00 3 4\n";
    writeDevice(file, {{"File_PathData", home.WriteFile(ImportDir + "twice.txt", data)}});
    const int64_t lost = TheDatabase.LostValues;
    importByHand(file);
    TheDatabase.FlushStores();
    EXPECT_EQ(logRows(file, 0) + logRows(file, 1), 0);
    EXPECT_EQ(shownCount(file), 0) << file->StatusText.toStdString();
    EXPECT_EQ(shownPresent(file), 0) << file->StatusText.toStdString();
    EXPECT_EQ(TheDatabase.LostValues - lost, 4);
}

// Logger files as loggers and editors write them, through the real worker and store, for
// a file device and from the FTP server, with "delete after import" on, under the Kyiv
// zone and under UTC: every record is stored at its own wall-clock time (the hour the
// autumn change repeats, a clock set back, the hour the spring change skips), whatever
// the line ends and a leading byte-order mark; the same file imported again stores
// nothing; a file with a line given up keeps its bytes, and the device says why.
struct ImportFilesFb : ImportFbBase, ::testing::WithParamInterface<std::tuple<bool, const char *>> {
    // Set before anything runs: no thread reads the zone while it changes.
    ScopedTimeZone zone{std::get<1>(GetParam())};
    void SetUp() override { start(std::get<0>(GetParam())); }
};

TEST_P(ImportFilesFb, EveryRecordAtItsWallClockTimeOnce)
{
    auto lines = [](std::initializer_list<const char *> times, const QByteArray &end = "\n") {
        QByteArray d;
        int v = 0;
        for (const char *t : times) {
            ++v;
            d += QByteArray(t) + " " + QByteArray::number(v) + " " + QByteArray::number(100 + v) + end;
        }
        return d;
    };
    struct Case {
        const char *name;
        QByteArray data;
        QStringList times;  // channel 0's LOG times, in order
        bool kept;          // a line given up: the file stays
    };
    const QStringList autumn = {"2026-10-25T02:59:00", "2026-10-25T03:00:00", "2026-10-25T03:00:00",
                                "2026-10-25T03:30:00", "2026-10-25T03:30:00", "2026-10-25T04:00:00"};
    const QStringList setBack = {"2024-05-02T10:00:00", "2024-05-02T10:01:00", "2024-05-02T10:01:00",
                                 "2024-05-02T10:02:00", "2024-05-02T10:02:00", "2024-05-02T10:03:00"};
    const QStringList spring = {"2026-03-29T02:59:00", "2026-03-29T03:00:00", "2026-03-29T03:30:00",
                                "2026-03-29T03:59:59", "2026-03-29T04:00:00"};
    const QStringList plain = {"2024-05-02T10:00:00", "2024-05-02T10:01:00", "2024-05-02T10:02:00"};
    const Case cases[] = {
        {"the repeated autumn hour",
         lines({"25.10.2026 02:59", "25.10.2026 03:00", "25.10.2026 03:30", "25.10.2026 03:00", "25.10.2026 03:30",
                "25.10.2026 04:00"}),
         autumn, false},
        {"a clock set back",
         lines({"02.05.2024 10:00", "02.05.2024 10:01", "02.05.2024 10:02", "02.05.2024 10:01", "02.05.2024 10:02",
                "02.05.2024 10:03"}),
         setBack, false},
        {"the spring gap",
         lines({"29.03.2026 02:59", "29.03.2026 03:00", "29.03.2026 03:30", "29.03.2026 03:59:59", "29.03.2026 04:00"}),
         spring, false},
        {"CR", lines({"02.05.2024 10:00", "02.05.2024 10:01", "02.05.2024 10:02"}, "\r"), plain, false},
        {"CR LF", lines({"02.05.2024 10:00", "02.05.2024 10:01", "02.05.2024 10:02"}, "\r\n"), plain, false},
        {"a byte-order mark", "\xEF\xBB\xBF" + lines({"02.05.2024 10:00", "02.05.2024 10:01", "02.05.2024 10:02"}),
         plain, false},
        {"a line given up",
         lines({"02.05.2024 10:00", "02.05.2024 10:01"}) + "02.05.2024 10:01:30 7\n"
             + lines({"02.05.2024 10:02"}).replace(" 1 101", " 3 103"),
         plain, true},
    };
    ASSERT_TRUE(PyftpdlibPresent());
    const QString remote = serveFtp(true);
    ic->Panel.DeleteDataFile = true;
    const QString local = home.Root() + "import/logger.txt";
    writeDevice(file, {{"File_PathData", local}});

    for (KlDevice *d : {file, ftp}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(d == file ? "file device, " : "FTP device, ") + c.name);
            ASSERT_TRUE(TheDatabase.ExecWrite(QStringLiteral("DELETE FROM LOG")));
            const QString path = d == file ? local : remote;
            const int values = 2 * int(c.times.size());
            for (const bool again : {false, true}) {
                SCOPED_TRACE(again ? "imported again" : "imported");
                home.WriteFile(path, c.data);
                importByHand(d);
                TheDatabase.FlushStores();
                EXPECT_EQ(shownCount(d), again ? 0 : values) << d->StatusText.toStdString();
                EXPECT_EQ(shownPresent(d), again ? values : 0) << d->StatusText.toStdString();
                EXPECT_EQ(logRows(d, 0) + logRows(d, 1), values);
                QStringList times;
                auto q = TheDatabase.NewQuery();
                ASSERT_TRUE(q->Query(QStringLiteral("SELECT LOG_TIME FROM LOG WHERE CHANNEL_ID=? ORDER BY LOG_TIME"),
                                     {int32_t(d->GetChannel(0)->ChannelIdx)}));
                while (q->Fetch())
                    times << q->AsDateTime(0).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
                EXPECT_EQ(times, c.times);
                if (c.kept) {
                    EXPECT_EQ(home.ReadFile(path), c.data);
                    EXPECT_TRUE(d->StatusText.contains(QString::fromUtf8("Данные не удалены: импортированы не все "
                                                                         "записи (Строк с ошибками: 1)")))
                        << d->StatusText.toStdString();
                    EXPECT_TRUE(home.ReadFile(DataDir + "Log.txt")
                                    .contains(QString::fromUtf8("(Строк с ошибками: 1) !!!").toUtf8()));
                } else if (d == file) {
                    EXPECT_EQ(QFileInfo(path).size(), 0);
                } else {
                    EXPECT_FALSE(QFile::exists(path));
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StoresAndZones, ImportFilesFb,
                         ::testing::Combine(::testing::Values(false, true), ::testing::Values("Europe/Kyiv", "UTC")),
                         [](const ::testing::TestParamInfo<std::tuple<bool, const char *>> &i) {
                             return std::string(std::get<0>(i.param) ? "Writer" : "Direct")
                                    + (std::string(std::get<1>(i.param)) == "UTC" ? "Utc" : "Kyiv");
                         });

// The hour the autumn change repeats, written by a logger on summer time into files that
// its device lets go after each import (a file device's file emptied, the FTP server's
// deleted), under the Kyiv zone: wherever the imports split the two passes, each of the
// two imports stores its own values and the hour is stored in full. A file read again
// because it stays (deletion off) stores nothing twice, also when the logger then adds
// the rest of the hour to it.
struct ImportSplitHourFb : ImportFbBase, ::testing::WithParamInterface<bool> {
    ScopedTimeZone zone{"Europe/Kyiv"};
    void SetUp() override { start(GetParam()); }

    // Records i to j - 1 of the night, the values i + 1 and 100 + i + 1 on the two channels.
    static QByteArray night(int i, int j, const QByteArray &date = "25.10.2026")
    {
        static const char *const times[] = {"02:40", "03:00", "03:30", "03:50", "03:00", "03:30", "03:50", "04:10"};
        QByteArray d;
        for (int k = i; k < j; ++k)
            d += date + " " + QByteArray(times[k]) + " " + QByteArray::number(k + 1) + " "
                 + QByteArray::number(101 + k) + "\n";
        return d;
    }
    static constexpr int kNight = 8;
    static constexpr const char *kWhole = "02:40=1 03:00=2 03:30=3 03:50=4 03:00=5 03:30=6 03:50=7 04:10=8";
    QString local;   // the file device's data file
    QString remote;  // the FTP device's file on the server (deleting its data)

    void serve()
    {
        ASSERT_TRUE(PyftpdlibPresent());
        remote = serveFtp(true);
        local = home.Root() + "import/logger.txt";
        writeDevice(file, {{"File_PathData", local}});
    }
    // Whether the device lets its file go after the import.
    void deleting(KlDevice *d, bool on)
    {
        if (d == file)
            ic->Panel.DeleteDataFile = on;
        else
            writeDevice(ftp, {{"FTP_DelData", on ? "1" : "0"}});
    }
    // One import of the records [i, j) as the file holds them: those stored and those
    // stored already (values, two channels), and whether the file was let go.
    void import(KlDevice *d, int i, int j, int stored, int present, bool letGo, const QByteArray &date = "25.10.2026")
    {
        SCOPED_TRACE(testing::Message() << "records " << i << " to " << j);
        const QString path = d == file ? local : remote;
        home.WriteFile(path, night(i, j, date));
        importByHand(d);
        TheDatabase.FlushStores();
        EXPECT_EQ(shownCount(d), stored) << d->StatusText.toStdString();
        EXPECT_EQ(shownPresent(d), present) << d->StatusText.toStdString();
        if (d == file)
            EXPECT_EQ(QFileInfo(path).size(), letGo ? 0 : night(i, j, date).size());
        else
            EXPECT_EQ(QFile::exists(path), !letGo);
    }
    // The program ended and started again over the same data folder and database.
    void restart()
    {
        ic->Shutdown();
        ic.reset();
        ic = std::make_unique<ImportControl>(*pc);
        served = 0;
    }
    // Channel 0's rows as "time=value" in the order of the values.
    std::string logTimes(KlDevice *d) const
    {
        QStringList times;
        auto q = TheDatabase.NewQuery();
        if (q && q->Query(QStringLiteral("SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID=? ORDER BY LOG_VALUE"),
                          {int32_t(d->GetChannel(0)->ChannelIdx)}))
            while (q->Fetch())
                times << q->AsDateTime(0).toString(QStringLiteral("HH:mm")) + "=" + QString::number(q->AsDouble(1));
        return times.join(' ').toStdString();
    }
};

TEST_P(ImportSplitHourFb, TheRepeatedHourIsStoredWholeWhateverTheImportsBetweenItsPasses)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    for (KlDevice *d : {file, ftp}) {
        // Inside the first pass, between the passes, inside the second.
        for (int k : {3, 4, 5}) {
            SCOPED_TRACE(testing::Message() << (d == file ? "file device" : "FTP device") << ", split before " << k);
            ASSERT_TRUE(TheDatabase.ExecWrite(QStringLiteral("DELETE FROM LOG")));
            deleting(d, true);
            import(d, 0, k, 2 * k, 0, true);
            import(d, k, kNight, 2 * (kNight - k), 0, true);
            EXPECT_EQ(logTimes(d), kWhole);
        }
        // Three imports; the middle file (the start of the second pass) stays (deletion
        // off) and is read twice, then the logger adds the rest to it and it is let go.
        for (const auto &[i, j] : {std::pair{4, 6}}) {
            SCOPED_TRACE(testing::Message() << (d == file ? "file device" : "FTP device") << ", split at " << i << " and "
                                            << j);
            ASSERT_TRUE(TheDatabase.ExecWrite(QStringLiteral("DELETE FROM LOG")));
            deleting(d, true);
            import(d, 0, i, 2 * i, 0, true);
            deleting(d, false);
            import(d, i, j, 2 * (j - i), 0, false);
            import(d, i, j, 0, 2 * (j - i), false);
            deleting(d, true);
            import(d, i, kNight, 2 * (kNight - j), 2 * (j - i), true);
            EXPECT_EQ(logTimes(d), kWhole);
        }
    }
}

// The program restarted between the two passes (the import control ended and made anew
// over the same data folder, as a service restart or a reboot does): what the file let go
// carried comes back, so the second pass is stored and said to be imported, not taken as
// stored already. Read again after another restart (deletion off), that file stores
// nothing twice; once the records went past the hour, nothing is carried any more.
TEST_P(ImportSplitHourFb, TheRepeatedHourSplitByARestartIsStoredWhole)
{
    const QDate date = NextRepeatedDate();
    ASSERT_TRUE(date.isValid());
    const QByteArray day = date.toString(QStringLiteral("dd.MM.yyyy")).toLatin1();
    ASSERT_NO_FATAL_FAILURE(serve());
    // What a device no longer in the model carried goes at the first save.
    qint64 start = 0, end = 0;
    ASSERT_TRUE(LocalRepeatedSpan(date, start, end));
    const int gone = 999999;
    ImportCarried before;
    before[gone].channels = 1;
    before[gone].times[start] = {end, {1}};
    ASSERT_TRUE(SaveImportCarry(ImportCarryPath(), before, {}, WallClockNowMs()));
    restart();
    for (KlDevice *d : {file, ftp}) {
        for (int k : {3, 4, 5}) {
            SCOPED_TRACE(testing::Message() << (d == file ? "file device" : "FTP device") << ", restart before " << k);
            ASSERT_TRUE(TheDatabase.ExecWrite(QStringLiteral("DELETE FROM LOG")));
            deleting(d, true);
            import(d, 0, k, 2 * k, 0, true, day);
            const ImportCarried saved = LoadImportCarry(ImportCarryPath(), WallClockNowMs());
            EXPECT_EQ(saved.size(), 1u);
            EXPECT_EQ(saved.count(d->DeviceIdx), 1u);
            restart();
            deleting(d, false);
            import(d, k, kNight, 2 * (kNight - k), 0, false, day);
            restart();
            import(d, k, kNight, 0, 2 * (kNight - k), false, day);
            deleting(d, true);
            import(d, k, kNight, 0, 2 * (kNight - k), true, day);
            EXPECT_EQ(logTimes(d), kWhole);
            EXPECT_FALSE(QFile::exists(ImportCarryPath()));
        }
    }
}

// A logger's file of an old autumn night imported weeks later, with the program restarted
// between its two files, and the second file coming weeks after the first: the counts the
// first import carried are kept for a bound counted from that import, never from the hour,
// so the second pass is stored, not taken as stored already.
TEST_P(ImportSplitHourFb, AnOldRepeatedHourImportedLateAcrossARestartIsStoredWhole)
{
    static std::atomic<qint64> today{0};
    struct Clock {
        Clock() { SetWallClock([] { return today.load(); }); }
        ~Clock() { SetWallClock(nullptr); }
    } clock;
    const auto wall = [](const QDate &d) { return QDateTime(d, QTime(12, 0), Qt::UTC).toMSecsSinceEpoch(); };
    ASSERT_NO_FATAL_FAILURE(serve());
    for (KlDevice *d : {file, ftp}) {
        SCOPED_TRACE(d == file ? "file device" : "FTP device");
        ASSERT_TRUE(TheDatabase.ExecWrite(QStringLiteral("DELETE FROM LOG")));
        today = wall(QDate(2026, 12, 15));
        restart();
        deleting(d, true);
        import(d, 0, 4, 8, 0, true);
        today = wall(QDate(2027, 2, 10));
        restart();
        deleting(d, true);
        import(d, 4, kNight, 8, 0, true);
        EXPECT_EQ(logTimes(d), kWhole);
    }
}

// A damaged carry file costs its counts and one log line, said once across restarts; the
// import works on and writes the file anew.
TEST_P(ImportSplitHourFb, ADamagedCarryFileIsIgnoredWithOneLogLine)
{
    const QByteArray day = NextRepeatedDate().toString(QStringLiteral("dd.MM.yyyy")).toLatin1();
    ASSERT_NO_FATAL_FAILURE(serve());
    home.WriteFile(ImportCarryPath(), QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0\n\xff\xfe", 14));
    restart();
    EXPECT_EQ(home.ReadFile(DataDir + "Log.txt").count("Import carry"), 1) << home.ReadFile(DataDir + "Log.txt").toStdString();
    // Said once: the next start, before any import, finds nothing to say.
    restart();
    EXPECT_EQ(home.ReadFile(DataDir + "Log.txt").count("Import carry"), 1) << home.ReadFile(DataDir + "Log.txt").toStdString();
    deleting(file, true);
    import(file, 0, 4, 8, 0, true, day);
    EXPECT_TRUE(home.ReadFile(ImportCarryPath()).startsWith("ZARVI import carry 2\n"));
    restart();
    deleting(file, true);
    import(file, 4, kNight, 8, 0, true, day);
    EXPECT_EQ(logTimes(file), kWhole);
    EXPECT_EQ(home.ReadFile(DataDir + "Log.txt").count("Import carry"), 1);
}

// Through the store writer, as the program runs: the numbering is the worker's, whatever the store.
INSTANTIATE_TEST_SUITE_P(Stores, ImportSplitHourFb, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Writer" : "Direct"; });

// The order of a channel's intervals (opened by the logger's error codes, closed by the
// next value) across chunk boundaries, with the rows of both channels.
TEST_P(ImportFb, IntervalsAcrossChunksInTheirOrder)
{
    const QDateTime t0(QDate(2024, 2, 1), QTime(0, 0));
    const int records = 300;
    using Token = std::function<QByteArray(int)>;  // a channel's token of record i
    auto errors = [](std::vector<std::tuple<int, int, int>> spans) {  // first, last, Er number
        return [spans](int i) {
            for (const auto &[first, last, er] : spans)
                if (i >= first && i <= last)
                    return "Er." + QByteArray::number(er);
            return QByteArray::number(i) + ".5";
        };
    };
    struct Case {
        const char *name;
        Token ch0, ch1;
        QStringList intervals;  // channel, code, first record, record closing it or "open"; in ERRS_IDX order
    };
    const Case cases[] = {
        {"an error over a chunk boundary, closed in the next chunk",
         errors({{60, 70, 3}}), errors({}), {"0 32755 60 71"}},
        {"two codes open at once, closed together chunks later, beside one left open",
         errors({{100, 127, 1}, {128, 199, 3}}), errors({{10, 299, 0}}),
         {"1 32767 10 open", "0 32753 100 200", "0 32755 128 200"}},
        {"one code again after each close, the last open at the end",
         errors({{5, 6, 3}, {63, 64, 3}, {299, 299, 3}}), errors({{64, 64, 1}}),
         {"0 32755 5 7", "0 32755 63 65", "1 32753 64 65", "0 32755 299 open"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TheDatabase.ExecWrite(QStringLiteral("DELETE FROM LOG")));
        ASSERT_TRUE(TheDatabase.ExecWrite(QStringLiteral("DELETE FROM ERRORS_LOG")));
        QByteArray data;
        int values = 0;
        for (int i = 0; i < records; ++i) {
            const QByteArray a = c.ch0(i), b = c.ch1(i);
            values += !a.startsWith("Er.") + !b.startsWith("Er.");
            data += t0.addSecs(60 * i).toString("dd.MM.yyyy HH:mm:ss").toLatin1() + " " + a + " " + b + "\n";
        }
        writeDevice(file, {{"File_PathData", home.WriteFile(ImportDir + "order.txt", data)}});
        importByHand(file);
        EXPECT_EQ(shownCount(file), values);
        EXPECT_EQ(logRows(file, 0) + logRows(file, 1), values);

        QStringList got;
        auto q = TheDatabase.NewQuery();
        ASSERT_TRUE(q->Query(QStringLiteral("SELECT CHANNEL_ID, ERR_CODE_ID, ERR_START, ERR_END FROM ERRORS_LOG "
                                            "ORDER BY ERRS_IDX")));
        while (q->Fetch()) {
            const int ch = q->AsInt(0) == file->GetChannel(0)->ChannelIdx ? 0 : 1;
            got << QStringLiteral("%1 %2 %3 %4")
                       .arg(ch)
                       .arg(q->AsInt(1))
                       .arg(FbWallClock(t0).secsTo(q->AsDateTime(2)) / 60)
                       .arg(q->IsNull(3) ? QStringLiteral("open") : QString::number(FbWallClock(t0).secsTo(q->AsDateTime(3)) / 60));
        }
        EXPECT_EQ(got, c.intervals);
    }
}

// The worker stopped while the writer cannot get on (a close waits for a lock held
// elsewhere) and the import's chunks are queued: the worker ends without waiting it out,
// reports nothing, keeps the file; the writer stores every chunk it was given.
struct ImportFbWriter : ImportFb {};

TEST_P(ImportFbWriter, StoppedWhileChunksAreQueuedKeepsTheFileAndStoresThem)
{
    const int records = 3000;  // more chunks than may wait at a time
    const QDateTime t0(QDate(2024, 1, 1), QTime(0, 0));
    QByteArray data;
    for (int i = 0; i < records; ++i)
        data += t0.addSecs(60 * i).toString("dd.MM.yyyy HH:mm:ss").toLatin1() + " " + QByteArray::number(i) + " 2\n";
    const QString path = home.WriteFile(ImportDir + "queued.txt", data);
    writeDevice(file, {{"File_PathData", path}});
    ic->Panel.DeleteDataFile = true;
    IntervalHold hold;
    ASSERT_TRUE(hold.Hold(file->GetChannel(0)->ChannelIdx));
    const int64_t lost = TheDatabase.LostValues;

    ic->Panel.ShowDevice(file);
    ic->Panel.BtnImportFileClick();
    // The worker hands chunks over until too many wait for their commits, then waits.
    ASSERT_TRUE(WaitUntil([&] { return ic->Panel.RzProgressBarFILE.Complete >= int(StoreOutcomes::kInFlight) * 64; },
                          60000));
    EXPECT_LT(ic->Panel.RzProgressBarFILE.Complete, records);
    EXPECT_EQ(ic->Worker()->JobsServed(), 0);

    ic->Shutdown();
    const int handed = ic->Panel.RzProgressBarFILE.Complete;
    EXPECT_EQ(home.ReadFile(path), data);
    EXPECT_FALSE(file->StatusText.contains(QString::fromUtf8("Импортировано записей")));

    hold.Release();
    TheDatabase.FlushStores();
    EXPECT_EQ(TheDatabase.LostValues, lost);
    EXPECT_EQ(logRows(file, 0) + logRows(file, 1), 2 * handed);
    EXPECT_EQ(errorRows(file, 0, 32755, true), 0);  // the held interval closed by the first value
}

// Records per second from a 100 000-record file into the embedded database; run with
// ZARVI_BENCH=1 (the figure goes to docs/performance.md).
TEST_P(ImportFb, Benchmark)
{
    if (qEnvironmentVariableIsEmpty("ZARVI_BENCH"))
        GTEST_SKIP() << "set ZARVI_BENCH=1 to run";
    const int records = qEnvironmentVariableIntValue("ZARVI_BENCH_RECORDS") > 0
                            ? qEnvironmentVariableIntValue("ZARVI_BENCH_RECORDS")
                            : 100000;
    QByteArray data;
    const QDateTime t0(QDate(2024, 1, 1), QTime(0, 0));
    for (int i = 0; i < records; ++i)
        data += t0.addSecs(60 * i).toString("dd.MM.yyyy HH:mm:ss").toLatin1() + " " + QByteArray::number(i % 1000) + ".5 "
                + QByteArray::number(i % 77) + "\n";
    const QString path = home.WriteFile(ImportDir + "bench.txt", data);
    writeDevice(file, {{"File_PathData", path}});
    QElapsedTimer t;
    t.start();
    importByHand(file, 3600 * 1000);
    const double s = t.elapsed() / 1000.0;
    EXPECT_EQ(shownCount(file), 2 * records);

    // The engine's own rate in the same run: the same rows, one prepared insert per row in
    // one transaction.
    FbTransaction tra(TheDatabase.Connection.get(), FbTransaction::Kind::ConcurrencyWrite);
    FbStatement st(TheDatabase.Connection.get(), &tra);
    ASSERT_TRUE(st.Prepare(QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (?, ?, ?)")));
    const int32_t ch0 = file->GetChannel(0)->ChannelIdx, ch1 = file->GetChannel(1)->ChannelIdx;
    t.restart();
    for (int i = 0; i < records; ++i) {
        const QDateTime at = t0.addSecs(60 * i);
        ASSERT_TRUE(st.Execute({ch0, i % 1000 + 0.5, at}));
        ASSERT_TRUE(st.Execute({ch1, double(i % 77), at}));
    }
    ASSERT_TRUE(tra.Commit());
    const double engine = t.elapsed() / 1000.0;
    std::printf("BENCH %s records=%d values=%d seconds=%.1f records_per_second=%.0f; one transaction %.1f s, "
                "%.0f values/s; import %.2f of it\n",
                GetParam() ? "store-writer" : "direct", records, 2 * records, s, records / s, engine,
                2 * records / engine, engine / s);
}

INSTANTIATE_TEST_SUITE_P(Stores, ImportFb, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Writer" : "Direct"; });
// The direct store has no queue to be stopped with.
INSTANTIATE_TEST_SUITE_P(Stores, ImportFbWriter, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool> &) { return "Writer"; });

// The file logger deleted (as the tree deletes it: its row and values gone beside the
// window, then out of the model) while its import runs, between two chunks of its file:
// nothing it stored stays, the chunks that arrive afterwards store nothing and touch
// neither the deleted device nor its node, the import ends, and the worker goes on with
// the next job: a device made afterwards is imported as its own.
TEST_P(ImportFb, ChunksArrivingAfterTheirDeviceWasDeletedStoreNothing)
{
    boxes.answer = MsgBox::IdYes;
    QByteArray data;
    for (int i = 0; i < 300; ++i)
        data += "15.02.2024 " + QByteArray::number(i / 60 + 10) + ":" + QByteArray::number(i % 60) + " "
                + QByteArray::number(i) + ",25 " + QByteArray::number(-i) + "\n";
    const QString path = home.WriteFile(ImportDir + "logger.txt", data);
    writeDevice(file, {{"File_PathData", path}});
    const int deviceId = file->DeviceIdx;
    const std::vector<int> channels{file->GetChannel(0)->ChannelIdx, file->GetChannel(1)->ChannelIdx};
    const auto rowsOfDeleted = [&] {
        int n = 0;
        for (int id : channels)
            n += count(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID=?"), {int32_t(id)});
        return n;
    };
    const int typeId = file->FactoryId();
    const uint16_t address = uint16_t(file->RsAddress);
    KlDomain *site = file->Domain;

    // A chunk's progress arrives: on the window's next turn, after that chunk, the
    // administrator deletes the device; the tree's node shows another then.
    bool deleted = false;
    QString nodeAtDeletion;
    MaintenanceQueue queue;
    QObject::connect(&ic->Panel, &DeviceImportPanel::Changed, [&] {
        if (ic->Panel.RzProgressBarFILE.Complete < 20 || deleted)
            return;
        deleted = true;
        QTimer::singleShot(0, [&] {
            ic->Panel.ShowDevice(nullptr);
            SubmitTreeDeletion(queue, QStringLiteral("deletion"), {TreeRowsDeletion::Kind::Device, deviceId, {}, {}},
                               QStringLiteral("the file logger"), [&](bool ok, const QString &error) {
                                   EXPECT_TRUE(ok) << error.toStdString();
                                   ASSERT_TRUE(disp->RemoveDevice(file));
                                   nodeAtDeletion = fileNode.text;
                                   file = nullptr;
                               });
        });
    });
    KlDevice *gone = file;
    ic->Panel.ShowDevice(gone);
    ic->Panel.BtnImportFileClick();
    ++served;
    ASSERT_TRUE(WaitUntil([&] { return ic->Worker()->JobsServed() == served && file == nullptr && queue.Pending() == 0; },
                          120000));
    if (TheDatabase.StoresThreaded())
        TheDatabase.FlushStores();
    EXPECT_EQ(rowsOfDeleted(), 0) << "values of the deleted device stored after its deletion";
    EXPECT_EQ(fileNode.text, nodeAtDeletion) << "its node was written after the deletion";
    EXPECT_EQ(home.ReadFile(path), data) << "the file of an import cut short stays";
    EXPECT_EQ(disp->ReleaseParked(), 0) << "the deleted device is freed once its job let it go";

    // The worker goes on: a device of the same type, made now, imports the same file.
    KlDevice *next = disp->AddDevice(0, typeId, address, site, true);
    ASSERT_NE(next, nullptr);
    next->ConnectionKind = ConnectKind::File;
    ASSERT_EQ(next->ChannelCount(), 2);
    writeDevice(next, {{"File_PathData", path}});
    importByHand(next);
    if (TheDatabase.StoresThreaded())
        TheDatabase.FlushStores();
    EXPECT_EQ(shownCount(next), 600) << next->StatusText.toStdString();
    EXPECT_EQ(logRows(next, 0) + logRows(next, 1), 600);
    EXPECT_EQ(rowsOfDeleted(), 0);
}
