// Two real program processes: the second start is refused with the fixed message and
// leaves the first running.

#include "tests/support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

QString program() { return qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/zarvi"); }

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

}  // namespace

TEST(SecondInstance, IsRefusedAndLeavesTheFirstRunning)
{
    TestHome home;
    QProcess first;
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(program(), {});
    ASSERT_TRUE(first.waitForStarted(30000));
    // The lock is taken before the start-up window makes the per-user folder.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(home.Root() + "data/ZARVI/Settings.ini").exists(); }, 60000))
        << first.readAll().constData();

    QProcess second;
    second.start(program(), {});
    ASSERT_TRUE(second.waitForStarted(30000));
    QByteArray said;
    ASSERT_TRUE(waitFor([&] {
        second.waitForReadyRead(100);  // QProcess reads only inside its wait calls here
        said += second.readAllStandardError();
        return said.contains(QStringLiteral("Программа уже запущена!").toUtf8()) || second.state() == QProcess::NotRunning;
    }, 60000));
    EXPECT_TRUE(said.contains(QStringLiteral("Программа уже запущена!").toUtf8())) << said.constData();
    // The second waits on its message box; the first goes on untouched.
    second.kill();
    second.waitForFinished(10000);
    EXPECT_EQ(first.state(), QProcess::Running);

    // A termination request closes the first as its close handler does.
    ::kill(pid_t(first.processId()), SIGTERM);
    if (!first.waitForFinished(60000)) {
        first.kill();
        first.waitForFinished(10000);
        FAIL() << "the first instance did not end on SIGTERM";
    }
}
