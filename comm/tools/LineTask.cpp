#include "comm/tools/LineTask.h"
#include "core/Tools.h"
#include "comm/tools/ToolLine.h"

#include <chrono>

bool LineTask::Context::Cancelled() const
{
    return task_.cancel_;
}

void LineTask::Context::Wait(int ms) const
{
    if (ms <= 0)
        return;
    std::unique_lock<std::mutex> g(task_.waitLock_);
    task_.waitCv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return task_.cancel_.load(); });
}

bool LineTask::Context::Report(std::function<void()> fn) const
{
    return task_.gate_.RunOwned(std::move(fn));
}

void LineTask::Context::Post(std::function<void()> fn) const
{
    task_.gate_.Post(std::move(fn));
}

LineTask::LineTask(std::unique_ptr<DirectLink> link, const DeviceLinkInfo &info, Work work, Failed failed)
    : link_(std::move(link)), info_(info), work_(std::move(work)), failed_(std::move(failed)),
      ended_(std::make_shared<std::atomic<bool>>(false))
{
    thread_ = std::thread([this] { run(); });
}

LineTask::~LineTask()
{
    Stop();
}

void LineTask::Cancel()
{
    {
        // Under the wait's lock: a wait about to begin sees the flag.
        std::lock_guard<std::mutex> g(waitLock_);
        cancel_ = true;
    }
    waitCv_.notify_all();
}

void LineTask::Stop()
{
    Cancel();
    // A report running now (this may be called from inside it) no longer holds the
    // thread: it owns what it uses.
    gate_.Close();
    if (thread_.joinable())
        thread_.join();
    *ended_ = true;
}

void LineTask::run()
{
    std::function<void()> end;
    const std::optional<QString> failure = RunCaught("A device tool's dialogue with its device", [&] {
        {
            LinkLine line(*link_, info_);
            Context c(*this, line);
            if (work_)
                end = work_(c);
        }
        link_.reset();  // its own connection, if any, ends on the thread that used it
    });
    if (failure) {
        link_.reset();
        end = [failed = failed_, what = *failure] {
            if (failed)
                failed(what);
        };
    }
    // The hand-over itself may fail too (no memory left): the task ends all the same.
    RunCaught("A device tool's report", [&] {
        gate_.RunOwned([ended = ended_, end = std::move(end)] {
            *ended = true;
            if (end)
                end();
        });
    });
    *ended_ = true;
}
