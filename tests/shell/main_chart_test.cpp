/*
 * Tests the main chart's parts one by one. ThinPoints reduces a sorted line to the lowest and
 * highest value of each pixel column. Other tests cover settings files, turning history rows into
 * points, and the TMainChart widget: colours, legend, time window, thinning again after a resize,
 * and printing. Further tests cover series that attach to one chart at a time, each channel's line
 * look from the settings, network periods, and the settings and preview dialogs. Tests that need a
 * widget use MainChartTest, which prepares a fresh program folder before each test.
 */
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "config/PanelKit.h"
#include "shell/MainChart.h"
#include "tests/support/Dialogs.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QChart>
#include <QDateTimeAxis>
#include <QFile>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPrinter>
#include <QValueAxis>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace {

struct MainChartTest : ::testing::Test {
    TestHome home;
    void SetUp() override
    {
        // The dialog titles checked below are the Russian strings, as they appear with this
        // language setting.
        SetupFolders(home.ProgramDir());
        LanguageName = "none";
        OpenLanguageFile();
    }
};

// Builds n points from x0, step apart, with y = 20 + 10·sin(i/500) plus uniform noise in [-1, 1].
// The sine takes about 3142 points per period, so neighbouring values differ only by the noise. A
// fixed seed gives the same line on every run.
std::vector<QPointF> wave(int n, double x0, double step, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-1, 1);
    std::vector<QPointF> p;
    p.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        p.emplace_back(x0 + i * step, 20 + 10 * std::sin(i / 500.0) + noise(rng));
    return p;
}

}  // namespace

// Thins 100000 points with x from 0 to 99999 into 500 columns. The result must hold between 2 and
// 4 points a column (plus the two ends), stay in x order, keep both ends and both spikes, and give
// several columns the same lowest and highest value as the data.
TEST(ChartThinning, KeepsShapeEdgesAndExtremesOfEveryColumn)
{
    std::vector<QPointF> pts = wave(100000, 0, 1);
    pts[54321].setY(1000);  // a spike must survive
    pts[77777].setY(-1000);
    const int columns = 500;
    const auto thin = ThinPoints(pts, 0, 99999, columns);
    EXPECT_LE(thin.size(), size_t(columns) * 4 + 2);
    EXPECT_GE(thin.size(), size_t(columns) * 2);
    EXPECT_TRUE(std::is_sorted(thin.begin(), thin.end(), [](auto &a, auto &b) { return a.x() < b.x(); }));
    EXPECT_EQ(thin.front(), pts.front());
    EXPECT_EQ(thin.back(), pts.back());
    EXPECT_NE(std::find(thin.begin(), thin.end(), pts[54321]), thin.end());
    EXPECT_NE(std::find(thin.begin(), thin.end(), pts[77777]), thin.end());
    // Per column the drawn range equals the data's range.
    const double w = 99999.0 / columns;
    for (int c : {0, 17, 250, 499}) {
        double lo = 1e9, hi = -1e9, tlo = 1e9, thi = -1e9;
        for (const auto &p : pts)
            if (std::floor(p.x() / w) == c) { lo = std::min(lo, p.y()); hi = std::max(hi, p.y()); }
        for (const auto &p : thin)
            if (std::floor(p.x() / w) == c) { tlo = std::min(tlo, p.y()); thi = std::max(thi, p.y()); }
        EXPECT_EQ(lo, tlo) << c;
        EXPECT_EQ(hi, thi) << c;
    }
}

TEST(ChartThinning, WindowAndSmallInputs)
{
    struct Case { int n; double x0, x1; int columns; size_t expected; };
    const Case cases[] = {
        {0, 0, 10, 100, 0},
        {10, 0, 9, 100, 10},       // few points: all of them
        {10, 3, 5, 100, 5},        // window 3..5 plus one neighbour each side: 2..6
        {10, 20, 30, 100, 1},      // after the data: the last point as left neighbour
        {10, -30, -20, 100, 1},    // before the data: the first point as right neighbour
        {1000, 0, 999, 1, 3},      // one column: the first (also the lowest), the highest, the last
    };
    for (const Case &c : cases) {
        std::vector<QPointF> pts;
        // The x values are the integers 0..n-1 and y = (i·7919) % 101 lies in 0..100. Point 0 has
        // y = 0, which is why in the one-column case the first point is also the lowest.
        for (int i = 0; i < c.n; ++i)
            pts.emplace_back(i, (i * 7919) % 101);
        EXPECT_EQ(ThinPoints(pts, c.x0, c.x1, c.columns).size(), c.expected) << c.n << " " << c.x0 << ".." << c.x1;
    }
}

