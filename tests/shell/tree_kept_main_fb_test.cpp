// The tree through the main window over real database files: a node for every domain row,
// the order the administrator set kept through saves, additions, moves and starts, the
// remembered selection and expansion following their nodes, deleted values leaving the
// chart, and a move the database cannot take refused with the window, the model and the
// scheme kept.
#include "config/DeviceOptionsFrame.h"
#include "config/DomainOptionsFrame.h"
#include "config/NewDeviceAddForm.h"
#include "config/PanelHost.h"
#include "config/PanelKit.h"
#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "db/DbSchema.h"
#include "tests/support/TestDatabases.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "scheme/SchemeFrame.h"
#include "scheme/SchemeMode.h"
#include "shell/BaseForm.h"
#include "shell/MainChart.h"
#include "shell/TreeNode.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/MainStart.h"
#include "tests/shell/TreePath.h"
#include "tests/support/Dialogs.h"
#include "tests/support/FbServerRig.h"
#include "tests/support/FileFaults.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Each test gets a fresh program folder and a model database with the two domains listed below.
// The window is opened by the test itself through start(). TearDown ends it and puts back every
// global mode and the locale, which would otherwise carry over into the next test.
struct TreeKept : ::testing::Test, MainSystem {
    TestHome home;
    // Keys of the domain rows FillInstallation made; tests compare node domains and device
    // DomainId values against boilerId and pumpId.
    ModelTestDb::Installation inst;

    void SetUp() override
    {
        // The folders come first, since the database and settings paths used below are taken after
        // them.
        SetupFolders(home.ProgramDir());
        ResetMainSettings();
        SafeMode = false;
        AdminMode = false;
        // A fixed locale keeps the texts the window formats the same on any machine.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        {
            // Turns off the restore point at start; the inner block ends this IniFile before
            // FillInstallation works on the same settings path.
            IniFile ini(SettingsIniPath);
            ini.WriteBool("RestoreDB", "RestorePointOnStart", false);
        }
        // Boiler house: Serial, Logger file, Logger ftp, Unknown, Far port;
        // Pump station: Ethernet, Demo.
        inst = ModelTestDb::FillInstallation(SettingsIniPath);
        // A zero key means the installation was not filled, and every test relies on it.
        ASSERT_NE(inst.boilerId, 0);
    }
    void TearDown() override
    {
        // Globals set by the tests outlive the window, so they are reset only after it is ended,
        // and the database is closed after it.
        end();
        AdminMode = false;
        SafeMode = false;
        SchemeEditMode = false;
        TheDatabase.Close();
        QLocale::setDefault(QLocale::c());
        ResetMainSettings();
    }
    // The tree has one top-level item; the domains are its children.
    QTreeWidgetItem *root() const { return TreeOf(w)->topLevelItem(0); }
    // Walks the path by node text, one level per entry; e.g. {"Boiler house", "Serial"} finds the
    // domain and then its device. A missing step gives nullptr, and every later step keeps it.
    // Where two children share a text the later one is taken, so same-named domains are reached by
    // index instead.
    QTreeWidgetItem *node(const QStringList &path) const
    {
        QTreeWidgetItem *n = root();
        for (const QString &t : path) {
            QTreeWidgetItem *next = nullptr;
            for (int i = 0; n && i < n->childCount(); ++i)
                if (n->child(i)->text(0) == t)
                    next = n->child(i);
            n = next;
        }
        return n;
    }
    // Texts of the direct children in tree order; a null node gives an empty list, so a missing
    // domain fails the comparison rather than crashing.
    static QStringList children(const QTreeWidgetItem *n)
    {
        QStringList out;
        for (int i = 0; n && i < n->childCount(); ++i)
            out << n->child(i)->text(0);
        return out;
    }
    // Checks that the window's own selection follows the current item at once; an ASSERT here ends
    // only this helper, not the calling test.
    void select(QTreeWidgetItem *n)
    {
        ASSERT_TRUE(n);
        TreeOf(w)->setCurrentItem(n);
        ASSERT_EQ(w->SelectedNode(), n);
    }
    // Setting the flag alone leaves the node menus as they were; updating them for the selected
    // node is what makes admin actions such as MDelDomain usable.
    void admin()
    {
        AdminMode = true;
        w->UpdateNodeMenus(w->SelectedNode());
    }
    // Closes the window as its close handler does and starts a new one over the same files.
    void restart()
    {
        // The new window reads back what this close stored (order, selection, expansion), and
        // admin() is needed again for its menus.
        w->FormClose();
        start();
        admin();
    }
    // The device panel's move of the selected device to the domain of that name.
    void moveSelectedTo(const QString &domain)
    {
        ASSERT_TRUE(DeviceOptions->isVisible());
        // Called as opening the list would, before the domain is looked up in the combo.
        DeviceOptions->RzComboBoxDomainDropDown();
        const int item = DeviceOptions->RzComboBoxDomain->findText(domain);
        ASSERT_GE(item, 0) << domain.toStdString();
        DeviceOptions->RzComboBoxDomain->setCurrentIndex(item);
        // click() does nothing on a disabled button, so this moves only once a domain is chosen.
        DeviceOptions->BtnMoveDevToNewDomain->click();
    }
    // nullptr for an item that is not a TTreeNode and for nodes that carry no device.
    KlDevice *deviceOf(QTreeWidgetItem *n) const
    {
        TTreeNode *t = TTreeNode::Of(n);
        return t ? t->Device() : nullptr;
    }
    // Reads the name by key straight from the database; tests take an empty result as the row
    // being gone.
    static QString domainName(int key)
    {
        return ModelTestDb::ReadText(QStringLiteral("SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX=?"), key);
    }
};

}  // namespace

