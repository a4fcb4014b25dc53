// zarvi-dbtool --program-dir DIR: creates DIR/Data/KLDBase.fdb and
// DIR/Data/Descriptors.fdb when they are missing.

#include "db/DbSchema.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString programDir = app.applicationDirPath();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--program-dir") && i + 1 < args.size()) {
            programDir = args[++i];
        } else {
            std::fprintf(stderr, "usage: zarvi-dbtool [--program-dir DIR]\n");
            return 2;
        }
    }
    QStringList messages;
    const bool ok = DbSchema::CreateMissing(QDir(programDir).filePath(QStringLiteral("Data")),
                                            QStringLiteral("SYSDBA"), QString(), &messages);
    for (const QString &m : messages)
        std::printf("%s\n", qPrintable(m));
    return ok ? 0 : 1;
}
