// The property panels in the main window: the panel of the selected node's level, what
// it puts on the main chart, edits saved through the model and shown in the tree, the
// store reaching the shown channel panel, failed saves shown on the panel, administrator
// mode ending, and a device added from the tree with the new-device dialog.

#include "core/ShownTime.h"
#include "config/NewDeviceAddForm.h"
#include "config/PanelKit.h"
#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/StoreValue.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "shell/BaseForm.h"
#include "shell/MainChart.h"
#include "shell/PanelHostImpl.h"
#include "config/ChannelOptionsFrame.h"
#include "config/DeviceOptionsFrame.h"
#include "config/DomainOptionsFrame.h"
#include "config/NetOptionsFrame.h"
#include "shell/TreeNode.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/TreePath.h"
#include "tests/support/Dialogs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/MainStart.h"
#include "tests/support/Typing.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineSeries>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Fixture for the panel tests. SetUp gives each test a fresh home folder, a new model database
// filled with an installation, and a settings file that skips the restore point and the
// first-start path. The window is only built when the test calls start(), so a test can change
// settings or add rows before the window first reads them.
struct Panels : ::testing::Test, MainSystem {
    TestHome home;
    FakeMessageBoxes boxes;
    // The installation filled in SetUp; its boilerId must be nonzero for any test to run.
    ModelTestDb::Installation inst;
    // Where breakSettingsFolder moved the settings folder. restoreSettingsFolder renames it back
    // from here, so the two must be called in that order and as a pair.
    QString movedSettings;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ResetMainSettings();
        SafeMode = false;
        // Administrator mode starts off; tests that edit through the panels turn it on before
        // start().
        AdminMode = false;
        // Comma decimals: nothing may depend on them.
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        // A fatal failure here stops SetUp, and gtest then skips the test body.
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        inst = ModelTestDb::FillInstallation(SettingsIniPath);
        ASSERT_NE(inst.boilerId, 0);
        IniFile ini(SettingsIniPath);
        ini.WriteBool("RestoreDB", "RestorePointOnStart", false);
        ini.WriteBool("Main", "FirstStart", false);
        ASSERT_TRUE(ini.UpdateFile());
    }
    void TearDown() override
    {
        // The window is ended before the database is closed. The locale goes back to C, so the
        // German default does not carry into other tests.
        end();
        AdminMode = false;
        TheDatabase.Close();
        QLocale::setDefault(QLocale::c());
        ResetMainSettings();
    }
    void start()
    {
        MainSystem::start();
        w->resize(1200, 800);
        w->show();
    }
    // An empty path names the top node, the network's; the cases below select it to show
    // NetOptions.
    QTreeWidgetItem *node(const QStringList &path) const { return TreeNodeAt(TreeOf(w), path); }
    // The ASSERTs here end only this helper, not the calling test. The second one checks that the
    // window itself took the item as its selected node.
    void select(const QStringList &path)
    {
        QTreeWidgetItem *n = node(path);
        ASSERT_TRUE(n) << path.join('/').toStdString();
        TreeOf(w)->setCurrentItem(n);
        ASSERT_EQ(w->SelectedNode(), n);
    }
    KlChannel *channelAt(const QStringList &path) const
    {
        TTreeNode *n = TTreeNode::Of(node(path));
        return n ? n->Channel() : nullptr;
    }
    void setChart(bool down)
    {
        Part<QToolButton>(w, "BtnViewChart")->setChecked(down);
        w->BtnViewChartClick();
    }
    static QString settingsKey(const QString &section, const char *key)
    {
        return IniFile(SettingsIniPath).ReadString(section, QString::fromLatin1(key), QStringLiteral("<none>"));
    }
    // Writes into the channel's own section only. The channel sees the value after its
    // LoadSettings, as the first test does.
    void writeChannelKey(const KlChannel *ch, const char *key, const QString &value)
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString(ch->SectionName(), QString::fromLatin1(key), value);
        ASSERT_TRUE(ini.UpdateFile());
    }
    // The settings folder replaced by a file: no settings file can be written there.
    void breakSettingsFolder()
    {
        // The folder is renamed away and an empty file is created at its path. Any later write of
        // the settings file under that path then fails.
        const QString dir = QFileInfo(SettingsIniPath).absolutePath();
        movedSettings = dir + QStringLiteral(".away");
        ASSERT_TRUE(QDir().rename(dir, movedSettings));
        QFile f(dir);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    void restoreSettingsFolder()
    {
        const QString dir = QFileInfo(SettingsIniPath).absolutePath();
        QFile::remove(dir);
        ASSERT_TRUE(QDir().rename(movedSettings, dir));
    }
    // Channel ids of the chart's lines in series order. The comparisons with the expected vectors
    // depend on that order.
    std::vector<int> chartChannels() const
    {
        std::vector<int> ids;
        for (int i = 0; i < ChartOf(w)->SeriesCount(); ++i)
            ids.push_back(ChartOf(w)->SeriesData(i).channelId);
        return ids;
    }
};

