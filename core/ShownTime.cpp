#include "core/ShownTime.h"

#include <QDateTime>

#include <atomic>
#include <mutex>

namespace {

enum class DateForm { Dotted, Slashed };

// Reports may be prepared on a thread of their own while the user switches language.
std::atomic<DateForm> currentForm{DateForm::Dotted};

// Workers write numbers too (the scheme refresh, alarm texts, reports on their thread).
std::mutex localeLock;
QLocale &currentLocale()
{
    static QLocale locale = LanguageLocale(QStringLiteral("English"));
    return locale;
}

}  // namespace

void SetShownLanguage(const QString &languageName)
{
    // Day first in every language of the program; English writes it with slashes.
    currentForm.store(languageName == QLatin1String("English") ? DateForm::Slashed : DateForm::Dotted);
    const QLocale locale = LanguageLocale(languageName);
    std::lock_guard<std::mutex> g(localeLock);
    currentLocale() = locale;
}

QLocale LanguageLocale(const QString &languageName)
{
    if (languageName == QStringLiteral("Український"))
        return QLocale(QLocale::Ukrainian, QLocale::Ukraine);
    if (languageName == QStringLiteral("Русский"))
        return QLocale(QLocale::Russian, QLocale::Russia);
    // English, and a language the program does not know: Qt's own English, whose numbers
    // are those the program has always shown.
    return QLocale::c();
}

QLocale ShownLocale()
{
    // A copy taken under the lock; Qt's default locale keeps the language of the start.
    QLocale shown = [] {
        std::lock_guard<std::mutex> g(localeLock);
        return currentLocale();
    }();
    // A value is written as one word: no digit groups.
    shown.setNumberOptions(QLocale::OmitGroupSeparator);
    return shown;
}

QString ShownNumber(const QLocale &numbers, double value, char format, int precision)
{
    QString text = numbers.toString(value, format, precision);
    // Locales write the exponent with their own letter (a Cyrillic one in Ukrainian): one
    // form, the files' own, in every language. Each thread keeps the last locale's letter:
    // every value shown asks.
    thread_local QLocale seen = QLocale::c();
    thread_local QString exponent = seen.exponential();
    if (numbers != seen) {
        seen = numbers;
        exponent = numbers.exponential();
    }
    if (exponent != QLatin1String("e"))
        text.replace(exponent, QStringLiteral("e"));
    return text;
}

QString ShownNumber(double value, char format, int precision) { return ShownNumber(ShownLocale(), value, format, precision); }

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
