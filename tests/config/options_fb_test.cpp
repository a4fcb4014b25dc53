// The options window's settings: loading and closing write nothing, every edit makes each
// way of closing ask, Apply saves in the main window's order, limits hold, the autostart
// entry, the administrator password as its hash, secrets never logged, the test letter
// read back whole, and the error-code page over a real database.

#include "tests/config/OptionsFixture.h"

#include "config/PanelKit.h"
#include "core/AdminPassword.h"
#include "core/SysVars.h"
#include "comm/PollingSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

namespace {

void pressEscape(QWidget *w)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

}  // namespace

TEST_F(OptionsFixture, OpeningAndClosingWritesNothingAndAsksNothing)
{
    ASSERT_TRUE(AdminPassword::Change(QStringLiteral("Zebra-42")));
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString("AlarmEmail", "Password", "Smtp-Secret-1");
        ini.WriteString("Proxy", "Password", "Proxy-Secret-1");
        ini.WriteInteger("RestoreDB", "CountCopiesReservationDB", 7);
    }
    const auto before = Files();
    SafeMode = true;
    Open();
    EXPECT_FALSE(win->BtnApply->isEnabled());
    // The stored administrator password is never shown; the others echo "*".
    EXPECT_TRUE(win->iPwdInp->text().isEmpty());
    EXPECT_EQ(win->ePassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(win->ProxyPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(win->iPwdInp->echoMode(), QLineEdit::Password);
    EXPECT_EQ(options.copies, 7);  // the count takes effect at once
    EXPECT_TRUE(win->close());
    EXPECT_TRUE(boxes.boxes.empty()) << Boxes().join('|').toStdString();
    EXPECT_EQ(Files(), before);
    EXPECT_FALSE(SafeMode.load()) << "a model exists: safe mode ends with the window";

    // Without a model the program stays in safe mode: polling and tools stay refused.
    host.root = nullptr;
    SafeMode = true;
    Open();
    pressEscape(win);
    EXPECT_FALSE(win->isVisible());
    EXPECT_TRUE(SafeMode.load());
    EXPECT_EQ(Files(), before);
    // A missing count shows 20 and the main window keeps 20 from then on.
    IniFile(SettingsIniPath).DeleteKey("RestoreDB", "CountCopiesReservationDB");
    Open();
    EXPECT_EQ(win->EditCountCopiesReservationDB->value(), 20);
    EXPECT_EQ(options.copies, 20);
}

TEST_F(OptionsFixture, AnEditMakesEveryWayOfClosingAsk)
{
    const struct {
        const char *what;
        std::function<void(TAppOptions *)> edit;
    } edits[] = {
        {"typing the SMTP server", [](TAppOptions *w) { w->eSMTP->setText("smtp.plant.example"); }},
        {"typing the test recipient", [](TAppOptions *w) { w->eRecipient->setText("duty@plant.example"); }},
        {"the letter", [](TAppOptions *w) { w->eLetter->setPlainText("line 1\nline 2"); }},
        {"a check box", [](TAppOptions *w) { w->CheckBoxCloseTray->toggle(); }},
        {"a spin edit", [](TAppOptions *w) { w->EditRefreshDB->setValue(77); }},
        {"a colour", [](TAppOptions *w) { w->ChMonitorStartColor->setCurrentIndex(3); }},
        {"a font", [](TAppOptions *w) { w->MonitorFont[2]->setCurrentIndex(w->MonitorFont[2]->count() - 1); }},
        {"the proxy type", [](TAppOptions *w) { w->ProxyType->setCurrentIndex(4); }},
        {"a new password", [](TAppOptions *w) { w->iPwdInp->setText("typed"); }},
        {"the copy count", [](TAppOptions *w) { w->EditCountCopiesReservationDB->setValue(3); }},
    };
    const auto before = Files();
    for (const auto &e : edits) {
        Open();
        ASSERT_FALSE(win->BtnApply->isEnabled()) << e.what;
        e.edit(win);
        EXPECT_TRUE(win->BtnApply->isEnabled()) << e.what;
        boxes.boxes.clear();
        boxes.answer = MsgBox::IdNo;
        EXPECT_FALSE(win->close()) << e.what << ": No keeps the window";
        pressEscape(win);
        win->reject();
        EXPECT_TRUE(win->isVisible()) << e.what;
        ASSERT_EQ(boxes.boxes.size(), 3u) << e.what;
        for (const auto &b : boxes.boxes) {
            EXPECT_EQ(b.text, "Параметры не сохранены. Выйти?");
            EXPECT_EQ(b.caption, "Предупреждение");
            EXPECT_EQ(b.buttons, MsgBox::YesNo);
        }
        boxes.answer = MsgBox::IdYes;
        EXPECT_TRUE(win->close()) << e.what;
        EXPECT_EQ(Files(), before) << e.what << ": closing saves nothing";
    }
}

TEST_F(OptionsFixture, ApplySavesEverythingInTheMainWindowsOrderWithinTheLimits)
{
    Open();
    win->RzGlobalCountReplyAnswer->setValue(7);
    win->EditRefreshDB->setValue(1);  // below its limit of 3
    win->ChMonitorDigit->setValue(9);  // above its limit of 8
    win->ProxyType->setCurrentIndex(2);
    win->ProxyPort->setValue(99999);  // a port above 65535 would wrap to another one
    win->ProxyHost->setText("proxy.plant.example");
    win->ePort->setValue(70000);
    win->TimeOutCOMportSMS->setValue(std::numeric_limits<int>::max());
    win->EditPeriodReservationDB->setValue(1000);  // 3.6e9 ms: beyond a 32-bit timer
    win->EditCountCopiesReservationDB->setValue(0);
    win->CheckBoxRestorePointOnStart->setChecked(false);
    win->ClientRegimeCheckBox->setChecked(true);
    win->ChMonitorGradient->setChecked(false);
    EXPECT_FALSE(win->ChMonitorMidColor->isEnabled());
    EXPECT_FALSE(win->LabelChMonitorEndColor->isEnabled());
    EXPECT_TRUE(win->ChMonitorStartColor->isEnabled());
    win->MonitorFontSize[0]->setValue(33);
    SetColourBoxValue(win->MonitorColor[2], 0x123456);
    // A letter of several lines, one of them shaped like a section and a key.
    const QString letter = QStringLiteral("Проверка\n[Evil]\nInjected=1\n\\n stays \\ as typed");
    win->eLetter->setPlainText(letter);
    win->eSubjects->setText("Test");
    win->BtnApply->click();

    EXPECT_FALSE(win->BtnApply->isEnabled());
    const QStringList expected{"ApplyRefreshPeriods", "SaveSettings", "SetClientMode 1", "SetReservationPeriod 1000",
                               "UpdateCaption", "RefreshSelection"};
    EXPECT_EQ(options.calls, expected);
    EXPECT_EQ(CountReplyAnswer.load(), 7);
    EXPECT_EQ(RefreshDB, 3);
    EXPECT_EQ(MonitorDigit, 8);
    EXPECT_FALSE(MonitorGradient);
    EXPECT_EQ(MonitorFonts[MarkerDev].Size, 33);
    EXPECT_EQ(MonitorFonts[MarkerValue].Color, 0x123456);
    EXPECT_EQ(options.copies, 0);
    EXPECT_TRUE(host.client);
    IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadInteger("Proxy", "Type", -1), 2);
    EXPECT_EQ(ini.ReadInteger("Proxy", "Port", -1), 65535);
    EXPECT_EQ(ini.ReadString("Proxy", "Host", ""), "proxy.plant.example");
    EXPECT_EQ(ini.ReadInteger("AlarmEmail", "Port", -1), 65535);
    EXPECT_EQ(ini.ReadInteger("AlarmSMS", "TimeOut", -1), 99999999);
    EXPECT_EQ(ini.ReadInteger("RestoreDB", "PeriodReservationDB", -1), 1000);
    EXPECT_EQ(ini.ReadInteger("RestoreDB", "CountCopiesReservationDB", -1), 0);
    EXPECT_TRUE(ini.ReadBool("Monitor", "AutoRefresh", false));
    EXPECT_EQ(ini.ReadInteger("Option", "CountReplyAnswer", -1), 7);  // through the main window's save
    EXPECT_FALSE(ini.SectionExists("Evil"));
    EXPECT_EQ(TAppOptions::DecodeLetter(ini.ReadString("AlarmEmail", "EmailLetter", "")), letter);
    EXPECT_FALSE(ini.ValueExists("Dispatcher", "StartAutoRequest"));

    // Loaded again, the window shows what was saved: the letter whole.
    Open();
    EXPECT_EQ(win->eLetter->toPlainText(), letter);
    EXPECT_EQ(win->ProxyPort->value(), 65535);
    win->ProxyType->setCurrentIndex(0);
    EXPECT_FALSE(win->ProxyHost->isEnabled());
    EXPECT_FALSE(win->ProxyPassword->isEnabled());

    // A changed database path is announced once, saved and tested; the open database stays.
    const QString open = TheDatabase.Connection->Path();
    boxes.boxes.clear();
    options.calls.clear();
    win->RzEditPathDB->setText(home.Root() + "elsewhere.fdb");
    win->BtnApply->click();
    EXPECT_EQ(Boxes(), QStringList{"Перезапустите программу!!!"});
    EXPECT_FALSE(win->DbTestOk);
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString("SysVAR", "DBFilePath", ""), home.Root() + "elsewhere.fdb");
    EXPECT_EQ(TheDatabase.Connection->Path(), open);
}