namespace {

// One scenario: a sorted line, the window x0..x1, the number of pixel columns and the indexes of
// points that must survive.
struct ThinCase {
    const char *what;
    std::vector<QPointF> points;
    double x0, x1;
    int columns;
    std::vector<size_t> kept;  // indexes that must be drawn (spikes, the gap's edges)
};

// The point count is int((to - from) / step). For example, dense(0, 30000, 1, 3) gives 30000
// points at x = 0..29999.
std::vector<QPointF> dense(double from, double to, double step, unsigned seed)
{
    return wave(int((to - from) / step), from, step, seed);
}

// Takes a by value, so the caller's vector is left unchanged.
std::vector<QPointF> joined(std::vector<QPointF> a, const std::vector<QPointF> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Works on a copy and sets y at the given indexes, which must be inside p.
std::vector<QPointF> withSpikes(std::vector<QPointF> p, std::initializer_list<std::pair<size_t, double>> spikes)
{
    for (const auto &[i, y] : spikes)
        p[i].setY(y);
    return p;
}

}  // namespace

// What the chart draws of a line: per pixel column its lowest and highest value in time
// order, at most about two points a column, the line's ends and the points either side of
// empty columns as they are; a line with no more points than that is drawn whole.
TEST(ChartThinning, TwoPointsAColumnKeepTheBandSpikesEndsAndGaps)
{
    const std::vector<QPointF> wide = dense(0, 100000, 1, 7);
    // The two parts hold indexes 0..29999 at x = 0..29999 and 39999 more from x = 60000.5. Columns
    // about 200 wide leave roughly 150 empty columns between points 29999 and 30000.
    const std::vector<QPointF> gapped = joined(dense(0, 30000, 1, 3), dense(60000.5, 100000, 1, 4));
    // 4000 points 25 ms apart, x = 0..99975. y is 5 up to index 1999 and 9 from 2000 on. With 400
    // columns each column holds about ten equal values, and the test checks that the step's edges
    // remain.
    const std::vector<QPointF> stepped = [] {
        std::vector<QPointF> p;
        for (int i = 0; i < 4000; ++i)
            p.emplace_back(i * 25.0, i < 2000 ? 5.0 : 9.0);  // flat, then a step
        return p;
    }();
    std::vector<QPointF> sparse;
    for (int i = 0; i < 40; ++i)
        sparse.emplace_back(i * 1000.0 + (i % 3) * 7, (i * 7919) % 101);
    // 900 points at x = 0..899 and one lone point at 99000. With 200 columns of width 495 the
    // crowd fills only columns 0 and 1. Its last point (899) and the lone point (900) must both be
    // drawn.
    const std::vector<QPointF> clustered = joined(dense(0, 900, 1, 5), {QPointF(99000, 3)});

    const ThinCase cases[] = {
        {"a spike up and one down in the middle", withSpikes(wide, {{54321, 1000}, {77777, -1000}}), 0, 99999, 500, {54321, 77777}},
        {"spikes on the first and last point", withSpikes(wide, {{0, 500}, {99999, -500}}), 0, 99999, 500, {0, 99999}},
        {"two spikes in one column, in their order", withSpikes(wide, {{40010, -300}, {40020, 300}}), 0, 99999, 500, {40010, 40020}},
        {"a window inside the data: the neighbours outside it", wide, 20000.5, 80000.5, 300, {20000, 80001}},
        {"empty columns: the points either side", gapped, 0, 99999, 500, {29999, 30000}},
        {"flat, then a step", stepped, 0, 99975, 400, {0, 1999, 2000, 3999}},
        {"one column: first, lowest, highest, last", dense(0, 1000, 1, 9), 0, 999, 1, {0, 999}},
        {"a small set is drawn whole", sparse, 0, 39000, 100, {}},
        {"two points a column are drawn whole", dense(0, 600, 1, 2), 0, 599, 300, {}},
        {"a crowd in one column and a lone point", clustered, 0, 99000, 200, {899, 900}},
    };
    for (const ThinCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<QPointF> &pts = c.points;
        const auto thin = ThinPoints(pts, c.x0, c.x1, c.columns);
        // The range drawn: the window and one neighbour either side.
        size_t lo = size_t(std::lower_bound(pts.begin(), pts.end(), c.x0, [](const QPointF &p, double x) { return p.x() < x; }) - pts.begin());
        size_t hi = size_t(std::upper_bound(pts.begin(), pts.end(), c.x1, [](double x, const QPointF &p) { return x < p.x(); }) - pts.begin());
        lo = lo > 0 ? lo - 1 : lo;
        hi = hi < pts.size() ? hi + 1 : hi;
        const std::vector<QPointF> range(pts.begin() + long(lo), pts.begin() + long(hi));
        // At most two points a column means the whole range must come back unchanged and in order.
        if (range.size() <= 2 * size_t(c.columns)) {
            EXPECT_EQ(thin, range);
            continue;
        }
        EXPECT_LE(thin.size(), 2 * size_t(c.columns) + 4);
        // Points of the line, each once, in time order.
        size_t at = 0;
        for (const QPointF &p : thin) {
            while (at < range.size() && range[at] != p)
                ++at;
            ASSERT_LT(at, range.size()) << "drawn point " << p.x() << " is not the line's or not in its order";
            ++at;
        }
        EXPECT_EQ(thin.front(), range.front());
        EXPECT_EQ(thin.back(), range.back());
        for (size_t i : c.kept)
            EXPECT_NE(std::find(thin.begin(), thin.end(), pts[i]), thin.end()) << "point " << i;
        // Each column's band as the data has it.
        const double w = (c.x1 - c.x0) / c.columns;
        std::map<long, std::pair<double, double>> data, drawn;
        const auto band = [&](std::map<long, std::pair<double, double>> &m, const QPointF &p) {
            // For a new column the band starts as (y, y). For a column already present try_emplace
            // leaves it unchanged and the min and max below widen it.
            auto [it, added] = m.try_emplace(long(std::floor((p.x() - c.x0) / w)), p.y(), p.y());
            it->second.first = std::min(it->second.first, p.y());
            it->second.second = std::max(it->second.second, p.y());
        };
        for (const QPointF &p : range)
            band(data, p);
        for (const QPointF &p : thin)
            band(drawn, p);
        // The two maps are equal only if each column has the same lowest and highest value in the
        // data and in the drawing, and no column is drawn that the data lacks.
        EXPECT_EQ(drawn, data);
    }
}

TEST(ChartSettingsFiles, NamesByLevel)
{
    // Level 0 gives the network file. Levels 1 to 3 join that many of the following ids with
    // underscores. Any other level gives an empty name.
    EXPECT_EQ(ChartSettingsFileName(0, 5, 6, 7), "SetChart_Net.ini");
    EXPECT_EQ(ChartSettingsFileName(1, 5, 6, 7), "SetChart_5.ini");
    EXPECT_EQ(ChartSettingsFileName(2, 5, 6, 7), "SetChart_5_6.ini");
    EXPECT_EQ(ChartSettingsFileName(3, 5, 16, 1207), "SetChart_5_16_1207.ini");
    EXPECT_EQ(ChartSettingsFileName(4, 5, 6, 7), "");
    EXPECT_EQ(ChartSettingsFileName(-1, 5, 6, 7), "");
}

TEST_F(MainChartTest, SettingsRoundTripAndAxisLinesForTheReport)
{
    ChartLook look;
    look.title = QStringLiteral("Котельная");
    look.leftAutomatic = false;
    look.leftMinimum = -12.5;
    look.leftMaximum = 140.25;
    look.leftTitle = QStringLiteral("Температура, °С");
    look.series = {{QStringLiteral("T1"), 0x0000FF, 3, 2, true}, {QStringLiteral("T2"), 0x00FF00, 1, 9, false}};
    // Level 2 uses the first two ids, so this is SetChart_3_4.ini in SetChartDir.
    const QString path = SetChartDir + ChartSettingsFileName(2, 3, 4, 0);
    ASSERT_TRUE(SaveChartLook(path, look));
    const ChartLook back = LoadChartLook(path);
    EXPECT_EQ(back.title, look.title);
    EXPECT_FALSE(back.leftAutomatic);
    EXPECT_DOUBLE_EQ(back.leftMinimum, -12.5);
    EXPECT_DOUBLE_EQ(back.leftMaximum, 140.25);
    EXPECT_EQ(back.leftTitle, look.leftTitle);
    ASSERT_EQ(back.series.size(), 2u);
    EXPECT_EQ(back.series[1].title, "T2");
    EXPECT_EQ(back.series[1].color, 0x00FF00);
    EXPECT_EQ(back.series[1].style, 9);
    EXPECT_FALSE(back.series[1].visible);
    // The report generator reads these two lines, with "." decimals.
    const QByteArray text = home.ReadFile(path);
    // Reading the raw text also shows that the values are written in plain form, -12.5 and not in
    // exponent form.
    EXPECT_TRUE(text.contains("LeftAxis.Minimum=-12.5\n")) << text.constData();
    EXPECT_TRUE(text.contains("LeftAxis.Maximum=140.25\n"));
}

TEST_F(MainChartTest, GarbageSettingsFileGivesDefaults)
{
    // Contains NUL and high bytes, a broken section header, values that are not numbers, a huge
    // series count, and a negative width and colour. None of these may reach the loaded look.
    static const char garbage[] = "\x00\xff\xfe garbage [Chart\nLeftAxis.Minimum=abc\n[Chart]\n"
                                  "LeftAxis.Maximum=nan\nSeriesCount=2000000000\nLegend.Visible=yes\n"
                                  "[Series0]\nPen.Width=-7\nColor=-1\n";
    // sizeof garbage - 1 keeps the NUL bytes inside the text and drops only the terminating one.
    const QString path = home.WriteFile(SetChartDir + "SetChart_1.ini", QByteArray(garbage, sizeof garbage - 1));
    const ChartLook look = LoadChartLook(path);
    EXPECT_DOUBLE_EQ(look.leftMinimum, 0);
    EXPECT_DOUBLE_EQ(look.leftMaximum, 100);
    // Despite SeriesCount=2000000000 the look ends with a single series, whose width and colour
    // fall back to 1 and 0xFFFFFF.
    ASSERT_EQ(look.series.size(), 1u);
    EXPECT_EQ(look.series[0].width, 1);
    EXPECT_EQ(look.series[0].color, 0xFFFFFF);
    EXPECT_TRUE(LoadChartLook(SetChartDir + "missing.ini").series.empty());
}

// The row without a time and the NaN row are dropped. The three remaining rows come back sorted by
// time, with x in milliseconds since the epoch.
TEST(ChartRows, PointsFromHistoryRowsAreSortedAndClean)
{
    const QDateTime t0(QDate(2026, 3, 1), QTime(10, 0));
    const std::vector<HistoryRow> rows = {
        {t0.addSecs(120), 3}, {t0.addSecs(60), 2}, {QDateTime(), 9}, {t0, 1}, {t0.addSecs(30), std::nan("")}};
    const auto p = PointsFromLogRows(rows);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], QPointF(double(t0.toMSecsSinceEpoch()), 1));
    EXPECT_EQ(p[2], QPointF(double(t0.addSecs(120).toMSecsSinceEpoch()), 3));
}