const QStringList kPanelsBoiler{"Boiler house"};
const QStringList kPanelsSerial{"Boiler house", "Serial"};
const QStringList kPanelsSupply{"Boiler house", "Serial", "Supply temperature"};

}  // namespace

TEST_F(Panels, SelectingANodeShowsThePanelOfItsLevelAndItsChartLines)
{
    start();
    KlChannel *supply = channelAt(kPanelsSupply);
    ASSERT_TRUE(supply);
    // Only the channel's domain-chart flag is set (the device chart is on by default).
    writeChannelKey(supply, "ChartDom", QStringLiteral("1"));
    supply->LoadSettings();
    // A single history row two minutes old, so the channel's line later holds exactly one point.
    ModelTestDb::AddLogRows(supply->ChannelIdx, {{QDateTime::currentDateTime().addSecs(-120), 21.5}});
    // The chart is shown before any selection, so each selection below puts its lines on it.
    setChart(true);
    // The device chart: every channel node under the device's node (ChartDev is on by default).
    std::vector<int> deviceLines;
    for (int i = 0; i < node(kPanelsSerial)->childCount(); ++i)
        if (TTreeNode *n = TTreeNode::Of(node(kPanelsSerial)->child(i)); n && n->Channel())
            deviceLines.push_back(n->Channel()->ChannelIdx);
    ASSERT_GE(deviceLines.size(), 2u);

    // Each case gives the path to select, the one panel that must be visible, and the expected
    // chart lines in order.
    struct Case {
        QStringList path;
        QWidget *panel;
        std::vector<int> lines;
    } cases[] = {
        {{}, NetOptions, {}},
        {kPanelsBoiler, DomainOptions, {supply->ChannelIdx}},
        {kPanelsSerial, DeviceOptions, deviceLines},
        {kPanelsSupply, ChanOptions, {supply->ChannelIdx}},
        {{"Pump station"}, DomainOptions, {}},
        {{}, NetOptions, {}},
    };
    // The walk ends on the network again, which checks that leaving a domain hides its panel. Pump
    // station has no flagged channel, so it draws no lines.
    for (const Case &c : cases) {
        select(c.path);
        const std::string where = c.path.join('/').toStdString();
        for (QWidget *p : {static_cast<QWidget *>(NetOptions), static_cast<QWidget *>(DomainOptions),
                           static_cast<QWidget *>(DeviceOptions), static_cast<QWidget *>(ChanOptions)})
            EXPECT_EQ(p->isVisible(), p == c.panel) << where << " " << p->objectName().toStdString();
        EXPECT_EQ(chartChannels(), c.lines) << where;
        // Each line in its channel's own colour; none is written.
        for (int i = 0; i < ChartOf(w)->SeriesCount(); ++i) {
            const ChartSeriesData &line = ChartOf(w)->SeriesData(i);
            // The colour comes from ChannelChartColour(id) and nothing is stored under
            // ColorChartCh. The pen must match the converted colour.
            EXPECT_EQ(line.color, ChannelChartColour(line.channelId)) << where << " " << line.channelId;
            EXPECT_EQ(settingsKey(QStringLiteral("CHANNEL_%1").arg(line.channelId), "ColorChartCh"), QStringLiteral("<none>"))
                << where << " " << line.channelId;
            EXPECT_EQ(ChartOf(w)->DrawnSeries(i)->pen().color(), ChartColor(line.color)) << where << " " << line.channelId;
        }
    }

    // The channel's line shows its history over the channel's window.
    select(kPanelsSupply);
    ASSERT_EQ(ChartOf(w)->SeriesCount(), 1);
    // The line's values are read off the window's thread. Wait until no reads are pending before
    // counting the one point.
    ASSERT_TRUE(WaitUntil([&] { return ChartOf(w)->PendingReads() == 0; }));
    EXPECT_EQ(ChartOf(w)->SeriesData(0).points.size(), 1u);
    // Only the end of the name is checked against the channel's name.
    EXPECT_TRUE(ChartOf(w)->SeriesData(0).name.endsWith(supply->GetName()));
    // A channel panel's fill writes nothing of the channel's.
    EXPECT_EQ(settingsKey(supply->SectionName(), "ChartAxesYAuto"), QStringLiteral("<none>"));
    EXPECT_EQ(settingsKey(supply->SectionName(), "ChartNet"), QStringLiteral("<none>"));
}

