// One language throughout: the network the user has not renamed is named in the chosen
// language, and a switch of language renames what the window shows at once: error texts,
// Qt's own buttons, dialogs and calendars, and the names the program shows for fixed values.

#include "config/ChannelOptionsFrame.h"
#include "config/ChartLookControls.h"
#include "config/DeviceOptionsFrame.h"
#include "config/NetOptionsFrame.h"
#include "core/MainSettings.h"
#include "core/ShownTime.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/gui/WidgetMessageBox.h"
#include "scheme/PropertyInspector.h"
#include "scheme/SchemeFrame.h"
#include "scheme/SchemeMode.h"
#include "shell/MainChart.h"
#include "shell/ReporterFrm.h"
#include "shell/report/ReportPreview.h"
#include "shell/Splash.h"
#include "shell/TreeNode.h"
#include "shell/report/PreparedReport.h"
#include "tests/shell/ReportTestDb.h"
#include "tests/shell/StarterStart.h"
#include "tests/shell/MainParts.h"
#include "tests/core/ModelTestDb.h"
#include "tests/support/Dialogs.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/Waiting.h"
#include "tests/support/Typing.h"

#include <QAction>
#include <QActionGroup>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeAxis>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

struct Language : StarterStart {
    void SetUp() override
    {
        StarterStart::SetUp();
        // This runs after the base SetUp and before any start(), so the program reads Український
        // as its language at start-up. Tests that want another language overwrite this same key
        // before their own start().
        IniFile ini(SettingsIniPath);
        ini.WriteString(QStringLiteral("TZARVI_MAIN"), QStringLiteral("Language"), QStringLiteral("Український"));
    }
    // Finds the LangGroup action whose objectName is the stored language name and hands it to
    // LangMenuClick, as a menu click would. The objectName is the stored form (Український), not
    // the shown text (Українська). An unknown name records a failure and changes nothing.
    void choose(const QString &language)
    {
        for (QAction *a : Part<QActionGroup>(w, "LangGroup")->actions())
            if (a->objectName() == language) {
                w->LangMenuClick(a);
                return;
            }
        ADD_FAILURE() << "no language " << language.toStdString();
    }
    // The first top-level item of the main tree is the network node, so this is the network's
    // shown name.
    QString rootText() const { return TreeOf(w)->topLevelItem(0)->text(0); }
    // Gives the format of the chart's first horizontal axis, read as a QDateTimeAxis. It returns
    // an empty string when the chart has no horizontal axis, so a check fails instead of crashing.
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
    // Level 0 is the network, so NetOptions is the panel shown and its name and description can be
    // read.
    ASSERT_EQ(m->SelectedLevel, 0);
    EXPECT_EQ(rootText(), QStringLiteral("Мережа"));
    EXPECT_EQ(NetOptions->NetName->text(), QStringLiteral("Мережа"));
    EXPECT_EQ(NetOptions->NetDscr->toPlainText(), QStringLiteral("Глобальна мережа"));

    choose(QStringLiteral("English"));
    EXPECT_EQ(rootText(), QStringLiteral("Network"));
    EXPECT_EQ(NetOptions->NetName->text(), QStringLiteral("Network"));
    EXPECT_EQ(NetOptions->NetDscr->toPlainText(), QStringLiteral("Global network"));
    // The measure-interval box is worded anew as well, not just the names.
    EXPECT_EQ(NetOptions->RzComboBoxlMeasInterval->itemText(0), QStringLiteral("year"));
    // Showing them wrote nothing: the names are still the language's.
    EXPECT_FALSE(IniFile(SettingsIniPath).ValueExists(QStringLiteral("Net"), QStringLiteral("NetName")));
    EXPECT_FALSE(IniFile(SettingsIniPath).ValueExists(QStringLiteral("Net"), QStringLiteral("NetDscr")));

