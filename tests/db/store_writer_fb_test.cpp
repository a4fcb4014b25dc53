// The store writer thread on a real embedded database: the rows and intervals it writes
// are those the direct store writes for the same sequences of stores; values of many
// channels all land; a refused commit loses nothing silently; closing the database with
// values still queued stores them.

#include "tests/db/DbTestEnv.h"
#include "tests/support/CommitFailure.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/StoreStates.h"

#include <functional>

namespace {

const QDateTime kWriterT0{QDate(2024, 3, 1), QTime(8, 0)};

struct StoreWriterFb : DbFixture {
    void SetUp() override
    {
        DbFixture::SetUp();
        TheDatabase.StoreThread = true;
        ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
        ASSERT_TRUE(TheDatabase.StoresThreaded()) << LogText().constData();
        lost0 = TheDatabase.LostValues;
    }
    void TearDown() override
    {
        DbFixture::TearDown();
        TheDatabase.StoreThread = false;
    }
    int64_t lost0 = 0;
    int64_t lost() const { return TheDatabase.LostValues - lost0; }
    void reopen(bool threaded)
    {
        TheDatabase.Close();
        TheDatabase.StoreThread = threaded;
        ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
        ASSERT_EQ(TheDatabase.StoresThreaded(), threaded);
    }
    // Every row of both tables as text, LOG by channel, time and value (a logger's record
    // and a polled value may share a time, and rows of one time come in no set order),
    // ERRORS_LOG in the order the intervals were opened.
    QStringList rows()
    {
        QStringList out;
        auto q = TheDatabase.NewQuery();
        EXPECT_TRUE(q->Query(QStringLiteral("SELECT CHANNEL_ID, LOG_VALUE, LOG_TIME FROM LOG ORDER BY CHANNEL_ID, LOG_TIME, LOG_VALUE")));
        while (q->Fetch())
            out << QStringLiteral("LOG %1 %2 %3").arg(q->AsInt(0)).arg(q->AsDouble(1)).arg(q->AsDateTime(2).toString(Qt::ISODate));
        EXPECT_TRUE(q->Query(QStringLiteral("SELECT CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID, VAL_SET FROM ERRORS_LOG "
                                            "ORDER BY ERRS_IDX")));
        while (q->Fetch())
            out << QStringLiteral("ERR %1 %2 %3 %4 %5")
                       .arg(q->AsInt(0))
                       .arg(q->AsDateTime(1).toString(Qt::ISODate), q->IsNull(2) ? QStringLiteral("open") : q->AsDateTime(2).toString(Qt::ISODate))
                       .arg(q->AsInt(3))
                       .arg(q->IsNull(4) ? QStringLiteral("null") : QString::number(q->AsDouble(4)));
        return out;
    }
    // A committed flag row makes the store writer's commits fail (the main connection's
    // own commits are spared, so the flag can be set and cleared).
    void installWriterCommitFailure()
    {
        ASSERT_TRUE(TheDatabase.Connection->ExecuteImmediate(QStringLiteral("CREATE TABLE TEST_FAIL (SPARED BIGINT)")));
        ASSERT_TRUE(TheDatabase.Connection->ExecuteImmediate(QStringLiteral("CREATE EXCEPTION E_TEST_COMMIT 'commit refused by the test'")));
        ASSERT_TRUE(TheDatabase.Connection->ExecuteImmediate(QStringLiteral(
            "CREATE TRIGGER T_TEST_COMMIT ON TRANSACTION COMMIT AS BEGIN "
            "IF (EXISTS (SELECT 1 FROM TEST_FAIL WHERE SPARED <> CURRENT_CONNECTION)) THEN EXCEPTION E_TEST_COMMIT; END")));
        reopen(true);  // an attachment learns the database triggers when it attaches
    }
    // The same flag makes every insert into LOG of the store writer fail (a disk that is
    // full: each value is refused by itself, with a message of several lines).
    void installWriterInsertFailure()
    {
        ASSERT_TRUE(TheDatabase.Connection->ExecuteImmediate(QStringLiteral("CREATE TABLE TEST_FAIL (SPARED BIGINT)")));
        ASSERT_TRUE(TheDatabase.Connection->ExecuteImmediate(QStringLiteral("CREATE EXCEPTION E_TEST_FULL 'disk full'")));
        ASSERT_TRUE(TheDatabase.Connection->ExecuteImmediate(QStringLiteral(
            "CREATE TRIGGER T_TEST_FULL FOR LOG BEFORE INSERT AS BEGIN "
            "IF (EXISTS (SELECT 1 FROM TEST_FAIL WHERE SPARED <> CURRENT_CONNECTION)) THEN EXCEPTION E_TEST_FULL; END")));
        reopen(true);
    }
    void setWriterCommitFailure(bool on)
    {
        if (on)
            Exec(QStringLiteral("INSERT INTO TEST_FAIL (SPARED) VALUES (CURRENT_CONNECTION)"));
        else
            Exec(QStringLiteral("DELETE FROM TEST_FAIL"));
    }
};

using Store = std::function<void()>;
Store value(int ch, int s, double v)
{
    return [=] { EXPECT_EQ(TheDatabase.AddLogValue(ch, kWriterT0.addSecs(s), v), 1); };
}
Store record(int ch, int s, double v)
{
    return [=] { EXPECT_EQ(TheDatabase.AddLogRecord(ch, kWriterT0.addSecs(s), v), 1); };
}
Store error(int ch, int code, int s, float v = 0)
{
    return [=] { EXPECT_TRUE(TheDatabase.AddError(ch, uint16_t(code), kWriterT0.addSecs(s), v)); };
}
Store errorIfAbsent(int ch, int code, int s)
{
    return [=] { EXPECT_TRUE(TheDatabase.AddErrorIfAbsent(ch, uint16_t(code), kWriterT0.addSecs(s), 0)); };
}
Store close(int ch, int code, int s)
{
    return [=] { EXPECT_TRUE(TheDatabase.CloseError(ch, uint16_t(code), kWriterT0.addSecs(s))); };
}
Store closeUpTo(int ch, int s, uint32_t scope = 0)
{
    return [=] { EXPECT_TRUE(TheDatabase.CloseErrorsUpTo(ch, kWriterT0.addSecs(s), scope)); };
}
Store batchEnd()
{
    return nullptr;  // the stores since the last end form one batch
}

void runStores(const std::vector<Store> &stores)
{
    auto batch = std::make_unique<StoreBatch>();
    for (const Store &s : stores) {
        if (s) {
            s();
        } else {
            EXPECT_TRUE(batch->Commit());
            batch = std::make_unique<StoreBatch>();
        }
    }
    EXPECT_TRUE(batch->Commit());
}

TEST_F(StoreWriterFb, WritesTheRowsTheDirectStoreWrites)
{
    struct Case {
        const char *name;
        std::vector<Store> stores;
    };
    const std::vector<Case> cases = {
        {"values of three channels interleaved, one batch per tick",
         {value(1, 0, 1.5), value(2, 0, 2.5), value(3, 0, 3.5), batchEnd(), value(1, 1, 1.25), value(2, 1, -2),
          value(3, 1, 1e6), batchEnd(), value(1, 2, 0.1)}},
        {"device error opened, repeated, closed, another opened and closed by code",
         {error(5, 32757, 0), batchEnd(), error(5, 32757, 1), value(5, 1, 7), batchEnd(), closeUpTo(5, 2), value(5, 2, 8),
          error(5, 32755, 3), batchEnd(), close(5, 32755, 4), error(5, 32755, 5), batchEnd(), close(5, 32755, 6)}},
        {"range alarms with their limit values beside a device fault",
         {error(7, 32760, 0, 512.75f), value(7, 0, 600), error(7, 32760, 1, 512.75f), batchEnd(), error(7, 32761, 2, 10),
          value(7, 2, 5), close(7, 32761, 3), batchEnd(), error(7, 32762, 4), closeUpTo(7, 5)}},
        {"an import: absent intervals, closes in a scope, a covered time",
         {errorIfAbsent(6, 32755, 0), value(6, 0, 1), closeUpTo(6, 1, 9), closeUpTo(6, 2, 9), batchEnd(),
          errorIfAbsent(6, 32755, 1), errorIfAbsent(6, 32756, 3), value(6, 3, 2), closeUpTo(6, 4, 9), closeUpTo(6, 5, 9),
          batchEnd(), errorIfAbsent(6, 32756, 6), closeUpTo(6, 7, 9)}},
        {"a logger's records once per channel and time, within a batch and across, beside polled values",
         {record(4, 0, 1), record(4, 0, 2), value(4, 0, 3), record(9, 0, 4), batchEnd(), record(4, 0, 5),
          record(4, 1, 6), batchEnd(), record(4, 1, 7)}},
        {"closes in a scope left out only while nothing was opened since",
         {errorIfAbsent(8, 32755, 0), closeUpTo(8, 1, 3), closeUpTo(8, 2, 3), error(8, 32757, 3), closeUpTo(8, 4, 3),
          batchEnd(), error(8, 32757, 5), closeUpTo(8, 6, 4)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reopen(false);
        Exec(QStringLiteral("DELETE FROM LOG"));
        Exec(QStringLiteral("DELETE FROM ERRORS_LOG"));
        runStores(c.stores);
        const QStringList direct = rows();
        ASSERT_FALSE(direct.isEmpty());
        Exec(QStringLiteral("DELETE FROM LOG"));
        Exec(QStringLiteral("DELETE FROM ERRORS_LOG"));

        reopen(true);
        const int64_t uiCommits = TheDatabase.WriteCommits;
        runStores(c.stores);
        TheDatabase.FlushStores();
        EXPECT_EQ(TheDatabase.WriteCommits, uiCommits);  // nothing of it on the main connection
        EXPECT_EQ(rows(), direct);
    }
    EXPECT_EQ(lost(), 0);
}

TEST_F(StoreWriterFb, ValuesOfManyChannelsAllLand)
{
    constexpr int kChannels = 40, kTicks = 50;
    for (int tick = 0; tick < kTicks; ++tick) {
        // Eight channels a device, one batch a device and tick, as polling hands them over.
        for (int first = 1; first <= kChannels; first += 8) {
            StoreBatch batch;
            for (int ch = first; ch < first + 8; ++ch)
                EXPECT_EQ(TheDatabase.AddLogValue(ch, kWriterT0.addSecs(tick), ch * 1000 + tick), 1);
        }
    }
    // Outside a batch: handed over at once, behind the batches.
    EXPECT_EQ(TheDatabase.AddLogValue(1, kWriterT0.addSecs(kTicks), 1), 1);
    TheDatabase.FlushStores();
    EXPECT_EQ(TheDatabase.StoreBacklog(), 0u);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM LOG")), kChannels * kTicks + 1);
    for (int ch : {1, 17, kChannels})
        EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ? AND LOG_VALUE = ?"),
                        {int32_t(ch), double(ch * 1000 + 7)}),
                  1)
            << ch;
    EXPECT_GE(TheDatabase.WriterCommits(), 1);
    EXPECT_LE(TheDatabase.WriterCommits(), kTicks * kChannels / 8 + 1);
    EXPECT_EQ(lost(), 0);
}

TEST_F(StoreWriterFb, RefusedCommitLosesNothingSilently)
{
    installWriterCommitFailure();
    EXPECT_EQ(TheDatabase.AddLogValue(1, kWriterT0, 1), 1);
    TheDatabase.FlushStores();

    setWriterCommitFailure(true);
    KlChannel ch(1, 0, nullptr);
    const ChannelStoreState before{{QStringLiteral("32757")}, Alarm::RangeOpen::Above, kWriterT0};
    before.SetOn(ch);
    {
        StoreBatch batch;
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(TheDatabase.AddLogValue(2, kWriterT0.addSecs(i), i), 1);
        EXPECT_TRUE(TheDatabase.AddError(2, 32757, kWriterT0, 0));
        TheDatabase.KeepForRollback(ch);
        ChannelStoreState{{}, Alarm::RangeOpen::None, kWriterT0.addSecs(3)}.SetOn(ch);
        TheDatabase.KeepForRollback(ch);  // only the state from before the batch counts
    }
    // An import waits for its chunk's outcome: the refused commit is its answer.
    {
        StoreBatch chunk;
        EXPECT_EQ(TheDatabase.AddLogValue(3, kWriterT0, 1), 1);
        std::shared_ptr<StoreOutcome> outcome;
        EXPECT_TRUE(chunk.CommitTracked(outcome));  // handed over
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->Wait());
        EXPECT_FALSE(outcome->Committed);
        EXPECT_EQ(outcome->Stored, 0);
        EXPECT_EQ(outcome->Lost, 1);
    }
    TheDatabase.FlushStores();
    EXPECT_EQ(ChannelStoreState::Of(ch), before);
    EXPECT_EQ(lost(), 4);
    EXPECT_TRUE(LogText().contains("An exception occured during add the new record.")) << LogText().constData();
    EXPECT_TRUE(LogText().contains("values and") && LogText().contains("statements not stored")) << LogText().constData();
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM LOG")), 1);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG")), 0);

    // The next batches are stored, and a committed batch gives nothing back.
    setWriterCommitFailure(false);
    const ChannelStoreState after{{}, Alarm::RangeOpen::Below, kWriterT0.addSecs(10)};
    {
        StoreBatch batch;
        EXPECT_EQ(TheDatabase.AddLogValue(2, kWriterT0.addSecs(10), 10), 1);
        TheDatabase.KeepForRollback(ch);
        after.SetOn(ch);
    }
    {
        StoreBatch chunk;
        EXPECT_EQ(TheDatabase.AddLogValue(3, kWriterT0.addSecs(10), 10), 1);
        std::shared_ptr<StoreOutcome> outcome;
        EXPECT_TRUE(chunk.CommitTracked(outcome));
        ASSERT_TRUE(outcome && outcome->Wait());
        EXPECT_TRUE(outcome->Committed);
        EXPECT_EQ(outcome->Stored, 1);
    }
    TheDatabase.FlushStores();
    EXPECT_EQ(ChannelStoreState::Of(ch), after);
    EXPECT_EQ(lost(), 4);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM LOG")), 3);
}

