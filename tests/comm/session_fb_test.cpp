// The session: one owner of the model, the rings and the workers, stopping in one order.
// A rebuild while an FTP import runs with jobs waiting in the import ring, and a stop
// while a polling job waits inside its hand-over: no event loop runs meanwhile, every
// job is released (PendingJobs back to 0), nothing is freed under a worker, and the new
// model works. Real embedded Firebird, an FTP server and a Modbus TCP server on 127.0.0.1.

#include "comm/ImportControl.h"
#include "comm/PollingControl.h"
#include "comm/Session.h"
#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "tests/support/PyRig.h"
#include "tests/core/ModelTestDb.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QDir>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Liveness only: the stop waits for no hand-over time-out and no event loop; on a busy
// machine it still ends far below this.
constexpr int kStopBoundMs = 10000;

struct SessionFb : ::testing::Test {
    TestHome home;
    FakeMessageBoxes boxes;
    ModelTestDb::Installation inst;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ResetMainSettings();
        SafeMode = false;
        AdminMode = true;
    }
    // The databases; a peer process is started before (a child started later would
    // inherit the embedded engine's lock files and make the database's reopening at a
    // rebuild fail as "opened with engine instance, incompatible with current").
    void install()
    {
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        inst = ModelTestDb::FillInstallation(SettingsIniPath);
        ASSERT_TRUE(ModelTestDb::AddLoggerChannels());
    }
    void TearDown() override
    {
        TheDatabase.Close();
        ResetMainSettings();
        AdminMode = false;
    }
    static int deviceIdx(const char *name) { return ModelTestDb::DeviceKey(name); }
    static void writeDevice(int idx, const std::map<QString, QString> &keys)
    {
        ASSERT_TRUE(ModelTestDb::WriteDeviceSettings(SettingsIniPath, idx, keys));
    }
    static KlDevice *device(Session &s, const char *name)
    {
        for (const auto &d : s.Dispatcher()->Devices)
            if (d && d->NameShort == QLatin1String(name))
                return d.get();
        return nullptr;
    }
    static int logRows(KlDevice *d)
    {
        int n = 0;
        for (int c = 0; c < d->ChannelCount(); ++c)
            n += ModelTestDb::QueryInt(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID=?"), {int32_t(d->GetChannel(c)->ChannelIdx)});
        return n;
    }
    static bool allIdle(Session &s)
    {
        for (const auto &d : s.Dispatcher()->Devices)
            if (d && !d->Idle())
                return false;
        return true;
    }
    static QByteArray records(int n, const QByteArray &day = "14.02.2024")
    {
        QByteArray d;
        for (int i = 0; i < n; ++i)
            d += day + " " + QByteArray::number(10 + i / 3600).rightJustified(2, '0') + ":"
                 + QByteArray::number(i / 60 % 60).rightJustified(2, '0') + ":" + QByteArray::number(i % 60).rightJustified(2, '0')
                 + " " + QByteArray::number(i) + ",5 " + QByteArray::number(i % 7) + "\r\n";
        return d;
    }
};

}  // namespace

