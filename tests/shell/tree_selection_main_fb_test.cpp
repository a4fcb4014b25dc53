// The tree's selection and what a person types stay where the person put them when the
// program changes the tree on its own: the end of a deletion from the tree, minutes after
// its command, and a rebuild (Rescan, a restored copy). Only a selected node that goes
// gives way, to its nearest ancestor left, as the program's own refresh; what was typed for
// an object deleted is given up with it. Over the real main window and real Firebird files.

#include "config/NewDeviceAdd.h"
#include "config/OptionsFrm.h"
#include "core/DbMaintenance.h"
#include "core/MainSettings.h"
#include "core/Reservation.h"
#include "shell/MonitorFrame.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/PanelEdits.h"
#include "tests/support/Typing.h"
#include "tests/support/Waiting.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

constexpr int kSelectionBoundMs = 120000;

// The tests' hold of the deletions inside their transactions, let go whatever a test does.
struct DeletionsHeld {
    DeletionsHeld() { HoldTreeRowsDeletionsForTests(true); }
    ~DeletionsHeld() { HoldTreeRowsDeletionsForTests(false); }
};

struct SelectionKept : NumbersTyped {
    void SetUp() override
    {
        NumbersTyped::SetUp();
        boxes.answer = MsgBox::IdYes;  // the deletions' questions
        TheAppLog.Close();             // the model opens it in this test's folder
    }
    QTreeWidgetItem *node(const QStringList &path) const { return TreeNodeAt(TreeOf(w), path); }
    // A click on the node, as a person selects it.
    void click(const QStringList &path)
    {
        QTreeWidgetItem *n = node(path);
        ASSERT_TRUE(n) << path.join('/').toStdString();
        QTreeWidget *tree = TreeOf(w);
        tree->scrollToItem(n);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(n).center());
        ASSERT_EQ(w->SelectedNode(), n) << path.join('/').toStdString();
    }
    // Keys typed at the end of what the field shows; the edit stays open.
    static void typeAtEnd(QWidget *field, const QString &keys)
    {
        QApplication::setActiveWindow(field->window());
        field->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(field, Qt::Key_End, qobject_cast<QPlainTextEdit *>(field) ? Qt::ControlModifier : Qt::NoModifier);
        QTest::keyClicks(field, keys);
    }
    static QString shown(QWidget *field)
    {
        if (auto *memo = qobject_cast<QPlainTextEdit *>(field))
            return memo->toPlainText();
        return static_cast<QLineEdit *>(field)->text();
    }
    static int cursorIn(QWidget *field)
    {
        if (auto *memo = qobject_cast<QPlainTextEdit *>(field))
            return memo->textCursor().position();
        return static_cast<QLineEdit *>(field)->cursorPosition();
    }
    // Starts the deletion of the node and waits until it is held inside its transaction.
    void deleteHeld(const QStringList &path)
    {
        ASSERT_NO_FATAL_FAILURE(click(path));
        Part<QAction>(w, path.size() == 1 ? "MDelDomain" : "MDelDev")->trigger();
        ASSERT_TRUE(WaitUntil([] { return TreeRowsDeletionHeld(); }, kSelectionBoundMs));
    }
    // Lets the held deletion go and waits for its end to reach the window.
    void commit(const QStringList &path)
    {
        HoldTreeRowsDeletionsForTests(false);
        ASSERT_TRUE(WaitUntil([&] { return !TreeRowsDeletionHeld() && !node(path); }, kSelectionBoundMs));
        QApplication::processEvents();
        HoldTreeRowsDeletionsForTests(true);
    }
    static QWidget *panelOf(const QStringList &path)
    {
        switch (path.size()) {
        case 0: return NetOptions;
        case 1: return DomainOptions;
        case 2: return DeviceOptions;
        default: return ChanOptions;
        }
    }
    QString log() const { return QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt"))); }
};

// The row column a field is kept in, by its object's key.
QString KeptText(const char *field, TTreeNode *n)
{
    const QString f = QString::fromLatin1(field);
    const char *sql = f == QLatin1String("DomainName")     ? "SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX=?"
                      : f == QLatin1String("DomainDscr")   ? "SELECT DESCRIPTION FROM DOMAINS WHERE DOMAIN_IDX=?"
                      : f == QLatin1String("ShortDevName") ? "SELECT NAME_SHORT FROM DEVICE WHERE DEVICE_IDX=?"
                      : f == QLatin1String("DevDscr")      ? "SELECT DESCRIPTION FROM DEVICE WHERE DEVICE_IDX=?"
                                                           : "SELECT NAME FROM CHANNELS WHERE CHANNEL_IDX=?";
    const int key = n->Channel() ? n->Channel()->ChannelIdx : n->Device() ? n->Device()->DeviceIdx : n->Domain()->DomainIdx;
    return ModelTestDb::ReadText(QString::fromLatin1(sql), key);
}

}  // namespace

