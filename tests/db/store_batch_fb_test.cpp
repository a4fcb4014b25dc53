// Store batches on a real embedded database: one commit for the stores of a batch,
// nested scopes, statements inside a batch, and commits that fail (refused by the engine,
// or the connection closed underneath) without a value lost silently.

#include "tests/db/DbTestEnv.h"
#include "tests/support/CommitFailure.h"
#include "tests/support/StoreStates.h"

#include <cmath>

namespace {

struct StoreBatchFb : DbFixture {
    const QDateTime t0{QDate(2024, 3, 1), QTime(8, 0)};
    void SetUp() override
    {
        DbFixture::SetUp();
        ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
        lost0 = TheDatabase.LostValues;
    }
    int64_t lost0 = 0;
    int64_t lost() const { return TheDatabase.LostValues - lost0; }
    // Rows committed (seen from the read-committed read transaction, outside any batch).
    int64_t committedRows(const char *table = "LOG")
    {
        auto q = TheDatabase.NewQuery(TheDatabase.ReadTransaction1.get());
        EXPECT_TRUE(q->Query(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table)));
        return q->Fetch() ? q->AsInt64(0) : -1;
    }
    void store(int n, int channel = 1, double base = 1)
    {
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(TheDatabase.AddLogValue(channel, t0.addSecs(i), base + i), 1);
    }
};

}  // namespace