TEST_F(TreeKept, TwoDomainsOfOneNameEachHaveTheirNodeTheirDevicesAndTheirDeletion)
{
    // Gives the pump station the boiler's name in the database before the window starts, so the
    // two nodes can only be told apart by their domain keys.
    ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), QStringLiteral("UPDATE DOMAINS SET NAME=? WHERE DOMAIN_IDX=?"),
                                  {QStringLiteral("Boiler house"), int32_t(inst.pumpId)}));
    // Answers yes to the deletion's confirmation.
    FakeMessageBoxes boxes(MsgBox::IdYes);
    start();
    ASSERT_EQ(children(root()), (QStringList{"Boiler house", "Boiler house"}));
    TTreeNode *first = TTreeNode::Of(root()->child(0));
    TTreeNode *second = TTreeNode::Of(root()->child(1));
    ASSERT_TRUE(first->Domain() && second->Domain());
    EXPECT_EQ(first->Domain()->DomainIdx, inst.boilerId);
    EXPECT_EQ(second->Domain()->DomainIdx, inst.pumpId);
    EXPECT_EQ(children(first), (QStringList{"Serial", "Logger file", "Logger ftp", "Unknown", "Far port"}));
    EXPECT_EQ(children(second), (QStringList{"Ethernet", "Demo"}));

    // Deleting the second node deletes the second domain, and its devices stop with it.
    select(second);
    admin();
    // The deletion runs beside the window, so the node is awaited with a 60-second limit.
    Part<QAction>(w, "MDelDomain")->trigger();
    // The node goes once the deletion beside the window is committed.
    EXPECT_TRUE(WaitUntil([&] { return children(root()) == QStringList{"Boiler house"}; }, 60000));
    EXPECT_EQ(children(root()), (QStringList{"Boiler house"}));
    // The deletion followed the node's key, not its name: the pump row is gone and the boiler row
    // is kept.
    EXPECT_TRUE(domainName(inst.pumpId).isEmpty());
    EXPECT_EQ(domainName(inst.boilerId), QStringLiteral("Boiler house"));
    // All five boiler devices remain, and none of the model's devices still points at the deleted
    // domain.
    int boilerDevices = 0;
    for (const auto &d : w->Dispatcher()->Devices) {
        EXPECT_NE(d->DomainId, inst.pumpId) << d->NameShort.toStdString();
        boilerDevices += d->DomainId == inst.boilerId;
    }
    EXPECT_EQ(boilerDevices, 5);
}