// A device (or a site) deleted while the person goes on elsewhere: another site's device,
// another site, or the deleted device's own site, where the command left the selection,
// and types into a name or a description without ending the edit. When the deletion
// commits, the node, its panel, the text typed, its cursor and the focus stay as they are and
// nothing is stored; the Enter that comes later stores what was typed. The site above the
// deleted device shows its tiles without the device's.
TEST_F(SelectionKept, TheEndOfADeletionLeavesTheSelectionAndTheTypingAsTheyAre)
{
    // Serial's first channel has a tile on its site's monitor.
    const int supply = ModelTestDb::QueryInt(QStringLiteral("SELECT CHANNEL_IDX FROM CHANNELS WHERE NAME = ?"),
                                             {QStringLiteral("Supply temperature")});
    ASSERT_GT(supply, 0);
    {
        IniFile ini(SettingsIniPath);
        ini.WriteBool(QStringLiteral("CHANNEL_%1").arg(supply), "MonitorDom", true);
        ASSERT_TRUE(ini.UpdateFile());
    }
    // Enough values that the deletion is real work; the hold keeps it running.
    {
        FbAttachment a;
        ASSERT_TRUE(a.Open(Database::MeasurementParams())) << a.LastError().toStdString();
        ASSERT_TRUE(a.ExecuteImmediate(QStringLiteral(
            "EXECUTE BLOCK AS DECLARE c INTEGER; DECLARE i INTEGER; BEGIN "
            "FOR SELECT CHANNEL_IDX FROM CHANNELS INTO :c DO BEGIN i = 0; WHILE (i < 5000) DO BEGIN "
            "INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (:c, :i, "
            "DATEADD(:i SECOND TO TIMESTAMP '2024-01-01 00:00:00')); i = i + 1; END END END")))
            << a.LastError().toStdString();
    }
    struct Case {
        const char *name;
        QString language;
        QStringList deleted;
        QStringList chosen;
        const char *field;
    };
    const QString uk = QStringLiteral("Український"), en = QStringLiteral("English");
    // Each case stores what it typed at its end: the later paths have the names typed.
    const Case cases[] = {
        {"the deleted device's site, its description", uk, kSerial, kBoiler, "DomainDscr"},
        {"another site's device, its name", uk, {"Boiler house", "Logger file"}, kDemo, "ShortDevName"},
        {"another site, its name", en, {"Boiler house", "Logger ftp"}, {"Pump station"}, "DomainName"},
        {"a site deleted; another site's device, its description", en, {"Pump station Nort"}, {"Boiler house", "Far port"},
         "DevDscr"},
    };
    DeletionsHeld hold;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startIn(c.language);
        ASSERT_NO_FATAL_FAILURE(deleteHeld(c.deleted));
        ASSERT_NO_FATAL_FAILURE(click(c.chosen));
        QTreeWidgetItem *chosen = node(c.chosen);
        QWidget *panel = panelOf(c.chosen);
        QWidget *field = Control(panel, QString::fromLatin1(c.field));
        ASSERT_TRUE(field && panel->isVisible());
        ShowTabOf(panel, field);
        TTreeNode *tn = TTreeNode::Of(chosen);
        const QString stored = KeptText(c.field, tn);
        typeAtEnd(field, QStringLiteral(" Nort"));
        const QString typed = stored + QStringLiteral(" Nort");
        ASSERT_EQ(shown(field), typed);
        const int cursor = cursorIn(field);
        if (c.chosen == kBoiler) {
            ASSERT_TRUE(MonitorOf(w));
            ASSERT_EQ(MonitorOf(w)->TileCount(), 1) << "Serial's tile";
        }

        ASSERT_NO_FATAL_FAILURE(commit(c.deleted));
        EXPECT_EQ(w->SelectedNode(), chosen);
        EXPECT_EQ(TreeOf(w)->currentItem(), chosen);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(shown(field).toStdString(), typed.toStdString()) << "the text typed stays";
        EXPECT_EQ(cursorIn(field), cursor);
        EXPECT_TRUE(field->hasFocus() || field->isAncestorOf(QApplication::focusWidget()));
        EXPECT_EQ(KeptText(c.field, tn).toStdString(), stored.toStdString()) << "nothing is stored while the edit is open";
        if (c.chosen == kBoiler) {
            EXPECT_TRUE(!MonitorOf(w) || MonitorOf(w)->TileCount() == 0) << "the deleted device's tile leaves";
        }

        if (qobject_cast<QPlainTextEdit *>(field))
            LeaveField(field);
        else
            QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(KeptText(c.field, tn).toStdString(), typed.toStdString()) << "the edit's end stores it";
    }
    EXPECT_FALSE(log().contains(QStringLiteral("Not stored"))) << log().toStdString();
}