TEST_F(Panels, TheStoreReachesTheShownChannelPanel)
{
    start();
    select(kPanelsSupply);
    KlChannel *supply = channelAt(kPanelsSupply);
    ASSERT_TRUE(supply);
    // The parameters tab is shown so LastRequest is on screen when the store arrives.
    ChanOptions->Pages()->setCurrentIndex(TChanOptions::TabParams);
    // Two register words, 42 and 0; this test checks the time, not the value.
    const uint16_t words[2] = {42, 0};
    const QDateTime t = QDateTime::currentDateTime().addSecs(-30);
    supply->StoreValue(words, true, t);
    // The panel shows the stored time through ShownDateTime, which uses the German default locale
    // set in SetUp.
    EXPECT_EQ(ChanOptions->LastRequest->text(), ShownDateTime(t));
    // Once another node is shown, the panel has let go of the channel: nothing reaches it.
    select(kPanelsSerial);
    // A later store at t+10 s after Serial is selected must leave the text at t.
    supply->StoreValue(words, true, t.addSecs(10));
    EXPECT_EQ(ChanOptions->LastRequest->text(), ShownDateTime(t));
}

TEST_F(Panels, NamesTypedOnThePanelsReachTheRowsAndTheTreeAndSurviveARebuild)
{
    // Typing on the panels only saves with administrator mode on.
    AdminMode = true;
    start();
    KlChannel *supply = channelAt(kPanelsSupply);
    ASSERT_TRUE(supply);
    const int channelKey = supply->ChannelIdx;
    ModelTestDb::AddLogRows(channelKey, {{QDateTime::currentDateTime().addSecs(-60), 1.0}});
    // The LOG count is kept so the end can prove the SQL-shaped domain name below deleted nothing.
    const int logRows = ModelTestDb::CountRows(QStringLiteral("LOG"));

    select(kPanelsSupply);
    // The quote in the name must reach CHANNELS as plain text.
    TypeIn(ChanOptions->ChName, QStringLiteral("Tank 'A'"));
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT NAME FROM CHANNELS WHERE CHANNEL_IDX=?"), channelKey).trimmed(),
              QStringLiteral("Tank 'A'"));

    // A name shaped like SQL. It must be stored and shown as text only.
    const QString hostile = QStringLiteral("'; DELETE FROM LOG; --");
    select(kPanelsBoiler);
    TypeIn(DomainOptions->DomainName, hostile);
    EXPECT_EQ(node({})->child(0)->text(0).isEmpty(), false);
    EXPECT_TRUE(node({hostile}));

    select({});
    TypeIn(NetOptions->NetName, QStringLiteral("Plant \"North\""));
    // The network's name, double quotes included, is shown on the top item.
    EXPECT_EQ(TreeOf(w)->topLevelItem(0)->text(0), QStringLiteral("Plant \"North\""));

    // A new model from the database and the settings: everything as typed, LOG intact.
    w->BuildObjectModel();
    EXPECT_EQ(TreeOf(w)->topLevelItem(0)->text(0), QStringLiteral("Plant \"North\""));
    ASSERT_TRUE(node({hostile}));
    KlChannel *again = channelAt({hostile, "Serial", "Tank 'A'"});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ChannelIdx, channelKey);
    EXPECT_EQ(ModelTestDb::CountRows(QStringLiteral("LOG")), logRows);
    // No message box at any point.
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Panels, FailedSavesAreShownOnThePanelInTheWindow)
{
    AdminMode = true;
    start();
    // The database goes away while the channel panel is open.
    select(kPanelsSupply);
    // The database is closed under the open channel panel, so the save made by typing fails.
    TheDatabase.Close();
    TypeIn(ChanOptions->ChName, QStringLiteral("Lost"));
    // The failure shows on the panel's status and as the zarviSaveFailed property of the field.
    EXPECT_FALSE(ChanOptions->Status()->isHidden());
    EXPECT_TRUE(ChanOptions->Status()->Failed());
    EXPECT_TRUE(ChanOptions->ChName->property("zarviSaveFailed").toBool());
    // Reopened so the rest of the test and TearDown have a database.
    ASSERT_TRUE(TheDatabase.Open());

    // The settings file cannot be written while the network's range is changed.
    select({});
    breakSettingsFolder();
    // Changing the range writes the settings file, and that write fails while the folder is a
    // file.
    NetOptions->RzSpinEditlInterval->setValue(NetOptions->RzSpinEditlInterval->value() + 1);
    EXPECT_TRUE(NetOptions->Status()->Failed());
    EXPECT_FALSE(NetOptions->Status()->isHidden());
    restoreSettingsFolder();
    // Once the folder is back, the next change saves. The failure is cleared and the status hidden
    // again.
    NetOptions->RzSpinEditlInterval->setValue(NetOptions->RzSpinEditlInterval->value() + 1);
    EXPECT_FALSE(NetOptions->Status()->Failed());
    EXPECT_TRUE(NetOptions->Status()->isHidden());
    // No box per keystroke.
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Panels, LeavingAdministratorModeGatesTheShownPanel)
{
    AdminMode = true;
    start();
    struct Case {
        QStringList path;
        // A function and not a pointer: the captureless lambdas read the panel globals only when
        // called, after start().
        QWidget *(*part)();
    } cases[] = {
        {kPanelsSupply, [] { return ChanOptions->RzPanelInfo; }},
        {kPanelsSerial, [] { return DeviceOptions->RzPanelParam; }},
        {kPanelsBoiler, [] { return DomainOptions->RzPanelParam; }},
        {{}, [] { return NetOptions->RzPanelInfo; }},
    };
    for (const Case &c : cases) {
        // Each case ended administrator mode, so it is turned on again before the next selection.
        AdminMode = true;
        select(c.path);
        // The menus are refreshed for the node with administrator mode on, so the part starts
        // enabled.
        w->UpdateNodeMenus(w->SelectedNode());
        EXPECT_TRUE(c.part()->isEnabled()) << c.part()->objectName().toStdString();
        // Leaving the mode must disable the shown panel's part without selecting the node again.
        Part<QAction>(w, "NAdminExit")->trigger();
        ASSERT_FALSE(AdminMode.load());
        EXPECT_FALSE(c.part()->isEnabled()) << c.part()->objectName().toStdString();
    }
}

