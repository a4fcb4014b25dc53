#pragma once

// The program's own two database files, created from db/ once per test process and
// copied into each test's program folder.

#include "core/SysVars.h"
#include "db/DbSchema.h"
#include "tests/support/TestDatabases.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

inline bool CreateTestDatabases()
{
    static QTemporaryDir master;
    static const bool created = [] {
        QStringList messages;
        return master.isValid()
               && TestDatabases::CreateMissing(master.path() + QStringLiteral("/"), DatabaseUser, DatabasePassword, &messages);
    }();
    if (!created)
        return false;
    for (const char *name : {"KLDBase.fdb", "Descriptors.fdb"}) {
        const QString to = ProgramDataDir + QLatin1String(name);
        QFile::remove(to);
        if (!QFile::copy(master.path() + QStringLiteral("/") + QLatin1String(name), to))
            return false;
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    }
    return true;
}
