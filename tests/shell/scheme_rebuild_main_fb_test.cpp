// The scheme and the tree through every rebuild of the model from the main window, over
// real embedded Firebird files: Rescan, a device moved to another domain, the clean-up
// with compaction, the full clean-up, the restore of a reservation copy and the options'
// Apply after a start in safe mode keep the pages as the person left them, saved or not,
// and bind their widgets to the new model by the names they carry; nothing is asked and
// nothing is lost. The tree keeps its expansion, its selection and its scroll position.
#include "config/DeviceOptionsFrame.h"
#include "config/OptionsFrm.h"
#include "core/Db.h"
#include "core/MaintenanceQueue.h"
#include "core/Managers.h"
#include "core/Reservation.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "scheme/SchemeFrame.h"
#include "scheme/SchemeMode.h"
#include "scheme/Zarvi_Sensor1.h"
#include "shell/TreeEditingWidgets.h"
#include "shell/TreeNode.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/MainStart.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/TreePath.h"
#include "tests/support/Dialogs.h"
#include "tests/support/Waiting.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

QStringList rebuildTabs()
{
    QStringList out;
    for (int i = 0; i < SchemeFrame->PageCount(); ++i)
        out << SchemeFrame->RzPageControl_Scheme->tabText(i);
    return out;
}

// Places a label on the active page, as the palette does.
void placeRebuildLabel(int y)
{
    SchemeFrame->ToolButton(3)->click();
    SchemeFrame->CreatePaletteElement(Qt::LeftButton, 10, y);
}

// Every answer of the save question, Save first: a question asked would save at once.
bool askedToSave(const FakeMessageBoxes &boxes)
{
    for (const auto &b : boxes.boxes)
        if (b.buttons == MsgBox::SaveDiscardCancel)
            return true;
    return false;
}

// A scheme page of a bound sensor, remembered as the one to load at start, over a
// database with the installation; every way the window rebuilds its model.
struct SchemeRebuild;
struct RebuildCase {
    const char *name;
    void (*rebuild)(SchemeRebuild &);
};
void PrintTo(const RebuildCase &c, std::ostream *os) { *os << c.name; }

struct SchemeRebuild : MainStart, ::testing::WithParamInterface<RebuildCase> {
    FakeMessageBoxes boxes{MsgBox::IdYes};
    void SetUp() override
    {
        MainStart::SetUp();
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        ModelTestDb::FillInstallation(SettingsIniPath);
        TheDatabase.Close();
        {
            IniFile ini(SettingsIniPath);
            ini.WriteBool(QStringLiteral("RestoreDB"), QStringLiteral("RestorePointOnStart"), false);
            ini.WriteString(QStringLiteral("Scheme"), QStringLiteral("File"), QStringLiteral("plant.ini"));
        }
        home.WriteFile(SchemeDir + QStringLiteral("plant.ini"), "[Pages]\nCount=1\n[Page0]\nName=Насосная\n");
        home.WriteFile(SchemeDir + QStringLiteral("plant/Page0.sch"),
                       "object TZarvi_Sensor1\n  Left=20\n  Top=20\n  DomName=Pump station\n  DevName=Demo\n"
                       "  RegName=Supply\n  RegID=100\nend\n");
        AdminMode = true;  // the options and the device panel's move are the administrator's
    }
    void TearDown() override
    {
        SchemeEditMode = false;
        MainStart::TearDown();
        TheDatabase.Close();
    }
    // Runs act on the options window once it is up, then closes it.
    void WithOptions(const std::function<void(TAppOptions *)> &act)
    {
        bool ran = false;
        WhenModal<TAppOptions>([&](TAppOptions *o) {
            act(o);
            ran = true;
            o->reject();
        });
        Part<QAction>(w, "ChaneOptions")->trigger();
        EXPECT_TRUE(ran);
    }
    KlDevice *device(const QString &domain, const QString &name) const
    {
        for (const auto &d : w->Dispatcher()->Devices)
            if (d->DomainName == domain && d->NameShort == name)
                return d.get();
        return nullptr;
    }
};

void rescan(SchemeRebuild &t) { Part<QAction>(t.w, "RescanAct")->trigger(); }

void moveDevice(SchemeRebuild &t)
{
    KlDevice *ethernet = t.device(QStringLiteral("Pump station"), QStringLiteral("Ethernet"));
    ASSERT_TRUE(ethernet);
    auto *node = static_cast<TTreeNode *>(ethernet->Node);
    QTreeWidget *tree = TreeOf(t.w);
    tree->scrollToItem(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(node).center());
    ASSERT_TRUE(DeviceOptions->isVisible());
    DeviceOptions->RzComboBoxDomainDropDown();
    DeviceOptions->RzComboBoxDomain->setCurrentIndex(DeviceOptions->RzComboBoxDomain->findText(QStringLiteral("Boiler house")));
    DeviceOptions->BtnMoveDevToNewDomainClick();
    EXPECT_TRUE(t.device(QStringLiteral("Boiler house"), QStringLiteral("Ethernet"))) << "the device moved";
}

