/*
 * Tests for the main window: reading and writing its settings file with out-of-range values
 * clamped, the window-state store, the caption, the rules for closing, the language menu, the help
 * file lookup, the view buttons with the scheme view, restoring splitters, and the client-mode
 * refresh. Each test builds its window through the fixture, which gives it a fresh home folder and
 * resets the shared globals (AdminMode, MainWindowClosing, the main settings) before and after.
 * The window's quit hook is replaced by a flag, so an accepted close can be checked without ending
 * the test program. Where both are used, settings are loaded first and the form state after them,
 * with the window shown before the splitters are restored.
 */
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "shell/BaseForm.h"
#include "gui/Language.h"
#include "config/NetOptionsFrame.h"
#include "scheme/SchemeFrame.h"
#include "shell/TreeNode.h"
#include "tests/support/TestEnv.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/MainStart.h"
#include "comm/PollingSettings.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <climits>

#include <memory>

namespace {

// Google Test builds this fixture anew for every test, so each test has its own TestHome and its
// own quit flag.
struct MainWindow : ::testing::Test, MainSystem {
    TestHome home;
    bool quit = false;

    // Globals are reset here because an earlier test may have left AdminMode or MainWindowClosing
    // set, and the close tests depend on both.
    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ResetMainSettings();
        AdminMode = false;
        MainWindowClosing = false;
    }
    // The window is ended first and the same globals are reset after, so the next test starts as
    // SetUp leaves it.
    void TearDown() override
    {
        end();
        ResetMainSettings();
        AdminMode = false;
        MainWindowClosing = false;
    }
    TZARVI_MAIN *make()
    {
        // An accepted close sets quit instead of quitting the application, which lets CloseRules
        // compare quit with the expected outcome.
        MainSystem::make()->QuitApplication = [this] { quit = true; };
        return w.get();
    }
    // The language files the build puts together.
    void installLanguages()
    {
        // The .lng files are copied from the build's Data/Lang folder into LangDir; if that folder
        // does not exist, QDir lists nothing and no file is copied.
        const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/");
        for (const QString &f : QDir(built).entryList({QStringLiteral("*.lng")}, QDir::Files))
            QFile::copy(built + f, LangDir + f);
    }
};

}  // namespace

