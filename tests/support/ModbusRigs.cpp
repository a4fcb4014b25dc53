/*
 * Shared register store and reply logic for the test Modbus peers, plus the two transports that
 * feed it. ModbusRigBase keeps a per-slave map of holding registers under one mutex; reply() turns
 * a decoded request into a response PDU for the current mode, storing and recording function 6
 * writes and building function 3 reads through answerRead(). PtyRtuSlave gets 8-byte requests from
 * its PtyFrameSim thread, adds unit and CRC, and either writes the frame at once or queues it in a
 * time-ordered multimap that a second writer thread drains. TcpModbusServer serves one accepted
 * client at a time on a loopback port and wraps each PDU in a header that reuses the request's
 * transaction id.
 */
#include "tests/support/ModbusRigs.h"

#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

ModbusRigBase::~ModbusRigBase() = default;

// Sets the flag the serving loop checks between its 20 ms polls, then waits for that thread; the
// joinable check lets a server whose listen socket failed, and so never started a thread, be
// stopped too.
void ModbusRigBase::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

// Stores words at consecutive addresses from address, creating the slave's map on first use:
// address 10 with three words fills 10, 11 and 12. Other addresses keep their values.
void ModbusRigBase::SetRegisters(int slave, int address, const std::vector<uint16_t> &words)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto &m = regs_[slave];
    for (size_t i = 0; i < words.size(); ++i)
        m[address + int(i)] = words[i];
}

// Builds a function 3 response: a byte count, then each register high byte first. Unset addresses
// read as 0, but a slave with no registers at all gives an empty PDU, which replyPdu turns into an
// exception. Count 2 at address 5, with only 5 set to 0x0102, gives 03 04 01 02 00 00.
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

// Returns the vector by value under the lock, so tests can read it while the serving thread
// appends.
std::vector<ModbusRigBase::Write> ModbusRigBase::Writes() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return writes_;
}

// Gives 0 both for an unknown slave and for an unset address, the same default answerRead uses for
// a gap.
uint16_t ModbusRigBase::Register(int slave, int address) const
{
    std::lock_guard<std::mutex> hold(lock_);
    const auto s = regs_.find(slave);
    if (s == regs_.end())
        return 0;
    const auto r = s->second.find(address);
    return r == s->second.end() ? 0 : r->second;
}

namespace {

// True only when data is waiting within ms; a time-out, an error or a hang-up without POLLIN all
// count as not readable, so callers just loop and recheck their stop flag.
bool waitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}


// The reply PDU for a request PDU (function, address, count) under the given mode.
std::vector<uint8_t> replyPdu(ModbusRigBase::Mode mode, const std::vector<uint8_t> &answer, uint8_t function)
{
    // Exception mode, an unknown slave (empty answer) and any function other than 3 all get
    // exception code 2 with the function's high bit set: function 4 gives 84 02.
    if (mode == ModbusRigBase::Mode::Exception || answer.empty() || function != 0x03)
        return {uint8_t(function | 0x80), 0x02};
    // Answers of one register or more lose their last register and the byte count drops to match:
    // 03 04 00 01 00 02 becomes 03 02 00 01. A zero-register answer (03 00) is returned unchanged.
    if (mode == ModbusRigBase::Mode::Short && answer.size() > 2) {
        // One register fewer than asked, consistently framed.
        std::vector<uint8_t> s(answer.begin(), answer.end() - 2);
        s[1] = uint8_t(s[1] - 2);
        return s;
    }
    return answer;
}

}  // namespace