TEST_F(MainChartTest, SeriesLookLegendAndWindow)
{
    TMainChart chart;
    chart.resize(900, 500);
    chart.show();
    const QDateTime now(QDate(2026, 3, 2), QTime(12, 0));
    std::vector<ChartSeriesData> series(2);
    series[0].name = "Boiler";
    series[0].color = 0x0000FF;  // red
    series[0].width = 3;
    series[0].style = 1;
    series[0].channelId = 11;
    series[0].points = {{double(now.addDays(-2).toMSecsSinceEpoch()), 5},
                        {double(now.addSecs(-3600).toMSecsSinceEpoch()), 7},
                        {double(now.addSecs(-60).toMSecsSinceEpoch()), 9}};
    series[1].name = "Return";
    series[1].color = 0xFF0000;  // blue
    series[1].style = 42;        // unknown: solid
    series[1].channelId = 12;
    chart.SetSeries(series);
    EXPECT_EQ(chart.objectName(), "DBChartMain");
    ASSERT_EQ(chart.SeriesCount(), 2);
    EXPECT_EQ(chart.FindChannel(12), 1);
    EXPECT_EQ(chart.FindChannel(13), -1);
    QLineSeries *s0 = chart.DrawnSeries(0);
    // The stored 0x0000FF is drawn as pure red, matching the comment above.
    EXPECT_EQ(s0->pen().color(), QColor(255, 0, 0));
    EXPECT_EQ(s0->pen().width(), 3);
    // Style 1 becomes a dashed pen, while the unknown style 42 falls back to solid.
    EXPECT_EQ(s0->pen().style(), Qt::DashLine);
    EXPECT_EQ(chart.DrawnSeries(1)->pen().style(), Qt::SolidLine);
    EXPECT_EQ(chart.chart()->legend()->alignment(), Qt::AlignTop);
    const auto markers = chart.chart()->legend()->markers();
    ASSERT_EQ(markers.size(), 2);
    EXPECT_EQ(markers[1]->labelBrush().color(), QColor(0, 0, 255));
    // Clicking a legend entry hides its series and keeps the entry.
    emit markers[0]->clicked();
    // Hiding works by making the pen fully transparent, so the legend still has the series'
    // marker. Both the kept data and the look record the series as not visible, and a second click
    // restores the original colour.
    EXPECT_EQ(s0->pen().color().alpha(), 0);
    EXPECT_EQ(chart.chart()->legend()->markers(s0).size(), 1);
    EXPECT_FALSE(chart.SeriesData(0).visible);
    EXPECT_FALSE(chart.Look().series[0].visible);
    emit markers[0]->clicked();
    EXPECT_EQ(s0->pen().color(), QColor(255, 0, 0));

    // One day's window: [now - 1 day, now]; the older point is only the left neighbour.
    chart.UpdateChartWindow(1.0, now);
    EXPECT_FALSE(chart.TimeAutomatic());
    EXPECT_EQ(chart.TimeMin(), now.addDays(-1));
    EXPECT_EQ(chart.TimeMax(), now);
    // The point two days back lies outside the one-day window but stays drawn as its left
    // neighbour, so all three points remain.
    EXPECT_EQ(s0->count(), 3);
    // A window of length 0 switches the axis to automatic.
    chart.UpdateChartWindow(0.0, now);
    EXPECT_TRUE(chart.TimeAutomatic());
    // In automatic mode the axis starts at the earliest point, two days back.
    EXPECT_EQ(chart.TimeMin(), now.addDays(-2));
    // Fixed left axis.
    chart.SetLeftAxis(false, -50, 500);
    auto *y = qobject_cast<QValueAxis *>(chart.chart()->axes(Qt::Vertical).first());
    EXPECT_DOUBLE_EQ(y->min(), -50);
    EXPECT_DOUBLE_EQ(y->max(), 500);
    // New rows of one channel replace its points.
    chart.SetSeriesPoints(1, PointsFromLogRows({{now.addSecs(-10), 4}, {now.addSecs(-20), 6}}));
    EXPECT_EQ(chart.DrawnSeries(1)->count(), 2);
    EXPECT_EQ(chart.DrawnSeries(1)->at(0).y(), 6);
}

