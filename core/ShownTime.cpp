#include "core/ShownTime.h"

#include <QDateTime>

#include <atomic>

namespace {

enum class DateForm { Dotted, Slashed };

// Reports may be prepared on a thread of their own while the user switches language.
std::atomic<DateForm> currentForm{DateForm::Dotted};

}  // namespace

void SetShownLanguage(const QString &languageName)
{
    // Day first in every language of the program; English writes it with slashes.
    currentForm.store(languageName == QLatin1String("English") ? DateForm::Slashed : DateForm::Dotted);
}

QString ShownDateFormat()
{
    return currentForm.load() == DateForm::Slashed ? QStringLiteral("dd/MM/yyyy") : QStringLiteral("dd.MM.yyyy");
}

QString ShownTimeFormat(bool seconds)
{
    return seconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
}

QString ShownDate(const QDate &date) { return date.isValid() ? date.toString(ShownDateFormat()) : QString(); }

QString ShownTime(const QTime &time, bool seconds)
{
    return time.isValid() ? time.toString(ShownTimeFormat(seconds)) : QString();
}

QString ShownDateTime(const QDateTime &time, bool seconds)
{
    if (!time.isValid())
        return QString();
    return ShownDate(time.date()) + QLatin1Char(' ') + ShownTime(time.time(), seconds);
}