TEST_F(MainWindow, SettingsLoadClampsTimersAndRoundTrips)
{
    // Every timer and limit here is out of range or malformed: RefreshDB=0 is raised to 1 second
    // (a 1000 ms timer), RefreshScheme and MonitorDigit are lowered to their maxima, the
    // non-numeric CountReplyAnswer falls back to 3, and IntervalReplyAnswer=0 becomes 1.
    home.WriteFile(SettingsIniPath,
                   "[ZARVI_MAIN]\nZARVI_MAIN_State=0\nZARVI_MAIN_Width=640\nZARVI_MAIN_Height=480\n"
                   "[Monitor]\nRefreshDB=0\nRefreshScheme=99999999\nMonitorDigit=4000\nFontValueColor=255\n"
                   "FontNameDev=Courier\nActiveChn=0\nTreeNode=7\n"
                   "[Option]\nCountColMonitor=5\nCountReplyAnswer=garbage\nIntervalReplyAnswer=0\nExitOnlyAdmin=0\n"
                   "ExitCommit=0\nLogEvents=1\n"
                   "[Main]\nCloseTray=1\n[View]\nInfo=0\nTree=1\n"
                   "[RestoreDB]\nRestorePointOnStart=0\nPeriodReservationDB=1000000\nCountCopiesReservationDB=9\n");
    TZARVI_MAIN *m = make();
    m->LoadSettings();
    EXPECT_EQ(RefreshDB, 1);
    EXPECT_EQ(Part<QTimer>(m, "TimerRefreshSeries")->interval(), 1000);
    EXPECT_EQ(RefreshScheme, kMaxRefreshSeconds);
    EXPECT_EQ(SchemeFrame->TimerUpdate->interval(), kMaxRefreshSeconds * 1000);
    EXPECT_EQ(MonitorDigit, kMaxMonitorDigits);
    EXPECT_EQ(m->ReservationPeriodHours(), kMaxReservationHours);
    // 1000 hours is 3,600,000,000 ms, which is more than INT_MAX (2,147,483,647), so the timer
    // runs at INT_MAX and stays active rather than being given a value that overflows.
    EXPECT_EQ(Part<QTimer>(m, "TimerReservationDB")->interval(), INT_MAX) << "1000 hours are waited for in steps";
    EXPECT_TRUE(Part<QTimer>(m, "TimerReservationDB")->isActive());
    EXPECT_EQ(MonitorFonts[MarkerValue].Color, 255);
    EXPECT_EQ(MonitorFonts[MarkerDev].Name, QStringLiteral("Courier"));
    EXPECT_FALSE(MonitorActive[MarkerTitle]);
    EXPECT_EQ(m->SelectedNodeIndex, 7);
    EXPECT_EQ(CountColMonitor.load(), 5);
    EXPECT_EQ(CountReplyAnswer.load(), 3);  // not a number: the default
    EXPECT_EQ(IntervalReplyAnswer.load(), 1);
    EXPECT_FALSE(ExitOnlyAdmin);
    EXPECT_TRUE(Part<QAction>(m, "NExit")->isEnabled());
    EXPECT_TRUE(CloseTray);
    EXPECT_FALSE(Part<QToolButton>(m, "BtnViewInfo")->isChecked());
    EXPECT_TRUE(Part<QToolButton>(m, "BtnViewTree")->isChecked());
    EXPECT_EQ(m->CountCopiesReservationDB, 9);
    EXPECT_EQ(m->width(), 640);

    // A few values are changed after loading and then saved, so the file has to show both those
    // changes and the clamped values, not the raw ones that were read.
    MonitorFonts[MarkerMeas].Size = 17;
    CountColMonitor = 4;
    m->PageNumbDevice = 2;
    m->SaveSettings();
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadInteger("Monitor", "RefreshDB", -1), 1);
    EXPECT_EQ(ini.ReadInteger("Monitor", "RefreshScheme", -1), kMaxRefreshSeconds);
    EXPECT_EQ(ini.ReadInteger("Monitor", "FontMeasSize", -1), 17);
    EXPECT_EQ(ini.ReadInteger("Option", "CountColMonitor", -1), 4);
    EXPECT_EQ(ini.ReadInteger("Option", "PageNumbDevice", -1), 2);
    EXPECT_EQ(ini.ReadInteger("Option", "Language", -1), 0);
    // SelectedNodeIndex stays 7 only because the tree is empty; saving keeps the value that was
    // read.
    EXPECT_EQ(ini.ReadInteger("Monitor", "TreeNode", -1), 7);  // nothing selected: left as it was
    EXPECT_FALSE(ini.ReadBool("View", "Info", true));
    EXPECT_EQ(ini.ReadInteger("ZARVI_MAIN", "ZARVI_MAIN_State", -1), 0);
    EXPECT_EQ(ini.ReadString("SysVAR", "DBFilePath", ""), DatabasePath);
    // No password was configured: none is written.
    EXPECT_FALSE(ini.ValueExists("SysVAR", "DBUserPwd"));
}

TEST_F(MainWindow, DatabasePasswordIsWrittenOnlyWhereItWasConfigured)
{
    // The password appears in the file that is read, so saving is expected to write the new one in
    // its place.
    home.WriteFile(SettingsIniPath, "[SysVAR]\nDBUserPwd=secret1\n");
    TZARVI_MAIN *m = make();
    m->LoadSettings();
    EXPECT_EQ(DatabasePassword, QStringLiteral("secret1"));
    DatabasePassword = QStringLiteral("secret2");
    m->SaveSettings();
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString("SysVAR", "DBUserPwd", ""), QStringLiteral("secret2"));
}

