// The command state, administrator mode, main chart and tree editing, driven through
// the main window over a real database.
#include "config/NewDomainAddFrm.h"
#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "shell/BaseForm.h"
#include "shell/MainChart.h"
#include "shell/MonitorFrame.h"
#include "shell/PasswordAdmin.h"
#include "shell/TreeNode.h"
#include "tests/core/ModelTestDb.h"
#include "tests/support/Dialogs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/MainStart.h"
#include "scheme/SchemeMode.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QLineSeries>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Fixture for the editing tests: each test gets its own home folder and a freshly built model
// database, and its helpers find tree items by their texts and report whether a named action or
// tool button can be used.
struct Editing : ::testing::Test, MainSystem {
    // Gives the program folder handed to SetupFolders, so files written by one test stay out of
    // the others.
    TestHome home;
    // Holds the keys FillInstallation reports; boilerId and pumpId are later compared with
    // DOMAIN_ID values read straight from the database.
    ModelTestDb::Installation inst;

    void SetUp() override
    {
        // DatabasePath, DescriptorsPath and SettingsIniPath are used only after this call has been
        // given this test's program folder.
        SetupFolders(home.ProgramDir());
        // SafeMode and AdminMode are set explicitly here, so every test starts as an operator in
        // normal mode whatever the previous test left behind.
        ResetMainSettings();
        SafeMode = false;
        AdminMode = false;
        // A fixed locale keeps formatted numbers and texts the same on every machine running the
        // tests.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        // A fatal assertion in SetUp stops the test before its body runs, so no test body ever
        // works on a missing database.
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        {
            // The braces end this IniFile before FillInstallation works on the same settings file;
            // the switch is written before any start() in a test body.
            IniFile ini(SettingsIniPath);
            ini.WriteBool("RestoreDB", "RestorePointOnStart", false);
        }
        inst = ModelTestDb::FillInstallation(SettingsIniPath);
        // A zero boiler key would make the later DOMAIN_ID comparisons meaningless, so the test
        // stops here instead.
        ASSERT_NE(inst.boilerId, 0);
    }
    void TearDown() override
    {
        // The window is ended first, while the database it works on is still open, and only then
        // is the database closed.
        end();
        AdminMode = false;
        TheDatabase.Close();
        // Puts back the C locale that SetUp replaced, so tests outside this fixture see the
        // default formatting.
        QLocale::setDefault(QLocale::c());
        ResetMainSettings();
    }
    // The network node is the tree's only top-level item; every path used by node() starts below
    // it.
    QTreeWidgetItem *root() const { return TreeOf(w)->topLevelItem(0); }
    static QTreeWidgetItem *child(QTreeWidgetItem *parent, const QString &text)
    {
        // A null parent fails the loop condition at once, so a null passed in comes straight back
        // out as null.
        for (int i = 0; parent && i < parent->childCount(); ++i)
            if (parent->child(i)->text(0) == text)
                return parent->child(i);
        return nullptr;
    }
    // Node by its texts below the network node.
    QTreeWidgetItem *node(const QStringList &path) const
    {
        // An empty path gives the network node; a step that matches nothing turns the result null
        // and every later step keeps it null, e.g. {"Missing", "Serial"} gives nullptr.
        QTreeWidgetItem *n = root();
        for (const QString &t : path)
            n = child(n, t);
        return n;
    }
    void select(QTreeWidgetItem *n)
    {
        // A fatal assertion here returns only from this helper; the calling test keeps running, so
        // later checks may still report on a null node.
        ASSERT_TRUE(n);
        TreeOf(w)->setCurrentItem(n);
        // Checks that the window's selected node follows the tree's current item without waiting
        // for events.
        ASSERT_EQ(w->SelectedNode(), n);
    }
    void setAdmin(bool on)
    {
        // AdminMode on its own does not change the controls here; the menus for the selected node
        // are recomputed so that enabled() sees the new mode at once.
        AdminMode = on;
        w->UpdateNodeMenus(w->SelectedNode());
    }
    bool enabled(const char *name) const
    {
        // An action must be both enabled and visible to count; it is looked up before a tool
        // button, so if both carry the same name the action decides.
        if (auto *a = w->findChild<QAction *>(QString::fromLatin1(name)))
            return a->isEnabled() && a->isVisible();
        if (auto *b = w->findChild<QToolButton *>(QString::fromLatin1(name)))
            return b->isEnabled();
        // A name that matches neither kind records a non-fatal failure and counts as disabled, so
        // a misspelt control name shows up instead of passing quietly.
        ADD_FAILURE() << "no control " << name;
        return false;
    }
    // Counts every row of the DOMAINS table.
    int domainCount() { return ModelTestDb::CountRows(QStringLiteral("DOMAINS")); }
};

}  // namespace

