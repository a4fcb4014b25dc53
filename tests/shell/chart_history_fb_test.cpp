// The main chart's lines read their windows off the window's thread, over real embedded
// databases in a temporary folder: what a line shows is every value of a short window and
// every peak of a long one, at the instants the local clock gives them (also across the
// changes of daylight-saving time); a read that is given up (another load, another node,
// the window closing) shows nothing of itself; values stored while a read runs stay on
// the line; and in the main window each level's lines show their whole window whether or
// not the monitor is shown.

#include "core/Db.h"
#include "core/HistoryReader.h"
#include "core/SysVars.h"
#include "core/WorkLeft.h"
#include "core/ZarviKlac.h"
#include "db/DbSchema.h"
#include "tests/support/TestDatabases.h"
#include "platform/IniFile.h"
#include "shell/MainChart.h"
#include "shell/TreeNode.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/MainStart.h"
#include "tests/shell/TreePath.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/Waiting.h"
#include "tests/shell/MainParts.h"

#include <QAction>
#include <QFileInfo>
#include <QLineSeries>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace {

using Rows = std::vector<std::pair<QDateTime, double>>;

// Rows in one transaction with one prepared insert.
void insertRows(int channel, const Rows &rows)
{
    FbAttachment &att = *TheDatabase.Connection;
    FbTransaction tra(&att, FbTransaction::Kind::ConcurrencyWrite);
    FbStatement ins(&att, &tra);
    ASSERT_TRUE(ins.Prepare(QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)")));
    for (const auto &[t, v] : rows)
        ASSERT_TRUE(ins.Execute({int32_t(channel), t, v})) << ins.LastError().toStdString();
    ASSERT_TRUE(tra.Commit());
}

// The instants of rows as the database layer's local times give them (a time the clock
// skips has none), in time order.
std::vector<QPointF> instants(const Rows &rows)
{
    std::vector<QPointF> p;
    for (const auto &[t, v] : rows) {
        const QDateTime local(t.date(), t.time());
        if (local.isValid())
            p.emplace_back(double(local.toMSecsSinceEpoch()), v);
    }
    std::stable_sort(p.begin(), p.end(), [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
    return p;
}

std::vector<QPointF> pointsOf(const TChartSeries &s) { return s.Data().points; }

bool readsDone(TMainChart &chart) { return WaitUntil([&] { return chart.PendingReads() == 0; }, 60000); }

// A chart and channel lines without a model: the reads alone.
struct ChartReads : ::testing::Test {
    TestHome home;
    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        QStringList messages;
        ASSERT_TRUE(TestDatabases::CreateMissing(QFileInfo(DatabasePath).path(), DatabaseUser, DatabasePassword, &messages))
            << messages.join('\n').toStdString();
        ASSERT_TRUE(TheDatabase.Open());
    }
    void TearDown() override { TheDatabase.Close(); }
    static std::unique_ptr<TChartSeries> line(TMainChart &chart)
    {
        auto s = std::make_unique<TChartSeries>();
        chart.AttachSeries(s.get());
        return s;
    }
};

// Thirty days of one-minute values with spikes, from a fixed start.
Rows minutesWithSpikes(const QDateTime &start, int count, std::vector<std::pair<QDateTime, double>> *spikes)
{
    Rows rows;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pick(0, 99999);
    for (int i = 0; i < count; ++i) {
        double v = 40 + 10 * std::sin(i / 720.0) + (i % 13) * 0.1;
        if (pick(rng) < 60) {
            v += (i % 2 ? 500 : -500) + i % 17;
            spikes->emplace_back(start.addSecs(qint64(i) * 60), v);
        }
        rows.emplace_back(start.addSecs(qint64(i) * 60), v);
    }
    return rows;
}

}  // namespace

TEST_F(ChartReads, LinesShowEveryValueOfAShortWindowAndEveryPeakOfALongOne)
{
    // Wall-clock rows as the store writes them; their days include both changes of
    // daylight-saving time in Kyiv in 2024 (31 March 03:00 -> 04:00, 27 October 04:00 -> 03:00).
    struct Window {
        const char *what;
        int channel;
        QDate first;  // the window: days from its start
        int days;
        Rows rows;
    };
    std::vector<Window> windows;
    for (const QDate day : {QDate(2024, 3, 31), QDate(2024, 10, 27)}) {
        Window w{"a short window around a change of the clocks", 10 + int(windows.size()), day.addDays(-1), 2, {}};
        for (int m = 0; m < 2 * 1440; m += 5)
            w.rows.emplace_back(QDateTime(w.first, QTime(0, 0)).addSecs(qint64(m) * 60 + 7), 20 + (m % 37) * 0.25);
        windows.push_back(std::move(w));
    }
    std::vector<std::pair<QDateTime, double>> spikes;
    windows.push_back({"thirty days of minutes", 20, QDate(2024, 10, 1), 30,
                       minutesWithSpikes(QDateTime(QDate(2024, 10, 1), QTime(0, 0)), 30 * 1440, &spikes)});
    ASSERT_GT(spikes.size(), 10u);
    for (const Window &w : windows)
        insertRows(w.channel, w.rows);
    // A row of another channel and one before the window stay off the line.
    insertRows(10, {{QDateTime(QDate(2024, 3, 1), QTime(12, 0)), 99}});
    insertRows(99, {{QDateTime(QDate(2024, 3, 31), QTime(12, 0)), 99}});

    for (const char *zone : {"UTC", "Europe/Kyiv"}) {
        ScopedTimeZone tz(zone);
        for (const Window &w : windows) {
            SCOPED_TRACE(std::string(zone) + ": " + w.what);
            const QDateTime from(w.first, QTime(0, 0));
            const QDateTime to(w.first.addDays(w.days), QTime(0, 0));
            TMainChart chart;
            auto s = line(chart);
            chart.LoadSeries(s.get(), w.channel, from, to);
            ASSERT_TRUE(readsDone(chart));
            const std::vector<QPointF> shown = pointsOf(*s);
            const std::vector<QPointF> all = instants(w.rows);
            if (w.rows.size() < size_t(TMainChart::kHistorySlices)) {
                // Fewer rows than slices: every row, at its instant.
                EXPECT_EQ(shown, all);
                EXPECT_EQ(chart.RowsRead(), qint64(w.rows.size()));
                continue;
            }
            // Thinned: only rows, far fewer, every spike among them, and of every slice
            // its lowest and highest value.
            EXPECT_LT(shown.size(), all.size() / 3);
            std::map<double, double> byTimeAll;
            for (const QPointF &p : all)
                byTimeAll[p.x()] = p.y();
            for (const QPointF &p : shown) {
                auto it = byTimeAll.find(p.x());
                ASSERT_NE(it, byTimeAll.end());
                EXPECT_EQ(it->second, p.y());
            }
            for (const QPointF &spike : instants(spikes))
                EXPECT_NE(std::find(shown.begin(), shown.end(), spike), shown.end()) << "spike at " << spike.x();
            const double width = double(from.msecsTo(to)) / TMainChart::kHistorySlices;
            std::map<qint64, std::pair<double, double>> range, shownRange;
            auto widen = [&](std::map<qint64, std::pair<double, double>> &m, const QPointF &p) {
                const qint64 slice = qint64(std::floor((p.x() - double(from.toMSecsSinceEpoch())) / width));
                auto [it, fresh] = m.try_emplace(slice, p.y(), p.y());
                it->second.first = std::min(it->second.first, p.y());
                it->second.second = std::max(it->second.second, p.y());
            };
            for (const QPointF &p : all)
                widen(range, p);
            for (const QPointF &p : shown)
                widen(shownRange, p);
            EXPECT_EQ(shownRange, range);
        }
    }
}

TEST_F(ChartReads, AReadGivenUpShowsNothingOfItself)
{
    const QDateTime from = QDateTime::currentDateTime().addDays(-5);
    std::vector<std::pair<QDateTime, double>> spikes;
    insertRows(5, minutesWithSpikes(from, 5 * 1440, &spikes));
    insertRows(6, {{QDateTime::currentDateTime().addSecs(-60), 7.5}});
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime before(QDate(2020, 1, 1), QTime(0, 0));

    // Given up before it could be delivered: by CancelReads (another node), by a load of
    // another window, by the line's end, and with the chart closed at once.
    {
        TMainChart chart;
        auto s = line(chart);
        s->SetPoints({{double(before.toMSecsSinceEpoch()), 1}});
        chart.LoadSeries(s.get(), 5, from, now);
        EXPECT_EQ(chart.PendingReads(), 1);
        chart.CancelReads();
        EXPECT_EQ(chart.PendingReads(), 0);
        chart.StopReads();
        QCoreApplication::processEvents();
        EXPECT_EQ(pointsOf(*s), (std::vector<QPointF>{{double(before.toMSecsSinceEpoch()), 1}})) << "the line keeps what it showed";
    }
    {
        TMainChart chart;
        auto s = line(chart);
        chart.LoadSeries(s.get(), 5, from, now);
        // The same length again (the selection handler run once more) keeps the read under way.
        chart.LoadSeries(s.get(), 5, from.addMSecs(200), now.addMSecs(200));
        EXPECT_EQ(chart.PendingReads(), 1);
        // A window of another length replaces it.
        chart.LoadSeries(s.get(), 6, now.addSecs(-3600), now);
        ASSERT_TRUE(readsDone(chart));
        chart.StopReads();
        QCoreApplication::processEvents();
        ASSERT_EQ(pointsOf(*s).size(), 1u);
        EXPECT_EQ(pointsOf(*s)[0].y(), 7.5);
    }
    {
        TMainChart chart;
        auto s = line(chart);
        chart.LoadSeries(s.get(), 5, from, now);
        s.reset();  // the channel goes with its line
        EXPECT_EQ(chart.PendingReads(), 0);
        chart.StopReads();
        QCoreApplication::processEvents();
    }
    {
        auto s = std::make_unique<TChartSeries>();
        {
            TMainChart chart;
            chart.AttachSeries(s.get());
            chart.LoadSeries(s.get(), 5, from, now);
        }
        QCoreApplication::processEvents();
        EXPECT_TRUE(s->Data().points.empty());
        EXPECT_EQ(s->Chart(), nullptr);
    }
}

TEST_F(ChartReads, ValuesStoredWhileTheReadRunsStayOnTheLineAndAFailedReadKeepsIt)
{
    const QDateTime now = QDateTime::currentDateTime();
    insertRows(3, {{now.addSecs(-7200), 1}, {now.addSecs(-3600), 2}});
    TMainChart chart;
    auto s = line(chart);
    chart.LoadSeries(s.get(), 3, now.addDays(-1), now);
    // A value polled before the read is delivered (it is on the line, not yet in its rows).
    const QDateTime polled = now.addSecs(5);
    s->AddPoint(polled, 3);
    ASSERT_TRUE(readsDone(chart));
    std::vector<double> values;
    for (const QPointF &p : pointsOf(*s))
        values.push_back(p.y());
    EXPECT_EQ(values, (std::vector<double>{1, 2, 3}));

    // A database that cannot be read: the line stays as it is.
    const QString path = DatabasePath;
    DatabasePath = home.Root() + QStringLiteral("missing.fdb");
    chart.LoadSeries(s.get(), 3, now.addDays(-2), now);
    ASSERT_TRUE(readsDone(chart));
    DatabasePath = path;
    EXPECT_EQ(pointsOf(*s).size(), 3u);
}

// A read of the file inside a call of the engine that looks at no flag (a disk that does
// not answer) holds Drain, on the window's thread, no longer than its bound: the read is
// left running, its reader kept, and nothing of it is delivered when it does end.
TEST_F(ChartReads, DrainLeavesAReadThatDoesNotStopAfterItsBound)
{
    insertRows(4, {{QDateTime::currentDateTime().addSecs(-60), 1.5}});
    auto reader = std::make_unique<HistoryReader>();
    HistoryReader::Request rq;
    rq.Database = Database::MeasurementParams();
    rq.Channel = 4;
    rq.From = QDateTime::currentDateTime().addDays(-1);
    rq.To = QDateTime::currentDateTime();
    int delivered = 0;
    // A first read makes it a reader of the file.
    reader->Read(rq, [&](HistoryReader::Result &) { ++delivered; });
    ASSERT_TRUE(WaitUntil([&] { return delivered == 1; }, 60000));
    delivered = 0;
    qputenv("ZARVI_TEST_READ_HOLD_MS", "10000");
    reader->Read(rq, [&](HistoryReader::Result &) { ++delivered; });
    // Under way: from here the read holds its thread for the whole hold. A second of quiet
    // is the hold itself, not the short close of the first read's idle connection, which
    // is quiet too.
    ASSERT_TRUE(WaitUntil([&] { return reader->QuietMs() >= 1000; }, 60000));
    EXPECT_FALSE(reader->Drain(200));
    qunsetenv("ZARVI_TEST_READ_HOLD_MS");
    // The process's end names it while it runs.
    const QString named = QStringLiteral("a read of the measurement database for a chart or a tile");
    EXPECT_TRUE(WorkLeftRunning().contains(named));
    // Left with its thread, which goes on reaching it.
    HistoryReader *left = reader.release();
    EXPECT_TRUE(WaitUntil([&] { return left->QuietMs() < 0; }, 60000));
    EXPECT_TRUE(WaitUntil([&] { return !WorkLeftRunning().contains(named); }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);

    // A read beside it by a reader of its own is served.
    HistoryReader next;
    HistoryReader::Result got;
    next.Read(rq, [&](HistoryReader::Result &r) {
        ++delivered;
        got = r;
    });
    ASSERT_TRUE(WaitUntil([&] { return delivered == 1; }, 60000));
    EXPECT_TRUE(got.Ok) << got.Error.toStdString();
    ASSERT_EQ(got.Points.size(), 1u);
    EXPECT_EQ(got.Points[0].y(), 1.5);
    EXPECT_TRUE(next.Drain());
}

namespace {

// The main window over the test installation (ModelTestDb), the monitor hidden.
struct ChartMain : MainStart {
    FakeMessageBoxes boxes;
    ModelTestDb::Installation inst;
    void SetUp() override
    {
        MainStart::SetUp();
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        inst = ModelTestDb::FillInstallation(SettingsIniPath);
        ASSERT_NE(inst.boilerId, 0);
        IniFile ini(SettingsIniPath);
        ini.WriteBool("RestoreDB", "RestorePointOnStart", false);
        ini.WriteBool("Main", "FirstStart", false);
        ini.WriteBool("Monitor", "StartMonitor", false);
        ASSERT_TRUE(ini.UpdateFile());
    }
    void TearDown() override
    {
        MainStart::TearDown();
        TheDatabase.Close();
    }
    QTreeWidgetItem *node(const QStringList &path) const { return TreeNodeAt(TreeOf(w), path); }
    KlChannel *channelAt(const QStringList &path) const
    {
        TTreeNode *n = TTreeNode::Of(node(path));
        return n ? n->Channel() : nullptr;
    }
    void select(const QStringList &path)
    {
        QTreeWidgetItem *n = node(path);
        ASSERT_TRUE(n) << path.join('/').toStdString();
        TreeOf(w)->setCurrentItem(n);
    }
    // The points of the channel's line on the chart and the points drawn of it.
    std::pair<std::vector<QPointF>, QList<QPointF>> shownOf(const KlChannel *c) const
    {
        const int i = ChartOf(w)->FindChannel(c->ChannelIdx);
        if (i < 0)
            return {};
        return {ChartOf(w)->SeriesData(i).points, ChartOf(w)->DrawnSeries(i)->points()};
    }
};

const QStringList kHistoryBoiler{"Boiler house"};
const QStringList kHistorySerial{"Boiler house", "Serial"};
const QStringList kHistorySupply{"Boiler house", "Serial", "Supply temperature"};

}  // namespace

TEST_F(ChartMain, EachLevelsLinesShowTheirWholeWindowWithTheMonitorHidden)
{
    // The supply temperature is on the domain chart too; the domain and the channel have
    // a window of 30 days, the device one day (its default).
    const int supplyKey = ModelTestDb::QueryInt(QStringLiteral("SELECT CHANNEL_IDX FROM CHANNELS WHERE NAME=?"),
                                                {QStringLiteral("Supply temperature")});
    {
        IniFile ini(SettingsIniPath);
        const QString channel = QStringLiteral("CHANNEL_%1").arg(supplyKey);
        ini.WriteBool(channel, "ChartDom", true);
        ini.WriteInteger(channel, "IntervalMeas", 2);
        ini.WriteInteger(channel, "Interval", 30);
        const QString domain = QStringLiteral("DOMAIN_%1").arg(inst.boilerId);
        ini.WriteInteger(domain, "IntervalMeas", 2);
        ini.WriteInteger(domain, "Interval", 30);
        ASSERT_TRUE(ini.UpdateFile());
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime tenDaysAgo = now.addDays(-10).addMSecs(-now.time().msec());
    ModelTestDb::AddLogRows(supplyKey, {{tenDaysAgo, 77.5}, {now.addSecs(-3600), 21.0}});
    const QPointF old(double(tenDaysAgo.toMSecsSinceEpoch()), 77.5);
    start();
    w->resize(1200, 800);
    w->show();
    ASSERT_FALSE(Part<QToolButton>(w, "BtnViewMonitor")->isChecked());
    ASSERT_TRUE(Part<QToolButton>(w, "BtnViewChart")->isChecked());
    KlChannel *supply = channelAt(kHistorySupply);
    ASSERT_TRUE(supply);
    auto lineHas = [&](size_t n) { return WaitUntil([&] { return shownOf(supply).first.size() == n; }); };

    // Each level after the device, whose one-day window leaves the old row out.
    for (const QStringList &path : {kHistoryBoiler, kHistorySupply}) {
        SCOPED_TRACE(path.join('/').toStdString());
        select(kHistorySerial);
        ASSERT_TRUE(lineHas(1));
        select(path);
        ASSERT_TRUE(lineHas(2)) << "the line shows the rows of its whole window";
        const auto [points, drawn] = shownOf(supply);
        EXPECT_NE(std::find(points.begin(), points.end(), old), points.end()) << "the row ten days old is on the line";
        EXPECT_TRUE(drawn.contains(old)) << "and drawn";
        EXPECT_NEAR(double(ChartOf(w)->TimeMin().secsTo(ChartOf(w)->TimeMax())), 30 * 86400.0, 5.0);
    }
}

TEST_F(ChartMain, SelectingANodeDoesNotWaitForItsLinesToBeRead)
{
    start();
    KlChannel *supply = channelAt(kHistorySupply);
    ASSERT_TRUE(supply);
    Rows rows;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 1; i <= 600; ++i)
        rows.emplace_back(now.addSecs(-60 * i), i % 50);
    insertRows(supply->ChannelIdx, rows);
    select(kHistorySerial);
    const int line = ChartOf(w)->FindChannel(supply->ChannelIdx);
    ASSERT_GE(line, 0);
    EXPECT_TRUE(ChartOf(w)->SeriesData(line).points.empty()) << "the selection came back before the values were read";
    EXPECT_TRUE(WaitUntil([&] { return ChartOf(w)->SeriesData(line).points.size() == rows.size(); }));
}

TEST_F(ChartMain, AnotherNodeOrTheEndGivesTheReadsOfTheLastNodeUp)
{
    start();
    KlChannel *supply = channelAt(kHistorySupply);
    ASSERT_TRUE(supply);
    std::vector<std::pair<QDateTime, double>> spikes;
    insertRows(supply->ChannelIdx, minutesWithSpikes(QDateTime::currentDateTime().addSecs(-20 * 3600), 1200, &spikes));
    // The device's lines start reading; another node is chosen before they are shown.
    select(kHistorySerial);
    ASSERT_GE(ChartOf(w)->FindChannel(supply->ChannelIdx), 0);
    EXPECT_GT(ChartOf(w)->PendingReads(), 0);
    select({"Pump station"});
    EXPECT_EQ(ChartOf(w)->PendingReads(), 0);
    ChartOf(w)->StopReads();
    QCoreApplication::processEvents();
    EXPECT_TRUE(supply->Series && static_cast<TChartSeries *>(supply->Series.get())->Data().points.empty())
        << "nothing of the device's read reached its line";
    EXPECT_LT(ChartOf(w)->FindChannel(supply->ChannelIdx), 0);

    // The same node again keeps its reads; the window closing gives them up.
    select(kHistorySerial);
    ASSERT_GT(ChartOf(w)->PendingReads(), 0);
    TreeOf(w)->setCurrentItem(nullptr);
    select(kHistorySerial);
    EXPECT_GT(ChartOf(w)->PendingReads(), 0);
    end();
    QCoreApplication::processEvents();
    SUCCEED() << "the window closed while its chart was reading";
}

// The device deleted from the tree while its lines are being read: what the reads bring
// afterwards reaches no line (its channels and rows are gone), and the chart goes on
// with the next node's lines.
TEST_F(ChartMain, ReadsOfADeviceDeletedWhileTheyRunReachNothing)
{
    start();
    KlChannel *supply = channelAt(kHistorySupply);
    ASSERT_TRUE(supply);
    const int key = supply->ChannelIdx;
    std::vector<std::pair<QDateTime, double>> spikes;
    insertRows(key, minutesWithSpikes(QDateTime::currentDateTime().addSecs(-20 * 3600), 1200, &spikes));
    select(kHistorySerial);
    ASSERT_GE(ChartOf(w)->FindChannel(key), 0);
    ASSERT_GT(ChartOf(w)->PendingReads(), 0);

    AdminMode = true;
    boxes.answer = MsgBox::IdYes;
    w->UpdateNodeMenus(w->SelectedNode());
    Part<QAction>(w, "MDelDev")->trigger();
    // The node goes once the deletion beside the window is committed.
    ASSERT_TRUE(WaitUntil([&] { return node(kHistorySerial) == nullptr; }, 60000)) << "deleted";
    ASSERT_TRUE(WaitUntil([&] { return ChartOf(w)->PendingReads() == 0; }, 60000));
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_LT(ChartOf(w)->FindChannel(key), 0);
    EXPECT_EQ(ModelTestDb::QueryInt(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID=?"), {int32_t(key)}), 0);

    // Another device's channel shows its rows.
    QTreeWidgetItem *ethernet = node({"Pump station", "Ethernet"});
    ASSERT_TRUE(ethernet && ethernet->childCount() > 0);
    TTreeNode *n = TTreeNode::Of(ethernet->child(0));
    KlChannel *other = n ? n->Channel() : nullptr;
    ASSERT_TRUE(other);
    const QDateTime now = QDateTime::currentDateTime();
    insertRows(other->ChannelIdx, {{now.addSecs(-120), 5.0}, {now.addSecs(-60), 6.0}});
    TreeOf(w)->setCurrentItem(ethernet->child(0));
    EXPECT_TRUE(WaitUntil([&] { return shownOf(other).first.size() == 2; }));
}