    // A name of the user's own stays in every language.
    AdminMode = true;
    // The node is refreshed after AdminMode is set, so the panel is shown again under that mode
    // before the name is typed.
    m->RefreshSelectedNode();
    TypeIn(NetOptions->NetName, QStringLiteral("Котельня №2"));
    EXPECT_EQ(rootText(), QStringLiteral("Котельня №2"));
    choose(QStringLiteral("Русский"));
    EXPECT_EQ(rootText(), QStringLiteral("Котельня №2"));
    EXPECT_EQ(NetOptions->NetName->text(), QStringLiteral("Котельня №2"));
    // The description was never typed, so it still follows the language even though the name no
    // longer does.
    EXPECT_EQ(NetOptions->NetDscr->toPlainText(), QStringLiteral("Глобальная сеть"));
    // After a restart the typed name is still there, so unlike the language's names it was stored.
    m = restart();
    EXPECT_EQ(rootText(), QStringLiteral("Котельня №2"));
}

TEST_F(Language, SwitchRenamesTheShownPanelTimesAndAboutWindowAtOnce)
{
    TZARVI_MAIN *m = start();
    // Selecting the module node brings up DeviceOptions and the module's chart.
    QTreeWidgetItem *module = moduleNode();
    ASSERT_NE(module, nullptr);
    TreeOf(m)->setCurrentItem(module);
    ASSERT_TRUE(DeviceOptions->isVisible());
    EXPECT_EQ(DeviceOptions->RzComboBoxlMeasInterval->itemText(0), QStringLiteral("рік"));
    // Under the Ukrainian interface the time axis starts with the day-dot date form.
    EXPECT_TRUE(axisFormat().startsWith(QStringLiteral("dd.MM.yyyy")));
    // The value axis writes "1018,5" as the tiles do.
    EXPECT_TRUE(ChartOf(m)->chart()->localizeNumbers());
    EXPECT_EQ(ChartOf(m)->chart()->locale().toString(1018.5), QStringLiteral("1018,5"));

    choose(QStringLiteral("English"));
    // The chart's locale follows the switch: 2.5 is now written with a point where the Ukrainian
    // locale gave 1018,5 with a comma.
    EXPECT_EQ(ChartOf(m)->chart()->locale().toString(2.5), QStringLiteral("2.5"));
    EXPECT_TRUE(DeviceOptions->isVisible());
    EXPECT_EQ(DeviceOptions->RzComboBoxlMeasInterval->itemText(0), QStringLiteral("year"));
    // The axis shows the date and the time on two lines, joined by an HTML line break.
    EXPECT_EQ(axisFormat(), ShownDateFormat() + QStringLiteral("<br>") + ShownTimeFormat());
    EXPECT_TRUE(axisFormat().startsWith(QStringLiteral("dd/MM/yyyy")));
    // The status pane's start-up time is worded again in the new date form, which shows in its
    // ending.
    EXPECT_TRUE(Part<QLabel>(m, "RzStatusPaneStatrUpTime")->text().endsWith(ShownDateTime(m->StartTime)));

    // The About window is the start-up window shown again: in the language chosen since.
    TSplashScreen splash;
    splash.TimerWaitBD->stop();
    ASSERT_EQ(LanguageName, QStringLiteral("English"));  // the start-up window read the choice
    choose(QStringLiteral("Русский"));
    // AboutClick shows this same splash again. Its full-name label, found by object name, must now
    // read in Russian, the language chosen after it was built.
    m->AboutClick();
    auto *title = splash.findChild<QLabel *>(QStringLiteral("ZARVI_name_full"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->text().startsWith(QStringLiteral("Автоматизированная")));
    // The device panel's interval box followed the Russian switch too.
    EXPECT_EQ(DeviceOptions->RzComboBoxlMeasInterval->itemText(0), QStringLiteral("год"));
}

namespace {

// The starter module's channel of that name.
KlChannel *moduleChannel(QTreeWidgetItem *module, const QString &name)
{
    // A null module or device skips the loop. The first channel whose name matches exactly is
    // returned; otherwise a failure is recorded and nullptr returned.
    KlDevice *device = module ? TTreeNode::Of(module)->Device() : nullptr;
    for (int i = 0; device && i < device->ChannelCount(); ++i)
        if (device->GetChannel(i)->GetName() == name)
            return device->GetChannel(i);
    ADD_FAILURE() << "no channel " << name.toStdString();
    return nullptr;
}

// The texts of the real message box the next question shows, answered with answer.
struct AskedBox {
    // Holds the text of every button of the box, with & mnemonics removed and sorted, so the
    // comparison does not depend on button order or layout.
    QStringList buttons;
};
// Registers through WhenModal a handler for the next QMessageBox to run modally, so it must be
// called before the action that raises the box. The handler records the button texts, then clicks
// the button for answer, or rejects the box when it has no such button. asked is captured by
// reference and must outlive the box.
void answerNextBox(AskedBox &asked, QMessageBox::StandardButton answer)
{
    WhenModal<QMessageBox>([&asked, answer](QMessageBox *box) {
        for (QAbstractButton *b : box->buttons())
            asked.buttons << b->text().remove(QLatin1Char('&'));
        // Sorting gives a fixed order: Так and Ні become Ні, Так, which is how the cases list
        // them.
        asked.buttons.sort();
        if (QAbstractButton *b = box->button(answer))
            b->click();
        else
            box->reject();
    });
}

// The Errors report of the module for the day, as the operator prepares it in the report
// window and exports it: its CSV lines. The template is picked by the name the window
// shows for it.
QStringList errorsReport(TZARVI_MAIN *m, const QStringList &shownNames, const QDate &day, const QString &csv)
{
    // An old CSV from an earlier language is removed so it cannot pass for this one.
    QFile::remove(csv);
    bool written = false;
    // The handler runs once the report window opens modally from the N20 action below.
    WhenModal<TReporter>([&](TReporter *r) {
        // Selects the row whose second column names the simulated ZP-8 device. If several rows
        // match, the last one stays current.
        for (int row = 0; row < r->DListGrid->rowCount(); ++row)
            if (r->DListGrid->item(row, 1)->text() == QStringLiteral("ZP-8 (simulated)"))
                r->DListGrid->setCurrentCell(row, 0);
        r->DayFrom->setDate(day);
        r->DayTo->setDate(day);
        r->TimeFrom->setTime(QTime(0, 0));
        r->TimeTo->setTime(QTime(23, 59, 59));
        QTreeWidgetItem *node = nullptr;
        // The names are tried in order and the first found wins. For example, {Ошибки, Errors}
        // finds the Russian template, with Errors as the fallback.
        for (const QString &name : shownNames)
            if (!node)
                node = r->TreeViewReport->findItems(name, Qt::MatchExactly).value(0);
        EXPECT_NE(node, nullptr) << shownNames.join(QLatin1Char(' ')).toStdString();
        if (node) {
            r->TreeViewReport->setCurrentItem(node);
            // A no-op RunPreview lets the button prepare the report without opening a preview
            // window.
            r->RunPreview = [](ReportPreview &) {};
            r->BtnPreview->click();
            // Waits up to 120000 ms, two minutes, for the preparation to finish.
            EXPECT_TRUE(WaitUntil([&] { return !r->Preparing(); }, 120000));
            // written is true only if a prepared report exists and its CSV was written.
            written = r->Prepared() && r->Prepared()->WriteCsv(csv);
        }
        // Closing the window ends its modal run, so the trigger below returns.
        r->close();
    });
    Part<QAction>(m, "N20")->trigger();
    EXPECT_TRUE(written);
    QFile f(csv);
    // Splits on CRLF line ends and skips empty lines. A file that cannot be opened gives an empty
    // list.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)
                                       : QStringList();
}

}  // namespace

TEST_F(Language, ErrorTextsFollowEachSwitchAtOnce)
{
    // The report window needs the shipped templates to offer an Errors report.
    ReportTestDb::CopyShippedTemplates();
    TZARVI_MAIN *m = start();
    QTreeWidgetItem *module = moduleNode();
    ASSERT_NE(module, nullptr);
    KlChannel *pressure = moduleChannel(module, QStringLiteral("Pressure"));
    ASSERT_NE(pressure, nullptr);
    // The pressure sensor's circuit is open since the small hours.
    const QDate today = QDate::currentDate();
    // Adds an error on this channel starting at 00:00:30 today, with no end and code 32753. A
    // positive result is required before going on.
    ASSERT_GT(ReportTestDb::AddError(pressure->ChannelIdx, QDateTime(today, QTime(0, 0, 30)), std::nullopt, 32753), 0);
    TreeOf(m)->setCurrentItem(module);
    ASSERT_NE(TileOf(m, pressure), nullptr);
    // Before any switch, the tile's tooltip holds the Ukrainian error text.
    EXPECT_EQ(TileOf(m, pressure)->toolTip(), QStringLiteral("Обрив кола датчика"));

    // Each case holds a language, the error text expected on the tile and in the report, and the
    // Errors template's shown name. Ukrainian comes last, so the switch back from Russian is
    // checked too.
    struct Case {
        const char *language;
        const char *text;
        const char *errorsShown;
    } cases[] = {
        {"English", "Sensor circuit open", "Errors"},
        {"Русский", "Обрыв цепи датчика", "Ошибки"},
        {"Український", "Обрив кола датчика", "Помилки"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        choose(QString::fromUtf8(c.language));
        const QString text = QString::fromUtf8(c.text);
        ASSERT_NE(TileOf(m, pressure), nullptr);
        EXPECT_EQ(TileOf(m, pressure)->toolTip(), text);
        const QStringList rows = errorsReport(m, {QString::fromUtf8(c.errorsShown), QStringLiteral("Errors")}, today,
                                              home.Root() + QStringLiteral("errors.csv"));
        // Only the row of this error carries its code between separators, and there must be
        // exactly one such row.
        const QStringList open = rows.filter(QStringLiteral(";32753;"));
        ASSERT_EQ(open.size(), 1) << rows.join(QLatin1Char('\n')).toStdString();
        // The error text is the row's last field.
        EXPECT_TRUE(open.first().endsWith(QLatin1Char(';') + text)) << open.first().toStdString();
    }
}

TEST_F(Language, QtsOwnButtonsDialogsAndCalendarsSpeakTheInterfaceLanguage)
{
    // Each case holds the expected sorted button texts, the file dialog's title and labels, the
    // March month name, the copy action, the first colour and theme, the label's caption property
    // and the sorted template names.
    struct Case {
        const char *language;
        QStringList yesNo, saveDiscardCancel;
        const char *saveAs, *lookIn, *fileName;
        const char *march, *copy;
        const char *black, *lightTheme, *captionProperty;
        QStringList templates;
    } cases[] = {
        {"Український", {"Ні", "Так"}, {"Відхилити", "Зберегти", "Скасувати"}, "Зберегти як", "Перегляд в:",
         "&Ім'я файлу:", "березень", "&Копіювати", "Чорний", "Світла", "Напис", {"Значення", "Помилки"}},
        {"Русский", {"Да", "Нет"}, {"Отклонить", "Отмена", "Сохранить"}, "Сохранить как", "Перейти к:", "&Имя файла:",
         "март", "&Копировать", "Чёрный", "Светлая", "Надпись", {"Значения", "Ошибки"}},
    };
    ReportTestDb::CopyShippedTemplates();
    // The current handler is saved and restored at the end. Widget message boxes are installed so
    // real QMessageBoxes appear for WhenModal to answer.
    const MsgBox::Handler fake = MsgBox::SetHandler(nullptr);
    InstallWidgetMessageBoxes();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        {
            // The block ends the IniFile's life before start(), which then reads this case's
            // language.
            IniFile ini(SettingsIniPath);
            ini.WriteString(QStringLiteral("TZARVI_MAIN"), QStringLiteral("Language"), QString::fromUtf8(c.language));
        }
        TZARVI_MAIN *m = start();
        ASSERT_EQ(LanguageName, QString::fromUtf8(c.language));
        // The language menu names each language in its own words.
        for (QAction *a : Part<QActionGroup>(m, "LangGroup")->actions()) {
            if (a->objectName() == QStringLiteral("Український")) {
                EXPECT_EQ(a->text(), QStringLiteral("Українська"));
            }
        }

        // The question before the end, answered No: the program stays.
        ExitCommit = true;
        AskedBox quit;
        answerNextBox(quit, QMessageBox::No);
        EXPECT_FALSE(m->close());
        EXPECT_EQ(quit.buttons, c.yesNo);
        // Cleared so later closes in this case do not ask again.
        ExitCommit = false;

        // A scheme edit: the inspector names the label's properties; closing asks whether
        // to save it, and Cancel keeps the edit.
        SchemeEditMode = true;
        SchemeFrame->Button_SchemeTabAddClick();
        SchemeFrame->ToolButton(3)->click();
        // After a new tab and palette tool 3, a click at (10, 10) places the label that the
        // inspector then shows.
        SchemeFrame->CreatePaletteElement(Qt::LeftButton, 10, 10);
        QStringList shownProperties;
        for (QTreeWidgetItemIterator it(SchemeFrame->cxRTTIInspectorScheme); *it; ++it)
            shownProperties << (*it)->text(0);
        EXPECT_TRUE(shownProperties.contains(QString::fromUtf8(c.captionProperty))) << shownProperties.join(' ').toStdString();
        EXPECT_FALSE(shownProperties.contains(QStringLiteral("Caption")));
        // The shown row name is translated while the inspector's path keeps the English Caption.
        EXPECT_TRUE(SchemeFrame->cxRTTIInspectorScheme->Paths().contains(QStringLiteral("Caption")));
        AskedBox save;
        answerNextBox(save, QMessageBox::Cancel);
        // The unsaved edit makes close() ask to save. Cancel keeps both the program and the edit,
        // which is still Modified.
        EXPECT_FALSE(m->close());
        EXPECT_EQ(save.buttons, c.saveDiscardCancel);
        EXPECT_TRUE(SchemeFrame->Modified());

        // The save dialog, Qt's own widget dialog here, cancelled.
        QStringList dialog;
        // Records the title and the two labels, found by Qt's internal object names, then cancels.
        // A missing label leaves the list short, so the comparison fails.
        WhenModal<QFileDialog>([&](QFileDialog *d) {
            dialog << d->windowTitle();
            for (const char *name : {"lookInLabel", "fileNameLabel"})
                if (auto *l = d->findChild<QLabel *>(QString::fromLatin1(name)))
                    dialog << l->text();
            d->reject();
        });
        SchemeFrame->Button_SchemeSaveClick();
        EXPECT_EQ(dialog, (QStringList{QString::fromUtf8(c.saveAs), QString::fromUtf8(c.lookIn), QString::fromUtf8(c.fileName)}));
        SchemeEditMode = false;

        // The report window: the shipped templates by their names, a calendar by its months.
        QStringList templates;
        QString month;
        WhenModal<TReporter>([&](TReporter *r) {
            for (int i = 0; i < r->TreeViewReport->topLevelItemCount(); ++i)
                templates << r->TreeViewReport->topLevelItem(i)->text(0);
            // A date in March makes the calendar's month button show March in the interface
            // language.
            r->DayFrom->setDate(QDate(2026, 3, 5));
            if (auto *b = r->DayFrom->calendarWidget()->findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton")))
                month = b->text();
            r->close();
        });
        Part<QAction>(m, "N20")->trigger();
        templates.sort();
        EXPECT_EQ(templates, c.templates);
        EXPECT_EQ(month, QString::fromUtf8(c.march));

        // A text field's own menu.
        QStringList actions;
        {
            // createStandardContextMenu gives a new menu owned by the caller, so unique_ptr
            // deletes it. Cutting at the tab drops the shortcut, so &Копіювати keeps its
            // ampersand.
            const std::unique_ptr<QMenu> menu(NetOptions->NetName->createStandardContextMenu());
            for (QAction *a : menu->actions())
                actions << a->text().section(QLatin1Char('\t'), 0, 0);
        }
        EXPECT_TRUE(actions.contains(QString::fromUtf8(c.copy))) << actions.join(' ').toStdString();

        // The channel panel's colour and theme boxes.
        KlChannel *supply = moduleChannel(moduleNode(), QStringLiteral("Supply temp"));
        ASSERT_NE(supply, nullptr);
        // Selecting the channel's tree node shows ChanOptions for that channel.
        TreeOf(m)->setCurrentItem(dynamic_cast<TTreeNode *>(supply->Node));
        ASSERT_TRUE(ChanOptions->isVisible());
        EXPECT_EQ(ChanOptions->cbColorChartCh->itemText(0), QString::fromUtf8(c.black));
        EXPECT_EQ(ChanOptions->Look->ComboBoxTheme->itemText(0), QString::fromUtf8(c.lightTheme));

        // A switch: the boxes, the calendars and Qt's texts of the open window follow.
        choose(QStringLiteral("English"));
        EXPECT_EQ(ChanOptions->cbColorChartCh->itemText(0), QStringLiteral("Black"));
        EXPECT_EQ(ChanOptions->Look->ComboBoxTheme->itemText(0), QStringLiteral("Light"));
        auto *logStart = Part<QDateEdit>(m, "DateTimeEditStart");
        ASSERT_NE(logStart, nullptr);
        logStart->setDate(QDate(2026, 3, 5));
        auto *monthButton = logStart->calendarWidget()->findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"));
        ASSERT_NE(monthButton, nullptr);
        EXPECT_EQ(monthButton->text(), QStringLiteral("March"));
        choose(QString::fromUtf8(c.language));
        EXPECT_EQ(monthButton->text(), QString::fromUtf8(c.march));
        EXPECT_EQ(ChanOptions->cbColorChartCh->itemText(0), QString::fromUtf8(c.black));
        // The program is ended before the next case writes its language and starts again.
        end();
    }
    MsgBox::SetHandler(fake);
}

TEST_F(Language, TheChannelPanelShowsTheChannelsOwnUnitInEveryLanguage)
{
    // Each channel name is paired with the unit expected in both languages.
    const std::pair<const char *, const char *> units[] = {
        {"Supply temp", "°C"}, {"Return temp", "°C"}, {"Pressure", "kPa"}, {"Humidity", "%"},
        {"Voltage", "V"},      {"Pump current", "A"}, {"Flow", "l/h"},     {"Tank volume", "m3"},
    };
    for (const char *language : {"Український", "English"}) {
        SCOPED_TRACE(language);
        {
            IniFile ini(SettingsIniPath);
            ini.WriteString(QStringLiteral("TZARVI_MAIN"), QStringLiteral("Language"), QString::fromUtf8(language));
        }
        TZARVI_MAIN *m = start();
        AdminMode = true;
        // This snapshot of the settings is compared after every panel has been shown, to prove
        // that showing them wrote nothing.
        const QByteArray settings = home.ReadFile(SettingsIniPath);
        for (const auto &[name, unit] : units) {
            KlChannel *ch = moduleChannel(moduleNode(), QString::fromUtf8(name));
            ASSERT_NE(ch, nullptr);
            TreeOf(m)->setCurrentItem(dynamic_cast<TTreeNode *>(ch->Node));
            ASSERT_TRUE(ChanOptions->isVisible());
            EXPECT_EQ(ChanOptions->RzEditUnit->text(), QString::fromUtf8(unit)) << name;
            EXPECT_EQ(ch->GetMeasureUnit(), QString::fromUtf8(unit)) << name;
        }
        // Showing them wrote nothing.
        EXPECT_EQ(home.ReadFile(SettingsIniPath), settings);
        // A unit the person types is the channel's from then on.
        KlChannel *pressure = moduleChannel(moduleNode(), QStringLiteral("Pressure"));
        TreeOf(m)->setCurrentItem(dynamic_cast<TTreeNode *>(pressure->Node));
        // The typed unit is checked after a restart, so it must have been stored.
        ChanOptions->RzEditUnit->setText(QStringLiteral("bar"));
        m = restart();
        pressure = moduleChannel(moduleNode(), QStringLiteral("Pressure"));
        ASSERT_NE(pressure, nullptr);
        EXPECT_EQ(pressure->GetMeasureUnit(), QStringLiteral("bar"));
        TreeOf(m)->setCurrentItem(dynamic_cast<TTreeNode *>(pressure->Node));
        EXPECT_EQ(ChanOptions->RzEditUnit->text(), QStringLiteral("bar"));
        // kPa is put back before end(), so the next language's pass can expect kPa for Pressure
        // again.
        ChanOptions->RzEditUnit->setText(QStringLiteral("kPa"));
        AdminMode = false;
        end();
    }
}

TEST_F(Language, TheInterfaceLocaleChangesNoStoredByte)
{
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString(QStringLiteral("TZARVI_MAIN"), QStringLiteral("Language"), QStringLiteral("English"));
    }
    TZARVI_MAIN *m = start();
    AdminMode = true;
    SchemeEditMode = true;
    SchemeFrame->Button_SchemeTabAddClick();
    SchemeFrame->ToolButton(3)->click();
    SchemeFrame->CreatePaletteElement(Qt::LeftButton, 10, 10);
    // Font.Size is set to 14 under English, and the scheme is saved as en.ini.
    ASSERT_TRUE(SchemeFrame->cxRTTIInspectorScheme->EditValue(QStringLiteral("Font.Size"), QStringLiteral("14")));
    ASSERT_TRUE(SchemeFrame->SaveSchemeFile(SchemeDir + QStringLiteral("en.ini")));
    KlChannel *supply = moduleChannel(moduleNode(), QStringLiteral("Supply temp"));
    ASSERT_NE(supply, nullptr);

    // The same scheme and a fractional bound under the Ukrainian interface, which writes
    // numbers with a comma on the screen.
    choose(QStringLiteral("Український"));
    ASSERT_TRUE(SchemeFrame->SaveSchemeFile(SchemeDir + QStringLiteral("uk.ini")));
    TreeOf(m)->setCurrentItem(dynamic_cast<TTreeNode *>(supply->Node));
    ChanOptions->Look->ChartBoardAuto->setChecked(false);
    // With auto bounds off, 97.5 is shown as 97,50 but stored as 97.5.
    ChanOptions->Look->ChartBoardHigh->setValue(97.5);
    EXPECT_EQ(ChanOptions->Look->ChartBoardHigh->text(), QStringLiteral("97,50"));
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString(supply->SectionName(), QStringLiteral("ChartAxesYMax"), QString()),
              QStringLiteral("97.5"));
    // The page files under uk and en must be equal, and not empty, so the match is not two empty
    // reads.
    EXPECT_EQ(home.ReadFile(SchemeDir + QStringLiteral("uk/Page0.sch")), home.ReadFile(SchemeDir + QStringLiteral("en/Page0.sch")));
    EXPECT_FALSE(home.ReadFile(SchemeDir + QStringLiteral("uk/Page0.sch")).isEmpty());
    EXPECT_EQ(home.ReadFile(SchemeDir + QStringLiteral("uk.ini")), home.ReadFile(SchemeDir + QStringLiteral("en.ini")));
    // Dates keep the language's own form, not the locale's.
    EXPECT_EQ(ShownDateTime(QDateTime(QDate(2026, 12, 13), QTime(7, 52, 1))), QStringLiteral("13.12.2026 07:52:01"));
    SchemeEditMode = false;
    AdminMode = false;
}

