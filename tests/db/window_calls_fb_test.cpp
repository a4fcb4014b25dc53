// The window's thread under a watch of its calls into the database engine (FbCallWatch):
// a call that does not come back within the watch's bound is cancelled and fails as any
// failed statement, and the database works again afterwards. A Firebird server stopped
// (SIGSTOP) under a read of the model, and a write of the embedded engine that waits for a
// row another attachment holds.

#include "tests/db/DbTestEnv.h"

#include "tests/support/FbServerRig.h"
#include "tests/support/Waiting.h"
#include <thread>

namespace {

const QString kCancelled = QStringLiteral("has not answered the window's work within %1 s; the call is cancelled")
                               .arg(FbCallWatch::kBoundSeconds);

// The watch as the program sets it up for its window's thread.
std::unique_ptr<FbCallWatch> watchThisThread()
{
    auto watch = std::make_unique<FbCallWatch>([](const QString &line) { TheAppLog.WriteLoss(line); });
    watch->WatchThisThread();
    return watch;
}

struct WindowCallsOnServer : ::testing::Test {
    FbServerRig *server = &FbServerRig::Shared();
    TestHome home;

    void SetUp() override
    {
        ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
        TheAppLog.Close();
        SetupFolders(home.ProgramDir());
        LogEvents = false;  // what the watch cancels is logged all the same
        TheAppLog.OpenLog();
        DatabaseUser = server->User();
        DatabasePassword = server->Password();
        DatabasePath = server->PathOf(QStringLiteral("window-KLDBase.fdb"));
        DescriptorsPath = server->PathOf(QStringLiteral("window-Descriptors.fdb"));
        QString error;
        ASSERT_TRUE(TestDatabases::CreateMeasurement(Database::MeasurementParams(), &error)) << error.toStdString();
        ASSERT_TRUE(TestDatabases::CreateDescriptions(Database::DescriptionsParams(), &error)) << error.toStdString();
        TheDatabase.ReconnectIntervalMs = 1000;
    }
    void TearDown() override
    {
        ASSERT_TRUE(server->Resume());
        if (TheDatabase.Connection)
            TheDatabase.Close();
        TheDatabase.ReconnectIntervalMs = 10000;
        TheAppLog.Close();
    }
    QString logText() const { return QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt"))); }
};

// The domains as the model's build reads them: rows through one of the database's read
// transactions; -1 when the read failed.
int readDomains()
{
    auto q = TheDatabase.NewQuery(TheDatabase.ReadTransaction2.get());
    if (!q || !q->Query(QStringLiteral("SELECT DOMAIN_IDX, NAME FROM DOMAINS ORDER BY TREE_ORDER")))
        return -1;
    int rows = 0;
    while (q->Fetch())
        ++rows;
    return q->LastError().isEmpty() ? rows : -1;
}

}  // namespace

TEST_F(WindowCallsOnServer, AReadOnAStoppedServerIsCutAndTheDatabaseComesBack)
{
    ASSERT_TRUE(TheDatabase.Open()) << logText().toStdString();
    const int domains = readDomains();
    ASSERT_GE(domains, 0);
    auto watch = watchThisThread();

    ASSERT_TRUE(server->Pause());
    {
        HangGuard guard("a read of the window's thread on a server that does not answer", 120000);
        EXPECT_EQ(readDomains(), -1);
    }
    EXPECT_EQ(watch->Cancelled(), 1);
    EXPECT_TRUE(TheDatabase.Connection->Lost());
    EXPECT_FALSE(FbEngineAbandoned());
    // The watch writes its line after the cancel, which may end the read first.
    WaitUntil([&] { return logText().count(kCancelled) > 0; });
    const QString log = logText();
    EXPECT_EQ(log.count(kCancelled), 1) << log.toStdString();

    // The server answers again: the connection is attached anew and the read works.
    ASSERT_TRUE(server->Resume());
    EXPECT_TRUE(WaitUntil([&] { return readDomains() == domains; }, 60000)) << logText().toStdString();
    EXPECT_EQ(watch->Cancelled(), 1);
}

namespace {

// A domain's row, changed by another attachment whose transaction keeps it held.
struct WindowCallsEmbedded : DbFixture {
    const QString update = QStringLiteral("UPDATE DOMAINS SET DESCRIPTION = ? WHERE DOMAIN_IDX = ?");
    FbValue key;
    FbAttachment other;
    std::unique_ptr<FbTransaction> holder;

