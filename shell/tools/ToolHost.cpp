/*
 * Holds the single TheToolHost and the helpers the device tools share. These are language-file
 * text with built-in defaults, message boxes whose caption follows the icon, and an idle step that
 * pumps window events under a termination hold. It also holds ToolDeviceRef, which keeps a model
 * device by handle and finds it again through the current dispatcher on every Get.
 */
#include "shell/tools/ToolHost.h"
#include "shell/Termination.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/MessageBox.h"

#include <QCoreApplication>

ToolHostServices TheToolHost;

QString ToolText(const QString &section, const char *key, const char *def)
{
    // Keys are Latin-1 literals, while defaults are decoded as UTF-8 so their Cyrillic text comes
    // through.
    return LangText(section, QString::fromLatin1(key), QString::fromUtf8(def));
}

int ToolMessage(int icon, int buttons, const QString &section, const char *key, const char *def, const QString &suffix)
{
    // Error, and any icon value outside the three cases below, keeps the MsgError caption.
    const char *capKey = "MsgError";
    const char *capDef = "Ошибка";
    switch (icon) {
    case MsgBox::Warning:
        capKey = "MsgWarning";
        capDef = "Предупреждение";
        break;
    case MsgBox::Information:
        capKey = "MsgInformation";
        capDef = "Информация";
        break;
    case MsgBox::Question:
        capKey = "MsgConfirmation";
        capDef = "Подтверждение";
        break;
    default:
        break;
    }
    return MsgBox::Show(MsgBox::Icon(icon), MsgBox::Buttons(buttons), ToolText(QStringLiteral("Common"), capKey, capDef),
                        ToolText(section, key, def) + suffix);
}

void ToolIdle()
{
    // A tool's dialogue with a device goes on after this: a termination signal waits for
    // its step.
    const TerminationHold hold;
    QCoreApplication::processEvents();
}

ToolDeviceRef::ToolDeviceRef(KlDevice *device)
{
    const KlDispatcher *disp = KlDispatcher::Current();
    // A handle is kept only when the dispatcher gives back this very pointer for it. With no
    // dispatcher or an unregistered device, the pointer itself is kept, and a null device leaves
    // Get returning null.
    if (device && disp && disp->FindDevice(device->Handle) == device)
        handle_ = device->Handle;
    else
        own_ = device;
}

KlDevice *ToolDeviceRef::Get() const
{
    if (!handle_)
        return own_;
    const KlDispatcher *disp = KlDispatcher::Current();
    return disp ? disp->FindDevice(handle_) : nullptr;
}