TEST_F(MainWindow, MaximisedStateLeavesTheStoredGeometryUnread)
{
    // State 2 is maximised: the window is maximised, and the stored 333 x 222 is not applied, so
    // the size stays what it was before loading.
    home.WriteFile(SettingsIniPath, "[ZARVI_MAIN]\nZARVI_MAIN_State=2\nZARVI_MAIN_Width=333\nZARVI_MAIN_Height=222\n");
    TZARVI_MAIN *m = make();
    const QSize before = m->size();
    m->LoadSettings();
    EXPECT_TRUE(m->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(m->size(), before);
}

TEST_F(MainWindow, WindowStateStoreWinsOverTheSettings)
{
    home.WriteFile(SettingsIniPath, "[ZARVI_MAIN]\nZARVI_MAIN_State=0\nZARVI_MAIN_Width=500\nZARVI_MAIN_Height=400\n");
    // The form-state file says 900 x 600 and the settings file says 500 x 400; LoadFormState runs
    // second, so its size is the one kept.
    home.WriteFile(SetPosIniPath, "[FormState]\nState=0\nLeft=10\nTop=20\nWidth=900\nHeight=600\n");
    TZARVI_MAIN *m = make();
    m->LoadSettings();
    m->LoadFormState();
    EXPECT_EQ(m->size(), QSize(900, 600));
    m->show();
    // The window is shown first so the splitter has room for 300 pixels; SaveFormState then writes
    // that size as SplitterLeft.Position.
    Part<QSplitter>(m, "SplitterLeft")->setSizes({300, 600});
    m->SaveFormState();
    IniFile ini(SetPosIniPath);
    EXPECT_EQ(ini.ReadInteger("RzPropertyStoreZARVI", "SplitterLeft.Position", -1), 300);
}

TEST_F(MainWindow, CaptionShowsClientModeThenAdministrator)
{
    TZARVI_MAIN *m = make();
    // The default caption is Russian; client mode and the administrator each add a suffix, in that
    // order.
    const QString title = QStringLiteral("Автоматизированная система диспетчеризации и регистрации измерений KELMORA®");
    m->UpdateCaption();
    EXPECT_EQ(m->windowTitle(), title);
    m->SetClientMode(true);
    AdminMode = true;
    m->UpdateCaption();
    EXPECT_EQ(m->windowTitle(), title + QStringLiteral("  (Режим клиента)  (Администратор)"));
}

TEST_F(MainWindow, CloseRules)
{
    // One row of the close rules: whether the user is an administrator, whether only the
    // administrator may exit, whether a confirmation is asked, the faked answer, whether the
    // window closes, and how many message boxes appear.
    struct Case {
        bool admin, onlyAdmin, commit;
        int answer;
        bool closes;
        size_t boxes;
    };
    // As the rows show, a non-administrator under onlyAdmin is refused with one box whatever
    // commit is; otherwise commit asks one question and closes only on Yes; without commit the
    // window closes with no box.
    const Case cases[] = {
        {false, true, true, MsgBox::IdYes, false, 1},   // refused: only the administrator
        {false, true, false, MsgBox::IdYes, false, 1},
        {true, true, true, MsgBox::IdYes, true, 1},
        {true, true, true, MsgBox::IdNo, false, 1},
        {false, false, true, MsgBox::IdNo, false, 1},
        {false, false, true, MsgBox::IdYes, true, 1},
        {false, false, false, MsgBox::IdNo, true, 0},  // no question at all
        {true, false, false, MsgBox::IdNo, true, 0},
    };
    // The close box and the exit command must follow the same rules, so every case runs through
    // both.
    for (const bool viaCloseBox : {false, true}) {
        for (const Case &c : cases) {
            // A fresh home per case means the settings file exists only if this case's close wrote
            // it.
            TestHome caseHome;
            SetupFolders(caseHome.ProgramDir());
            // The fake answers every box with the case's answer and records each box, which gives
            // the count and text checked below.
            FakeMessageBoxes boxes(c.answer);
            quit = false;
            MainWindowClosing = false;
            TZARVI_MAIN *m = make();
            AdminMode = c.admin;
            ExitOnlyAdmin = c.onlyAdmin;
            ExitCommit = c.commit;
            m->show();
            if (viaCloseBox)
                m->close();
            else
                m->NExitZARVIClick();
            const std::string what = std::string(viaCloseBox ? "close box" : "exit") + " admin=" + std::to_string(c.admin) +
                                     " onlyAdmin=" + std::to_string(c.onlyAdmin) + " commit=" + std::to_string(c.commit) +
                                     " answer=" + std::to_string(c.answer);
            EXPECT_EQ(quit, c.closes) << what;
            EXPECT_EQ(m->isVisible(), !c.closes) << what;
            EXPECT_EQ(MainWindowClosing.load(), c.closes) << what;
            EXPECT_EQ(boxes.boxes.size(), c.boxes) << what;
            // Settings are written only by an accepted close.
            EXPECT_EQ(QFile::exists(SettingsIniPath), c.closes) << what;
            if (c.onlyAdmin && !c.admin) {
                EXPECT_EQ(boxes.boxes.front().text, QStringLiteral("Завершить программу может только администратор"));
            }
            // The window is ended after each case so the next make() builds a new one.
            end();
        }
    }
}

TEST_F(MainWindow, LanguageMenuSwitchesTextsAndStoresTheBaseName)
{
    installLanguages();
    // This file gives only a name, so it adds a menu item while the program has no texts of its
    // own for it.
    home.WriteFile(LangDir + QStringLiteral("Deutsch.lng"), "[LANG]\nName=Deutsch\n");
    TZARVI_MAIN *m = make();
    // A fixed start time makes the status text comparable in each date format: dd.MM.yyyy in
    // Russian and dd/MM/yyyy in English.
    m->StartTime = QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6));
    m->BuildLanguageMenu();
    const QList<QAction *> items = Part<QActionGroup>(m, "LangGroup")->actions();
    QStringList names;
    for (QAction *a : items)
        names << a->objectName();
    names.sort();
    // Items are named by file base name, so the four names sorted are the three built files and
    // the German one.
    EXPECT_EQ(names, (QStringList{"Deutsch", "English", "Русский", "Український"}));
    auto item = [&](const QString &name) {
        for (QAction *a : items)
            if (a->objectName() == name)
                return a;
        return static_cast<QAction *>(nullptr);
    };
    const QString started = QStringLiteral("03.02.2026 04:05:06");

    m->LangMenuClick(item(QStringLiteral("Русский")));
    EXPECT_EQ(LanguageName, QStringLiteral("Русский"));
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString("TZARVI_MAIN", "Language", ""), QStringLiteral("Русский"));
    EXPECT_EQ(Part<QMenu>(m, "NFile")->title(), QStringLiteral("&Файл"));
    EXPECT_EQ(Part<QToolButton>(m, "BtnViewMonitor")->text(), QStringLiteral("Монитор"));
    EXPECT_TRUE(Part<QLabel>(m, "RzStatusPaneStatrUpTime")->text().endsWith(started));
    EXPECT_TRUE(m->windowTitle().startsWith(QStringLiteral("Автоматизированная")));
    EXPECT_EQ(PollText, QStringLiteral("Опрос"));
    EXPECT_TRUE(item(QStringLiteral("Русский"))->isChecked());
    EXPECT_EQ(NetOptions->Pages()->tabText(0), QStringLiteral("Информация"));

    m->LangMenuClick(item(QStringLiteral("English")));
    EXPECT_EQ(Part<QMenu>(m, "NFile")->title(), QStringLiteral("&File"));
    // The start time in the English form of dates.
    EXPECT_EQ(Part<QLabel>(m, "RzStatusPaneStatrUpTime")->text(), QStringLiteral("Started: 03/02/2026 04:05:06"));
    EXPECT_TRUE(m->windowTitle().startsWith(QStringLiteral("Automated")));
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString("TZARVI_MAIN", "Language", ""), QStringLiteral("English"));

    // A language the program does not know changes only the name.
    m->LangMenuClick(item(QStringLiteral("Deutsch")));
    EXPECT_EQ(LanguageName, QStringLiteral("Deutsch"));
    EXPECT_EQ(Part<QMenu>(m, "NFile")->title(), QStringLiteral("&File"));
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString("TZARVI_MAIN", "Language", ""), QStringLiteral("English"));

    // The Ukrainian item speaks of its language in its own words; the file's base name is
    // what is chosen and stored.
    EXPECT_EQ(item(QStringLiteral("Український"))->text(), QStringLiteral("Українська"));
    m->LangMenuClick(item(QStringLiteral("Український")));
    EXPECT_EQ(LanguageName, QStringLiteral("Український"));
    EXPECT_EQ(Part<QMenu>(m, "NFile")->title(), QStringLiteral("&Файл"));
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString("TZARVI_MAIN", "Language", ""), QStringLiteral("Український"));
}

