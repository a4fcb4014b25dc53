// One program per user: two real program processes on a display of their own (Xvfb), the
// second started from another session (another runtime folder) is refused in the
// interface language, its box answered as a person does, and ends with a failed status,
// leaving the first running. The refusal's box itself in each language, in this process.

#include "core/SysVars.h"
#include "gui/Language.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/gui/WidgetMessageBox.h"
#include "shell/Splash.h"
#include "tests/support/Dialogs.h"
#include "tests/support/TestEnv.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

QString program() { return qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/zarvi"); }

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// The built language files in the program folder's Data/Lang.
void copyLanguageFiles(const QString &langDir)
{
    QDir().mkpath(langDir);
    const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/");
    for (const QString &f : QDir(built).entryList({QStringLiteral("*.lng")}, QDir::Files))
        QFile::copy(built + f, langDir + f);
}

// An X server of the test's own on a free display, for windows a person could answer.
class XServer {
public:
    bool Start()
    {
        x_.setProgram(QStringLiteral("Xvfb"));
        x_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                         QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24")});
        x_.start();
        if (!x_.waitForStarted(30000))
            return false;
        QByteArray out;
        if (!waitFor([&] {
                x_.waitForReadyRead(100);
                out += x_.readAllStandardOutput();
                return out.contains('\n') || x_.state() == QProcess::NotRunning;
            }, 60000))
            return false;
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        display_ = ok ? QStringLiteral(":%1").arg(number) : QString();
        return ok;
    }
    ~XServer()
    {
        x_.terminate();
        if (!x_.waitForFinished(10000)) {
            x_.kill();
            x_.waitForFinished(10000);
        }
    }
    const QString &Display() const { return display_; }

private:
    QProcess x_;
    QString display_;
};

}  // namespace

TEST(SecondInstance, FromAnotherSessionIsRefusedInTheInterfaceLanguageAndEndsFailed)
{
    TestHome home;
    copyLanguageFiles(home.ProgramDir() + QStringLiteral("Data/Lang/"));
    home.WriteFile(home.Root() + QStringLiteral("data/ZARVI/Settings.ini"), "[TZARVI_MAIN]\nLanguage=English\n");
    XServer x;
    ASSERT_TRUE(x.Start()) << "Xvfb (Debian package xvfb) could not be started";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.Display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(program(), {});
    ASSERT_TRUE(first.waitForStarted(30000));
    // Its main window has opened the log: it holds the lock, taken before anything else.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(home.Root() + QStringLiteral("data/ZARVI/Log.txt")).exists(); }, 60000))
        << first.readAll().constData();

    // Another login session of the same user: another runtime folder, the same data.
    QProcessEnvironment other = env;
    QDir().mkpath(home.Root() + QStringLiteral("run2"));
    other.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.Root() + QStringLiteral("run2"));
    other.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:detect_stack_use_after_return=1"));
    QProcess second;
    second.setProcessEnvironment(other);
    second.start(program(), {});
    ASSERT_TRUE(second.waitForStarted(30000));
    QByteArray said;
    ASSERT_TRUE(waitFor([&] {
        second.waitForReadyRead(100);  // QProcess reads only inside its wait calls here
        said += second.readAllStandardError();
        return said.contains("The program is running already!") || second.state() == QProcess::NotRunning;
    }, 60000)) << said.constData();
    EXPECT_TRUE(said.contains("The program is running already!")) << said.constData();

    // Its box is answered as a person does: the one button, by the key that presses it.
    const QString pid = QString::number(second.processId());
    bool answered = false;
    EXPECT_TRUE(waitFor([&] {
        if (second.state() == QProcess::NotRunning)
            return true;
        QProcess xdotool;
        QProcessEnvironment xe = QProcessEnvironment::systemEnvironment();
        xe.insert(QStringLiteral("DISPLAY"), x.Display());
        xdotool.setProcessEnvironment(xe);
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid});
        if (!xdotool.waitForFinished(30000))
            return false;
        const QList<QByteArray> windows = xdotool.readAllStandardOutput().split('\n');
        for (const QByteArray &id : windows)
            if (!id.trimmed().isEmpty()) {
                QProcess key;
                key.setProcessEnvironment(xe);
                key.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), QString::fromLatin1(id.trimmed()),
                                                      QStringLiteral("Escape")});
                key.waitForFinished(30000);
                answered = true;
            }
        return second.waitForFinished(500);
    }, 60000)) << "xdotool (Debian package xdotool) found no window of the refused start";
    EXPECT_TRUE(answered);
    ASSERT_EQ(second.state(), QProcess::NotRunning);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(first.state(), QProcess::Running);

    // A termination request closes the first as its close handler does.
    ::kill(pid_t(first.processId()), SIGTERM);
    if (!first.waitForFinished(60000)) {
        first.kill();
        first.waitForFinished(10000);
        FAIL() << "the first instance did not end on SIGTERM";
    }
}

TEST(SecondInstance, RefusalBoxSpeaksTheInterfaceLanguage)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    copyLanguageFiles(LangDir);
    const MsgBox::Handler previous = MsgBox::SetHandler({});
    InstallWidgetMessageBoxes();
    struct Case {
        const char *stored;
        const char *text;
        const char *button;
    };
    const Case cases[] = {
        {"Український", "Програма вже запущена!", "Перервати"},
        {"Русский", "Программа уже запущена!", "Прервать"},
        {"English", "The program is running already!", "Abort"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        {
            IniFile ini(SettingsIniPath);
            ini.WriteString(QStringLiteral("TZARVI_MAIN"), QStringLiteral("Language"), QString::fromUtf8(c.stored));
        }
        QString text;
        QString button;
        WhenModal<QMessageBox>([&](QMessageBox *box) {
            text = box->text();
            ASSERT_EQ(box->buttons().size(), 1);
            button = box->buttons().first()->text();
            box->buttons().first()->click();
        });
        EXPECT_NE(RefuseSecondStart(), 0);
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        EXPECT_EQ(button.remove(QLatin1Char('&')), QString::fromUtf8(c.button));
    }
    MsgBox::SetHandler(previous);
    ApplyQtLanguage(QStringLiteral("English"));
}
