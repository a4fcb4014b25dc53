// Deleting measured data on the maintenance queue over a real database file: a clean-up
// gives up between its batches when the queue stops (as the window's close stops it), and
// what it leaves is whole: the rows before some time gone, every later row there, the
// file opens and reads, and a clean-up run again finishes the work.

#include "tests/db/DbTestEnv.h"

#include "core/DbMaintenance.h"
#include "core/MaintenanceQueue.h"
#include "tests/support/Waiting.h"

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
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
