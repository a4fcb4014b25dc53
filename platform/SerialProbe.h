#pragma once

#include <QString>
#include <QStringList>

// Whether a serial line is free for this program, found without disturbing a user of it.
namespace SerialProbe {
// Busy: held by a live program. Denied: this user may not open it. Left: in exclusive
// mode with no program holding it open (what a program killed while holding a
// pseudo-terminal leaves; cleared when the pseudo-terminal is made again, or by an
// administrator's TIOCNXCL on it). Missing: no such device.
enum class State { Free, Busy, Missing, Denied, Left };

// The state an open of the line refused with err stands for (the line's exclusive mode
// with no live holder is Left).
State RefusedOpen(const QString &devicePath, int err);
// Some process (this one included) has the device open as a user of the line: an open
// file of the same device (a pseudo-terminal's far side of the same devpts instance), told
// by what stat gives of it, never by its name. The maker of a pseudo-terminal (the process
// holding its master) keeps one open end of the far side for itself: that one alone is no
// use of the line.
bool OpenAnywhere(const QString &devicePath);
// A sentence part for the log: "is held by another program", "may not be opened by this
// user", ...
QString Describe(State s);

// The folders of UUCP lock files ("LCK..ttyUSB0"): /run/lock and /var/lock.
QStringList DefaultLockDirs();
// The name of the line's lock file: the device path below /dev with "/" as "_".
QString LockFileName(const QString &devicePath);

// Busy: a lock file names a live process (the line is then not opened at all), the open
// is refused as the line is held exclusively (TIOCEXCL) by a live program, the line is in
// exclusive mode (what a privileged process sees, whose open TIOCEXCL does not refuse) and
// open somewhere, or another open file of it holds a lock (flock). Denied, Left and
// Missing as RefusedOpen tells them. Otherwise the line is opened for a moment without touching
// its settings and closed again: Free. Missing: no such device.
State Probe(const QString &devicePath, const QStringList &lockDirs = DefaultLockDirs());
}
