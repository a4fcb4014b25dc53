// The store writer while the database engine is slow or makes no progress. A slow disk is
// made by the writer's test hooks: a group held back before it runs (an engine inside a
// call that does not return), or every store statement slowed after the engine's answer
// (calls that come back, a group that is not finished). A stall is told once and waited
// out: nothing is lost for it, and what the backlog's memory has no room for is counted
// and said once. The end gives up a call that never returns and asks nothing more of the
// engine. The counts stay true: handed over = stored + logged as not stored.

#include "tests/db/DbTestEnv.h"
#include "tests/support/CommitFailure.h"
#include "tests/support/StoreTally.h"
#include "tests/support/Waiting.h"

namespace {

const QDateTime kStallT0{QDate(2024, 3, 1), QTime(8, 0)};
constexpr int kBound = 60000;

struct StoreStall : DbFixture {
    void TearDown() override
    {
        StoreWriter::HoldGroupsForTests(0, 0);
        StoreWriter::SlowStoresForTests(0);
        DbFixture::TearDown();
        TheDatabase.StoreThread = false;
        TheDatabase.StoreBacklogBound = StoreWriter::kMaxBacklog;
        TheDatabase.StoresStalledChanged = nullptr;
        TheDatabase.LostValuesChanged = nullptr;
    }
    // Every group of the writer waits holdMs before it runs.
    void openHeld(int holdMs)
    {
        qputenv("ZARVI_TEST_STORE_HOLD_MS", QByteArray::number(holdMs));
        TheDatabase.StoreThread = true;
        const bool opened = TheDatabase.Open();
        qunsetenv("ZARVI_TEST_STORE_HOLD_MS");
        ASSERT_TRUE(opened) << LogText().constData();
        ASSERT_TRUE(TheDatabase.StoresThreaded());
    }
    void hand(int from, int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(TheDatabase.AddLogValue(1, kStallT0.addSecs(from + i), i), 1);
    }
    bool logSays(const char *line, int times = 1)
    {
        return WaitUntil([&] { return QString::fromUtf8(LogText()).count(QString::fromLatin1(line)) >= times; }, kBound);
    }
    int logCount(const QString &line) const { return QString::fromUtf8(LogText()).count(line); }
};

}  // namespace

// A disk that takes longer than the stall's bound over a group: the writer held inside the
// engine's call (a group held back), or the engine's calls coming back while the group is
// not finished (each statement slowed). The stall is told once, in the log and to the
// status bar's watcher; what is handed over meanwhile waits in memory; when the group is
// done the log says how many values were waiting, and every value is stored.
TEST_F(StoreStall, AStallLongerThanItsBoundIsToldOnceAndLosesNothing)
{
    const struct {
        const char *name;
        int first;  // values of the group the engine is slow over
        void (*slow)();
    } cases[] = {
        {"a group held inside the engine's call", 10, [] { StoreWriter::HoldGroupsForTests(1, 10 * kBound); }},
        {"calls that come back, a group not finished", 1000, [] { StoreWriter::SlowStoresForTests(80); }},
    };
    constexpr int kLater = 7;  // handed over while the writer is stalled
    int from = 0;
    int64_t stored = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TheDatabase.StoreThread = true;
        ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
        std::vector<bool> told;
        TheDatabase.StoresStalledChanged = [&told](bool stalled) { told.push_back(stalled); };
        const int64_t lost0 = TheDatabase.LostValues;
        const int stalls0 = logCount(QStringLiteral("Storing in the measurement database makes no progress"));
        const int again0 = logCount(QStringLiteral("makes progress again"));
        c.slow();
        {
            StoreBatch batch;  // one group
            hand(from, c.first);
        }
        ASSERT_TRUE(logSays("Storing in the measurement database makes no progress", stalls0 + 1)) << LogText().constData();
        {
            HangGuard guard("handing over and waiting for the stores while the engine is stalled", kBound);
            hand(from + c.first, kLater);
            TheDatabase.FlushStores();  // not waited out: the stall
        }
        EXPECT_TRUE(TheDatabase.StoresStalled());
        EXPECT_EQ(TheDatabase.LostValues, lost0);
        // The disk moves again.
        StoreWriter::HoldGroupsForTests(0, 0);
        StoreWriter::SlowStoresForTests(0);
        ASSERT_TRUE(logSays("makes progress again", again0 + 1)) << LogText().constData();
        TheDatabase.FlushStores();
        EXPECT_FALSE(TheDatabase.StoresStalled());
        EXPECT_EQ(told, (std::vector<bool>{true, false}));
        const QString log = QString::fromUtf8(LogText());
        EXPECT_TRUE(log.contains(QStringLiteral("makes progress again; %1 values were waiting").arg(c.first + kLater)))
            << log.toStdString();
        EXPECT_EQ(logCount(QStringLiteral("Storing in the measurement database makes no progress")), stalls0 + 1);
        EXPECT_EQ(logCount(QStringLiteral("makes progress again")), again0 + 1);
        EXPECT_TRUE(TheDatabase.Close());
        TheDatabase.StoresStalledChanged = nullptr;
        EXPECT_EQ(TheDatabase.LostValues, lost0);
        stored += c.first + kLater;
        from += c.first + kLater;
        EXPECT_EQ(StoredLogRows(), stored);
        EXPECT_EQ(LoggedLostValues(QString::fromUtf8(LogText())), 0) << LogText().constData();
    }
    EXPECT_FALSE(FbEngineAbandoned());
}

