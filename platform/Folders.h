#pragma once

#include <QString>

// Where the program's folders lie on this system. Each result ends with '/'.
namespace Folders {
// The program folder: $ZARVI_PROGRAM_DIR, else the executable's folder.
QString ProgramDir();
// The per-user data folder: $XDG_DATA_HOME/ZARVI/, default ~/.local/share/ZARVI/.
QString UserDataDir();
// The per-user configuration folder: $XDG_CONFIG_HOME/, default ~/.config/.
QString UserConfigDir();
// Creates one folder (not its parents) when missing; false when it still does not exist.
bool CreateFolder(const QString &path);
}
