/*
 * Checks ComputeCommandState, which turns CommandInputs (administrator mode, selected tree level,
 * safe mode, connection kind, polling) into a per-control state of optional enabled, visible,
 * caption and drop-down values. Expected states are built from a common part and then overlaid
 * with the level table, so each control that is not listed must stay unset. Allowed must agree
 * with that state for the guarded operations, and ApplySchemeFlags and ApplyCommandState push the
 * state into globals and into widgets found by object name. The fixture points the folders at a
 * temporary home and opens a missing language file, so captions use their built-in defaults unless
 * a test writes its own file.
 */
#include "core/SysVars.h"
#include "shell/CommandState.h"
#include "tests/support/TestEnv.h"
#include "scheme/SchemeMode.h"
#include "comm/WorkerFlags.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QStringList>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// The per-level table as designed, one row per control, cells for levels 0..3:
// "E" enabled, "E=A" enabled in administrator mode, "Eoff" disabled, "V"/"V=A"/"Voff"
// the same for visibility, "-" untouched by the level.
struct Row {
    // Object name of the action, button or widget the row describes.
    const char *control;
    // Indexed by tree level 0..3; a cell may hold several comma-separated tokens, applied left to
    // right.
    const char *cell[4];
};
const Row kTable[] = {
    {"NChartSetting", {"E", "E", "E", "E"}},
    {"NAddTreeNode", {"E=A", "E=A", "Eoff", "Eoff"}},
    {"NDelTreeNode", {"Eoff", "E=A", "E=A", "Eoff"}},
    {"MAddDomain", {"E=A", "Eoff", "Eoff", "Eoff"}},
    {"MDelDomain", {"Eoff", "E=A", "Eoff", "Eoff"}},
    {"MAddDev", {"Eoff", "E=A", "Eoff", "Eoff"}},
    {"MDelDev", {"Eoff", "Eoff", "E=A", "Eoff"}},
    {"FAutoSearch", {"Eoff", "E=A", "Eoff", "Eoff"}},
    {"NDataLogger", {"-", "Eoff", "E=A", "-"}},
    {"NParamDev", {"-", "Eoff", "E=A", "-"}},
    {"ButtonDevParam", {"-", "-", "E=A", "-"}},
    {"NTreeAdd", {"V=A,E=A", "V=A,E=A", "Voff", "Voff"}},
    {"NTreeDel", {"Voff", "V=A,E=A", "V=A,E=A", "Voff"}},
    {"NTreeSearch", {"Voff", "V=A,E=A", "Voff", "-"}},
    {"NTreeDelData", {"Voff", "Voff", "V,E=A", "V,E=A"}},
    {"NLine1", {"Voff", "Voff", "V", "Voff"}},
    {"NTreeEnable", {"Voff", "V,E=A", "V,E=A", "V,E=A"}},
    {"BtnStart", {"Eoff", "-", "-", "Eoff"}},
    {"BtnStop", {"Eoff", "-", "-", "Eoff"}},
};

struct Expect {
    // An empty optional means the control's property must stay unset; EXPECT_EQ on optionals
    // checks presence as well as value.
    std::optional<bool> enabled, visible;
};

// What the common part leaves, before the level's cells.
std::map<QString, Expect> commonPart(bool A)
{
    // Example: for an operator (A false) NParam is disabled, NAdminEnter is enabled and both
    // palette controls are hidden.
    std::map<QString, Expect> e;
    for (const char *n : {"NParamDev", "NDataLogger", "ButtonDevParam", "ButtonLogerImportData"})
        e[n].enabled = false;
    for (const char *n : {"NParam", "NAdminExit", "NChartSetting", "NLine1", "NTreeEnable", "NTreeSearch", "NTreeAdd",
                          "NTreeDel", "AdjusterScheme"})
        e[n].enabled = A;
    e["NAdminEnter"].enabled = !A;
    // In administrator mode the palette controls get no entry, so their visibility must be unset
    // rather than true.
    if (!A) {
        e["Panel_SchemePalette"].visible = false;
        e["Splitter_SchemePalette"].visible = false;
    }
    return e;
}