// Chunks handed over one after another with their commits awaited behind (as an import
// does): whichever commit fails, every value is either in the database or in the
// shortfall and the lost count, and no more than kInFlight outcomes wait at a time.
TEST_F(StoreWriterFb, ChunksAwaitedBehindCountEveryValueNotCommitted)
{
    constexpr double kMarker = 4242.5;
    ASSERT_TRUE(InstallMarkedCommitFailure(*TheDatabase.Connection, kMarker));
    reopen(true);
    constexpr int kChunks = 48, kPer = 10, kChannel = 9;
    struct Case {
        const char *name;
        int marked;  // chunk holding the refused value; -1: none
    };
    const Case cases[] = {{"all committed", -1}, {"the first refused", 0}, {"one in the middle refused", 21},
                          {"the last refused", kChunks - 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TheDatabase.FlushStores();
        Exec(QStringLiteral("DELETE FROM LOG"));
        const int64_t lostBefore = lost();
        StoreOutcomes outcomes;
        for (int k = 0; k < kChunks; ++k) {
            StoreBatch chunk;
            for (int i = 0; i < kPer; ++i) {
                const double v = k == c.marked && i == kPer / 2 ? kMarker : k * kPer + i;
                EXPECT_EQ(TheDatabase.AddLogValue(kChannel, kWriterT0.addSecs(k * kPer + i), v), 1);
            }
            std::shared_ptr<StoreOutcome> outcome;
            EXPECT_TRUE(chunk.CommitTracked(outcome));
            ASSERT_TRUE(outcome);
            EXPECT_TRUE(outcomes.Add(outcome, kPer));
            EXPECT_LE(outcomes.Waiting(), StoreOutcomes::kInFlight);
        }
        ASSERT_TRUE(outcomes.WaitAll());
        EXPECT_EQ(outcomes.Waiting(), 0u);
        TheDatabase.FlushStores();
        const int rows = Count(QStringLiteral("SELECT COUNT(*) FROM LOG"));
        EXPECT_EQ(outcomes.Shortfall(), kChunks * kPer - rows);
        EXPECT_EQ(lost() - lostBefore, outcomes.Shortfall());
        EXPECT_EQ(outcomes.Failed(), c.marked >= 0);
        if (c.marked >= 0) {
            // The refused chunk at least, with whatever shared its commit.
            EXPECT_GE(outcomes.Shortfall(), kPer);
            EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE LOG_VALUE = ?"), {kMarker}), 0);
        } else {
            EXPECT_EQ(rows, kChunks * kPer);
        }
    }
    // Chunks after a refused one are stored as before.
    {
        StoreBatch chunk;
        EXPECT_EQ(TheDatabase.AddLogValue(kChannel, kWriterT0.addSecs(100000), 1), 1);
        std::shared_ptr<StoreOutcome> outcome;
        EXPECT_TRUE(chunk.CommitTracked(outcome));
        ASSERT_TRUE(outcome && outcome->Wait());
        EXPECT_TRUE(outcome->Committed);
    }
}

// The waiting caller asked to stop while the writer cannot get on: the wait ends, every
// chunk counts as not known to be stored; closing the database then stores them all.
TEST_F(StoreWriterFb, StoppedWaitEndsAndClosingStoresTheQueuedChunks)
{
    constexpr int kChannel = 11, kChunks = 6, kPer = 20;
    IntervalHold hold;
    ASSERT_TRUE(hold.Hold(kChannel));
    StoreOutcomes outcomes;
    std::atomic<bool> stop{false};
    const std::function<bool()> stopped = [&] { return stop.load(); };
    for (int k = 0; k < kChunks; ++k) {
        StoreBatch chunk;
        // The close waits for the held interval: this chunk and those behind it stay queued.
        EXPECT_TRUE(TheDatabase.CloseErrorsUpTo(kChannel, kWriterT0.addSecs(k * kPer), 7));
        for (int i = 0; i < kPer; ++i)
            EXPECT_EQ(TheDatabase.AddLogValue(kChannel, kWriterT0.addSecs(k * kPer + i), i), 1);
        std::shared_ptr<StoreOutcome> outcome;
        EXPECT_TRUE(chunk.CommitTracked(outcome));
        EXPECT_TRUE(outcomes.Add(outcome, kPer, stopped));
    }
    stop = true;
    EXPECT_FALSE(outcomes.WaitAll(stopped));
    EXPECT_TRUE(outcomes.Failed());
    EXPECT_EQ(outcomes.Shortfall(), kChunks * kPer);
    EXPECT_EQ(outcomes.Waiting(), 0u);
    EXPECT_GT(TheDatabase.StoreBacklog(), 0u);

    hold.Release();
    ASSERT_TRUE(TheDatabase.Close());
    EXPECT_EQ(lost(), 0);
    TheDatabase.StoreThread = false;
    ASSERT_TRUE(TheDatabase.Open());
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?"), {int32_t(kChannel)}), kChunks * kPer);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = ? AND ERR_END IS NULL"),
                    {int32_t(kChannel)}),
              0);
}

