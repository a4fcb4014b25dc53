// A write outside a batch on the window's thread (a new row of the model: a channel, a
// device, a domain) that the database engine does not finish within its bound: a row that
// another attachment holds, or a slow disk under the commit, held back inside the engine's
// thread by the test hook
// ZARVI_TEST_WRITE_HOLD_MS (with ZARVI_TEST_WRITE_HOLD_STUBBORN the hold does not take a
// cancel: an engine that loops in a write; with ZARVI_TEST_WRITE_HOLD_IN_COMMIT the commit
// is made and its call returns late). The write fails alone with its reason; the engine
// stays in use for the next write and for the polled values; a write given up is never
// committed afterwards; only the end gives the engine up.

#include "tests/db/DbTestEnv.h"
#include "tests/support/StoreTally.h"
#include "tests/support/Waiting.h"
#include "platform/IniFile.h"

namespace {

struct WriteStall : DbFixture {
    void SetUp() override
    {
        DbFixture::SetUp();
        // The reasons in words of their own, each told apart.
        LanguageFile = std::make_unique<IniFile>(home.WriteFile(
            QStringLiteral("lang/Test.lng"), "[Common]\nMsgDbWriteBusy=busy\nMsgDbWriteCancelled=cancelled\n"
                                             "MsgDbWriteUnsettled=unsettled\n"));
    }
    void TearDown() override
    {
        release();
        DbFixture::TearDown();
        LanguageFile.reset();
        TheDatabase.StoreThread = false;
    }
    // inCommit: the commit is made, and its call returns ms later.
    void hold(int ms, bool stubborn, bool inCommit = false)
    {
        qputenv("ZARVI_TEST_WRITE_HOLD_MS", QByteArray::number(ms));
        if (stubborn)
            qputenv("ZARVI_TEST_WRITE_HOLD_STUBBORN", "1");
        if (inCommit)
            qputenv("ZARVI_TEST_WRITE_HOLD_IN_COMMIT", "1");
    }
    void release()
    {
        qunsetenv("ZARVI_TEST_WRITE_HOLD_MS");
        qunsetenv("ZARVI_TEST_WRITE_HOLD_STUBBORN");
        qunsetenv("ZARVI_TEST_WRITE_HOLD_IN_COMMIT");
        TheDatabase.LateWriteSettled = nullptr;
    }
    bool insert(const char *name)
    {
        return TheDatabase.ExecWrite(kInsert, {QString::fromLatin1(name), QStringLiteral(""), int32_t(1)});
    }
    int64_t domains(const char *name)
    {
        return Count(QStringLiteral("SELECT COUNT(*) FROM DOMAINS WHERE NAME = ?"), {QString::fromLatin1(name)});
    }
    // Polled values handed to the store writer, then waited for.
    void poll(int n)
    {
        for (int i = 0; i < n; ++i, ++polled_)
            ASSERT_EQ(TheDatabase.AddLogValue(1, QDateTime(QDate(2026, 12, 1), QTime(10, 0)).addSecs(polled_), i), 1);
        TheDatabase.FlushStores();
    }
    int polled_ = 0;
    const QString kInsert = QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES (?, ?, ?) RETURNING DOMAIN_IDX");
};

}  // namespace

