/*
 * Serves a Modbus tool simulator over a pty line or TCP. respond, under lock_, answers 0x06 writes
 * and 0x03 reads from per-slave register maps or archive records, records writes, asked units and
 * archive frames, and applies an armed archive fault. Both front ends frame its PDU; under
 * Fault::Late they keep the reply and send it together with the next one. The TCP front end first
 * calls beforeAnswer, which can sleep for pause_ and block on a held address or unit until
 * ReleaseHold or stop.
 */
#include "tests/support/ToolRigs.h"
#include "tests/support/ModbusRigs.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace {

// True when data waits or the peer hung up within ms; a timeout or poll error gives false, which
// the callers treat as nothing to do and loop.
bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLIN | POLLHUP));
}

}  // namespace

ToolSim::~ToolSim() = default;

// stop_ is set under lock_ so a thread waiting in beforeAnswer sees it when woken; without the
// notify, a held answer could keep the join waiting up to 60 s.
void ToolSim::stop()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    holdCv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

// Both holds are cleared together, which makes the wait predicate in beforeAnswer true and lets
// the held answers go out.
void ToolSim::ReleaseHold()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        holdAddress_ = -1;
        holdUnit_ = -1;
    }
    holdCv_.notify_all();
}

void ToolSim::beforeAnswer(int unit, const uint8_t *pdu, int length)
{
    if (pause_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_.load()));
    const bool readOrWrite = pdu[0] == 0x03 || pdu[0] == 0x06 || pdu[0] == 0x10;
    // An address is held only for 0x03, 0x06 and 0x10 requests with at least function and address
    // bytes; e.g. holdAddress_ 0x0100 matches a request whose pdu[1] and pdu[2] are 0x01 and 0x00.
    const bool heldAddress = length >= 3 && readOrWrite && ((pdu[1] << 8) | pdu[2]) == holdAddress_;
    if (!heldAddress && unit != holdUnit_)
        return;
    std::unique_lock<std::mutex> g(lock_);
    holding_ = true;
    // The wait ends on release, on stop, or after 60 s, so a test that never releases still ends.
    holdCv_.wait_for(g, std::chrono::seconds(60), [this] { return (holdAddress_ < 0 && holdUnit_ < 0) || stop_; });
    holding_ = false;
}

// Consecutive registers from address; e.g. words {7, 8} at address 10 set registers 10 and 11.
void ToolSim::SetRegisters(int slave, int address, const std::vector<uint16_t> &words)
{
    std::lock_guard<std::mutex> g(lock_);
    for (size_t i = 0; i < words.size(); ++i)
        regs_[slave][address + int(i)] = words[i];
}

// An unset register reads 0, and operator[] creates the entry, so from then on respond treats that
// slave as present.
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

// operator[] creates an empty archive for an unknown slave, after which respond treats that slave
// as present.
size_t ToolSim::ArchiveSize(int slave)
{
    std::lock_guard<std::mutex> g(lock_);
    return archives_[slave].Records.size();
}

void ToolSim::SetArchiveFault(Fault f, int count)
{
    std::lock_guard<std::mutex> g(lock_);
    fault_ = f;
    // Count: a negative value arms the fault for every archive frame, a positive one for that many
    // frames, zero for none.
    faultCount_ = count;
}

std::vector<std::tuple<int, int, uint16_t>> ToolSim::Writes()
{
    std::lock_guard<std::mutex> g(lock_);
    return writes_;
}

