#pragma once

// The program's two database files for tests. Creating one runs its whole schema through
// the engine, seconds a case under the sanitizers: each kind is created once per test
// process with the program's own creation code and copied for every case after it. A
// server's database (host:path) is created as asked.

#include "core/fb/FbLayer.h"

#include <QString>
#include <QStringList>

namespace TestDatabases {

// As DbSchema's functions of the same names: false, with the reason, when the file is
// there already or cannot be made.
bool CreateMeasurement(const FbConnectParams &params, QString *error);
bool CreateDescriptions(const FbConnectParams &params, QString *error);
bool CreateMissing(const QString &dataDir, const QString &user, const QString &password, QStringList *messages);

}  // namespace TestDatabases
