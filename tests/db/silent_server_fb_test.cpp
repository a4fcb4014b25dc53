// A Firebird server that stops answering (FbServerRig::Pause: the process stopped, its
// connections open, new ones taken by the kernel and never answered): an attach ends at
// its time-out, a statement waiting on it ends when its connection is cut, closing is
// bounded, and the store writer counts what the silent server holds and ends.

#include "tests/db/DbTestEnv.h"

#include "core/PollingMark.h"
#include "core/StoreWriter.h"
#include "tests/support/FbServerRig.h"
#include "tests/support/StoreTally.h"
#include "tests/support/Waiting.h"

#include <QRegularExpression>

#include <atomic>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QDateTime kSilentT0(QDate(2024, 5, 1), QTime(8, 0, 0));

struct SilentServer : ::testing::Test {
    FbServerRig *server = &FbServerRig::Shared();
    TestHome home;

    void SetUp() override
    {
        ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
        TheAppLog.Close();
        SetupFolders(home.ProgramDir());
        LogEvents = false;  // what loses values is logged all the same
        TheAppLog.OpenLog();
        const QString tag = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        DatabaseUser = server->User();
        DatabasePassword = server->Password();
        DatabasePath = server->PathOf(tag + QStringLiteral("-KLDBase.fdb"));
        DescriptorsPath = server->PathOf(tag + QStringLiteral("-Descriptors.fdb"));
        QString error;
        ASSERT_TRUE(TestDatabases::CreateMeasurement(Database::MeasurementParams(), &error)) << error.toStdString();
        ASSERT_TRUE(TestDatabases::CreateDescriptions(Database::DescriptionsParams(), &error)) << error.toStdString();
    }
    void TearDown() override
    {
        ASSERT_TRUE(server->Resume());
        if (TheDatabase.Connection)
            TheDatabase.Close();
        TheDatabase.StoreThread = false;
        TheAppLog.Close();
    }
    QByteArray logText() const { return home.ReadFile(DataDir + QStringLiteral("Log.txt")); }
};

}  // namespace

TEST_F(SilentServer, AnAttachEndsAtItsTimeOutAndWhatWaitsOnTheServerEndsWhenCut)
{
    FbAttachment att;
    ASSERT_TRUE(att.Open(Database::MeasurementParams())) << att.LastError().toStdString();
    att.SetReconnectInterval(1);
    ASSERT_TRUE(server->Pause());

    // A new attachment gives up at the time-out instead of the client library's minutes.
    {
        HangGuard guard("an attach to a server that does not answer", 120000);
        FbAttachment fresh;
        EXPECT_FALSE(fresh.Open(Database::MeasurementParams()));
        EXPECT_FALSE(fresh.IsOpen());
    }

    // A statement waiting for the server on another thread ends once the connection is cut.
    std::atomic<bool> ended{false};
    bool ok = true;
    QString error;
    std::thread reader([&] {
        FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&att, &tr);
        ok = q.Query(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS")) && q.Fetch();
        error = q.LastError();
        ended = true;
    });
    // It waits: the server takes the request and says nothing.
    EXPECT_FALSE(WaitUntil([&] { return ended.load(); }, 1500));
    att.Abort();
    reader.join();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(att.Lost());

    // Back: the attachment that was cut attaches anew.
    ASSERT_TRUE(server->Resume());
    ASSERT_TRUE(WaitUntil([&] {
        FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&att, &tr);
        return q.Query(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS")) && q.Fetch();
    }, 60000)) << att.LastError().toStdString();

    // Closing under a bound: a transaction to roll back and the detach, on a silent server.
    FbTransaction open(&att, FbTransaction::Kind::ReadCommittedRead);
    ASSERT_TRUE(open.Start());
    ASSERT_TRUE(server->Pause());
    {
        HangGuard guard("a bounded close on a server that does not answer", 120000);
        FbAbortAfter bound({&att}, 1000);
        open.Rollback();
        att.Close();
        bound.Done();
        EXPECT_TRUE(bound.Fired());
    }
    EXPECT_FALSE(att.IsOpen());
}

TEST_F(SilentServer, TheStoreWriterCountsWhatTheSilentServerHoldsAndTheCloseEnds)
{
    TheDatabase.StoreThread = true;
    ASSERT_TRUE(TheDatabase.Open()) << logText().constData();
    ASSERT_TRUE(TheDatabase.StoresThreaded());
    constexpr int kChannel = 3;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(TheDatabase.AddLogValue(kChannel, kSilentT0.addSecs(i), i), 1);
    TheDatabase.FlushStores();
    ASSERT_EQ(StoredLogRows(), 5);
    const int64_t lostBefore = TheDatabase.LostValues;

    // Handed over while the server is silent: waiting for them ends at the bound and
    // counts them.
    ASSERT_TRUE(server->Pause());
    constexpr int kHeld = 40;
    for (int i = 0; i < kHeld; ++i)
        ASSERT_EQ(TheDatabase.AddLogValue(kChannel, kSilentT0.addSecs(100 + i), i), 1);
    {
        HangGuard guard("waiting for the stores on a server that does not answer", 120000);
        TheDatabase.FlushStores();
    }
    EXPECT_EQ(TheDatabase.LostValues - lostBefore, kHeld);
    // More handed over meanwhile, then the end: the close does not wait for the server.
    constexpr int kLater = 7;
    for (int i = 0; i < kLater; ++i)
        ASSERT_EQ(TheDatabase.AddLogValue(kChannel, kSilentT0.addSecs(200 + i), i), 1);
    {
        HangGuard guard("closing the database on a server that does not answer", 120000);
        EXPECT_TRUE(TheDatabase.Close());
    }
    EXPECT_EQ(TheDatabase.LostValues - lostBefore, kHeld + kLater);
    const QString log = QString::fromUtf8(logText());
    EXPECT_EQ(log.count(QStringLiteral("has not answered for %1 s").arg(kFbServerTimeoutSeconds)), 1) << log.toStdString();
    // The log's counts of values not stored add up to what was handed over and not stored.
    int64_t logged = 0;
    static const QRegularExpression count(QStringLiteral("(\\d+) values were not stored"));
    for (auto it = count.globalMatch(log); it.hasNext();)
        logged += it.next().captured(1).toLongLong();
    EXPECT_EQ(logged, kHeld + kLater) << log.toStdString();

    // The server back: what was counted lost is not there, what was stored is.
    ASSERT_TRUE(server->Resume());
    EXPECT_EQ(StoredLogRows(), 5);
}

TEST(PollingMarkStop, WaitsForNoAttachToAServerThatDoesNotAnswer)
{
    // A port that takes connections and never says a word: an attach waits its whole
    // connect time-out there.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len), 0);
    FbConnectParams db;
    db.Path = QStringLiteral("127.0.0.1/%1:/nowhere/KLDBase.fdb").arg(ntohs(a.sin_port));
    db.Password = QStringLiteral("unused");

    auto mark = std::make_unique<PollingMark>([](const QStringList &) {});
    mark->Start(db);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1);
    const int client = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(client, 0);

    // Stopped while its attach waits: the caller goes on at once, the attach still waiting.
    mark->Stop();
    EXPECT_FALSE(mark->Running());
    char buf[512];
    ssize_t n = 0;
    while ((n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    EXPECT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "the attach was waited for";
    // The end waits for the thread, which the connect time-out ends.
    {
        HangGuard guard("the end of a polling mark whose attach waits", 60000);
        mark.reset();
    }
    ::close(client);
    ::close(listener);
}