TEST_F(SessionFb, RebuildWhileAnFtpImportRunsAndJobsWaitInTheImportRing)
{
    ASSERT_TRUE(PyftpdlibPresent());
    const QString srv = home.Root() + "srv/";
    QDir().mkpath(srv + "GSM_LOGGER");
    PyRig rig({"ftp", srv, "--user", "logger", "--password", "pw"}, home.Root() + "rig.log");
    ASSERT_TRUE(rig.Started());
    install();
    const int ftpIdx = deviceIdx("Logger ftp");
    writeDevice(ftpIdx, {{"FTP_IP", "127.0.0.1"}, {"FTP_Port", QString::number(rig.Port())}, {"FTP_Login", "logger"},
                         {"FTP_Password", "pw"}, {"FTP_DelData", "0"}});
    writeDevice(deviceIdx("Logger file"), {{"File_PathData", home.WriteFile("data/logger.txt", records(10))}});
    IniFile(SettingsIniPath).WriteInteger("Proxy", "ReadTimeout", 5000);

    Session session(nullptr);
    int goingAway = 0, built = 0;
    QObject::connect(&session, &Session::ModelGoingAway, [&] { ++goingAway; });
    QObject::connect(&session, &Session::ModelBuilt, [&] { ++built; });
    ASSERT_TRUE(session.BuildModel());
    EXPECT_EQ(built, 1);

    // Round 1: the workers stop while the FTP import stores its records and a file
    // job waits behind it; the model stays, every job is released.
    for (int round = 0; round < 2; ++round) {
        KlDevice *ftp = device(session, "Logger ftp");
        KlDevice *file = device(session, "Logger file");
        ASSERT_TRUE(ftp && file);
        const int before = logRows(ftp);
        // New records each round (stored ones are not stored twice).
        home.WriteFile(srv + "GSM_LOGGER/x.txt", records(4000, round == 0 ? "14.02.2024" : "15.02.2024"));
        session.Polling()->StopFlag = false;
        ftp->QueueFtpImport(1);
        file->QueueFileImport(1);
        // The import runs: some records of the server's file are stored (the file job
        // still waits in the ring behind it).
        ASSERT_TRUE(WaitUntil([&] { return logRows(ftp) > before; }, 120000)) << rig.Log().toStdString();
        ASSERT_FALSE(session.Polling()->FtpQueue.Empty());
        EXPECT_LT(logRows(ftp), before + 2 * 4000);  // not at its end yet
        const int waitingBefore = goingAway;
        QElapsedTimer t;
        t.start();
        if (round == 0) {
            session.StopWorkers();
            EXPECT_LT(t.elapsed(), kStopBoundMs);
            EXPECT_EQ(goingAway, waitingBefore + 1);
            EXPECT_TRUE(session.WorkersStopped());
            EXPECT_TRUE(session.Import()->Worker()->isFinished());
            EXPECT_TRUE(session.Polling()->FtpQueue.Empty());
            EXPECT_TRUE(allIdle(session));
        }
        // Round 0 rebuilds after the stop, round 1 right under the running import.
        t.restart();
        ASSERT_TRUE(session.BuildModel());
        EXPECT_LT(t.elapsed(), kStopBoundMs);
        EXPECT_FALSE(session.WorkersStopped());
        EXPECT_EQ(goingAway, waitingBefore + 1);
    }
    EXPECT_EQ(built, 3);

    // The new model imports through the restarted worker.
    KlDevice *file = device(session, "Logger file");
    ASSERT_TRUE(file);
    const int fileBefore = logRows(file);
    session.Polling()->StopFlag = false;
    const int served = session.Import()->Worker()->JobsServed();
    file->QueueFileImport(1);
    ASSERT_TRUE(WaitUntil([&] { return session.Import()->Worker()->JobsServed() > served; }, 120000));
    QCoreApplication::processEvents();
    EXPECT_EQ(logRows(file), fileBefore + 20);
    EXPECT_TRUE(allIdle(session));
    session.Shutdown();
    EXPECT_EQ(session.Dispatcher(), nullptr);
    EXPECT_EQ(session.Polling(), nullptr);
}

TEST_F(SessionFb, StopWithAPollingJobInsideItsHandOver)
{
    install();
    TcpModbusServer server;
    ASSERT_TRUE(server.Ok());
    server.SetRegisters(1, 0, std::vector<uint16_t>(120, 5));
    writeDevice(deviceIdx("Ethernet"), {{"ETH_IP", "127.0.0.1"}, {"ETH_Port", QString::number(server.Port())},
                                        {"WaitInterval", "500"}, {"DoRequest", "1"}});
    Session session(nullptr);
    ASSERT_TRUE(session.BuildModel());
    KlDevice *eth = device(session, "Ethernet");
    ASSERT_TRUE(eth);
    session.Polling()->StartPolling();
    ASSERT_TRUE(session.PollingRuns());
    eth->RequestTimer->stop();
    RequestScheduling::QueueDevice(*session.Polling(), *eth, true);
    RequestScheduling::QueueDevice(*session.Polling(), *eth, true);
    EXPECT_EQ(eth->PendingJobs, 2);
    // No events: the worker gets its answer and waits for the hand-over; the second job
    // waits in the ring.
    for (int i = 0; i < 20000 && server.Requests() == 0; ++i)
        QThread::msleep(1);
    ASSERT_GE(server.Requests(), 1);
    QElapsedTimer t;
    t.start();
    session.StopWorkers();
    EXPECT_LT(t.elapsed(), kStopBoundMs);
    EXPECT_TRUE(session.Polling()->EthWorkersFinished());
    EXPECT_EQ(eth->PendingJobs, 0);
    EXPECT_TRUE(allIdle(session));
    // The given-up delivery never runs later.
    QCoreApplication::processEvents();
    EXPECT_EQ(logRows(eth), 0);
    session.Shutdown();
}

