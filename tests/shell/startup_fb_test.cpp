#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "shell/BaseForm.h"
#include "tests/shell/MainStart.h"
#include "tests/support/TestEnv.h"
#include "tests/shell/MainParts.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

using Startup = MainStart;

TEST_F(Startup, WithoutADatabaseTheProgramRunsInSafeMode)
{
    // A settings file with garbage and a database path that does not exist.
    home.WriteFile(SettingsIniPath, QByteArray("[SysVAR]\nDBFilePath=") + (home.Root() + "missing/KLDBase.fdb").toUtf8()
                                        + "\n[Monitor]\nAutoRefresh=1\nRefreshDB=abc\n\x01\x02garbage\n[TZARVI_MAIN]\n"
                                          "Language=Русский\n[Dispatcher]\nStartAutoRequest=1\n");
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = start();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Error);
    EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Критическая ошибка"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("БД не открыта. Приложение будет работать в безопасном режиме"));
    EXPECT_TRUE(SafeMode.load());
    EXPECT_TRUE(m->isVisible());
    EXPECT_EQ(TreeOf(m)->topLevelItemCount(), 0);
    EXPECT_EQ(m->Dispatcher(), nullptr);
    EXPECT_EQ(m->RootDomain(), nullptr);
    for (QToolButton *b : {Part<QToolButton>(m, "ButtonLogerImportData"), Part<QToolButton>(m, "ButtonDevParam"), Part<QToolButton>(m, "ButtonGenerat")})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    for (QMenu *menu : {Part<QMenu>(m, "NContr"), Part<QMenu>(m, "NDB"), Part<QMenu>(m, "NReport")})
        EXPECT_FALSE(menu->menuAction()->isEnabled()) << menu->objectName().toStdString();
    EXPECT_FALSE(Part<QAction>(m, "ReporterAct")->isEnabled());
    EXPECT_FALSE(Part<QAction>(m, "RescanAct")->isEnabled());
    EXPECT_FALSE(m->ClientMode());
    EXPECT_FALSE(Part<QAction>(m, "NAdminExit")->isEnabled());
    // The command state of an operator without a selection, not the controls' first state.
    for (QAction *a : {Part<QAction>(m, "AdjusterScheme"), Part<QAction>(m, "NTreeSearch"), Part<QAction>(m, "NParamDev"), Part<QAction>(m, "NDataLogger"), Part<QAction>(m, "NParam"), Part<QAction>(m, "NTreeAdd")})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_TRUE(Part<QAction>(m, "NAdminEnter")->isEnabled());
    EXPECT_EQ(RefreshDB, 10);
    // Polling is not started in safe mode, and the start command starts nothing.
    EXPECT_FALSE(Part<QTimer>(m, "TimerFirstStart")->isActive());
    EXPECT_TRUE(Part<QAction>(m, "StartAutoRequest")->isEnabled());
    m->StartPolling();
    EXPECT_TRUE(Part<QAction>(m, "StartAutoRequest")->isEnabled());
    // The saved language was applied and the start time is shown.
    EXPECT_EQ(LanguageName, QStringLiteral("Русский"));
    EXPECT_TRUE(Part<QLabel>(m, "RzStatusPaneStatrUpTime")->text().startsWith(QStringLiteral("Запуск: ")));
    EXPECT_EQ(Part<QLabel>(m, "RzStatusPaneStatrUpTime")->text(), QStringLiteral("Запуск: ") + m->StartTime.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    // A first start writes that it happened.
    EXPECT_FALSE(IniFile(SettingsIniPath).ReadBool("Main", "FirstStart", true));
}

TEST_F(Startup, LanguageFileMissingKeysAndUnknownStoredLanguage)
{
    // A stored name without a file selects the first file found; a file that lacks keys
    // gives empty captions and the built-in texts of the messages.
    QDir(LangDir).removeRecursively();
    QDir().mkpath(LangDir);
    home.WriteFile(LangDir + QStringLiteral("English.lng"), "[LANG]\nName=English\n");
    home.WriteFile(SettingsIniPath, "[TZARVI_MAIN]\nLanguage=Klingon\n");
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = start();
    EXPECT_EQ(LanguageName, QStringLiteral("English"));
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString("TZARVI_MAIN", "Language", ""), QStringLiteral("English"));
    EXPECT_EQ(Part<QMenu>(m, "NFile")->title(), QString());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Критическая ошибка"));
}

TEST_F(Startup, NoLanguageFileKeepsTheBuiltInTextsAndIsLogged)
{
    QDir(LangDir).removeRecursively();
    QDir().mkpath(LangDir);
    home.WriteFile(SettingsIniPath, "[Option]\nLogEvents=1\n[TZARVI_MAIN]\nLanguage=English\n");
    TheAppLog.Close();  // an earlier test of this process may have it open elsewhere
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = start();
    EXPECT_TRUE(m->isVisible());
    ASSERT_EQ(boxes.boxes.size(), 1u);  // the missing database, with the built-in texts
    EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Критическая ошибка"));
    EXPECT_TRUE(home.ReadFile(DataDir + QStringLiteral("Log.txt")).contains("Language file not found: "));
}
