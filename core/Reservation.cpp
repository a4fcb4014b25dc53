#include "core/Reservation.h"

#include "core/Db.h"
#include "core/SysVars.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

const QString kStampFormat = QStringLiteral("yyyyMMdd HHmmss");

// Hook of the tests that end a starting program: ZARVI_TEST_COPY_HOLD_MS holds a copy
// back twice, as a slow disk does, as its backup starts its transaction and as its
// restore begins.
int copyHoldMs()
{
    return qEnvironmentVariableIntValue("ZARVI_TEST_COPY_HOLD_MS");
}

// The hold ends early when the copy is given up, as the engine's own work does.
void holdCopy(int ms, const FbServiceWatch &watch)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 100)));
        if (watch && !watch(QString()))
            return;
    }
}

// The work files of the copies under way, for an end that does not wait for them.
std::mutex workFilesLock;
std::set<QString> &workFiles()
{
    static std::set<QString> files;
    return files;
}

// Names a work file for as long as its copy runs.
struct WorkFile {
    explicit WorkFile(const QString &path) : path(path)
    {
        std::lock_guard<std::mutex> g(workFilesLock);
        workFiles().insert(path);
    }
    ~WorkFile()
    {
        std::lock_guard<std::mutex> g(workFilesLock);
        workFiles().erase(path);
    }
    WorkFile(const WorkFile &) = delete;
    WorkFile &operator=(const WorkFile &) = delete;
    const QString path;
};

bool renameFile(const QString &from, const QString &to, int *err = nullptr)
{
    const bool ok = std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    if (err)
        *err = ok ? 0 : errno;
    return ok;
}

using Kind = MaintenanceFault::Kind;

// Fills fault and error with one failure; false, for the caller to return.
bool failWith(MaintenanceFault *fault, QString *error, Kind kind, const QString &file, const QString &detail = QString())
{
    const MaintenanceFault f{kind, file, detail};
    if (fault)
        *fault = f;
    if (error)
        *error = f.Text();
    return false;
}

// A failure of the services: given up, or the engine's words about the file.
bool failService(MaintenanceFault *fault, QString *error, const QString &file, const QString &why)
{
    return why == QLatin1String("cancelled") ? failWith(fault, error, Kind::Cancelled, file)
                                             : failWith(fault, error, Kind::CopyFailed, file, why);
}

// A byte copy under a work name, then renamed into place: never half a file under to.
bool copyFile(const QString &from, const QString &to, QString *error)
{
    const QString work = to + QStringLiteral(".part");
    QFile::remove(work);
    if (!QFile::copy(from, work) || !renameFile(work, to)) {
        QFile::remove(work);
        *error = QStringLiteral("cannot copy %1 to %2").arg(from, to);
        return false;
    }
    return true;
}

// Moves a file; across file systems by a copy that is complete before the source goes.
bool moveFile(const QString &from, const QString &to, QString *error)
{
    int err = 0;
    if (renameFile(from, to, &err))
        return true;
    if (err != EXDEV) {
        *error = QStringLiteral("cannot move %1 to %2: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(err)));
        return false;
    }
    if (!copyFile(from, to, error))
        return false;
    QFile::remove(from);
    return true;
}

// Attachments to the database other than the caller's own test attachment and the
// engine's own workers; -1 when the database cannot be asked.
int otherAttachments(const FbConnectParams &db, QString *error)
{
    FbAttachment att;
    if (!att.Open(db)) {
        *error = att.LastError();
        return -1;
    }
    int n = -1;
    {
        FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&att, &tr);
        if (q.Query(QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS "
                                   "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0"))
            && q.Fetch())
            n = int(q.AsInt64(0));
        else
            *error = q.LastError();
    }
    att.Close();
    return n;
}

}  // namespace

QString MaintenanceFault::Text() const
{
    QString t;
    switch (What) {
    case Kind::None: return QString();
    case Kind::ServerDatabase: t = QStringLiteral("the database %1 lies on a database server; it is maintained on the server"); break;
    case Kind::SafeMode: t = QStringLiteral("the program runs in safe mode (%1 is not its database)"); break;
    case Kind::NoFile: t = QStringLiteral("no file %1"); break;
    case Kind::NotOpened: t = QStringLiteral("%1 cannot be opened"); break;
    case Kind::NotMeasurementDb: t = QStringLiteral("%1 is no measurement database of this program"); break;
    case Kind::Damaged: t = QStringLiteral("%1 is damaged"); break;
    case Kind::InUse: t = QStringLiteral("the database %1 is in use"); break;
    case Kind::FolderNotWritable: t = QStringLiteral("the folder %1 cannot be written"); break;
    case Kind::CopyFailed: t = QStringLiteral("the engine could not copy %1"); break;
    case Kind::FileNotMoved: t = QStringLiteral("%1 could not be moved"); break;
    case Kind::Cancelled: return QStringLiteral("cancelled");
    }
    t = t.arg(File);
    return Detail.isEmpty() ? t : t + QStringLiteral(": ") + Detail;
}

