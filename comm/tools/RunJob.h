#pragma once

// A regulator's run register on a thread of its own: a read of the run state, or a run
// command (a step or 0 written) followed by a read of the state the device then reports.
// The link is made on the window's thread and used only by the job's thread; the outcome
// goes back to the window's thread by one blocking hand-over.

#include "comm/DeviceLink.h"
#include "comm/HandOver.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace RunState {

struct Outcome {
    bool Linked = false;    // the link gave a line (a connection, an open port)
    bool Written = false;   // the command's write was answered (a read: no write asked)
    bool Answered = false;  // the read of the run register was answered
    uint16_t Value = 0;     // what it read
};

class Job {
public:
    // Starts the thread at once. write: the command's value (none: a read only).
    Job(std::unique_ptr<DirectLink> link, const DeviceLinkInfo &info, int runRegister, std::optional<uint16_t> write,
        std::function<void(const Outcome &)> done);
    ~Job();  // Stop()
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    // Gives up the report not yet made and joins the thread (at most the request in
    // progress, bounded by the answer time-out). Also from inside the report.
    void Stop();
    // The report has run or never will.
    bool Ended() const { return *ended_; }

private:
    void run();
    // The write and the read back.
    Outcome talk();
    std::unique_ptr<DirectLink> link_;
    DeviceLinkInfo info_;
    int register_;
    std::optional<uint16_t> write_;
    std::shared_ptr<const std::function<void(const Outcome &)>> done_;
    std::shared_ptr<std::atomic<bool>> ended_;
    HandOverGate gate_;
    std::thread thread_;
};

}  // namespace RunState
