// The data-logger import end to end: the model, polling's import ring, the worker against
// an FTP server on 127.0.0.1 and the stores in a real embedded database.

#include "comm/ImportControl.h"
#include "comm/PollingControl.h"
#include "core/Db.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "rig_support.h"
#include "tests/core/ModelTestDb.h"
#include "tests/support/CommitFailure.h"
#include "tests/support/PollingFakes.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

namespace {

struct ImportFb : ::testing::Test {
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

    void SetUp() override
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
        disp = std::make_unique<KlDispatcher>();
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
        if (d->ConnectionKind == 3)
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
    // The count the device shows after its import.
    static int shownCount(const KlDevice *d)
    {
        const QString s = d->StatusText;
        const int colon = s.lastIndexOf(QLatin1Char(':'));
        return colon < 0 ? -1 : s.mid(colon + 1).trimmed().toInt();
    }
};

} // namespace

TEST_F(ImportFb, FtpDeviceValuesAndErrorIntervalsArriveInTheDatabase)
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
    EXPECT_TRUE(ftpNode.Text.startsWith(QString::fromUtf8("Logger ftp ¤ Импортировано записей: 5")));
    EXPECT_TRUE(ic->Panel.RzListBox_FTP.contains(QString::fromUtf8("  Строк с ошибками: 1")));
    EXPECT_TRUE(ic->Panel.RzListBox_FTP.contains(QString::fromUtf8("  Строк без ошибок: 4")));

    // Without FTP_DelData the file stays and is read again: its values twice, its
    // device errors not opened a second time.
    EXPECT_TRUE(QFile::exists(srv + "GSM_LOGGER/" + ftp->FactoryNumb.trimmed() + ".txt"));
    importByHand(ftp);
    EXPECT_EQ(logRows(ftp, 0) + logRows(ftp, 1), 10) << home.ReadFile(DataDir + "Log.txt").toStdString();
    EXPECT_EQ(errorRows(ftp, 0, 32755, false) + errorRows(ftp, 0, 32755, true), 1);
    EXPECT_EQ(errorRows(ftp, 1, 32767, true), 1);

    // With it, the file goes once every record is stored.
    writeDevice(ftp, {{"FTP_DelData", "1"}});
    importByHand(ftp);
    EXPECT_EQ(logRows(ftp, 0) + logRows(ftp, 1), 15) << home.ReadFile(DataDir + "Log.txt").toStdString();
    EXPECT_FALSE(QFile::exists(srv + "GSM_LOGGER/" + ftp->FactoryNumb.trimmed() + ".txt"));
}

TEST_F(ImportFb, FileDeviceCountShownIsCountStoredAndCancel)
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

    // The whole file: every value stored, then the file emptied in place.
    importByHand(file);
    EXPECT_EQ(shownCount(file), 600);
    EXPECT_EQ(logRows(file, 0) + logRows(file, 1), first + 600);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

// The file's records reach the database in chunks, one commit each; a chunk whose commit
// fails is counted as lost and keeps the file.
TEST_F(ImportFb, ChunksCommitOnceEachAndAFailedCommitKeepsTheFile)
{
    // 600 values; each record asks for four stores (a close and a value per channel), so a
    // chunk holds 64 records: five chunks.
    const int records = 300;
    QByteArray data;
    const QDateTime t0(QDate(2024, 1, 1), QTime(0, 0));
    for (int i = 0; i < records; ++i)
        data += t0.addSecs(60 * i).toString("dd.MM.yyyy HH:mm:ss").toLatin1() + " " + QByteArray::number(i) + " 1\n";
    const QString path = home.WriteFile(ImportDir + "chunks.txt", data);
    writeDevice(file, {{"File_PathData", path}});
    ic->Panel.DeleteDataFile = true;
    ASSERT_TRUE(InstallCommitFailure()) << TheDatabase.Connection->LastError().toStdString();

    ASSERT_TRUE(SetCommitFailure(true));
    const int64_t lost = TheDatabase.LostValues;
    int64_t commits = TheDatabase.WriteCommits;
    importByHand(file);
    ASSERT_TRUE(SetCommitFailure(false));
    EXPECT_EQ(shownCount(file), 0);
    EXPECT_EQ(TheDatabase.LostValues - lost, 2 * records);
    EXPECT_EQ(TheDatabase.WriteCommits, commits);
    EXPECT_EQ(logRows(file, 0) + logRows(file, 1), 0);
    EXPECT_EQ(home.ReadFile(path), data);  // not emptied

    commits = TheDatabase.WriteCommits;
    importByHand(file);
    EXPECT_EQ(shownCount(file), 2 * records);
    EXPECT_EQ(TheDatabase.WriteCommits, commits + (records + 63) / 64);
    EXPECT_EQ(logRows(file, 0), records);
    EXPECT_EQ(logRows(file, 1), records);
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

// Records per second from a 100 000-record file into the embedded database; run with
// ZARVI_BENCH=1 (the figure goes to docs/performance.md).
TEST_F(ImportFb, Benchmark)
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
    std::printf("BENCH records=%d values=%d seconds=%.1f records_per_second=%.0f\n", records, 2 * records, s,
                records / s);
}