TEST_F(TreeKept, DomainPanelRefusesAnEmptyNameAndAnotherDomainsName)
{
    start();
    admin();
    select(node({"Pump station"}));
    ASSERT_TRUE(DomainOptions->isVisible());
    QLineEdit *field = DomainOptions->DomainName;
    struct Case {
        const char *typed;  // over the whole field at once, as a paste does
        bool refused;
    };
    // Refused are another domain's name, also with trailing spaces, and names that are empty or
    // only spaces. The two accepted names run last, so each refusal is checked against the
    // original name.
    const Case cases[] = {
        {"Boiler house", true}, {"", true}, {"   ", true}, {"Boiler house  ", true}, {"Pump north", false}, {"Pump", false},
    };
    // Tracks the name expected in the database, changed only by an accepted case.
    QString stored = QStringLiteral("Pump station");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        field->setFocus();
        field->selectAll();
        // An empty case clears the selected text with Backspace instead of inserting.
        if (*c.typed)
            field->insert(QString::fromUtf8(c.typed));
        else
            QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClick(field, Qt::Key_Return);  // the edit ends
        if (!c.refused)
            stored = QString::fromUtf8(c.typed);
        // After each edit the refusal flag, the panel's status, the database row, the model
        // domain, the node text and the field must all agree.
        EXPECT_EQ(field->property("zarviSaveFailed").toBool(), c.refused);
        EXPECT_EQ(DomainOptions->Status()->isVisibleTo(DomainOptions), c.refused);
        EXPECT_EQ(domainName(inst.pumpId), stored);
        EXPECT_EQ(TTreeNode::Of(root()->child(1))->Domain()->GetName(), stored);
        EXPECT_EQ(root()->child(1)->text(0), stored);
        EXPECT_EQ(field->text(), stored) << "a refused name gives way to the stored one";
    }
    // A refusal on one domain is not shown for the next.
    field->selectAll();
    field->insert(QStringLiteral("Boiler house"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(field->property("zarviSaveFailed").toBool());
    select(node({"Boiler house"}));
    // Selecting another domain clears the flag and fills the field with that domain's name.
    EXPECT_FALSE(field->property("zarviSaveFailed").toBool());
    EXPECT_EQ(field->text(), QStringLiteral("Boiler house"));

    // Only the last accepted name, "Pump", was stored.
    restart();
    EXPECT_EQ(children(root()), (QStringList{"Boiler house", "Pump"}));
}

TEST_F(TreeKept, OrderSetByDraggingStaysThroughSavesAdditionsMovesAndStarts)
{
    start();
    admin();
    select(node({"Boiler house", "Far port"}));
    // Dropping the selected Far port on Serial puts it right before Serial; the restart shows the
    // order was stored, not only shown.
    w->DevicesListDragDrop(node({"Boiler house", "Serial"}));
    restart();
    ASSERT_EQ(children(node({"Boiler house"})), (QStringList{"Far port", "Serial", "Logger file", "Logger ftp", "Unknown"}));
    ASSERT_EQ(children(node({"Pump station"})), (QStringList{"Ethernet", "Demo"}));

    // The last device of a domain renamed: its save keeps its place.
    select(node({"Pump station", "Demo"}));
    // Typed with no Return; the rename is expected saved, with the device in its place, by the
    // time the list is checked after the addition.
    DeviceOptions->ShortDevName->selectAll();
    DeviceOptions->ShortDevName->insert(QStringLiteral("Demo 2"));
    // A new device comes last in its domain.
    select(node({"Pump station"}));
    // The add dialog is modal, so its handler is registered before the action that opens it.
    WhenModal<TNDAForm>([](TNDAForm *d) {
        d->EditName->setText(QStringLiteral("Meter"));
        d->DevDscr->setCurrentIndex(d->DevDscr->findText(QStringLiteral("Three-channel meter")));
        // setCurrentIndex does not emit activated, so the handler a user's pick would run is
        // reached by emitting it.
        emit d->DevDscr->activated(d->DevDscr->currentIndex());
        d->RzComboBoxTypeConnect->setCurrentIndex(4);
        d->RzBitBtn1->click();
    });
    Part<QAction>(w, "NTreeAdd")->trigger();
    ASSERT_EQ(children(node({"Pump station"})), (QStringList{"Ethernet", "Demo 2", "Meter"}));
    // A device moved on its panel comes last in its new domain, and stays the one shown.
    select(node({"Boiler house", "Serial"}));
    // The device key, not the item, is compared after the move and after the restart.
    const int serialKey = deviceOf(w->SelectedNode())->DeviceIdx;
    {
        FakeMessageBoxes boxes;
        moveSelectedTo(QStringLiteral("Pump station"));
        // A move into a writable database shows no message.
        EXPECT_TRUE(boxes.boxes.empty());
    }
    EXPECT_EQ(children(node({"Pump station"})), (QStringList{"Ethernet", "Demo 2", "Meter", "Serial"}));
    ASSERT_TRUE(deviceOf(w->SelectedNode()));
    // Both the selection and the device panel stay on the moved device.
    EXPECT_EQ(deviceOf(w->SelectedNode())->DeviceIdx, serialKey);
    ASSERT_TRUE(DeviceOptions->isVisible());
    ASSERT_TRUE(DeviceOptions->Device());
    EXPECT_EQ(DeviceOptions->Device()->DeviceIdx, serialKey);

    restart();
    EXPECT_EQ(children(node({"Boiler house"})), (QStringList{"Far port", "Logger file", "Logger ftp", "Unknown"}));
    EXPECT_EQ(children(node({"Pump station"})), (QStringList{"Ethernet", "Demo 2", "Meter", "Serial"}));
    EXPECT_EQ(deviceOf(w->SelectedNode())->DeviceIdx, serialKey) << "the remembered selection is the moved device";
}

TEST_F(TreeKept, RememberedSelectionAndExpansionFollowTheirNodes)
{
    start();
    admin();
    // Serial is collapsed and Unknown expanded, so both directions of the remembered state are
    // checked once the restart has stored them.
    node({"Boiler house", "Serial"})->setExpanded(false);
    node({"Boiler house", "Unknown"})->setExpanded(true);
    select(node({"Boiler house", "Logger file"}));
    const int loggerKey = deviceOf(w->SelectedNode())->DeviceIdx;
    restart();
    // The domains change places: every node of the boiler house gets another index.
    TreeOf(w)->setCurrentItem(node({"Pump station"}));
    w->DevicesListDragDrop(node({"Boiler house"}));
    // The selection is set again after the drop, to the same Logger file device.
    TreeOf(w)->setCurrentItem(node({"Boiler house", "Logger file"}));
    auto expectKept = [&] {
        ASSERT_EQ(children(root()), (QStringList{"Pump station", "Boiler house"}));
        EXPECT_FALSE(node({"Boiler house", "Serial"})->isExpanded());
        EXPECT_TRUE(node({"Boiler house", "Unknown"})->isExpanded());
        // Far port, never touched, is expected expanded as well.
        EXPECT_TRUE(node({"Boiler house", "Far port"})->isExpanded());
        EXPECT_TRUE(node({"Boiler house"})->isExpanded());
        ASSERT_TRUE(deviceOf(w->SelectedNode()));
        EXPECT_EQ(deviceOf(w->SelectedNode())->DeviceIdx, loggerKey);
    };
    {
        SCOPED_TRACE("rebuilt");
        // A rebuild inside the same window and then a full close and start must both keep the
        // state.
        Part<QAction>(w, "RescanAct")->trigger();
        expectKept();
    }
    {
        SCOPED_TRACE("started again");
        restart();
        expectKept();
    }
}

TEST_F(TreeKept, DeletedMeasurementsLeaveTheChart)
{
    start();
    admin();
    // The chart view is on from the start, so the selected node's measurements are drawn.
    ASSERT_TRUE(Part<QToolButton>(w, "BtnViewChart")->isChecked());
    QTreeWidgetItem *serialNode = node({"Boiler house", "Serial"});
    QTreeWidgetItem *tempNode = node({"Boiler house", "Serial", "Supply temperature"});
    ASSERT_TRUE(tempNode);
    KlChannel *temp = TTreeNode::Of(tempNode)->Channel();
    TMainChart *chart = ChartOf(w);
    // Waits for the chart's reads to finish, then gives the point count of the temperature series,
    // or -1 when the chart does not hold the channel.
    auto shownPoints = [&] {
        EXPECT_TRUE(WaitUntil([&] { return chart->PendingReads() == 0; }));
        const int index = chart->FindChannel(temp->ChannelIdx);
        return index < 0 ? -1 : int(chart->SeriesData(index).points.size());
    };
    struct Case {
        const char *level;
        QTreeWidgetItem *node;
    };
    // Data is deleted once from the device node and once from the channel node; each round first
    // writes two values, two minutes and one minute old, to the same channel.
    for (const Case &c : {Case{"device", serialNode}, Case{"channel", tempNode}}) {
        SCOPED_TRACE(c.level);
        const QDateTime now = QDateTime::currentDateTime();
        ModelTestDb::AddLogRows(temp->ChannelIdx, {{now.addSecs(-120), 1.5}, {now.addSecs(-60), 2.5}});
        select(c.node);
        ASSERT_EQ(shownPoints(), 2);
        {
            // Confirms the deletion.
            FakeMessageBoxes yes(MsgBox::IdYes);
            Part<QAction>(w, "NTreeDelData")->trigger();
        }
        // Done beside the window: the chart lets the values go once its end reached the window.
        ASSERT_TRUE(WaitUntil([] { return ModelTestDb::CountRows(QStringLiteral("LOG")) == 0; }, 60000));
        EXPECT_TRUE(WaitUntil([&] { return shownPoints() == 0; }, 60000));
        // Also when the node is shown again.
        select(node({"Pump station", "Demo"}));
        select(c.node);
        EXPECT_EQ(shownPoints(), 0);
    }
}

namespace {

// Puts an unsaved page into the scheme, as an adjuster does.
void editScheme()
{
    // Scheme edit mode is on before the page is added; the assertion makes the later checks of an
    // unsaved page meaningful.
    SchemeEditMode = true;
    SchemeFrame->Button_SchemeTabAddClick();
    ASSERT_TRUE(SchemeFrame->Modified());
}

}  // namespace

TEST_F(TreeKept, AMoveTheRemovedDatabaseCannotTakeIsRefusedAndRescanEndsNothing)
{
    start();
    admin();
    editScheme();
    // The page count and the model pointer are kept to compare after the refused move.
    const int pages = SchemeFrame->PageCount();
    KlDispatcher *model = w->Dispatcher();
    select(node({"Pump station", "Ethernet"}));
    const int key = deviceOf(w->SelectedNode())->DeviceIdx;
    // The database file is removed while the window is running.
    ASSERT_TRUE(QFile::remove(DatabasePath));
    {
        FakeMessageBoxes boxes;
        moveSelectedTo(QStringLiteral("Boiler house"));
        // Exactly one error box with the refusal text is shown.
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Error);
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Прибор не перемещён: база данных недоступна для записи"));
    }
    EXPECT_EQ(w->Dispatcher(), model) << "the model stays";
    // The refused move leaves the window out of safe mode, the device in its domain and the
    // unsaved scheme page in place.
    EXPECT_FALSE(SafeMode.load());
    EXPECT_EQ(children(node({"Pump station"})), (QStringList{"Ethernet", "Demo"}));
    ASSERT_TRUE(deviceOf(w->SelectedNode()));
    EXPECT_EQ(deviceOf(w->SelectedNode())->DeviceIdx, key);
    EXPECT_EQ(deviceOf(w->SelectedNode())->DomainId, inst.pumpId);
    EXPECT_EQ(SchemeFrame->PageCount(), pages);
    EXPECT_TRUE(SchemeFrame->Modified());

    // A rebuild that finds no database ends in safe mode, the window and the scheme kept.
    {
        FakeMessageBoxes boxes;
        // Unlike the refused move, a rebuild with no database leaves no model: the tree is
        // emptied, safe mode is on and the rescan action is disabled.
        Part<QAction>(w, "RescanAct")->trigger();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Error);
    }
    EXPECT_TRUE(SafeMode.load());
    EXPECT_FALSE(w->Dispatcher());
    EXPECT_EQ(TreeOf(w)->topLevelItemCount(), 0);
    EXPECT_FALSE(Part<QAction>(w, "RescanAct")->isEnabled());
    EXPECT_EQ(SchemeFrame->PageCount(), pages);
    EXPECT_TRUE(SchemeFrame->Modified());
}