// Lookup order as traced here: nothing found gives an empty path and a hidden help action;
// ZARVI.hlp is used on its own; for Russian, zarvi_ru.hlp comes before it and zarvi_ru.chm before
// both; English has no _ru files, so ZARVI.hlp is used again.
TEST_F(MainWindow, HelpFileLookupOrder)
{
    TZARVI_MAIN *m = make();
    LanguageName = QStringLiteral("Русский");
    EXPECT_EQ(m->FindHelpFile(), QString());
    EXPECT_FALSE(Part<QAction>(m, "HelpLaunchAction")->isVisible());
    home.WriteFile(HelpDir + QStringLiteral("ZARVI.hlp"), "x");
    EXPECT_EQ(m->FindHelpFile(), HelpDir + QStringLiteral("ZARVI.hlp"));
    home.WriteFile(HelpDir + QStringLiteral("zarvi_ru.hlp"), "x");
    EXPECT_EQ(m->FindHelpFile(), HelpDir + QStringLiteral("zarvi_ru.hlp"));
    home.WriteFile(HelpDir + QStringLiteral("zarvi_ru.chm"), "x");
    EXPECT_EQ(m->FindHelpFile(), HelpDir + QStringLiteral("zarvi_ru.chm"));
    LanguageName = QStringLiteral("English");
    EXPECT_EQ(m->FindHelpFile(), HelpDir + QStringLiteral("ZARVI.hlp"));
}