TEST_F(WriteStall, AWriteThatPassesItsBoundFailsAloneAndTheEngineStaysInUse)
{
    TheDatabase.StoreThread = true;
    ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
    FbValue north;
    ASSERT_TRUE(TheDatabase.ExecWrite(kInsert, {QStringLiteral("North"), QStringLiteral(""), int32_t(1)}, &north))
        << TheDatabase.Connection->LastError().toStdString();

    // The engine's own wait: the row held by another attachment's open transaction. The
    // engine takes the cancel; the write fails alone.
    const QString update = QStringLiteral("UPDATE DOMAINS SET DESCRIPTION = ? WHERE DOMAIN_IDX = ?");
    FbAttachment other;
    ASSERT_TRUE(other.Open(Database::MeasurementParams())) << other.LastError().toStdString();
    {
        FbTransaction holder(&other, FbTransaction::Kind::ConcurrencyWrite);
        FbStatement st(&other, &holder);
        ASSERT_TRUE(st.Exec(update, {QStringLiteral("held"), north})) << st.LastError().toStdString();
        HangGuard guard("a write waiting for a row another attachment holds", 120000);
        EXPECT_FALSE(TheDatabase.ExecWrite(update, {QStringLiteral("window"), north}));
        EXPECT_TRUE(holder.Rollback());
    }
    other.Close();
    EXPECT_FALSE(FbEngineAbandoned());
    EXPECT_TRUE(TheDatabase.ExecWrite(update, {QStringLiteral("window"), north}))
        << TheDatabase.Connection->LastError().toStdString();
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM DOMAINS WHERE DESCRIPTION = 'window'")), 1);

    // An engine that takes the cancel: the write fails with its reason, nothing of it stays.
    hold(3600 * 1000, false);
    {
        HangGuard guard("a write the engine does not finish", 120000);
        EXPECT_FALSE(insert("South"));
    }
    release();
    EXPECT_TRUE(TheDatabase.Connection->LastError().contains(QStringLiteral("cancelled")))
        << TheDatabase.Connection->LastError().toStdString();
    EXPECT_EQ(TheDatabase.TakeWriteRefusal(), QStringLiteral("cancelled"));
    EXPECT_FALSE(FbEngineAbandoned());
    EXPECT_TRUE(TheDatabase.Connected());
    // The next write and the polled values are stored.
    EXPECT_TRUE(insert("West")) << TheDatabase.Connection->LastError().toStdString();
    poll(5);
    EXPECT_EQ(StoredLogRows(), 5);
    EXPECT_EQ(domains("South"), 0);
    EXPECT_EQ(domains("West"), 1);
    EXPECT_EQ(QString::fromUtf8(LogText()).count(QStringLiteral("the write is cancelled and not stored")), 2)
        << LogText().constData();

    // An engine that does not take the cancel: this write and the window's writes after it
    // are refused with the reason until the engine returns; the polled values are stored
    // beside it all the while; then the window's writes go on. The write refused is not
    // stored when the engine returns from it, so that trying it again leaves one row.
    EXPECT_TRUE(TheDatabase.TakeWriteRefusal().isEmpty());  // West was stored
    hold((4 * kFbServerTimeoutSeconds + 6) * 1000, true);  // past the bound and the cancel's
    {
        HangGuard guard("a write the engine holds whatever the cancel", 120000);
        EXPECT_FALSE(insert("East"));
    }
    release();
    EXPECT_EQ(TheDatabase.TakeWriteRefusal(), QStringLiteral("cancelled"));
    EXPECT_TRUE(TheDatabase.TakeWriteRefusal().isEmpty());  // taken once
    EXPECT_FALSE(insert("Later"));
    EXPECT_FALSE(TheDatabase.Connection->LastError().isEmpty());
    EXPECT_EQ(TheDatabase.TakeWriteRefusal(), QStringLiteral("busy"));
    poll(5);
    EXPECT_EQ(StoredLogRows(), 10);
    EXPECT_TRUE(WaitUntil([&] { return insert("Later"); }, 120000)) << TheDatabase.Connection->LastError().toStdString();
    EXPECT_EQ(domains("Later"), 1);
    EXPECT_EQ(domains("East"), 0);
    EXPECT_TRUE(insert("East")) << TheDatabase.Connection->LastError().toStdString();
    EXPECT_EQ(domains("East"), 1);
    EXPECT_EQ(QString::fromUtf8(LogText()).count(QStringLiteral("nor taken its cancel")), 1) << LogText().constData();
    EXPECT_FALSE(FbEngineAbandoned());
    EXPECT_TRUE(TheDatabase.Close());
    EXPECT_FALSE(FbEngineAbandoned());
    EXPECT_EQ(LoggedLostValues(QString::fromUtf8(LogText())), 0);
}

// An engine that keeps a commit it has begun: the window cannot take the write back, so it
// is told that the outcome is not known yet, and learns it when the engine returns; the
// writes in between are refused with their reason.
TEST_F(WriteStall, ACommitTheEngineKeepsIsToldWhenItReturns)
{
    ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
    std::vector<std::pair<bool, QString>> told;
    hold((4 * kFbServerTimeoutSeconds + 6) * 1000, true, true);
    TheDatabase.LateWriteSettled = [&](bool stored, const QString &what) { told.emplace_back(stored, what); };
    {
        HangGuard guard("a commit the engine keeps", 120000);
        EXPECT_FALSE(insert("East"));
    }
    EXPECT_EQ(TheDatabase.TakeWriteRefusal(), QStringLiteral("unsettled"));
    qunsetenv("ZARVI_TEST_WRITE_HOLD_MS");
    EXPECT_FALSE(insert("Later"));
    EXPECT_EQ(TheDatabase.TakeWriteRefusal(), QStringLiteral("busy"));
    EXPECT_TRUE(told.empty());

    // Told by itself once the engine returns, without another write.
    ASSERT_TRUE(WaitUntil([&] { return !told.empty(); }, 120000)) << LogText().constData();
    const int64_t key = Count(QStringLiteral("SELECT DOMAIN_IDX FROM DOMAINS WHERE NAME = 'East'"));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].first);
    EXPECT_EQ(told[0].second, QStringLiteral("INSERT INTO DOMAINS, row %1").arg(key));
    EXPECT_EQ(domains("East"), 1);
    const QString log = QString::fromUtf8(LogText());
    EXPECT_EQ(log.count(QStringLiteral("whether it is stored is said when the engine returns")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("(INSERT INTO DOMAINS, row %1): it is stored after all").arg(key)), 1)
        << log.toStdString();
    EXPECT_TRUE(insert("Later")) << TheDatabase.Connection->LastError().toStdString();
    EXPECT_EQ(domains("Later"), 1);
    EXPECT_EQ(told.size(), 1u);
    EXPECT_TRUE(TheDatabase.Close());
    EXPECT_FALSE(FbEngineAbandoned());
}

// Last: the engine given up stays so for the rest of the process. A write the engine never
// returns from is left with it; the close, the end, gives the engine up.
TEST_F(WriteStall, TheCloseGivesUpAWriteTheEngineNeverReturnsFrom)
{
    ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
    hold(3600 * 1000, true);
    {
        HangGuard guard("a write the engine never returns from, and the close", 120000);
        EXPECT_FALSE(insert("South"));
        EXPECT_FALSE(FbEngineAbandoned());
        EXPECT_TRUE(TheDatabase.Connected());
        EXPECT_TRUE(TheDatabase.Close());
    }
    EXPECT_TRUE(FbEngineAbandoned());
    const QString log = QString::fromUtf8(LogText());
    EXPECT_EQ(log.count(QStringLiteral("has not finished closing the measurement database")), 1) << log.toStdString();
    EXPECT_FALSE(TheDatabase.Open());
}
