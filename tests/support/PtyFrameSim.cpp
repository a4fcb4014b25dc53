/*
 * Owns the pseudo-terminal pair and the reader thread that turns its byte stream into requests for
 * a handler. The constructor opens the pair in raw mode; Start() installs the handler and runs
 * run(), which gathers bytes, cuts 8-byte frames, checks their CRC and calls the handler; Stop()
 * must end the thread before the handler's owner is destroyed. Frame() and Write() let the owner
 * answer on the same master descriptor.
 */
#include "tests/support/PtyFrameSim.h"
#include "core/Modbus.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

PtyFrameSim::PtyFrameSim(OnBadCrc rule, std::atomic<int> *badFrames) : rule_(rule), badFrames_(badFrames)
{
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    // On failure both descriptors are set to -1, so Ok() is false and Start() does nothing.
    if (::openpty(&master_, &slaveFd_, name, &raw, nullptr) != 0) {
        master_ = slaveFd_ = -1;
        return;
    }
    slavePath_ = QString::fromLocal8Bit(name);
}

PtyFrameSim::~PtyFrameSim()
{
    Stop();
    if (master_ >= 0)
        ::close(master_);
    if (slaveFd_ >= 0)
        ::close(slaveFd_);
}

void PtyFrameSim::Start(Handler handler)
{
    // A second Start, or one on a failed pair, is ignored and the first handler stays.
    if (master_ < 0 || thread_.joinable())
        return;
    handler_ = std::move(handler);
    thread_ = std::thread([this] { run(); });
}

void PtyFrameSim::Stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void PtyFrameSim::bad()
{
    if (badFrames_)
        ++*badFrames_;
}

void PtyFrameSim::run()
{
    // Requests are read by hand rather than with libmodbus's receive, which after a frame
    // for another slave treats the next frame as that slave's answer.
    std::vector<uint8_t> buf;
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        // Waits 20 ms when idle but 50 ms inside a partial frame; a quiet 50 ms with bytes
        // buffered means the frame was cut short, so those bytes are counted bad and dropped.
        if (!(::poll(&p, 1, buf.empty() ? 20 : 50) > 0 && (p.revents & POLLIN))) {
            if (!buf.empty()) {  // a gap inside a frame drops it
                bad();
                buf.clear();
            }
            continue;
        }
        uint8_t chunk[256];
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0)
            continue;
        buf.insert(buf.end(), chunk, chunk + n);
        // Each request is exactly 8 bytes: unit, function, two address bytes, two count or value
        // bytes, then the CRC low byte first. With DropFrame a bad frame costs only its 8 bytes
        // and the rest is tried; with DropBuffer all pending bytes go.
        while (buf.size() >= 8) {
            const std::vector<uint8_t> frame(buf.begin(), buf.begin() + 8);
            const bool crcOk = CheckCrc16(frame.data(), 6, uint16_t(frame[6] | (frame[7] << 8)));
            if (!crcOk && rule_ == OnBadCrc::DropBuffer) {
                bad();
                buf.clear();
                break;
            }
            buf.erase(buf.begin(), buf.begin() + 8);
            if (crcOk)
                handler_(frame.data());
            else
                bad();
        }
    }
}

std::vector<uint8_t> PtyFrameSim::Frame(uint8_t unit, const std::vector<uint8_t> &pdu, bool badCrc)
{
    std::vector<uint8_t> frame{unit};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    uint16_t crc = Crc16Modbus(frame.data(), int(frame.size()));
    // XOR with a nonzero mask makes the sent CRC always differ from the right one.
    if (badCrc)
        crc ^= 0x5A5A;
    // Low byte first, the order run() uses to read a request's CRC.
    frame.push_back(uint8_t(crc & 0xFF));
    frame.push_back(uint8_t(crc >> 8));
    return frame;
}

void PtyFrameSim::Reply(uint8_t unit, const std::vector<uint8_t> &pdu, bool badCrc)
{
    Write(Frame(unit, pdu, badCrc));
}

void PtyFrameSim::Write(const std::vector<uint8_t> &frame)
{
    size_t done = 0;
    // EINTR is retried; any other failure stops silently with the rest unwritten.
    while (done < frame.size()) {
        const ssize_t n = ::write(master_, frame.data() + done, frame.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}
