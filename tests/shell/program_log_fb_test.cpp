// The log of the program as built, in a process of its own: what its start says before the
// model is built reaches Log.txt, and work the end leaves running (a test e-mail to a
// server that says nothing) neither outlives the process's statics nor goes unsaid.

#include "comm/ImportCarry.h"
#include "core/Db.h"
#include "core/SysVars.h"
#include "db/DbSchema.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SmtpRigs.h"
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

// The options window's test e-mail to a server that takes the connection and says nothing,
// and a TERM: the end leaves the send running past its bound, and the process ends without
// running its statics' destructors under it (the address checker would stop a send that
// ends among them). The send's outcome is in the log's last lines either way: its own
// line when it ends before the process (the server hangs up during the end), else the
// end's last line naming it.
TEST(ProgramLog, ATestEmailLeftAtTheEndIsLoggedOrNamedLast)
{
    const QString named = QStringLiteral("The program ends before the work left running at its end has ended: a window's "
                                         "background work (");
    const QString notSent = QStringLiteral("SendAlarmEmail: message to duty@plant.example via ");
    const struct {
        const char *name;
        bool hangUp;  // once the end has left the send
    } cases[] = {
        {"the server never answers", false},
        {"the server hangs up during the end", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        SetupFolders(home.ProgramDir());
        QString error;
        ASSERT_TRUE(prepare(&error)) << error.toStdString();
        SilentServer smtp;
        home.WriteFile(SettingsIniPath, QStringLiteral("[Main]\nFirstStart=0\n[Option]\nLogEvents=1\nExitOnlyAdmin=0\n"
                                                       "ExitCommit=0\n[Dispatcher]\nStartAutoRequest=0\n"
                                                       "[RestoreDB]\nRestorePointOnStart=0\nPeriodReservationDB=0\n"
                                                       "[AlarmEmail]\nSMTP=127.0.0.1\nPort=%1\n"
                                                       "EmailSender=zarvi@plant.example\nEmailRecipient=duty@plant.example\n")
                                            .arg(smtp.Port())
                                            .toUtf8());
        const QString outPath = home.Root() + QStringLiteral("output.txt");
        const QString logPath = DataDir + QStringLiteral("Log.txt");
        ChildProcess program;
        ASSERT_TRUE(program.Start(programPath(), {}, outPath, {},
                                  programEnv({QStringLiteral("ZARVI_TEST_OPTIONS_BUTTON=btnSenTestEmail")})));
        const auto said = [&] { return home.ReadFile(outPath).toStdString(); };
        ASSERT_TRUE(WaitUntil([&] { return smtp.Accepted() > 0; }, kBound)) << said();
        program.Signal(SIGTERM);
        if (c.hangUp) {
            ASSERT_TRUE(WaitUntil([&] { return home.ReadFile(logPath).contains("; it is left running."); }, kEndWaitMs))
                << said();
            smtp.HangUp();
        }
        int exitCode = -1;
        ASSERT_TRUE(program.WaitForFinished(kEndWaitMs, &exitCode)) << "the program did not end: " << said();
        EXPECT_EQ(exitCode, 0) << said();
        EXPECT_FALSE(home.ReadFile(outPath).contains("AddressSanitizer")) << said();

        const QString log = QString::fromUtf8(home.ReadFile(logPath));
        EXPECT_EQ(log.count(QStringLiteral("; it is left running.")), 1) << log.toStdString();
        const int namedLines = int(log.count(named));
        const int sentLines = int(log.count(notSent));
        EXPECT_LE(namedLines, 1) << log.toStdString();
        EXPECT_LE(sentLines, 1) << log.toStdString();
        EXPECT_GE(namedLines + sentLines, 1) << log.toStdString();
        if (!c.hangUp)
            EXPECT_EQ(sentLines, 0) << log.toStdString();
        // Nothing follows the line that names the work.
        if (namedLines > 0)
            EXPECT_TRUE(log.trimmed().section(QLatin1Char('\n'), -1).contains(named)) << log.toStdString();
    }
}
