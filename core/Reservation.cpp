#include "core/Reservation.h"

#include "core/SysVars.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

QString ReservationFolder()
{
    return ProgramDataDir + QStringLiteral("BACKUP/");
}

QString ReservationCopyName(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyyMMdd HHmmss")) + QStringLiteral(".fdb");
}

bool MakeReservationCopy(const FbConnectParams &db, const QString &folder, const QDateTime &now, QString *copyPath,
                         QString *error)
{
    if (FbPathHasHost(db.Path)) {
        // The services would write the files on the server's disk, out of our reach.
        if (error)
            *error = QStringLiteral("reservation copies of a server database are made on the server");
        return false;
    }
    const QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot create folder ") + folder;
        return false;
    }
    const QString name = ReservationCopyName(now);
    const QString target = dir.filePath(name);
    // Work files carry other extensions, so an unfinished copy never counts as a copy.
    const QString backup = dir.filePath(name + QStringLiteral(".fbk"));
    const QString restored = dir.filePath(name + QStringLiteral(".part"));
    QFile::remove(backup);
    QFile::remove(restored);
    QString err;
    bool ok = FbServices::Backup(db, backup, &err);
    if (ok) {
        FbConnectParams copy = db;
        copy.Path = restored;
        ok = FbServices::Restore(backup, copy, false, &err);
    }
    QFile::remove(backup);
    if (ok && std::rename(QFile::encodeName(restored).constData(), QFile::encodeName(target).constData()) != 0) {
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
    const QStringList copies = dir.entryList({QStringLiteral("*.fdb")}, QDir::Files, QDir::Name);
    const int n = int(copies.size()) - std::max(0, keep);
    int deleted = 0;
    for (int i = 0; i < n; ++i)
        if (QFile::remove(dir.filePath(copies[i])))
            ++deleted;
    return deleted;
}

bool RestoreReservationCopy(const QString &copyPath, const QString &dbPath, QString *error)
{
    const QString temp = dbPath + QStringLiteral(".restore");
    QFile::remove(temp);
    if (!QFile::copy(copyPath, temp)) {
        if (error)
            *error = QStringLiteral("cannot copy ") + copyPath;
        QFile::remove(temp);
        return false;
    }
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(dbPath).constData()) != 0) {
        if (error)
            *error = QStringLiteral("cannot replace ") + dbPath;
        QFile::remove(temp);
        return false;
    }
    return true;
}

bool CompactDatabase(const FbConnectParams &db, QString *error)
{
    if (FbPathHasHost(db.Path)) {
        if (error)
            *error = QStringLiteral("a server database is compacted on the server");
        return false;
    }
    const QString backup = db.Path + QStringLiteral(".compact.fbk");
    const QString rebuilt = db.Path + QStringLiteral(".compact.part");
    QFile::remove(backup);
    QFile::remove(rebuilt);
    QString err;
    FbConnectParams target = db;
    target.Path = rebuilt;
    bool ok = FbServices::Backup(db, backup, &err) && FbServices::Restore(backup, target, false, &err);
    QFile::remove(backup);
    if (ok && std::rename(QFile::encodeName(rebuilt).constData(), QFile::encodeName(db.Path).constData()) != 0) {
        ok = false;
        err = QStringLiteral("cannot replace ") + db.Path;
    }
    if (!ok) {
        QFile::remove(rebuilt);
        if (error)
            *error = err;
    }
    return ok;
}