// The model rebuilt while the new-device dialog is open (the domain chosen is freed and
// made anew): the device goes to the domain of that key in the new model. (Before the
// next test: its last check leaves a look-out for a dialog that never comes.)
TEST_F(Panels, ADeviceAddedAfterTheModelWasRebuiltUnderItsDialogFindsItsDomainAgain)
{
    AdminMode = true;
    start();
    select({"Pump station"});
    const int before = node({"Pump station"})->childCount();
    const int rowsBefore = ModelTestDb::CountRows(QStringLiteral("DEVICE"));
    // The old domain is kept only for its key. After the rebuild inside the dialog, that object is
    // replaced.
    const KlDomain *old = TTreeNode::Of(node({"Pump station"}))->Domain();
    ASSERT_NE(old, nullptr);
    const int key = old->DomainIdx;
    bool rebuilt = false;
    // This callback runs while the dialog is open, before the add action returns.
    WhenModal<TNDAForm>([&](TNDAForm *d) {
        d->EditName->setText(QStringLiteral("Meter 'D'"));
        d->DevDscr->setCurrentIndex(d->DevDscr->findText(QStringLiteral("Three-channel meter")));
        emit d->DevDscr->activated(d->DevDscr->currentIndex());
        d->RzComboBoxTypeConnect->setCurrentIndex(4);
        // The model is rebuilt under the open dialog. Accepting it afterwards must still place the
        // device.
        rebuilt = w->RebuildObjectModel();
        // RzBitBtn1 accepts the dialog; RzBitBtn2 cancels it, as in the next test.
        d->RzBitBtn1->click();
    });
    Part<QAction>(w, "NTreeAdd")->trigger();
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(ModelTestDb::CountRows(QStringLiteral("DEVICE")), rowsBefore + 1);
    // The node is fetched again because the rebuild replaced the tree items.
    QTreeWidgetItem *pump = node({"Pump station"});
    ASSERT_NE(pump, nullptr);
    ASSERT_EQ(pump->childCount(), before + 1);
    TTreeNode *added = TTreeNode::Of(pump->child(pump->childCount() - 1));
    ASSERT_TRUE(added && added->Device());
    EXPECT_TRUE(added->text(0).startsWith(QStringLiteral("Meter 'D'"))) << added->text(0).toStdString();
    // The device hangs on the new model's domain with the same key.
    EXPECT_EQ(added->Device()->Domain, w->RootDomain()->FindDomain(key));
}

