#pragma once

// Dated reservation copies of the measurement database in ProgramDataDir + "BACKUP/",
// their restore, and the compaction of the database file. Copies are made through the
// Firebird services (a backup, then a restore into the copy folder), which is consistent
// while the program has the database open; each copy is itself a database file that
// opens. The age of a copy is the time stamp in its name; files of the folder that are
// not named as copies are never touched.
//
// Every operation here works on local files only: a database on a server ("host:path")
// is refused, since the services would write the files on the server's disk. Each may
// take a watch (FbServiceWatch): it hears the progress lines and can give the work up.
// Nothing here touches the process-wide Database object; any thread.

#include "core/fb/FbLayer.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <set>

// Why a reservation copy, a restore, a compaction or a database check failed, for the
// person: the kind chooses the sentence in the interface language, File names the file
// the person chose or set (the database, the copy; never a work file of the operation),
// and Detail holds the engine's or the system's own words, shown on a line of their own.
// The operations' error text says the same in English for the log.
struct MaintenanceFault {
    enum class Kind {
        None,
        ServerDatabase,     // a database on a server ("host:path"): maintained there
        SafeMode,           // the program runs in safe mode: no copy is made
        NoFile,             // the file is not there
        NotOpened,          // the engine cannot open it
        NotMeasurementDb,   // it opens, but is no measurement database of this program
        Damaged,            // the engine's check finds damage in it
        InUse,              // other attachments hold the database
        FolderNotWritable,  // the copy folder cannot be made or written
        CopyFailed,         // the engine's backup or restore of it failed
        FileNotMoved,       // a file could not be moved or renamed
        Cancelled,          // the work was given up
    };
    Kind What = Kind::None;
    QString File;
    QString Detail;
    // The English one-line text for the log.
    QString Text() const;
};

// The application log of automatic reservation copies (at start, at Apply, by the timer)
// that fail: each kind of failure is written once whatever LogEvents says, until a copy
// is made again, which is said too. Failing() holds from a failed copy to the next good
// one. Any thread.
class ReservationFailures {
public:
    void Failed(const MaintenanceFault &fault);
    void Made();
    bool Failing() const;

private:
    mutable std::mutex m_;
    std::set<MaintenanceFault::Kind> said_;
    bool failing_ = false;
};

// ProgramDataDir + "BACKUP/".
QString ReservationFolder();

// "yyyyMMdd HHmmss.fdb" of the local time t.
QString ReservationCopyName(const QDateTime &t);
// The name of time t, or of the first later second no copy in folder has yet.
QString FreeReservationCopyName(const QString &folder, QDateTime t);
// The time stamp in a copy's name; invalid for a name that is not a copy's.
QDateTime ReservationCopyTime(const QString &fileName);
// The copies of the folder (file names), oldest first.
QStringList ReservationCopies(const QString &folder);

// Why a path cannot be maintained here: empty for a local file path (which need not
// exist), else the reason (a server database). *absolute gets the absolute path.
QString LocalDatabasePath(const QString &path, QString *absolute);

// Copies the database db into folder under the name of now (the next free second when a
// copy has that name). Only a measurement database of this program is copied
// (TestOpenMeasurementDb): a wrong path never fills the folder with copies that no restore
// takes. copyPath gets the copy's path. False, with the reason, when no complete copy was
// made; no partial file is left under a copy name. snapshotTaken (optional) is called once
// what the copy will hold is fixed (the backup's transaction has begun; at the latest when
// the backup ended or failed): what the database goes through after that is not in the copy.
bool MakeReservationCopy(const FbConnectParams &db, const QString &folder, const QDateTime &now, QString *copyPath,
                         QString *error, const FbServiceWatch &watch = {},
                         const std::function<void()> &snapshotTaken = {}, MaintenanceFault *fault = nullptr);

// Removes the work files (backup, restore) of the copies still under way and returns how
// many were removed. For an end that does not wait for a copy (its bound passed, the engine
// held): a half copy left in the folder would only take space, never count as a copy.
int RemoveCopyWorkFilesLeft();

// Deletes the oldest copies of the folder, by the time stamps in their names, until at
// most keep remain (keep below 0 counts as 0). Returns how many were deleted.
int PruneReservationCopies(const QString &folder, int keep);

// Opens the file as a measurement database of this program (its tables are there) and,
// with validate, has the engine check every page of it. False with the reason.
bool TestOpenMeasurementDb(const FbConnectParams &db, bool validate, QString *error, const FbServiceWatch &watch = {},
                           MaintenanceFault *fault = nullptr);

// Puts a reservation copy in place of the database db.Path; the database must be closed
// by the program. The copy is moved beside the database and checked there (opened and
// validated): a bad copy goes back where it was and the database is untouched. Only
// then is the database file moved aside and the copy put in its place; when that fails
// the database file is put back. The copy leaves the copy folder.
bool RestoreReservationCopy(const QString &copyPath, const FbConnectParams &db, QString *error,
                            const FbServiceWatch &watch = {}, MaintenanceFault *fault = nullptr);

// Rebuilds the database file by a backup and a restore into a new file beside it (which
// drops the space of deleted rows). The new file replaces the database only after it
// opened; the database as it was before becomes the copy of now in folder (copyPath).
// The database must be closed by the program and no other attachment may hold it. Any
// failure leaves the database file as it was and no copy.
bool CompactDatabase(const FbConnectParams &db, const QString &folder, const QDateTime &now, QString *copyPath,
                     QString *error, const FbServiceWatch &watch = {}, MaintenanceFault *fault = nullptr);
