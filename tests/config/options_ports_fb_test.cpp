// The ports page over pseudo-terminals (free, held exclusively, locked, configured for a
// device, held open by the program), the serial-line dialog from it, and the test e-mail
// and SMS against a local SMTP server and a modem simulator: the real outcome, with its
// reason, while the window goes on.

#include "tests/config/OptionsFixture.h"

#include "config/COM_settings_frm.h"
#include "platform/SerialProbe.h"
#include "tests/support/ModemSim.h"
#include "tests/support/SmtpRigs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// One pseudo-terminal pair; the far side stays open so the line stays up.
struct Pty {
    int master = -1;
    int slave = -1;
    QString path;
    Pty()
    {
        char name[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master, &slave, name, &raw, nullptr) == 0)
            path = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
};

Qt::CheckState stateOf(QListWidget *list, const QString &name)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == name)
            return list->item(i)->checkState();
    ADD_FAILURE() << name.toStdString() << " is not listed";
    return Qt::Unchecked;
}

QStringList names(QListWidget *list)
{
    QStringList r;
    for (int i = 0; i < list->count(); ++i)
        r << list->item(i)->text();
    return r;
}

const QString kSmtpPassword = QStringLiteral("Smtp-Pa55-word");

}  // namespace

TEST_F(OptionsFixture, PortListShowsUsedBusyAndFreeLinesWithoutDisturbingAUser)
{
    Pty configured, free, held, opened, locked;
    for (Pty *p : {&configured, &free, &held, &opened, &locked})
        ASSERT_FALSE(p->path.isEmpty());
    // The held line: set up by its user and held exclusively.
    termios settings{};
    ASSERT_EQ(tcgetattr(held.slave, &settings), 0);
    cfsetispeed(&settings, B19200);
    cfsetospeed(&settings, B19200);
    ASSERT_EQ(tcsetattr(held.slave, TCSANOW, &settings), 0);
    ASSERT_EQ(ioctl(held.slave, TIOCEXCL), 0);
    // The locked line: a lock file naming a live process (this one).
    const QString lockDir = home.Root() + "lock/";
    home.WriteFile(lockDir + SerialProbe::LockFileName(locked.path), QByteArray::number(qint64(getpid())) + "\n");
    {
        IniFile ini(SettingsIniPath);
        // COM7 is the port of the installation's serial device.
        ini.WriteString("COM7", "Device", configured.path);
        ini.WriteString("COM11", "Device", free.path);
        ini.WriteString("COM12", "Device", held.path);
        ini.WriteString("COM13", "Device", opened.path);
        ini.WriteString("COM14", "Device", locked.path);
    }
    QStringList present{"COM7", "COM11", "COM12", "COM13", "COM14"};
    options.present = [&present] { return present; };
    (*ports)[13].Opened = true;  // the program holds this line open
    Open();
    QStringList probed;
    win->PortProbe = [&](const QString &path) {
        probed << path;
        return int(SerialProbe::Probe(path, {lockDir}));
    };
    EXPECT_FALSE(win->TimerRefreshCOM->isActive());
    win->RzPageControl1->setCurrentWidget(win->TabSheetPorts);
    EXPECT_TRUE(win->TimerRefreshCOM->isActive());
    EXPECT_EQ(win->TimerRefreshCOM->interval(), 3000);
    QListWidget *list = win->PortList;
    EXPECT_EQ(names(list), present);
    EXPECT_EQ(stateOf(list, "COM7"), Qt::Checked);
    EXPECT_EQ(stateOf(list, "COM11"), Qt::Unchecked);
    EXPECT_EQ(stateOf(list, "COM12"), Qt::PartiallyChecked);
    EXPECT_EQ(stateOf(list, "COM13"), Qt::Checked);
    EXPECT_EQ(stateOf(list, "COM14"), Qt::PartiallyChecked);
    // Lines in use by this program are never opened to find out.
    EXPECT_FALSE(probed.contains(configured.path));
    EXPECT_FALSE(probed.contains(opened.path));
    // The holder's line is as it set it, still exclusive.
    termios after{};
    ASSERT_EQ(tcgetattr(held.slave, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), speed_t(B19200));
    int exclusive = 0;
    ASSERT_EQ(ioctl(held.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);

    // The holder lets go; an entry checked by hand stays checked and is not probed again;
    // an unplugged line leaves the list, wherever it stood.
    ASSERT_EQ(ioctl(held.slave, TIOCNXCL), 0);
    list->item(1)->setCheckState(Qt::Checked);
    probed.clear();
    present.removeAll("COM7");
    win->TimerRefreshCOMTimer();
    EXPECT_EQ(names(list), (QStringList{"COM11", "COM12", "COM13", "COM14"}));
    EXPECT_EQ(stateOf(list, "COM12"), Qt::Unchecked);
    EXPECT_EQ(stateOf(list, "COM11"), Qt::Checked);
    EXPECT_FALSE(probed.contains(free.path));

    // The serial-line dialog of a selected port, which cannot switch to another port.
    boxes.boxes.clear();
    list->setCurrentItem(nullptr);
    win->BtnParamCOM->click();
    EXPECT_EQ(Boxes(), QStringList{"Порт не выбран"});
    list->setCurrentRow(0);
    bool portBoxLocked = false;
    QTimer::singleShot(0, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<TCOMSettings *>(w); d && d->isVisible()) {
                portBoxLocked = !d->COMPort->isEnabled();
                EXPECT_FALSE(win->TimerRefreshCOM->isActive()) << "the dialog pauses the refresh";
                d->COMBaud->setCurrentText("9600");
                d->RzBitBtn_Apply->click();
            }
    });
    win->PortListDblClick();
    EXPECT_TRUE(portBoxLocked);
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString("COM11", "BaudRate", ""), "9600");
    EXPECT_FALSE((*ports)[11].Opened);
    EXPECT_TRUE(win->TimerRefreshCOM->isActive());
    EXPECT_TRUE(win->BtnApply->isEnabled());
    win->RzPageControl1->setCurrentWidget(win->TabSheetSMS);
    EXPECT_FALSE(win->TimerRefreshCOM->isActive());
    // The modem's list is the ports present; the chosen one stays while it is away.
    win->AddressCOMportSMSDropDown();
    EXPECT_TRUE(win->AddressCOMportSMS->currentText().isEmpty());
    EXPECT_EQ(win->AddressCOMportSMS->count(), 4);
}

