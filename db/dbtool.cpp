// zarvi-dbtool --program-dir DIR: creates DIR/Data/KLDBase.fdb and
// DIR/Data/Descriptors.fdb when they are missing; a measurement database created now
// gets the starter installation (one site with a simulated device).

#include "db/DbSchema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString programDir = app.applicationDirPath();
    // Only --program-dir followed by a value is accepted. Anything else, including a trailing
    // --program-dir, prints the usage and exits with 2. Without the option, the folder holding the
    // executable is used.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--program-dir") && i + 1 < args.size()) {
            programDir = args[++i];
        } else {
            std::fprintf(stderr, "usage: zarvi-dbtool [--program-dir DIR]\n");
            return 2;
        }
    }
    const QString data = QDir(programDir).filePath(QStringLiteral("Data"));
    const QString measurement = QDir(data).filePath(QStringLiteral("KLDBase.fdb"));
    // Checked before CreateMissing, which would make the file exist, so only a measurement
    // database created in this run gets the starter installation.
    const bool fresh = !QFileInfo::exists(measurement);
    QStringList messages;
    // Both files are created for SYSDBA with an empty password.
    bool ok = DbSchema::CreateMissing(data, QStringLiteral("SYSDBA"), QString(), &messages);
    // When either file could not be created, the starter installation is skipped.
    if (ok && fresh) {
        FbConnectParams params;
        params.Path = measurement;
        params.User = QStringLiteral("SYSDBA");
        QString error;
        if (DbSchema::AddStarterInstallation(params, &error)) {
            messages << measurement + QStringLiteral(": starter installation added");
        } else {
            messages << measurement + QStringLiteral(": starter installation not added: ") + error;
            ok = false;
        }
    }
    for (const QString &m : messages)
        std::printf("%s\n", qPrintable(m));
    // Exit status 1 means that a missing file or the starter installation failed; the printed
    // messages say which.
    return ok ? 0 : 1;
}