// A stalled group that then fails at its commit has stored nothing of what waited: the
// failure is said and counted, and no line says that storing makes progress again; the
// values handed over behind it are stored.
TEST_F(StoreStall, AStalledGroupThatFailsIsNoProgress)
{
    constexpr double kMarker = 4242.5;
    constexpr int kGroup = 6, kLater = 3;
    TheDatabase.StoreThread = true;
    ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
    ASSERT_TRUE(InstallMarkedCommitFailure(*TheDatabase.Connection, kMarker));
    TheDatabase.Close();
    ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
    const int64_t lost0 = TheDatabase.LostValues;
    StoreWriter::HoldGroupsForTests(1, 10 * kBound);
    {
        StoreBatch batch;  // one group, refused at its commit
        hand(0, kGroup - 1);
        ASSERT_EQ(TheDatabase.AddLogValue(1, kStallT0.addSecs(kGroup), kMarker), 1);
    }
    ASSERT_TRUE(logSays("Storing in the measurement database makes no progress")) << LogText().constData();
    hand(100, kLater);
    StoreWriter::HoldGroupsForTests(0, 0);
    ASSERT_TRUE(logSays("Storing in the measurement database fails")) << LogText().constData();
    {
        HangGuard guard("the stores after the failed group", kBound);
        while (TheDatabase.StoreBacklog() > 0)
            TheDatabase.FlushStores();
    }
    EXPECT_TRUE(TheDatabase.Close());
    const QString log = QString::fromUtf8(LogText());
    EXPECT_EQ(log.count(QStringLiteral("makes progress again")), 0) << log.toStdString();
    EXPECT_EQ(TheDatabase.LostValues - lost0, kGroup);
    EXPECT_EQ(StoredLogRows(), kLater);
    EXPECT_EQ(LoggedLostValues(log), kGroup) << log.toStdString();
}