// Tokens that are not recognised, such as "-", leave the entry untouched. Example: "V=A,E=A" with
// A false gives visible false and enabled false.
void applyCell(Expect &e, const QString &cell, bool A)
{
    for (const QString &t : cell.split(',')) {
        if (t == "E") e.enabled = true;
        else if (t == "E=A") e.enabled = A;
        else if (t == "Eoff") e.enabled = false;
        else if (t == "V") e.visible = true;
        else if (t == "V=A") e.visible = A;
        else if (t == "Voff") e.visible = false;
    }
}

void expectState(const CommandState &s, const std::map<QString, Expect> &want, const std::string &where)
{
    // Only the controls named in want are compared; extra controls set by the state are not
    // checked.
    for (const auto &[name, e] : want) {
        const ControlState c = s.Of(name);
        EXPECT_EQ(c.enabled, e.enabled) << where << " enabled of " << name.toStdString();
        EXPECT_EQ(c.visible, e.visible) << where << " visible of " << name.toStdString();
    }
}

// Folders and language setup happen in SetUp, so each test starts with default captions.
struct CommandStateTest : ::testing::Test {
    TestHome home;
    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        LanguageName = "none";
        OpenLanguageFile();  // no file: captions take their defaults
    }
};

}  // namespace

TEST_F(CommandStateTest, LevelTableForAdministratorAndOperator)
{
    // Covers all eight combinations of level 0..3 with operator and administrator mode.
    for (int level = 0; level < 4; ++level) {
        for (bool A : {false, true}) {
            CommandInputs in;
            in.admin = A;
            in.nodeSelected = true;
            in.level = level;
            in.exitOnlyAdmin = false;
            auto want = commonPart(A);
            for (const Row &r : kTable)
                applyCell(want[r.control], QString::fromLatin1(r.cell[level]), A);
            if (level == 2)  // serial device: the logger tool follows A
                want["ButtonLogerImportData"].enabled = A;
            const std::string where = "level " + std::to_string(level) + (A ? " admin" : " operator");
            const CommandState s = ComputeCommandState(in);
            expectState(s, want, where);
            EXPECT_EQ(s.schemeAdminMode, A) << where;
            // Leaving administrator mode also ends scheme editing, so the two flags are always
            // opposite here.
            EXPECT_EQ(s.endSchemeEditMode, !A) << where;
            // NExit is enabled in every case because exitOnlyAdmin is false.
            EXPECT_EQ(s.Of("NExit").enabled, true) << where;
        }
    }
}

TEST_F(CommandStateTest, NoSelectionAppliesOnlyTheCommonPart)
{
    for (bool A : {false, true}) {
        CommandInputs in;
        in.admin = A;
        in.nodeSelected = false;
        in.level = 2;
        const CommandState s = ComputeCommandState(in);
        // Without a selection the level 2 cells are not applied, so MDelDev and NTreeDelData stay
        // unset.
        expectState(s, commonPart(A), A ? "admin" : "operator");
        // has_value is false, meaning the state leaves this property alone.
        EXPECT_FALSE(s.Of("MDelDev").enabled.has_value());
        EXPECT_FALSE(s.Of("NTreeDelData").visible.has_value());
        // Enabled on the same state reads false here, where commonPart sets it to false.
        EXPECT_FALSE(s.Enabled("ButtonDevParam"));
        EXPECT_EQ(s.Enabled("NAdminExit"), A);
        EXPECT_EQ(s.Enabled("NAdminEnter"), !A);
    }
    // A level deeper than a channel gets the common part only, too.
    CommandInputs deep;
    deep.admin = true;
    deep.nodeSelected = true;
    // Level 4 is past the table's rows, so, as with no selection, only the common part may appear.
    deep.level = 4;
    expectState(ComputeCommandState(deep), commonPart(true), "level 4");
}