void cleanUp(SchemeRebuild &t)
{
    t.WithOptions([](TAppOptions *o) {
        o->RzDateTimeEditDiap->setDate(QDate(2024, 1, 2));
        o->BtnCleanData->click();
    });
}

void clearAll(SchemeRebuild &t)
{
    t.WithOptions([](TAppOptions *o) { o->BtnClearAll->click(); });
    EXPECT_FALSE(t.device(QStringLiteral("Pump station"), QStringLiteral("Demo"))) << "the database is empty";
}

void restore(SchemeRebuild &t)
{
    t.w->TimerReservationDBTimer();
    ASSERT_TRUE(WaitUntil([&] { return t.w->Maintenance().Pending() == 0; }));
    const QStringList copies = ReservationCopies(ReservationFolder());
    ASSERT_EQ(copies.size(), 1);
    t.boxes.script = {MsgBox::IdYes, MsgBox::IdNo};
    t.WithOptions([&](TAppOptions *o) {
        const auto items = o->RzShellBackupList->findItems(copies.first(), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        o->RzShellBackupList->setCurrentItem(items.first());
        o->BtnRestoreBackup->setEnabled(true);
        o->BtnRestoreBackup->click();
    });
    EXPECT_TRUE(ReservationCopies(ReservationFolder()).isEmpty()) << "the copy took the database's place";
}

const RebuildCase kRebuilds[] = {
    {"Rescan", rescan},  {"DeviceMoved", moveDevice}, {"CleanUpAndCompaction", cleanUp},
    {"FullCleanUp", clearAll}, {"Restore", restore},
};

}  // namespace

TEST_P(SchemeRebuild, KeepsTheSchemeAsEditedAndBindsItToTheNewModel)
{
    start();
    ASSERT_TRUE(w->Dispatcher());
    ASSERT_EQ(SchemeFrame->PageCount(), 1);
    auto *sensor = qobject_cast<TZarvi_Sensor1 *>(SchemeFrame->Page(0)->Elements.at(0).Widget.data());
    ASSERT_TRUE(sensor);
    ASSERT_EQ(sensor->BoundDevice, device(QStringLiteral("Pump station"), QStringLiteral("Demo")));
    ASSERT_TRUE(sensor->BoundDevice);
    SchemeEditMode = true;
    SchemeFrame->Button_SchemeTabAddClick();
    placeRebuildLabel(10);
    SchemeFrame->LEdit_NameTabSheet->setText(QStringLiteral("Новая"));
    ASSERT_TRUE(SchemeFrame->Modified());
    const QString file = SchemeFrame->CurrentFile();
    boxes.boxes.clear();
    int builds = 0;
    bool releasedWhenBuilt = false;
    QObject::connect(session.get(), &Session::ModelBuilt, [&] {
        ++builds;
        releasedWhenBuilt = !sensor->BoundDevice && !sensor->BoundRegister;
    });

    GetParam().rebuild(*this);
    ASSERT_TRUE(w->Dispatcher());
    EXPECT_EQ(builds, 1) << "the model was built anew";
    EXPECT_TRUE(releasedWhenBuilt) << "no link into the old model is left once it is freed";

    ASSERT_EQ(rebuildTabs(), (QStringList{"Насосная", "Новая"}));
    ASSERT_EQ(SchemeFrame->Page(0)->Elements.size(), 1u);
    EXPECT_EQ(SchemeFrame->Page(0)->Elements[0].Widget, sensor) << "the page is the one shown, not read again";
    EXPECT_EQ(SchemeFrame->Page(1)->Elements.size(), 1u) << "the unsaved label stays";
    EXPECT_TRUE(SchemeFrame->Modified()) << "still unsaved";
    EXPECT_EQ(SchemeFrame->CurrentFile(), file);
    EXPECT_FALSE(askedToSave(boxes));
    // Bound by its names to the device of the new model (none when the database lost it).
    EXPECT_EQ(sensor->BoundDevice, device(QStringLiteral("Pump station"), QStringLiteral("Demo")));
    EXPECT_EQ(sensor->BoundRegister != nullptr, sensor->BoundDevice != nullptr);
    if (sensor->BoundDevice) {
        EXPECT_EQ(sensor->BoundRegister, sensor->BoundDevice->Descriptor->FindRegister(100));
    }

    // What was kept is what is saved.
    EXPECT_TRUE(SchemeFrame->AskSaveChanges());
    EXPECT_FALSE(SchemeFrame->Modified());
    EXPECT_EQ(home.ReadFile(SchemeDir + QStringLiteral("plant.ini")).count("Name="), 2);
}

namespace {

// The expansion by what each node stands for, in no particular order.
QStringList keyedExpansion(const QTreeWidget *tree)
{
    QStringList tokens = KeyedTreeExpansion(tree, TreeNodeKey).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    tokens.sort();
    return tokens;
}

QStringList storedExpansion()
{
    QStringList tokens = IniFile(SettingsIniPath).ReadString(QStringLiteral("StructureTree"), QStringLiteral("Expand"), QString())
                             .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    tokens.sort();
    return tokens;
}

}  // namespace

