#include "tests/support/ToolRigs.h"
#include "core/Modbus.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLIN | POLLHUP));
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

}  // namespace

ToolSim::~ToolSim() = default;

void ToolSim::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void ToolSim::SetRegisters(int slave, int address, const std::vector<uint16_t> &words)
{
    std::lock_guard<std::mutex> g(lock_);
    for (size_t i = 0; i < words.size(); ++i)
        regs_[slave][address + int(i)] = words[i];
}

uint16_t ToolSim::Register(int slave, int address)
{
    std::lock_guard<std::mutex> g(lock_);
    return regs_[slave][address];
}

void ToolSim::SetReadOnly(int slave, int address)
{
    std::lock_guard<std::mutex> g(lock_);
    readOnly_[slave].insert(address);
}

void ToolSim::SetArchive(int slave, const Archive &a)
{
    std::lock_guard<std::mutex> g(lock_);
    archives_[slave] = a;
}

size_t ToolSim::ArchiveSize(int slave)
{
    std::lock_guard<std::mutex> g(lock_);
    return archives_[slave].Records.size();
}

void ToolSim::SetArchiveFault(Fault f, int count)
{
    std::lock_guard<std::mutex> g(lock_);
    fault_ = f;
    faultCount_ = count;
}

std::vector<std::tuple<int, int, uint16_t>> ToolSim::Writes()
{
    std::lock_guard<std::mutex> g(lock_);
    return writes_;
}

std::vector<std::pair<int, int>> ToolSim::ArchiveFrames()
{
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
}

std::vector<uint8_t> ToolSim::respond(int unit, const uint8_t *pdu, int length, int &answerUnit, bool &badCrc)
{
    std::lock_guard<std::mutex> g(lock_);
    answerUnit = unit;
    badCrc = false;
    int slave = unit;
    if (everyId_ >= 0)
        slave = everyId_;
    if (!regs_.count(slave) && !archives_.count(slave))
        return {};
    if (length < 5)
        return {};
    ++requests_;
    const int function = pdu[0];
    const int address = (pdu[1] << 8) | pdu[2];
    const int value = (pdu[3] << 8) | pdu[4];
    if (function == 0x06) {
        if (readOnly_[slave].count(address))
            return {0x86, 0x02};
        regs_[slave][address] = uint16_t(value);
        writes_.emplace_back(slave, address, uint16_t(value));
        auto a = archives_.find(slave);
        if (a != archives_.end() && address == a->second.EraseRegister && value == 1) {
            a->second.Records.clear();
            regs_[slave][address] = 0;
        }
        return {pdu, pdu + 5};
    }
    if (function != 0x03)
        return {uint8_t(function | 0x80), 0x01};
    auto a = archives_.find(slave);
    if (a != archives_.end() && address >= 300 && a->second.RecordSize > 0) {
        frames_.emplace_back(address, value);
        Fault f = Fault::None;
        if (faultCount_ != 0) {
            f = fault_;
            if (faultCount_ > 0)
                --faultCount_;
        }
        if (f == Fault::Silent)
            return {};
        const int size = a->second.RecordSize;
        std::vector<uint8_t> out{0x03, uint8_t(value * size)};
        for (int i = 0; i < value; ++i) {
            const size_t r = size_t(address - 300 + i);
            if (r < a->second.Records.size())
                out.insert(out.end(), a->second.Records[r].begin(), a->second.Records[r].end());
            else
                out.insert(out.end(), size_t(size), 0xFF);
        }
        switch (f) {
        case Fault::BadCrc:
            badCrc = true;
            break;
        case Fault::BadAddress:
            answerUnit = unit + 1;
            break;
        case Fault::BadFunction:
            out[0] = 0x04;
            break;
        case Fault::BadCount:
            out[1] = uint8_t(out[1] - size);
            out.resize(out.size() - size_t(size));
            break;
        default:
            break;
        }
        return out;
    }
    if (value < 1 || value > 125)
        return {0x83, 0x03};
    std::vector<uint8_t> out{0x03, uint8_t(value * 2)};
    for (int i = 0; i < value; ++i) {
        const uint16_t v = regs_[slave][address + i];
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v & 0xFF));
    }
    return out;
}

PtyToolSim::PtyToolSim()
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

PtyToolSim::~PtyToolSim()
{
    stop();
    if (master_ >= 0)
        ::close(master_);
    if (slaveFd_ >= 0)
        ::close(slaveFd_);
}

void PtyToolSim::run()
{
    // Requests of functions 3 and 6 are 8 bytes; a gap inside a frame drops it.
    std::vector<uint8_t> buf;
    while (!stop_) {
        if (!readable(master_, buf.empty() ? 20 : 50)) {
            if (!buf.empty()) {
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
            const std::vector<uint8_t> q(buf.begin(), buf.begin() + 8);
            buf.erase(buf.begin(), buf.begin() + 8);
            int unit = q[0];
            bool badCrc = false;
            const std::vector<uint8_t> pdu = respond(q[0], q.data() + 1, 5, unit, badCrc);
            if (pdu.empty())
                continue;
            std::vector<uint8_t> frame{uint8_t(unit)};
            frame.insert(frame.end(), pdu.begin(), pdu.end());
            uint16_t c = Crc16Modbus(frame.data(), int(frame.size()));
            if (badCrc)
                c ^= 0x5A5A;
            frame.push_back(uint8_t(c & 0xFF));
            frame.push_back(uint8_t(c >> 8));
            writeAll(master_, frame);
        }
    }
}

TcpToolSim::TcpToolSim()
{
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_ < 0)
        return;
    int on = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(listen_);
        listen_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

TcpToolSim::~TcpToolSim()
{
    stop();
    if (listen_ >= 0)
        ::close(listen_);
}

void TcpToolSim::run()
{
    while (!stop_) {
        if (!readable(listen_, 20))
            continue;
        const int client = ::accept(listen_, nullptr, nullptr);
        if (client < 0)
            continue;
        std::vector<uint8_t> buf;
        bool open = true;
        while (!stop_ && open) {
            if (!readable(client, 20))
                continue;
            uint8_t chunk[512];
            const ssize_t n = ::read(client, chunk, sizeof chunk);
            if (n <= 0) {
                open = false;
                break;
            }
            buf.insert(buf.end(), chunk, chunk + n);
            while (buf.size() >= 7) {
                const size_t len = size_t((buf[4] << 8) | buf[5]);
                if (buf.size() < 6 + len)
                    break;
                const std::vector<uint8_t> q(buf.begin(), buf.begin() + long(6 + len));
                buf.erase(buf.begin(), buf.begin() + long(6 + len));
                if (len < 6)
                    continue;
                int unit = q[6];
                bool badCrc = false;
                const std::vector<uint8_t> pdu = respond(q[6], q.data() + 7, int(len) - 1, unit, badCrc);
                if (pdu.empty())
                    continue;
                std::vector<uint8_t> frame{q[0], q[1], 0, 0, uint8_t((pdu.size() + 1) >> 8),
                                           uint8_t((pdu.size() + 1) & 0xFF), uint8_t(unit)};
                frame.insert(frame.end(), pdu.begin(), pdu.end());
                writeAll(client, frame);
            }
        }
        ::close(client);
    }
}