TEST_F(TreeKept, AMoveTheUnwritableDatabaseCannotTakeIsRefused)
{
    start();
    admin();
    KlDispatcher *model = w->Dispatcher();
    select(node({"Pump station", "Ethernet"}));
    // Makes the database file read-only; Set reports failure through Error().
    ImmutableFile readOnly(DatabasePath);
    ASSERT_TRUE(readOnly.Set(true)) << readOnly.Error().toStdString();
    {
        FakeMessageBoxes boxes;
        moveSelectedTo(QStringLiteral("Boiler house"));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Прибор не перемещён: база данных недоступна для записи"));
    }
    EXPECT_EQ(w->Dispatcher(), model);
    EXPECT_EQ(children(node({"Pump station"})), (QStringList{"Ethernet", "Demo"}));
    EXPECT_EQ(deviceOf(w->SelectedNode())->DomainId, inst.pumpId);
    // The file is writable again before the second try, on the same selected device.
    ASSERT_TRUE(readOnly.Set(false));
    // Writable again: the move goes through.
    {
        FakeMessageBoxes boxes;
        moveSelectedTo(QStringLiteral("Boiler house"));
        EXPECT_TRUE(boxes.boxes.empty());
    }
    // The moved device comes last in the boiler house.
    EXPECT_EQ(children(node({"Boiler house"})).last(), QStringLiteral("Ethernet"));
}

