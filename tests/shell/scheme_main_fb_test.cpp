// The scheme frame in the main window: the last scheme loaded at start, and the editor's
// hot keys (shortcuts of the program, acting on the scheme only while its view is shown
// in edit mode and no text field has the focus).
#include "core/Db.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "scheme/SchemeFrame.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/MainStart.h"
#include "tests/shell/MainParts.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QToolButton>
#include <gtest/gtest.h>

using SchemeInMainWindow = MainStart;

TEST_F(SchemeInMainWindow, HotKeysActOnlyOnTheShownSchemeInEditMode)
{
    // No database: the window runs in safe mode, which is enough for the scheme.
    home.WriteFile(SettingsIniPath, QByteArray("[SysVAR]\nDBFilePath=") + (home.Root() + "missing/KLDBase.fdb").toUtf8() + "\n");
    FakeMessageBoxes boxes;
    start();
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
    ctrlZ(TreeOf(w));  // the scheme view is not shown
    EXPECT_EQ(SchemeFrame->ActivePage()->Elements.size(), 1u);

    Part<QToolButton>(w, "BtnViewScheme")->setChecked(true);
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
}

TEST_F(SchemeInMainWindow, TheLastSchemeLoadsAtStart)
{
    ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
    {
        IniFile ini(SettingsIniPath);
        ini.WriteBool(QStringLiteral("RestoreDB"), QStringLiteral("RestorePointOnStart"), false);
        ini.WriteString(QStringLiteral("Scheme"), QStringLiteral("File"), QStringLiteral(" plant.ini "));
    }
    home.WriteFile(SchemeDir + QStringLiteral("plant.ini"),
                   "[Pages]\nCount=2\nIndex=1\n[Page0]\nName=Котельная\n[Page1]\nName=Насосная\n");
    home.WriteFile(SchemeDir + QStringLiteral("plant/Page0.sch"),
                   "object TRzLabel\n  Left=20\n  Caption=Котельная № 2\nend\n"
                   "object TGauge\nend\n"
                   "object TZarvi_Channel1\n  Left=20\n  Top=80\n  ChnName=T1\nend\n");
    home.WriteFile(SchemeDir + QStringLiteral("plant/Page1.sch"), "");
    FakeMessageBoxes boxes;
    start();
    ASSERT_TRUE(SchemeFrame);
    ASSERT_EQ(SchemeFrame->PageCount(), 2);
    EXPECT_EQ(SchemeFrame->RzPageControl_Scheme->tabText(0), QStringLiteral("Котельная"));
    EXPECT_EQ(SchemeFrame->RzPageControl_Scheme->currentIndex(), 1);
    EXPECT_EQ(SchemeFrame->Page(0)->Elements.size(), 2u) << "the record of an unknown class alone is skipped";
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Component download failed - TGauge"));
    Part<QToolButton>(w, "BtnViewScheme")->setChecked(true);
    w->BtnViewSchemeClick();
    EXPECT_TRUE(SchemeFrame->isVisible());
    w.reset();
    TheDatabase.Close();
}

namespace {

// A window in safe mode (no database: enough for the scheme) that anyone may close
// without being asked whether to quit.
void writeSettings(TestHome &home)
{
    home.WriteFile(SettingsIniPath, QByteArray("[SysVAR]\nDBFilePath=") + (home.Root() + "missing/KLDBase.fdb").toUtf8() +
                                        "\n[Option]\nExitOnlyAdmin=0\nExitCommit=0\n");
}

QStringList tabs()
{
    QStringList out;
    for (int i = 0; i < SchemeFrame->PageCount(); ++i)
        out << SchemeFrame->RzPageControl_Scheme->tabText(i);
    return out;
}

// Places a label on the active page, as the palette does.
void placeLabel(int y)
{
    SchemeFrame->ToolButton(3)->click();
    SchemeFrame->CreatePaletteElement(Qt::LeftButton, 10, y);
}

}  // namespace

