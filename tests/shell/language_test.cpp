/*
 * Checks two things: that a language file's section for a widget class sets the texts of that
 * class's named controls, and that the splash screen picks the start-up language from the settings
 * file. TLangProbe holds one control of each kind the file addresses. The LanguageFiles fixture
 * sets up the program's folders in a scratch home before each test, so LangDir and SettingsIniPath
 * lead there.
 */
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "gui/Language.h"
#include "shell/Splash.h"
#include "tests/support/TestEnv.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

// Each control's object name is the key prefix the language file uses. The fixed label carries
// zarviNoLang, so it must keep its text even though the file has a LabelValue.Caption key. The
// group carries zarviItems, so its radio buttons take Items0, Items1 and so on in child order.
class TLangProbe : public QWidget {
    Q_OBJECT
public:
    TLangProbe()
    {
        auto *l = new QVBoxLayout(this);
        btn = new QPushButton("old", this);
        btn->setObjectName("BtnStart");
        label = new QLabel("old", this);
        label->setObjectName("LabelName");
        fixed = new QLabel("value 12.5", this);
        fixed->setObjectName("LabelValue");
        fixed->setProperty("zarviNoLang", true);
        edit = new QLineEdit(this);
        edit->setObjectName("EditIP");
        check = new QCheckBox("old", this);
        check->setObjectName("CheckSave");
        group = new QGroupBox("group", this);
        group->setObjectName("GroupMonitor");
        group->setProperty("zarviItems", true);
        auto *gl = new QVBoxLayout(group);
        for (int i = 0; i < 3; ++i)
            gl->addWidget(new QRadioButton("r", group));
        tabs = new QTabWidget(this);
        tabs->setObjectName("PageControl");
        // The page is created without a parent and addTab gives it to the tab widget. Its tab text
        // comes from the page's own name (TabSheetParams), not from PageControl.
        auto *page = new QWidget;
        page->setObjectName("TabSheetParams");
        tabs->addTab(page, "old");
        // The action and the menu are never put in the layout; they are children of the probe
        // only, yet the test still expects their texts set.
        action = new QAction("old", this);
        action->setObjectName("StartAutoRequest");
        menu = new QMenu("old", this);
        menu->setObjectName("NFile");
        for (QWidget *w : {static_cast<QWidget *>(btn), static_cast<QWidget *>(label), static_cast<QWidget *>(fixed),
                           static_cast<QWidget *>(edit), static_cast<QWidget *>(check), static_cast<QWidget *>(group),
                           static_cast<QWidget *>(tabs)})
            l->addWidget(w);
    }
    QPushButton *btn;
    QLabel *label;
    QLabel *fixed;
    QLineEdit *edit;
    QCheckBox *check;
    QGroupBox *group;
    QTabWidget *tabs;
    QAction *action;
    QMenu *menu;
};

struct LanguageFiles : ::testing::Test {
    TestHome home;
    void SetUp() override { SetupFolders(home.ProgramDir()); }
};

TEST_F(LanguageFiles, ApplyLanguageSetsNamedControlsFromTheClassSection)
{
    home.WriteFile(LangDir + QStringLiteral("Русский.lng"),
                   QStringLiteral("[LANG]\nName=Русский\n[tlangprobe]\nBtnStart.Caption=Старт\nBtnStart.Hint=Запуск опроса\n"
                                  "EditIP.Hint=Адрес\nCheckSave.Caption=Сохранять\nGroupMonitor.Caption=Монитор\n"
                                  "GroupMonitor.Items0=Первый\nGroupMonitor.Items1=Второй\nTabSheetParams.Caption=Параметры\n"
                                  "StartAutoRequest.Caption=Пуск\nNFile.Caption=Файл\nLabelValue.Caption=не трогать\n")
                       .toUtf8());
    LanguageName = QStringLiteral("Русский");
    TLangProbe w;
    ApplyLanguage(&w);
    EXPECT_EQ(w.btn->text(), QStringLiteral("Старт"));
    EXPECT_EQ(w.btn->toolTip(), QStringLiteral("Запуск опроса"));
    EXPECT_EQ(w.label->text(), "");  // missing key blanks the caption
    EXPECT_EQ(w.fixed->text(), "value 12.5");
    EXPECT_EQ(w.edit->toolTip(), QStringLiteral("Адрес"));
    EXPECT_EQ(w.check->text(), QStringLiteral("Сохранять"));
    EXPECT_EQ(w.group->title(), QStringLiteral("Монитор"));
    const auto radios = w.group->findChildren<QRadioButton *>();
    EXPECT_EQ(radios[0]->text(), QStringLiteral("Первый"));
    EXPECT_EQ(radios[1]->text(), QStringLiteral("Второй"));
    EXPECT_EQ(radios[2]->text(), "");  // more items than keys
    EXPECT_EQ(w.tabs->tabText(0), QStringLiteral("Параметры"));
    EXPECT_EQ(w.action->text(), QStringLiteral("Пуск"));
    EXPECT_EQ(w.menu->title(), QStringLiteral("Файл"));
}

TEST_F(LanguageFiles, StoredLanguageSelectsTheStartupLanguageAndIsStoredAsTheFileName)
{
    // A missing key falls back to Український, but an unknown name such as Deutsch falls back to
    // English.
    struct Case { const char *stored; const char *expected; };
    const Case cases[] = {
        {"Русский", "Русский"},
        {"Український", "Український"},
        {nullptr, "Український"},
        {"English", "English"},
        {"Deutsch", "English"},
    };
    for (const Case &c : cases) {
        {
            IniFile ini(SettingsIniPath);
            if (c.stored)
                ini.WriteString("TZARVI_MAIN", "Language", QString::fromUtf8(c.stored));
            else
                ini.DeleteKey("TZARVI_MAIN", "Language");
        }
        // Building the splash alone chooses LanguageName and writes it back to the settings file,
        // even when the key was absent or unknown.
        TSplashScreen splash;
        EXPECT_EQ(LanguageName, QString::fromUtf8(c.expected)) << (c.stored ? c.stored : "(none)");
        IniFile ini(SettingsIniPath);
        EXPECT_EQ(ini.ReadString("TZARVI_MAIN", "Language", ""), QString::fromUtf8(c.expected));
        // In every case the splash starts TimerWaitBD with a 3000 ms interval.
        EXPECT_TRUE(splash.TimerWaitBD->isActive());
        EXPECT_EQ(splash.TimerWaitBD->interval(), 3000);
    }
}

#include "language_test.moc"
