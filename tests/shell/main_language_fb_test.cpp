// One language throughout: the network the user has not renamed is named in the chosen
// language, and a switch of language renames what the window shows at once.

#include "config/DeviceOptionsFrame.h"
#include "config/NetOptionsFrame.h"
#include "core/ShownTime.h"
#include "platform/IniFile.h"
#include "shell/MainChart.h"
#include "shell/Splash.h"
#include "tests/shell/StarterStart.h"
#include "tests/shell/MainParts.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>

namespace {

struct Language : StarterStart {
    void SetUp() override
    {
        StarterStart::SetUp();
        IniFile ini(SettingsIniPath);
        ini.WriteString(QStringLiteral("TZARVI_MAIN"), QStringLiteral("Language"), QStringLiteral("Український"));
    }
    void choose(const QString &language)
    {
        for (QAction *a : Part<QActionGroup>(w, "LangGroup")->actions())
            if (a->objectName() == language) {
                w->LangMenuClick(a);
                return;
            }
        ADD_FAILURE() << "no language " << language.toStdString();
    }
    QString rootText() const { return TreeOf(w)->topLevelItem(0)->text(0); }
    QString axisFormat() const
    {
        const auto axes = ChartOf(w)->chart()->axes(Qt::Horizontal);
        return axes.isEmpty() ? QString() : static_cast<QDateTimeAxis *>(axes.first())->format();
    }
};

}  // namespace

TEST_F(Language, NetworkFollowsTheLanguageUntilTheUserNamesIt)
{
    TZARVI_MAIN *m = start();
    ASSERT_EQ(LanguageName, QStringLiteral("Український"));
    ASSERT_EQ(m->SelectedLevel, 0);
    EXPECT_EQ(rootText(), QStringLiteral("Мережа"));
    EXPECT_EQ(NetOptions->NetName->text(), QStringLiteral("Мережа"));
    EXPECT_EQ(NetOptions->NetDscr->toPlainText(), QStringLiteral("Глобальна мережа"));

    choose(QStringLiteral("English"));
    EXPECT_EQ(rootText(), QStringLiteral("Network"));
    EXPECT_EQ(NetOptions->NetName->text(), QStringLiteral("Network"));
    EXPECT_EQ(NetOptions->NetDscr->toPlainText(), QStringLiteral("Global network"));
    EXPECT_EQ(NetOptions->RzComboBoxlMeasInterval->itemText(0), QStringLiteral("year"));
    // Showing them wrote nothing: the names are still the language's.
    EXPECT_FALSE(IniFile(SettingsIniPath).ValueExists(QStringLiteral("Net"), QStringLiteral("NetName")));
    EXPECT_FALSE(IniFile(SettingsIniPath).ValueExists(QStringLiteral("Net"), QStringLiteral("NetDscr")));

    // A name of the user's own stays in every language.
    AdminMode = true;
    m->RefreshSelectedNode();
    NetOptions->NetName->setText(QStringLiteral("Котельня №2"));
    EXPECT_EQ(rootText(), QStringLiteral("Котельня №2"));
    choose(QStringLiteral("Русский"));
    EXPECT_EQ(rootText(), QStringLiteral("Котельня №2"));
    EXPECT_EQ(NetOptions->NetName->text(), QStringLiteral("Котельня №2"));
    EXPECT_EQ(NetOptions->NetDscr->toPlainText(), QStringLiteral("Глобальная сеть"));
    m = restart();
    EXPECT_EQ(rootText(), QStringLiteral("Котельня №2"));
}

TEST_F(Language, SwitchRenamesTheShownPanelTimesAndAboutWindowAtOnce)
{
    TZARVI_MAIN *m = start();
    QTreeWidgetItem *module = moduleNode();
    ASSERT_NE(module, nullptr);
    TreeOf(m)->setCurrentItem(module);
    ASSERT_TRUE(DeviceOptions->isVisible());
    EXPECT_EQ(DeviceOptions->RzComboBoxlMeasInterval->itemText(0), QStringLiteral("рік"));
    EXPECT_TRUE(axisFormat().startsWith(QStringLiteral("dd.MM.yyyy")));

    choose(QStringLiteral("English"));
    EXPECT_TRUE(DeviceOptions->isVisible());
    EXPECT_EQ(DeviceOptions->RzComboBoxlMeasInterval->itemText(0), QStringLiteral("year"));
    EXPECT_EQ(axisFormat(), ShownDateFormat() + QStringLiteral("<br>") + ShownTimeFormat());
    EXPECT_TRUE(axisFormat().startsWith(QStringLiteral("dd/MM/yyyy")));
    EXPECT_TRUE(Part<QLabel>(m, "RzStatusPaneStatrUpTime")->text().endsWith(ShownDateTime(m->StartTime)));

    // The About window is the start-up window shown again: in the language chosen since.
    TSplashScreen splash;
    splash.TimerWaitBD->stop();
    ASSERT_EQ(LanguageName, QStringLiteral("English"));  // the start-up window read the choice
    choose(QStringLiteral("Русский"));
    m->AboutClick();
    auto *title = splash.findChild<QLabel *>(QStringLiteral("ZARVI_name_full"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->text().startsWith(QStringLiteral("Автоматизированная")));
    EXPECT_EQ(DeviceOptions->RzComboBoxlMeasInterval->itemText(0), QStringLiteral("год"));
}
