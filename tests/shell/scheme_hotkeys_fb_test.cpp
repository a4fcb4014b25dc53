// The scheme editor's hot keys in the main window: shortcuts of the program, acting on
// the scheme only while its view is shown in edit mode and no text field has the focus.
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "scheme/SchemeFrame.h"
#include "shell/BaseForm.h"
#include "tests/support/TestEnv.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

TEST(SchemeHotKeys, ActOnlyOnTheShownSchemeInEditMode)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    ResetMainSettings();
    // No database: the window runs in safe mode, which is enough for the scheme.
    home.WriteFile(SettingsIniPath, QByteArray("[SysVAR]\nDBFilePath=") + (home.Root() + "missing/KLDBase.fdb").toUtf8() + "\n");
    FakeMessageBoxes boxes;
    auto w = std::make_unique<TZARVI_MAIN>();
    w->QuitApplication = [] {};
    w->FormCreate();
    ASSERT_TRUE(SchemeFrame);
    SchemeFrame->Button_SchemeTabAddClick();
    SchemeFrame->ToolButton(3)->click();
    SchemeFrame->CreatePaletteElement(Qt::LeftButton, 10, 10);
    ASSERT_EQ(SchemeFrame->ActivePage()->Elements.size(), 1u);
    QWidget *box = SchemeFrame->ActivePage()->Box();
    box->setFocusPolicy(Qt::StrongFocus);
    auto ctrlZ = [&](QWidget *focus) {
        w->activateWindow();
        focus->setFocus();
        SchemeFrame->TimerSelectTimer();  // the shortcuts follow the view and the mode
        QTest::keyClick(focus, Qt::Key_Z, Qt::ControlModifier);
        QApplication::processEvents();
    };

    SchemeEditMode = true;
    ctrlZ(w->DevicesList);  // the scheme view is not shown
    EXPECT_EQ(SchemeFrame->ActivePage()->Elements.size(), 1u);

    w->BtnViewScheme->setChecked(true);
    w->BtnViewSchemeClick();
    SchemeEditMode = false;
    ctrlZ(box);  // run mode
    EXPECT_EQ(SchemeFrame->ActivePage()->Elements.size(), 1u);

    SchemeEditMode = true;
    ctrlZ(SchemeFrame->LEdit_NameTabSheet);  // the page-name edit keeps its own keys
    EXPECT_EQ(SchemeFrame->ActivePage()->Elements.size(), 1u);
    ctrlZ(box);
    EXPECT_TRUE(SchemeFrame->ActivePage()->Elements.empty());

    SchemeEditMode = false;
    w.reset();
}
