#pragma once

#include <QString>
#include <QStringList>

// Whether a serial line is free for this program, found without disturbing a user of it.
namespace SerialProbe {
enum class State { Free, Busy, Missing };

// The folders of UUCP lock files ("LCK..ttyUSB0"): /run/lock and /var/lock.
QStringList DefaultLockDirs();
// The name of the line's lock file: the device path below /dev with "/" as "_".
QString LockFileName(const QString &devicePath);

// Busy: a lock file names a live process (the line is then not opened at all), the open
// is refused (held exclusively with TIOCEXCL, or not allowed), the line is in exclusive
// mode (what a privileged process sees, whose open TIOCEXCL does not refuse), or another
// open file of it holds a lock (flock). Otherwise the line is opened for a moment without touching
// its settings and closed again: Free. Missing: no such device.
State Probe(const QString &devicePath, const QStringList &lockDirs = DefaultLockDirs());
}