void ReservationFailures::Failed(const MaintenanceFault &fault)
{
    std::lock_guard<std::mutex> g(m_);
    failing_ = true;
    if (said_.insert(fault.What).second)
        TheAppLog.WriteLoss(QStringLiteral("Reservation copy not made: ") + fault.Text()
                            + QStringLiteral(". Copies that fail so are not logged again until one is made."));
}

void ReservationFailures::Made()
{
    std::lock_guard<std::mutex> g(m_);
    if (failing_)
        TheAppLog.WriteLoss(QStringLiteral("Reservation copies are made again."));
    failing_ = false;
    said_.clear();
}

bool ReservationFailures::Failing() const
{
    std::lock_guard<std::mutex> g(m_);
    return failing_;
}

QString ReservationFolder()
{
    return ProgramDataDir + QStringLiteral("BACKUP/");
}

QString ReservationCopyName(const QDateTime &t)
{
    return t.toString(kStampFormat) + QStringLiteral(".fdb");
}

QString FreeReservationCopyName(const QString &folder, QDateTime t)
{
    // A copy never replaces another: the copy taken before a clean-up and the one a
    // compaction keeps a moment later must both survive.
    const QDir dir(folder);
    QString name = ReservationCopyName(t);
    while (QFileInfo::exists(dir.filePath(name))) {
        t = t.addSecs(1);
        name = ReservationCopyName(t);
    }
    return name;
}