// A rebuild (Rescan) while a deletion runs shows the node that goes as it was; the person
// selects it or a node below it and types. When the deletion commits, the nearest ancestor
// left is selected and shown, and what was typed for the deleted object is given up with it.
TEST_F(SelectionKept, ASelectedNodeThatIsDeletedGivesWayToItsNearestAncestor)
{
    struct Case {
        const char *name;
        QStringList deleted;
        QStringList chosen;
        const char *field;
        QStringList shownAfter;
    };
    const Case cases[] = {
        {"a device, its channel chosen", kSerial, kSupply, "ChName", kBoiler},
        {"a site, its device chosen", {"Pump station"}, kDemo, "DevDscr", {}},
    };
    DeletionsHeld hold;
    startIn(QStringLiteral("English"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(deleteHeld(c.deleted));
        Part<QAction>(w, "RescanAct")->trigger();
        ASSERT_NO_FATAL_FAILURE(click(c.chosen));
        QWidget *field = Control(panelOf(c.chosen), QString::fromLatin1(c.field));
        ASSERT_TRUE(field && field->isVisible());
        ShowTabOf(panelOf(c.chosen), field);
        const QString stored = shown(field);
        typeAtEnd(field, QStringLiteral(" Nort"));

        ASSERT_NO_FATAL_FAILURE(commit(c.deleted));
        QTreeWidgetItem *after = node(c.shownAfter);
        ASSERT_TRUE(after);
        EXPECT_EQ(w->SelectedNode(), after);
        EXPECT_EQ(TreeOf(w)->currentItem(), after);
        EXPECT_TRUE(panelOf(c.shownAfter)->isVisible());
        EXPECT_FALSE(panelOf(c.chosen)->isVisible());
        EXPECT_EQ(w->SelectedNodeKey, TreeNodeKey(after));
        EXPECT_EQ(shown(field).toStdString(), stored.toStdString()) << "what was typed for it went with it";
    }
    EXPECT_FALSE(log().contains(QStringLiteral("Not stored"))) << log().toStdString();
}

// A rebuild that no longer finds the selected node: another station deleted its device
// (Rescan), or a restored copy lacks it (the options window's restore). The nearest ancestor
// left is selected, not the network.
TEST_F(SelectionKept, ARebuildWithoutTheSelectedNodeSelectsItsNearestAncestor)
{
    startIn(QStringLiteral("English"));
    // A copy of the database as it is now: without the device added below.
    w->TimerReservationDBTimer();
    ASSERT_TRUE(WaitUntil([&] { return w->Maintenance().Pending() == 0 && ReservationCopies(ReservationFolder()).size() == 1; },
                          kSelectionBoundMs));
    const QString copy = ReservationCopies(ReservationFolder()).first();
    const int boiler = TTreeNode::Of(node(kBoiler))->Domain()->DomainIdx;
    ASSERT_GT(ModelTestDb::Insert(QStringLiteral("INSERT INTO DEVICE (DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, "
                                                 "FACTORY_ID, RS_ADDRESS, COM_DOMAIN, PERIOD_REQUEST, LAST_SESSION, "
                                                 "NUMB_CHANNEL, TREE_ORDER) VALUES (?, 'type', 'Meter', 'd', 'x', ?, 1, "
                                                 "'DEMO', 60, 1, 0, 99) RETURNING DEVICE_IDX"),
                                  {int32_t(boiler), int32_t(ModelTestDb::kTypeThreeChannels)}),
              0);
    Part<QAction>(w, "RescanAct")->trigger();

    struct Case {
        const char *name;
        QStringList chosen;
        std::function<void()> rebuild;
    };
    const Case cases[] = {
        {"Rescan after another station deleted the device", kSupply,
         [&] {
             const int serial = ModelTestDb::DeviceKey("Serial");
             ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), QStringLiteral("DELETE FROM CHANNELS WHERE DEVICE_ID=?"),
                                           {int32_t(serial)}));
             ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), QStringLiteral("DELETE FROM DEVICE WHERE DEVICE_IDX=?"),
                                           {int32_t(serial)}));
             Part<QAction>(w, "RescanAct")->trigger();
         }},
        {"a copy restored that lacks the device", {"Boiler house", "Meter"},
         [&] {
             boxes.script = {MsgBox::IdYes, MsgBox::IdNo};
             bool ran = false;
             WhenModal<TAppOptions>([&](TAppOptions *o) {
                 const auto items = o->RzShellBackupList->findItems(copy, Qt::MatchExactly);
                 if (items.size() == 1) {
                     o->RzShellBackupList->setCurrentItem(items.first());
                     o->BtnRestoreBackup->setEnabled(true);
                     o->BtnRestoreBackup->click();
                     ran = true;
                 } else {
                     ADD_FAILURE() << "the copy is not listed";
                 }
                 o->reject();
             });
             Part<QAction>(w, "ChaneOptions")->trigger();
             ASSERT_TRUE(ran);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(click(c.chosen));
        ASSERT_NO_FATAL_FAILURE(c.rebuild());
        ASSERT_FALSE(node(c.chosen)) << "the node is gone";
        QTreeWidgetItem *site = node(kBoiler);
        ASSERT_TRUE(site);
        EXPECT_EQ(w->SelectedNode(), site);
        EXPECT_TRUE(DomainOptions->isVisible());
    }
}