// Sixteen lines of 62500 values over 30 days. The drawn total must stay below four points a column
// of the 1200-pixel view per line, yet above 400 per line, so thinning happened without the lines
// collapsing.
TEST_F(MainChartTest, MillionValuesAreThinnedBeforeDrawing)
{
    TMainChart chart;
    chart.resize(1200, 600);
    chart.show();
    QApplication::processEvents();
    const QDateTime now(QDate(2026, 3, 2), QTime(12, 0));
    const double start = double(now.addDays(-30).toMSecsSinceEpoch());
    std::vector<ChartSeriesData> series(16);
    for (int i = 0; i < 16; ++i) {
        series[size_t(i)].name = QStringLiteral("Ch%1").arg(i + 1);
        series[size_t(i)].color = (i * 0x3F1F7) & 0xFFFFFF;
        series[size_t(i)].points = wave(62500, start, 30 * 86400000.0 / 62500, unsigned(i + 1));
    }
    chart.SetSeries(std::move(series));
    chart.UpdateChartWindow(30, now);
    EXPECT_LT(chart.DrawnPointCount(), 16 * (4 * 1200 + 2));
    EXPECT_GT(chart.DrawnPointCount(), 16 * 400);
}

// The chart keeps every value and draws about two a pixel column of each line, thinned
// again whenever the plot's width or the time window changes.
TEST_F(MainChartTest, DrawnLinesFollowThePlotsWidthAndTheWindow)
{
    TMainChart chart;
    chart.resize(1000, 500);
    chart.show();
    QApplication::processEvents();
    const QDateTime now(QDate(2026, 3, 2), QTime(12, 0));
    const double start = double(now.addDays(-30).toMSecsSinceEpoch());
    std::vector<ChartSeriesData> series(4);
    for (int i = 0; i < 4; ++i)
        series[size_t(i)].points = wave(62500, start, 30 * 86400000.0 / 62500, unsigned(i + 1));
    chart.SetSeries(std::move(series));
    // The plot area is narrower than the widget, so columns are counted from the plot's own width
    // in pixels.
    const auto columns = [&] { return qsizetype(chart.chart()->plotArea().width()); };
    const auto expectThinnedToThePlot = [&](const char *when) {
        SCOPED_TRACE(when);
        // Resizes and relayouts reach the chart only through the event loop, so events are
        // processed before any count is read.
        QApplication::processEvents();
        ASSERT_GT(columns(), 100);
        for (int i = 0; i < chart.SeriesCount(); ++i) {
            EXPECT_EQ(chart.SeriesData(i).points.size(), 62500u) << "every value is kept";
            // At most two points a column plus the ends and neighbours, at least one a column,
            // while every kept value stays in SeriesData.
            EXPECT_LE(chart.DrawnSeries(i)->count(), 2 * columns() + 4);
            EXPECT_GE(chart.DrawnSeries(i)->count(), columns());
        }
    };
    chart.UpdateChartWindow(30, now);
    expectThinnedToThePlot("a month, 1000 pixels wide");
    const qsizetype wide = chart.DrawnPointCount();

    chart.resize(500, 500);
    expectThinnedToThePlot("narrowed to 500 pixels");
    // Halving the width must cut the drawn points below two thirds of the wide count.
    EXPECT_LT(chart.DrawnPointCount(), wide * 2 / 3);

    chart.UpdateChartWindow(3, now);  // a tenth of the values in the window
    expectThinnedToThePlot("three days");

    chart.resize(1000, 500);
    chart.UpdateChartWindow(30, now);
    expectThinnedToThePlot("wide again");
    // The plot narrows without the view (a title beside the left axis).
    const qsizetype before = columns();
    chart.SetLeftAxisTitle(QStringLiteral("Temperature, °C"));
    QApplication::processEvents();
    ASSERT_LT(columns(), before);
    expectThinnedToThePlot("with a title beside the left axis");

    // A print lays the lines out for its page and leaves the screen's as they were.
    const qsizetype shown = chart.DrawnPointCount();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(home.Root() + QStringLiteral("chart.pdf"));
    ASSERT_TRUE(chart.Print(&printer));
    EXPECT_EQ(chart.DrawnPointCount(), shown);

    // Lines drawn as their bands are painted without smoothing their edges (it would cost
    // several times their ink and look the same); sparse lines are smoothed.
    EXPECT_FALSE(chart.renderHints().testFlag(QPainter::Antialiasing));
    ChartSeriesData sparse;
    sparse.points = wave(300, start, 30 * 86400000.0 / 300);
    // 300 points fit within two a column, so the line is drawn whole and smoothing is switched
    // back on.
    chart.SetSeries({sparse});
    EXPECT_TRUE(chart.renderHints().testFlag(QPainter::Antialiasing));
}

