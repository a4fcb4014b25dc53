// Measurements and pictures of the property panels in the main window, for the
// documentation; disabled in the normal run:
//   shell_panels_bench_fb_test --gtest_also_run_disabled_tests --gtest_filter='*Million*'
// ZARVI_DOCS_OUT names the folder for the pictures ('*Pictures*').

#include "config/HistoryTable.h"
#include "core/fb/FbLayer.h"
#include "config/NewDeviceAddForm.h"
#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "shell/BaseForm.h"
#include "shell/MainChart.h"
#include "config/ChannelOptionsFrame.h"
#include "config/DeviceOptionsFrame.h"
#include "shell/TreeNode.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/TreePath.h"
#include "tests/support/Dialogs.h"
#include "tests/support/TestEnv.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/MainStart.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QEventLoop>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Peak resident memory since the last reset, in MB.
double peakMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &l : f.readAll().split('\n'))
        if (l.startsWith("VmHWM:"))
            return l.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Rows made by the engine: count values of the channel, step ms apart, ending now.
void addRows(int channel, int count, int stepMs)
{
    const QDateTime first = QDateTime::currentDateTime().addMSecs(-qint64(count) * stepMs);
    ASSERT_TRUE(ModelTestDb::Exec(
        ModelTestDb::Attach(),
        QStringLiteral("EXECUTE BLOCK (CH INTEGER = ?, N INTEGER = ?, STEP INTEGER = ?, T0 TIMESTAMP = ?) AS "
                       "DECLARE I INTEGER = 0; BEGIN WHILE (I < N) DO BEGIN "
                       "INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (:CH, 60 + 15 * SIN(:I / 1440.0 * 6.283) "
                       "+ MOD(:I, 97) / 20.0, DATEADD(:I * :STEP MILLISECOND TO :T0)); I = I + 1; END END"),
        {int32_t(channel), int32_t(count), int32_t(stepMs), first}))
        << ModelTestDb::Attach().LastError().toStdString();
}

struct PanelsBench : ::testing::Test, MainSystem {
    TestHome home;
    FakeMessageBoxes boxes;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ResetMainSettings();
        SafeMode = false;
        AdminMode = true;
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        ASSERT_NE(ModelTestDb::FillInstallation(SettingsIniPath).boilerId, 0);
        IniFile ini(SettingsIniPath);
        ini.WriteBool("RestoreDB", "RestorePointOnStart", false);
        ini.WriteBool("Main", "FirstStart", false);
        ASSERT_TRUE(ini.UpdateFile());
    }
    void TearDown() override
    {
        end();
        AdminMode = false;
        TheDatabase.Close();
        ResetMainSettings();
    }
    void start()
    {
        MainSystem::start();
        w->resize(1280, 800);
        w->show();
        Part<QToolButton>(w, "BtnViewChart")->setChecked(true);
        w->BtnViewChartClick();
    }
    QTreeWidgetItem *node(const QStringList &path) const { return TreeNodeAt(TreeOf(w), path); }
    // A month as the channel's window ("IntervalMeas" 1, "Interval" 1).
    static void monthWindow(int channel)
    {
        IniFile ini(SettingsIniPath);
        ini.WriteInteger(QStringLiteral("CHANNEL_%1").arg(channel), "IntervalMeas", 1);
        ini.WriteInteger(QStringLiteral("CHANNEL_%1").arg(channel), "Interval", 1);
        ini.UpdateFile();
    }
};

const QStringList kBenchSupply{"Boiler house", "Serial", "Supply temperature"};

// What selecting a node costs the window: the selection handler itself (the panel's fill,
// the monitor's values), the chart's first paint, and then, while the chart's lines are
// read off the window's thread, the longest time the event loop did not come back (a
// 10 ms timer, as in the main-window benchmark) until every line has its values.
struct SelectionFigures {
    qint64 selectionMs = 0;   // the selection handler
    qint64 firstPaintMs = 0;  // selection to the chart's first paint
    qint64 linesMs = 0;       // selection to the last line read and drawn
    qint64 paintMs = 0;       // one paint of the chart with every line
    qint64 longestStallMs = 0;
    qint64 readMs = 0;        // the reader's own time, all lines
    qint64 rows = 0;          // values of the chart's lines read
    qsizetype points = 0;     // values the lines hold (thinned)
    qsizetype drawn = 0;
    double peakMb = 0;
};

