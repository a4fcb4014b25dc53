#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/StoreValue.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "shell/BaseForm.h"
#include "shell/MonitorFrame.h"
#include "config/ChannelOptionsFrame.h"
#include "config/HistoryTable.h"
#include "config/DeviceOptionsFrame.h"
#include "config/NetOptionsFrame.h"
#include "shell/TreeNode.h"
#include "shell/tools/RegulatorControl.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/MainStart.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"
#include "tests/shell/MainParts.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <cmath>
#include <QTimer>
#include <QDir>
#include <QLocale>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

struct Tree : ::testing::Test, MainSystem {
    TestHome home;
    ModelTestDb::Installation inst;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ResetMainSettings();
        SafeMode = false;
        AdminMode = false;
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        IniFile ini(SettingsIniPath);
        ini.WriteBool("RestoreDB", "RestorePointOnStart", false);
    }
    void TearDown() override
    {
        end();
        TheDatabase.Close();
        QLocale::setDefault(QLocale::c());
        ResetMainSettings();
    }
    void fill()
    {
        inst = ModelTestDb::FillInstallation(SettingsIniPath);
        ASSERT_NE(inst.boilerId, 0);
    }
    static QTreeWidgetItem *child(QTreeWidgetItem *parent, const QString &text)
    {
        for (int i = 0; i < parent->childCount(); ++i)
            if (parent->child(i)->text(0) == text)
                return parent->child(i);
        return nullptr;
    }
};

}  // namespace

TEST_F(Tree, EmptyDatabaseShowsOnlyTheRootWithTheNotFoundText)
{
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = start();
    EXPECT_TRUE(boxes.boxes.empty());
    ASSERT_EQ(TreeOf(m)->topLevelItemCount(), 1);
    QTreeWidgetItem *root = TreeOf(m)->topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("Приборы не найдены..."));
    EXPECT_EQ(root->childCount(), 0);
    EXPECT_TRUE(TreeOf(m)->selectedItems().isEmpty());
    EXPECT_FALSE(SafeMode.load());
}

TEST_F(Tree, TreeFromTheDatabaseWithImagesStatesAndTexts)
{
    fill();
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString("Net", "NetName", "Plant");
    }
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = start();
    EXPECT_TRUE(boxes.boxes.empty());
    ASSERT_EQ(TreeOf(m)->topLevelItemCount(), 1);
    auto *root = TTreeNode::Of(TreeOf(m)->topLevelItem(0));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->text(0), QStringLiteral("Plant"));
    EXPECT_TRUE(root->Bold());
    EXPECT_EQ(root->Image(), 0);
    // Domains in tree order, each bold with image 1; polling off: drawn cut.
    ASSERT_EQ(root->childCount(), 2);
    auto *boiler = TTreeNode::Of(root->child(0));
    auto *pump = TTreeNode::Of(root->child(1));
    EXPECT_EQ(boiler->text(0), QStringLiteral("Boiler house"));
    EXPECT_EQ(pump->text(0), QStringLiteral("Pump station"));
    for (TTreeNode *d : {boiler, pump}) {
        EXPECT_EQ(d->Image(), 1);
        EXPECT_TRUE(d->Bold());
        EXPECT_TRUE(d->Domain());
        EXPECT_TRUE(d->isExpanded());
    }
    EXPECT_FALSE(boiler->Cut());
    EXPECT_TRUE(pump->Cut());
    // Devices by short name; rows of an unknown domain or of type 0 give none.
    QStringList boilerDevices;
    for (int i = 0; i < boiler->childCount(); ++i)
        boilerDevices << boiler->child(i)->text(0);
    EXPECT_EQ(boilerDevices, (QStringList{"Serial", "Logger file", "Logger ftp", "Unknown", "Far port"}));
    auto *demo = TTreeNode::Of(child(pump, QStringLiteral("Demo")));
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->Image(), 2);  // state 0
    EXPECT_TRUE(demo->Cut());     // its domain polls nothing
    EXPECT_FALSE(child(root, QStringLiteral("Lost domain")));
    // Hidden channels get no node.
    auto *serial = TTreeNode::Of(child(boiler, QStringLiteral("Serial")));
    ASSERT_TRUE(serial && serial->Device());
    EXPECT_EQ(serial->childCount(), serial->Device()->ChannelCount() - 1);
    for (int i = 0; i < serial->childCount(); ++i) {
        auto *ch = TTreeNode::Of(serial->child(i));
        ASSERT_TRUE(ch && ch->Channel());
        EXPECT_FALSE(ch->Channel()->GetHide());
        EXPECT_EQ(ch->text(0), ch->Channel()->GetName());
        EXPECT_GE(ch->Image(), 7);
        EXPECT_EQ(ch->Channel()->Node, ch);
    }
    // Nothing stored: the root is selected and shows the network panel.
    EXPECT_EQ(TreeOf(m)->currentItem(), root);
    EXPECT_EQ(m->SelectedLevel, 0);
    EXPECT_TRUE(NetOptions->isVisible());
}