TEST_F(Editing, CommandStateOfTheRealControlsByLevelAndMode)
{
    FakeMessageBoxes boxes;
    // The connection kind the device panel shows is the settings file's "ConnectType".
    ASSERT_TRUE(ModelTestDb::WriteDeviceSettings(SettingsIniPath, ModelTestDb::DeviceKey("Logger ftp"), {{"ConnectType", "3"}}));
    start();
    // Path of a channel node, three levels below the network node.
    const QStringList chan{"Boiler house", "Serial", "Supply temperature"};
    // One expectation: the node to select, the mode to switch to, the control's object name, and
    // whether that control should be usable there.
    struct Row {
        QStringList path;
        bool admin;
        const char *control;
        bool enabled;
    } rows[] = {
        {{}, true, "MAddDomain", true},          {{}, false, "MAddDomain", false},
        {{}, true, "MDelDomain", false},         {{}, true, "NAddTreeNode", true},
        {{}, false, "NAdminEnter", true},        {{}, true, "NAdminEnter", false},
        {{"Boiler house"}, true, "MDelDomain", true},
        {{"Boiler house"}, false, "MDelDomain", false},
        {{"Boiler house"}, true, "MAddDomain", false},
        {{"Boiler house", "Serial"}, true, "MDelDev", true},
        {{"Boiler house", "Serial"}, false, "MDelDev", false},
        {{"Boiler house", "Serial"}, true, "NTreeDelData", true},
        {{"Boiler house", "Serial"}, true, "ButtonLogerImportData", true},
        {{"Boiler house", "Logger ftp"}, true, "ButtonLogerImportData", false},
        {{"Boiler house", "Serial"}, true, "NDelTreeNode", true},
        {chan, true, "NDelTreeNode", false},     {chan, true, "NTreeDelData", true},
        {chan, false, "NTreeDelData", false},    {chan, false, "NExit", false},
        {chan, true, "NExit", true},
    };
    // Each row selects its node before setting the mode, because setAdmin recomputes the menus for
    // whatever node is selected at that moment. An empty path selects the network node.
    for (const Row &r : rows) {
        select(node(r.path));
        setAdmin(r.admin);
        // The failure message names the path, the mode and the control, so a failing row can be
        // found in the table.
        EXPECT_EQ(enabled(r.control), r.enabled) << r.path.join('/').toStdString() << " admin " << r.admin << " " << r.control;
    }
    // The captions follow the level too.
    select(node({"Boiler house"}));
    setAdmin(true);
    // The same action changes its caption with the selected level, a domain here and a device
    // below.
    EXPECT_EQ(Part<QAction>(w, "NTreeDel")->text(), QStringLiteral("Удалить домен"));
    select(node({"Boiler house", "Serial"}));
    EXPECT_EQ(Part<QAction>(w, "NTreeDel")->text(), QStringLiteral("Удалить прибор"));

    // An operator calling the commands directly gets nothing done and no question.
    setAdmin(false);
    const int before = ModelTestDb::CountRows(QStringLiteral("DEVICE"));
    w->NDelTreeNodeClick();
    w->NTreeDelDataClick();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(ModelTestDb::CountRows(QStringLiteral("DEVICE")), before);
    EXPECT_TRUE(node({"Boiler house", "Serial"}));
}

TEST_F(Editing, LoginAndLogoutThroughTheWindow)
{
    FakeMessageBoxes boxes;
    start();
    select(node({"Boiler house"}));
    EXPECT_FALSE(enabled("MDelDomain"));
    // Before login the tree does not accept drags.
    EXPECT_FALSE(TreeOf(w)->dragEnabled());

    // A wrong password is answered and the dialog stays until cancelled: nothing changes.
    WhenModal<TFormPwdAdmin>([](TFormPwdAdmin *d) {
        d->iPwdInp->setText(QStringLiteral("wrong"));
        d->RzBitBtn_Ok->click();
        d->RzBitBtn_Cancel->click();
    });
    Part<QAction>(w, "NAdminEnter")->trigger();
    EXPECT_FALSE(AdminMode.load());
    // Exactly one message box: the answer to the wrong password.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_FALSE(enabled("MDelDomain"));

    WhenModal<TFormPwdAdmin>([](TFormPwdAdmin *d) {
        // The password this test database setup accepts; OK alone is enough to close the dialog.
        d->iPwdInp->setText(QStringLiteral("7395"));
        d->RzBitBtn_Ok->click();
    });
    Part<QAction>(w, "NAdminEnter")->trigger();
    EXPECT_TRUE(AdminMode.load());
    EXPECT_TRUE(enabled("MDelDomain"));
    EXPECT_TRUE(enabled("NAdminExit"));
    EXPECT_FALSE(enabled("NAdminEnter"));
    // Both the window's flag and the tree's drag setting follow the mode, on here and off again
    // after logout.
    EXPECT_TRUE(w->TreeDragAutomatic);
    EXPECT_TRUE(TreeOf(w)->dragEnabled());

    Part<QAction>(w, "NAdminExit")->trigger();
    EXPECT_FALSE(AdminMode.load());
    EXPECT_FALSE(enabled("MDelDomain"));
    EXPECT_TRUE(enabled("NAdminEnter"));
    EXPECT_FALSE(w->TreeDragAutomatic);
    EXPECT_FALSE(TreeOf(w)->dragEnabled());
}

