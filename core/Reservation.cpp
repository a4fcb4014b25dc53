#include "core/Reservation.h"

#include "core/SysVars.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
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

bool renameFile(const QString &from, const QString &to, int *err = nullptr)
{
    const bool ok = std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    if (err)
        *err = ok ? 0 : errno;
    return ok;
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
                         QString *error, const FbServiceWatch &watch, const std::function<void()> &snapshotTaken)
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
                std::this_thread::sleep_for(std::chrono::milliseconds(hold));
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
                        std::this_thread::sleep_for(std::chrono::milliseconds(hold));
                }
            }
            return !watch || watch(line);
        };
    QString local;
    QString err = LocalDatabasePath(db.Path, &local);
    if (!err.isEmpty()) {
        if (error)
            *error = err;
        return false;
    }
    const QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot create folder ") + folder;
        return false;
    }
    const QString name = FreeReservationCopyName(folder, now);
    const QString target = dir.filePath(name);
    // Work files carry other extensions, so an unfinished copy never counts as a copy.
    const QString backup = dir.filePath(name + QStringLiteral(".fbk"));
    const QString restored = dir.filePath(name + QStringLiteral(".part"));
    QFile::remove(backup);
    QFile::remove(restored);
    FbConnectParams source = db;
    source.Path = local;
    FbConnectParams copy = db;
    copy.Path = restored;
    bool ok = FbServices::Backup(source, backup, &err, backupWatch);
    take();
    ok = ok && FbServices::Restore(backup, copy, false, &err, restoreWatch);
    QFile::remove(backup);
    if (ok && !renameFile(restored, target)) {
        ok = false;
        err = QStringLiteral("cannot rename ") + restored;
    }
    if (!ok) {
        QFile::remove(restored);
        if (error)
            *error = err;
        return false;
    }
    if (copyPath)
        *copyPath = target;
    return true;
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

bool TestOpenMeasurementDb(const FbConnectParams &db, bool validate, QString *error, const FbServiceWatch &watch)
{
    QString err;
    {
        FbAttachment att;
        if (!att.Open(db)) {
            if (error)
                *error = att.LastError();
            return false;
        }
        // The tables the program reads and writes: a database of another program is no copy.
        static const char *const tables[] = {"DOMAINS", "DEVICE", "CHANNELS", "LOG", "ERRORS_LOG", "ERR_CODES"};
        FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&att, &tr);
        if (!q.Prepare(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"))) {
            err = q.LastError();
        } else {
            for (const char *t : tables) {
                if (!q.Open({QString::fromLatin1(t)}) || !q.Fetch()) {
                    err = q.LastError();
                    break;
                }
                if (q.AsInt64(0) != 1) {
                    err = QStringLiteral("%1 is no database of this program (no table %2)").arg(db.Path, QLatin1String(t));
                    break;
                }
                q.CloseCursor();
            }
        }
    }
    if (err.isEmpty() && validate && !FbServices::Validate(db, &err, watch) && err.isEmpty())
        err = QStringLiteral("validation failed");
    if (!err.isEmpty()) {
        if (error)
            *error = err;
        return false;
    }
    return true;
}

bool RestoreReservationCopy(const QString &copyPath, const FbConnectParams &db, QString *error,
                            const FbServiceWatch &watch)
{
    QString dbPath;
    QString err = LocalDatabasePath(db.Path, &dbPath);
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!err.isEmpty())
        return fail(err);
    if (!QFileInfo(copyPath).isFile())
        return fail(QStringLiteral("no copy %1").arg(copyPath));
    // The copy is checked where it will live: beside the database, on its file system.
    const QString candidate = dbPath + QStringLiteral(".restore");
    const QString aside = dbPath + QStringLiteral(".replaced");
    QFile::remove(candidate);
    if (!moveFile(copyPath, candidate, &err))
        return fail(err);
    FbConnectParams check = db;
    check.Path = candidate;
    if (!TestOpenMeasurementDb(check, true, &err, watch)) {
        QString back;
        if (!moveFile(candidate, copyPath, &back))
            err += QStringLiteral("; the copy stays at %1: %2").arg(candidate, back);
        return fail(QStringLiteral("the copy %1 cannot be used: %2").arg(QFileInfo(copyPath).fileName(), err));
    }
    const bool hadDatabase = QFileInfo::exists(dbPath);
    QFile::remove(aside);
    if (hadDatabase && !renameFile(dbPath, aside)) {
        moveFile(candidate, copyPath, &err);
        return fail(QStringLiteral("cannot move %1 aside").arg(dbPath));
    }
    if (!renameFile(candidate, dbPath)) {
        if (hadDatabase)
            renameFile(aside, dbPath);
        moveFile(candidate, copyPath, &err);
        return fail(QStringLiteral("cannot put the copy in place of %1").arg(dbPath));
    }
    QFile::remove(aside);
    return true;
}

bool CompactDatabase(const FbConnectParams &db, const QString &folder, const QDateTime &now, QString *copyPath,
                     QString *error, const FbServiceWatch &watch)
{
    QString dbPath;
    QString err = LocalDatabasePath(db.Path, &dbPath);
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!err.isEmpty())
        return fail(err);
    if (!QFileInfo(dbPath).isFile())
        return fail(QStringLiteral("no database file %1").arg(dbPath));
    const QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create folder ") + folder);
    FbConnectParams source = db;
    source.Path = dbPath;
    // Replacing the file under an open attachment would send its writes into the old file.
    const int others = otherAttachments(source, &err);
    if (others != 0)
        return fail(others < 0 ? err : QStringLiteral("the database %1 is in use").arg(dbPath));

    const QString backup = dbPath + QStringLiteral(".compact.fbk");
    const QString rebuilt = dbPath + QStringLiteral(".compact.part");
    QFile::remove(backup);
    QFile::remove(rebuilt);
    FbConnectParams target = db;
    target.Path = rebuilt;
    bool ok = FbServices::Backup(source, backup, &err, watch) && FbServices::Restore(backup, target, false, &err, watch)
              && TestOpenMeasurementDb(target, false, &err);
    QFile::remove(backup);
    if (!ok) {
        QFile::remove(rebuilt);
        return fail(err);
    }
    // The database as it was becomes the copy: a second name for the same file (a copy
    // of it on another file system), then the rebuilt file takes the database's name in
    // one step, so the database's name never names a missing or half file.
    const QString copy = dir.filePath(FreeReservationCopyName(folder, now));
    if (::link(QFile::encodeName(dbPath).constData(), QFile::encodeName(copy).constData()) != 0
        && !copyFile(dbPath, copy, &err)) {
        QFile::remove(rebuilt);
        return fail(err);
    }
    if (!renameFile(rebuilt, dbPath)) {
        QFile::remove(copy);
        QFile::remove(rebuilt);
        return fail(QStringLiteral("cannot replace ") + dbPath);
    }
    if (copyPath)
        *copyPath = copy;
    return true;
}