// Move waits for a domain to be chosen: with none the button is off and, reached anyway,
// nothing moves and nothing is rebuilt, also when the database file is gone. A rebuild
// a panel asks for with the database gone is refused and the running model stays.
TEST_F(TreeKept, MoveWaitsForADomainAndAPanelsRebuildForTheDatabase)
{
    start();
    admin();
    KlDispatcher *model = w->Dispatcher();
    select(node({"Pump station", "Ethernet"}));
    ASSERT_TRUE(DeviceOptions->isVisible());
    KlDevice *ethernet = deviceOf(w->SelectedNode());
    // Nothing was picked in the domain combo, so the button starts disabled.
    EXPECT_FALSE(DeviceOptions->BtnMoveDevToNewDomain->isEnabled()) << "no domain chosen";
    ASSERT_TRUE(QFile::remove(DatabasePath));
    {
        FakeMessageBoxes boxes;
        // The mouse click on the disabled button does nothing; the handler is then called
        // directly, and it too moves nothing and shows no box.
        QTest::mouseClick(DeviceOptions->BtnMoveDevToNewDomain, Qt::LeftButton);
        DeviceOptions->BtnMoveDevToNewDomainClick();
        EXPECT_TRUE(boxes.boxes.empty());
    }
    EXPECT_EQ(w->Dispatcher(), model);
    EXPECT_FALSE(SafeMode.load());
    EXPECT_EQ(DeviceOptions->Device(), ethernet);
    {
        FakeMessageBoxes boxes;
        // A rebuild asked for through the panels with the database gone shows one error and keeps
        // the running model, unlike the rescan action, which enters safe mode.
        w->Panels().BuildObjectModel();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Error);
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Дерево не перестроено: база данных недоступна"));
    }
    EXPECT_EQ(w->Dispatcher(), model);
    EXPECT_FALSE(SafeMode.load());
    EXPECT_EQ(children(node({"Pump station"})), (QStringList{"Ethernet", "Demo"}));
    EXPECT_EQ(deviceOf(w->SelectedNode()), ethernet);
}