SelectionFigures measureSelection(TZARVI_MAIN &w, QTreeWidgetItem *node)
{
    SelectionFigures f;
    const qint64 rowsBefore = ChartOf(w)->RowsRead();
    const qint64 readBefore = ChartOf(w)->ReadTimeMs();
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    TreeOf(w)->setCurrentItem(node);
    f.selectionMs = clock.elapsed();
    ChartOf(w)->grab();
    f.firstPaintMs = clock.elapsed();
    qint64 last = clock.elapsed();
    QTimer tick;
    tick.setInterval(10);
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        f.longestStallMs = std::max(f.longestStallMs, now - last);
        last = now;
        if (ChartOf(w)->PendingReads() == 0)
            loop.quit();
    });
    tick.start();
    loop.exec();
    ChartOf(w)->grab();
    f.linesMs = clock.elapsed();
    QElapsedTimer paint;
    paint.start();
    ChartOf(w)->grab();
    f.paintMs = paint.elapsed();
    f.peakMb = peakMb();
    f.readMs = ChartOf(w)->ReadTimeMs() - readBefore;
    f.rows = ChartOf(w)->RowsRead() - rowsBefore;
    for (int i = 0; i < ChartOf(w)->SeriesCount(); ++i)
        f.points += qsizetype(ChartOf(w)->SeriesData(i).points.size());
    f.drawn = ChartOf(w)->DrawnPointCount();
    return f;
}

void printFigures(const char *what, const SelectionFigures &f)
{
    std::printf("%s: selection %lld ms, first paint %lld ms, lines read and drawn %lld ms (reader's own time %lld ms for "
                "%lld values), longest stall while reading %lld ms (a paint of the chart %lld ms), values kept %lld, drawn %lld, "
                "peak %.0f MB\n",
                what, (long long)f.selectionMs, (long long)f.firstPaintMs, (long long)f.linesMs, (long long)f.readMs,
                (long long)f.rows, (long long)f.longestStallMs, (long long)f.paintMs, (long long)f.points, (long long)f.drawn, f.peakMb);
}

void setMonitor(TZARVI_MAIN &w, bool shown)
{
    Part<QToolButton>(w, "BtnViewMonitor")->setChecked(shown);
    w.BtnViewMonitorClick();
    QApplication::processEvents();
}

}  // namespace

TEST_F(PanelsBench, DISABLED_MillionRowsOfOneChannel)
{
    const int channel = ModelTestDb::QueryInt(QStringLiteral("SELECT CHANNEL_IDX FROM CHANNELS WHERE NAME=?"),
                                              {QStringLiteral("Supply temperature")});
    ASSERT_GT(channel, 0);
    QElapsedTimer clock;
    clock.start();
    addRows(channel, 1000000, 2592);  // 30 days
    std::printf("rows made in %.1f s\n", clock.elapsed() / 1000.0);
    monthWindow(channel);
    start();
    QTreeWidgetItem *n = node(kBenchSupply);
    ASSERT_TRUE(n);
    QApplication::processEvents();
    std::printf("memory before: %.0f MB resident peak\n", peakMb());

    // Selecting the channel with the chart shown: the panel's fill, the chart's first
    // paint, the line read off the window's thread.
    const SelectionFigures f = measureSelection(*w, n);
    printFigures("channel of a million values, monitor shown", f);
    ASSERT_EQ(ChartOf(w)->SeriesCount(), 1);
    const size_t points = ChartOf(w)->SeriesData(0).points.size();

    // The data tab: the first rows of the table.
    resetPeak();
    clock.restart();
    ChanOptions->Pages()->setCurrentIndex(TChanOptions::TabData);
    ChanOptions->DBGridTableDataChannel->grab();
    const qint64 tableMs = clock.elapsed();
    const double tablePeak = peakMb();
    const int shownRows = ChanOptions->History->rowCount();
    std::printf("data tab: first rows %lld ms, rows fetched %d, peak %.0f MB\n", (long long)tableMs, shownRows, tablePeak);
    // A month in slices: what each slice shows, far fewer than the million.
    EXPECT_EQ(f.rows, 1000000);
    EXPECT_GT(points, size_t(TMainChart::kHistorySlices));
    EXPECT_LE(points, size_t(4 * TMainChart::kHistorySlices + 8));
    EXPECT_GT(shownRows, 0);
    EXPECT_LT(shownRows, 1000000);
}