// The backlog's memory bound: what is handed over beyond it while the engine is stalled is
// counted as not stored at once, and one line says how many, when there is room again or
// at the end; everything within the bound is stored.
TEST_F(StoreStall, WhatOverflowsTheBacklogsBoundIsCountedAndSaidOnce)
{
    constexpr int kRoom = 100, kHanded = 250;
    const struct {
        const char *name;
        bool moreAfter;  // a value handed over once there is room again
    } cases[] = {{"said when there is room again", true}, {"said at the end", false}};
    int from = 0;
    int64_t stored = 0, lost = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TheDatabase.StoreThread = true;
        TheDatabase.StoreBacklogBound = kRoom;
        ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
        const int64_t lost0 = TheDatabase.LostValues;
        const int lines0 = logCount(QStringLiteral("could not keep up"));
        StoreWriter::HoldGroupsForTests(1, 10 * kBound);
        hand(from, kHanded);  // one batch each
        TheDatabase.FlushStores();
        EXPECT_EQ(TheDatabase.LostValues - lost0, kHanded - kRoom);
        EXPECT_EQ(logCount(QStringLiteral("could not keep up")), lines0);  // the overflow goes on
        StoreWriter::HoldGroupsForTests(0, 0);
        {
            HangGuard guard("the stores after the stall", kBound);
            while (TheDatabase.StoreBacklog() > 0)
                TheDatabase.FlushStores();
        }
        if (c.moreAfter)
            hand(from + kHanded, 1);
        EXPECT_TRUE(TheDatabase.Close());
        stored += kRoom + (c.moreAfter ? 1 : 0);
        lost += kHanded - kRoom;
        from += kHanded + 1;
        EXPECT_EQ(TheDatabase.LostValues - lost0, kHanded - kRoom);
        const QString log = QString::fromUtf8(LogText());
        EXPECT_EQ(log.count(QStringLiteral("could not keep up")), lines0 + 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("could not keep up: %1 values were not stored").arg(kHanded - kRoom)))
            << log.toStdString();
        EXPECT_EQ(StoredLogRows(), stored);
        EXPECT_EQ(LoggedLostValues(log), lost) << log.toStdString();
    }
}

// At the bound every batch handed over is counted at once, each result taken in a turn of
// the event loop of its own: the watcher of the lost count (the status bar, which lays the
// window out anew for each text) learns it at once, then at most every 250 ms while the
// counts keep coming, and the latest count in the end.
TEST_F(StoreStall, CountsAtTheBoundReachTheirWatcherAtMostEveryQuarterSecond)
{
    constexpr int kRoom = 10, kBatches = 300;
    TheDatabase.StoreThread = true;
    TheDatabase.StoreBacklogBound = kRoom;
    ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
    std::vector<int64_t> announced;
    TheDatabase.LostValuesChanged = [&](int64_t n) { announced.push_back(n); };
    StoreWriter::HoldGroupsForTests(1, 10 * kBound);
    hand(0, kRoom);  // the backlog full
    const int64_t lost0 = TheDatabase.LostValues;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < kBatches; ++i) {
        hand(kRoom + i, 1);
        QCoreApplication::processEvents();  // the result is taken
    }
    ASSERT_TRUE(WaitUntil([&] { return !announced.empty() && announced.back() == lost0 + kBatches; }, kBound))
        << (announced.empty() ? -1 : announced.back()) << " of " << lost0 + kBatches;
    const qint64 ms = elapsed.elapsed();
    EXPECT_EQ(TheDatabase.LostValues, lost0 + kBatches);
    // The first at once, then one a quarter of a second at most.
    EXPECT_LE(int64_t(announced.size()), 2 + ms / 250) << announced.size() << " in " << ms << " ms";
    EXPECT_TRUE(std::is_sorted(announced.begin(), announced.end()));
    StoreWriter::HoldGroupsForTests(0, 0);
    TheDatabase.FlushStores();
    EXPECT_EQ(announced.back(), TheDatabase.LostValues);
    EXPECT_TRUE(TheDatabase.Close());
}

// A database that stores, only slowly: the end stores for kEndSeconds, then counts what is
// still waiting as not stored, and says so.
TEST_F(StoreStall, TheEndStoresWithinItsBoundAndCountsWhatIsLeft)
{
    constexpr int kBatches = 12, kPer = 4000;  // a group each
    openHeld(StoreWriter::kEndSeconds * 1000 / 8);
    const int64_t lost0 = TheDatabase.LostValues;
    for (int b = 0; b < kBatches; ++b) {
        StoreBatch batch;
        hand(b * kPer, kPer);
    }
    {
        HangGuard guard("closing the database behind a slow disk", kBound);
        EXPECT_TRUE(TheDatabase.Close());
    }
    EXPECT_FALSE(FbEngineAbandoned());
    const QString log = QString::fromUtf8(LogText());
    EXPECT_EQ(log.count(QStringLiteral("after the end began")), 1) << log.toStdString();
    const int64_t lost = TheDatabase.LostValues - lost0;
    EXPECT_GT(lost, 0);
    EXPECT_EQ(StoredLogRows() + lost, kBatches * kPer);
    EXPECT_EQ(LoggedLostValues(log), lost) << log.toStdString();
}

