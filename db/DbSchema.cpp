/*
 * Builds the two database files from SQL scripts embedded as Qt resources under :/db/, and seeds a
 * measurement database with a starter installation. Each public creator passes its script list to
 * createWith, which creates the file, runs the scripts in order and removes a local file left half
 * made. CreateMissing goes through the fixed pair of file names in one folder, creates only those
 * that are absent and adds one message per file. AddStarterInstallation opens an existing database
 * and acts only when its DOMAINS table is empty.
 */
#include "db/DbSchema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// An absent or unreadable resource yields an empty string, which every caller reports as a missing
// script instead of running it.
QString resource(const QString &name)
{
    QFile f(QStringLiteral(":/db/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// Stops at the first empty or failing script. A failed Create leaves the path untouched, so an
// existing file is never removed.
bool createWith(const FbConnectParams &params, const QStringList &scripts, QString *error)
{
    FbAttachment att;
    if (!att.Create(params)) {
        if (error)
            *error = att.LastError();
        return false;
    }
    for (const QString &s : scripts) {
        if (s.isEmpty() || !att.ExecuteScript(s)) {
            if (error)
                *error = s.isEmpty() ? QStringLiteral("SQL script missing from the program") : att.LastError();
            att.Close();
            // A half-made file would be taken for a database at the next start.
            if (!FbPathHasHost(params.Path))
                QFile::remove(params.Path);
            return false;
        }
    }
    att.Close();
    return true;
}

}  // namespace

namespace DbSchema {

QString MeasurementSql() { return resource(QStringLiteral("measurement.sql")); }
QString DescriptionsSql() { return resource(QStringLiteral("descriptions.sql")); }
QString DescriptionsDataSql() { return resource(QStringLiteral("descriptions_data.sql")); }

bool AddStarterInstallation(const FbConnectParams &params, QString *error)
{
    FbAttachment att;
    if (!att.Open(params)) {
        if (error)
            *error = att.LastError();
        return false;
    }
    // Stays -1 when the count query fails, so ok below becomes false and the script is not run.
    int domains = -1;
    {
        // The braces end the read transaction and statement before the script runs.
        FbTransaction tra(&att, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&att, &tra);
        if (q.Query(QStringLiteral("SELECT COUNT(*) FROM DOMAINS")) && q.Fetch())
            domains = q.AsInt(0, -1);
        else if (error)
            *error = q.LastError();
    }
    bool ok = domains >= 0;
    // A database that already has domains returns true and is left unchanged.
    if (domains == 0) {
        const QString script = resource(QStringLiteral("starter.sql"));
        ok = !script.isEmpty() && att.ExecuteScript(script);
        if (!ok && error)
            *error = script.isEmpty() ? QStringLiteral("SQL script missing from the program") : att.LastError();
    }
    att.Close();
    return ok;
}

bool CreateMeasurementDatabase(const FbConnectParams &params, QString *error)
{
    return createWith(params, {MeasurementSql()}, error);
}

bool CreateDescriptionsDatabase(const FbConnectParams &params, QString *error)
{
    return createWith(params, {DescriptionsSql(), DescriptionsDataSql()}, error);
}

bool CreateMissing(const QString &dataDir, const QString &user, const QString &password, QStringList *messages)
{
    // The result is not checked.
    QDir().mkpath(dataDir);
    bool ok = true;
    struct Item {
        QString name;
        bool (*create)(const FbConnectParams &, QString *);
    };
    const Item items[] = {{QStringLiteral("KLDBase.fdb"), &CreateMeasurementDatabase},
                          {QStringLiteral("Descriptors.fdb"), &CreateDescriptionsDatabase}};
    // Each file is handled on its own: a failure for one does not stop the other but makes the
    // result false. An existing file counts as success.
    for (const Item &it : items) {
        const QString path = QDir(dataDir).filePath(it.name);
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

}  // namespace DbSchema
