// Database maintenance at scale: 10 000 000 LOG rows, a reservation copy of the open
// database, the older half deleted as the options window deletes, the compaction (a
// backup and restore into a new file that replaces the database once it opened), and the
// copy restored in place of the database. Each runs on the maintenance queue as the
// program runs it, while a 10 ms timer on this thread (the window's) measures the longest
// time its event loop did not turn. A benchmark: ZARVI_BENCH=1 runs it (ZARVI_BENCH_ROWS
// changes the count); the figures go to standard output (docs/performance.md).

#include "tests/db/DbTestEnv.h"

#include "core/DbMaintenance.h"
#include "core/MaintenanceQueue.h"
#include "core/Reservation.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

struct Measured {
    double seconds = 0;
    qint64 longestStallMs = 0;
    int lines = 0;
    bool ok = false;
};

// Runs work on the queue with a watch that reports there, and turns this thread's event
// loop until it ended.
Measured RunOnQueue(MaintenanceQueue &queue, const std::function<bool(const FbServiceWatch &)> &work)
{
    Measured m;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        m.longestStallMs = std::max(m.longestStallMs, now - last);
        last = now;
    });
    tick.start();
    QEventLoop loop;
    queue.Submit(QStringLiteral("bench"), [&](WorkControl &c) {
        return work([&](const QString &line) {
            m.lines += !line.isEmpty();
            return c.Progress(line);
        });
    }, [&](bool ok) {
        m.ok = ok;
        loop.quit();
    });
    loop.exec();
    m.seconds = clock.elapsed() / 1000.0;
    m.longestStallMs = std::max(m.longestStallMs, clock.elapsed() - last);
    return m;
}

}  // namespace

TEST_F(DbFixture, MaintenanceBenchCopyDeleteHalfOfTheLogCompactRestore)
{
    if (qgetenv("ZARVI_BENCH") != "1")
        GTEST_SKIP() << "set ZARVI_BENCH=1 to run";
    const int64_t rows = qEnvironmentVariableIsSet("ZARVI_BENCH_ROWS") ? qgetenv("ZARVI_BENCH_ROWS").toLongLong() : 10000000;
    ASSERT_GT(rows, 1);
    const FbConnectParams db = Database::MeasurementParams();
    QElapsedTimer t;
    t.start();
    {
        // 16 channels, one value a second each, in transactions of a million rows.
        FbAttachment att;
        ASSERT_TRUE(att.Open(db)) << att.LastError().toStdString();
        const int64_t chunk = 1000000;
        for (int64_t from = 0; from < rows; from += chunk) {
            const int64_t n = std::min(chunk, rows - from);
            FbTransaction tr(&att, FbTransaction::Kind::ConcurrencyWrite);
            FbStatement q(&att, &tr);
            ASSERT_TRUE(q.Exec(QStringLiteral("EXECUTE BLOCK AS DECLARE i BIGINT = %1; BEGIN WHILE (i < %2) DO BEGIN "
                                              "INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (MOD(:i, 16) + 1, :i * 0.5, "
                                              "DATEADD(CAST(:i / 16 AS INTEGER) SECOND TO TIMESTAMP '2024-01-01 00:00:00')); "
                                              "i = i + 1; END END")
                                   .arg(from)
                                   .arg(from + n)))
                << q.LastError().toStdString();
            ASSERT_TRUE(tr.Commit()) << tr.LastError().toStdString();
        }
        att.Close();
    }
    const double fillSeconds = t.elapsed() / 1000.0;
    const qint64 filled = QFileInfo(DatabasePath).size();
    const auto mb = [](qint64 bytes) { return bytes / 1048576.0; };
    std::printf("LOG rows: %lld, filled in %.1f s, file %.0f MB\n", static_cast<long long>(rows), fillSeconds, mb(filled));
    const auto report = [](const char *what, const Measured &m) {
        std::printf("%s: %.1f s on the queue, %d progress lines; window's thread: longest stall %lld ms\n", what, m.seconds,
                    m.lines, static_cast<long long>(m.longestStallMs));
        std::fflush(stdout);
    };

    MaintenanceQueue queue;
    // The machine's own share: the same timer while nothing runs on the queue.
    const Measured idle = RunOnQueue(queue, [](const FbServiceWatch &) {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        return true;
    });
    report("nothing (10 s asleep on the queue: the machine's own stalls)", idle);
    QString error;
    // The copy while the program has the database open.
    ASSERT_TRUE(TheDatabase.Open());
    QString copy;
    const Measured copied = RunOnQueue(queue, [&](const FbServiceWatch &w) {
        return MakeReservationCopy(db, ReservationFolder(), QDateTime::currentDateTime(), &copy, &error, w);
    });
    ASSERT_TRUE(copied.ok) << error.toStdString();
    report("reservation copy of the open database", copied);
    ASSERT_TRUE(TheDatabase.Close());

    // The older half: everything before the middle second.
    const QDateTime middle = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(rows / 16 / 2);
    int64_t deleted = 0;
    const Measured deletion = RunOnQueue(queue, [&](const FbServiceWatch &) { return DeleteMeasurementsBefore(db, middle, &error, &deleted); });
    ASSERT_TRUE(deletion.ok) << error.toStdString();
    report("deleting the older half", deletion);
    const qint64 afterDelete = QFileInfo(DatabasePath).size();
    std::printf("deleted before the middle: %lld rows, file %.0f MB\n", static_cast<long long>(deleted), mb(afterDelete));

    QString before;
    const Measured compaction = RunOnQueue(queue, [&](const FbServiceWatch &w) {
        return CompactDatabase(db, ReservationFolder(), QDateTime::currentDateTime(), &before, &error, w);
    });
    ASSERT_TRUE(compaction.ok) << error.toStdString();
    report("compaction (the copy of before, backup, restore, replace)", compaction);
    const qint64 compacted = QFileInfo(DatabasePath).size();
    std::printf("file after the compaction %.0f MB (%.0f %% of before); the copy of before %.0f MB\n", mb(compacted),
                100.0 * compacted / afterDelete, mb(QFileInfo(before).size()));
    {
        FbAttachment att;
        ASSERT_TRUE(att.Open(db));
        FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&att, &tr);
        ASSERT_TRUE(q.Query("SELECT COUNT(*) FROM LOG") && q.Fetch());
        EXPECT_EQ(q.AsInt64(0), rows - deleted);
    }

    // The first copy back in place of the database (moved beside it, checked page by page).
    const Measured restore = RunOnQueue(queue, [&](const FbServiceWatch &w) { return RestoreReservationCopy(copy, db, &error, w); });
    ASSERT_TRUE(restore.ok) << error.toStdString();
    report("restore of the copy (validation included)", restore);
    FbAttachment att;
    ASSERT_TRUE(att.Open(db));
    FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
    FbStatement q(&att, &tr);
    ASSERT_TRUE(q.Query("SELECT COUNT(*) FROM LOG") && q.Fetch());
    EXPECT_EQ(q.AsInt64(0), rows);
}