// The person collapsed two nodes, selected the device the move takes and scrolled the
// tree: whatever rebuilds the model, the tree shows it so again and keeps it so in the
// settings (the full clean-up leaves no node to keep).
using TreeRebuild = SchemeRebuild;

TEST_P(TreeRebuild, KeepsTheTreeAsThePersonLeftIt)
{
    start();
    ASSERT_TRUE(w->Dispatcher());
    // Low enough that the tree scrolls.
    w->resize(1024, 420);
    QCoreApplication::processEvents();
    QTreeWidget *tree = TreeOf(w);
    QTreeWidgetItem *serial = TreeNodeAt(tree, {QStringLiteral("Boiler house"), QStringLiteral("Serial")});
    QTreeWidgetItem *demo = TreeNodeAt(tree, {QStringLiteral("Pump station"), QStringLiteral("Demo")});
    QTreeWidgetItem *ethernet = TreeNodeAt(tree, {QStringLiteral("Pump station"), QStringLiteral("Ethernet")});
    ASSERT_TRUE(serial && demo && ethernet);
    serial->setExpanded(false);
    demo->setExpanded(false);
    tree->setCurrentItem(ethernet);
    tree->scrollToItem(ethernet, QAbstractItemView::PositionAtTop);
    const int scrolled = tree->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0) << "the tree does not scroll";
    const QStringList expansion = keyedExpansion(tree);
    ASSERT_TRUE(expansion.contains(TreeNodeKey(serial) + QStringLiteral("=0")));
    const QString selected = TreeNodeKey(ethernet);

    GetParam().rebuild(*this);
    ASSERT_TRUE(w->Dispatcher());
    QCoreApplication::processEvents();
    EXPECT_EQ(keyedExpansion(tree), expansion);
    EXPECT_EQ(storedExpansion(), expansion);
    ASSERT_TRUE(w->SelectedNode());
    EXPECT_EQ(TreeNodeKey(w->SelectedNode()), selected);
    EXPECT_EQ(tree->verticalScrollBar()->value(), scrolled);

    // The close keeps it for the next start.
    w->FormClose();
    EXPECT_EQ(storedExpansion(), expansion);
}

using SchemeRebuildAfterSafeMode = MainStart;

INSTANTIATE_TEST_SUITE_P(EveryTrigger, SchemeRebuild, ::testing::ValuesIn(kRebuilds),
                         [](const ::testing::TestParamInfo<RebuildCase> &i) { return std::string(i.param.name); });

namespace {
const RebuildCase kTreeRebuilds[] = {
    {"Rescan", rescan}, {"DeviceMoved", moveDevice}, {"CleanUpAndCompaction", cleanUp}, {"Restore", restore}};
}  // namespace

INSTANTIATE_TEST_SUITE_P(EveryTrigger, TreeRebuild, ::testing::ValuesIn(kTreeRebuilds),
                         [](const ::testing::TestParamInfo<RebuildCase> &i) { return std::string(i.param.name); });

TEST_F(SchemeRebuildAfterSafeMode, KeepsTheSchemeMadeMeanwhile)
{
    // The remembered scheme could not be loaded at the start without a database.
    const QString good = DatabasePath;
    home.WriteFile(SettingsIniPath, QByteArray("[SysVAR]\nDBFilePath=") + (home.Root() + "missing/KLDBase.fdb").toUtf8() +
                                        "\n[RestoreDB]\nRestorePointOnStart=0\n[Scheme]\nFile=plant.ini\n");
    home.WriteFile(SchemeDir + QStringLiteral("plant.ini"), "[Pages]\nCount=1\n[Page0]\nName=Remembered\n");
    home.WriteFile(SchemeDir + QStringLiteral("plant/Page0.sch"), "");
    FakeMessageBoxes boxes(MsgBox::IdYes);
    AdminMode = true;
    start();
    ASSERT_TRUE(SafeMode.load());
    ASSERT_EQ(SchemeFrame->PageCount(), 0);
    SchemeEditMode = true;
    SchemeFrame->Button_SchemeTabAddClick();
    placeRebuildLabel(10);
    ASSERT_TRUE(ModelTestDb::Create(good, DescriptorsPath));
    TheDatabase.Close();
    boxes.boxes.clear();
    bool ran = false;
    WhenModal<TAppOptions>([&](TAppOptions *o) {
        o->RzEditPathDB->setText(good);
        o->BtnApply->click();
        ran = true;
        o->reject();
    });
    Part<QAction>(w, "NParam")->trigger();
    ASSERT_TRUE(ran);
    ASSERT_TRUE(w->Dispatcher()) << "Apply built the model";
    EXPECT_EQ(rebuildTabs().size(), 1);
    EXPECT_NE(rebuildTabs().value(0), QStringLiteral("Remembered")) << "the page made in safe mode stays";
    EXPECT_EQ(SchemeFrame->ActivePage()->Elements.size(), 1u);
    EXPECT_TRUE(SchemeFrame->Modified());
    EXPECT_FALSE(askedToSave(boxes));
    SchemeEditMode = false;
    end();
    TheDatabase.Close();
}