TEST_F(Editing, AddDomainThroughTheWindowShowsTheNodeAndTheRow)
{
    FakeMessageBoxes boxes;
    start();
    // The network node is selected first because the table above shows MAddDomain is usable only
    // there.
    select(root());
    setAdmin(true);
    const int before = domainCount();
    // Cancelled: nothing.
    WhenModal<TNewDomainForm>([](TNewDomainForm *d) { d->RzBitBtnCancel->click(); });
    Part<QAction>(w, "MAddDomain")->trigger();
    EXPECT_EQ(domainCount(), before);
    // The installation has two domains, Boiler house and Pump station; a cancelled dialog leaves
    // exactly these.
    EXPECT_EQ(root()->childCount(), 2);

    WhenModal<TNewDomainForm>([](TNewDomainForm *d) {
        d->DomainName->setText(QStringLiteral("Water tower"));
        d->DomainDscr->setPlainText(QStringLiteral("north"));
        d->RzBitBtnOK->click();
    });
    Part<QAction>(w, "MAddDomain")->trigger();
    EXPECT_EQ(domainCount(), before + 1);
    // TTreeNode::Of gives the node object behind a tree item; a null result fails the assertion
    // below.
    auto *added = TTreeNode::Of(child(root(), QStringLiteral("Water tower")));
    ASSERT_TRUE(added && added->Domain());
    // The new domain's node becomes the selected one.
    EXPECT_EQ(w->SelectedNode(), added);
    const int id = added->Domain()->DomainIdx;
    EXPECT_NE(id, 0);
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX=?"), id),
              QStringLiteral("Water tower"));
    // With two domains already present, the new one is placed after them, at tree order 2.
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT TREE_ORDER FROM DOMAINS WHERE DOMAIN_IDX=?"), id),
              QStringLiteral("2"));
    // The domain node's commands apply at once.
    EXPECT_TRUE(enabled("MDelDomain"));

    // A second start() builds the tree again, so finding the node proves it was stored in the
    // database and not only shown.
    start();
    EXPECT_TRUE(child(root(), QStringLiteral("Water tower")));
}

TEST_F(Editing, NetworkNodeSpeaksTheLanguageUnlessRenamed)
{
    // A language file whose one text names the network node.
    home.WriteFile(LangDir + "Test.lng", QStringLiteral("[TZARVI_MAIN]\nMsgNet=Network\n").toUtf8());
    LanguageName = "Test";
    OpenLanguageFile();
    FakeMessageBoxes boxes;
    start();
    EXPECT_EQ(root()->text(0), QStringLiteral("Network"));
    // The node's text is spoiled on purpose, so the next check proves that adding a domain writes
    // the text again.
    root()->setText(0, QStringLiteral("stale"));
    select(root());
    setAdmin(true);
    // The new domain becomes selected and MAddDomain is off on a domain node, so the helper
    // selects the network node again for the next call.
    const auto addDomain = [&](const QString &name) {
        WhenModal<TNewDomainForm>([name](TNewDomainForm *d) {
            d->DomainName->setText(name);
            d->RzBitBtnOK->click();
        });
        Part<QAction>(w, "MAddDomain")->trigger();
        select(root());
    };
    addDomain(QStringLiteral("Water tower"));
    // With no "NetName" in the settings, the text comes from the language file.
    EXPECT_EQ(root()->text(0), QStringLiteral("Network"));

    // A network name in the settings is preferred over the language text, after the next domain is
    // added and after a restart alike.
    IniFile(SettingsIniPath).WriteString("Net", "NetName", "Plant");
    addDomain(QStringLiteral("Depot"));
    EXPECT_EQ(root()->text(0), QStringLiteral("Plant"));
    start();
    EXPECT_EQ(root()->text(0), QStringLiteral("Plant"));
    // LanguageName and the loaded texts are not reset in TearDown, so the test puts them back
    // itself.
    LanguageName = "English";
    OpenLanguageFile();
}

