#pragma once

// A slow link to a server on this machine: a TCP proxy on 127.0.0.1 (a port the kernel
// picks) that forwards each connection to the target port, every piece of data in either
// direction a fixed delay after it came (the link's latency, not its bandwidth). Held, it
// forwards nothing until let go: what a client asked, or the server answered, stays on
// the way. Held past the opening, each connection's opening (what the client says first
// and all the server answers to it) goes over, and what follows is held. One thread;
// loopback only.
//
//     DelayProxy link;
//     ASSERT_TRUE(link.Start(server->Port(), 300));
//     path = QStringLiteral("127.0.0.1/%1:%2").arg(link.Port()).arg(file);

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class DelayProxy {
public:
    ~DelayProxy() { Close(); }
    bool Start(int targetPort, int delayMs)
    {
        target_ = targetPort;
        delayMs_ = delayMs;
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        clock_.start();
        thread_ = std::thread([this] { run(); });
        return true;
    }
    int Port() const { return port_; }
    void Hold(bool on)
    {
        pastOpening_ = false;
        held_ = on;
    }
    // The Firebird client bounds only its wait for the server's first answer (by the connect
    // time-out, then it gives the connection up); past it, it waits as long as the server
    // says nothing. Held here, a client waits on its connection until the link is let go.
    void HoldPastOpening()
    {
        pastOpening_ = true;
        held_ = true;
    }
    // Bytes on the way (delayed or held) on connections past their opening, as of the
    // proxy's last look.
    qint64 WaitingPastOpening() const { return waitingPastOpening_.load(); }
    // Bytes on the way (delayed or held).
    qint64 Waiting() const { return waiting_.load(); }
    // Connections made through the proxy so far, and those their clients have closed. A
    // server that hangs up first (as one does on a client's last word) is passed on as the
    // end of what the client hears; the client's close is counted whenever it comes.
    int Connections() const { return connections_.load(); }
    int ClosedByClients() const { return closedByClients_.load(); }
    // Round trips begun so far: each time a client speaks on a connection first, or again
    // after the server said something. What it says in pieces between is one round trip.
    int RoundTrips() const { return roundTrips_.load(); }
    // Returns once the proxy has looked at every connection after the call: a client that
    // closed its end before is counted then.
    void Sync() const
    {
        const uint64_t at = passes_.load();
        while (passes_.load() < at + 2 && !stop_)
            std::this_thread::yield();
    }
    void Close()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (Link &l : links_) {
            ::close(l.side[0]);
            ::close(l.side[1]);
        }
        links_.clear();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    struct Piece {
        qint64 due = 0;
        std::string data;
        size_t sent = 0;
    };
    struct Link {
        int side[2] = {-1, -1};          // the client's, the server's
        std::deque<Piece> toward[2];     // what goes to side[i]
        bool ended[2] = {false, false};  // side[i] said its last
        bool toldClient = false;         // the server's end went over to the client
        bool answered = false;           // the server has said something
        bool opened = false;             // the client spoke again after the server's answer
        bool asking = false;             // the client spoke last
    };
    static sockaddr_in loopback(int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        return a;
    }
    void accept()
    {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = loopback(target_);
        if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
            ::close(c);
            if (s >= 0)
                ::close(s);
            return;
        }
        const int on = 1;
        for (int f : {c, s}) {
            ::setsockopt(f, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) | O_NONBLOCK);
        }
        Link l;
        l.side[0] = c;
        l.side[1] = s;
        links_.push_back(std::move(l));
        ++connections_;
    }
    void end(Link &l, int i)
    {
        if (l.ended[i])
            return;
        l.ended[i] = true;
        if (i == 0)
            ++closedByClients_;
    }
    // Forwards what is due toward side i; false when that side is gone.
    bool flush(Link &l, int i, qint64 now)
    {
        auto &q = l.toward[i];
        while (!(held_ && (!pastOpening_ || l.opened)) && !q.empty() && q.front().due <= now) {
            Piece &p = q.front();
            const ssize_t n = ::send(l.side[i], p.data.data() + p.sent, p.data.size() - p.sent, MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK;
            p.sent += size_t(n);
            waiting_ -= n;
            if (p.sent < p.data.size())
                return true;
            q.pop_front();
        }
        return true;
    }
    void run()
    {
        while (!stop_) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (const Link &l : links_)
                for (int i = 0; i < 2; ++i)
                    fds.push_back({l.side[i], short(l.ended[i] ? 0 : POLLIN), 0});
            ::poll(fds.data(), fds.size(), 5);
            const qint64 now = clock_.elapsed();
            if (fds[0].revents & POLLIN)
                accept();
            for (size_t k = 0; k < links_.size(); ++k) {
                Link &l = links_[k];
                bool gone = false;
                for (int i = 0; i < 2; ++i) {
                    if (k * 2 + i + 1 >= fds.size() || !(fds[k * 2 + i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    char buf[65536];
                    const ssize_t n = ::recv(l.side[i], buf, sizeof buf, 0);
                    if (n > 0) {
                        if (i == 1)
                            l.answered = true;
                        else if (l.answered)
                            l.opened = true;
                        if (i == 0 && !l.asking)
                            ++roundTrips_;
                        l.asking = i == 0;
                        // Nothing goes to a side that has hung up.
                        if (!l.ended[1 - i]) {
                            l.toward[1 - i].push_back(Piece{now + delayMs_, std::string(buf, size_t(n)), 0});
                            waiting_ += n;
                        }
                    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                        end(l, i);
                    }
                }
                // A side that takes nothing any more has hung up.
                for (int i = 0; i < 2; ++i)
                    if (!flush(l, i, now))
                        end(l, i);
                // The client's end goes over to the server, and the link goes, once what the
                // client said has gone over. The server's end goes over to the client the same
                // way, but the link stays until the client closes its end: a client that sent
                // its last word and is about to close (the server hanging up on it meanwhile)
                // has closed its connection all the same.
                if (l.ended[0] && (l.toward[1].empty() || l.ended[1]))
                    gone = true;
                if (l.ended[1] && l.toward[0].empty() && !l.toldClient) {
                    ::shutdown(l.side[0], SHUT_WR);
                    l.toldClient = true;
                }
                if (gone) {
                    for (int i = 0; i < 2; ++i) {
                        for (const Piece &p : l.toward[i])
                            waiting_ -= qint64(p.data.size() - p.sent);
                        ::close(l.side[i]);
                    }
                    l.side[0] = l.side[1] = -1;
                }
            }
            std::erase_if(links_, [](const Link &l) { return l.side[0] < 0; });
            qint64 past = 0;
            for (const Link &l : links_)
                if (l.opened)
                    for (const auto &q : l.toward)
                        for (const Piece &p : q)
                            past += qint64(p.data.size() - p.sent);
            waitingPastOpening_ = past;
            ++passes_;
        }
    }

    int fd_ = -1;
    int port_ = 0;
    int target_ = 0;
    int delayMs_ = 0;
    std::atomic<bool> held_{false};
    std::atomic<bool> pastOpening_{false};
    std::atomic<qint64> waitingPastOpening_{0};
    std::atomic<bool> stop_{false};
    std::atomic<qint64> waiting_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> closedByClients_{0};
    std::atomic<int> roundTrips_{0};
    std::atomic<uint64_t> passes_{0};
    QElapsedTimer clock_;
    std::thread thread_;
    std::vector<Link> links_;  // the proxy's thread's own until it is joined
};
