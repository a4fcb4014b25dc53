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
#include "shell/Placeholders.h"
#include "shell/TreeNode.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/TreePath.h"
#include "tests/support/Dialogs.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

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

struct PanelsBench : ::testing::Test {
    TestHome home;
    FakeMessageBoxes boxes;
    std::unique_ptr<TZARVI_MAIN> w;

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
        w.reset();
        AdminMode = false;
        TheDatabase.Close();
        ResetMainSettings();
    }
    void start()
    {
        w = std::make_unique<TZARVI_MAIN>();
        w->QuitApplication = [] {};
        w->FormCreate();
        w->resize(1280, 800);
        w->show();
        w->BtnViewChart->setChecked(true);
        w->BtnViewChartClick();
    }
    QTreeWidgetItem *node(const QStringList &path) const { return TreeNodeAt(w->DevicesList, path); }
    // A month as the channel's window ("IntervalMeas" 1, "Interval" 1).
    static void monthWindow(int channel)
    {
        IniFile ini(SettingsIniPath);
        ini.WriteInteger(QStringLiteral("CHANNEL_%1").arg(channel), "IntervalMeas", 1);
        ini.WriteInteger(QStringLiteral("CHANNEL_%1").arg(channel), "Interval", 1);
        ini.UpdateFile();
    }
};

const QStringList kSupply{"Boiler house", "Serial", "Supply temperature"};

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
    QTreeWidgetItem *n = node(kSupply);
    ASSERT_TRUE(n);
    QApplication::processEvents();
    std::printf("memory before: %.0f MB resident peak\n", peakMb());

    // Selecting the channel with the chart shown: the panel's fill, the history query and
    // the chart's first paint.
    resetPeak();
    clock.restart();
    w->DevicesList->setCurrentItem(n);
    w->DBChartMain->grab();
    const qint64 chartMs = clock.elapsed();
    const double chartPeak = peakMb();
    ASSERT_EQ(w->DBChartMain->SeriesCount(), 1);
    const size_t points = w->DBChartMain->SeriesData(0).points.size();

    // The data tab: the first rows of the table.
    resetPeak();
    clock.restart();
    ChanOptions->Pages()->setCurrentIndex(TChanOptions::TabData);
    ChanOptions->DBGridTableDataChannel->grab();
    const qint64 tableMs = clock.elapsed();
    const double tablePeak = peakMb();
    const int shownRows = ChanOptions->History->rowCount();
    std::printf("chart: selection to first paint %lld ms, %zu values, drawn %lld, peak %.0f MB\n", (long long)chartMs,
                points, (long long)w->DBChartMain->DrawnPointCount(), chartPeak);
    std::printf("data tab: first rows %lld ms, rows fetched %d, peak %.0f MB\n", (long long)tableMs, shownRows, tablePeak);
    EXPECT_EQ(points, 1000000u);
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
    for (int i = 0; i < n->childCount(); ++i) {
        TTreeNode *c = TTreeNode::Of(n->child(i));
        ASSERT_TRUE(c && c->Channel());
        addRows(c->Channel()->ChannelIdx, 525600, 60000);
    }
    std::printf("rows made in %.1f s\n", clock.elapsed() / 1000.0);
    QApplication::processEvents();
    std::printf("memory before: %.0f MB resident peak\n", peakMb());
    resetPeak();
    clock.restart();
    w->DevicesList->setCurrentItem(n);
    w->DBChartMain->grab();
    const qint64 ms = clock.elapsed();
    qsizetype values = 0;
    for (int i = 0; i < w->DBChartMain->SeriesCount(); ++i)
        values += qsizetype(w->DBChartMain->SeriesData(i).points.size());
    std::printf("device chart: selection to first paint %lld ms, %d lines, %lld values, drawn %lld, peak %.0f MB\n", (long long)ms,
                w->DBChartMain->SeriesCount(), (long long)values, (long long)w->DBChartMain->DrawnPointCount(), peakMb());
    EXPECT_EQ(w->DBChartMain->SeriesCount(), 8);
    // The year's window ends now: the first minutes made have left it since.
    EXPECT_LE(values, qsizetype(8) * 525600);
    EXPECT_GT(values, qsizetype(8) * (525600 - 1440));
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
    w->DevicesList->expandAll();
    w->DevicesList->setCurrentItem(node(kSupply));
    ChanOptions->Pages()->setCurrentIndex(TChanOptions::TabChart);
    QApplication::processEvents();
    ASSERT_TRUE(w->grab().save(out + "/channel-panel.png"));

    w->DevicesList->setCurrentItem(node({"Boiler house", "Serial"}));
    DeviceOptions->Pages()->setCurrentIndex(TDeviceOptions::TabConnect);
    QApplication::processEvents();
    ASSERT_TRUE(w->grab().save(out + "/device-connection.png"));

    w->DevicesList->setCurrentItem(node({"Pump station"}));
    bool saved = false;
    WhenModal<TNDAForm>([&](TNDAForm *d) {
        d->EditName->setText(QStringLiteral("Котел 2"));
        d->DevDscr->setCurrentIndex(d->DevDscr->findText(QStringLiteral("Three-channel meter")));
        emit d->DevDscr->activated(d->DevDscr->currentIndex());
        QApplication::processEvents();
        saved = d->grab().save(out + "/new-device.png");
        d->RzBitBtn2->click();
    });
    w->NTreeAdd->trigger();
    EXPECT_TRUE(saved);
}