TEST_F(Language, TheSchemeInspectorFollowsASwitchAtOnce)
{
    // A label selected in the inspector, its compound Font row open: after the switch its
    // rows are named, and its switches' values worded, in the new language at once.
    start();
    AdminMode = true;
    SchemeEditMode = true;
    SchemeFrame->Button_SchemeTabAddClick();
    SchemeFrame->ToolButton(3)->click();
    SchemeFrame->CreatePaletteElement(Qt::LeftButton, 10, 10);
    PropertyInspector *inspector = SchemeFrame->cxRTTIInspectorScheme;
    ASSERT_TRUE(inspector->Paths().contains(QStringLiteral("Font.Size")));
    QObject *label = inspector->Inspected();
    ASSERT_TRUE(label);
    // The iterator visits nested rows too, such as the open Font row's children. Each row is
    // turned into name=value.
    const auto shown = [inspector] {
        QStringList names;
        for (QTreeWidgetItemIterator it(inspector); *it; ++it)
            names << (*it)->text(0) + QLatin1Char('=') + (*it)->text(1);
        return names;
    };
    const QStringList before = shown();
    EXPECT_TRUE(before.contains(QStringLiteral("Лівий край=10"))) << before.join(' ').toStdString();
    // The initial value of Transparent is not pinned, so either Yes or No passes.
    EXPECT_TRUE(before.contains(QStringLiteral("Прозорий=Так")) || before.contains(QStringLiteral("Прозорий=Ні")));
    EXPECT_TRUE(before.contains(QStringLiteral("Шрифт=(Шрифт)")));

    choose(QStringLiteral("English"));
    // The same object is still inspected, so the switch reworded the rows without selecting
    // anything anew.
    EXPECT_EQ(inspector->Inspected(), label) << "still the label";
    const QStringList after = shown();
    // Equal counts show that no row was lost or added by the switch.
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after.contains(QStringLiteral("Left=10"))) << after.join(' ').toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("Transparent=Yes")) || after.contains(QStringLiteral("Transparent=No")));
    EXPECT_TRUE(after.contains(QStringLiteral("Font=(Font)")));
    // No Ukrainian row name is left over after the switch.
    EXPECT_TRUE(after.filter(QStringLiteral("Лівий")).isEmpty());
    SchemeEditMode = false;
    AdminMode = false;
}