TEST_F(Tree, RememberedNodeAndSelectionViews)
{
    fill();
    const QString sectionKey = QStringLiteral("Monitor");
    {
        // Root 0, Boiler house 1, Serial 2: the device node.
        IniFile ini(SettingsIniPath);
        ini.WriteInteger(sectionKey, "TreeNode", 2);
        ini.WriteInteger("Monitor", "MonitorDigit", 1);
    }
    // A value in the last day for the first visible channel of the serial device.
    const QDateTime when = QDateTime::currentDateTime().addSecs(-600);
    {
        ASSERT_TRUE(ModelTestDb::EnsureOpen());
        auto q = TheDatabase.NewQuery();
        ASSERT_TRUE(q && q->Query(QStringLiteral("SELECT MIN(CHANNEL_IDX) FROM CHANNELS WHERE NAME=?"),
                                  {QStringLiteral("Supply temperature")}) && q->Fetch());
        ModelTestDb::AddLogRows(q->AsInt(0), {{when, 12.34}});
        TheDatabase.Close();
    }
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = start();
    QTreeWidgetItem *node = TreeOf(m)->currentItem();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->text(0), QStringLiteral("Serial"));
    EXPECT_EQ(m->SelectedLevel, 2);
    EXPECT_EQ(m->SelectedNodeIndex, 2);
    EXPECT_TRUE(DeviceOptions->isVisible());
    EXPECT_FALSE(NetOptions->isVisible());
    // The device's visible channels each have a tile, with the newest logged value.
    ASSERT_TRUE(MonitorOf(m));
    KlDevice *serial = TTreeNode::Of(node)->Device();
    int tiles = 0;
    for (int i = 0; i < serial->ChannelCount(); ++i)
        if (!serial->GetChannel(i)->GetHide())
            ++tiles;
    EXPECT_EQ(MonitorOf(m)->TileCount(), tiles);
    KlChannel *supply = TTreeNode::Of(node->child(0))->Channel();
    ASSERT_TRUE(supply);
    ASSERT_GE(supply->MonitorRow, 0);
    const TMonitorGauge *g = MonitorOf(m)->Tile(supply->MonitorRow)->ChartMonitor;
    EXPECT_EQ(g->Markers[MarkerValue].Text, QStringLiteral("12.3"));
    EXPECT_EQ(g->Markers[MarkerTitle].Text, supply->GetName());
    EXPECT_EQ(g->Markers[MarkerDev].Text, QStringLiteral("Serial"));
    EXPECT_EQ(g->Markers[MarkerMeasTime].Text, TMonitorFrm::TimeText(supply->LastDbTime));

    // A channel: its panel, its siblings' tiles, the history rows in the panel's grid.
    TreeOf(m)->setCurrentItem(node->child(0));
    EXPECT_EQ(m->SelectedLevel, 3);
    EXPECT_TRUE(ChanOptions->isVisible());
    EXPECT_EQ(ChanOptions->Channel(), supply);
    // The data tab shows the rows of the channel's history window.
    ChanOptions->Pages()->setCurrentIndex(TChanOptions::TabData);
    ASSERT_TRUE(ChanOptions->DBGridTableDataChannel->model());
    EXPECT_EQ(ChanOptions->DBGridTableDataChannel->model()->rowCount(), 1);
    // Selected again with the data tab shown (as a client's refresh does), the channel's
    // tile is read beside the rows the tab shows: they stay.
    TreeOf(m)->setCurrentItem(node);
    TreeOf(m)->setCurrentItem(node->child(0));
    ASSERT_TRUE(MonitorOf(m));
    EXPECT_EQ(MonitorOf(m)->Tile(supply->MonitorRow)->ChartMonitor->Markers[MarkerValue].Text, QStringLiteral("12.3"));
    QApplication::processEvents();
    ASSERT_EQ(ChanOptions->History->rowCount(), 1);
    EXPECT_EQ(ChanOptions->History->data(ChanOptions->History->index(0, 1)).toString(), GeneralFloatText(12.34));

    // The network node: no channel has its network monitor flag, so the grid is empty.
    TreeOf(m)->setCurrentItem(TreeOf(m)->topLevelItem(0));
    EXPECT_EQ(m->SelectedLevel, 0);
    ASSERT_TRUE(MonitorOf(m));
    EXPECT_EQ(MonitorOf(m)->TileCount(), 0);
    EXPECT_EQ(supply->MonitorRow, -1);

    // A stored node beyond the tree selects the root after a rebuild; the rebuild leaves
    // no node pointing at the freed model.
    m->SelectedNodeIndex = 999;
    m->BuildObjectModel();
    EXPECT_EQ(TreeOf(m)->currentItem(), TreeOf(m)->topLevelItem(0));
    EXPECT_TRUE(boxes.boxes.empty());
}

