#pragma once

// Dated reservation copies of the measurement database in ProgramDataDir + "BACKUP/".
// A copy is made through the Firebird services (a backup, then a restore into the copy
// folder), which is consistent while the program has the database open; each copy is
// itself a database file that opens. Names are fixed and sortable, so name order is
// age order.

#include "core/fb/FbLayer.h"

#include <QDateTime>
#include <QString>

// ProgramDataDir + "BACKUP/".
QString ReservationFolder();

// "yyyyMMdd HHmmss.fdb" of the local time t.
QString ReservationCopyName(const QDateTime &t);

// Copies the database db into folder under the name of now (replacing a copy of the
// same name). copyPath gets the copy's path. False, with the reason, when no complete
// copy was made; no partial file is left under a copy name.
bool MakeReservationCopy(const FbConnectParams &db, const QString &folder, const QDateTime &now, QString *copyPath,
                         QString *error);

// Deletes the oldest copies ("*.fdb" of the folder) until at most keep remain (keep
// below 0 counts as 0). Returns how many were deleted.
int PruneReservationCopies(const QString &folder, int keep);

// Puts a copy back in place of the database file dbPath (the database must be closed):
// the copy goes to a temporary file beside it, which then replaces the file at once.
bool RestoreReservationCopy(const QString &copyPath, const QString &dbPath, QString *error);

// Rebuilds the database file by a backup and a restore (which drops the space of
// deleted rows), then puts the rebuilt file in place of the old one. The database must
// be closed by the program; on failure the old file stays as it was.
bool CompactDatabase(const FbConnectParams &db, QString *error);
