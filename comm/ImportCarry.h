#pragma once

// What the import carries from a device's files let go at repeated times to its next file
// (LoggerCarry), kept across a restart: the second pass of the autumn hour may come after
// the program was restarted (a service restart, a reboot, an update). A small text file of
// the program's own beside its settings, keyed by the device's database id:
//
//   ZARVI import carry 2
//   <device> <channels> <time> <span end> <carried at> <count of channel 0> ... <count of channel n-1>
//
// Times are wall-clock times ("yyyy-MM-ddTHH:mm:ss.zzz", the fields as the counts hold
// them). The file is written whole (a temporary file and a rename) and read defensively.
// Files of the first form (no <carried at>) are still read: their entries count as
// carried when the file was last written.

#include "comm/LoggerFile.h"

#include <QString>

#include <map>
#include <vector>

// Device database id -> what its files let go carry (TModBusFTP_Thread::Carried).
using ImportCarried = std::map<int, LoggerCarry>;

// How long an entry is kept after the import that carried it, unless the device's next
// file passes its repeated span first. Counted from the import, never from the hour: a
// logger's old files may be imported long after they were written (a device brought back,
// an import by hand), and the file holding the second pass may wait for the device's
// timer, a server that was away or the program's restart.
inline constexpr qint64 kImportCarryKeptMs = 92LL * 24 * 3600 * 1000;

// The file in the per-user data folder, beside Settings.ini.
QString ImportCarryPath();

// The local wall-clock time now, as the counts hold times (the fields as UTC).
qint64 WallClockNowMs();
// Replaces the clock WallClockNowMs reads (null: the system's), so that a test can import
// on a day of its own. Set while no import runs.
using WallClockFn = qint64 (*)();
void SetWallClock(WallClockFn clock);

// The carried counts in the file. A missing file carries nothing. A damaged or foreign
// one, or entries with nonsense values (no repeated time of the local zone, counts that do
// not fit the channels), cost one log line, and the file is written anew with what is
// sound, so that the next start finds nothing to say. Entries carried more than
// kImportCarryKeptMs before nowWallMs are left out without a word.
ImportCarried LoadImportCarry(const QString &path, qint64 nowWallMs);

// Writes the counts of the devices in modelDevices (every device when it is empty) that
// were carried no more than kImportCarryKeptMs before nowWallMs; counts not yet stamped
// (carriedAt 0) count as carried now. With nothing left the file is removed. False, with
// one log line, when that did not succeed.
bool SaveImportCarry(const QString &path, const ImportCarried &carried, const std::vector<int> &modelDevices,
                     qint64 nowWallMs);

// Stamps the counts not yet stamped (carriedAt 0) as carried at nowWallMs.
void StampImportCarry(LoggerCarry &carry, qint64 nowWallMs);