// A tile shows what the database says of its channel: the newest value, or the open error.
// Once the database cannot be read, no value is shown; the last error read stays known.
TEST_F(Tree, ATileShowsTheOpenErrorAndKeepsTheLastOneWhenTheDatabaseCannotBeRead)
{
    fill();
    {
        // Root 0, Boiler house 1, Serial 2, its first channel 3.
        IniFile ini(SettingsIniPath);
        ini.WriteInteger("Monitor", "TreeNode", 3);
        ini.WriteInteger("Monitor", "MonitorDigit", 1);
    }
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = start();
    ASSERT_EQ(m->SelectedLevel, 3);
    KlChannel *ch = TTreeNode::Of(TreeOf(m)->currentItem())->Channel();
    ASSERT_TRUE(ch);
    struct Case {
        int openError;  // 0: none
        bool row;       // a value in the window
        const char *shown;
        const char *unread;  // after the database went away
    };
    // 32764: above the range with the value stored, which is shown; 32753: sensor break.
    const Case cases[] = {{32764, true, "12.3", "Above range"},
                          {32753, true, "Sensor break", "Sensor break"},
                          {32764, false, "Above range", "Above range"},
                          {0, true, "12.3", "---"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "open error " << c.openError << (c.row ? " with" : " without") << " a value");
        ASSERT_TRUE(ModelTestDb::EnsureOpen());
        for (const char *table : {"LOG", "ERRORS_LOG"})
            ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(),
                                          QStringLiteral("DELETE FROM %1 WHERE CHANNEL_ID = ?").arg(QLatin1String(table)),
                                          {int32_t(ch->ChannelIdx)}));
        const QDateTime when = QDateTime::currentDateTime().addSecs(-600);
        if (c.row)
            ModelTestDb::AddLogRows(ch->ChannelIdx, {{when, 12.34}});
        if (c.openError) {
            ASSERT_GT(ModelTestDb::Insert(QStringLiteral("INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID, "
                                                         "VAL_SET) VALUES (?, ?, NULL, ?, 0) RETURNING ERRS_IDX"),
                                          {int32_t(ch->ChannelIdx), when, int32_t(c.openError)}),
                      0);
        }
        m->RefreshSelectedNode();
        EXPECT_EQ(TileValue(m, ch).toStdString(), c.shown);

        // The database goes away: the next refresh reads no value.
        ASSERT_TRUE(TheDatabase.Close());
        m->RefreshSelectedNode();
        EXPECT_EQ(TileValue(m, ch).toStdString(), c.unread);
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Tree, ReservationCopyAtStartWithoutPeriod)
{
    {
        IniFile ini(SettingsIniPath);
        ini.WriteBool("RestoreDB", "RestorePointOnStart", true);
        ini.WriteInteger("RestoreDB", "PeriodReservationDB", 0);
    }
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = start();
    // The copy is finished beside the start.
    ASSERT_TRUE(WaitUntil([m] { return m->Maintenance().Pending() == 0; }));
    EXPECT_TRUE(boxes.boxes.empty());
    const QStringList copies = QDir(ProgramDataDir + QStringLiteral("BACKUP")).entryList({QStringLiteral("*.fdb")}, QDir::Files);
    EXPECT_EQ(copies.size(), 1);
    EXPECT_FALSE(Part<QTimer>(m, "TimerReservationDB")->isActive());
}

