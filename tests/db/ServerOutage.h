#pragma once

// A Firebird server that goes away under a running station: the test's own server
// (FbServerRig) with a station's databases on it, and a listener that takes the server's
// port once it is stopped and never answers, so that an attempt to reach the server again
// waits for its whole connect time-out.

#include "tests/db/DbTestEnv.h"

#include "core/ZarviKlac.h"
#include "tests/support/FbServerRig.h"
#include "tests/support/Waiting.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

inline const QDateTime kOutageT0(QDate(2024, 5, 1), QTime(8, 0, 0));

// A TCP port on 127.0.0.1 that accepts connections and never says a word: a database
// client waiting for the server's answer waits until its own time-out. Open() counts the
// connections held that their clients have not closed yet.
class SilentPort {
public:
    ~SilentPort() { Close(); }
    bool Listen(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0)
            return false;
        clock_.start();
        thread_ = std::thread([this] { run(); });
        return true;
    }
    int Open() const { return open_.load(); }
    // How long the first connection was held before its client gave it up; -1 before then.
    qint64 FirstHeldMs() const { return firstClosedMs_ < 0 ? -1 : firstClosedMs_ - firstAcceptedMs_; }
    void Close()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int c : clients_)
            ::close(c);
        clients_.clear();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        open_ = 0;
    }

private:
    void run()
    {
        while (!stop_) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (int c : clients_)
                fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    clients_.push_back(c);
                    if (firstAcceptedMs_ < 0)
                        firstAcceptedMs_ = clock_.elapsed();
                    ++open_;
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buf[512];
                if (::recv(fds[i].fd, buf, sizeof buf, 0) > 0)
                    continue;  // what the client says is never answered
                ::close(fds[i].fd);
                std::erase(clients_, fds[i].fd);
                if (firstClosedMs_ < 0)
                    firstClosedMs_ = clock_.elapsed();
                --open_;
            }
        }
    }
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    QElapsedTimer clock_;
    std::atomic<qint64> firstAcceptedMs_{-1};
    std::atomic<qint64> firstClosedMs_{-1};
    std::vector<int> clients_;  // the listening thread's own until it is joined
};

// Counts the window's event-loop turns and the longest time between two of them.
struct Turns {
    QTimer timer;
    QElapsedTimer clock;
    int turns = 0;
    qint64 last = 0;
    qint64 longest = 0;
    explicit Turns(int intervalMs)
    {
        clock.start();
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
            ++turns;
        });
        timer.start(intervalMs);
    }
};

struct ReconnectFixture : DbFixture {
    FbServerRig *server = &FbServerRig::Shared();
    // The measurement stores on the store writer's thread, as the program runs them.
    virtual bool WithWriter() const { return false; }

    void SetUp() override
    {
        ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
        DbFixture::SetUp();
        const QString tag = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        DatabaseUser = server->User();
        DatabasePassword = server->Password();
        DatabasePath = server->PathOf(tag + QStringLiteral("-KLDBase.fdb"));
        DescriptorsPath = server->PathOf(tag + QStringLiteral("-Descriptors.fdb"));
        QString error;
        ASSERT_TRUE(TestDatabases::CreateMeasurement(Database::MeasurementParams(), &error)) << error.toStdString();
        ASSERT_TRUE(TestDatabases::CreateDescriptions(Database::DescriptionsParams(), &error)) << error.toStdString();
        savedReconnectMs_ = TheDatabase.ReconnectIntervalMs;
        TheDatabase.ReconnectIntervalMs = 200;
        TheDatabase.StoreThread = WithWriter();
        ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
        ASSERT_EQ(TheDatabase.StoresThreaded(), WithWriter());
    }
    void TearDown() override
    {
        if (TheDatabase.Connection)
            TheDatabase.Close();
        TheDatabase.StoreThread = false;
        TheDatabase.ReconnectIntervalMs = savedReconnectMs_;
        DbFixture::TearDown();
        if (!server->Running()) {
            ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
        }
    }
    // What the program's own interval was before the test's short one.
    int savedReconnectMs_ = 0;
    static int64_t Rows(bool *ok = nullptr)
    {
        return TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 7"), {}, -1, ok);
    }
    // The server goes and a silent listener takes its port: the window's connection finds
    // the server gone and starts an attempt that waits on the listener.
    void ServerGoesSilent(SilentPort &silent)
    {
        ASSERT_TRUE(server->Stop());
        ASSERT_TRUE(silent.Listen(server->Port()));
        ASSERT_TRUE(WaitUntil([&] {
            Rows();
            return silent.Open() > 0;
        }, 60000));
    }

    // Values stored, the server gone and a silent listener on its port: while the window's
    // connection waits on an attempt there, the window's thread turns and the
    // connection's operations fail at once; the server back, the window's connection and
    // the stores resume, and every value offered is stored or counted lost.
    void OutageAndReturn()
    {
        const int64_t lostBefore = TheDatabase.LostValues;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(TheDatabase.AddLogValue(7, kOutageT0.addSecs(i), i), 1);
        TheDatabase.FlushStores();
        ASSERT_EQ(Rows(), 3);

        SilentPort silent;
        ServerGoesSilent(silent);
        // While the attempt waits for an answer that never comes, the window's thread turns
        // and its operations fail at once.
        Turns turns(0);
        const int before = turns.turns;
        ASSERT_TRUE(WaitUntil([&] { return turns.turns >= before + 20 || silent.Open() == 0; }));
        EXPECT_GT(silent.Open(), 0) << "the attempt is still waiting";
        EXPECT_GE(turns.turns, before + 20);
        EXPECT_TRUE(TheDatabase.Connection->Reconnecting());
        bool ok = true;
        EXPECT_EQ(Rows(&ok), -1);
        EXPECT_FALSE(ok);

        // The server is back: the window's connection takes the new attachment (the store
        // writer, when there is one, attaches its own), and the values stored from then on
        // are there.
        silent.Close();
        ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
        ASSERT_TRUE(WaitUntil([&] {
            Rows(&ok);
            return ok;
        }, 60000)) << LogText().constData();
        int64_t offered = 3;
        ASSERT_TRUE(WaitUntil([&] {
            const int r = TheDatabase.AddLogValue(7, kOutageT0.addSecs(offered), double(offered));
            ++offered;
            TheDatabase.FlushStores();
            return r == 1 && Rows() > 3;
        }, 60000)) << LogText().constData();
        // Every value is either stored or counted lost, none twice.
        TheDatabase.FlushStores();
        EXPECT_EQ(Rows() + TheDatabase.LostValues - lostBefore, offered);
        auto d = TheDatabase.NewDescrQuery();
        ASSERT_TRUE(WaitUntil([&] { return d->Query("SELECT COUNT(*) FROM DEVICES") && d->Fetch(); }, 60000))
            << d->LastError().toStdString();
        // Each connection says its outage and its return once.
        const QByteArray log = LogText();
        EXPECT_EQ(log.count("Connection to the measurement database lost"), log.count("Connection to the measurement database restored"))
            << log.constData();
        EXPECT_GE(log.count("Connection to the measurement database restored"), 1) << log.constData();
    }
};