TEST_F(CommandStateTest, DeviceToolsBySafeModeAndConnectionKind)
{
    struct Case { bool admin, safe; ConnectKind kind; bool params, logger; };
    using K = ConnectKind;
    // Expected outcome: device parameters need administrator mode and no safe mode, and the logger
    // import also needs a Serial or Ethernet connection.
    const Case cases[] = {
        {true, false, K::Serial, true, true},  {true, false, K::Ethernet, true, true},
        {true, false, K::File, true, false},   {true, false, K::Ftp, true, false},
        {true, false, K::Simulated, true, false}, {true, true, K::Serial, false, false},
        {false, false, K::Serial, false, false}, {false, true, K::Ethernet, false, false},
    };
    for (const Case &c : cases) {
        CommandInputs in;
        in.admin = c.admin;
        in.safe = c.safe;
        in.connectionKind = c.kind;
        in.nodeSelected = true;
        in.level = 2;
        const CommandState s = ComputeCommandState(in);
        const std::string where = "admin " + std::to_string(c.admin) + " safe " + std::to_string(c.safe) + " kind "
                                  + std::to_string(ConnectKindIndex(c.kind));
        EXPECT_EQ(s.Enabled("ButtonDevParam"), c.params) << where;
        EXPECT_EQ(s.Enabled("NParamDev"), c.params) << where;
        EXPECT_EQ(s.Enabled("NDataLogger"), c.params) << where;
        EXPECT_EQ(s.Enabled("ButtonLogerImportData"), c.logger) << where;
        // The guard and the enabled state must agree for both tools.
        EXPECT_EQ(Allowed(GuardedOp::LoggerImport, in), c.logger) << where;
        EXPECT_EQ(Allowed(GuardedOp::DeviceParams, in), c.params) << where;
    }
}

TEST_F(CommandStateTest, PollingSwitchCaptionAndWholeDevicePolling)
{
    struct Case { int level; bool doRequest, mass; bool enabled; const char *caption; };
    // The caption follows nodeDoRequest. At level 3 a set massRequest disables the switch, while
    // at levels 1 and 2 it does not.
    const Case cases[] = {
        {1, true, false, true, "Опрос включен"},  {1, false, true, true, "Опрос выключен"},
        {2, true, true, true, "Опрос включен"},   {3, true, false, true, "Опрос включен"},
        {3, false, true, false, "Опрос выключен"}, {3, true, true, false, "Опрос включен"},
    };
    for (const Case &c : cases) {
        CommandInputs in;
        in.admin = true;
        in.nodeSelected = true;
        in.level = c.level;
        in.nodeDoRequest = c.doRequest;
        in.massRequest = c.mass;
        const CommandState s = ComputeCommandState(in);
        const std::string where = "level " + std::to_string(c.level) + " mass " + std::to_string(c.mass);
        EXPECT_EQ(s.Enabled("NTreeEnable"), c.enabled) << where;
        // The expected strings are the built-in default captions, written in UTF-8, which apply
        // because no language file is loaded.
        EXPECT_EQ(s.Of("NTreeEnable").caption, QString::fromUtf8(c.caption)) << where;
        EXPECT_EQ(Allowed(GuardedOp::TogglePolling, in), c.enabled) << where;
    }
}

TEST_F(CommandStateTest, CaptionsAndDropDownComeFromTheLevel)
{
    // Only the four add and delete captions are given, under the section the caption lookup reads;
    // reopening the language file makes them the active ones.
    home.WriteFile(LangDir + "Test.lng", QStringLiteral("[TZARVI_MAIN]\nTreeAddDomen=Add domain\nTreeAddDevice=Add device\n"
                                                       "TreeDelDomen=Delete domain\nTreeDelDevice=Delete device\n")
                                             .toUtf8());
    LanguageName = "Test";
    OpenLanguageFile();
    CommandInputs in;
    in.admin = true;
    in.nodeSelected = true;
    in.level = 0;
    CommandState s = ComputeCommandState(in);
    EXPECT_EQ(s.Of("NTreeAdd").caption, "Add domain");
    // The add button has a drop-down only at level 1: it is false at levels 0 and 3 and left unset
    // at level 2.
    EXPECT_EQ(s.Of("NAddTreeNode").dropDown, false);
    in.level = 1;
    // The same inputs object is reused, and only the level changes between checks.
    s = ComputeCommandState(in);
    EXPECT_EQ(s.Of("NTreeAdd").caption, "Add device");
    EXPECT_EQ(s.Of("NTreeDel").caption, "Delete domain");
    EXPECT_EQ(s.Of("NAddTreeNode").dropDown, true);
    in.level = 2;
    s = ComputeCommandState(in);
    EXPECT_EQ(s.Of("NTreeDel").caption, "Delete device");
    EXPECT_FALSE(s.Of("NAddTreeNode").dropDown.has_value());
    in.level = 3;
    EXPECT_EQ(ComputeCommandState(in).Of("NAddTreeNode").dropDown, false);
}