TEST_F(Editing, DeleteDeviceThroughTheWindowRemovesNodeAndRowAcrossARestart)
{
    start();
    select(node({"Boiler house", "Logger file"}));
    setAdmin(true);
    auto *tn = TTreeNode::Of(w->SelectedNode());
    ASSERT_TRUE(tn && tn->Device());
    const int key = tn->Device()->DeviceIdx;
    {
        // Every question is answered No: one question is asked, and both the node and the device
        // row stay.
        FakeMessageBoxes no(MsgBox::IdNo);
        Part<QAction>(w, "MDelDev")->trigger();
        EXPECT_EQ(no.boxes.size(), 1u);
    }
    EXPECT_TRUE(node({"Boiler house", "Logger file"}));
    EXPECT_EQ(ModelTestDb::ReadDeviceRow(key).domainId, inst.boilerId);
    {
        // Answered Yes, two message boxes appear in all.
        FakeMessageBoxes yes(MsgBox::IdYes);
        Part<QAction>(w, "MDelDev")->trigger();
        EXPECT_EQ(yes.boxes.size(), 2u);
    }
    // The node goes once the deletion beside the window is committed.
    EXPECT_TRUE(WaitUntil([&] { return !node({"Boiler house", "Logger file"}); }, 60000));
    EXPECT_FALSE(node({"Boiler house", "Logger file"}));
    // Once the device's node is gone, the selection moves to its domain.
    EXPECT_EQ(w->SelectedNode(), node({"Boiler house"}));
    EXPECT_EQ(ModelTestDb::ReadDeviceRow(key).domainId, -1);
    // The dispatcher's device list no longer holds the deleted key either.
    for (const auto &d : w->Dispatcher()->Devices)
        EXPECT_NE(d->DeviceIdx, key);

    // The restart runs as an operator and with fresh fakes, and reads the tree back from the
    // database.
    AdminMode = false;
    FakeMessageBoxes boxes;
    start();
    ASSERT_TRUE(node({"Boiler house", "Serial"}));
    EXPECT_FALSE(node({"Boiler house", "Logger file"}));
}

TEST_F(Editing, DeleteDomainAndLoggedDataThroughTheWindow)
{
    start();
    // Counts every CHANNELS row; only needs to be above zero for the test to make sense.
    const int serialChannels = ModelTestDb::CountRows(QStringLiteral("CHANNELS"));
    ASSERT_GT(serialChannels, 0);
    select(node({"Boiler house", "Serial", "Supply temperature"}));
    setAdmin(true);
    const int channel = TTreeNode::Of(w->SelectedNode())->Channel()->ChannelIdx;
    const QDateTime now = QDateTime::currentDateTime();
    // Two log rows, one and half a minute old, for the selected channel.
    ModelTestDb::AddLogRows(channel, {{now.addSecs(-60), 1.0}, {now.addSecs(-30), 2.0}});
    ASSERT_EQ(ModelTestDb::CountRows(QStringLiteral("LOG")), 2);
    {
        FakeMessageBoxes yes(MsgBox::IdYes);
        Part<QAction>(w, "NTreeDelData")->trigger();
    }
    // Done beside the window.
    EXPECT_TRUE(WaitUntil([] { return ModelTestDb::CountRows(QStringLiteral("LOG")) == 0; }, 60000));
    // Deleting logged data leaves the channel node in place.
    EXPECT_TRUE(node({"Boiler house", "Serial", "Supply temperature"}));

    // Administrator mode is still on from above, so the domain's delete command is usable.
    select(node({"Pump station"}));
    const int before = domainCount();
    {
        FakeMessageBoxes yes(MsgBox::IdYes);
        Part<QAction>(w, "MDelDomain")->trigger();
    }
    EXPECT_TRUE(WaitUntil([&] { return !node({"Pump station"}); }, 60000));
    EXPECT_FALSE(node({"Pump station"}));
    EXPECT_EQ(domainCount(), before - 1);
    // With the domain node gone, the selection falls back to the network node.
    EXPECT_EQ(w->SelectedNode(), root());
    // No device rows are left under the deleted domain's key.
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT COUNT(*) FROM DEVICE WHERE DOMAIN_ID=?"), inst.pumpId),
              QStringLiteral("0"));
}

TEST_F(Editing, ExpansionKeptAcrossARestart)
{
    start();
    node({"Boiler house"})->setExpanded(false);
    node({"Pump station", "Demo"})->setExpanded(true);
    // The window is closed properly before the restart so the expansion state is carried over.
    w->FormClose();
    start();
    EXPECT_FALSE(node({"Boiler house"})->isExpanded());
    // Pump station was not expanded here, yet is expected expanded after the restart, along with
    // its Demo device.
    EXPECT_TRUE(node({"Pump station"})->isExpanded());
    EXPECT_TRUE(node({"Pump station", "Demo"})->isExpanded());
    EXPECT_TRUE(root()->isExpanded());
}

