// Database maintenance at scale: 10 000 000 LOG rows, the older half deleted as the
// options window deletes, then the compaction (a backup and restore into a new file that
// replaces the database once it opened). A benchmark: ZARVI_BENCH=1 runs it
// (ZARVI_BENCH_ROWS changes the count); the figures go to standard output
// (docs/performance.md).

#include "tests/db/DbTestEnv.h"

#include "core/DbMaintenance.h"
#include "core/Reservation.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

TEST_F(DbFixture, MaintenanceBenchDeleteHalfOfTheLogThenCompact)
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

    // The older half: everything before the middle second.
    const QDateTime middle = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(rows / 16 / 2);
    t.restart();
    QString error;
    int64_t deleted = 0;
    ASSERT_TRUE(DeleteMeasurementsBefore(db, middle, &error, &deleted)) << error.toStdString();
    const double deleteSeconds = t.elapsed() / 1000.0;
    const qint64 afterDelete = QFileInfo(DatabasePath).size();

    t.restart();
    QString copy;
    int progressLines = 0;
    ASSERT_TRUE(CompactDatabase(db, ReservationFolder(), QDateTime::currentDateTime(), &copy, &error,
                                [&](const QString &line) {
                                    if (!line.isEmpty())
                                        ++progressLines;
                                    return true;
                                }))
        << error.toStdString();
    const double compactSeconds = t.elapsed() / 1000.0;
    const qint64 compacted = QFileInfo(DatabasePath).size();

    FbAttachment att;
    ASSERT_TRUE(att.Open(db));
    FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
    FbStatement q(&att, &tr);
    ASSERT_TRUE(q.Query("SELECT COUNT(*) FROM LOG") && q.Fetch());
    EXPECT_EQ(q.AsInt64(0), rows - deleted);

    const auto mb = [](qint64 bytes) { return bytes / 1048576.0; };
    std::printf("LOG rows: %lld, filled in %.1f s, file %.0f MB\n", static_cast<long long>(rows), fillSeconds, mb(filled));
    std::printf("deleted before the middle: %lld rows in %.1f s, file %.0f MB\n", static_cast<long long>(deleted),
                deleteSeconds, mb(afterDelete));
    std::printf("compacted in %.1f s (%d progress lines), file %.0f MB (%.0f %% of before); the copy of before %.0f MB\n",
                compactSeconds, progressLines, mb(compacted), 100.0 * compacted / afterDelete, mb(QFileInfo(copy).size()));
}
