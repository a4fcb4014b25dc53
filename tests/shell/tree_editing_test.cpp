/*
 * Tests the tree-editing helpers without a window. Expand flags are parsed from and written to a
 * blank-separated text, and they persist in the settings file under StructureTree/Expand. Drop
 * rules say which node may be dropped onto which, and deleting a node asks for confirmation in up
 * to two message boxes.
 */
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "shell/TreeEditing.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

TEST(TreeExpansion, StoredFlagsApplyToTheNodesInOrder)
{
    struct Case { const char *stored; int nodes; std::vector<bool> expected; };
    const Case cases[] = {
        {"1 0 1", 3, {true, false, true}},
        {"1 0", 4, {true, false, true, true}},  // nodes beyond the flags are expanded
        {"", 3, {true, true, true}},             // nothing stored: everything expanded
        {"0 0 0 0", 2, {false, false}},          // more flags than nodes
        {"1  0 x", 3, {true, false, false}},     // extra blanks; anything but "1" collapses
        {"0", 0, {}},
    };
    // A node gets true unless its flag is present and not "1". For example, "1 0" with 4 nodes
    // gives true, false, then true, true for the two unflagged nodes.
    for (const Case &c : cases)
        EXPECT_EQ(TreeExpandFlags(QString::fromLatin1(c.stored), c.nodes), c.expected) << c.stored;
    EXPECT_EQ(TreeExpandText({true, false, false, true}), "1 0 0 1");
    EXPECT_EQ(TreeExpandText({}), "");
}

TEST(TreeExpansion, SurvivesARestartInTheSettings)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    {
        IniFile ini(SettingsIniPath);
        SaveTreeExpand(ini, {true, false, true, false, false});
    }
    // A fresh IniFile, opened after the first one's scope closed, stands for a restart.
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadString("StructureTree", "Expand", ""), "1 0 1 0 0");
    // One node more after the restart (a device was added): it is expanded.
    EXPECT_EQ(LoadTreeExpand(ini, 6), (std::vector<bool>{true, false, true, false, false, true}));
}

TEST(TreeDrop, DomainsDevicesAndEverythingElse)
{
    const QStringList northDevices = {"BK-1", "BK-2"};
    struct Case {
        const char *what;
        TreeDropCheck check;
        bool accepted;
    };
    // Levels as the case names use them: 0 network, 1 domain, 2 device, 3 channel. Only domain
    // onto domain and device onto device can pass. A device moved to another domain needs a name
    // not already there, compared case-sensitively.
    const Case cases[] = {
        {"domain onto domain", {true, false, 1, 1, false, "", {}}, true},
        {"domain onto itself", {true, true, 1, 1, false, "", {}}, false},
        {"no target", {false, false, 1, 1, false, "", {}}, false},
        {"domain onto device", {true, false, 1, 2, false, "", {}}, false},
        {"device onto domain", {true, false, 2, 1, false, "", {}}, false},
        {"channel onto channel", {true, false, 3, 3, false, "", {}}, false},
        {"network onto network", {true, false, 0, 0, false, "", {}}, false},
        {"device within its domain, same name there", {true, false, 2, 2, true, "BK-1", northDevices}, true},
        {"device to another domain, name free", {true, false, 2, 2, false, "BK-3", northDevices}, true},
        {"device to another domain, name taken", {true, false, 2, 2, false, "BK-2", northDevices}, false},
        {"device to another domain, name differs in case", {true, false, 2, 2, false, "bk-2", northDevices}, true},
        {"device onto itself", {true, true, 2, 2, true, "BK-1", northDevices}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AcceptTreeDrop(c.check), c.accepted) << c.what;
}

TEST(TreeDeletion, ConfirmationStopsAtTheFirstNo)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    LanguageName = "none";
    OpenLanguageFile();
    {
        // Every box shown is recorded and answered Yes, so both confirmations appear.
        FakeMessageBoxes boxes(MsgBox::IdYes);
        EXPECT_TRUE(ConfirmTreeDeletion());
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Действительно удалить?"));
        EXPECT_EQ(boxes.boxes[1].text, QStringLiteral("Все данные будут утеряны. Продолжить удаление?"));
        EXPECT_EQ(boxes.boxes[1].icon, MsgBox::Warning);
        EXPECT_EQ(boxes.boxes[1].buttons, MsgBox::YesNo);
        EXPECT_EQ(boxes.boxes[1].caption, QStringLiteral("Подтверждение"));
    }
    // Answering No to the first box ends the confirmation before the warning is shown.
    FakeMessageBoxes no(MsgBox::IdNo);
    EXPECT_FALSE(ConfirmTreeDeletion());
    EXPECT_EQ(no.boxes.size(), 1u);
}
