#pragma once

// What the import carries from a device's files let go at repeated times to its next file
// (LoggerCarry), kept across a restart: the second pass of the autumn hour may come after
// the program was restarted (a service restart, a reboot, an update). A small text file of
// the program's own beside its settings, keyed by the device's database id:
//
//   ZARVI import carry 1
//   <device> <channels> <time> <span end> <count of channel 0> ... <count of channel n-1>
//
// Times are wall-clock times ("yyyy-MM-ddTHH:mm:ss.zzz", the fields as the counts hold
// them). The file is written whole (a temporary file and a rename) and read defensively.

#include "comm/LoggerFile.h"

#include <QString>

#include <map>
#include <vector>

// Device database id -> what its files let go carry (TModBusFTP_Thread::Carried).
using ImportCarried = std::map<int, LoggerCarry>;

// How long after its span's end an entry is still kept: the file holding the second pass
// may wait for the device's timer, a server that was away or an import by hand, and the
// program may be restarted meanwhile. The next repeated span of the zone is months later,
// so the file keeps at most one span per device.
inline constexpr qint64 kImportCarryKeptMs = 31LL * 24 * 3600 * 1000;

// The file in the per-user data folder, beside Settings.ini.
QString ImportCarryPath();

// The local wall-clock time now, as the counts hold times (the fields as UTC).
qint64 WallClockNowMs();

// The carried counts in the file. A missing file carries nothing; a damaged or foreign one
// is ignored with one log line. Entries with nonsense values (no repeated time of the
// local zone, counts that do not fit the channels) are dropped with one log line, those
// whose span ended more than kImportCarryKeptMs before nowWallMs without a word.
ImportCarried LoadImportCarry(const QString &path, qint64 nowWallMs);

// Writes the counts of the devices in modelDevices (every device when it is empty) whose
// span did not end more than kImportCarryKeptMs before nowWallMs; with nothing left the
// file is removed. False, with one log line, when that did not succeed.
bool SaveImportCarry(const QString &path, const ImportCarried &carried, const std::vector<int> &modelDevices,
                     qint64 nowWallMs);
