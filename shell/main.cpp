#include "core/AlarmNotify.h"
#include "core/AlarmSound.h"
#include "core/SendEmail.h"
#include "core/SendSMS.h"
#include "core/fb/FbLayer.h"
#include "comm/Session.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "platform/LocalZone.h"
#include "platform/MessageBox.h"
#include "gui/QtSoundPlayer.h"
#include "platform/gui/WidgetMessageBox.h"
#include "shell/BaseForm.h"
#include "shell/Splash.h"
#include "shell/Termination.h"
#include "core/SysVars.h"
#include "core/Db.h"
#include "core/Reservation.h"
#include "core/WorkLeft.h"
#include "platform/IniFile.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <exception>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    PinLocalTimeZone();  // before any thread: it sets TZ
    // A write beyond a file-size limit (a service's LimitFSIZE, ulimit -f) fails with EFBIG
    // and is handled as a full disk, instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    FbKeepEngineOnSignals();
    // The whole end is bounded from its first cause, whatever holds it: destroyed last,
    // after the engine's end.
    EndWatch endWatch;
    // Destroyed last but the end watch: the engine ends once the window and the model are
    // gone, that is, once every value handed over is stored or counted lost and logged. An engine given up
    // inside a call that never returns (a disk that will not take the file's growth) would
    // hold the end of the process's libraries, and work left running past its bound (a send
    // to a server that says nothing, a read inside the engine) would outlive the statics it
    // reaches: the process ends at once then, its log and settings written.
    struct EngineEnd {
        ~EngineEnd()
        {
            if (FbEngineAbandoned() || !WorkLeftRunning().isEmpty())
                EndTheProcessNow();
            // A copy the maintenance thread's bounded stop left under way ends with the
            // process: its half files go first.
            RemoveCopyWorkFilesLeft();
            FbShutdownEngine();
        }
    } engineEnd;
    QApplication app(argc, argv);
    InstallWidgetMessageBoxes();
    // One program per user: the lock lies beside the per-user data it protects (settings,
    // log, schemes), where every session of the user meets, whatever its runtime folder.
    // Held for the life of the process; the system releases it however the process ends.
    SetupFolders(Folders::ProgramDir());
    static InstanceLock instance(DataDir, QStringLiteral("{F1B6EDDD-08C8-461b-A323-7DB8A1A70B64}"));
    bool lockUnavailable = false;
    switch (instance.Acquire()) {
    case InstanceLock::Outcome::Held:
        break;
    case InstanceLock::Outcome::HeldElsewhere:
        return RefuseSecondStart();
    case InstanceLock::Outcome::Unavailable:
        lockUnavailable = true;
        break;
    }
    // The log opens before anything of the start writes to it (the import's carry file is
    // read before the model is built), and only for the start that goes on.
    TheAppLog.OpenLog();
    LogEvents = IniFile(SettingsIniPath).ReadBool(QStringLiteral("Option"), QStringLiteral("LogEvents"), false);
    if (lockUnavailable) {
        // No lock file can be made where the per-user data would lie: the start goes on,
        // as it would without the folder to keep that data in.
        const QString line = QStringLiteral("Instance lock %1 not taken: %2").arg(instance.Path(), instance.Error());
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        TheAppLog.WriteLoss(line);
    }
    QApplication::setApplicationName(QStringLiteral("ZARVI"));
    QApplication::setApplicationDisplayName(QStringLiteral("ZARVI"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Alarm notifiers answer the model's alarm timers; sounds play through Qt Multimedia.
    // On the way out the SMS worker stops and running e-mail sends get a moment to end; those
    // still running then are left to the process's end.
    QtSoundPlayer alarmSounds;
    SetSoundPlayer(&alarmSounds);
    ModelHooks alarms;
    AddAlarmNotifiers(alarms);
    // A model build of thousands of rows stops at the end (a signal during the start).
    alarms.EndAsked = EndBegun;
    struct AlarmSendersStop {
        ~AlarmSendersStop()
        {
            StopSmsQueue();
            if (!WaitForEmailSends(5000))
                NoteWorkLeft([] {
                    const int sends = EmailSendsRunning();
                    return sends > 0 ? QStringLiteral("%1 alarm e-mails being sent").arg(sends) : QString();
                });
            SetSoundPlayer(nullptr);
        }
    } alarmSendersStop;
    // A termination request (log-out, service stop, Ctrl+C) closes the window as its close
    // handler does, asking nothing, so the settings are saved and the database is closed
    // before the process ends. The database client library is told to leave the engine
    // alone on these signals (FbKeepEngineOnSignals): the engine goes last, after the stores.
    WatchTerminationSignals(EndProgramBySignal);
    // The window's thread never waits on the engine without a bound: a call that has not
    // returned after the watch's bound is cancelled; an end that such a call holds is ended
    // by the end watch, whose line says how long the call has lasted. Ends after the
    // session (its last step).
    FbCallWatch windowCalls([](const QString &line) { TheAppLog.WriteLoss(line); });
    windowCalls.WatchThisThread();
    endWatch.SetHeldInEngine([&windowCalls] { return windowCalls.HeldSeconds(); });
    struct HeldInEngineForget {
        EndWatch &watch;
        ~HeldInEngineForget() { watch.SetHeldInEngine(nullptr); }
    } heldInEngineForget{endWatch};
    // Hook of the tests that end a program held by the engine: ZARVI_TEST_WINDOW_HOLD_MS
    // holds that long, as an engine that does not return, the window's read made once the
    // store writer has committed.
    if (const int hold = qEnvironmentVariableIntValue("ZARVI_TEST_WINDOW_HOLD_MS"); hold > 0) {
        auto *poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, hold, &windowCalls] {
            if (TheDatabase.WriterCommits() == 0)
                return;
            poll->stop();
            // Tells the test which call is the held one (others may be slow on a loaded machine).
            std::fprintf(stderr, "ZARVI_TEST_WINDOW_HOLD: the window's next call is held\n");
            std::fflush(stderr);
            windowCalls.HoldNextCall(hold);
            TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM RDB$DATABASE"), {}, 0);
        });
        poll->start(100);
    }
    // Hook of the tests that end a program by its window: ZARVI_TEST_END_BY ("close": the
    // close box, "exit": the Exit command) once the store writer has committed and holds
    // more to store.
    if (const QString by = qEnvironmentVariable("ZARVI_TEST_END_BY"); !by.isEmpty()) {
        auto *poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, by] {
            if (!ZARVI_MAIN || TheDatabase.WriterCommits() == 0 || TheDatabase.StoreBacklog() == 0)
                return;
            poll->stop();
            if (by == QLatin1String("exit")) {
                if (auto *exit = ZARVI_MAIN->findChild<QAction *>(QStringLiteral("NExitZARVI")))
                    exit->trigger();
            } else
                ZARVI_MAIN->close();
        });
        poll->start(100);
    }
    // The main window has ended its start (the model built, or the start failed).
    bool windowStarted = false;
    // Hook of the tests that end a program while the options window's work runs:
    // ZARVI_TEST_OPTIONS_BUTTON (a button's name) is pressed in the options window, opened
    // as the administrator's once the start has ended.
    if (const QString button = qEnvironmentVariable("ZARVI_TEST_OPTIONS_BUTTON"); !button.isEmpty()) {
        auto *poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, button, &windowStarted] {
            if (!windowStarted || !ZARVI_MAIN)
                return;
            poll->stop();
            auto *press = new QTimer(ZARVI_MAIN);
            QObject::connect(press, &QTimer::timeout, press, [press, button] {
                for (QWidget *w : QApplication::topLevelWidgets()) {
                    auto *b = w->objectName() == QLatin1String("AppOptions") && w->isVisible()
                                  ? w->findChild<QPushButton *>(button)
                                  : nullptr;
                    if (!b)
                        continue;
                    press->stop();
                    std::fprintf(stderr, "ZARVI_TEST_OPTIONS_BUTTON: %s pressed\n", button.toLatin1().constData());
                    std::fflush(stderr);
                    b->click();
                    return;
                }
            });
            press->start(100);
            AdminMode = true;
            ZARVI_MAIN->ChaneOptionsExecute();
        });
        poll->start(100);
    }
    // The running system: the session owns the model, the rings and the workers; the main
    // window, made once the splash screen has its language, is a view of it.
    std::unique_ptr<Session> session;
    try {
        SetMainWindowFactory([&session, &alarms, &windowStarted]() -> QWidget * {
            session = std::make_unique<Session>(alarms);
            auto *w = new TZARVI_MAIN(*session);
            w->FormCreate();
            windowStarted = true;
            return w;
        });
        TSplashScreen splash;
        app.exec();
        // Whatever ended the event loop begins the end, if nothing began it before.
        BeginTheEnd();
        // The model paints into the window: the session ends in its order first.
        if (session)
            session->Shutdown();
        delete ZARVI_MAIN;
        session.reset();
    } catch (const std::exception &e) {
        TheAppLog.WriteLog(QStringLiteral("Program stopped by an error: ") + QString::fromUtf8(e.what()));
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, QStringLiteral("ZARVI"), QString::fromUtf8(e.what()));
    } catch (...) {
        TheAppLog.WriteLog(QStringLiteral("Program stopped by an unknown error"));
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, QStringLiteral("ZARVI"), QString());
    }
    return 0;
}
