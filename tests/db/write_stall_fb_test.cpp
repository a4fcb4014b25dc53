// A write outside a batch on the window's thread (a new row of the model: a channel, a
// device, a domain) while the database engine makes no progress on it: the engine
// repeating for ever a write the disk will not take. The statement and its commit are held
// back inside the engine's thread by the test hook ZARVI_TEST_WRITE_HOLD_MS. The caller
// waits no longer than its bound, the write is logged as not stored, and the engine is
// given up: nothing more is asked of it, the close included.

#include "tests/db/DbTestEnv.h"
#include "tests/support/Waiting.h"

namespace {

struct WriteStall : DbFixture {};

const QString kInsert = QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES (?, ?, ?) RETURNING DOMAIN_IDX");

}  // namespace

// The only test of the program: the engine given up stays so for the rest of the process.
TEST_F(WriteStall, AWriteTheEngineDoesNotFinishIsGivenUpAfterItsBound)
{
    ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
    // An engine that answers: the row and its key.
    FbValue key;
    ASSERT_TRUE(TheDatabase.ExecWrite(kInsert, {QStringLiteral("North"), QStringLiteral(""), int32_t(1)}, &key));
    EXPECT_TRUE(std::holds_alternative<int32_t>(key));
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM DOMAINS WHERE NAME = 'North'")), 1);

    qputenv("ZARVI_TEST_WRITE_HOLD_MS", QByteArray::number(3600 * 1000));
    {
        HangGuard guard("a write the engine does not finish", 120000);
        EXPECT_FALSE(TheDatabase.ExecWrite(kInsert, {QStringLiteral("South"), QStringLiteral(""), int32_t(2)}));
        EXPECT_TRUE(FbEngineAbandoned());
        EXPECT_FALSE(TheDatabase.Connected());
        // Nothing more is asked of the engine: a write, a read and the close return at once.
        EXPECT_FALSE(TheDatabase.ExecWrite(kInsert, {QStringLiteral("West"), QStringLiteral(""), int32_t(3)}));
        bool ok = true;
        TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM DOMAINS"), {}, -1, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(TheDatabase.Close());
    }
    qunsetenv("ZARVI_TEST_WRITE_HOLD_MS");
    const QString log = QString::fromUtf8(LogText());
    EXPECT_EQ(log.count(QStringLiteral("has not finished a write to the measurement database")), 1) << log.toStdString();
    EXPECT_FALSE(TheDatabase.Open());
}
