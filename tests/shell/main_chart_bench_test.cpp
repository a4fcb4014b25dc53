// Measurements and pictures for the documentation; disabled in the normal run:
//   shell_main_chart_bench_test --gtest_also_run_disabled_tests
// ZARVI_DOCS_OUT names the folder for the pictures.
#include "core/SysVars.h"
#include "shell/MainChart.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineSeries>
#include <QPrinter>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

namespace {

long rssKiB()
{
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

std::vector<ChartSeriesData> channels(int count, int perChannel, const QDateTime &now, double days)
{
    std::vector<ChartSeriesData> out(static_cast<size_t>(count));
    const double start = double(now.toMSecsSinceEpoch()) - days * 86400000.0;
    const double step = days * 86400000.0 / perChannel;
    static const int colours[] = {0x0000FF, 0x008000, 0xFF0000, 0x0080FF, 0x800080, 0x808000, 0x000080, 0x008080};
    for (int c = 0; c < count; ++c) {
        std::mt19937 rng(unsigned(c + 1));
        std::normal_distribution<double> noise(0, 0.4);
        auto &s = out[size_t(c)];
        s.name = QStringLiteral("T%1").arg(c + 1);
        s.color = colours[c % 8];
        s.style = c / 8;
        s.points.reserve(size_t(perChannel));
        for (int i = 0; i < perChannel; ++i) {
            const double t = i / double(perChannel);
            s.points.emplace_back(start + i * step,
                                  40 + 8 * c + 12 * std::sin(t * 6.283 * days) + 3 * std::sin(t * 97 + c) + noise(rng));
        }
    }
    return out;
}

}  // namespace

TEST(MainChartBench, DISABLED_MillionValuesOfSixteenChannels)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    const QDateTime now = QDateTime::currentDateTime();
    {
        // Warm up fonts and the platform so both runs below start alike.
        TMainChart warm;
        warm.resize(1280, 720);
        warm.SetSeries(channels(2, 100, now, 30));
        warm.show();
        warm.grab();
    }
    auto data = channels(16, 62500, now, 30);
    const long before = rssKiB();
    QElapsedTimer t;
    t.start();
    TMainChart chart;
    chart.resize(1280, 720);
    chart.SetSeries(std::move(data));
    chart.UpdateChartWindow(30, now);
    chart.show();
    const QImage first = chart.grab().toImage();
    const qint64 firstPaint = t.elapsed();
    const long after = rssKiB();
    t.restart();
    chart.UpdateChartWindow(7, now);
    chart.grab();
    const qint64 rewindow = t.elapsed();
    std::printf("thinned: first paint %lld ms, drawn points %lld, memory +%ld KiB (points kept: 16 x 62500), "
                "new window %lld ms\n",
                (long long)firstPaint, (long long)chart.DrawnPointCount(), after - before, (long long)rewindow);

    // The same million points handed to the chart unthinned, for comparison.
    auto raw = channels(16, 62500, now, 30);
    const long before2 = rssKiB();
    t.restart();
    TMainChart naive;
    naive.resize(1280, 720);
    naive.UpdateChartWindow(30, now);
    naive.SetLeftAxis(false, 0, 200);
    naive.show();
    QApplication::processEvents();
    for (auto &s : raw) {
        ChartSeriesData empty = s;
        empty.points.clear();
        const int i = naive.AddSeries(empty);  // no points yet: nothing thinned
        naive.DrawnSeries(i)->replace(QList<QPointF>(s.points.begin(), s.points.end()));
    }
    naive.grab();
    std::printf("unthinned: first paint %lld ms, memory +%ld KiB\n", (long long)t.elapsed(), rssKiB() - before2);
    EXPECT_FALSE(first.isNull());
}

TEST(MainChartBench, DISABLED_PicturesForTheDocumentation)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    const QString out = qEnvironmentVariable("ZARVI_DOCS_OUT", QStringLiteral("."));
    const QDateTime now(QDate(2026, 3, 2), QTime(12, 0));
    TMainChart chart;
    chart.resize(1100, 560);
    chart.SetSeries(channels(4, 5000, now, 2));
    chart.SetLeftAxisTitle(QStringLiteral("Температура, °С"));
    chart.UpdateChartWindow(2, now);
    chart.show();
    QApplication::processEvents();
    ASSERT_TRUE(chart.grab().save(out + "/main-chart.png"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(out + "/main-chart.pdf");
    printer.setPageOrientation(QPageLayout::Landscape);
    ASSERT_TRUE(chart.Print(&printer));
}