TEST_F(Language, ADevicesPollingFailureInTheTreeFollowsASwitchAtOnce)
{
    // The starter module, reached over Modbus TCP at a port where nothing listens: its
    // node says why its polls fail and that they are tried again. A switch words both in
    // the new language at once, not at the module's next poll.
    ClosedPort closed;
    {
        // The attachment is scoped so it closes before start(). The UPDATE has no WHERE, so every
        // device is set to ETHERNET.
        FbAttachment att;
        ASSERT_TRUE(att.Open(Database::MeasurementParams()));
        ASSERT_TRUE(ModelTestDb::Exec(att, QStringLiteral("UPDATE DEVICE SET COM_DOMAIN='ETHERNET'")));
    }
    start();
    KlDevice *module = TTreeNode::Of(moduleNode())->Device();
    ASSERT_TRUE(module);
    {
        IniFile ini(SettingsIniPath);
        // The IP and the closed port go into the module's own section, then BuildObjectModel
        // rebuilds the model.
        ini.WriteString(module->SectionName(), QStringLiteral("ETH_IP"), QStringLiteral("127.0.0.1"));
        ini.WriteString(module->SectionName(), QStringLiteral("ETH_Port"), QString::number(closed.Port()));
    }
    w->BuildObjectModel();
    QTreeWidgetItem *node = moduleNode();  // found by its text, which polling changes
    ASSERT_TRUE(node);
    // The device is taken again from the node of the rebuilt tree.
    module = TTreeNode::Of(node)->Device();
    Part<QAction>(w, "StartAutoRequest")->trigger();
    // Waits up to 60 s for the Ukrainian socket error and retry notice, set off by ¤ signs.
    ASSERT_TRUE(WaitUntil([&] { return node->text(0).contains(QStringLiteral(" \u00A4 Помилка сокета \u00A4 Повторне опитування ")); },
                          60000))
        << node->text(0).toStdString();
    // No tick words the node anew from here: what it shows comes from the switches alone.
    module->RequestTimer->stop();
    // worded builds each expected text from this Ukrainian snapshot, swapping the error, the retry
    // words and the word between the two counts.
    const QString ukrainian = node->text(0);
    const auto worded = [&](const char *error, const char *again, const char *of) {
        return QString(ukrainian)
            .replace(QStringLiteral("Помилка сокета"), QString::fromUtf8(error))
            .replace(QStringLiteral("Повторне опитування"), QString::fromUtf8(again))
            .replace(QStringLiteral(" з "), QLatin1Char(' ') + QString::fromUtf8(of) + QLatin1Char(' '));
    };

    choose(QStringLiteral("English"));
    EXPECT_EQ(node->text(0), worded("Socket error", "Repeated poll", "of"));
    // StatusText holds only the error part, without the retry notice.
    EXPECT_EQ(module->StatusText, QStringLiteral(" \u00A4 Socket error"));
    choose(QStringLiteral("Русский"));
    EXPECT_EQ(node->text(0), worded("Ошибка сокета", "Повторный опрос", "из"));
    // Polling is stopped so it does not run on past the test.
    Part<QAction>(w, "StopAutoRequest")->trigger();
}
