#pragma once

#include <QString>
#include <Qt>

class IniFile;
class QObject;

// Reopens the current language file and sets the texts of the window's named controls
// from the section named by the window's class: name + ".Caption", ".Hint" and
// ".Items" + index. Missing keys blank the text (the language files carry every text).
// Controls of nested windows (our own classes, not Qt's) keep their own sections and
// are left to their own call. A control with the property "zarviNoLang" set is skipped:
// its text is the program's, not the language file's. Group boxes and combo boxes with
// the property "zarviItems" set take their buttons' or entries' texts from ".Items" + n.
void ApplyLanguage(QObject *window);

// A combo box whose items are fixed names (colours) rather than texts of its window: with
// the property kLangItemSection set to a section, every item that holds a key in the role
// kLangKeyRole takes that key's text from the section; other items keep theirs.
inline constexpr const char *kLangItemSection = "zarviItemSection";
inline constexpr int kLangKeyRole = Qt::UserRole + 100;

// Qt's own texts in the interface language: the translations Qt ships for it are loaded
// (standard buttons, the file, colour and print-preview dialogs, text-field menus) and
// every window, open or opened later, takes its locale (calendars' month and day names,
// the separator of number fields). Qt's default locale is set by the first call only (the
// start-up window's, before any other thread runs): Qt does not guard it, and other
// threads read it (QDateTime::fromString with a format does), so later switches never
// change it. English and unknown languages keep Qt's own English. The window's thread
// only.
void ApplyQtLanguage(const QString &languageName);

// The network's name and description: [Net] "NetName" and "NetDscr" of the settings.
// Their built-in defaults "Сеть" and "Глобальная сеть" stand for the interface
// language's own texts ([TZARVI_MAIN] "MsgNet" and "MsgNetDscr"), so a network the user
// has not renamed is named in the language the user reads.
QString NetworkName(const IniFile &settings);
QString NetworkDescription(const IniFile &settings);