TEST_F(MainChartTest, PrintsToPdf)
{
    TMainChart chart;
    chart.resize(800, 400);
    ChartSeriesData s;
    s.name = "T";
    const QDateTime now(QDate(2026, 3, 2), QTime(12, 0));
    // 100 points ten minutes apart reach about 16.5 hours back, all inside the one-day window. At
    // two points a column of an 800-pixel view nothing is thinned.
    for (int i = 0; i < 100; ++i)
        s.points.emplace_back(double(now.addSecs(-i * 600).toMSecsSinceEpoch()), i % 17);
    chart.SetSeries({s});
    chart.UpdateChartWindow(1, now);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = home.Root() + "chart.pdf";
    printer.setOutputFileName(pdf);
    printer.setPageOrientation(QPageLayout::Landscape);
    ASSERT_TRUE(chart.Print(&printer));
    const QByteArray data = home.ReadFile(pdf);
    // The PDF signature and a size above 2000 bytes show that a page with content was written.
    EXPECT_TRUE(data.startsWith("%PDF"));
    EXPECT_GT(data.size(), 2000);
    // Printing leaves the chart as it was on screen.
    EXPECT_EQ(chart.DrawnSeries(0)->count(), 100);
}

TEST_F(MainChartTest, ChannelSeriesLiveApartFromTheChart)
{
    auto chart = std::make_unique<TMainChart>();
    // Only the pen width of 3 is checked below.
    std::unique_ptr<SeriesView> view = TMainChart::MakeSeries(SeriesStyle{3, 1, true});
    auto *series = dynamic_cast<TChartSeries *>(view.get());
    ASSERT_NE(series, nullptr);
    EXPECT_FALSE(chart->HasSeries(series));
    const QDateTime t0(QDate(2026, 3, 1), QTime(8, 0));
    series->SetTitle("T1");
    // Rows arrive newest first, point by point; the chart redraws once, later.
    for (int i = 10; i > 0; --i)
        series->AddPoint(t0.addSecs(60 * i), i);
    series->AddPoint(QDateTime(), 5);  // no time: dropped
    // Ten timed points are kept and the one without a time is dropped.
    EXPECT_EQ(series->Count(), 10);
    ASSERT_TRUE(chart->AttachSeries(series));
    EXPECT_TRUE(chart->HasSeries(series));
    EXPECT_EQ(chart->SeriesCount(), 1);
    EXPECT_EQ(chart->DrawnSeries(0)->count(), 10);
    EXPECT_EQ(chart->DrawnSeries(0)->at(0).y(), 1);  // sorted by time
    EXPECT_EQ(chart->DrawnSeries(0)->pen().width(), 3);
    series->Clear();
    series->AddPoint(t0, 42);
    QApplication::processEvents();
    // The chart redraws after the series changes only once events are processed.
    EXPECT_EQ(chart->DrawnSeries(0)->count(), 1);
    // A second chart takes the series over.
    TMainChart other;
    // Attaching to a second chart takes the series off the first.
    ASSERT_TRUE(other.AttachSeries(series));
    EXPECT_EQ(chart->SeriesCount(), 0);
    EXPECT_EQ(series->Chart(), &other);
    other.DetachSeries(series);
    EXPECT_EQ(other.SeriesCount(), 0);
    EXPECT_EQ(series->Chart(), nullptr);
    // Either may go first: a freed series leaves the chart, a freed chart forgets its series.
    chart->AttachSeries(series);
    // Destroying the series removes it from the chart it is attached to.
    view.reset();
    EXPECT_EQ(chart->SeriesCount(), 0);
    auto view2 = TMainChart::MakeSeries({});
    chart->AttachSeries(view2.get());
    // Destroying the chart leaves the series with no chart, and it can still take points.
    chart.reset();
    EXPECT_EQ(dynamic_cast<TChartSeries *>(view2.get())->Chart(), nullptr);
    view2->AddPoint(t0, 1);  // no chart to tell: nothing happens
    EXPECT_EQ(view2->Count(), 1);
}

