#include "platform/InstanceLock.h"
#include "platform/MessageBox.h"
#include "platform/gui/WidgetMessageBox.h"
#include "shell/BaseForm.h"
#include "shell/Splash.h"

#include <QApplication>
#include <exception>

namespace {
QWidget *createMainWindow()
{
    auto *w = new TZARVI_MAIN();
    w->FormCreate();
    return w;
}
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
    try {
        SetMainWindowFactory(createMainWindow);
        TSplashScreen splash;
        app.exec();
        delete ZARVI_MAIN;
    } catch (const std::exception &e) {
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, QStringLiteral("ZARVI"), QString::fromUtf8(e.what()));
    } catch (...) {
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, QStringLiteral("ZARVI"), QString());
    }
    return 0;
}
