// Deleting measured data on the maintenance queue over a real database file: a clean-up
// gives up between its batches when the queue stops (as the window's close stops it), and
// what it leaves is whole: the rows before some time gone, every later row there, the
// file opens and reads, and a clean-up run again finishes the work. Each deletion, of the
// options and of the tree, takes what it names and no more, and meets what another
// transaction changes meanwhile without failing.

#include "tests/db/DbTestEnv.h"

#include "core/DbMaintenance.h"
#include "core/MaintenanceQueue.h"
#include "tests/support/Waiting.h"

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A wall-clock reading, as the engine keeps times: no zone of the machine comes in.
const QDateTime kStart = FbWallClock(QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
constexpr int kChannels = 3;
constexpr int kSeconds = 80000;  // rows of each channel, one a second from kStart
constexpr int kBefore = 60000;   // the clean-up's time, in seconds from kStart: several batches before it

struct DeletionFixture : DbFixture {
    void SetUp() override
    {
        DbFixture::SetUp();
        ASSERT_TRUE(TheDatabase.Open());
        // Much data at once: a loaded machine takes longer than an ordinary write's bound.
        FbPatience patience(600000);
        for (int ch = 1; ch <= kChannels; ++ch)
            Exec(QStringLiteral("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < %1) DO BEGIN "
                                "INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (%2, :i, "
                                "DATEADD(:i SECOND TO TIMESTAMP '2024-01-01 00:00:00')); i = i + 1; END END")
                     .arg(kSeconds)
                     .arg(ch));
        // An interval ended every 1000 s, and one still open.
        Exec(QStringLiteral("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < %1) DO BEGIN "
                            "INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID) VALUES (1, "
                            "DATEADD(:i SECOND TO TIMESTAMP '2024-01-01 00:00:00'), "
                            "DATEADD(:i + 500 SECOND TO TIMESTAMP '2024-01-01 00:00:00'), 32765); i = i + 1000; END END")
                 .arg(kSeconds));
        Exec(QStringLiteral("INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_CODE_ID) VALUES (2, ?, 32765)"), {kStart});
        ASSERT_TRUE(TheDatabase.Close());
    }
    // Opens the file afresh (as the program's next start does) and reads it.
    struct Left {
        int64_t rows = -1;
        QDateTime oldest;
        int64_t perChannelSpread = -1;  // most minus fewest rows of a channel
        int64_t intervals = -1, openIntervals = -1;
        QDateTime oldestEnd;
        QString error;
    };
    static Left Read()
    {
        Left l;
        FbAttachment a;
        if (!a.Open(Database::MeasurementParams())) {
            l.error = a.LastError();
            return l;
        }
        FbTransaction t(&a, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&a, &t);
        if (!q.Query("SELECT COUNT(*), MIN(LOG_TIME) FROM LOG") || !q.Fetch()) {
            l.error = q.LastError();
            return l;
        }
        l.rows = q.AsInt64(0);
        l.oldest = q.AsDateTime(1);
        if (!q.Query("SELECT MAX(N) - MIN(N) FROM (SELECT COUNT(*) N FROM LOG GROUP BY CHANNEL_ID)") || !q.Fetch()) {
            l.error = q.LastError();
            return l;
        }
        l.perChannelSpread = q.AsInt64(0);
        if (!q.Query("SELECT COUNT(*), COUNT(*) - COUNT(ERR_END), MIN(ERR_END) FROM ERRORS_LOG") || !q.Fetch()) {
            l.error = q.LastError();
            return l;
        }
        l.intervals = q.AsInt64(0);
        l.openIntervals = q.AsInt64(1);
        l.oldestEnd = q.AsDateTime(2);
        return l;
    }
};

}  // namespace

