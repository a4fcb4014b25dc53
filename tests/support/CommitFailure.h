#pragma once

// A commit trigger on the open measurement database that refuses every commit while the
// attachment's context variable FAIL_COMMIT is "1": a failure of the engine at the commit
// itself, with the connection left working.

#include "core/Db.h"

inline bool InstallCommitFailure()
{
    FbAttachment *att = TheDatabase.Connection.get();
    return att && att->ExecuteImmediate(QStringLiteral("CREATE EXCEPTION E_TEST_COMMIT 'commit refused by the test'"))
           && att->ExecuteImmediate(QStringLiteral(
               "CREATE TRIGGER T_TEST_COMMIT ON TRANSACTION COMMIT AS BEGIN "
               "IF (RDB$GET_CONTEXT('USER_SESSION', 'FAIL_COMMIT') = '1') THEN EXCEPTION E_TEST_COMMIT; END"));
}

inline bool SetCommitFailure(bool on)
{
    bool ok = false;
    TheDatabase.QueryInt(on ? QStringLiteral("SELECT RDB$SET_CONTEXT('USER_SESSION', 'FAIL_COMMIT', '1') FROM RDB$DATABASE")
                            : QStringLiteral("SELECT RDB$SET_CONTEXT('USER_SESSION', 'FAIL_COMMIT', '0') FROM RDB$DATABASE"),
                         {}, -1, &ok);
    return ok;
}