    void holdARow()
    {
        ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
        ASSERT_TRUE(TheDatabase.ExecWrite(
            QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES ('North', '', 1) RETURNING DOMAIN_IDX"),
            {}, &key));
        ASSERT_TRUE(other.Open(Database::MeasurementParams())) << other.LastError().toStdString();
        holder = std::make_unique<FbTransaction>(&other, FbTransaction::Kind::ConcurrencyWrite);
        FbStatement st(&other, holder.get());
        ASSERT_TRUE(st.Exec(update, {QStringLiteral("held"), key})) << st.LastError().toStdString();
    }
};

}  // namespace

TEST_F(WindowCallsEmbedded, AWriteWaitingForARowAnotherHoldsIsCancelledAndTheNextWorks)
{
    // Another attachment changes the row and keeps its transaction open.
    ASSERT_NO_FATAL_FAILURE(holdARow());

    // The window's write in a store batch runs on its own thread and waits for that row.
    auto watch = watchThisThread();
    bool ok = true;
    {
        HangGuard guard("a write of the window's thread waiting for a row another attachment holds", 120000);
        StoreBatch batch(TheDatabase);
        ok = TheDatabase.ExecWrite(update, {QStringLiteral("window"), key});
        batch.Commit();
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(watch->Cancelled(), 1);
    EXPECT_FALSE(FbEngineAbandoned());
    WaitUntil([&] { return QString::fromUtf8(LogText()).count(kCancelled) > 0; });
    const QString log = QString::fromUtf8(LogText());
    EXPECT_EQ(log.count(kCancelled), 1) << log.toStdString();

    // The row free again: the next statement works on the same attachment.
    ASSERT_TRUE(holder->Rollback());
    {
        StoreBatch batch(TheDatabase);
        EXPECT_TRUE(TheDatabase.ExecWrite(update, {QStringLiteral("window"), key}))
            << TheDatabase.Connection->LastError().toStdString();
        EXPECT_TRUE(batch.Commit());
    }
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM DOMAINS WHERE DESCRIPTION = 'window'")), 1);
    EXPECT_EQ(watch->Cancelled(), 1);
    other.Close();
}

// Long work of the database's own on the window's thread (a schema change that builds an
// index) is waited for with its own, longer bound: a statement the engine takes longer than
// the watch's bound over is not cancelled.
TEST_F(WindowCallsEmbedded, LongWorkOfTheDatabasesOwnIsWaitedForPastTheOrdinaryBound)
{
    // A statement waiting for a row another attachment holds until well past the bound.
    constexpr int kBoundMs = 300;
    ASSERT_NO_FATAL_FAILURE(holdARow());
    FbCallWatch watch([](const QString &line) { TheAppLog.WriteLoss(line); }, kBoundMs);
    watch.WatchThisThread();
    const qint64 start = FbSteadyMs();
    std::thread release([&] {
        while (FbSteadyMs() - start < 5 * kBoundMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        holder->Rollback();
    });
    bool ok = false;
    {
        HangGuard guard("a long statement of the window's thread", 120000);
        FbPatience patience(60000);
        StoreBatch batch(TheDatabase);
        ok = TheDatabase.ExecWrite(update, {QStringLiteral("window"), key});
        ok = batch.Commit() && ok;
    }
    release.join();
    EXPECT_TRUE(ok) << TheDatabase.Connection->LastError().toStdString();
    EXPECT_EQ(watch.Cancelled(), 0);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM DOMAINS WHERE DESCRIPTION = 'window'")), 1);
    other.Close();
}
