#pragma once

// Dates and times as the interface shows them: one form per interface language, the
// same on the chart, the tiles, the panels, the status bar and the reports, whatever
// the machine's locale. Files, the log and SQL keep their own fixed forms.

#include <QLocale>
#include <QString>

class QDate;
class QDateTime;
class QTime;

// The forms of the current interface language, as QDateTime patterns.
QString ShownDateFormat();
QString ShownTimeFormat(bool seconds = true);

QString ShownDate(const QDate &date);
QString ShownTime(const QTime &time, bool seconds = true);
// Date, a blank and time; empty for an invalid time.
QString ShownDateTime(const QDateTime &time, bool seconds = true);

// Takes the forms of the language whose file was opened (any thread may read them).
void SetShownLanguage(const QString &languageName);

// The locale of an interface language: month and day names, and the decimal separator of
// the numbers shown. Dates keep the forms above; files and SQL keep "." whatever it is.
QLocale LanguageLocale(const QString &languageName);
// The locale of the language last taken, for the numbers shown: its decimal separator,
// no digit groups (any thread may read it).
QLocale ShownLocale();
// A number in the form of numbers (QLocale::toString), its exponent written with the
// Latin "e" in every language (as files write it), so that a value copied out of a page
// reads back as one.
QString ShownNumber(const QLocale &numbers, double value, char format, int precision);
// The same in the form of the language last taken.
QString ShownNumber(double value, char format, int precision);