// Storing that keeps failing (refused commits, or every insert refused as on a full disk)
// writes one line when it begins, with its cause, and one when it works again or the
// writer ends, with the number of values not stored meanwhile; never a line per value or
// per batch, and a database message of several lines stays one entry.
TEST_F(StoreWriterFb, FailingStoresAreLoggedWhenTheyBeginAndEndWithTheCount)
{
    struct Case {
        const char *name;
        bool commits;  // the commits are refused; else every insert
        bool recover;  // storing works again before the close
    };
    const Case cases[] = {
        {"refused commits, recovering", true, true},
        {"refused inserts, recovering", false, true},
        {"refused inserts until the close", false, false},
    };
    constexpr int kBatches = 30, kPer = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh database and log for each case.
        TearDown();
        QFile::remove(DatabasePath);
        QFile::remove(DataDir + QStringLiteral("Log.txt"));
        SetUp();
        if (c.commits)
            installWriterCommitFailure();
        else
            installWriterInsertFailure();
        setWriterCommitFailure(true);
        for (int b = 0; b < kBatches; ++b) {
            {
                StoreBatch batch;
                for (int i = 0; i < kPer; ++i)
                    EXPECT_EQ(TheDatabase.AddLogValue(i + 1, kWriterT0.addSecs(b), b), 1);
            }
            TheDatabase.FlushStores();  // each batch a group of its own
        }
        EXPECT_EQ(lost(), kBatches * kPer);
        QByteArray log = LogText();
        EXPECT_EQ(log.count("Storing in the measurement database fails:"), 1) << log.constData();
        EXPECT_EQ(log.count("An exception occured during add the new record."), 1) << log.constData();
        EXPECT_TRUE(log.contains(c.commits ? "commit refused by the test" : "disk full")) << log.constData();
        EXPECT_FALSE(log.contains("values were not stored"));

        setWriterCommitFailure(false);
        if (c.recover) {
            EXPECT_EQ(TheDatabase.AddLogValue(1, kWriterT0.addSecs(kBatches), 1), 1);
            TheDatabase.FlushStores();
        }
        ASSERT_TRUE(TheDatabase.Close());
        log = LogText();
        const QByteArray summary = c.recover ? "Storing in the measurement database works again; 150 values were not stored "
                                               "while it failed, nor 0 openings and 0 closings of error intervals."
                                             : "Storing in the measurement database ends while it fails; 150 values were not "
                                               "stored since it began failing, nor 0 openings and 0 closings of error "
                                               "intervals.";
        EXPECT_EQ(log.count(summary), 1) << log.constData();
        EXPECT_EQ(log.count("values were not stored"), 1) << log.constData();
        EXPECT_EQ(lost(), kBatches * kPer);
        for (const QByteArray &line : log.split('\n')) {
            if (!line.isEmpty() && !line.startsWith("Ticks\t")) {
                EXPECT_EQ(line.split('\t').size(), 3) << line.constData();
            }
        }
    }
}