// Each button's state is set before its handler is called directly, since the handlers act on the
// state they find.
TEST_F(MainWindow, ViewButtonsAndSchemeView)
{
    TZARVI_MAIN *m = make();
    m->resize(1200, 800);
    m->show();
    // Tree button up collapses the tree pane; down restores at least 214 pixels.
    Part<QToolButton>(m, "BtnViewTree")->setChecked(false);
    m->BtnViewTreeClick();
    EXPECT_EQ(Part<QSplitter>(m, "SplitterLeft")->sizes().first(), 0);
    EXPECT_FALSE(Part<QAction>(m, "NStructure")->isChecked());
    // The hot spot reopens the tree pane, checks its button again, and gives the pane a width
    // above 10.
    m->RzSplittrLeftHotSpotClick();
    EXPECT_TRUE(Part<QToolButton>(m, "BtnViewTree")->isChecked());
    EXPECT_GT(Part<QSplitter>(m, "SplitterLeft")->sizes().first(), 10);

    // Scheme view suspends the other views and restores the panes it found.
    Part<QToolButton>(m, "BtnViewMonitor")->setChecked(false);
    // The monitor half is hidden before the scheme view opens, so that leaving the scheme view has
    // to restore it hidden, not shown.
    Part<QSplitter>(m, "RzSplitterTop")->widget(1)->hide();
    Part<QToolButton>(m, "BtnViewInfo")->setChecked(false);
    Part<QToolButton>(m, "BtnViewScheme")->setChecked(true);
    m->BtnViewSchemeClick();
    EXPECT_TRUE(SchemeFrame->isVisible());
    EXPECT_FALSE(Part<QToolButton>(m, "BtnViewChart")->isEnabled());
    EXPECT_FALSE(Part<QSplitter>(m, "SplitterLeft")->widget(0)->isVisible());
    Part<QToolButton>(m, "BtnViewScheme")->setChecked(false);
    m->BtnViewSchemeClick();
    EXPECT_FALSE(SchemeFrame->isVisible());
    EXPECT_TRUE(Part<QToolButton>(m, "BtnViewChart")->isEnabled());
    EXPECT_TRUE(Part<QSplitter>(m, "RzSplitterTop")->widget(0)->isVisible());
    EXPECT_FALSE(Part<QSplitter>(m, "RzSplitterTop")->widget(1)->isVisible());
    EXPECT_EQ(Part<QSplitter>(m, "SplitterRight")->sizes().last(), 0);  // info up: fully collapsed
}