// A close while the program runs (a maintenance, a rebuild of the model): the writer held
// by the disk past the end's bound, or a window's write the engine keeps past the close's
// bound, is waited for, said once in the log, and nothing is dropped or given up. What the
// window's wait beside it asks (BeforeClose) names the same.
TEST_F(StoreStall, ACloseWhileTheProgramRunsWaitsOutTheEngineAndDropsNothing)
{
    constexpr int kHeld = 9;
    const struct {
        const char *name;
        const char *told;  // the close's line past its bound
        bool windowWrite;
    } cases[] = {
        {"the writer held past the end's bound", "the close waits for it, and nothing is dropped", false},
        {"a window's write the engine keeps past the close's bound", "the program waits for it", true},
    };
    int from = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t lost0 = TheDatabase.LostValues;
        const int64_t rows0 = StoredLogRows();
        const int told0 = logCount(QString::fromLatin1(c.told));
        TheDatabase.StoreThread = true;
        ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
        if (c.windowWrite) {
            // Past the write's bound and its cancel's, and past the close's bound after them.
            qputenv("ZARVI_TEST_WRITE_HOLD_MS", QByteArray::number((6 * kFbServerTimeoutSeconds + 6) * 1000));
            qputenv("ZARVI_TEST_WRITE_HOLD_STUBBORN", "1");
            const bool written = TheDatabase.ExecWrite(
                QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES ('Held', '', 1)"));
            qunsetenv("ZARVI_TEST_WRITE_HOLD_MS");
            qunsetenv("ZARVI_TEST_WRITE_HOLD_STUBBORN");
            ASSERT_FALSE(written) << "the write was not held";
        } else {
            StoreWriter::HoldGroupsForTests(1, 10 * kBound);
        }
        hand(from, kHeld);
        const Database::CloseWait wait = TheDatabase.BeforeClose();
        EXPECT_FALSE(wait.Settled);
        if (!c.windowWrite)
            EXPECT_EQ(wait.Values, kHeld);
        // The disk moves again once the close has said that it waits.
        std::thread disk([&] {
            logSays(c.told, told0 + 1);
            StoreWriter::HoldGroupsForTests(0, 0);
        });
        {
            HangGuard guard("a close while the program runs", 4 * kBound);
            EXPECT_TRUE(TheDatabase.Close(Database::CloseAt::Running));
        }
        disk.join();
        EXPECT_FALSE(FbEngineAbandoned());
        EXPECT_EQ(logCount(QString::fromLatin1(c.told)), told0 + 1) << LogText().constData();
        EXPECT_EQ(TheDatabase.LostValues, lost0);
        EXPECT_EQ(StoredLogRows(), rows0 + kHeld);
        const QString log = QString::fromUtf8(LogText());
        EXPECT_FALSE(log.contains(QStringLiteral("after the end began"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("given up"))) << log.toStdString();
        EXPECT_EQ(LoggedLostValues(log), 0) << log.toStdString();
        from += kHeld;
    }
}

// Last: the engine given up stays so for the rest of the process. A call that does not
// return while the test runs: the close ends all the same, and what was in the engine's
// hands is counted with what came after it.
TEST_F(StoreStall, TheCloseGivesUpACallThatNeverReturns)
{
    const int64_t lost0 = TheDatabase.LostValues;
    openHeld(3600 * 1000);
    hand(200, 5);
    ASSERT_TRUE(logSays("Storing in the measurement database makes no progress")) << LogText().constData();
    {
        HangGuard guard("closing the database while the engine makes no progress", kBound);
        hand(300, 4);
        EXPECT_TRUE(TheDatabase.Close());
    }
    EXPECT_TRUE(FbEngineAbandoned());
    const QString log = QString::fromUtf8(LogText());
    EXPECT_EQ(log.count(QStringLiteral("Storing in the measurement database is given up")), 1) << log.toStdString();
    EXPECT_EQ(TheDatabase.LostValues - lost0, 5 + 4);
    EXPECT_EQ(LoggedLostValues(log), 5 + 4) << log.toStdString();
    // Nothing more is asked of the engine.
    EXPECT_FALSE(TheDatabase.Open());
    EXPECT_FALSE(FbShutdownEngine());
}