TEST_F(PanelsBench, DISABLED_YearOfMinutesOfEightChannelsOnTheDeviceChart)
{
    // A type of eight channels and one device of it (simulated) in the boiler house.
    constexpr int kType = 9180;
    {
        FbAttachment att;
        ASSERT_TRUE(att.Open(ModelTestDb::Params(DescriptorsPath)));
        ASSERT_TRUE(ModelTestDb::Exec(att, QStringLiteral("INSERT INTO DEVICES (ID_DEVICE, DEVDESCR, BUFFSIZE, MANUALRUN) VALUES (?, ?, 64, 0)"),
                                      {int32_t(kType), QStringLiteral("Eight-channel meter")}));
        for (int i = 1; i <= 8; ++i) {
            const int id = 9180 + i;
            ASSERT_TRUE(ModelTestDb::Exec(
                att,
                QStringLiteral("INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, FUNCRD, "
                               "FUNCWR, ORDERHI, FORMATINTEL, DESCRIPTION, ACCSESS, SIZE) VALUES (?, ?, ?, ?, 1, 1, 3, 6, 0, 0, 'r', 0, 2)"),
                {int32_t(id), int32_t(kType), int32_t(i), int32_t(300 + i)}));
            ASSERT_TRUE(ModelTestDb::Exec(att, QStringLiteral("INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) VALUES (?, ?, ?, 'c', 3)"),
                                          {int32_t(id), int32_t(kType), QStringLiteral("T%1").arg(i)}));
            ASSERT_TRUE(ModelTestDb::Exec(att, QStringLiteral("INSERT INTO REGISTERSET (ID_REGISTERSET, INDEX_SETS, REGISTER, ITEM_ORDER) VALUES (?, ?, ?, 1)"),
                                          {int32_t(id), int32_t(id), int32_t(300 + i)}));
        }
    }
    const int boiler = ModelTestDb::QueryInt(QStringLiteral("SELECT DOMAIN_IDX FROM DOMAINS WHERE NAME=?"), {QStringLiteral("Boiler house")});
    const int device = ModelTestDb::Insert(
        QStringLiteral("INSERT INTO DEVICE (DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, RS_ADDRESS, COM_DOMAIN, "
                       "PERIOD_REQUEST, LAST_SESSION, NUMB_CHANNEL, TREE_ORDER) VALUES (?, 'type', 'Eight', 'd', 'x', ?, 1, 'DEMO', 60, 1, 0, 5) "
                       "RETURNING DEVICE_IDX"),
        {int32_t(boiler), int32_t(kType)});
    ASSERT_GT(device, 0);
    {
        // A year as the device's window ("IntervalMeas" 0, "Interval" 1).
        IniFile ini(SettingsIniPath);
        ini.WriteInteger(QStringLiteral("DEVICE_%1").arg(device), "IntervalMeas", 0);
        ini.WriteInteger(QStringLiteral("DEVICE_%1").arg(device), "Interval", 1);
        ini.WriteInteger(QStringLiteral("DEVICE_%1").arg(device), "ConnectType", 4);
        ini.UpdateFile();
    }
    start();
    QTreeWidgetItem *n = node({"Boiler house", "Eight"});
    ASSERT_TRUE(n);
    ASSERT_EQ(n->childCount(), 8);
    QElapsedTimer clock;
    clock.start();
    // ZARVI_BENCH_DAYS shortens the year for a trial.
    const int days = qEnvironmentVariableIntValue("ZARVI_BENCH_DAYS") > 0 ? qEnvironmentVariableIntValue("ZARVI_BENCH_DAYS") : 365;
    for (int i = 0; i < n->childCount(); ++i) {
        TTreeNode *c = TTreeNode::Of(n->child(i));
        ASSERT_TRUE(c && c->Channel());
        addRows(c->Channel()->ChannelIdx, days * 1440, 60000);
    }
    std::printf("rows made in %.1f s\n", clock.elapsed() / 1000.0);
    QApplication::processEvents();
    std::printf("memory before: %.0f MB resident peak\n", peakMb());
    QTreeWidgetItem *domain = node({"Boiler house"});
    // With the monitor hidden, then shown (its tiles read each channel's newest value on
    // the window's thread); another node between the two.
    for (const bool monitor : {false, true}) {
        TreeOf(w)->setCurrentItem(domain);
        QApplication::processEvents();
        setMonitor(*w, monitor);
        const SelectionFigures f = measureSelection(*w, n);
        printFigures(monitor ? "device chart, a year of minutes of 8 channels, monitor shown"
                             : "device chart, a year of minutes of 8 channels, monitor hidden",
                     f);
        EXPECT_EQ(ChartOf(w)->SeriesCount(), 8);
        // Every value read (the oldest minutes may have left the window since), each line
        // thinned to what its slices show.
        EXPECT_LE(f.rows, qint64(8) * days * 1440);
        EXPECT_GT(f.rows, qint64(8) * (days - 1) * 1440);
        EXPECT_GT(f.points, 0);
        EXPECT_LE(f.points, qsizetype(8) * (4 * TMainChart::kHistorySlices + 8));
    }
}

