#include "core/AlarmNotify.h"
#include "core/AlarmSound.h"
#include "core/SendEmail.h"
#include "core/SendSMS.h"
#include "platform/InstanceLock.h"
#include "platform/MessageBox.h"
#include "platform/gui/QtSoundPlayer.h"
#include "platform/gui/WidgetMessageBox.h"
#include "shell/BaseForm.h"
#include "shell/Splash.h"

#include <QApplication>
#include <exception>

namespace {
QWidget *createMainWindow() { return new TZARVI_MAIN(); }
}  // namespace

int main(int argc, char *argv[])
{
    // Held for the life of the process; the system releases it however the process ends.
    static InstanceLock instance(QStringLiteral("{F1B6EDDD-08C8-461b-A323-7DB8A1A70B64}"));
    QApplication app(argc, argv);
    InstallWidgetMessageBoxes();
    if (!instance.Acquire()) {
        MsgBox::Show(MsgBox::Error, MsgBox::Abort, QStringLiteral("ZARVI"), QStringLiteral("Программа уже запущена!"));
        return 0;
    }
    QApplication::setApplicationName(QStringLiteral("ZARVI"));
    QApplication::setApplicationDisplayName(QStringLiteral("ZARVI"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Alarm notifiers answer the model's alarm timers; sounds play through Qt Multimedia.
    // On the way out the SMS worker stops and running e-mail sends get a moment to end.
    QtSoundPlayer alarmSounds;
    SetSoundPlayer(&alarmSounds);
    InstallAlarmNotifiers();
    struct AlarmSendersStop {
        ~AlarmSendersStop()
        {
            StopSmsQueue();
            WaitForEmailSends(5000);
            SetSoundPlayer(nullptr);
        }
    } alarmSendersStop;
    try {
        SetMainWindowFactory(createMainWindow);
        TSplashScreen splash;
        app.exec();
    } catch (const std::exception &e) {
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, QStringLiteral("ZARVI"), QString::fromUtf8(e.what()));
    } catch (...) {
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, QStringLiteral("ZARVI"), QString());
    }
    return 0;
}
