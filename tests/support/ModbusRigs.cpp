#include "tests/support/ModbusRigs.h"
#include "core/Modbus.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

ModbusRigBase::~ModbusRigBase() = default;

void ModbusRigBase::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void ModbusRigBase::SetRegisters(int slave, int address, const std::vector<uint16_t> &words)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto &m = regs_[slave];
    for (size_t i = 0; i < words.size(); ++i)
        m[address + int(i)] = words[i];
}

std::vector<uint8_t> ModbusRigBase::answerRead(int slave, int address, int count)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = regs_.find(slave);
    if (it == regs_.end())
        return {};
    std::vector<uint8_t> pdu{0x03, uint8_t(count * 2)};
    for (int i = 0; i < count; ++i) {
        auto r = it->second.find(address + i);
        const uint16_t v = r == it->second.end() ? 0 : r->second;
        pdu.push_back(uint8_t(v >> 8));
        pdu.push_back(uint8_t(v & 0xFF));
    }
    return pdu;
}

namespace {

bool waitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

void writeAll(int fd, const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// The reply PDU for a request PDU (function, address, count) under the given mode.
std::vector<uint8_t> replyPdu(ModbusRigBase::Mode mode, const std::vector<uint8_t> &answer, uint8_t function)
{
    if (mode == ModbusRigBase::Mode::Exception || answer.empty() || function != 0x03)
        return {uint8_t(function | 0x80), 0x02};
    if (mode == ModbusRigBase::Mode::Short && answer.size() > 2) {
        // One register fewer than asked, consistently framed.
        std::vector<uint8_t> s(answer.begin(), answer.end() - 2);
        s[1] = uint8_t(s[1] - 2);
        return s;
    }
    return answer;
}

}  // namespace

PtyRtuSlave::PtyRtuSlave(int slave) : slave_(slave)
{
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&master_, &slaveFd_, name, &raw, nullptr) != 0) {
        master_ = slaveFd_ = -1;
        return;
    }
    slavePath_ = QString::fromLocal8Bit(name);
    thread_ = std::thread([this] { run(); });
}

PtyRtuSlave::~PtyRtuSlave()
{
    stop();
    if (master_ >= 0)
        ::close(master_);
    if (slaveFd_ >= 0)
        ::close(slaveFd_);
}

void PtyRtuSlave::run()
{
    // Requests are read by hand rather than with libmodbus's receive, which after a frame
    // for another slave treats the next frame as that slave's answer.
    std::vector<uint8_t> buf;
    while (!stop_) {
        if (!waitReadable(master_, buf.empty() ? 20 : 50)) {
            if (!buf.empty()) {  // a gap inside a frame
                ++badFrames_;
                buf.clear();
            }
            continue;
        }
        uint8_t chunk[256];
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0)
            continue;
        buf.insert(buf.end(), chunk, chunk + n);
        while (buf.size() >= 8) {
            const uint16_t crc = uint16_t(buf[6] | (buf[7] << 8));
            if (!CheckCrc16(buf.data(), 6, crc)) {
                ++badFrames_;
                buf.clear();
                break;
            }
            const std::vector<uint8_t> query(buf.begin(), buf.begin() + 8);
            buf.erase(buf.begin(), buf.begin() + 8);
            if (query[0] != slave_)
                continue;  // another slave's frame: nobody here answers
            const int function = query[1];
            const int address = (query[2] << 8) | query[3];
            const int count = (query[4] << 8) | query[5];
            lastSlave_ = query[0];
            lastAddress_ = address;
            lastCount_ = count;
            ++requests_;
            const Mode mode = mode_;
            if (mode == Mode::Silent)
                continue;
            std::vector<uint8_t> frame{query[0]};
            const std::vector<uint8_t> pdu = replyPdu(mode, answerRead(query[0], address, count), uint8_t(function));
            frame.insert(frame.end(), pdu.begin(), pdu.end());
            uint16_t out = Crc16Modbus(frame.data(), int(frame.size()));
            if (mode == Mode::BadCrc)
                out ^= 0x5A5A;
            frame.push_back(uint8_t(out & 0xFF));
            frame.push_back(uint8_t(out >> 8));
            writeAll(master_, frame);
        }
    }
}

TcpModbusServer::TcpModbusServer()
{
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_ < 0)
        return;
    int on = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0
        || ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(listen_);
        listen_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

TcpModbusServer::~TcpModbusServer()
{
    stop();
    if (listen_ >= 0)
        ::close(listen_);
}

void TcpModbusServer::run()
{
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port_);
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stop_) {
        if (!waitReadable(listen_, 20))
            continue;
        const int client = ::accept(listen_, nullptr, nullptr);
        if (client < 0)
            continue;
        modbus_set_socket(ctx, client);
        while (!stop_) {
            if (!waitReadable(client, 20))
                continue;
            const int rc = modbus_receive(ctx, query);
            if (rc <= 0)
                break;  // closed by the peer or a broken frame
            const int unit = query[6];
            const int function = query[7];
            const int address = (query[8] << 8) | query[9];
            const int count = (query[10] << 8) | query[11];
            lastSlave_ = unit;
            lastAddress_ = address;
            lastCount_ = count;
            ++requests_;
            const Mode mode = mode_;
            if (mode == Mode::Silent)
                continue;
            const std::vector<uint8_t> pdu = replyPdu(mode, answerRead(unit, address, count), uint8_t(function));
            std::vector<uint8_t> frame{query[0], query[1], 0, 0, uint8_t((pdu.size() + 1) >> 8),
                                       uint8_t((pdu.size() + 1) & 0xFF), uint8_t(unit)};
            frame.insert(frame.end(), pdu.begin(), pdu.end());
            writeAll(client, frame);
        }
        ::close(client);
    }
    modbus_set_socket(ctx, -1);
    modbus_free(ctx);
}

int ClosedLocalPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(s);
    return port;
}
