// The window's database connection when its Firebird server goes away (the test's own
// server, FbServerRig): it tries again beside the window's thread, which keeps turning
// while an attempt waits on a server that accepts and never answers, and takes the new
// connection once the server is back. With ZARVI_BENCH=1 the benchmark measures the
// window's longest stall while an attempt is in flight, before (on the window's thread)
// and now (docs/performance.md).

#include "tests/db/ServerOutage.h"

#include <cstdio>

TEST_F(ReconnectFixture, TheWindowsThreadTurnsWhileAReconnectWaitsAndTheConnectionResumes)
{
    OutageAndReturn();
}

TEST_F(ReconnectFixture, ClosingWhileAnAttemptWaitsEndsWithIt)
{
    SilentPort silent;
    ServerGoesSilent(silent);
    ASSERT_TRUE(TheDatabase.Connection->Reconnecting());
    // The attempt is waited for (the connect time-out bounds it); nothing it brings stays.
    EXPECT_TRUE(TheDatabase.Close());
    EXPECT_FALSE(TheDatabase.Connection);
    silent.Close();
}

TEST_F(ReconnectFixture, Benchmark)
{
    if (qgetenv("ZARVI_BENCH") != "1")
        GTEST_SKIP() << "set ZARVI_BENCH=1 to run";
    // A 10 ms timer on the window's thread, while the window's connection keeps asking
    // (every 10 ms, as a client's views would), from the server's end (a silent listener
    // on its port) until the first attempt there is given up: first with the attempts
    // made on the window's thread itself, as before, then beside it.
    for (const bool beside : {false, true}) {
        TheDatabase.Connection->SetReconnectInBackground(beside);
        ASSERT_TRUE(server->Stop());
        SilentPort silent;
        ASSERT_TRUE(silent.Listen(server->Port()));
        Turns turns(10);
        QTimer asking;
        int asked = 0;
        QObject::connect(&asking, &QTimer::timeout, [&] {
            Rows();
            ++asked;
        });
        asking.start(10);
        ASSERT_TRUE(WaitUntil([&] { return silent.FirstHeldMs() >= 0; }, 60000));
        asking.stop();
        turns.timer.stop();
        turns.longest = std::max(turns.longest, turns.clock.elapsed() - turns.last);
        std::printf("reconnect attempt %s, on a silent server: held %lld ms; window's thread: %d turns of a 10 ms "
                    "timer in %lld ms, longest stall %lld ms; %d operations of the window's connection\n",
                    beside ? "beside the window's thread" : "on the window's thread (before)",
                    (long long)silent.FirstHeldMs(), turns.turns, (long long)turns.clock.elapsed(),
                    (long long)turns.longest, asked);
        std::fflush(stdout);
        silent.Close();
        ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
        bool ok = false;
        ASSERT_TRUE(WaitUntil([&] {
            Rows(&ok);
            return ok;
        }, 60000));
    }
}