TEST_F(StoreBatchFb, BatchCommitsOnceAndNestedScopesJoinIt)
{
    const int64_t c0 = TheDatabase.WriteCommits;
    store(2);  // outside a batch: a commit per value, as always
    EXPECT_EQ(TheDatabase.WriteCommits, c0 + 2);
    EXPECT_EQ(committedRows(), 2);
    {
        StoreBatch outer;
        EXPECT_TRUE(TheDatabase.InStoreBatch());
        store(5);
        {
            StoreBatch inner;
            store(3);
            EXPECT_TRUE(inner.Commit());  // the outer scope commits
        }
        EXPECT_TRUE(TheDatabase.InStoreBatch());
        EXPECT_EQ(TheDatabase.WriteCommits, c0 + 2);
        EXPECT_EQ(committedRows(), 2);  // nothing of the batch is committed yet
        // Reads inside the batch see what it wrote.
        EXPECT_EQ(TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM LOG"), {}, -1), 10);
    }
    EXPECT_FALSE(TheDatabase.InStoreBatch());
    EXPECT_EQ(TheDatabase.WriteCommits, c0 + 3);
    EXPECT_EQ(committedRows(), 10);
    EXPECT_EQ(lost(), 0);

    // A batch that wrote nothing commits nothing.
    { StoreBatch empty; }
    EXPECT_EQ(TheDatabase.WriteCommits, c0 + 3);
}

TEST_F(StoreBatchFb, StatementsInsideABatch)
{
    const int64_t c0 = TheDatabase.WriteCommits;
    StoreBatch batch;
    store(2);
    // A failing statement is undone alone; the batch goes on.
    EXPECT_FALSE(TheDatabase.ExecWrite(QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME) VALUES (NULL, ?)"), {t0}));
    EXPECT_EQ(TheDatabase.AddLogValue(1, t0, std::nan("")), 0);  // not a number: lost, as always
    EXPECT_EQ(lost(), 1);
    // Any other write commits at once, taking the batch so far along.
    EXPECT_TRUE(TheDatabase.ExecWrite(QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (2, 7, ?)"), {t0}));
    EXPECT_EQ(TheDatabase.WriteCommits, c0 + 1);
    EXPECT_EQ(committedRows(), 3);
    store(4);
    EXPECT_TRUE(batch.Commit());
    EXPECT_EQ(TheDatabase.WriteCommits, c0 + 2);
    EXPECT_EQ(committedRows(), 7);
    EXPECT_EQ(lost(), 1);
}

TEST_F(StoreBatchFb, IntervalsOpenedAndClosedWithinABatch)
{
    const int64_t c0 = TheDatabase.WriteCommits;
    {
        StoreBatch batch;
        EXPECT_TRUE(TheDatabase.AddError(5, 32757, t0, 0));
        EXPECT_TRUE(TheDatabase.AddError(5, 32757, t0.addSecs(1), 0));  // open already, seen inside the batch
        EXPECT_TRUE(TheDatabase.AddErrorIfAbsent(5, 32757, t0.addSecs(2), 0));
        EXPECT_TRUE(TheDatabase.AddErrorIfAbsent(5, 32755, t0.addSecs(2), 0));
        EXPECT_TRUE(TheDatabase.CloseError(5, 32755, t0.addSecs(3)));
        EXPECT_TRUE(TheDatabase.AddErrorIfAbsent(5, 32755, t0.addSecs(3), 0));  // inside the closed one
        EXPECT_TRUE(TheDatabase.CloseErrorsUpTo(5, t0.addSecs(4)));
        EXPECT_EQ(committedRows("ERRORS_LOG"), 0);
    }
    EXPECT_EQ(TheDatabase.WriteCommits, c0 + 1);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = 5 AND ERR_END IS NOT NULL")), 2);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG")), 2);
}

TEST_F(StoreBatchFb, RefusedCommitCountsTheBatchAndTheNextOneWorks)
{
    ASSERT_TRUE(InstallCommitFailure()) << TheDatabase.Connection->LastError().toStdString();
    store(1);
    KlChannel ch(1, 0, nullptr);
    const ChannelStoreState before{{QStringLiteral("32757")}, Alarm::RangeOpen::Above, t0};
    before.SetOn(ch);
    {
        StoreBatch batch;
        store(3);
        EXPECT_TRUE(TheDatabase.AddError(5, 32757, t0, 0));
        TheDatabase.KeepForRollback(ch);
        ChannelStoreState{{}, Alarm::RangeOpen::None, t0.addSecs(5)}.SetOn(ch);
        TheDatabase.KeepForRollback(ch);  // only the state from before the batch counts
        ch.LastSaveToDB = t0.addSecs(6);
        ASSERT_TRUE(SetCommitFailure(true));
        EXPECT_FALSE(batch.Commit());
        ASSERT_TRUE(SetCommitFailure(false));
    }
    EXPECT_EQ(ChannelStoreState::Of(ch), before);
    EXPECT_EQ(lost(), 3);
    EXPECT_TRUE(LogText().contains("An exception occured during add the new record."));
    EXPECT_TRUE(LogText().contains("(3 values and 4 statements not stored)")) << LogText().constData();
    EXPECT_FALSE(TheDatabase.WriteTransaction->Active());
    EXPECT_EQ(committedRows(), 1);
    EXPECT_EQ(committedRows("ERRORS_LOG"), 0);

    // The next batch works, and a committed batch gives nothing back.
    const ChannelStoreState after{{}, Alarm::RangeOpen::Below, t0.addSecs(9)};
    {
        StoreBatch batch;
        store(2);
        TheDatabase.KeepForRollback(ch);
        after.SetOn(ch);
        EXPECT_TRUE(batch.Commit());
    }
    EXPECT_EQ(ChannelStoreState::Of(ch), after);
    EXPECT_EQ(committedRows(), 3);
    EXPECT_EQ(lost(), 3);
}

TEST_F(StoreBatchFb, ConnectionClosedUnderneathLosesNothingSilently)
{
    {
        StoreBatch batch;
        store(4);
        TheDatabase.Connection->Close();  // the transaction goes with it
        EXPECT_EQ(TheDatabase.AddLogValue(1, t0, 1), 0);  // after the close: lost at once
        EXPECT_FALSE(batch.Commit());
    }
    EXPECT_EQ(lost(), 5);
    EXPECT_TRUE(LogText().contains("(4 values and 4 statements not stored)")) << LogText().constData();

    // Closing the database inside a batch counts its values too.
    ASSERT_TRUE(TheDatabase.Close());
    ASSERT_TRUE(TheDatabase.Open());
    {
        StoreBatch batch;
        store(2);
        TheDatabase.Close();
        EXPECT_FALSE(batch.Commit());
    }
    EXPECT_EQ(lost(), 7);

    ASSERT_TRUE(TheDatabase.Open());
    {
        StoreBatch batch;
        store(3);
        EXPECT_TRUE(batch.Commit());
    }
    EXPECT_EQ(committedRows(), 3);
    EXPECT_EQ(lost(), 7);
}

TEST_F(StoreBatchFb, LostValuesReachTheLogWithLoggingOffAndAreAnnounced)
{
    ASSERT_TRUE(InstallCommitFailure());
    std::vector<int64_t> announced;
    TheDatabase.LostValuesChanged = [&](int64_t n) { announced.push_back(n); };
    LogEvents = false;
    TheAppLog.WriteLog(QStringLiteral("an ordinary entry"));
    EXPECT_EQ(TheDatabase.AddLogValue(1, t0, std::nan("")), 0);
    EXPECT_EQ(TheDatabase.AddLogValue(0, t0, 1.0), 0);
    {
        StoreBatch batch;
        store(2);
        ASSERT_TRUE(SetCommitFailure(true));
        EXPECT_FALSE(batch.Commit());
        ASSERT_TRUE(SetCommitFailure(false));
    }
    // An interval of an alarm that cannot be written is a lost alarm.
    ASSERT_TRUE(TheDatabase.Connection->ExecuteImmediate(
        QStringLiteral("CREATE TRIGGER T_TEST_NO_INTERVAL FOR ERRORS_LOG BEFORE INSERT AS BEGIN EXCEPTION E_TEST_COMMIT; END")));
    EXPECT_FALSE(TheDatabase.AddError(5, 32764, t0, 1.0f));
    TheDatabase.Close();
    EXPECT_EQ(TheDatabase.AddLogValue(1, t0, 1.0), 0);
    TheDatabase.LostValuesChanged = nullptr;

    const QByteArray log = LogText();
    EXPECT_FALSE(log.contains("an ordinary entry"));
    EXPECT_TRUE(log.contains("not a finite number"));
    EXPECT_TRUE(log.contains("Value of a channel without a database row not stored."));
    EXPECT_TRUE(log.contains("(2 values and 2 statements not stored)")) << log.constData();
    EXPECT_TRUE(log.contains("An exception occured during adding error to db.")) << log.constData();
    EXPECT_TRUE(log.contains("Value of channel 1 not stored: the database is not open.")) << log.constData();
    EXPECT_EQ(lost(), 5);
    EXPECT_EQ(announced, (std::vector<int64_t>{lost0 + 1, lost0 + 2, lost0 + 4, lost0 + 5}));
}