TEST_F(StoreWriterFb, AStateIsGivenBackOnlyToAChannelStillThere)
{
    installWriterCommitFailure();
    setWriterCommitFailure(true);
    KlChannel kept(1, 0, nullptr);
    auto gone = std::make_unique<KlChannel>(2, 0, nullptr);
    const ChannelStoreState before{{}, Alarm::RangeOpen::None, kWriterT0};
    before.SetOn(kept);
    {
        StoreBatch batch;
        EXPECT_EQ(TheDatabase.AddLogValue(2, kWriterT0, 1), 1);
        TheDatabase.KeepForRollback(kept);
        TheDatabase.KeepForRollback(*gone);
        kept.LastSaveToDB = kWriterT0.addSecs(1);
    }
    gone.reset();  // a channel deleted while its batch is with the writer (the sanitizer watches)
    TheDatabase.FlushStores();
    EXPECT_EQ(ChannelStoreState::Of(kept), before);
    EXPECT_EQ(lost(), 1);
    setWriterCommitFailure(false);
}

// A batch of several channels that is not committed gives each channel its own state
// back: those that share one (a device's channels polled together) and those that differ
// from the first in the time of the last stored value (another zone of the same instant
// too), the range interval or the open error intervals.
TEST_F(StoreWriterFb, EveryChannelOfABatchNotCommittedGetsItsOwnStateBack)
{
    installWriterCommitFailure();
    setWriterCommitFailure(true);
    using R = Alarm::RangeOpen;
    const QStringList one{QStringLiteral("32757")}, two{QStringLiteral("32755"), QStringLiteral("32757")};
    const ChannelStoreState plain{{}, R::None, kWriterT0};
    const ChannelStoreState later{{}, R::None, kWriterT0.addMSecs(1)};
    const ChannelStoreState utc{{}, R::None, kWriterT0.toUTC()};
    const ChannelStoreState above{{}, R::Above, kWriterT0};
    const ChannelStoreState open1{one, R::None, kWriterT0};
    const ChannelStoreState open2{two, R::None, kWriterT0};
    const ChannelStoreState none{{}, R::Unknown, QDateTime()};
    const struct {
        const char *name;
        std::vector<ChannelStoreState> states;
    } cases[] = {
        {"all alike", {plain, plain, plain, plain}},
        {"the first with open intervals", {open1, open1, plain, open2, open1, above}},
        {"each its own", {plain, later, utc, above, open1, none, open2, plain}},
        {"one channel", {open2}},
    };
    int s = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<KlChannel>> channels;
        for (size_t i = 0; i < c.states.size(); ++i) {
            channels.push_back(std::make_unique<KlChannel>(int16_t(i + 1), 0, nullptr));
            c.states[i].SetOn(*channels.back());
        }
        const int64_t lost0 = lost();
        {
            StoreBatch batch;
            for (const auto &ch : channels) {
                EXPECT_EQ(TheDatabase.AddLogValue(2, kWriterT0.addSecs(++s), 1), 1);
                TheDatabase.KeepForRollback(*ch);
                ChannelStoreState{{QStringLiteral("1")}, R::Below, kWriterT0.addDays(1)}.SetOn(*ch);
            }
        }
        TheDatabase.FlushStores();
        EXPECT_EQ(lost() - lost0, int64_t(channels.size()));
        for (size_t i = 0; i < channels.size(); ++i)
            EXPECT_EQ(ChannelStoreState::Of(*channels[i]), c.states[i]) << "channel " << i;
    }
    setWriterCommitFailure(false);
}