TEST_F(DeletionFixture, ACleanUpStopsBetweenItsBatchesWhenTheQueueStopsAndLeavesThemWhole)
{
    const QDateTime before = kStart.addSecs(kBefore);
    std::mutex lock;
    std::vector<std::string> events;
    const auto event = [&](const QString &e) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e.toStdString());
    };
    std::atomic<bool> held{false};
    QString error;
    int64_t deleted = -1;

    MaintenanceQueue queue;
    auto job = queue.Submit(QStringLiteral("clean-up"), [&](WorkControl &c) {
        int asked = 0;
        const FbServiceWatch watch = [&](const QString &line) {
            event(QStringLiteral("asked %1").arg(++asked));
            // Before its third batch the clean-up waits here until the close gives it up.
            if (asked == 3) {
                held = true;
                QElapsedTimer bound;
                bound.start();
                while (!c.GiveUp() && bound.elapsed() < 120000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                event(c.GiveUp() ? QStringLiteral("given up") : QStringLiteral("never given up"));
            }
            return c.Progress(line);
        };
        const bool ok = DeleteMeasurementsBefore(Database::MeasurementParams(), before, &error, &deleted, watch);
        event(ok ? QStringLiteral("finished") : QStringLiteral("ended: ") + error);
        return ok;
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load() || job->Finished(); }, 300000));
    event(QStringLiteral("close"));
    queue.Stop();
    event(QStringLiteral("closed"));

    // The close waited for no batch beyond the one before it: the clean-up ended at its
    // next question, before the close returned.
    const std::vector<std::string> expected = {"asked 1", "asked 2", "asked 3", "close", "given up", "ended: cancelled", "closed"};
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(job->Finished());
    EXPECT_FALSE(job->Result());

    // Two whole batches: the oldest rows of every channel alike, every later row there.
    const Left left = Read();
    ASSERT_TRUE(left.error.isEmpty()) << left.error.toStdString();
    EXPECT_GT(deleted, 0);
    EXPECT_EQ(left.rows, int64_t(kChannels) * kSeconds - deleted);
    EXPECT_EQ(left.perChannelSpread, 0);
    ASSERT_TRUE(left.oldest.isValid());
    EXPECT_LT(left.oldest, before) << "not all of it deleted";
    EXPECT_EQ(deleted, int64_t(kChannels) * kStart.secsTo(left.oldest));
    // Intervals that ended before the oldest row left went in the same batches.
    EXPECT_EQ(left.openIntervals, 1);
    EXPECT_GE(left.oldestEnd, left.oldest);
    EXPECT_EQ(left.intervals - 1, kSeconds / 1000 - (kStart.secsTo(left.oldest) + 499) / 1000);

    // Run again, the clean-up finishes: everything before the time goes, nothing after.
    MaintenanceQueue again;
    error.clear();
    int64_t rest = -1;
    auto second = again.Submit(QStringLiteral("clean-up"), [&](WorkControl &c) {
        return DeleteMeasurementsBefore(Database::MeasurementParams(), before, &error, &rest, c.Watch());
    });
    second->Wait();
    EXPECT_TRUE(second->Result()) << error.toStdString();
    EXPECT_EQ(deleted + rest, int64_t(kChannels) * kBefore);
    const Left done = Read();
    EXPECT_EQ(done.rows, int64_t(kChannels) * (kSeconds - kBefore));
    EXPECT_EQ(done.oldest, before);
    EXPECT_EQ(done.perChannelSpread, 0);
    EXPECT_EQ(done.intervals - 1, (kSeconds - kBefore) / 1000);
}

