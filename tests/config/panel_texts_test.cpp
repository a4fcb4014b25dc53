// Every control of the panels and dialogs that shows a text gets one from each of the
// three language files the build puts together (a missing key would blank it).

#include "config/COM_settings_frm.h"
#include "config/ChannelOptionsFrame.h"
#include "config/ChartLookControls.h"
#include "config/DeviceOptionsFrame.h"
#include "config/NewDeviceAddForm.h"
#include "config/OptionsFrm.h"
#include "gui/Language.h"
#include "config/DomainOptionsFrame.h"
#include "config/NetOptionsFrame.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "tests/support/TestEnv.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <array>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The names of the controls of window whose text is empty.
QStringList blankTexts(QWidget *window)
{
    // Collects the object names of controls that would show nothing; an empty list means every
    // control checked here has a text.
    QStringList blank;
    // findChildren walks all descendants, not just direct children, so controls nested in group
    // boxes and tab pages are checked too.
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Qt's own parts (the tab bar's scroll buttons) have no text of ours.
        if (w->objectName().isEmpty() || w->property("zarviNoLang").toBool() || qobject_cast<QTabBar *>(w->parentWidget()))
            continue;
        // The non-empty placeholder means a control only counts as blank when it is a label,
        // button or group box whose own text is empty; any other widget, a label showing a pixmap
        // or a button with an icon keeps "x" and is never reported.
        QString text = QStringLiteral("x");
        if (auto *l = qobject_cast<QLabel *>(w); l && l->pixmap().isNull())
            text = l->text();
        else if (auto *b = qobject_cast<QAbstractButton *>(w); b && b->icon().isNull())
            text = b->text();
        else if (auto *g = qobject_cast<QGroupBox *>(w))
            text = g->title();
        // The widget's name identifies it in the failure message; unnamed widgets were already
        // skipped above.
        if (text.isEmpty())
            blank << w->objectName();
        // A tab caption is separate from the tab widget's own text, which stays "x"; an empty
        // caption is reported under the name of the page it labels.
        if (auto *tabs = qobject_cast<QTabWidget *>(w))
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->tabText(i).isEmpty())
                    blank << tabs->widget(i)->objectName();
    }
    return blank;
}

}  // namespace

