// What the chart reader makes of the rows it reads: the slices it thins them to keep
// every peak and, where a slice holds few rows, every row; and the database's wall-clock
// times become the same instants as the database layer's local times, on the days the
// clocks change as on any other.

#include "core/HistoryReader.h"
#include "tests/support/ScopedTimeZone.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace {

struct ThinRun {
    const char *what;
    int rows;
    int slices;
    double spikeChance;  // share of rows that jump far out
};

}  // namespace

TEST(SliceThinner, KeepsFirstLowestHighestAndLastOfEverySlice)
{
    const ThinRun runs[] = {
        {"many rows per slice", 20000, 100, 0.002},
        {"about one row per slice", 500, 480, 0.05},
        {"fewer rows than slices", 300, 4096, 0.1},
        {"equal values throughout", 5000, 64, 0},
    };
    for (const ThinRun &run : runs) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(0, 1);
        const qint64 from = 1700000000000;
        const qint64 to = from + qint64(run.rows) * 1000;
        std::vector<QPointF> rows;
        qint64 x = from;
        for (int i = 0; i < run.rows; ++i) {
            x += 500 + qint64(u(rng) * 1000);  // irregular steps, some rows past the window's end
            double y = run.spikeChance > 0 ? 20 + 5 * std::sin(i / 50.0) : 3;
            if (u(rng) < run.spikeChance)
                y += u(rng) < 0.5 ? -1000 * u(rng) : 1000 * u(rng);
            rows.emplace_back(double(x), y);
        }
        SliceThinner thin(from, to, run.slices);
        for (const QPointF &p : rows)
            thin.Add(p.x(), p.y());
        const std::vector<QPointF> kept = thin.Take();
        SCOPED_TRACE(run.what);

        // The kept points are rows, in their order, each once.
        auto it = rows.begin();
        for (const QPointF &p : kept) {
            it = std::find(it, rows.end(), p);
            ASSERT_NE(it, rows.end()) << "not a row, or out of order: " << p.x();
            ++it;
        }
        // Per slice: at most four, and its first, a lowest, a highest and its last among them.
        const double width = double(to - from) / run.slices;
        std::map<qint64, std::vector<QPointF>> bySlice, keptBySlice;
        for (const QPointF &p : rows)
            bySlice[qint64(std::floor((p.x() - double(from)) / width))].push_back(p);
        for (const QPointF &p : kept)
            keptBySlice[qint64(std::floor((p.x() - double(from)) / width))].push_back(p);
        for (const auto &[slice, all] : bySlice) {
            const auto &k = keptBySlice[slice];
            ASSERT_LE(k.size(), 4u);
            if (all.size() <= 2) {
                EXPECT_EQ(k, all) << "slice " << slice;
            }
            EXPECT_EQ(k.front(), all.front());
            EXPECT_EQ(k.back(), all.back());
            const auto [lo, hi] = std::minmax_element(all.begin(), all.end(), [](auto &a, auto &b) { return a.y() < b.y(); });
            const auto kmm = std::minmax_element(k.begin(), k.end(), [](auto &a, auto &b) { return a.y() < b.y(); });
            EXPECT_EQ(kmm.first->y(), lo->y()) << "slice " << slice;
            EXPECT_EQ(kmm.second->y(), hi->y()) << "slice " << slice;
        }
        if (run.rows > 4 * run.slices) {
            EXPECT_LT(kept.size(), rows.size() / 2);
        }
    }
    // Without slices nothing is thinned.
    SliceThinner whole(0, 1000, 0);
    for (int i = 0; i < 100; ++i)
        whole.Add(i, i % 7);
    EXPECT_EQ(whole.Take().size(), 100u);
}

TEST(WallClockToEpoch, GivesTheDatabaseLayersInstantsWhateverTheZone)
{
    // Every quarter of an hour of 2024 and the minutes of the two days Kyiv changes its
    // clocks (31 March 03:00 becomes 04:00, 27 October 04:00 becomes 03:00), in order, as
    // the reader meets them; the hour that does not exist has no instant.
    for (const char *zone : {"UTC", "Europe/Kyiv"}) {
        ScopedTimeZone tz(zone);
        SCOPED_TRACE(zone);
        WallClockToEpoch convert;
        const QDateTime base(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
        int skipped = 0;
        auto check = [&](const QDateTime &wall) {
            const qint64 wallMs = base.msecsTo(QDateTime(wall.date(), wall.time(), Qt::UTC));
            qint64 epoch = 0;
            const QDateTime local(wall.date(), wall.time());
            const bool ok = convert.Convert(wallMs, epoch);
            ASSERT_EQ(ok, local.isValid()) << wall.toString(Qt::ISODate).toStdString();
            if (!ok)
                ++skipped;
            else
                ASSERT_EQ(epoch, local.toMSecsSinceEpoch()) << wall.toString(Qt::ISODate).toStdString();
        };
        for (QDateTime t(QDate(2024, 1, 1), QTime(0, 7)); t.date().year() == 2024; t = t.addSecs(900))
            check(t);
        for (const QDate day : {QDate(2024, 3, 31), QDate(2024, 10, 27)})
            for (int m = 0; m < 1440; ++m)
                check(QDateTime(day, QTime(m / 60, m % 60, 30)));
        // Some wall-clock times before 1970 too.
        check(QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999)));
        EXPECT_EQ(skipped, QByteArray(zone) == "UTC" ? 0 : 60);
    }
}