std::vector<int> ToolSim::Asked()
{
    std::lock_guard<std::mutex> g(lock_);
    return asked_;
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
    // With everyId_ set, every unit is served from that one slave's data, while asked_ and the
    // answer keep the unit that was sent.
    if (everyId_ >= 0)
        slave = everyId_;
    asked_.push_back(unit);
    // A request shorter than function, address and value (5 bytes) gets no answer; the pty front
    // end always passes 5.
    if (length < 5)
        return {};
    // An unknown slave stays silent, or with gateway_ gets exception 0x0B with the function's high
    // bit set.
    if (!regs_.count(slave) && !archives_.count(slave))
        return gateway_ ? std::vector<uint8_t>{uint8_t(pdu[0] | 0x80), 0x0B} : std::vector<uint8_t>{};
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
        // Writing 1 to the archive's erase register empties the records, and the register then
        // reads back 0.
        if (a != archives_.end() && address == a->second.EraseRegister && value == 1) {
            a->second.Records.clear();
            regs_[slave][address] = 0;
        }
        // A single-register write is answered with the request's own 5 PDU bytes.
        return {pdu, pdu + 5};
    }
    if (function != 0x03)
        return {uint8_t(function | 0x80), 0x01};
    auto a = archives_.find(slave);
    // Reads from 300 upward go to the archive, and value counts records: e.g. address 302, value 2
    // and a record size of 8 return records 2 and 3, with a byte count of 16.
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
        // Left for the front end, which reads and clears it through takeLate once the answer is
        // framed.
        late_ = f == Fault::Late;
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
            // BadCount removes the last record and lowers the byte count by the same amount, so
            // the answer holds one record fewer than asked.
            out[1] = uint8_t(out[1] - size);
            out.resize(out.size() - size_t(size));
            break;
        default:
            break;
        }
        return out;
    }
    // Register reads outside 1 to 125 registers get exception 0x03.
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

bool ToolSim::takeLate()
{
    std::lock_guard<std::mutex> g(lock_);
    return std::exchange(late_, false);
}

PtyToolSim::PtyToolSim() : line_(PtyFrameSim::OnBadCrc::DropBuffer, &badFrames_)
{
    // q is the request as the line hands it: q[0] is the unit, followed by the 5 PDU bytes passed
    // to respond.
    line_.Start([this](const uint8_t *q) {
        int unit = q[0];
        bool badCrc = false;
        const std::vector<uint8_t> pdu = respond(q[0], q + 1, 5, unit, badCrc);
        if (pdu.empty())
            return;
        const std::vector<uint8_t> frame = PtyFrameSim::Frame(uint8_t(unit), pdu, badCrc);
        // held_ collects answers: a late one stays here and goes out just before the next answer
        // in the same write.
        held_.insert(held_.end(), frame.begin(), frame.end());
        if (takeLate())
            return;
        line_.Write(held_);
        held_.clear();
    });
}

PtyToolSim::~PtyToolSim()
{
    line_.Stop();
}

TcpToolSim::TcpToolSim()
{
    // ListenLocal fills port_; without a listener no thread starts, and stop then finds nothing to
    // join.
    listen_ = ListenLocal(port_);
    if (listen_ >= 0)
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
    // One client at a time: the inner loop serves it until it closes, and later connections wait
    // in the backlog.
    while (!stop_) {
        if (!readable(listen_, 20))
            continue;
        const int client = ::accept(listen_, nullptr, nullptr);
        if (client < 0)
            continue;
        std::vector<uint8_t> buf;
        std::vector<uint8_t> held;  // answers not yet sent (Fault::Late)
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
                // The whole frame is taken off the buffer before it is handled, so a frame that is
                // too short can be skipped.
                const std::vector<uint8_t> q(buf.begin(), buf.begin() + long(6 + len));
                buf.erase(buf.begin(), buf.begin() + long(6 + len));
                // Under 6 bytes of unit and PDU there is no full request (unit, function, address,
                // value), so the frame is dropped without an answer.
                if (len < 6)
                    continue;
                int unit = q[6];
                bool badCrc = false;
                const std::vector<uint8_t> pdu = respond(q[6], q.data() + 7, int(len) - 1, unit, badCrc);
                if (pdu.empty())
                    continue;
                // Runs after respond, so the request is recorded and the registers are changed
                // before the answer is delayed.
                beforeAnswer(q[6], q.data() + 7, int(len) - 1);
                held.insert(held.end(), {q[0], q[1], 0, 0, uint8_t((pdu.size() + 1) >> 8),
                                         uint8_t((pdu.size() + 1) & 0xFF), uint8_t(unit)});
                held.insert(held.end(), pdu.begin(), pdu.end());
                if (takeLate())
                    continue;
                // held may also hold an earlier late answer; both go out in one write.
                WriteAll(client, held);
                held.clear();
            }
        }
        ::close(client);
    }
}