TEST_F(SchemeInMainWindow, UnsavedSchemeEditsAreAskedAboutWhenTheProgramCloses)
{
    writeSettings(home);
    struct Case {
        const char *name;
        int answer;
        bool closes;
        bool saved;
    } cases[] = {
        {"save", MsgBox::IdYes, true, true},
        {"discard", MsgBox::IdNo, true, false},
        {"cancel", MsgBox::IdCancel, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString ini = SchemeDir + QStringLiteral("%1.ini").arg(QLatin1String(c.name));
        FakeMessageBoxes boxes(c.answer);
        start();
        boxes.boxes.clear();  // what the start said (no database)
        SchemeEditMode = true;
        SchemeFrame->AskSavePath = [&] { return ini; };
        // Nothing changed: no question.
        EXPECT_FALSE(SchemeFrame->Modified());
        SchemeFrame->Button_SchemeTabAddClick();
        placeLabel(10);
        EXPECT_EQ(w->close(), c.closes);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].buttons, MsgBox::SaveDiscardCancel);
        EXPECT_EQ(QFileInfo(ini).isFile(), c.saved);
        if (c.saved) {
            EXPECT_TRUE(QFileInfo(SchemeDir + QStringLiteral("%1/Page0.sch").arg(QLatin1String(c.name))).size() > 0);
        }
        if (!c.closes) {
            EXPECT_TRUE(w->isVisible());
            EXPECT_EQ(SchemeFrame->ActivePage()->Elements.size(), 1u) << "the edits stay";
        }
        SchemeEditMode = false;
        w.reset();
    }
    // Without changes the program closes at once.
    FakeMessageBoxes boxes(MsgBox::IdCancel);
    start();
    boxes.boxes.clear();
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(SchemeInMainWindow, UnsavedSchemeEditsAreAskedAboutBeforeAnotherSchemeLoads)
{
    writeSettings(home);
    home.WriteFile(SchemeDir + QStringLiteral("next.ini"), "[Pages]\nCount=1\n[Page0]\nName=Next\n");
    home.WriteFile(SchemeDir + QStringLiteral("next/Page0.sch"), "");
    struct Case {
        const char *name;
        int answer;
        bool loads;
        bool saved;
    } cases[] = {
        {"save", MsgBox::IdYes, true, true},
        {"discard", MsgBox::IdNo, true, false},
        {"cancel", MsgBox::IdCancel, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString ini = SchemeDir + QStringLiteral("%1.ini").arg(QLatin1String(c.name));
        home.WriteFile(ini, "[Pages]\nCount=1\n[Page0]\nName=First\n");
        home.WriteFile(SchemeDir + QStringLiteral("%1/Page0.sch").arg(QLatin1String(c.name)), "");
        FakeMessageBoxes boxes(c.answer);
        start();
        boxes.boxes.clear();  // what the start said (no database)
        SchemeEditMode = true;
        int asked = 0;
        QString next = ini;
        SchemeFrame->AskLoadPath = [&] {
            ++asked;
            return next;
        };
        SchemeFrame->Button_SchemeLoadClick();  // nothing changed: no question
        EXPECT_TRUE(boxes.boxes.empty());
        ASSERT_EQ(tabs(), QStringList{"First"});
        placeLabel(10);
        next = SchemeDir + QStringLiteral("next.ini");
        SchemeFrame->Button_SchemeLoadClick();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].buttons, MsgBox::SaveDiscardCancel);
        EXPECT_EQ(asked, c.loads ? 2 : 1);
        EXPECT_EQ(tabs(), QStringList{c.loads ? "Next" : "First"});
        // Saved into the scheme it was loaded from, without a dialog.
        EXPECT_EQ(QFileInfo(SchemeDir + QStringLiteral("%1/Page0.sch").arg(QLatin1String(c.name))).size() > 0, c.saved);
        if (!c.loads) {
            EXPECT_EQ(SchemeFrame->ActivePage()->Elements.size(), 1u) << "the edits stay";
        }
        SchemeEditMode = false;
        w.reset();
    }
}