TEST_F(MainChartTest, ChannelLineLookFromTheSettings)
{
    // Each channel's line settings are read from the section CHANNEL_<id>.
    IniFile ini(SettingsIniPath);
    ini.WriteInteger("CHANNEL_7", "ColorChartCh", 0x123456);
    ini.WriteInteger("CHANNEL_7", "WidthLineChartCh", 4);
    ini.WriteInteger("CHANNEL_7", "StyleLineChartCh", 3);
    ini.WriteInteger("CHANNEL_8", "ColorChartCh", -1);
    const LineLook a = ReadLineLook(ini, 7);
    EXPECT_EQ(a.Colour, 0x123456);
    EXPECT_EQ(a.Width, 4);
    EXPECT_EQ(a.Style, 3);
    // A colour of -1 and a missing section both give width 2, style 0 and the colour from
    // ChannelChartColour.
    for (int id : {8, 9}) {  // -1 and missing: the channel's own colour
        const LineLook b = ReadLineLook(ini, id);
        EXPECT_EQ(b.Width, 2);
        EXPECT_EQ(b.Style, 0);
        EXPECT_EQ(b.Colour, ChannelChartColour(id));
    }
    // Each channel's own colour: red, green and blue 0..254, told apart from its neighbours'.
    std::set<int> colours;
    // Over ids 1..500, each of the three colour bytes must be at most 254, nothing may be set
    // above 24 bits, and all 500 colours must differ.
    for (int id = 1; id <= 500; ++id) {
        const int c = ChannelChartColour(id);
        for (int shift : {0, 8, 16})
            EXPECT_LE((c >> shift) & 0xFF, 254) << id;
        EXPECT_EQ(c & ~0xFFFFFF, 0) << id;
        colours.insert(c);
    }
    EXPECT_EQ(colours.size(), 500u);
}

