// The store writer while the database engine makes no progress (a call that does not
// return: the engine repeating for ever a write the disk will not take, a client library
// waiting on a server that never answers). The writer's group is held back by the test hook
// ZARVI_TEST_STORE_HOLD_MS, as inside such a call. The outage is seen and said with its
// counts; nothing on this thread waits for the call beyond a bound; the close gives up a
// call that never returns and asks nothing more of the engine. The counts stay true:
// handed over = stored + logged as not stored.

#include "tests/db/DbTestEnv.h"
#include "tests/support/StoreTally.h"
#include "tests/support/Waiting.h"

namespace {

const QDateTime t0{QDate(2024, 3, 1), QTime(8, 0)};
constexpr int kBound = 60000;

struct StoreStall : DbFixture {
    void TearDown() override
    {
        DbFixture::TearDown();
        TheDatabase.StoreThread = false;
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
            ASSERT_EQ(TheDatabase.AddLogValue(1, t0.addSecs(from + i), i), 1);
    }
    bool logSays(const char *line, int times = 1)
    {
        return WaitUntil([&] { return QString::fromUtf8(LogText()).count(QString::fromLatin1(line)) >= times; }, kBound);
    }
};

}  // namespace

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

// Last: the engine given up stays so for the rest of the process.
TEST_F(StoreStall, AStoreWithoutProgressIsAnOutageAndTheCloseGivesUpACallThatNeverReturns)
{
    const int64_t lost0 = TheDatabase.LostValues;
    // A call that returns after three bounds: the outage ends with its count.
    openHeld(3 * StoreWriter::kStallSeconds * 1000);
    {
        // One group in the engine's hands: handed one by one, a slow hand could leave a
        // value queued behind it, and the outage would count that one too.
        StoreBatch batch;
        hand(0, 10);
    }
    ASSERT_TRUE(logSays("Storing in the measurement database makes no progress")) << LogText().constData();
    {
        HangGuard guard("handing over and waiting for the stores while the engine makes no progress", kBound);
        hand(100, 7);
        TheDatabase.FlushStores();
    }
    EXPECT_EQ(TheDatabase.LostValues - lost0, 7);
    ASSERT_TRUE(logSays("makes progress again")) << LogText().constData();
    EXPECT_TRUE(QString::fromUtf8(LogText()).contains(QStringLiteral("7 values were not stored while it made none")))
        << LogText().constData();
    EXPECT_TRUE(TheDatabase.Close());
    EXPECT_FALSE(FbEngineAbandoned());
    EXPECT_EQ(StoredLogRows(), 10);
    EXPECT_EQ(LoggedLostValues(QString::fromUtf8(LogText())), 7);

    // A call that does not return while the test runs: the close ends all the same, and
    // what was in the engine's hands is counted with what came after it.
    openHeld(3600 * 1000);
    hand(200, 5);
    ASSERT_TRUE(logSays("Storing in the measurement database makes no progress", 2)) << LogText().constData();
    {
        HangGuard guard("closing the database while the engine makes no progress", kBound);
        hand(300, 4);
        EXPECT_TRUE(TheDatabase.Close());
    }
    EXPECT_TRUE(FbEngineAbandoned());
    const QString log = QString::fromUtf8(LogText());
    EXPECT_EQ(log.count(QStringLiteral("Storing in the measurement database is given up")), 1) << log.toStdString();
    EXPECT_EQ(TheDatabase.LostValues - lost0, 7 + 5 + 4);
    EXPECT_EQ(LoggedLostValues(log), 7 + 5 + 4) << log.toStdString();
    // Nothing more is asked of the engine.
    EXPECT_FALSE(TheDatabase.Open());
    EXPECT_FALSE(FbShutdownEngine());
}