TEST_F(Editing, DragAndDropReordersDomainsAndDevicesInTheDatabase)
{
    start();
    QTreeWidgetItem *pump = node({"Pump station"});
    QTreeWidgetItem *boiler = node({"Boiler house"});
    select(pump);
    // Not for an operator.
    EXPECT_FALSE(w->DevicesListDragOver(boiler));
    setAdmin(true);
    EXPECT_TRUE(w->DevicesListDragOver(boiler));
    // A domain cannot be dropped on itself or onto a device node.
    EXPECT_FALSE(w->DevicesListDragOver(pump));
    EXPECT_FALSE(w->DevicesListDragOver(node({"Boiler house", "Serial"})));
    // Dropping the pump station on the boiler house puts it before it, and the domains' tree
    // orders are renumbered from 0.
    w->DevicesListDragDrop(boiler);
    EXPECT_EQ(root()->child(0), pump);
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT TREE_ORDER FROM DOMAINS WHERE DOMAIN_IDX=?"), inst.pumpId),
              QStringLiteral("0"));
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT TREE_ORDER FROM DOMAINS WHERE DOMAIN_IDX=?"), inst.boilerId),
              QStringLiteral("1"));

    // A device moves to another domain before a device there.
    QTreeWidgetItem *demo = node({"Pump station", "Demo"});
    select(demo);
    QTreeWidgetItem *serial = node({"Boiler house", "Serial"});
    ASSERT_TRUE(w->DevicesListDragOver(serial));
    const int demoKey = TTreeNode::Of(demo)->Device()->DeviceIdx;
    // The device is placed before the drop target in the target's domain, and its DOMAIN_ID row
    // value changes to that domain.
    w->DevicesListDragDrop(serial);
    EXPECT_EQ(node({"Boiler house"})->child(0), demo);
    EXPECT_EQ(ModelTestDb::ReadDeviceRow(demoKey).domainId, inst.boilerId);

    // The restart as an operator shows that both new orders were read back from the database.
    AdminMode = false;
    start();
    EXPECT_EQ(root()->child(0)->text(0), QStringLiteral("Pump station"));
    EXPECT_EQ(node({"Boiler house"})->child(0)->text(0), QStringLiteral("Demo"));
}

TEST_F(Editing, ChartShowsTheSelectedDevicesChannelsWithTheirLogRows)
{
    start();
    // The chart view is checked right after start.
    ASSERT_TRUE(Part<QToolButton>(w, "BtnViewChart")->isChecked());
    QTreeWidgetItem *serialNode = node({"Boiler house", "Serial"});
    ASSERT_TRUE(serialNode);
    KlDevice *serial = TTreeNode::Of(serialNode)->Device();
    KlChannel *temp = TTreeNode::Of(child(serialNode, QStringLiteral("Supply temperature")))->Channel();
    ASSERT_TRUE(temp);
    const QDateTime now = QDateTime::currentDateTime();
    // The device's window is one day: the old row stays outside.
    ModelTestDb::AddLogRows(temp->ChannelIdx,
                            {{now.addSecs(-3600), 10.5}, {now.addSecs(-1800), 11.5}, {now.addDays(-10), 99.0}});
    select(serialNode);
    // The chart period comes from the selected device's history span.
    EXPECT_DOUBLE_EQ(w->ChartPeriod, serial->HistorySpan());
    const int index = ChartOf(w)->FindChannel(temp->ChannelIdx);
    ASSERT_GE(index, 0);
    // Only the channels of the device's nodes are drawn (the hidden one has none).
    EXPECT_EQ(ChartOf(w)->SeriesCount(), serialNode->childCount());
    // Log rows are read without blocking the window, so the points are checked only once no read
    // is pending.
    ASSERT_TRUE(WaitUntil([&] { return ChartOf(w)->PendingReads() == 0; }));
    const ChartSeriesData &data = ChartOf(w)->SeriesData(index);
    EXPECT_EQ(data.name, QStringLiteral("Supply temperature"));
    // Only the two recent rows are in range; the one from ten days ago is not drawn.
    ASSERT_EQ(data.points.size(), 2u);
    EXPECT_DOUBLE_EQ(data.points[0].y(), 10.5);
    EXPECT_DOUBLE_EQ(data.points[1].y(), 11.5);
    EXPECT_FALSE(ChartOf(w)->TimeAutomatic());
    // The time axis spans the device's one-day window, 86400 seconds, with five seconds of slack
    // for the time the test takes.
    EXPECT_NEAR(double(ChartOf(w)->TimeMin().secsTo(ChartOf(w)->TimeMax())), 86400.0, 5.0);

    // The chart settings of the device level go to the device's file when the editor closes.
    const QString settingsFile = SetChartDir + QStringLiteral("SetChart_%1_%2.ini").arg(inst.boilerId).arg(serial->DeviceIdx);
    EXPECT_FALSE(QFileInfo::exists(settingsFile));
    // The editor is rejected, yet the test expects the file to be written on closing.
    WhenModal<QDialog>([](QDialog *d) { d->reject(); });
    Part<QAction>(w, "NChartSetting")->trigger();
    EXPECT_TRUE(QFileInfo::exists(settingsFile));

    // Another device: its own lines only.
    select(node({"Pump station", "Demo"}));
    // A negative index means the boiler's channel is not drawn for the other device.
    EXPECT_LT(ChartOf(w)->FindChannel(temp->ChannelIdx), 0);
    EXPECT_GT(ChartOf(w)->SeriesCount(), 0);
}

