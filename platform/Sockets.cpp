#include "platform/Sockets.h"

#include <algorithm>
#include <cstdlib>

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

bool sameSocket(int fd, quint64 inode)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && quint64(st.st_ino) == inode;
}

}  // namespace

std::vector<TcpSocketRef> TcpSocketsTo(int port)
{
    std::vector<TcpSocketRef> out;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return out;
    const int own = ::dirfd(dir);
    while (const dirent *e = ::readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == own || fd < 0)
            continue;
        struct stat st {};
        if (::fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        int protocol = 0;
        socklen_t size = sizeof protocol;
        if (::getsockopt(int(fd), SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0 || protocol != IPPROTO_TCP)
            continue;
        sockaddr_storage peer {};
        socklen_t peerSize = sizeof peer;
        if (::getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
            continue;
        int peerPort = -1;
        if (peer.ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port);
        else if (peer.ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port);
        if (peerPort == port)
            out.push_back(TcpSocketRef{int(fd), quint64(st.st_ino)});
    }
    ::closedir(dir);
    return out;
}

qint64 TcpSocketQuietMs(const TcpSocketRef &socket)
{
    if (socket.Fd < 0 || !sameSocket(socket.Fd, socket.Inode))
        return -1;
    tcp_info info {};
    socklen_t size = sizeof info;
    if (::getsockopt(socket.Fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return -1;
    return TcpQuietMs(info.tcpi_last_data_recv, info.tcpi_last_ack_recv, info.tcpi_last_data_sent,
                      (qint64(info.tcpi_rtt) + 999) / 1000);
}

qint64 TcpQuietMs(qint64 sinceDataRecv, qint64 sinceAckRecv, qint64 sinceDataSent, qint64 roundTripMs)
{
    // The peer's machine acknowledges a request as it comes: a server that takes it and
    // says nothing is quiet from then on. Before that nothing can come back for a round
    // trip, however long the link makes it.
    const qint64 due = std::max<qint64>(sinceDataSent - roundTripMs, 0);
    return std::min({sinceDataRecv, sinceAckRecv, due});
}

int TcpServicePort(const QString &name)
{
    servent entry {};
    servent *found = nullptr;
    char buf[1024];
    const QByteArray n = name.toLocal8Bit();
    if (::getservbyname_r(n.constData(), "tcp", &entry, buf, sizeof buf, &found) != 0 || !found)
        return 0;
    return ntohs(uint16_t(found->s_port));
}