TEST_F(CommandStateTest, GuardsFollowLevelModeAndPolling)
{
    struct Case { GuardedOp op; int level; bool admin, safe, polling, exitOnlyAdmin; bool allowed; };
    // The rules follow the level: AddDomain at level 0, AddDevice and DeleteDomain at level 1,
    // DeleteDevice at level 2 and DeleteData at levels 2 and 3, each for administrators only.
    // DeleteDomain is allowed even while polling runs, and TreeDrag is not. StartPolling needs no
    // safe mode and no polling running, StopPolling needs polling running, Exit is blocked for
    // operators only when exitOnlyAdmin is set, and Options needs administrator mode.
    const Case cases[] = {
        {GuardedOp::AddDomain, 0, true, false, false, true, true},
        {GuardedOp::AddDomain, 0, false, false, false, true, false},
        {GuardedOp::AddDomain, 1, true, false, false, true, false},
        {GuardedOp::AddDevice, 1, true, false, false, true, true},
        {GuardedOp::AddDevice, 2, true, false, false, true, false},
        {GuardedOp::DeleteDomain, 1, true, false, true, true, true},
        {GuardedOp::DeleteDomain, 1, false, false, false, true, false},
        {GuardedOp::DeleteDomain, 2, true, false, false, true, false},
        {GuardedOp::DeleteDevice, 2, true, false, false, true, true},
        {GuardedOp::DeleteDevice, 2, false, false, false, true, false},
        {GuardedOp::DeleteDevice, 1, true, false, false, true, false},
        {GuardedOp::DeleteData, 2, true, false, false, true, true},
        {GuardedOp::DeleteData, 3, true, false, false, true, true},
        {GuardedOp::DeleteData, 3, false, false, false, true, false},
        {GuardedOp::DeleteData, 1, true, false, false, true, false},
        {GuardedOp::TreeDrag, 1, true, false, false, true, true},
        {GuardedOp::TreeDrag, 1, true, false, true, true, false},
        {GuardedOp::TreeDrag, 1, false, false, false, true, false},
        {GuardedOp::StartPolling, 0, false, false, false, true, true},
        {GuardedOp::StartPolling, 0, false, true, false, true, false},
        {GuardedOp::StartPolling, 0, false, false, true, true, false},
        {GuardedOp::StopPolling, 0, false, false, true, true, true},
        {GuardedOp::StopPolling, 0, false, false, false, true, false},
        {GuardedOp::Exit, 0, false, false, false, true, false},
        {GuardedOp::Exit, 0, true, false, false, true, true},
        {GuardedOp::Exit, 0, false, false, false, false, true},
        {GuardedOp::Options, 0, false, false, false, true, false},
        {GuardedOp::Options, 0, true, false, false, true, true},
        {GuardedOp::SchemeEdit, 3, false, false, false, true, false},
    };
    // The case index labels each failure, since cases have no names.
    int i = 0;
    for (const Case &c : cases) {
        CommandInputs in;
        in.level = c.level;
        in.nodeSelected = true;
        in.admin = c.admin;
        in.safe = c.safe;
        in.pollingRunning = c.polling;
        in.exitOnlyAdmin = c.exitOnlyAdmin;
        EXPECT_EQ(Allowed(c.op, in), c.allowed) << "case " << i;
        ++i;
    }
    // Without a selection no tree operation is allowed.
    CommandInputs none;
    // nodeSelected is left at its default, which this block relies on meaning no selection.
    none.admin = true;
    none.level = 2;
    for (GuardedOp op : {GuardedOp::DeleteDevice, GuardedOp::DeleteData, GuardedOp::AddDevice, GuardedOp::TogglePolling})
        EXPECT_FALSE(Allowed(op, none));
}