TEST_F(PanelsBench, DISABLED_PicturesForTheDocumentation)
{
    const QString out = qEnvironmentVariable("ZARVI_DOCS_OUT", QStringLiteral("."));
    // The English texts of the build (ZARVI_BUILD_DIR).
    const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/English.lng");
    ASSERT_TRUE(QFile::copy(built, LangDir + QStringLiteral("English.lng"))) << built.toStdString();
    LanguageName = QStringLiteral("English");
    const int channel = ModelTestDb::QueryInt(QStringLiteral("SELECT CHANNEL_IDX FROM CHANNELS WHERE NAME=?"),
                                              {QStringLiteral("Supply temperature")});
    addRows(channel, 3 * 1440, 60000);  // three days of minutes
    {
        IniFile ini(SettingsIniPath);
        ini.WriteInteger(QStringLiteral("CHANNEL_%1").arg(channel), "IntervalMeas", 2);
        ini.WriteInteger(QStringLiteral("CHANNEL_%1").arg(channel), "Interval", 3);
        ini.UpdateFile();
    }
    start();
    TreeOf(w)->expandAll();
    TreeOf(w)->setCurrentItem(node(kBenchSupply));
    ChanOptions->Pages()->setCurrentIndex(TChanOptions::TabChart);
    QApplication::processEvents();
    ASSERT_TRUE(w->grab().save(out + "/channel-panel.png"));

    TreeOf(w)->setCurrentItem(node({"Boiler house", "Serial"}));
    DeviceOptions->Pages()->setCurrentIndex(TDeviceOptions::TabConnect);
    QApplication::processEvents();
    ASSERT_TRUE(w->grab().save(out + "/device-connection.png"));

    TreeOf(w)->setCurrentItem(node({"Pump station"}));
    bool saved = false;
    WhenModal<TNDAForm>([&](TNDAForm *d) {
        d->EditName->setText(QStringLiteral("Котел 2"));
        d->DevDscr->setCurrentIndex(d->DevDscr->findText(QStringLiteral("Three-channel meter")));
        emit d->DevDscr->activated(d->DevDscr->currentIndex());
        QApplication::processEvents();
        saved = d->grab().save(out + "/new-device.png");
        d->RzBitBtn2->click();
    });
    Part<QAction>(w, "NTreeAdd")->trigger();
    EXPECT_TRUE(saved);
}