namespace {

// The starter installation and a second site on the test's own Firebird server.
struct ServerMove : MainStart {
    // One server is shared by all tests of this fixture, so TearDown starts it again if a test
    // left it stopped.
    FbServerRig *server = &FbServerRig::Shared();
    void SetUp() override
    {
        // The server is up before MainStart::SetUp and before the databases are created below.
        ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
        MainStart::SetUp();
        DatabaseUser = server->User();
        DatabasePassword = server->Password();
        // Each test gets its own database file named after the test.
        DatabasePath = server->PathOf(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
                                      + QStringLiteral(".fdb"));
        QString error;
        ASSERT_TRUE(TestDatabases::CreateMeasurement(Database::MeasurementParams(), &error)) << error.toStdString();
        ASSERT_TRUE(DbSchema::AddStarterInstallation(Database::MeasurementParams(), &error)) << error.toStdString();
        ASSERT_TRUE(TestDatabases::CreateDescriptions(Database::DescriptionsParams(), &error)) << error.toStdString();
        // A second domain the device can be moved to; a zero key means the insert failed.
        ASSERT_NE(ModelTestDb::Insert(QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES (?, ?, 5) "
                                                     "RETURNING DOMAIN_IDX"),
                                      {QStringLiteral("Second site"), QStringLiteral("s")}),
                  0);
        // The settings point the program at the server database, with the first start and the
        // restore point turned off.
        home.WriteFile(SettingsIniPath, QStringLiteral("[SysVAR]\nDBUserName=%1\nDBUserPwd=%2\nDBFilePath=%3\n"
                                                       "[Main]\nFirstStart=0\n[RestoreDB]\nRestorePointOnStart=0\n")
                                            .arg(DatabaseUser, DatabasePassword, DatabasePath)
                                            .toUtf8());
    }
    void TearDown() override
    {
        MainStart::TearDown();
        TheDatabase.Close();
        AdminMode = false;
        if (!server->Running()) {
            EXPECT_TRUE(server->Start()) << server->LastError().toStdString();
        }
    }
};

}  // namespace

