// The log of the program as built, in a process of its own: what its start says before the
// model is built reaches Log.txt.

#include "comm/ImportCarry.h"
#include "core/Db.h"
#include "core/SysVars.h"
#include "db/DbSchema.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StoreTally.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QFile>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <csignal>

namespace {

constexpr int kBound = 120000;
// The end leaves a window's work after MaintenanceQueue::kStopBoundSeconds; the rest of the
// end and a loaded machine come on top.
constexpr int kEndWaitMs = 180000;

// A fresh program folder: the databases with the starter installation, polled every second.
bool prepare(QString *error)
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
    const bool ok = att.ExecuteImmediate(QStringLiteral("UPDATE DEVICE SET PERIOD_REQUEST = 1"));
    if (!ok)
        *error = att.LastError();
    att.Close();
    return ok;
}

QString programPath()
{
    return qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/zarvi");
}

QStringList programEnv(const QStringList &more)
{
    return QProcessEnvironment::systemEnvironment().toStringList() + more;
}

}  // namespace

// A damaged, foreign or binary carry file of the import lies in the data folder: the start
// reads it before it builds the model, and before this program opened its log there. The
// log says so once over two starts, whatever LogEvents says, and the file is gone.
TEST(ProgramLog, ADamagedCarryFileIsSaidOnceOverTwoStarts)
{
    const struct {
        const char *name;
        QByteArray content;
        const char *said;
    } cases[] = {
        {"binary bytes", QByteArray("\x00\x01\xFE\xFF carry\n\x7F", 13), " ignored: not a carry file !!!"},
        {"a carry file with nonsense lines", "ZARVI import carry 2\n7 2 nonsense\n", " line(s) of "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        SetupFolders(home.ProgramDir());
        QString error;
        ASSERT_TRUE(prepare(&error)) << error.toStdString();
        home.WriteFile(SettingsIniPath, "[Main]\nFirstStart=0\n[Option]\nLogEvents=0\nExitOnlyAdmin=0\nExitCommit=0\n"
                                        "[Dispatcher]\nStartAutoRequest=1\n"
                                        "[RestoreDB]\nRestorePointOnStart=0\nPeriodReservationDB=0\n");
        home.WriteFile(ImportCarryPath(), c.content);
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            // Polling stores values once the model is built: the carry file was read before.
            const QString tallyPath = home.Root() + QStringLiteral("tally%1.txt").arg(start);
            const QString outPath = home.Root() + QStringLiteral("output%1.txt").arg(start);
            ChildProcess program;
            ASSERT_TRUE(program.Start(programPath(), {}, outPath, {},
                                      programEnv({QStringLiteral("ZARVI_TEST_STORE_TALLY=") + tallyPath})));
            const auto said = [&] { return home.ReadFile(outPath).toStdString(); };
            ASSERT_TRUE(WaitUntil([&] { return ReadStoreTally(tallyPath).stored > 0; }, kBound)) << said();
            program.Signal(SIGTERM);
            int exitCode = -1;
            ASSERT_TRUE(program.WaitForFinished(kEndWaitMs, &exitCode)) << "the program did not end: " << said();
            EXPECT_EQ(exitCode, 0) << said();
        }
        const QString log = QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt")));
        EXPECT_EQ(log.count(QStringLiteral("!!! Import carry: ")), 1) << log.toStdString();
        EXPECT_EQ(log.count(QLatin1String(c.said)), 1) << log.toStdString();
        EXPECT_FALSE(QFile::exists(ImportCarryPath()));
    }
}