TEST_F(OptionsFixture, TestSmsReportsTheModemsRealOutcome)
{
    const struct {
        ModemSim::Mode mode;
        bool sent;
        const char *reason;
    } cases[] = {
        {ModemSim::Normal, true, ""},
        {ModemSim::ErrorAll, false, "the modem answered ERROR"},
        {ModemSim::CmsError, false, "+CMS ERROR: 500"},
    };
    for (const auto &c : cases) {
        ModemSim modem(c.mode);
        ASSERT_FALSE(modem.Path().isEmpty());
        {
            IniFile ini(SettingsIniPath);
            ini.WriteString("AlarmSMS", "AddressCOMport", "COM20");
            ini.WriteInteger("AlarmSMS", "TimeOut", 2000);
            ini.WriteString("COM20", "Device", modem.Path());
        }
        Open();
        // The page's unsaved port is not the one used: the saved settings are.
        win->AddressCOMportSMS->addItem("COM99");
        win->AddressCOMportSMS->setCurrentText("COM99");
        win->EditAlarmSMS->setText("+38(050)987-6543");
        win->BodySMS->setText("Тест");
        boxes.boxes.clear();
        // The modem answers only once the window's loop turns: a send that held the loop up
        // would hear nothing until its time-out, and fail.
        modem.Hold();
        QTimer::singleShot(0, [&modem] { modem.Release(); });
        win->RzBitBtnTestSMS->click();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        const auto &box = boxes.boxes[0];
        if (c.sent) {
            EXPECT_EQ(box.text, "Test message send");
            EXPECT_EQ(box.caption, "Info");
            bool cmgs = false;
            for (const QByteArray &line : modem.Received())
                cmgs = cmgs || line.startsWith("AT+CMGS=");
            EXPECT_TRUE(cmgs);
        } else {
            EXPECT_EQ(box.caption, "Error");
            EXPECT_TRUE(box.text.startsWith("Test message don't send\n")) << box.text.toStdString();
            EXPECT_TRUE(box.text.contains(c.reason)) << box.text.toStdString();
        }
    }
    IniFile(SettingsIniPath).WriteString("AlarmSMS", "AddressCOMport", "");
    Open();
    boxes.boxes.clear();
    win->RzBitBtnTestSMS->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].text.contains("no modem port in the settings")) << boxes.boxes[0].text.toStdString();
}

