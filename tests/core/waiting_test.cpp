// The tests' wait for a condition: while it waits between two checks of the condition, the
// waiting thread's events and timers are handled as they come, as the window's own loop
// handles them, not only when the condition is looked at again.

#include "tests/support/Waiting.h"

#include <QTimer>
#include <gtest/gtest.h>

TEST(Waiting, TimersTurnAsTheyComeBetweenSpacedChecks)
{
    // A 1 ms timer on the waiting thread, and a check as slow as one that reads a database
    // (the wait leaves at least as long between two checks). A wait that handled events
    // only when it came back to check would see a turn or two per check.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    int turns = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++turns; });
    timer.start(1);
    int checks = 0;
    ASSERT_TRUE(WaitUntil([&] {
        ++checks;
        QThread::msleep(100);
        return turns >= 100;
    }, 120000));
    EXPECT_GE(turns, 4 * checks) << checks << " checks for " << turns << " turns";
}