TEST_F(Tree, RebuildWhilePollingStopsPollingBeforeTheModelGoes)
{
    fill();
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = start();
    AdminMode = true;  // the start command is the administrator's when exit is restricted
    Part<QAction>(m, "StartAutoRequest")->trigger();
    AdminMode = false;
    ASSERT_FALSE(Part<QAction>(m, "StartAutoRequest")->isEnabled());
    // A device's request is queued or served (the serial device's port does not exist: its
    // jobs fail).
    const auto requested = [m] {
        for (const auto &d : m->Dispatcher()->Devices)
            if (d && (d->State == 3 || d->State == 1 || d->FailureCount > 0))
                return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil(requested));
    KlDispatcher *before = m->Dispatcher();
    m->BuildObjectModel();
    EXPECT_TRUE(Part<QAction>(m, "StartAutoRequest")->isEnabled());
    EXPECT_FALSE(Part<QAction>(m, "StopAutoRequest")->isEnabled());
    EXPECT_NE(m->Dispatcher(), nullptr);
    EXPECT_EQ(KlDispatcher::Current(), m->Dispatcher());
    (void)before;
    // The new model polls again on request.
    AdminMode = true;
    Part<QAction>(m, "StartAutoRequest")->trigger();
    AdminMode = false;
    ASSERT_TRUE(WaitUntil(requested));
    m->StopPolling();
    EXPECT_TRUE(Part<QAction>(m, "StartAutoRequest")->isEnabled());
}

TEST_F(Tree, ManualReservationCopySaysWhetherItWasMade)
{
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = start();
    const QString folder = ProgramDataDir + QStringLiteral("BACKUP");
    // The copy is made away from the window's thread and says so when it is done.
    Part<QAction>(m, "NBackupDB")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !boxes.boxes.empty(); }));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Information);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Операция завершена"));
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.fdb")}, QDir::Files).size(), 1);

    // A file where the folder should be: no copy can be written there.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    home.WriteFile(folder, "not a folder");
    boxes.boxes.clear();
    Part<QAction>(m, "NBackupDB")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !boxes.boxes.empty(); }));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Error);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("Резервная копия базы данных не создана"))) << boxes.boxes[0].text.toStdString();
    EXPECT_GT(boxes.boxes[0].text.size(), QStringLiteral("Резервная копия базы данных не создана").size() + 2);  // with its cause
}

TEST_F(Tree, StatusBarCountsLostValuesOnceThereAreAny)
{
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = start();
    auto *pane = m->findChild<QLabel *>(QStringLiteral("RzStatusPaneLostValues"));
    ASSERT_TRUE(pane);
    const int64_t before = TheDatabase.LostValues;
    EXPECT_EQ(pane->isVisibleTo(m), before > 0);
    EXPECT_EQ(TheDatabase.AddLogValue(1, QDateTime::currentDateTime(), std::nan("")), 0);
    EXPECT_EQ(TheDatabase.AddLogValue(0, QDateTime::currentDateTime(), 1.0), 0);
    EXPECT_TRUE(pane->isVisibleTo(m));
    EXPECT_TRUE(pane->text().endsWith(QString::number(before + 2))) << pane->text().toStdString();
}

TEST_F(Tree, RegulatorRetriesHaveOneTimerThatARebuildStops)
{
    fill();
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = start();
    ASSERT_TRUE(TheRegulator);
    const auto timers = m->findChildren<QTimer *>(QStringLiteral("TimerStatusDevWithManualRun"));
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0], TheRegulator->TimerStatusDevWithManualRun);
    TheRegulator->TimerStatusDevWithManualRun->start();
    m->BuildObjectModel();  // the devices it would read are gone
    EXPECT_FALSE(TheRegulator->TimerStatusDevWithManualRun->isActive());
}

// The program's own refresh of the selected channel (a client station's every RefreshDB
// seconds, an import's end, polling's start) binds the channel panel's data tab anew; the
// row the person chose there stays chosen, found by its time among the rows that came
// meanwhile, at the same place in the view; a person's choice of another node, or the
// row gone, starts the tab afresh.
namespace {

struct ChosenDataRow {
    Tree &t;
    TZARVI_MAIN *m = nullptr;
    QTreeWidgetItem *supply = nullptr;
    int channel = 0;
    QDateTime oldest;