TEST_F(Panels, AddingADeviceFromTheTree)
{
    AdminMode = true;
    start();
    select({"Pump station"});
    QTreeWidgetItem *pump = node({"Pump station"});
    const int before = pump->childCount();
    const int rowsBefore = ModelTestDb::CountRows(QStringLiteral("DEVICE"));
    ASSERT_TRUE(Part<QAction>(w, "NTreeAdd")->isEnabled());

    // Cancelled: nothing is added.
    WhenModal<TNDAForm>([](TNDAForm *d) { d->RzBitBtn2->click(); });
    Part<QAction>(w, "NTreeAdd")->trigger();
    EXPECT_EQ(pump->childCount(), before);
    EXPECT_EQ(ModelTestDb::CountRows(QStringLiteral("DEVICE")), rowsBefore);

    WhenModal<TNDAForm>([](TNDAForm *d) {
        d->EditName->setText(QStringLiteral("Meter 'C'"));
        d->DevDscr->setCurrentIndex(d->DevDscr->findText(QStringLiteral("Three-channel meter")));
        emit d->DevDscr->activated(d->DevDscr->currentIndex());
        // Connection type index 4; it must be stored as "4" under ConnectType, which is checked
        // below.
        d->RzComboBoxTypeConnect->setCurrentIndex(4);
        d->RzBitBtn1->click();
    });
    Part<QAction>(w, "NTreeAdd")->trigger();
    ASSERT_EQ(pump->childCount(), before + 1);
    TTreeNode *added = TTreeNode::Of(pump->child(pump->childCount() - 1));
    ASSERT_TRUE(added && added->Device());
    KlDevice *d = added->Device();
    EXPECT_EQ(added->text(0).startsWith(QStringLiteral("Meter 'C'")), true) << added->text(0).toStdString();
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT NAME_SHORT FROM DEVICE WHERE DEVICE_IDX=?"), d->DeviceIdx).trimmed(),
              QStringLiteral("Meter 'C'"));
    EXPECT_EQ(settingsKey(QStringLiteral("DEVICE_%1").arg(d->DeviceIdx), "ConnectType"), QStringLiteral("4"));
    // Each channel of the new device gets a stored chart colour when it is added, unlike the
    // channels shown in the first test.
    for (const auto &c : d->Channels)
        EXPECT_NE(settingsKey(c->SectionName(), "ColorChartCh"), QStringLiteral("<none>"));
    // The new device is selected: the device panel shows it.
    EXPECT_EQ(w->SelectedNode(), added);
    EXPECT_TRUE(DeviceOptions->isVisible());
    EXPECT_EQ(DeviceOptions->Device(), d);

    // An operator: the add commands are off and do nothing.
    Part<QAction>(w, "NAdminExit")->trigger();
    select({"Pump station"});
    // After administrator mode ends, the add command is either disabled or hidden.
    EXPECT_FALSE(Part<QAction>(w, "NTreeAdd")->isEnabled() && Part<QAction>(w, "NTreeAdd")->isVisible());
    EXPECT_FALSE(Part<QAction>(w, "MAddDev")->isEnabled());
    bool asked = false;
    WhenModal<TNDAForm>([&asked](TNDAForm *dlg) {
        asked = true;
        dlg->RzBitBtn2->click();
    });
    // The handler is called directly, so it must check the mode itself. The dialog must not open
    // and nothing is added.
    w->NAddTreeNodeClick();
    EXPECT_FALSE(asked);
    EXPECT_EQ(pump->childCount(), before + 1);
}

TEST_F(Panels, PresentPortsAreTheMappedDevicesThatExist)
{
    // An existing file stands for a present port device; ttyGONE below is never created.
    const QString there = home.WriteFile(home.Root() + "dev/ttyFAKE0", "");
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString("COM5", "Device", there);
        ini.WriteString("COM6", "Device", home.Root() + "dev/ttyGONE");
        ASSERT_TRUE(ini.UpdateFile());
    }
    start();
    const QStringList present = w->PresentPorts();
    EXPECT_TRUE(present.contains(QStringLiteral("COM5")));
    EXPECT_FALSE(present.contains(QStringLiteral("COM6")));
    struct Case {
        const char *name;
        bool present;
    } cases[] = {{"COM5", true}, {"com5", true}, {"COM6", false}, {"COM300", false}, {"", false}};
    for (const Case &c : cases)
        EXPECT_EQ(w->IsPortPresent(QString::fromLatin1(c.name)), c.present) << c.name;
    // The panel host gives the same answer as the window.
    EXPECT_EQ(w->Panels().IsPortPresent(QStringLiteral("COM5")), true);
}