TEST_F(StoreWriterFb, ClosingStoresWhatIsQueued)
{
    constexpr int kBatches = 400;
    for (int b = 0; b < kBatches; ++b) {
        StoreBatch batch;
        for (int ch = 1; ch <= 8; ++ch)
            TheDatabase.AddLogValue(ch, kWriterT0.addSecs(b), b);
    }
    {
        // A batch still open when the database closes is stored too.
        StoreBatch open;
        for (int ch = 1; ch <= 8; ++ch)
            TheDatabase.AddLogValue(ch, kWriterT0.addSecs(kBatches), kBatches);
        ASSERT_TRUE(TheDatabase.Close());
        EXPECT_TRUE(open.Commit());
    }
    EXPECT_EQ(lost(), 0);
    TheDatabase.StoreThread = false;
    ASSERT_TRUE(TheDatabase.Open());
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM LOG")), (kBatches + 1) * 8);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(DISTINCT LOG_TIME) FROM LOG WHERE CHANNEL_ID = 8")), kBatches + 1);
}

}  // namespace

// Times are stored as the wall clock shows them, to the second, direct and through the
// writer alike: around both of a year's changes of daylight-saving time, the hour that
// comes twice included.
TEST_F(StoreWriterFb, TimesAroundDaylightSavingChangesStoreTheWallClock)
{
    ScopedTimeZone zone("Europe/Kyiv");
    ASSERT_EQ(QDateTime(QDate(2024, 7, 1), QTime(12, 0)).offsetFromUtc(), 10800) << "the tzdata package (Europe/Kyiv) is missing";
    struct Case {
        const char *utc;     // the value's instant (a local time made from it, as the program's)
        const char *stored;  // LOG_TIME and the interval's start
    };
    const Case cases[] = {
        {"2024-01-15T10:20:30.999Z", "2024-01-15 12:20:30"},
        {"2024-03-31T00:59:59.999Z", "2024-03-31 02:59:59"},
        {"2024-03-31T01:00:00.500Z", "2024-03-31 04:00:00"},
        {"2024-10-27T00:30:00.250Z", "2024-10-27 03:30:00"},
        {"2024-10-27T00:59:59.999Z", "2024-10-27 03:59:59"},
        {"2024-10-27T01:00:00.000Z", "2024-10-27 03:00:00"},
        {"2024-10-27T01:30:00.750Z", "2024-10-27 03:30:00"},
        {"2024-12-31T21:59:59.999Z", "2024-12-31 23:59:59"},
    };
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "store writer" : "direct");
        reopen(threaded);
        Exec(QStringLiteral("DELETE FROM LOG"));
        Exec(QStringLiteral("DELETE FROM ERRORS_LOG"));
        int ch = 0;
        for (const Case &c : cases) {
            const QDateTime t = QDateTime::fromMSecsSinceEpoch(
                QDateTime::fromString(QString::fromLatin1(c.utc), Qt::ISODateWithMs).toMSecsSinceEpoch());
            StoreBatch batch;
            ++ch;
            EXPECT_EQ(TheDatabase.AddLogValue(ch, t, ch), 1);
            EXPECT_TRUE(TheDatabase.AddError(ch, 32757, t, 0));
            EXPECT_TRUE(batch.Commit());
        }
        TheDatabase.FlushStores();
        auto q = TheDatabase.NewQuery();
        ASSERT_TRUE(q->Query(QStringLiteral("SELECT L.CHANNEL_ID, L.LOG_TIME, E.ERR_START FROM LOG L JOIN ERRORS_LOG E "
                                            "ON E.CHANNEL_ID = L.CHANNEL_ID ORDER BY L.CHANNEL_ID")));
        const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
        int rows = 0;
        while (q->Fetch()) {
            const Case &c = cases[q->AsInt(0) - 1];
            SCOPED_TRACE(c.utc);
            EXPECT_EQ(q->AsDateTime(1).toString(format), QString::fromLatin1(c.stored) + QStringLiteral(".000"));
            EXPECT_EQ(q->AsDateTime(2).toString(format), QString::fromLatin1(c.stored) + QStringLiteral(".000"));
            ++rows;
        }
        EXPECT_EQ(rows, int(std::size(cases)));
    }
    EXPECT_EQ(lost(), 0);
}

