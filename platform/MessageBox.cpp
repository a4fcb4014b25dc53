/*
 * Sends each message box to one process-wide handler guarded by g_lock. Without a handler, it
 * prints caption and text to standard error and returns the safe answer of the button set.
 */
#include "platform/MessageBox.h"

#include <QByteArray>
#include <cstdio>
#include <mutex>

namespace MsgBox {
namespace {
std::mutex g_lock;
Handler g_handler;

int safeAnswer(Buttons b)
{
    switch (b) {
    case Ok: return IdOk;
    case OkCancel: return IdCancel;
    case YesNo: return IdNo;
    case YesNoCancel: return IdCancel;
    case SaveDiscardCancel: return IdCancel;
    case Abort: return IdAbort;
    }
    return IdOk;
}
}  // namespace

Handler SetHandler(Handler handler)
{
    std::lock_guard<std::mutex> g(g_lock);
    Handler old = std::move(g_handler);
    g_handler = std::move(handler);
    return old;
}

int Show(Icon icon, Buttons buttons, const QString &caption, const QString &text)
{
    Handler h;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // The handler is copied under the lock and called after the lock is released, so a long
        // modal handler never blocks SetHandler and may itself call it.
        h = g_handler;
    }
    if (h)
        return h(icon, buttons, caption, text);
    std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    return safeAnswer(buttons);
}

}  // namespace MsgBox