TEST_F(OptionsFixture, TestEmailSavesTheWindowAndReportsTheServersAnswer)
{
    SmtpServer server({"--user", "operator", "--password", kSmtpPassword});
    ASSERT_NE(server.Port(), 0) << "aiosmtpd (python3-aiosmtpd) is needed for this test: " << server.Errors().toStdString();
    Open();
    win->eSMTP->setText("127.0.0.1");
    win->ePort->setValue(server.Port());
    win->eUser->setText("operator");
    win->ePassword->setText(kSmtpPassword);
    win->eSender->setText("zarvi@plant.example");
    win->eRecipient->setText("duty@plant.example");
    win->eSubjects->setText("Проверка связи");
    win->eLetter->setPlainText("Первая строка\nSecond line");
    win->CheckBoxCloseTray->toggle();  // an edit on another page is saved too
    // The server greets only once the window's loop turns: a send that held the loop up
    // would hear nothing until its time-out, and fail.
    server.Pause();
    QTimer::singleShot(0, [&server] { server.Resume(); });
    win->btnSenTestEmail->click();
    ASSERT_EQ(boxes.boxes.size(), 1u) << Boxes().join('|').toStdString();
    EXPECT_EQ(boxes.boxes[0].text, "Test message send");
    EXPECT_EQ(boxes.boxes[0].caption, "Info");
    const QJsonObject m = server.NextMessage();
    EXPECT_EQ(m["rcpt"].toArray().first().toString(), "duty@plant.example");
    EXPECT_EQ(m["subject"].toString(), "Проверка связи");
    EXPECT_TRUE(m["body"].toString().contains("Первая строка")) << m["body"].toString().toStdString();
    EXPECT_TRUE(m["body"].toString().contains("Second line"));
    EXPECT_EQ(m["login"].toString(), "operator");
    EXPECT_TRUE(CloseTray);
    EXPECT_TRUE(win->BtnApply->isEnabled()) << "the mark of unsaved changes keeps its state";
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString("AlarmEmail", "SMTP", ""), "127.0.0.1");

    // A server that refuses, one that drops the line, one whose certificate is no good.
    RawServer refusing("554 5.3.2 no service here\r\n");
    RawServer dropping("");
    const QString cert = home.Root() + "cert.pem";
    const QString key = home.Root() + "key.pem";
    ASSERT_TRUE(makeCertificate(cert, key));
    SmtpServer untrusted({"--mode", "smtps", "--cert", cert, "--key", key, "--user", "operator", "--password", kSmtpPassword});
    ASSERT_NE(untrusted.Port(), 0);
    const struct {
        const char *what;
        int port;
        bool ssl;
        const char *reason;
    } cases[] = {
        {"refusing", refusing.Port(), false, "554"},
        {"dropping", dropping.Port(), false, ""},
        {"bad certificate", untrusted.Port(), true, "certificate"},
    };
    for (const auto &c : cases) {
        win->ePort->setValue(c.port);
        win->eSSL->setChecked(c.ssl);
        boxes.boxes.clear();
        win->btnSenTestEmail->click();
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.what;
        EXPECT_EQ(boxes.boxes[0].caption, "Error") << c.what;
        EXPECT_TRUE(boxes.boxes[0].text.startsWith("Test message don't send\n")) << boxes.boxes[0].text.toStdString();
        EXPECT_GT(boxes.boxes[0].text.size(), QString("Test message don't send\n").size()) << c.what << ": a reason";
        EXPECT_TRUE(boxes.boxes[0].text.contains(c.reason, Qt::CaseInsensitive)) << c.what << ": " << boxes.boxes[0].text.toStdString();
    }
    EXPECT_FALSE(Log().contains(kSmtpPassword));
}

// The pictures of the database and ports pages in docs/ (a disabled test, run under a
// virtual display with ZARVI_DOCS_OUT=<folder> and --gtest_also_run_disabled_tests).
TEST_F(OptionsFixture, DISABLED_PicturesForTheDocumentation)
{
    const QString out = qEnvironmentVariable("ZARVI_DOCS_OUT");
    ASSERT_FALSE(out.isEmpty()) << "set ZARVI_DOCS_OUT";
    const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/Русский.lng");
    ASSERT_TRUE(QFile::copy(built, LangDir + QStringLiteral("Русский.lng")));
    LanguageName = QStringLiteral("Русский");
    for (int i = 0; i < 4; ++i)
        home.WriteFile(ReservationFolder() + ReservationCopyName(QDateTime(QDate(2026, 12, 8 + i), QTime(3, 0, 0))), "copy");
    Pty configured, free, held;
    ASSERT_EQ(ioctl(held.slave, TIOCEXCL), 0);
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString("COM7", "Device", configured.path);
        for (int n : {1, 2, 3, 4, 8})
            ini.WriteString(QStringLiteral("COM%1").arg(n), "Device", free.path);
        ini.WriteString("COM5", "Device", held.path);
        ini.WriteString("COM6", "Device", held.path);
    }
    options.present = [] { return QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}; };
    Open();
    win->RzPageControl1->setCurrentWidget(win->TabSheet2);
    win->RzShellBackupList->setCurrentRow(3);
    win->RzShellBackupListClick();
    win->RzBitBtn2Click();
    QApplication::processEvents();
    ASSERT_TRUE(win->grab().save(out + "/options-database.png"));
    win->RzPageControl1->setCurrentWidget(win->TabSheetPorts);
    win->PortList->setCurrentRow(0);
    QApplication::processEvents();
    ASSERT_TRUE(win->grab().save(out + "/options-ports.png"));
    // The other pages, to look at (docs/ keeps the two above).
    for (int i = 0; i < win->RzPageControl1->count(); ++i) {
        win->RzPageControl1->setCurrentIndex(i);
        QApplication::processEvents();
        ASSERT_TRUE(win->grab().save(out + "/options-page-" + win->RzPageControl1->widget(i)->objectName() + ".png"));
    }
}
