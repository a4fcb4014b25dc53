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

bool createOrCopy(const QString &kind, Creator create, const FbConnectParams &params, QString *error)
{
    if (FbPathHasHost(params.Path))
        return create(params, error);
    if (QFileInfo::exists(params.Path)) {
        if (error)
            *error = params.Path + QStringLiteral(": exists");
        return false;
    }
    static std::mutex lock;
    static QTemporaryDir folder;
    static QHash<QString, QString> made;  // kind, owner and character set: the template's path
    std::lock_guard<std::mutex> hold(lock);
    const QString key = kind + QLatin1Char('|') + params.User + QLatin1Char('|') + params.Charset;
    QString from = made.value(key);
    if (from.isEmpty()) {
        if (!folder.isValid()) {
            if (error)
                *error = QStringLiteral("no temporary folder for the database templates");
            return false;
        }
        from = folder.filePath(QStringLiteral("%1-%2.fdb").arg(kind).arg(made.size()));
        FbConnectParams p = params;
        p.Path = from;
        if (!create(p, error))
            return false;
        made.insert(key, from);
    }
    if (!QFile::copy(from, params.Path)) {
        if (error)
            *error = params.Path + QStringLiteral(": not copied from ") + from;
        return false;
    }
    // As the engine makes its files.
    QFile::setPermissions(params.Path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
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
    QDir().mkpath(dataDir);
    bool ok = true;
    const struct {
        const char *name;
        Creator create;
    } items[] = {{"KLDBase.fdb", &CreateMeasurement}, {"Descriptors.fdb", &CreateDescriptions}};
    for (const auto &it : items) {
        const QString path = QDir(dataDir).filePath(QLatin1String(it.name));
        if (QFileInfo::exists(path)) {
            if (messages)
                messages->append(path + QStringLiteral(": exists, left as it is"));
            continue;
        }
        FbConnectParams p;
        p.Path = path;
        p.User = user;
        p.Password = password;
        QString error;
        if (it.create(p, &error)) {
            if (messages)
                messages->append(path + QStringLiteral(": created"));
        } else {
            ok = false;
            if (messages)
                messages->append(path + QStringLiteral(": not created: ") + error);
        }
    }
    return ok;
}

}  // namespace TestDatabases