TEST_F(OptionsFixture, SavingThatFailsKeepsTheEditsUnsaved)
{
    Open();
    win->eSMTP->setText("smtp.plant.example");
    BreakSettingsFolder();
    win->BtnApply->click();
    RestoreSettingsFolder();
    EXPECT_TRUE(Asked("Настройки не сохранены")) << Boxes().join('|').toStdString();
    EXPECT_TRUE(win->BtnApply->isEnabled());
    boxes.answer = MsgBox::IdNo;
    EXPECT_FALSE(win->close());
}

TEST_F(OptionsFixture, AdministratorPasswordIsStoredAsItsHashAndAnEmptyFieldKeepsIt)
{
    ASSERT_TRUE(AdminPassword::Change(QStringLiteral("Zebra-42")));
    Open();
    EXPECT_TRUE(win->iPwdInp->text().isEmpty());
    win->CheckBoxCloseTray->toggle();
    win->BtnApply->click();
    EXPECT_TRUE(AdminPassword::Matches("Zebra-42")) << "an empty field changes nothing";

    win->iPwdInp->setText("N3w-Admin-pw");
    win->ProxyPassword->setText("Pr0xy-Secret");
    win->ePassword->setText("Smtp-Secret-2");
    win->BtnApply->click();
    EXPECT_TRUE(AdminPassword::Matches("N3w-Admin-pw"));
    EXPECT_FALSE(AdminPassword::Matches("Zebra-42"));
    EXPECT_TRUE(win->iPwdInp->text().isEmpty());
    EXPECT_FALSE(win->BtnApply->isEnabled());
    const QString store = QString::fromUtf8(home.ReadFile(SecretStore::Path()));
    EXPECT_FALSE(store.contains("N3w-Admin-pw"));
    EXPECT_TRUE(store.contains("pbkdf2-sha256$"));
    const QString settings = QString::fromUtf8(home.ReadFile(SettingsIniPath));
    EXPECT_FALSE(settings.contains("N3w-Admin-pw"));
    EXPECT_TRUE(settings.contains("Pr0xy-Secret"));  // read by the FTP import and the mail
    EXPECT_EQ(QFile(SettingsIniPath).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    for (const char *secret : {"N3w-Admin-pw", "Pr0xy-Secret", "Smtp-Secret-2"})
        EXPECT_FALSE(Log().contains(secret)) << secret;
}

TEST_F(OptionsFixture, AutostartEntryIsWrittenAndRemovedAtOnceAndTheBoxShowsWhetherItIsThere)
{
    const QString program = QCoreApplication::applicationFilePath();
    Open();
    win->NAutoStart->setChecked(true);
    EXPECT_EQ(Autostart::Program(), program);
    EXPECT_TRUE(win->BtnApply->isEnabled());
    EXPECT_FALSE(IniFile(SettingsIniPath).ValueExists("Main", "AutoStart")) << "written by the next Apply";
    win->BtnApply->click();
    EXPECT_TRUE(IniFile(SettingsIniPath).ReadBool("Main", "AutoStart", false));
    win->NAutoStart->setChecked(false);
    EXPECT_FALSE(QFileInfo::exists(Autostart::EntryPath()));

    // The box shows whether the session starts the program, whatever the settings say,
    // and loading writes nothing.
    win->NAutoStart->setChecked(true);
    win->BtnApply->click();
    ASSERT_TRUE(QFile::remove(Autostart::EntryPath()));  // removed behind the window's back
    const auto before = Files();
    Open();
    EXPECT_FALSE(win->NAutoStart->isChecked());
    EXPECT_FALSE(QFileInfo::exists(Autostart::EntryPath()));
    EXPECT_FALSE(win->BtnApply->isEnabled());
    EXPECT_EQ(Files(), before);

    // Discarding the window's changes puts the entry back as it was: ticked and discarded
    // leaves none, unticked and discarded leaves it as it was.
    boxes.answer = MsgBox::IdYes;  // "Параметры не сохранены. Выйти?"
    win->NAutoStart->setChecked(true);
    ASSERT_EQ(Autostart::Program(), program);
    win->reject();
    EXPECT_FALSE(win && win->isVisible());
    EXPECT_FALSE(QFileInfo::exists(Autostart::EntryPath()));
    ASSERT_TRUE(Autostart::Enable(QStringLiteral("/opt/zarvi/zarvi")));
    const QByteArray entry = home.ReadFile(Autostart::EntryPath());
    Open();
    EXPECT_TRUE(win->NAutoStart->isChecked());
    win->NAutoStart->setChecked(false);
    ASSERT_FALSE(QFileInfo::exists(Autostart::EntryPath()));
    win->reject();
    EXPECT_EQ(home.ReadFile(Autostart::EntryPath()), entry);

    // A folder that cannot take the entry: the box goes back and says so.
    ASSERT_TRUE(QFile::remove(Autostart::EntryPath()));
    const QString dir = QFileInfo(Autostart::EntryPath()).absolutePath();
    ASSERT_TRUE(QDir(dir).removeRecursively());
    home.WriteFile(dir, "a file where the folder belongs");
    boxes.boxes.clear();
    Open();
    win->NAutoStart->setChecked(true);
    EXPECT_FALSE(win->NAutoStart->isChecked());
    EXPECT_TRUE(Asked("Run the program as Administrator to change the settings 'AutoStart programm'"));
    QFile::remove(dir);
}

TEST(OptionsLetter, EncodingReadsBackWholeAndOldValuesStayAsTheyWere)
{
    const struct {
        QString text, stored;
    } cases[] = {
        {"one line", "one line"},
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\r\\nb"},
        {"C:\\temp\\n", "C:\\\\temp\\\\n"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TAppOptions::EncodeLetter(c.text), c.stored) << c.text.toStdString();
        EXPECT_EQ(TAppOptions::DecodeLetter(c.stored), c.text) << c.stored.toStdString();
    }
    // Values written before the encoding read as they stand, but for our two escapes.
    EXPECT_EQ(TAppOptions::DecodeLetter("C:\\data\\x"), "C:\\data\\x");
    EXPECT_EQ(TAppOptions::DecodeLetter("end\\"), "end\\");
}

TEST_F(OptionsFixture, ErrorCodePageShowsTheLanguageColumnAndPostsRowsBound)
{
    const struct {
        const char *language;
        const char *text;  // of 32761
    } languages[] = {{"Русский", "Канал отключен"}, {"Український", "Канал вимкнено"}, {"English", "Channel switched off"},
                     {"Deutsch", "Channel switched off"}};
    for (const auto &l : languages) {
        IniFile(SettingsIniPath).WriteString("TZARVI_MAIN", "Language", QString::fromUtf8(l.language));
        Open();
        win->RzPageControl1->setCurrentWidget(win->TabSheetError);
        QTableWidget *grid = win->DBGridErrorCode;
        ASSERT_EQ(grid->columnCount(), 3) << l.language;
        EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Код ошибки");
        EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), "На мониторе");
        EXPECT_EQ(grid->horizontalHeaderItem(2)->text(), "Описание");
        const auto found = grid->findItems("32761", Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(grid->item(found[0]->row(), 2)->text(), QString::fromUtf8(l.text)) << l.language;
    }

    // An edit on another page first; then a row edited and posted.
    IniFile(SettingsIniPath).WriteString("TZARVI_MAIN", "Language", "Русский");
    Open();
    win->eSMTP->setText("smtp.plant.example");
    win->RzPageControl1->setCurrentWidget(win->TabSheetError);
    QTableWidget *grid = win->DBGridErrorCode;
    const int row = grid->findItems("32761", Qt::MatchExactly)[0]->row();
    const QString typed = QStringLiteral("It's off'); DELETE FROM ERR_CODES; --");
    grid->item(row, 2)->setText(typed);
    EXPECT_TRUE(win->ErrorEditPending);
    EXPECT_TRUE(win->BtnApply->isEnabled());
    ASSERT_TRUE(win->PostErrorRow());
    EXPECT_FALSE(win->ErrorEditPending);
    EXPECT_TRUE(win->BtnApply->isEnabled()) << "the other page's edit stays unsaved";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERR_CODES WHERE DESCRIPTION_RU = ?", {typed}), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERR_CODES", {}), 11);

    // Moving to another row posts the edited one, as the grid always did.
    grid->setCurrentCell(row, 1);
    grid->item(row, 1)->setText("Off");
    grid->setCurrentCell(0, 1);
    EXPECT_FALSE(win->ErrorEditPending);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERR_CODES WHERE DESCRIPTION_SHORT = 'Off'", {}), 1);

    // Garbage in the code is refused; the row stays in the grid and unsaved.
    boxes.boxes.clear();
    grid->item(row, 0)->setText("abc");
    EXPECT_FALSE(win->PostErrorRow());
    EXPECT_TRUE(Asked("код ошибки должен быть целым числом")) << Boxes().join('|').toStdString();
    EXPECT_TRUE(win->ErrorEditPending);
    grid->item(row, 0)->setText("32761");
    EXPECT_TRUE(win->PostErrorRow());

    // A new row, then its deletion.
    win->DBNavigator1->findChild<QToolButton *>("NavInsert")->click();
    const int added = grid->rowCount() - 1;
    grid->item(added, 0)->setText("100");
    grid->item(added, 1)->setText("Hundred");
    ASSERT_TRUE(win->PostErrorRow());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERR_CODES WHERE ERR_CODE = 100 AND DESCRIPTION_SHORT = 'Hundred'", {}), 1);
    grid->setCurrentCell(added, 0);
    boxes.answer = MsgBox::IdOk;
    win->DBNavigator1->findChild<QToolButton *>("NavDelete")->click();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERR_CODES WHERE ERR_CODE = 100", {}), 0);

    // A pending row on close asks, like any unsaved edit; Apply commits it.
    grid->item(0, 1)->setText("First");
    boxes.answer = MsgBox::IdNo;
    EXPECT_FALSE(win->close());
    win->BtnApply->click();
    EXPECT_FALSE(win->ErrorEditPending);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERR_CODES WHERE DESCRIPTION_SHORT = 'First'", {}), 1);

    // Without a database the page says so and stays empty.
    win->RzPageControl1->setCurrentWidget(win->TabSheetMain);
    root.reset();
    dispatcher.reset();  // closes the database
    host.root = nullptr;
    host.dispatcher = nullptr;
    ASSERT_FALSE(TheDatabase.Connected());
    boxes.boxes.clear();
    win->RzPageControl1->setCurrentWidget(win->TabSheetError);
    EXPECT_TRUE(Asked("Нет соединения с базой данных"));
    EXPECT_EQ(grid->rowCount(), 0);
}