TEST_F(Editing, ChartFollowsNewValues)
{
    start();
    QTreeWidgetItem *serialNode = node({"Boiler house", "Serial"});
    ASSERT_TRUE(serialNode);
    KlChannel *temp = TTreeNode::Of(child(serialNode, QStringLiteral("Supply temperature")))->Channel();
    ASSERT_TRUE(temp);
    select(serialNode);
    const int index = ChartOf(w)->FindChannel(temp->ChannelIdx);
    ASSERT_GE(index, 0);
    // The axis as a selection long ago left it: the new value would fall past its end.
    const QDateTime before = QDateTime::currentDateTime();
    // A window from three to two days ago ends long before the value stored next.
    ChartOf(w)->SetTimeWindow(before.addDays(-3), before.addDays(-2));

    // The first word carries the stored value; the drawn line's last point is expected at 42.
    const uint16_t words[4] = {42, 0, 0, 0};
    temp->StoreValue(words, true, before);
    // The axis follows a few times a second, not at each value.
    EXPECT_TRUE(WaitUntil([&] { return ChartOf(w)->TimeMax() >= before.addSecs(-1); }));
    // Lets the chart draw the series before its points are read.
    QApplication::processEvents();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_FALSE(ChartOf(w)->TimeAutomatic());
    EXPECT_GE(ChartOf(w)->TimeMax(), before.addSecs(-1));
    EXPECT_LE(ChartOf(w)->TimeMax(), after.addSecs(1));
    // Following the new value keeps the one-day width of the device's window.
    EXPECT_EQ(ChartOf(w)->TimeMin().secsTo(ChartOf(w)->TimeMax()), 86400);  // the device's window
    const QLineSeries *line = ChartOf(w)->DrawnSeries(index);
    ASSERT_GT(line->count(), 0);
    EXPECT_EQ(line->at(line->count() - 1).y(), 42.0);
    // The point's x is the channel's last request time in milliseconds since the epoch.
    EXPECT_EQ(qint64(line->at(line->count() - 1).x()), temp->LastRequestTime.toMSecsSinceEpoch());

    // Without a selected node the window keeps the period it had.
    TreeOf(w)->setCurrentItem(nullptr);
    const QDateTime followed = ChartOf(w)->TimeMax();
    temp->StoreValue(words, true, QDateTime::currentDateTime());
    // The axis still moves forward after a new value, and keeps its one-day width.
    EXPECT_TRUE(WaitUntil([&] { return ChartOf(w)->TimeMax() > followed; }));
    EXPECT_EQ(ChartOf(w)->TimeMin().secsTo(ChartOf(w)->TimeMax()), 86400);
}

