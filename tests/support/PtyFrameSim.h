#pragma once

// The line side of the pseudo-terminal simulators: an openpty pair in raw mode, a thread
// that splits the master's byte stream into 8-byte RTU requests (functions 3 and 6) by
// gaps, and the reply writer. Each simulator gives its own answer function.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

class PtyFrameSim {
public:
    // What a request with a bad CRC costs: the whole buffered input, or just its 8 bytes.
    enum class OnBadCrc { DropBuffer, DropFrame };
    // Called on the thread with each CRC-checked 8-byte request.
    using Handler = std::function<void(const uint8_t *frame)>;

    // badFrames (optional) counts requests broken by a gap or a bad CRC.
    explicit PtyFrameSim(OnBadCrc rule = OnBadCrc::DropBuffer, std::atomic<int> *badFrames = nullptr);
    ~PtyFrameSim();
    PtyFrameSim(const PtyFrameSim &) = delete;
    PtyFrameSim &operator=(const PtyFrameSim &) = delete;

    bool Ok() const { return master_ >= 0; }
    QString SlavePath() const { return slavePath_; }

    void Start(Handler handler);
    // Joins the thread; owners call it first in their destructor, before the state the
    // handler uses goes away.
    void Stop();
    // Writes unit + pdu + CRC (spoiled on request) to the line.
    void Reply(uint8_t unit, const std::vector<uint8_t> &pdu, bool badCrc = false);
    // The same frame, for a caller that writes it later (Write: bytes as they are, at once).
    static std::vector<uint8_t> Frame(uint8_t unit, const std::vector<uint8_t> &pdu, bool badCrc = false);
    void Write(const std::vector<uint8_t> &bytes);

private:
    void run();
    void bad();

    OnBadCrc rule_;
    std::atomic<int> *badFrames_;
    int master_ = -1;
    int slaveFd_ = -1;
    QString slavePath_;
    Handler handler_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
