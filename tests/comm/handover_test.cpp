// The hand-over of a worker thread to the user-interface thread and its release: a
// worker blocked in a hand-over ends without the event loop, the worker learns whether
// its call ran (so exactly one side releases the job), and a call that has begun runs to
// its end before the worker goes on.

#include "comm/HandOver.h"
#include "tests/support/Waiting.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(HandOverGate, RunsOnTheUserInterfaceThreadAndTellsTheWorker)
{
    HandOverGate gate;
    std::atomic<int> result{-1};
    bool onUi = false;
    std::thread worker([&] { result = gate.Run([&] { onUi = QThread::currentThread() == qApp->thread(); }) ? 1 : 0; });
    ASSERT_TRUE(WaitUntil([&] { return result >= 0; }));
    worker.join();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(onUi);
    EXPECT_EQ(HandOverGate::Running(), 0);
}

TEST(HandOverGate, CloseReleasesAWaitingWorkerWithoutTheEventLoop)
{
    HandOverGate gate;
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::thread worker([&] { result = gate.Run([&] { ran = true; }) ? 1 : 0; });
    // No events are processed: the call stays queued while the worker waits.
    for (int i = 0; i < 50; ++i)
        QThread::msleep(1);
    EXPECT_EQ(result, -1);
    gate.Close();
    worker.join();  // returns without the event loop running
    EXPECT_EQ(result, 0);
    // The queued call is given up for good: running the events later does not run it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    // Later hand-overs are refused at once.
    std::thread late([&] { result = gate.Run([&] { ran = true; }) ? 1 : 0; });
    late.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ran);
}

TEST(HandOverGate, ACallThatHasBegunEndsBeforeTheWorkerGoesOn)
{
    HandOverGate gate;
    std::atomic<int> result{-1};
    int value = 0;  // the worker's own, written by the call
    std::thread worker([&] {
        int local = 0;
        result = gate.Run([&] {
            // The window closes from inside the call (a nested event loop): the worker
            // still waits for the call, which uses the worker's stack.
            gate.Close();
            QThread::msleep(20);
            local = 7;
        }) ? 1 : 0;
        value = local;
    });
    ASSERT_TRUE(WaitUntil([&] { return result >= 0; }));
    worker.join();
    EXPECT_EQ(result, 1);  // it ran: its side released what it had to
    EXPECT_EQ(value, 7);
}

TEST(HandOverGate, AnOwnedCallLetsTheWorkerGoWhenTheGateClosesInsideIt)
{
    // The window closes from inside the call and waits for the worker's end there (a
    // tool's stop behind its own message box): the worker goes on at once, the call
    // finishes afterwards on its own.
    auto gate = std::make_unique<HandOverGate>();
    std::atomic<int> result{-1};
    bool workerEndedInsideCall = false;
    bool callFinished = false;
    std::thread worker([&] { result = gate->RunOwned([&] {
        gate->Close();
        workerEndedInsideCall = WaitUntil([&] { return result >= 0; });
        // The worker has gone; the gate goes too while this call still runs.
        worker.join();
        gate.reset();
        callFinished = true;
    }) ? 1 : 0; });
    ASSERT_TRUE(WaitUntil([&] { return callFinished; }));
    EXPECT_TRUE(workerEndedInsideCall);
    EXPECT_EQ(result, 1);  // it began: its side is the call's
    QCoreApplication::processEvents();
    EXPECT_EQ(HandOverGate::Running(), 0);
}

TEST(HandOverGate, AnOwnedCallNotBegunIsGivenUp)
{
    HandOverGate gate;
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::thread worker([&] { result = gate.RunOwned([&] { ran = true; }) ? 1 : 0; });
    for (int i = 0; i < 50; ++i)
        QThread::msleep(1);
    gate.Close();
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ran);
}