// Values stored faster than the tree repaints: node text, tile and chart end on the last
// value, and the alarm's text and colour follow each transition.
TEST_F(Editing, QuicklyStoredValuesEndOnTheLastOneEverywhere)
{
    start();
    QTreeWidgetItem *serialNode = node({"Boiler house", "Serial"});
    ASSERT_TRUE(serialNode);
    auto *tempNode = TTreeNode::Of(child(serialNode, QStringLiteral("Supply temperature")));
    ASSERT_TRUE(tempNode);
    KlChannel *temp = tempNode->Channel();
    select(serialNode);
    const int series = ChartOf(w)->FindChannel(temp->ChannelIdx);
    ASSERT_GE(series, 0);
    // The channel must have a tile on the monitor for the tile checks below.
    ASSERT_TRUE(temp->MonitorRow >= 0 && temp->MonitorRow < MonitorOf(w)->TileCount());
    const TMonitorGauge *tile = MonitorOf(w)->Tile(temp->MonitorRow)->ChartMonitor;
    const QColor red = ColorFromValue(0x0000FF);  // the alarm's colour, 0x00BBGGRR

    struct Case {
        const char *name;
        std::vector<uint16_t> values;  // stored one after another; the working range is -20.5 to 150
        bool alarm;                    // the last value is out of range
    };
    std::vector<uint16_t> many;
    // Sixty values, 1 to 60, all inside the working range.
    for (uint16_t v = 1; v <= 60; ++v)
        many.push_back(v);
    // The cases run in order on the same channel, so each starts where the last one ended; "out of
    // the alarm" begins in alarm with 202 already stored.
    const Case cases[] = {
        {"many in range", many, false},
        {"into the alarm", {40, 41, 200}, true},
        {"alarm to alarm", {201, 202}, true},
        {"out of the alarm", {203, 43}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint16_t v : c.values) {
            const uint16_t words[4] = {v, 0, 0, 0};
            temp->StoreValue(words, true, QDateTime::currentDateTime());
        }
        const QString last = QString::number(c.values.back());
        const QString text = tempNode->text(0);
        // In alarm the node text holds "(" before the value, otherwise ": "; for "into the alarm"
        // the text must contain "(200 ".
        EXPECT_TRUE(text.contains(c.alarm ? QStringLiteral("(") + last + QLatin1Char(' ') : QStringLiteral(": ") + last + QLatin1Char(' ')))
            << text.toStdString();
        // The view gets that text once values stop.
        EXPECT_TRUE(WaitUntil([&] { return tempNode->QTreeWidgetItem::data(0, Qt::DisplayRole).toString() == text; }));
        // The tree's model reports the same text as the item.
        EXPECT_EQ(TreeOf(w)->model()->data(TreeOf(w)->indexFromItem(tempNode)).toString(), text);
        // The tile shows the last value formatted as the monitor formats it.
        EXPECT_EQ(tile->Markers[MarkerValue].Text, TMonitorFrm::FormatValue(last));
        // The value marker is red exactly when the last value is out of range.
        EXPECT_EQ(tile->Markers[MarkerValue].Color == red, c.alarm);
        QApplication::processEvents();
        const QLineSeries *line = ChartOf(w)->DrawnSeries(series);
        ASSERT_GT(line->count(), 0);
        EXPECT_EQ(line->at(line->count() - 1).y(), double(c.values.back()));
    }
}

TEST_F(Editing, PrivilegedToolsRefuseAnOperatorWhateverTheirControlsSay)
{
    FakeMessageBoxes boxes;
    start();
    setAdmin(false);
    // Whatever a tool would open, modal or not, is counted and closed.
    int opened = 0;
    // Polls every 10 ms and closes whatever modal widget is active, counting each one, so a tool
    // that opened a dialog cannot block the test.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget *m = QApplication::activeModalWidget()) {
            ++opened;
            m->close();
        }
    });
    closer.start();
    // Counts visible top-level windows; a non-modal window opened by a tool would raise this
    // count.
    const auto windows = [] {
        int n = 0;
        for (QWidget *t : QApplication::topLevelWidgets())
            n += t->isVisible() ? 1 : 0;
        return n;
    };
    const int before = windows();
    select(node({"Boiler house"}));
    // Each handler is called directly in operator mode, on the node level it works on.
    w->FAutoSearchClick();
    select(node({"Boiler house", "Serial"}));
    w->ButtonDevParamClick();
    w->ButtonLogerImportDataClick();
    Part<QAction>(w, "AdjusterScheme")->setChecked(true);  // as a click on the item toggles it first
    w->AdjusterSchemeClick();
    QApplication::processEvents();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(windows(), before);
    // Scheme editing stays off and the action is unchecked again, though the test checked it
    // beforehand.
    EXPECT_FALSE(SchemeEditMode.load());
    EXPECT_FALSE(Part<QAction>(w, "AdjusterScheme")->isChecked());
    auto *palette = w->findChild<QWidget *>(QStringLiteral("Panel_SchemePalette"));
    ASSERT_TRUE(palette);
    // The scheme palette stays hidden inside the window.
    EXPECT_FALSE(palette->isVisibleTo(w.get()));
}