TEST(PanelTexts, EveryLanguageCarriesEveryText)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    // If ZARVI_BUILD_DIR is unset the folder becomes "/Data/Lang/", and the count check below
    // stops the test, printing that path.
    const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/");
    const QStringList files = QDir(built).entryList({QStringLiteral("*.lng")}, QDir::Files);
    // Exactly three language files must come out of the build; more or fewer stops the test before
    // any window is made.
    ASSERT_EQ(files.size(), 3) << built.toStdString();
    // Factories rather than ready windows, so each language gets freshly built windows.
    const std::vector<std::pair<const char *, std::function<QWidget *()>>> windows = {
        {"TChanOptions", [] { return new TChanOptions(nullptr); }},
        {"TDomainOptions", [] { return new TDomainOptions(nullptr); }},
        {"TNetOptions", [] { return new TNetOptions(nullptr); }},
        {"TDeviceOptions", [] { return new TDeviceOptions(nullptr); }},
        {"TCOMSettings", [] { return new TCOMSettings(nullptr); }},
        {"TNDAForm", [] { return new TNDAForm(nullptr, nullptr); }},
        {"TAppOptions", [] { return new TAppOptions(nullptr); }},
    };
    // Each pair is a section and a key that must have a non-empty value in every language file.
    const char *messages[][2] = {{"TChanOptions", "MsgUpperLessBottom"}, {"TChanOptions", "MsgNotSavedDb"},
                                 {"TChanOptions", "MsgSoundNotFound"},  {"TDomainOptions", "MsgNotSavedIni"},
                                 {"TNetOptions", "MsgUpperLessBottom"}, {"Common", "MsgDate"},
                                 {"Common", "MsgMinute"},             {"TDeviceOptions", "MsgMoveDuplicat"},
                                 {"TDeviceOptions", "MsgMovePolling"},
                                 {"TDeviceOptions", "MsgInterrPeriodMin"}, {"TCOMSettings", "TCOMSettings.Caption"},
                                 {"TComSettings", "MsgDevDescrNotFound"}, {"TComSettings", "MsgPacketError"},
                                 {"TNDAForm", "NDAForm.Caption"},     {"TNDAForm", "MsgWrongDeviceId"}};
    // The options window's messages.
    std::vector<std::array<const char *, 2>> optionMessages;
    // All of the options window's message keys live in the TAppOptions section, so the pairs are
    // built in a loop.
    for (const char *key : {"MsgWindowAppOptions", "MsgOnlyAfterRestarted", "MsgTADFormClose", "MsgDbFound", "MsgDbNotFound",
                            "MsgAllDataLost", "MsgRestartProgram", "MsgMessage", "MsgWarning", "MsgGarbageCleanDB",
                            "MsgRestoreDB", "MsgCreateRestorePoint", "MsgRestoreOk", "MsgRestoreDB1", "MsgRestoreDB2",
                            "MsgNoPortSelected", "MsgCanNotConnectToDb", "MsgErrorCode", "MsgShortDescription",
                            "MsgDescription", "MsgServerDbMaintenance", "MsgDeleteFailed", "MsgCompactFailed",
                            "MsgMissingDbFile", "MsgBackupFailed", "MsgRestoreFailed", "MsgDbNotReopened",
                            "MsgSettingsNotSaved", "MsgPasswordNotSaved", "MsgTimedOut", "MsgWorkTest", "MsgWorkDelete",
                            "MsgWorkCompact", "MsgWorkCopy", "MsgWorkRestore", "MsgWorkSend", "MsgErrorRowNotSaved",
                            "MsgWrongErrorCode", "MsgDeleteRecord"})
        optionMessages.push_back({"TAppOptions", key});
    for (const QString &f : files) {
        // QFile::copy refuses to overwrite an existing file, so any earlier copy is removed first.
        QFile::remove(LangDir + f);
        ASSERT_TRUE(QFile::copy(built + f, LangDir + f));
        // The language is chosen by the file's base name, e.g. "English.lng" gives "English".
        LanguageName = QFileInfo(f).completeBaseName();
        OpenLanguageFile();
        for (const auto &[name, make] : windows) {
            // The unique_ptr deletes each window before the next is made, since none has a parent.
            std::unique_ptr<QWidget> w(make());
            ApplyLanguage(w.get());
            // The second blankTexts call sits in the failure message, so it runs only when the
            // expectation fails.
            EXPECT_TRUE(blankTexts(w.get()).isEmpty()) << f.toStdString() << " " << name << ": "
                                                       << blankTexts(w.get()).join(QLatin1Char(' ')).toStdString();
        }
        // The copied file is read directly, so a key passes only if this file itself carries it.
        IniFile ini(LangDir + f);
        for (const auto &m : messages)
            EXPECT_FALSE(ini.ReadString(QLatin1String(m[0]), QLatin1String(m[1]), QString()).isEmpty()) << f.toStdString() << m[1];
        for (const auto &m : optionMessages)
            EXPECT_FALSE(ini.ReadString(QLatin1String(m[0]), QLatin1String(m[1]), QString()).isEmpty()) << f.toStdString() << m[1];
        // Fixed names shown in the file's words: every colour of a colour box and every
        // chart theme, none left at the program's English name but in the English file.
        std::unique_ptr<TChanOptions> panel(new TChanOptions(nullptr));
        ApplyLanguage(panel.get());
        // The theme box is filled explicitly here, before its items are inspected below.
        panel->Look->FillThemes();
        const bool english = f == QStringLiteral("English.lng");
        for (QComboBox *box : {panel->cbColorChartCh, panel->Look->ComboBoxTheme})
            for (int i = 0; i < box->count(); ++i) {
                // Each item keeps its language key in kLangKeyRole; an item with no key is not
                // looked up in the file.
                const QString key = box->itemData(i, kLangKeyRole).toString();
                if (box == panel->cbColorChartCh && key.isEmpty())
                    continue;  // the item that opens the colour dialog
                EXPECT_TRUE(key.isEmpty() || !ini.ReadString(QStringLiteral("Common"), key, QString()).isEmpty())
                    << f.toStdString() << " " << key.toStdString();
                // In a non-English file an item made only of ASCII letters and spaces counts as
                // left in English: "Dark Blue" would fail, a Cyrillic name passes; "Qt" is exempt.
                if (!english && box->itemText(i) != QStringLiteral("Qt")) {
                    EXPECT_FALSE(QRegularExpression(QStringLiteral("^[A-Za-z ]+$")).match(box->itemText(i)).hasMatch())
                        << f.toStdString() << " " << box->itemText(i).toStdString();
                }
            }
        // Theme i takes its name from key MsgChartTheme<i>: with three themes, MsgChartTheme0 to
        // MsgChartTheme2 must exist in Common.
        for (int i = 0; i < panel->Look->ComboBoxTheme->count(); ++i)
            EXPECT_FALSE(ini.ReadString(QStringLiteral("Common"), QStringLiteral("MsgChartTheme%1").arg(i), QString()).isEmpty())
                << f.toStdString() << i;
        // The reporter's template captions are looked up in the TReporter section and must be
        // non-empty in each file.
        for (const char *key : {"MsgTemplateValues", "MsgTemplateErrors"})
            EXPECT_FALSE(ini.ReadString(QStringLiteral("TReporter"), QLatin1String(key), QString()).isEmpty()) << f.toStdString() << key;
    }
}
