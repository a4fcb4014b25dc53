/*
 * Makes test databases by copying templates. The first request for a given kind, owner and
 * character set runs the program's creation function into a process-wide temporary folder; later
 * requests copy that file. CreateMissing does the same per owner for the whole set of database
 * files, copying only those absent from the target folder. The static maps are guarded by mutexes,
 * so tests on several threads can share the templates, which last as long as the process.
 */
#include "tests/support/TestDatabases.h"

#include "db/DbSchema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <mutex>

namespace {

using Creator = bool (*)(const FbConnectParams &, QString *);

// True only when both the copy and the permission change succeed; QFile::copy does not overwrite,
// so an existing target makes it fail.
bool copyDatabase(const QString &from, const QString &to)
{
    // With the permissions the engine gives its files.
    return QFile::copy(from, to)
           && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
}

bool createOrCopy(const QString &kind, Creator create, const FbConnectParams &params, QString *error)
{
    // A path with a host names a server's database, which a local file copy cannot reach, so it is
    // created directly every time.
    if (FbPathHasHost(params.Path))
        return create(params, error);
    // An existing file is refused, as the creation function would refuse it, and before any
    // template is made.
    if (QFileInfo::exists(params.Path)) {
        if (error)
            *error = params.Path + QStringLiteral(": exists");
        return false;
    }
    static std::mutex lock;
    static QTemporaryDir folder;
    static QHash<QString, QString> made;  // kind, owner and character set: the template's path
    std::lock_guard<std::mutex> hold(lock);
    // For kind measurement, user U and character set C the key is "measurement|U|C", so each copy
    // carries the owner and character set asked for.
    const QString key = kind + QLatin1Char('|') + params.User + QLatin1Char('|') + params.Charset;
    QString from = made.value(key);
    if (from.isEmpty()) {
        if (!folder.isValid()) {
            if (error)
                *error = QStringLiteral("no temporary folder for the database templates");
            return false;
        }
        // Numbered by the templates made so far across all kinds; e.g. with two made already, a
        // new measurement template is "measurement-2.fdb", unique because each insert raises the
        // count by one.
        from = folder.filePath(QStringLiteral("%1-%2.fdb").arg(kind).arg(made.size()));
        FbConnectParams p = params;
        p.Path = from;
        // A failed creation adds no entry to made, so the next call tries again.
        if (!create(p, error))
            return false;
        made.insert(key, from);
    }
    // The copy happens with the lock still held.
    if (!copyDatabase(from, params.Path)) {
        if (error)
            *error = params.Path + QStringLiteral(": not copied from ") + from;
        return false;
    }
    return true;
}

}  // namespace

namespace TestDatabases {

bool CreateMeasurement(const FbConnectParams &params, QString *error)
{
    return createOrCopy(QStringLiteral("measurement"), &DbSchema::CreateMeasurementDatabase, params, error);
}

bool CreateDescriptions(const FbConnectParams &params, QString *error)
{
    return createOrCopy(QStringLiteral("descriptions"), &DbSchema::CreateDescriptionsDatabase, params, error);
}

bool CreateMissing(const QString &dataDir, const QString &user, const QString &password, QStringList *messages)
{
    // The program's own function fills a folder once for each owner; what is missing is copied from it.
    static std::mutex lock;
    static QTemporaryDir folder;
    static QHash<QString, QString> made;
    // A unique_lock, so the lock can be released before the copying below.
    std::unique_lock<std::mutex> hold(lock);
    QString from = made.value(user);
    if (from.isEmpty()) {
        from = folder.filePath(QString::number(made.size()));
        if (!folder.isValid() || !DbSchema::CreateMissing(from, user, password, messages))
            return false;
        made.insert(user, from);
    }
    // Each owner's entry is written only once, after its folder is filled, so copies from it need
    // no lock and copies into different data folders can run at once.
    hold.unlock();
    QDir().mkpath(dataDir);
    bool ok = true;
    // An existing target is left alone and counts as success; a failed copy makes the result
    // false, but the loop still goes on so that every file gets its message.
    for (const QString &name : QDir(from).entryList({QStringLiteral("*.fdb")}, QDir::Files)) {
        const QString to = QDir(dataDir).filePath(name);
        const bool there = QFileInfo::exists(to);
        const bool copied = !there && copyDatabase(QDir(from).filePath(name), to);
        ok = ok && (there || copied);
        if (messages)
            messages->append(to + (there ? QStringLiteral(": exists, left as it is")
                                   : copied ? QStringLiteral(": created") : QStringLiteral(": not copied")));
    }
    return ok;
}

}  // namespace TestDatabases