TEST_F(Editing, TreePollingSwitchTogglesDomainDeviceAndChannel)
{
    FakeMessageBoxes boxes;
    start();
    setAdmin(true);
    // The helper selects the node, recomputes its menus, expects the switch usable there, and
    // triggers it once.
    const auto toggle = [&](const QStringList &path) {
        select(node(path));
        w->UpdateNodeMenus(w->SelectedNode());
        EXPECT_TRUE(enabled("NTreeEnable")) << path.join('/').toStdString();
        Part<QAction>(w, "NTreeEnable")->trigger();
    };
    // A missing key reads as switched on, because the default passed is true.
    const auto saved = [](const QString &section) { return IniFile(SettingsIniPath).ReadBool(section, "DoRequest", true); };

    // The pump station starts switched off.
    KlDomain *pump = TTreeNode::Of(node({"Pump station"}))->Domain();
    ASSERT_FALSE(pump->DoRequest);
    KlDevice *demo = TTreeNode::Of(node({"Pump station", "Demo"}))->Device();
    ASSERT_TRUE(demo->DoRequest);
    toggle({"Pump station"});
    EXPECT_TRUE(pump->DoRequest);
    // Switching on gives State 0, switching off gives 4; the domain's device takes the same
    // values.
    EXPECT_EQ(pump->State, 0);
    EXPECT_TRUE(saved(QStringLiteral("DOMAIN_%1").arg(pump->DomainIdx)));
    // The switch's caption shows whether polling is on or off.
    EXPECT_EQ(Part<QAction>(w, "NTreeEnable")->text(), QStringLiteral("Опрос включен"));
    // Polling is stopped: the domain's devices only follow it in their state and cut mark.
    EXPECT_EQ(demo->State, 0);
    EXPECT_FALSE(TTreeNode::Of(node({"Pump station", "Demo"}))->Cut());
    toggle({"Pump station"});
    EXPECT_FALSE(pump->DoRequest);
    EXPECT_EQ(pump->State, 4);
    EXPECT_FALSE(saved(QStringLiteral("DOMAIN_%1").arg(pump->DomainIdx)));
    EXPECT_EQ(Part<QAction>(w, "NTreeEnable")->text(), QStringLiteral("Опрос выключен"));
    EXPECT_EQ(demo->State, 4);
    EXPECT_TRUE(TTreeNode::Of(node({"Pump station", "Demo"}))->Cut());
    // After the domain is switched off, its device is not requesting.
    EXPECT_FALSE(demo->Requesting);

    KlDevice *serial = TTreeNode::Of(node({"Boiler house", "Serial"}))->Device();
    ASSERT_TRUE(serial->DoRequest);
    toggle({"Boiler house", "Serial"});
    EXPECT_FALSE(serial->DoRequest);
    EXPECT_EQ(serial->State, 4);
    // A device's switch is stored under the device's own section of the settings file.
    EXPECT_FALSE(saved(serial->SectionName()));
    toggle({"Boiler house", "Serial"});
    EXPECT_TRUE(serial->DoRequest);
    EXPECT_TRUE(saved(serial->SectionName()));

    // The serial device is polled channel by channel: its channels have switches of their own.
    KlChannel *temp = TTreeNode::Of(node({"Boiler house", "Serial", "Supply temperature"}))->Channel();
    ASSERT_TRUE(temp->DoRequest);
    toggle({"Boiler house", "Serial", "Supply temperature"});
    EXPECT_FALSE(temp->DoRequest);
    EXPECT_FALSE(saved(temp->SectionName()));
    // Switching the channel off leaves its node text as the bare channel name.
    EXPECT_EQ(node({"Boiler house", "Serial", "Supply temperature"})->text(0), QStringLiteral("Supply temperature"));

    // A device without a description cannot be switched on.
    KlDevice *unknown = TTreeNode::Of(node({"Boiler house", "Unknown"}))->Device();
    ASSERT_FALSE(unknown->DoRequest);
    // Earlier message boxes are dropped, so the count below holds only this toggle's answer.
    boxes.boxes.clear();
    toggle({"Boiler house", "Unknown"});
    EXPECT_FALSE(unknown->DoRequest);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Error);
    // The device stays off, and a single error box explains why.
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Запрещен опрос прибора с отсутствующим описателем"));

    // An operator's trigger changes nothing.
    setAdmin(false);
    select(node({"Boiler house", "Serial"}));
    // The action is forced usable, so the check shows that the handler itself refuses an operator.
    Part<QAction>(w, "NTreeEnable")->setEnabled(true);
    Part<QAction>(w, "NTreeEnable")->trigger();
    EXPECT_TRUE(serial->DoRequest);
}

TEST_F(Editing, PollingCommandsAndDraggingAskTheRulesAgain)
{
    FakeMessageBoxes boxes;
    start();
    setAdmin(true);
    // Safe mode: the start command does nothing even when triggered.
    SafeMode = true;
    Part<QAction>(w, "StartAutoRequest")->trigger();
    SafeMode = false;
    EXPECT_FALSE(w->PollingRuns());
    Part<QAction>(w, "StartAutoRequest")->trigger();
    ASSERT_TRUE(w->PollingRuns());
    // No reordering while polling runs.
    select(node({"Pump station"}));
    EXPECT_FALSE(w->DevicesListDragOver(node({"Boiler house"})));
    w->DevicesListDragDrop(node({"Boiler house"}));
    // The refused drop leaves the pump station second under the network node.
    EXPECT_EQ(root()->child(1), node({"Pump station"}));
    Part<QAction>(w, "StopAutoRequest")->trigger();
    EXPECT_FALSE(w->PollingRuns());
    // Once polling stops, dragging a domain is allowed again.
    EXPECT_TRUE(w->DevicesListDragOver(node({"Boiler house"})));
    // Stopping polling as administrator lets the tree be dragged again.
    EXPECT_TRUE(TreeOf(w)->dragEnabled());
}