// While a site's deletion runs beside the window, nothing is put under it: the device
// panel does not offer it as a device's new home, a list filled before the deletion began
// has its move refused with the reason on the panel's status line, and a device added to
// it is refused with a box. When the deletion commits, the device stays where it was,
// with its channels, and no device went with the site but its own.
TEST_F(SelectionKept, NothingIsPutUnderASiteBeingDeleted)
{
    DeletionsHeld hold;
    startIn(QStringLiteral("English"));
    ASSERT_TRUE(device(kSerial));
    const int key = device(kSerial)->DeviceIdx;
    const int boiler = TTreeNode::Of(node(kBoiler))->Domain()->DomainIdx;
    const int pump = TTreeNode::Of(node({"Pump station"}))->Domain()->DomainIdx;
    const auto devicesIn = [](int domain) {
        return ModelTestDb::ReadText(QStringLiteral("SELECT COUNT(*) FROM DEVICE WHERE DOMAIN_ID=?"), domain).toInt();
    };
    const int boilerDevices = devicesIn(boiler);
    ASSERT_NO_FATAL_FAILURE(deleteHeld({"Pump station"}));

    ASSERT_NO_FATAL_FAILURE(click(kSerial));
    ASSERT_TRUE(DeviceOptions->isVisible());
    DeviceOptions->RzComboBoxDomainDropDown();
    EXPECT_EQ(DeviceOptions->RzComboBoxDomain->findText(QStringLiteral("Pump station")), -1);
    // The list as it was filled before the deletion began.
    DeviceOptions->RzComboBoxDomain->addItem(QStringLiteral("Pump station"), pump);
    DeviceOptions->RzComboBoxDomain->setCurrentIndex(DeviceOptions->RzComboBoxDomain->count() - 1);
    ASSERT_TRUE(DeviceOptions->BtnMoveDevToNewDomain->isEnabled());
    DeviceOptions->BtnMoveDevToNewDomain->click();
    EXPECT_EQ(DeviceOptions->Status()->text(), QStringLiteral("The device was not moved: that domain is being deleted"));
    EXPECT_EQ(device(kSerial) ? device(kSerial)->DomainId : 0, boiler);

    // A device added to it once the dialog ended: the domain node was chosen before.
    KlDomain *going = w->RootDomain() ? w->RootDomain()->FindDomain(pump) : nullptr;
    ASSERT_TRUE(going);
    TNDAForm::Fields added;
    added.ConnectType = ConnectKind::Simulated;
    added.TypeId = ModelTestDb::kTypeThreeChannels;
    added.Name = QStringLiteral("Added");
    added.RequestInterval = 45;
    added.WaitInterval = 700;
    boxes.boxes.clear();
    EXPECT_EQ(AddNewDevice(w->Panels(), going, added), nullptr);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("The device was not added: its domain is being deleted"));

    const auto named = [key] {
        return ModelTestDb::ReadText(QStringLiteral("SELECT NAME_SHORT FROM DEVICE WHERE DEVICE_IDX=?"), key).toStdString();
    };
    ASSERT_EQ(named(), "Serial");
    ASSERT_NO_FATAL_FAILURE(commit({"Pump station"}));
    ASSERT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT NAME FROM DOMAINS WHERE DOMAIN_IDX=?"), boiler).toStdString(),
              "Boiler house");
    EXPECT_EQ(named(), "Serial") << "the device moved into the site being deleted was deleted with it";
    EXPECT_EQ(devicesIn(boiler), boilerDevices);
    EXPECT_EQ(devicesIn(pump), 0);
}
