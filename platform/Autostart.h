#pragma once

#include <QByteArray>
#include <QString>

// Starting the program with the user's session: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/KELMORA_ZARVI.desktop that runs the executable.
namespace Autostart {
QString EntryPath();
// The executable the entry runs; empty without an entry (or one that runs nothing).
QString Program();
// Writes the entry for the executable (nothing when it already runs that executable);
// false with the reason when it cannot be written.
bool Enable(const QString &executable, QString *error = nullptr);
// Removes the entry; true when there is none afterwards.
bool Disable(QString *error = nullptr);
// The entry as it is now, to be put back later (Restore): there or not, and its bytes.
struct Saved {
    bool Exists = false;
    QByteArray Content;
};
Saved Save();
// Puts the entry back as it was saved: written again with its bytes, or removed; nothing
// when it is so already. False with the reason when it cannot be.
bool Restore(const Saved &saved, QString *error = nullptr);
// The Exec value that runs the executable: quoted, with the desktop entry's escapes.
QString ExecValue(const QString &executable);
// The executable of an Exec value made by ExecValue; empty for anything else.
QString ExecProgram(const QString &exec);
}