    // rows of history, one every 2 s, the newest ten minutes ago.
    void open(int rows)
    {
        t.fill();
        oldest = QDateTime::currentDateTime().addSecs(-600 - 2 * rows);
        ASSERT_TRUE(ModelTestDb::EnsureOpen());
        channel = ModelTestDb::QueryInt(QStringLiteral("SELECT MIN(CHANNEL_IDX) FROM CHANNELS WHERE NAME=?"),
                                        {QStringLiteral("Supply temperature")});
        ASSERT_GT(channel, 0);
        std::vector<std::pair<QDateTime, double>> log;
        for (int i = 0; i < rows; ++i)
            log.emplace_back(oldest.addSecs(2 * i), 10.0 + i);
        ModelTestDb::AddLogRows(channel, log);
        TheDatabase.Close();
        m = t.start();
        QTreeWidgetItem *serial = Tree::child(Tree::child(TreeOf(m)->topLevelItem(0), QStringLiteral("Boiler house")), QStringLiteral("Serial"));
        ASSERT_TRUE(serial);
        supply = Tree::child(serial, QStringLiteral("Supply temperature"));
        ASSERT_TRUE(supply);
        TreeOf(m)->setCurrentItem(supply);
        ASSERT_TRUE(ChanOptions->isVisible());
        ChanOptions->Pages()->setCurrentIndex(TChanOptions::TabData);
        ASSERT_TRUE(WaitUntil([&] { return grid()->model() && grid()->model()->rowCount() > 0; }));
    }
    QTableView *grid() const { return ChanOptions->DBGridTableDataChannel; }
    // Chooses the row as a person would, after scrolling down to it.
    void choose(int row)
    {
        while (grid()->model()->rowCount() <= row && grid()->model()->canFetchMore({}))
            grid()->model()->fetchMore({});
        ASSERT_GT(grid()->model()->rowCount(), row);
        grid()->scrollTo(grid()->model()->index(row - 5, 0), QAbstractItemView::PositionAtTop);
        grid()->setCurrentIndex(grid()->model()->index(row, 1));
        ASSERT_EQ(grid()->currentIndex().row(), row);
    }
    void refresh()
    {
        m->TimerRefreshSeriesTimer();
        QApplication::processEvents();
    }
};

}  // namespace

TEST_F(Tree, TheProgramsOwnRefreshKeepsTheRowChosenInTheDataTab)
{
    FakeMessageBoxes boxes;
    ChosenDataRow d{*this};
    // More rows than the table fetches at once: the chosen one lies past the first block.
    d.open(400);
    ASSERT_FALSE(HasFatalFailure());
    QTableView *grid = d.grid();
    d.choose(300);
    ASSERT_FALSE(HasFatalFailure());
    const QDateTime chosen = ChanOptions->History->RowTime(300);
    ASSERT_TRUE(chosen.isValid());
    const int top = grid->rowAt(0);
    ASSERT_GT(top, 0);

    // Three newer rows reach the database, as another station's polling stores them.
    ModelTestDb::AddLogRows(d.channel, {{d.oldest.addSecs(900), 1.0}, {d.oldest.addSecs(902), 2.0}, {d.oldest.addSecs(904), 3.0}});
    d.refresh();
    ASSERT_TRUE(WaitUntil([&] { return grid->currentIndex().row() == 303; }))
        << "the row chosen in the data tab is chosen no more: " << grid->currentIndex().row();
    EXPECT_EQ(ChanOptions->History->RowTime(grid->currentIndex().row()), chosen);
    EXPECT_EQ(grid->currentIndex().column(), 1);
    EXPECT_EQ(grid->rowAt(0), top + 3) << "the view stays where it was scrolled to";
    EXPECT_EQ(TreeOf(d.m)->currentItem(), d.supply);

    // A second refresh with nothing new leaves it all as it is.
    d.refresh();
    ASSERT_TRUE(WaitUntil([&] { return grid->currentIndex().row() == 303; }));
    EXPECT_EQ(grid->rowAt(0), top + 3);
}

TEST_F(Tree, ADataTabRowGoneOrAnotherNodeChosenStartsTheTabAfresh)
{
    struct Case {
        const char *what;
        std::function<void(ChosenDataRow &, const QDateTime &chosen)> between;
    };
    const Case cases[] = {
        {"the chosen row deleted",
         [](ChosenDataRow &d, const QDateTime &chosen) {
             ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), QStringLiteral("DELETE FROM LOG WHERE CHANNEL_ID=? AND LOG_TIME=?"),
                                           {int32_t(d.channel), chosen}));
             d.refresh();
         }},
        {"a person chose the device and then the channel again",
         [](ChosenDataRow &d, const QDateTime &) {
             TreeOf(d.m)->setCurrentItem(d.supply->parent());
             QApplication::processEvents();
             TreeOf(d.m)->setCurrentItem(d.supply);
             QApplication::processEvents();
             d.refresh();
         }},
    };
    FakeMessageBoxes boxes;
    ChosenDataRow d{*this};
    d.open(40);
    ASSERT_FALSE(HasFatalFailure());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        d.choose(20);
        ASSERT_FALSE(HasFatalFailure());
        c.between(d, ChanOptions->History->RowTime(20));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(WaitUntil([&] { return d.grid()->model()->rowCount() > 0; }));
        QApplication::processEvents();
        EXPECT_FALSE(d.grid()->currentIndex().isValid()) << d.grid()->currentIndex().row();
    }
}
