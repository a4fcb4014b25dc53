// The queue of database work: jobs run one at a time in the order given, away from the
// owner's thread, whose loop hears each end and the progress; Stop gives the running job
// up, drops the waiting ones and reports nothing more.

#include "core/MaintenanceQueue.h"
#include "core/WorkLeft.h"
#include "tests/support/Waiting.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// A work that holds its thread until released (or told to give up).
struct Latch {
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    void Release()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            open = true;
        }
        cv.notify_all();
    }
    // Until released or c gives up; true when released.
    bool Hold(WorkControl &c)
    {
        std::unique_lock<std::mutex> g(lock);
        while (!open && c.Progress())
            cv.wait_for(g, std::chrono::milliseconds(5));
        return open;
    }
};

}  // namespace

TEST(MaintenanceQueue, JobsRunOneAtATimeInOrderAwayFromTheOwnersThread)
{
    MaintenanceQueue queue;
    QStringList titles;
    queue.Changed = [&](const QString &title, const QString &line, int) {
        if (!title.isEmpty() && (titles.isEmpty() || titles.last() != title + line))
            titles << title + line;
    };
    const auto owner = std::this_thread::get_id();
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<int> started;  // the works' own order, under the queue's one-at-a-time
    std::vector<int> ended;    // the owner's, in its thread
    Latch first;
    std::vector<std::shared_ptr<MaintenanceQueue::Job>> jobs;
    for (int i = 0; i < 3; ++i)
        jobs.push_back(queue.Submit(QStringLiteral("job %1").arg(i), [&, i](WorkControl &c) {
            const int now = ++running;
            most = std::max(most.load(), now);
            EXPECT_NE(std::this_thread::get_id(), owner);
            started.push_back(i);
            c.Progress(QStringLiteral(": step"));
            if (i == 0 && !first.Hold(c))
                return false;
            --running;
            return i != 1;  // the second fails
        }, [&, i](bool ok) {
            EXPECT_EQ(std::this_thread::get_id(), owner);
            EXPECT_EQ(ok, i != 1);
            ended.push_back(i);
        }));
    // The first holds the thread: the others wait, the owner's loop turns meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return jobs[0]->Started(); }));
    EXPECT_EQ(queue.Pending(), 3);
    EXPECT_FALSE(jobs[1]->Started());
    ASSERT_TRUE(WaitUntil([&] { return titles.contains(QStringLiteral("job 0: step")); }));
    first.Release();
    ASSERT_TRUE(WaitUntil([&] { return ended.size() == 3; }));
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ended, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(jobs[0]->Result());
    EXPECT_FALSE(jobs[1]->Result());
    EXPECT_EQ(queue.Pending(), 0);
}

TEST(MaintenanceQueue, StopGivesUpTheRunningJobDropsTheWaitingAndReportsNothingMore)
{
    MaintenanceQueue queue;
    int changes = 0;
    queue.Changed = [&](const QString &, const QString &, int) { ++changes; };
    Latch never;
    std::atomic<bool> gaveUp{false};
    std::atomic<bool> secondRan{false};
    int done = 0;
    auto running = queue.Submit(QStringLiteral("long"), [&](WorkControl &c) {
        const bool released = never.Hold(c);
        gaveUp = c.GiveUp();
        return released;
    }, [&](bool) { ++done; });
    auto waiting = queue.Submit(QStringLiteral("next"), [&](WorkControl &) {
        secondRan = true;
        return true;
    }, [&](bool) { ++done; });
    ASSERT_TRUE(WaitUntil([&] { return running->Started(); }));
    queue.Stop();
    EXPECT_TRUE(queue.Stopped());
    EXPECT_TRUE(gaveUp.load());
    EXPECT_TRUE(running->Finished());
    EXPECT_FALSE(running->Result());
    EXPECT_TRUE(waiting->Finished());
    EXPECT_FALSE(waiting->Result());
    EXPECT_FALSE(secondRan.load());
    // A job after the end is finished at once and never runs.
    auto late = queue.Submit(QStringLiteral("late"), [&](WorkControl &) {
        secondRan = true;
        return true;
    }, [&](bool) { ++done; });
    EXPECT_TRUE(late->Finished());
    const int changesAtStop = changes;
    QCoreApplication::processEvents();
    EXPECT_EQ(done, 0) << "no end is reported after Stop";
    EXPECT_EQ(changes, changesAtStop);
    EXPECT_FALSE(secondRan.load());
}

// A work that throws has failed: its end says so on the owner's thread and the queue
// goes on with the next job.
TEST(MaintenanceQueue, AWorkThatThrowsFailsAndTheQueueGoesOn)
{
    MaintenanceQueue queue;
    std::vector<std::pair<int, bool>> ends;
    auto thrower = queue.Submit(QStringLiteral("throws"), [](WorkControl &) -> bool { throw std::runtime_error("fault"); },
                                [&](bool ok) { ends.emplace_back(0, ok); });
    auto next = queue.Submit(QStringLiteral("next"), [](WorkControl &) { return true; }, [&](bool ok) { ends.emplace_back(1, ok); });
    ASSERT_TRUE(WaitUntil([&] { return ends.size() == 2; }));
    EXPECT_EQ(ends, (std::vector<std::pair<int, bool>>{{0, false}, {1, true}}));
    EXPECT_FALSE(thrower->Result());
    EXPECT_TRUE(next->Result());
}

// A job left inside a call that never looks at its flag (the engine repeating a write a
// full disk cuts short) holds Stop no longer than its bound; the thread, once out of the
// call, reaches nothing of the queue that is gone meanwhile.
TEST(MaintenanceQueue, StopLeavesAJobThatDoesNotGiveUpAfterItsBound)
{
    Latch stuck;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> workGone = token;
    std::atomic<bool> entered{false};
    int done = 0;
    {
        auto queue = std::make_unique<MaintenanceQueue>();
        std::weak_ptr<MaintenanceQueue::Job> job = queue->Submit(
            QStringLiteral("stuck"),
            [&stuck, &entered, token = std::move(token)](WorkControl &) {
                entered = true;
                std::unique_lock<std::mutex> g(stuck.lock);
                stuck.cv.wait(g, [&] { return stuck.open; });
                return true;
            },
            [&](bool) { ++done; });
        ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
        // Returns whatever the machine's speed: the work cannot end before it is released.
        EXPECT_FALSE(queue->Stop(200));
        // The process's end names it while it runs.
        EXPECT_TRUE(WorkLeftRunning().contains(QStringLiteral("a database maintenance job (stuck)")));
        EXPECT_TRUE(queue->Stopped());
        EXPECT_TRUE(queue->Stop()) << "stopped once";
        EXPECT_FALSE(job.expired()) << "the thread still holds its job";
        queue.reset();
    }
    stuck.Release();
    // The thread lets go of the job and its work once out of it (the address checker
    // sees any touch of the freed queue).
    EXPECT_TRUE(WaitUntil([&] { return workGone.expired(); }, 60000));
    EXPECT_FALSE(WorkLeftRunning().contains(QStringLiteral("a database maintenance job (stuck)")));
    QCoreApplication::processEvents();
    EXPECT_EQ(done, 0) << "no end is reported after Stop";
}