TEST_F(ServerMove, AMoveWhileTheDatabaseServerIsAwayIsRefusedAndKeepsTheModel)
{
    start();
    // Only the flag is set: the move goes through the device panel, not the node menus.
    AdminMode = true;
    QTreeWidgetItem *device = TreeNodeAt(TreeOf(w), {QStringLiteral("Demo site"), QStringLiteral("ZP-8 (simulated)")});
    ASSERT_TRUE(device);
    TreeOf(w)->setCurrentItem(device);
    ASSERT_TRUE(DeviceOptions->isVisible());
    KlDispatcher *model = w->Dispatcher();
    // The server is stopped after the window has loaded the model from it.
    ASSERT_TRUE(server->Stop());
    {
        FakeMessageBoxes boxes;
        DeviceOptions->RzComboBoxDomainDropDown();
        DeviceOptions->RzComboBoxDomain->setCurrentIndex(DeviceOptions->RzComboBoxDomain->findText(QStringLiteral("Second site")));
        ASSERT_GE(DeviceOptions->RzComboBoxDomain->currentIndex(), 0);
        DeviceOptions->BtnMoveDevToNewDomain->click();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        // The window speaks the English language file here.
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("The device was not moved: the database cannot be written"));
    }
    // The same model, tree item and selection after the refusal show the tree was not rebuilt.
    EXPECT_EQ(w->Dispatcher(), model);
    EXPECT_FALSE(SafeMode.load());
    EXPECT_EQ(TreeNodeAt(TreeOf(w), {QStringLiteral("Demo site"), QStringLiteral("ZP-8 (simulated)")}), device);
    EXPECT_EQ(w->SelectedNode(), device);
}
