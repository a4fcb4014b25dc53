/*
 * Shows message boxes worded from the language file, removes blanks from byte or Unicode text, and
 * runs a callable so that any exception it throws is caught, logged and handed back as text
 * instead of leaving the thread.
 */
#include "core/Tools.h"
#include "core/SysVars.h"
#include "platform/MessageBox.h"

#include <exception>

int ShowLangMessage(const QString &section, const QString &key, int type)
{
    MsgBox::Icon icon = MsgBox::NoIcon;
    MsgBox::Buttons buttons = MsgBox::Ok;
    QString captionKey;
    // The type picks icon, caption key and buttons together; only type 4 offers Cancel, the others
    // keep the OK-only default.
    switch (type) {
    case 1: icon = MsgBox::Error; captionKey = QStringLiteral("MsgError"); break;
    case 2: icon = MsgBox::Warning; captionKey = QStringLiteral("MsgWarning"); break;
    case 3: icon = MsgBox::Information; captionKey = QStringLiteral("MsgInformation"); break;
    case 4:
        icon = MsgBox::Question;
        buttons = MsgBox::OkCancel;
        captionKey = QStringLiteral("MsgConfirmation");
        break;
    default: break;
    }
    const QString text = LangText(section, key, QStringLiteral("Мовний файл не знайдено"));
    const QString caption = LangText(QStringLiteral("Common"), captionKey, QStringLiteral("Помилка"));
    const int r = MsgBox::Show(icon, buttons, caption, text);
    // Any result other than OK is reported as Cancel, so callers only ever see these two values.
    return r == MsgBox::IdOk ? MsgBox::IdOk : MsgBox::IdCancel;
}

QByteArray StripBlanks(const QByteArray &text)
{
    QByteArray r = text;
    r.replace(' ', QByteArray());
    return r;
}

QString StripBlanks(const QString &text)
{
    QString r = text;
    r.remove(QLatin1Char(' '));
    return r;
}

std::optional<QString> RunCaught(const char *what, const std::function<void()> &fn)
{
    QString failure;
    try {
        fn();
        return std::nullopt;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("an exception of an unknown kind");
    }
    // Goes through WriteLog, so the failure reaches the log only while it is open and LogEvents is
    // set.
    TheAppLog.WriteLog(QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(what), failure));
    return failure;
}
