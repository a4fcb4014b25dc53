// The connections of a library looked at from outside it: found by the port they reach,
// told apart from a later socket on the same descriptor, and how long their peer has been
// quiet.

#include "platform/Sockets.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A listening socket on 127.0.0.1 with a port the kernel picks.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    Listener()
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    int connect() const
    {
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        return ::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? c : -1;
    }
};

quint64 inodeOf(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? quint64(st.st_ino) : 0;
}

bool holds(const std::vector<TcpSocketRef> &found, int fd)
{
    const quint64 inode = inodeOf(fd);
    return std::any_of(found.begin(), found.end(), [inode](const TcpSocketRef &s) { return s.Inode == inode; });
}

}  // namespace

TEST(TcpQuiet, CountsFromWhatCameInButNotBeforeAnAnswerCouldHaveComeBack)
{
    const struct {
        const char *what;
        qint64 dataRecv, ackRecv, dataSent, roundTrip, quiet;
    } cases[] = {
        {"an answer came in after the request", 300, 300, 900, 5, 300},
        {"the request was acknowledged, nothing more came", 6000, 5990, 6000, 5, 5990},
        {"idle for long, a request just sent over a long link", 60000, 60000, 2000, 6000, 0},
        {"the same link, its round trip passed without a word", 60000, 60000, 13000, 6000, 7000},
        {"a peer that stopped acknowledging on a short link", 60000, 60000, 5200, 1, 5199},
        {"nothing sent yet", 100, 100, 4000000, 1, 100},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TcpQuietMs(c.dataRecv, c.ackRecv, c.dataSent, c.roundTrip), c.quiet) << c.what;
}

TEST(TcpSockets, FoundByThePortTheyReachAndNotTakenForALaterSocket)
{
    Listener server, other;
    ASSERT_GT(server.port, 0);
    ASSERT_GT(other.port, 0);
    const int client = server.connect();
    const int elsewhere = other.connect();
    ASSERT_GE(client, 0);
    ASSERT_GE(elsewhere, 0);
    const int accepted = ::accept(server.fd, nullptr, nullptr);
    ASSERT_GE(accepted, 0);

    // The client's end reaches the port; the accepted end and the other connection do not.
    const std::vector<TcpSocketRef> found = TcpSocketsTo(server.port);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(holds(found, client));
    EXPECT_FALSE(holds(TcpSocketsTo(other.port), client));
    EXPECT_TRUE(holds(TcpSocketsTo(other.port), elsewhere));
    EXPECT_GE(TcpSocketQuietMs(found[0]), 0);

    // The library closes its socket and opens another, perhaps on the same descriptor: the
    // first is heard no more, and the second is another socket.
    ::close(client);
    EXPECT_EQ(TcpSocketQuietMs(found[0]), -1);
    const int again = server.connect();
    ASSERT_GE(again, 0);
    const std::vector<TcpSocketRef> now = TcpSocketsTo(server.port);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(holds(now, again));
    EXPECT_NE(now[0].Inode, found[0].Inode);
    EXPECT_EQ(TcpSocketQuietMs(found[0]), -1);
    EXPECT_GE(TcpSocketQuietMs(now[0]), 0);

    ::close(again);
    ::close(accepted);
    ::close(elsewhere);
}

TEST(TcpSockets, TheServiceNamesOfTheSystemsList)
{
    // ssh is in the list of every system (netbase); an unknown name has no port.
    EXPECT_EQ(TcpServicePort(QStringLiteral("ssh")), 22);
    EXPECT_EQ(TcpServicePort(QStringLiteral("no-such-service-here")), 0);
}
