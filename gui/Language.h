#pragma once

#include <QString>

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

// The network's name and description: [Net] "NetName" and "NetDscr" of the settings.
// Their built-in defaults "Сеть" and "Глобальная сеть" stand for the interface
// language's own texts ([TZARVI_MAIN] "MsgNet" and "MsgNetDscr"), so a network the user
// has not renamed is named in the language the user reads.
QString NetworkName(const IniFile &settings);
QString NetworkDescription(const IniFile &settings);
