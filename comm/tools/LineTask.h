#pragma once

// A device tool's dialogue with its device on a thread of its own (the parameter
// editor's identity check and run-state query, the archive reader's information, frames
// and erase). The work runs over a link made on the window's thread; it may hand steps
// to the window's thread, each waited for, and it ends by handing over what its end
// means there. The window stays free meanwhile.
//
// Cancel asks the work to end at its next step and cuts its waits short; the request in
// progress completes (bounded by the answer time-out) and the end is still reported.
// Stop also gives up every report not yet made and joins the thread; it may be called
// from inside one of the task's own reports.
//
// Nothing the work throws leaves the task's thread: the failure is logged and, instead
// of the work's end, Failed runs on the window's thread, which shows it in the tool's
// window.

#include "comm/DeviceLink.h"
#include "comm/HandOver.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class ToolLine;

class LineTask {
public:
    // What the work sees of its task (valid while the work runs).
    class Context {
    public:
        ToolLine &Line;
        // Cancel or Stop was called.
        bool Cancelled() const;
        // Waits ms milliseconds, less when cancelled meanwhile.
        void Wait(int ms) const;
        // Runs fn on the window's thread and waits for it; false when the task was
        // stopped (fn never runs). fn must own what it uses (HandOverGate::RunOwned).
        bool Report(std::function<void()> fn) const;
        // Runs fn on the window's thread later, without waiting (never once the task is
        // stopped); reports and the end keep their order. fn must own what it uses.
        void Post(std::function<void()> fn) const;

    private:
        friend class LineTask;
        Context(LineTask &task, ToolLine &line) : Line(line), task_(task) {}
        LineTask &task_;
    };
    // Runs on the task's thread; what it returns runs on the window's thread at the end
    // (it must own what it uses).
    using Work = std::function<std::function<void()>(Context &)>;
    // The end of a work that threw, on the window's thread: what it threw (it must own
    // what it uses).
    using Failed = std::function<void(const QString &what)>;

    // Starts the thread at once. The link is used only by it and freed with the task.
    LineTask(std::unique_ptr<DirectLink> link, const DeviceLinkInfo &info, Work work, Failed failed = {});
    ~LineTask();  // Stop()
    LineTask(const LineTask &) = delete;
    LineTask &operator=(const LineTask &) = delete;

    void Cancel();
    void Stop();
    // The end has been reported, is running now, or never will be.
    bool Ended() const { return *ended_; }

private:
    void run();
    std::unique_ptr<DirectLink> link_;
    DeviceLinkInfo info_;
    Work work_;
    Failed failed_;
    std::shared_ptr<std::atomic<bool>> ended_;
    std::atomic<bool> cancel_{false};
    mutable std::mutex waitLock_;
    mutable std::condition_variable waitCv_;
    HandOverGate gate_;
    std::thread thread_;
};