TEST_F(MainChartTest, NetworkWindowAndPeriodByLevel)
{
    {
        // With nothing saved yet the intervals load as 1 and 2. This IniFile goes out of scope
        // before a second one reads the values back.
        IniFile ini(SettingsIniPath);
        int interval = -1, meas = -1;
        LoadNetIntervals(ini, interval, meas);
        EXPECT_EQ(interval, 1);
        EXPECT_EQ(meas, 2);
        SaveNetIntervals(ini, 6, 3);
    }
    IniFile ini(SettingsIniPath);
    int interval = 0, meas = 0;
    LoadNetIntervals(ini, interval, meas);
    EXPECT_EQ(interval, 6);
    EXPECT_EQ(meas, 3);
    EXPECT_DOUBLE_EQ(ChartPeriodFor(0, 6, 3, nullptr, nullptr, nullptr), 0.25);  // six hours
    EXPECT_DOUBLE_EQ(ChartPeriodFor(0, 2, 1, nullptr, nullptr, nullptr), 62);   // two months of 31 days
    // Only level 0 has a period and a settings path when the objects passed are null. Levels 1 to
    // 3 give 0 and an empty path.
    EXPECT_DOUBLE_EQ(ChartPeriodFor(1, 6, 3, nullptr, nullptr, nullptr), 0);     // no domain
    EXPECT_EQ(ChartSettingsPathFor(0, nullptr, nullptr, nullptr), SetChartDir + "SetChart_Net.ini");
    EXPECT_EQ(ChartSettingsPathFor(1, nullptr, nullptr, nullptr), "");
    EXPECT_EQ(ChartSettingsPathFor(2, nullptr, nullptr, nullptr), "");
    EXPECT_EQ(ChartSettingsPathFor(3, nullptr, nullptr, nullptr), "");
}

