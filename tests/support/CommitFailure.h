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

// A commit trigger on the database of att that refuses the commit of any transaction,
// on any connection, that inserted a LOG row with the value marker: one chosen batch of
// a sequence fails at its commit, the connection stays working.
inline bool InstallMarkedCommitFailure(FbAttachment &att, double marker)
{
    return att.ExecuteImmediate(QStringLiteral("CREATE EXCEPTION E_TEST_MARKED 'commit of a marked value refused by the test'"))
           && att.ExecuteImmediate(QStringLiteral("CREATE TRIGGER T_TEST_MARK FOR LOG BEFORE INSERT AS DECLARE X INTEGER; BEGIN "
                                                  "IF (NEW.LOG_VALUE = %1) THEN "
                                                  "X = RDB$SET_CONTEXT('USER_TRANSACTION', 'MARKED', '1'); END")
                                       .arg(marker, 0, 'g', 17))
           && att.ExecuteImmediate(QStringLiteral(
               "CREATE TRIGGER T_TEST_MARKED_COMMIT ON TRANSACTION COMMIT AS BEGIN "
               "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'MARKED') = '1') THEN EXCEPTION E_TEST_MARKED; END"));
}

// Holds an uncommitted change of every open ERRORS_LOG row of a channel on a connection
// of its own: a store that closes the channel's intervals waits (the writers' transactions
// wait for locks) until the hold is released, so the batches behind it stay queued.
class IntervalHold {
public:
    // Opens an interval of the channel (committed) and holds it.
    bool Hold(int channel)
    {
        if (!att_.Open(Database::MeasurementParams()))
            return false;
        FbStatement st(&att_, &tra_);
        if (!st.Exec(QStringLiteral("INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID) "
                                    "VALUES (?, '2000-01-01 00:00:00', NULL, 32755)"),
                     {int32_t(channel)})
            || !tra_.Commit())
            return false;
        FbStatement hold(&att_, &tra_);
        return hold.Exec(QStringLiteral("UPDATE ERRORS_LOG SET VAL_SET = 1 WHERE CHANNEL_ID = ? AND ERR_END IS NULL"),
                         {int32_t(channel)});
    }
    void Release()
    {
        if (tra_.Active())
            tra_.Rollback();
    }
    ~IntervalHold()
    {
        Release();
        if (att_.IsOpen())
            att_.Close();
    }

private:
    FbAttachment att_;
    FbTransaction tra_{&att_, FbTransaction::Kind::ConcurrencyWrite};
};