// With a 1200 x 800 window, the stored 250 and 700 are read before show but are only applied by
// LoadFormState once the window is laid out, and the properties pane keeps a non-zero width.
TEST_F(MainWindow, SplitterPositionsReadBeforeTheWindowIsShownApplyOnceItIsLaidOut)
{
    // Applied to a splitter that has no size yet, a position would collapse a pane.
    home.WriteFile(SettingsIniPath, "[ZARVI_MAIN]\nZARVI_MAIN_State=0\nZARVI_MAIN_Width=1200\nZARVI_MAIN_Height=800\n"
                                    "[SplitterLeft]\nPosition=250\n[SplitterRight]\nPosition=700\n");
    TZARVI_MAIN *m = make();
    m->LoadSettings();
    m->show();
    m->LoadFormState();
    EXPECT_EQ(Part<QSplitter>(m, "SplitterLeft")->sizes().first(), 250);
    EXPECT_EQ(Part<QSplitter>(m, "SplitterRight")->sizes().first(), 700);
    EXPECT_GT(Part<QSplitter>(m, "SplitterRight")->sizes().last(), 0);
}

// The refresh handler stops its timer when the tree is empty, selects the top node when nothing is
// selected, and restarts the timer only in client mode.
TEST_F(MainWindow, ClientModeRefreshSelectsTheTopNodeFirst)
{
    TZARVI_MAIN *m = make();
    m->show();
    m->SetClientMode(true);
    // An empty tree: nothing to refresh, the timer stays off.
    m->TimerRefreshSeriesTimer();
    EXPECT_FALSE(Part<QTimer>(m, "TimerRefreshSeries")->isActive());
    // A tree without a selection: the top node is selected and shown, the timer runs again.
    auto *root = new TTreeNode(TreeOf(m));
    root->SetText(QStringLiteral("Сеть"));
    TreeOf(m)->setCurrentItem(nullptr);
    TreeOf(m)->clearSelection();
    m->TimerRefreshSeriesTimer();
    EXPECT_EQ(m->SelectedNode(), root);
    EXPECT_EQ(m->SelectedLevel, 0);
    EXPECT_TRUE(NetOptions->isVisible());
    EXPECT_TRUE(Part<QTimer>(m, "TimerRefreshSeries")->isActive());
    // Out of client mode the timer is not started again.
    m->SetClientMode(false);
    m->TimerRefreshSeriesTimer();
    EXPECT_FALSE(Part<QTimer>(m, "TimerRefreshSeries")->isActive());
}
