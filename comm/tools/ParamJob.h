#pragma once

// The parameter editor's reading and writing on a thread of their own. The window hands
// the job what it needs of each parameter (its layout, and for a write its value) and a
// link made on its thread; the job talks to the device one parameter per request (up to
// four tries each, the port's delay before a read), holds ParamEditorBusy meanwhile so
// the workers keep off the line, and reports every step back to the window's thread by
// one blocking call each. The window stays free between requests; a cancel takes effect
// after the request in progress, whose result is still reported.

#include "comm/DeviceLink.h"
#include "comm/HandOver.h"
#include "comm/tools/ParamIo.h"
#include "comm/WorkerFlags.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace Param {

// One parameter of a job; Index is the caller's own (its list of registers), so the
// result finds its register without a search.
struct JobItem {
    int Index = 0;
    Info Reg;
    Value Val;  // a write's value; a read's starting value (the type's current one)
};

enum class JobEnd {
    Done,         // every item read or written
    Cancelled,    // Cancel before the next item
    NoAnswer,     // a read failed four times
    Undecodable,  // a float or double that cannot be rounded
    WriteFailed,  // a register of a write failed four times
    Failed,       // a fault of ours (logged), not the device's
};

// What a job reports; every call runs on the window's thread while the job waits. A
// report may stop the job, and destroy it (the window closing behind a message box the
// report shows): the job's thread then goes on without waiting for the report's end.
struct JobCallbacks {
    std::function<void(int index)> Starting;                  // before an item's request(s)
    std::function<void(int index, const Value &value)> Read;  // an item read and decoded
    std::function<void(int index)> Written;                   // an item written
    std::function<void(JobEnd end, int index)> Ended;         // the end (index: the item it ended at)
};

class Job {
public:
    enum class Kind { Read, Write };
    // Starts the thread at once. The link is used only by it and freed with the job.
    Job(Kind kind, std::unique_ptr<DirectLink> link, const DeviceLinkInfo &info, std::vector<JobItem> items,
        JobCallbacks callbacks);
    // Stop.
    ~Job();
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    // No further item is started; the one in progress completes and is reported.
    void Cancel() { cancel_ = true; }
    // Ends the job without the event loop: reports not yet made are given up, the thread
    // is joined (at most the request in progress, bounded by the answer time-out). Also
    // from inside one of the job's own reports.
    void Stop();
    // The thread has not finished yet (its Ended report may still be due).
    bool Running() const { return *running_; }

private:
    void run();
    // The items' requests; at: the item it ended at.
    JobEnd work(int &at);
    // Hands a report over; the report holds what it needs, never the job itself.
    bool report(std::function<void(const JobCallbacks &)> fn);
    Kind kind_;
    std::unique_ptr<DirectLink> link_;
    DeviceLinkInfo info_;
    std::vector<JobItem> items_;
    std::shared_ptr<const JobCallbacks> cb_;
    std::shared_ptr<std::atomic<bool>> running_;
    HandOverGate gate_;
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

}  // namespace Param