TEST_F(DeletionFixture, ClearingAllGivenUpKeepsTheDomainsWithFewerValues)
{
    ASSERT_TRUE(TheDatabase.Open());
    Exec("INSERT INTO DOMAINS (DOMAIN_IDX, NAME) VALUES (7, 'Site')");
    Exec("INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME_SHORT) VALUES (70, 7, 'D')");
    Exec("INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME_SHORT) VALUES (71, 0, 'Root device')");
    for (int ch = 1; ch <= kChannels; ++ch)
        Exec(QStringLiteral("INSERT INTO CHANNELS (CHANNEL_IDX, DEVICE_ID, DEV_CHANNEL) VALUES (%1, %2, %1)").arg(ch).arg(ch == 3 ? 71 : 70));
    ASSERT_TRUE(TheDatabase.Close());

    // Given up before its third batch, then run to its end.
    for (const bool giveUp : {true, false}) {
        int asked = 0;
        QString error;
        const bool ok = DeleteAllMeasurements(Database::MeasurementParams(), &error,
                                              [&](const QString &) { return !giveUp || ++asked < 3; });
        ASSERT_TRUE(TheDatabase.Open());
        if (giveUp) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, QStringLiteral("cancelled"));
            EXPECT_EQ(Count("SELECT COUNT(*) FROM DOMAINS"), 1);
            EXPECT_EQ(Count("SELECT COUNT(*) FROM DEVICE"), 2);
            EXPECT_EQ(Count("SELECT COUNT(*) FROM CHANNELS"), kChannels);
            // The domain's two channels lost their oldest values alike; the root domain's
            // channel lost none.
            const int64_t first = Count("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 1");
            EXPECT_GT(first, 0);
            EXPECT_LT(first, kSeconds);
            EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 2"), first);
            EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 3"), kSeconds);
            EXPECT_EQ(Count("SELECT MIN(DATEDIFF(SECOND, TIMESTAMP '2024-01-01 00:00:00', LOG_TIME)) FROM LOG WHERE CHANNEL_ID = 1"),
                      kSeconds - first);
        } else {
            EXPECT_TRUE(ok) << error.toStdString();
            EXPECT_EQ(Count("SELECT COUNT(*) FROM DOMAINS"), 0);
            EXPECT_EQ(Count("SELECT COUNT(*) FROM DEVICE"), 1);  // the root domain's device stays
            EXPECT_EQ(Count("SELECT COUNT(*) FROM CHANNELS"), 1);
            EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG"), kSeconds);  // with its values
            EXPECT_EQ(Count("SELECT COUNT(*) FROM ERRORS_LOG"), 0);
        }
        ASSERT_TRUE(TheDatabase.Close());
    }
}

// ---- deletions from the tree, and what every deletion leaves ---------------------------

namespace {

struct TreeRows : DbFixture {
    void SetUp() override
    {
        DbFixture::SetUp();
        ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
    }
    struct Ended {
        bool done = false;
        bool ok = false;
        QString error;
    };
    // A deletion from the tree as the window runs it: on a maintenance queue beside this
    // thread, its end told here.
    static Ended RunOnQueue(const TreeRowsDeletion &what)
    {
        MaintenanceQueue queue;
        Ended e;
        SubmitTreeDeletion(queue, QStringLiteral("deletion"), what, QStringLiteral("the test's rows"),
                           [&e](bool ok, const QString &error) {
                               e.done = true;
                               e.ok = ok;
                               e.error = error;
                           });
        EXPECT_TRUE(WaitUntil([&] { return e.done; }, 300000));
        return e;
    }
    // The domain 7 with the device 70 and its channels 71 and 72: values one a minute from
    // 2024-01-01, an interval ended at 00:10 and one open since 01:00 on each channel.
    void AddDomain()
    {
        Exec("INSERT INTO DOMAINS (DOMAIN_IDX, NAME) VALUES (7, 'Site')");
        Exec("INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME_SHORT) VALUES (70, 7, 'D')");
        for (int ch : {71, 72}) {
            Exec(QStringLiteral("INSERT INTO CHANNELS (CHANNEL_IDX, DEVICE_ID, DEV_CHANNEL) VALUES (%1, 70, %1)").arg(ch));
            Exec(QStringLiteral("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 1000) DO BEGIN "
                                "INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (%1, :i, "
                                "DATEADD(:i MINUTE TO TIMESTAMP '2024-01-01 00:00:00')); i = i + 1; END END")
                     .arg(ch));
            Exec(QStringLiteral("INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID) VALUES (%1, "
                                "TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP '2024-01-01 00:10:00', 32755)")
                     .arg(ch));
            Exec(QStringLiteral("INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_CODE_ID) VALUES (%1, "
                                "TIMESTAMP '2024-01-01 01:00:00', 32756)")
                     .arg(ch));
        }
    }
    int64_t Of(const char *table, int channel)
    {
        return Count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CHANNEL_ID = ?").arg(QLatin1String(table)), {int32_t(channel)});
    }
};

// Another attachment that changes rows beside a deletion, as the store writer does.
struct Beside {
    FbAttachment att;
    std::unique_ptr<FbTransaction> tr;
    bool Change(const QString &sql)
    {
        if (!att.IsOpen() && !att.Open(Database::MeasurementParams()))
            return false;
        tr = std::make_unique<FbTransaction>(&att, FbTransaction::Kind::ConcurrencyWrite);
        FbStatement q(&att, tr.get());
        return q.Exec(sql) && q.AffectedRows() == 1;
    }
    bool Commit() { return tr && tr->Commit(); }
    // A deletion's statement on ERRORS_LOG runs (waiting for a row this one holds).
    bool DeletionRuns()
    {
        FbTransaction t(&att, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&att, &t);
        return q.Query(QStringLiteral("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> "
                                      "CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING 'DELETE FROM ERRORS_LOG'"))
               && q.Fetch() && q.AsInt(0) > 0;
    }
};

}  // namespace

