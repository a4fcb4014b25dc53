#pragma once

// The program's own two database files, created from db/ in the test's program folder.

#include "core/SysVars.h"
#include "db/DbSchema.h"

#include <QStringList>

inline bool CreateTestDatabases()
{
    QStringList messages;
    return DbSchema::CreateMissing(ProgramDataDir, DatabaseUser, DatabasePassword, &messages);
}