TEST_F(CommandStateTest, SchemeFlagsFollowAdministratorMode)
{
    // Setting edit mode first shows that administrator mode leaves it on, while operator mode
    // clears it.
    SchemeEditMode = true;
    CommandInputs in;
    in.admin = true;
    ApplySchemeFlags(ComputeCommandState(in));
    EXPECT_TRUE(SchemeAdminMode);
    EXPECT_TRUE(SchemeEditMode);
    in.admin = false;
    ApplySchemeFlags(ComputeCommandState(in));
    EXPECT_FALSE(SchemeAdminMode);
    EXPECT_FALSE(SchemeEditMode);
}

TEST_F(CommandStateTest, ApplySetsActionsButtonsAndMenus)
{
    // Every child is parented to w, so the window owns them and ApplyCommandState can find them by
    // object name.
    QMainWindow w;
    auto *popup = new QMenu(&w);
    popup->setObjectName("PopupMenuAutoSearchDev");
    auto *add = new QToolButton(&w);
    add->setObjectName("NAddTreeNode");
    auto *exitAction = new QAction(&w);
    exitAction->setObjectName("NExit");
    auto *adjuster = new QAction(&w);
    adjuster->setObjectName("AdjusterScheme");
    adjuster->setCheckable(true);
    adjuster->setChecked(true);
    auto *treeAdd = new QAction(&w);
    treeAdd->setObjectName("NTreeAdd");
    auto *palette = new QWidget(&w);
    palette->setObjectName("Panel_SchemePalette");

    CommandInputs in;
    in.admin = true;
    in.nodeSelected = true;
    in.level = 1;
    // Administrator at level 1: the add button is enabled and gets the popup menu with
    // MenuButtonPopup mode, and NTreeAdd shows the default device caption.
    ApplyCommandState(&w, ComputeCommandState(in));
    EXPECT_TRUE(add->isEnabled());
    EXPECT_EQ(add->menu(), popup);
    EXPECT_EQ(add->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_TRUE(treeAdd->isVisible());
    EXPECT_EQ(treeAdd->text(), QStringLiteral("Добавить прибор"));
    // A checked AdjusterScheme stays checked in administrator mode.
    EXPECT_TRUE(adjuster->isChecked());

    in.admin = false;
    in.level = 0;
    // Operator at level 0: the menu is detached, and NExit is disabled because exitOnlyAdmin keeps
    // its default. The adjuster is both disabled and unchecked.
    ApplyCommandState(&w, ComputeCommandState(in));
    EXPECT_FALSE(add->isEnabled());
    EXPECT_EQ(add->menu(), nullptr);
    EXPECT_FALSE(treeAdd->isVisible());
    EXPECT_FALSE(exitAction->isEnabled());
    EXPECT_FALSE(adjuster->isEnabled());
    EXPECT_FALSE(adjuster->isChecked());
    // isHidden is used because w is never shown; it reports the explicit hide done for the
    // palette.
    EXPECT_TRUE(palette->isHidden());
}

TEST(PortPresence, CaseAndZeroCharacters)
{
    // The second entry is nine characters with an embedded zero character. The expectations show
    // that matching ignores case, stops at that zero, and does not accept a prefix such as "COM".
    // An empty list matches nothing.
    const QStringList ports = {QStringLiteral("COM1"), QString::fromUtf8("COM3\0junk", 9), QStringLiteral("com7")};
    EXPECT_TRUE(IsPortPresent("COM1", ports));
    EXPECT_TRUE(IsPortPresent("com1", ports));
    EXPECT_TRUE(IsPortPresent("COM3", ports));
    EXPECT_TRUE(IsPortPresent("COM7", ports));
    EXPECT_FALSE(IsPortPresent("COM2", ports));
    EXPECT_FALSE(IsPortPresent("COM", ports));
    EXPECT_FALSE(IsPortPresent("COM1", {}));
}