// The mode is read once, so a concurrent SetMode cannot change it mid-request. Silent gives no
// answer; function 6 is taken here unless in Exception mode, where it goes to replyPdu and gets 86
// 02. BadCrc takes the same path as Answer here; only the RTU framing spoils its CRC.
std::vector<uint8_t> ModbusRigBase::reply(int slave, int function, int address, int count)
{
    const Mode mode = mode_;
    if (mode == Mode::Silent)
        return {};
    // For function 6 the request's last two data bytes are the value, passed in as count. A
    // refused address gets 86 02 before anything is stored, so the map and Writes() hold only the
    // writes that were taken.
    if (function == 0x06 && mode != Mode::Exception) {
        // count is the value written; the answer echoes the request.
        if (address == refuseWriteAt_)
            return {0x86, 0x02};
        {
            std::lock_guard<std::mutex> hold(lock_);
            regs_[slave][address] = uint16_t(count);
            writes_.push_back({slave, address, uint16_t(count)});
        }
        // With EchoWritesAs set the echo names that address, while the value in the echo and the
        // stored register stay the real ones.
        const int echoed = echoAs_ >= 0 ? int(echoAs_) : address;
        return {0x06, uint8_t(echoed >> 8), uint8_t(echoed & 0xFF), uint8_t(count >> 8), uint8_t(count & 0xFF)};
    }
    return replyPdu(mode, answerRead(slave, address, count), uint8_t(function));
}

// DropBuffer makes a bad CRC discard everything buffered, and each such drop counts into
// badFrames_. The line thread starts here, so requests that come before SetRegisters find no
// registers for their slave and are answered with an exception.
PtyRtuSlave::PtyRtuSlave(int slave) : slave_(slave), line_(PtyFrameSim::OnBadCrc::DropBuffer, &badFrames_)
{
    line_.Start([this](const uint8_t *query) { answer(query); });
}

// The line is stopped first so answer() can no longer queue frames; the stop flag is set under
// lateLock_ so the writer cannot miss the notify between its check and its wait.
PtyRtuSlave::~PtyRtuSlave()
{
    line_.Stop();
    {
        std::lock_guard<std::mutex> hold(lateLock_);
        lateStop_ = true;
    }
    lateCv_.notify_all();
    if (lateWriter_.joinable())
        lateWriter_.join();
}

// A count of 0 adds no rule but still starts the writer thread. The writer is started on the first
// Delay or Repeat, under lateLock_, and the joinable check keeps it to one thread.
void PtyRtuSlave::Delay(int slave, int ms, int count)
{
    std::lock_guard<std::mutex> hold(lateLock_);
    if (count != 0)
        delays_[slave].push_back({ms, count});
    if (!lateWriter_.joinable())
        lateWriter_ = std::thread([this] { writeLate(); });
}

// A second call for the same slave replaces its copy delay.
void PtyRtuSlave::Repeat(int slave, int ms)
{
    std::lock_guard<std::mutex> hold(lateLock_);
    repeats_[slave] = ms;
    if (!lateWriter_.joinable())
        lateWriter_ = std::thread([this] { writeLate(); });
}

// Sends queued frames earliest first. It sleeps until the earliest due time, or until notified
// that a new and possibly earlier frame was queued, and rechecks after every wake. The lock is
// released around the write so answer() can keep queueing meanwhile.
void PtyRtuSlave::writeLate()
{
    std::unique_lock<std::mutex> hold(lateLock_);
    while (!lateStop_) {
        if (late_.empty()) {
            lateCv_.wait(hold);
            continue;
        }
        const auto due = late_.begin()->first;
        if (std::chrono::steady_clock::now() < due) {
            lateCv_.wait_until(hold, due);
            continue;
        }
        const std::vector<uint8_t> frame = std::move(late_.begin()->second);
        late_.erase(late_.begin());
        hold.unlock();
        line_.Write(frame);
        ++lateWritten_;
        hold.lock();
    }
}