TEST_F(TreeRows, EachDeletionTakesWhatItNamesAndLeavesTheRest)
{
    const QDateTime midnight(QDate(2024, 3, 10), QTime(0, 0));
    for (int ch : {7, 8}) {
        ASSERT_EQ(TheDatabase.AddLogValue(ch, midnight.addSecs(-1), 1), 1);
        ASSERT_EQ(TheDatabase.AddLogValue(ch, midnight, 2), 1);
        ASSERT_EQ(TheDatabase.AddLogValue(ch, midnight.addSecs(3600), 3), 1);
        ASSERT_TRUE(TheDatabase.AddError(ch, 32753, midnight.addSecs(-100), 0));
        ASSERT_TRUE(TheDatabase.CloseError(ch, 32753, midnight.addSecs(-50)));
        ASSERT_TRUE(TheDatabase.AddError(ch, 32754, midnight.addSecs(-100), 0));  // stays open
    }
    // The clean-up to a midnight: the day's rows stay, and so does the open interval.
    QString error;
    ASSERT_TRUE(DeleteMeasurementsBefore(Database::MeasurementParams(), midnight, &error)) << error.toStdString();
    EXPECT_EQ(Of("LOG", 7), 2);
    EXPECT_EQ(Of("ERRORS_LOG", 7), 1);

    // A channel's measurements up to when the deletion began (local time, as its values'):
    // its values before then and its ended intervals; the value measured after, its open
    // interval (its polling's) and the other channel's rows stay.
    Ended e = RunOnQueue({TreeRowsDeletion::Kind::ChannelData, 0, {7}, midnight.addSecs(1800)});
    EXPECT_TRUE(e.ok) << e.error.toStdString();
    EXPECT_EQ(Of("LOG", 7), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 7 AND LOG_TIME = ?", {FbWallClock(midnight.addSecs(3600))}), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = 7 AND ERR_END IS NULL"), 1);
    EXPECT_EQ(Of("ERRORS_LOG", 7), 1);
    EXPECT_EQ(Of("LOG", 8), 2);
    // Nothing to delete is no failure.
    e = RunOnQueue({TreeRowsDeletion::Kind::ChannelData, 0, {999}, QDateTime::currentDateTime()});
    EXPECT_TRUE(e.ok) << e.error.toStdString();

    // A domain takes its device, channels, values and every interval with it.
    AddDomain();
    e = RunOnQueue({TreeRowsDeletion::Kind::Domain, 7, {}, {}});
    EXPECT_TRUE(e.ok) << e.error.toStdString();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DOMAINS"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DEVICE"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CHANNELS"), 0);
    for (int ch : {71, 72}) {
        EXPECT_EQ(Of("LOG", ch), 0);
        EXPECT_EQ(Of("ERRORS_LOG", ch), 0);
    }
    EXPECT_EQ(Of("LOG", 8), 2);

    // Clearing all: the domains with everything under them, and every interval.
    AddDomain();
    ASSERT_TRUE(DeleteAllMeasurements(Database::MeasurementParams(), &error)) << error.toStdString();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DEVICE"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CHANNELS"), 0);
    EXPECT_EQ(Of("LOG", 71), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERRORS_LOG"), 0);

    // A database that does not open: each fails and says why.
    FbConnectParams missing = Database::MeasurementParams();
    missing.Path = home.Root() + QStringLiteral("missing.fdb");
    WorkControl control;
    for (const TreeRowsDeletion &what : {TreeRowsDeletion{TreeRowsDeletion::Kind::ChannelData, 0, {8}, QDateTime::currentDateTime()},
                                         TreeRowsDeletion{TreeRowsDeletion::Kind::Device, 70, {}, {}}}) {
        error.clear();
        EXPECT_FALSE(DeleteTreeRows(missing, what, control, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    error.clear();
    EXPECT_FALSE(DeleteAllMeasurements(missing, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Of("LOG", 8), 2);
}

// Deletions meet what another transaction changes meanwhile, as the store writer does while
// the polling goes on: an interval closed and committed after a device's deletion began,
// and an ended interval of a channel held by a transaction still open long past the
// window's write bound. The deletion waits for it, runs its statement again and succeeds;
// no bound cuts it short.
TEST_F(TreeRows, ADeletionMeetsWhatAnotherTransactionChangesMeanwhile)
{
    struct Case {
        const char *name;
        TreeRowsDeletion what;
        const char *change;
        bool heldPastTheBound;  // committed only long after the deletion waits for it
    };
    const Case cases[] = {
        {"a device's open interval closed and committed", {TreeRowsDeletion::Kind::Device, 70, {}, {}},
         "UPDATE ERRORS_LOG SET ERR_END = TIMESTAMP '2024-01-02 00:00:00' WHERE CHANNEL_ID = 71 AND ERR_END IS NULL", false},
        {"a channel's ended interval held", {TreeRowsDeletion::Kind::ChannelData, 0, {71}, QDateTime::currentDateTime()},
         "UPDATE ERRORS_LOG SET VAL_SET = 1 WHERE CHANNEL_ID = 71 AND ERR_END IS NOT NULL", true},
    };
    struct Release {
        ~Release() { HoldTreeRowsDeletionsForTests(false); }
    } release;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Exec("DELETE FROM DOMAINS");
        AddDomain();
        HoldTreeRowsDeletionsForTests(true);
        MaintenanceQueue queue;
        Ended e;
        SubmitTreeDeletion(queue, QStringLiteral("deletion"), c.what, QStringLiteral("the test's rows"),
                           [&e](bool ok, const QString &error) {
                               e.done = true;
                               e.ok = ok;
                               e.error = error;
                           });
        // Held inside its transaction, its values gone, its intervals not yet.
        ASSERT_TRUE(WaitUntil([] { return TreeRowsDeletionHeld(); }, 300000));
        Beside beside;
        ASSERT_TRUE(beside.Change(QString::fromLatin1(c.change))) << beside.att.LastError().toStdString();
        if (!c.heldPastTheBound)
            ASSERT_TRUE(beside.Commit());
        HoldTreeRowsDeletionsForTests(false);
        if (c.heldPastTheBound) {
            ASSERT_TRUE(WaitUntil([&] { return beside.DeletionRuns() || e.done; }, 300000));
            // Waited for well past the bound of a window's write.
            const qint64 since = FbSteadyMs();
            WaitUntil([&] { return e.done || FbSteadyMs() - since > 2 * kFbServerTimeoutSeconds * 1000 + 2000; }, 60000);
            EXPECT_FALSE(e.done) << "it did not wait for the row: " << e.error.toStdString();
            ASSERT_TRUE(beside.Commit());
        }
        ASSERT_TRUE(WaitUntil([&] { return e.done; }, 300000));
        EXPECT_TRUE(e.ok) << e.error.toStdString();
        EXPECT_EQ(Of("LOG", 71), 0);
        if (c.what.What == TreeRowsDeletion::Kind::Device) {
            EXPECT_EQ(Count("SELECT COUNT(*) FROM DEVICE"), 0);
            EXPECT_EQ(Of("ERRORS_LOG", 71), 0);
            EXPECT_EQ(Of("ERRORS_LOG", 72), 0);
        } else {
            // The ended interval went, the open one stays; the other channel keeps all.
            EXPECT_EQ(Of("ERRORS_LOG", 71), 1);
            EXPECT_EQ(Count("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = 71 AND ERR_END IS NULL"), 1);
            EXPECT_EQ(Of("LOG", 72), 1000);
            EXPECT_EQ(Of("ERRORS_LOG", 72), 2);
        }
        EXPECT_FALSE(FbEngineAbandoned());
    }
}