QDateTime ReservationCopyTime(const QString &fileName)
{
    static const QRegularExpression name(QStringLiteral("^(\\d{8} \\d{6})\\.fdb$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = name.match(fileName);
    if (!m.hasMatch())
        return {};
    return QDateTime::fromString(m.captured(1), kStampFormat);
}

QStringList ReservationCopies(const QString &folder)
{
    std::multimap<QDateTime, QString> byTime;
    for (const QString &f : QDir(folder).entryList({QStringLiteral("*.fdb")}, QDir::Files, QDir::Name)) {
        const QDateTime t = ReservationCopyTime(f);
        if (t.isValid())
            byTime.emplace(t, f);
    }
    QStringList r;
    for (const auto &[t, f] : byTime)
        r << f;
    return r;
}

QString LocalDatabasePath(const QString &path, QString *absolute)
{
    // "\\host\..." is the network form that the database layer turns into host:path.
    if (FbPathHasHost(path) || path.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("the database %1 lies on a database server; it is maintained on the server").arg(path);
    if (path.trimmed().isEmpty())
        return QStringLiteral("no database path");
    if (absolute)
        *absolute = QFileInfo(path).absoluteFilePath();
    return QString();
}

bool MakeReservationCopy(const FbConnectParams &db, const QString &folder, const QDateTime &now, QString *copyPath,
                         QString *error, const FbServiceWatch &watch, const std::function<void()> &snapshotTaken,
                         MaintenanceFault *fault)
{
    // Told once, on every way out at the latest.
    bool taken = false;
    const std::function<void()> take = [&] {
        if (!taken && snapshotTaken)
            snapshotTaken();
        taken = true;
    };
    struct TakeAtEnd {
        const std::function<void()> &fn;
        ~TakeAtEnd() { fn(); }
    } takeAtEnd{take};
    const int hold = copyHoldMs();
    bool restoreHeld = false;
    FbServiceWatch restoreWatch = watch;
    if (hold > 0)
        restoreWatch = [&](const QString &line) {
            if (!line.isEmpty() && !restoreHeld) {
                restoreHeld = true;
                holdCopy(hold, watch);
            }
            return !watch || watch(line);
        };
    // The backup reports "starting transaction" before it starts it; the line after it
    // comes from within the transaction.
    bool announced = false;
    FbServiceWatch backupWatch = watch;
    if (snapshotTaken || hold > 0)
        backupWatch = [&](const QString &line) {
            if (!line.isEmpty()) {
                if (announced)
                    take();
                else if (line.contains(QLatin1String("starting transaction"), Qt::CaseInsensitive)) {
                    announced = true;
                    if (hold > 0)
                        holdCopy(hold, watch);
                }
            }
            return !watch || watch(line);
        };
    QString local;
    if (FbPathHasHost(db.Path) || db.Path.startsWith(QLatin1String("\\\\")))
        return failWith(fault, error, Kind::ServerDatabase, db.Path);
    if (!LocalDatabasePath(db.Path, &local).isEmpty() || !QFileInfo(local).isFile())
        return failWith(fault, error, Kind::NoFile, db.Path);
    FbConnectParams source = db;
    source.Path = local;
    // A wrong path (a typo, another file chosen) yields no copy: the restore would refuse
    // it, and pruning would give a good copy for it.
    MaintenanceFault why;
    if (!TestOpenMeasurementDb(source, false, nullptr, {}, &why)) {
        why.File = db.Path;
        return failWith(fault, error, why.What, why.File, why.Detail);
    }
    const QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(folder))
        return failWith(fault, error, Kind::FolderNotWritable, folder, QString::fromLocal8Bit(std::strerror(errno)));
    {
        // A folder that takes no file fails here, before the engine's words about work files.
        QTemporaryFile probe(dir.filePath(QStringLiteral("probe-XXXXXX.tmp")));
        if (!probe.open())
            return failWith(fault, error, Kind::FolderNotWritable, folder, probe.errorString());
    }
    const QString name = FreeReservationCopyName(folder, now);
    const QString target = dir.filePath(name);
    // Work files carry other extensions, so an unfinished copy never counts as a copy.
    const QString backup = dir.filePath(name + QStringLiteral(".fbk"));
    const QString restored = dir.filePath(name + QStringLiteral(".part"));
    const WorkFile backupWork(backup), restoredWork(restored);
    QFile::remove(backup);
    QFile::remove(restored);
    FbConnectParams copy = db;
    copy.Path = restored;
    QString err;
    bool ok = FbServices::Backup(source, backup, &err, backupWatch);
    take();
    ok = ok && FbServices::Restore(backup, copy, false, &err, restoreWatch);
    QFile::remove(backup);
    if (!ok) {
        QFile::remove(restored);
        return failService(fault, error, db.Path, err);
    }
    int moveErr = 0;
    if (!renameFile(restored, target, &moveErr)) {
        QFile::remove(restored);
        return failWith(fault, error, Kind::FileNotMoved, target, QString::fromLocal8Bit(std::strerror(moveErr)));
    }
    if (copyPath)
        *copyPath = target;
    return true;
}

int RemoveCopyWorkFilesLeft()
{
    std::lock_guard<std::mutex> g(workFilesLock);
    int removed = 0;
    for (const QString &path : workFiles())
        if (QFile::remove(path))
            ++removed;
    return removed;
}

int PruneReservationCopies(const QString &folder, int keep)
{
    const QDir dir(folder);
    const QStringList copies = ReservationCopies(folder);
    const int n = int(copies.size()) - std::max(0, keep);
    int deleted = 0;
    for (int i = 0; i < n; ++i)
        if (QFile::remove(dir.filePath(copies[i])))
            ++deleted;
    return deleted;
}

bool TestOpenMeasurementDb(const FbConnectParams &db, bool validate, QString *error, const FbServiceWatch &watch,
                           MaintenanceFault *fault)
{
    {
        FbAttachment att;
        if (!Database::Attach(att, db))
            return failWith(fault, error, !FbPathHasHost(db.Path) && !QFileInfo::exists(db.Path) ? Kind::NoFile : Kind::NotOpened,
                            db.Path, att.LastError());
        // The tables the program reads and writes: a database of another program is no copy.
        static const char *const tables[] = {"DOMAINS", "DEVICE", "CHANNELS", "LOG", "ERRORS_LOG", "ERR_CODES"};
        FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&att, &tr);
        if (!q.Prepare(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?")))
            return failWith(fault, error, Kind::NotOpened, db.Path, q.LastError());
        for (const char *t : tables) {
            if (!q.Open({QString::fromLatin1(t)}) || !q.Fetch())
                return failWith(fault, error, Kind::NotOpened, db.Path, q.LastError());
            if (q.AsInt64(0) != 1) {
                // The log names the table; the person learns what the file is not.
                failWith(fault, nullptr, Kind::NotMeasurementDb, db.Path);
                if (error)
                    *error = QStringLiteral("%1 is no database of this program (no table %2)").arg(db.Path, QLatin1String(t));
                return false;
            }
            q.CloseCursor();
        }
    }
    QString err;
    if (validate && !FbServices::Validate(db, &err, watch)) {
        if (err == QLatin1String("cancelled"))
            return failWith(fault, error, Kind::Cancelled, db.Path);
        return failWith(fault, error, Kind::Damaged, db.Path, err.isEmpty() ? QStringLiteral("validation failed") : err);
    }
    return true;
}

bool RestoreReservationCopy(const QString &copyPath, const FbConnectParams &db, QString *error,
                            const FbServiceWatch &watch, MaintenanceFault *fault)
{
    QString dbPath;
    QString err = LocalDatabasePath(db.Path, &dbPath);
    if (!err.isEmpty())
        return failWith(fault, error, Kind::ServerDatabase, db.Path);
    // The person chose the copy by its name in the list.
    const QString chosen = QFileInfo(copyPath).fileName();
    if (!QFileInfo(copyPath).isFile())
        return failWith(fault, error, Kind::NoFile, chosen);
    // The copy is checked where it will live: beside the database, on its file system.
    const QString candidate = dbPath + QStringLiteral(".restore");
    const QString aside = dbPath + QStringLiteral(".replaced");
    QFile::remove(candidate);
    if (!moveFile(copyPath, candidate, &err))
        return failWith(fault, error, Kind::FileNotMoved, chosen, err);
    FbConnectParams check = db;
    check.Path = candidate;
    MaintenanceFault why;
    if (!TestOpenMeasurementDb(check, true, &err, watch, &why)) {
        // Said of the copy chosen, not of the work name it was checked under.
        why.File = chosen;
        why.Detail.replace(candidate, copyPath);
        QString back;
        if (!moveFile(candidate, copyPath, &back))
            why.Detail += QStringLiteral("\n") + back;
        return failWith(fault, error, why.What, why.File, why.Detail);
    }
    const bool hadDatabase = QFileInfo::exists(dbPath);
    QFile::remove(aside);
    int moveErr = 0;
    if (hadDatabase && !renameFile(dbPath, aside, &moveErr)) {
        moveFile(candidate, copyPath, &err);
        return failWith(fault, error, Kind::FileNotMoved, dbPath, QString::fromLocal8Bit(std::strerror(moveErr)));
    }
    if (!renameFile(candidate, dbPath, &moveErr)) {
        if (hadDatabase)
            renameFile(aside, dbPath);
        moveFile(candidate, copyPath, &err);
        return failWith(fault, error, Kind::FileNotMoved, chosen, QString::fromLocal8Bit(std::strerror(moveErr)));
    }
    QFile::remove(aside);
    return true;
}

bool CompactDatabase(const FbConnectParams &db, const QString &folder, const QDateTime &now, QString *copyPath,
                     QString *error, const FbServiceWatch &watch, MaintenanceFault *fault)
{
    QString dbPath;
    QString err = LocalDatabasePath(db.Path, &dbPath);
    if (!err.isEmpty())
        return failWith(fault, error, Kind::ServerDatabase, db.Path);
    if (!QFileInfo(dbPath).isFile())
        return failWith(fault, error, Kind::NoFile, dbPath);
    const QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(folder))
        return failWith(fault, error, Kind::FolderNotWritable, folder, QString::fromLocal8Bit(std::strerror(errno)));
    FbConnectParams source = db;
    source.Path = dbPath;
    // Replacing the file under an open attachment would send its writes into the old file.
    const int others = otherAttachments(source, &err);
    if (others < 0)
        return failWith(fault, error, Kind::NotOpened, dbPath, err);
    if (others > 0)
        return failWith(fault, error, Kind::InUse, dbPath);

    const QString backup = dbPath + QStringLiteral(".compact.fbk");
    const QString rebuilt = dbPath + QStringLiteral(".compact.part");
    const WorkFile backupWork(backup), rebuiltWork(rebuilt);
    QFile::remove(backup);
    QFile::remove(rebuilt);
    FbConnectParams target = db;
    target.Path = rebuilt;
    bool ok = FbServices::Backup(source, backup, &err, watch) && FbServices::Restore(backup, target, false, &err, watch);
    MaintenanceFault why;
    if (ok && !TestOpenMeasurementDb(target, false, nullptr, {}, &why)) {
        ok = false;
        err = why.Detail;
    }
    QFile::remove(backup);
    if (!ok) {
        QFile::remove(rebuilt);
        // The engine's words name the work files; the person chose the database.
        err.replace(rebuilt, dbPath).replace(backup, dbPath);
        return failService(fault, error, dbPath, err);
    }
    // The database as it was becomes the copy: a second name for the same file (a copy
    // of it on another file system), then the rebuilt file takes the database's name in
    // one step, so the database's name never names a missing or half file.
    const QString copy = dir.filePath(FreeReservationCopyName(folder, now));
    if (::link(QFile::encodeName(dbPath).constData(), QFile::encodeName(copy).constData()) != 0
        && !copyFile(dbPath, copy, &err)) {
        QFile::remove(rebuilt);
        return failWith(fault, error, Kind::FolderNotWritable, folder, err);
    }
    int moveErr = 0;
    if (!renameFile(rebuilt, dbPath, &moveErr)) {
        QFile::remove(copy);
        QFile::remove(rebuilt);
        return failWith(fault, error, Kind::FileNotMoved, dbPath, QString::fromLocal8Bit(std::strerror(moveErr)));
    }
    if (copyPath)
        *copyPath = copy;
    return true;
}
