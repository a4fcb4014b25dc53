/*
 * Runs the Modbus TCP front end. Start takes a local port and starts one thread; that thread polls
 * the listener and every client, keeps each client's bytes until whole MBAP frames are there, and
 * hands each frame's unit and PDU to the handler. A reply copies the request's transaction id and
 * unit and carries a new length. Stop sets the flag, joins the thread and only then closes the
 * listener, so the thread never polls a closed descriptor.
 */
#include "tests/support/TcpFrameServer.h"
#include "tests/support/ModbusRigs.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// One client: fd becomes -1 once it is closed, which marks it for removal at the end of the pass;
// buf holds bytes that do not yet make a whole frame.
struct Client {
    int fd;
    std::vector<uint8_t> buf;
};

}  // namespace

TcpFrameServer::~TcpFrameServer()
{
    Stop();
}

bool TcpFrameServer::Start(Handler handler)
{
    handler_ = std::move(handler);
    listen_ = ListenLocal(port_);
    if (listen_ < 0)
        return false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void TcpFrameServer::Stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listen_ >= 0)
        ::close(listen_);
    listen_ = -1;
}

void TcpFrameServer::run()
{
    std::vector<Client> clients;
    while (!stop_) {
        std::vector<pollfd> fds{{listen_, POLLIN, 0}};
        for (const Client &c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        // The 20 ms timeout bounds how long Stop waits: stop_ is checked again at least that
        // often, even with no traffic.
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd >= 0) {
                clients.push_back({fd, {}});
                ++connections_;
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // fds[i] belongs to clients[i - 1] because the listener sits at index 0, and a client
            // accepted in this pass has no entry in fds yet.
            Client &c = clients[i - 1];
            uint8_t chunk[512];
            const ssize_t n = ::read(c.fd, chunk, sizeof chunk);
            if (n <= 0) {
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            c.buf.insert(c.buf.end(), chunk, chunk + n);
            // MBAP: transaction (2), protocol (2), length (2) of unit + PDU, unit (1).
            while (c.buf.size() >= 7) {
                // The length counts unit plus PDU; e.g. a read request whose unit, function,
                // address and count are 6 bytes gives len 6 and a 12-byte frame (6 header bytes +
                // len).
                const size_t len = size_t(c.buf[4] << 8 | c.buf[5]);
                if (len < 2) {  // no frame: what came is dropped
                    c.buf.clear();
                    break;
                }
                if (c.buf.size() < 6 + len)
                    break;
                // The PDU handed over is the frame minus its unit byte, hence len - 1 bytes
                // starting at offset 7.
                const std::vector<uint8_t> pdu = handler_(c.buf[6], c.buf.data() + 7, int(len - 1));
                if (!pdu.empty()) {
                    std::vector<uint8_t> frame{c.buf[0], c.buf[1], 0, 0, uint8_t((pdu.size() + 1) >> 8),
                                               uint8_t((pdu.size() + 1) & 0xFF), c.buf[6]};
                    frame.insert(frame.end(), pdu.begin(), pdu.end());
                    WriteAll(c.fd, frame);
                }
                c.buf.erase(c.buf.begin(), c.buf.begin() + std::ptrdiff_t(6 + len));
            }
        }
        // Closed clients are removed only after the loop, so the fds-to-clients indices stay
        // aligned while it runs.
        std::erase_if(clients, [](const Client &c) { return c.fd < 0; });
    }
    for (const Client &c : clients)
        ::close(c.fd);
}