TEST_F(MainChartTest, EditorWritesTheLookAndPreviewPaintsTheChart)
{
    TMainChart chart;
    chart.resize(600, 300);
    ChartSeriesData s;
    s.name = "Supply";
    s.color = 0x00FF00;
    s.width = 3;
    const QDateTime now(QDate(2026, 3, 2), QTime(12, 0));
    s.points = {{double(now.addSecs(-60).toMSecsSinceEpoch()), 1}, {double(now.toMSecsSinceEpoch()), 2}};
    chart.SetSeries({s});
    chart.SetLeftAxis(false, -50, 500);
    QString title;
    // WhenModal receives the dialog that opens; here it records the title and closes the dialog.
    WhenModal([&](QWidget *w) {
        title = w->windowTitle();
        w->close();
    });
    const QString path = SetChartDir + ChartSettingsFileName(2, 1, 2, 0);
    chart.EditSettings(path);
    EXPECT_EQ(title, QStringLiteral("Настройка графика"));
    // The file holds the chart's current look even though the dialog was closed without edits: the
    // series name and width, and the fixed left axis -50..500.
    const ChartLook look = LoadChartLook(path);
    ASSERT_EQ(look.series.size(), 1u);
    EXPECT_EQ(look.series[0].title, "Supply");
    EXPECT_EQ(look.series[0].width, 3);
    EXPECT_DOUBLE_EQ(look.leftMinimum, -50);
    EXPECT_DOUBLE_EQ(look.leftMaximum, 500);
    // An empty path (a node without its object) writes nothing.
    WhenModal([](QWidget *w) { w->close(); });
    chart.EditSettings(QString());
    // Only SetChart_1_2.ini from the first edit exists.
    EXPECT_EQ(QDir(SetChartDir).entryList(QDir::Files).size(), 1);

    WhenModal([&](QWidget *w) {
        title = w->windowTitle();
        w->close();
    });
    chart.Preview();
    EXPECT_EQ(title, QStringLiteral("Предварительный просмотр"));
}
