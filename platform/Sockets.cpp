#include "platform/Sockets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The inodes of the process's sockets, from the names of its descriptors in /proc: the
// descriptors themselves, another library's, are never used.
std::vector<quint64> ownSocketInodes()
{
    std::vector<quint64> out;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return out;
    char path[300];
    char link[64];
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::snprintf(path, sizeof path, "/proc/self/fd/%s", e->d_name);
        const ssize_t n = ::readlink(path, link, sizeof link - 1);
        if (n <= 0)
            continue;
        link[n] = '\0';
        unsigned long long inode = 0;
        if (std::sscanf(link, "socket:[%llu]", &inode) == 1)
            out.push_back(quint64(inode));
    }
    ::closedir(dir);
    return out;
}

// Every TCP socket of the machine that has an owner (an inode), as the kernel's socket
// diagnostics list them, with its TCP figures when info is asked.
template <class Each>
void eachTcpSocket(bool info, Each each)
{
    const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return;
    for (const int family : {AF_INET, AF_INET6}) {
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } ask {};
        ask.header.nlmsg_len = sizeof ask;
        ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        ask.request.sdiag_family = uint8_t(family);
        ask.request.sdiag_protocol = IPPROTO_TCP;
        ask.request.idiag_states = ~(1u << TCP_LISTEN);
        if (info)
            ask.request.idiag_ext = 1 << (INET_DIAG_INFO - 1);
        sockaddr_nl kernel {};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
            continue;
        alignas(nlmsghdr) char buf[32768];
        bool done = false;
        while (!done) {
            const ssize_t got = ::recv(nl, buf, sizeof buf, 0);
            if (got <= 0)
                break;
            int left = int(got);
            for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                const auto *msg = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
                if (msg->idiag_inode == 0)
                    continue;
                tcp_info figures {};
                bool hasFigures = false;
                int rest = int(h->nlmsg_len) - int(NLMSG_LENGTH(sizeof *msg));
                for (auto *a = reinterpret_cast<rtattr *>(const_cast<inet_diag_msg *>(msg) + 1); RTA_OK(a, rest);
                     a = RTA_NEXT(a, rest)) {
                    if (a->rta_type == INET_DIAG_INFO) {
                        // An older kernel's is shorter: what it lacks stays zero.
                        std::memcpy(&figures, RTA_DATA(a), std::min<size_t>(RTA_PAYLOAD(a), sizeof figures));
                        hasFigures = true;
                    }
                }
                each(*msg, hasFigures ? &figures : nullptr);
            }
        }
    }
    ::close(nl);
}

}  // namespace

std::vector<TcpSocketRef> TcpSocketsTo(int port)
{
    std::vector<TcpSocketRef> out;
    const std::vector<quint64> own = ownSocketInodes();
    eachTcpSocket(false, [&](const inet_diag_msg &m, const tcp_info *) {
        if (ntohs(m.id.idiag_dport) == port && std::find(own.begin(), own.end(), quint64(m.idiag_inode)) != own.end())
            out.push_back(TcpSocketRef{quint64(m.idiag_inode)});
    });
    return out;
}

qint64 TcpSocketQuietMs(const TcpSocketRef &socket)
{
    qint64 quiet = -1;
    eachTcpSocket(true, [&](const inet_diag_msg &m, const tcp_info *info) {
        if (quint64(m.idiag_inode) == socket.Inode && info)
            quiet = TcpQuietMs(info->tcpi_last_data_recv, info->tcpi_last_ack_recv, info->tcpi_last_data_sent,
                               (qint64(info->tcpi_rtt) + 999) / 1000);
    });
    return quiet;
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
