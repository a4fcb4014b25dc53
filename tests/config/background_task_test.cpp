// A window's long work beside its thread: what the work throws ends it as failed, on its
// own thread as on the maintenance queue, and the window goes on.

#include "config/BackgroundTask.h"
#include "core/MaintenanceQueue.h"
#include "core/SysVars.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

TEST(BackgroundTask, AWorkThatThrowsHasFailed)
{
    MaintenanceQueue queue;
    for (const bool onQueue : {false, true}) {
        SCOPED_TRACE(onQueue ? "on the maintenance queue" : "on a thread of its own");
        BackgroundTask task(nullptr, nullptr);
        if (onQueue)
            task.SetQueue(&queue);
        const auto throws = [](BackgroundTask::Control &) -> bool { throw std::runtime_error("fault"); };
        const auto threw = task.Run(QStringLiteral("work"), throws, 0, onQueue);
        EXPECT_FALSE(threw.Value);
        EXPECT_FALSE(threw.Left);
        EXPECT_FALSE(task.Running());
        EXPECT_TRUE(task.Run(QStringLiteral("work"), [](BackgroundTask::Control &) { return true; }, 0, onQueue).Value);
    }
}

// The program ends (its event loops told to end) while a work runs that does not give up:
// the wait for it ends at its bound, the work is left running with what it reaches (its
// control included) and named in the log, and the outcome says it was left.
TEST(BackgroundTask, AWorkThatDoesNotGiveUpIsLeftAtTheEnd)
{
    TestHome home;
    TheAppLog.Close();
    SetupFolders(home.ProgramDir());
    TheAppLog.OpenLog();
    MaintenanceQueue queue;
    struct Release {
        std::atomic<bool> go{false};
        std::atomic<int> ended{0};
    };
    auto release = std::make_shared<Release>();
    for (const bool onQueue : {false, true}) {
        SCOPED_TRACE(onQueue ? "on the maintenance queue" : "on a thread of its own");
        BackgroundTask task(nullptr, nullptr);
        if (onQueue)
            task.SetQueue(&queue);
        // It reports progress (its control must stay) and never looks at the request.
        const auto stubborn = [release](BackgroundTask::Control &c) {
            while (!release->go.load()) {
                c.Progress();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            c.Progress();
            ++release->ended;
            return true;
        };
        QTimer::singleShot(100, [] { QCoreApplication::exit(0); });
        {
            HangGuard guard("the end's wait for a work that does not give up", 120000);
            const auto left = task.Run(QStringLiteral("stubborn work"), stubborn, 0, onQueue);
            EXPECT_TRUE(left.Left);
            EXPECT_FALSE(left.Value);
        }
        EXPECT_FALSE(task.Running());
    }
    const QString log = QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt")));
    EXPECT_EQ(log.count(QStringLiteral("A window's background work (stubborn work) has not given up")), 2)
        << log.toStdString();
    // Let go, the works end on their own, reaching what they were given.
    release->go = true;
    EXPECT_TRUE(WaitUntil([&] { return release->ended.load() == 2; }, 60000));
    queue.Stop();
    TheAppLog.Close();
}