// Values reach the database rounded to 15 significant digits, as they always did, direct
// and through the writer: short ones unchanged, longer ones rounded, ties included.
TEST_F(StoreWriterFb, ValuesAreStoredToFifteenSignificantDigits)
{
    const double values[] = {0.0, -0.0, 12.3, -0.5, 999, 1e-300, 5e-324, 1e22, 123456789012345.0,
                             0.1 + 0.2,            // 0.30000000000000004: 0.3
                             1.0 / 3.0,            // 17 digits
                             2.0 / 3.0,            // rounds up
                             1234567890123445.0,   // 16 digits ending in 5
                             1234567890123455.0,   // the same, the other parity
                             123456789012345678.0, // beyond 2^53
                             -98.76543210987654,   // 16 digits
                             1.7976931348623157e308};
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "store writer" : "direct");
        reopen(threaded);
        Exec(QStringLiteral("DELETE FROM LOG"));
        int ch = 0;
        {
            StoreBatch batch;
            for (const double v : values)
                EXPECT_EQ(TheDatabase.AddLogValue(++ch, kWriterT0, v), 1);
            EXPECT_TRUE(batch.Commit());
        }
        TheDatabase.FlushStores();
        auto q = TheDatabase.NewQuery();
        ASSERT_TRUE(q->Query(QStringLiteral("SELECT CHANNEL_ID, LOG_VALUE FROM LOG ORDER BY CHANNEL_ID")));
        int rows = 0;
        while (q->Fetch()) {
            const double v = values[q->AsInt(0) - 1];
            SCOPED_TRACE(QString::number(v, 'g', 17).toStdString());
            const double expected = QString::number(v, 'g', 15).toDouble();
            const double stored = q->AsDouble(1);
            EXPECT_EQ(stored, expected);
            EXPECT_EQ(std::signbit(stored), std::signbit(expected));
            ++rows;
        }
        EXPECT_EQ(rows, int(std::size(values)));
    }
    EXPECT_EQ(lost(), 0);
}