// The request fields are recorded before reply(), so Last* and Requests() count every request
// addressed here, including those Silent leaves unanswered.
void PtyRtuSlave::answer(const uint8_t *query)
{
    if (query[0] != slave_ && query[0] != otherSlave_)
        return;  // another slave's frame: nobody here answers
    const int function = query[1];
    const int address = (query[2] << 8) | query[3];
    const int count = (query[4] << 8) | query[5];
    lastSlave_ = query[0];
    lastAddress_ = address;
    lastCount_ = count;
    ++requests_;
    const std::vector<uint8_t> pdu = reply(query[0], function, address, count);
    if (pdu.empty())
        return;
    // The frame is built once, with a spoiled CRC in BadCrc mode, so the immediate write, the
    // delayed frame and any repeat are byte for byte the same.
    const std::vector<uint8_t> frame = PtyFrameSim::Frame(query[0], pdu, mode_ == Mode::BadCrc);
    {
        std::lock_guard<std::mutex> hold(lateLock_);
        const auto now = std::chrono::steady_clock::now();
        int ms = 0;
        bool delayed = false;
        // The front rule of the slave's plan sets the delay. A rule with left < 0 never runs out;
        // one with left 2 serves two answers and is then popped, so later answers follow the next
        // rule or go at once. Delay(2, 300, 1) then Delay(2, 0): the first answer waits 300 ms,
        // the rest are queued due at once.
        auto plan = delays_.find(query[0]);
        if (plan != delays_.end() && !plan->second.empty()) {
            DelayRule &rule = plan->second.front();
            ms = rule.ms;
            delayed = true;
            if (rule.left > 0 && --rule.left == 0)
                plan->second.pop_front();
            late_.emplace(now + std::chrono::milliseconds(ms), frame);
            lateCv_.notify_all();
        }
        // The copy is due its ms after the answer itself: after a 300 ms delay with a 100 ms
        // repeat it comes at 400 ms; for an immediate answer, 100 ms after now.
        const auto repeat = repeats_.find(query[0]);
        if (repeat != repeats_.end()) {
            late_.emplace(now + std::chrono::milliseconds(ms + repeat->second), frame);
            lateCv_.notify_all();
        }
        // A delayed answer is left to the writer thread; an immediate one is written below on the
        // line thread, after lateLock_ is released.
        if (delayed)
            return;
    }
    line_.Write(frame);
}

// The thread starts only when a loopback listen socket was obtained; otherwise Ok() is false and
// Port() stays 0.
TcpModbusServer::TcpModbusServer()
{
    listen_ = ListenLocal(port_);
    if (listen_ >= 0)
        thread_ = std::thread([this] { run(); });
}

// stop() joins the serving thread before the listen socket is closed, so the thread never polls a
// closed descriptor.
TcpModbusServer::~TcpModbusServer()
{
    stop();
    if (listen_ >= 0)
        ::close(listen_);
}

// libmodbus only reads and splits incoming frames, on whichever accepted socket it is set to;
// replies are built by hand. The query holds a 7-byte header (transaction id, protocol, length,
// unit at byte 6) and then the PDU, so function, address and count sit at bytes 7 to 11.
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
        ++accepts_;
        modbus_set_socket(ctx, client);
        // Serves this client until it closes, sends a broken frame or the server stops; no other
        // connection is accepted meanwhile.
        while (!stop_) {
            if (!waitReadable(client, 20))
                continue;
            const int rc = modbus_receive(ctx, query);
            if (rc <= 0) {
                ++closes_;  // closed by the peer (or a broken frame)
                break;
            }
            const int unit = query[6];
            const int function = query[7];
            const int address = (query[8] << 8) | query[9];
            const int count = (query[10] << 8) | query[11];
            lastSlave_ = unit;
            lastAddress_ = address;
            lastCount_ = count;
            ++requests_;
            const std::vector<uint8_t> pdu = reply(unit, function, address, count);
            if (pdu.empty())
                continue;
            // Transaction id copied from the request, protocol 0, and a length that counts the
            // unit byte plus the PDU: a 5-byte PDU gives length 6.
            std::vector<uint8_t> frame{query[0], query[1], 0, 0, uint8_t((pdu.size() + 1) >> 8),
                                       uint8_t((pdu.size() + 1) & 0xFF), uint8_t(unit)};
            frame.insert(frame.end(), pdu.begin(), pdu.end());
            WriteAll(client, frame);
        }
        ::close(client);
    }
    modbus_set_socket(ctx, -1);
    modbus_free(ctx);
}

// Binding to port 0 lets the system choose a free port, read back with getsockname. On any failure
// the socket is closed and port is not changed.
int ListenLocal(int &port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(s, 16) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

// Bound but never listening, so a connect to the port is refused while the port stays taken; if
// socket or bind fails, port_ stays 0.
ClosedPort::ClosedPort()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
        && ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
}

ClosedPort::~ClosedPort()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Loops because send may take only part of the buffer; EINTR is retried, and any other failure or
// a zero-byte send gives up silently with the rest unsent.
void WriteAll(int fd, const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // A peer that went away ends it without the signal that would end the process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}
