/*
 * Runs the parameter editor's reads or writes on the job's own thread. The constructor starts
 * run(), which calls work() inside RunCaught and then hands one Ended report to the window's
 * thread through the gate. work() walks the items in order over a LinkLine, reporting Starting
 * before each item and Read or Written after it. It stops at the first cancel, refused report or
 * failed item. Stop() closes the gate before joining, so a thread blocked in a report is released.
 */
#include "comm/tools/ParamJob.h"
#include "core/Tools.h"
#include "comm/tools/ToolLine.h"

#include <chrono>

namespace Param {

Job::Job(Kind kind, std::unique_ptr<DirectLink> link, const DeviceLinkInfo &info, std::vector<JobItem> items,
         JobCallbacks callbacks)
    : kind_(kind), link_(std::move(link)), info_(info), items_(std::move(items)),
      cb_(std::make_shared<const JobCallbacks>(std::move(callbacks))), running_(std::make_shared<std::atomic<bool>>(true))
{
    // The thread starts last, after every member is set, since run() reads them at once.
    thread_ = std::thread([this] { run(); });
}

Job::~Job()
{
    Stop();
}

void Job::Stop()
{
    // Set first so the item loop breaks at its next check even if no report is pending.
    cancel_ = true;
    // A report running now (this may be called from inside it) no longer holds the
    // thread: it owns what it uses.
    gate_.Close();
    if (thread_.joinable())
        thread_.join();
}

bool Job::report(std::function<void(const JobCallbacks &)> fn)
{
    // The lambda holds its own copy of cb_, so the callbacks stay alive if a report destroys the
    // job.
    return gate_.RunOwned([cb = cb_, fn = std::move(fn)] { fn(*cb); });
}

void Job::run()
{
    JobEnd end = JobEnd::Done;
    int at = -1;
    // A thrown fault frees the link on this thread and ends as Failed; at keeps the index of the
    // item last started.
    if (RunCaught("The parameter editor's reading or writing", [&] { end = work(at); })) {
        link_.reset();
        end = JobEnd::Failed;
    }
    // The hand-over itself may fail too (no memory left): the job ends all the same.
    RunCaught("The parameter editor's report", [&] {
        // running is a copied shared pointer, so the report may still clear it after the job is
        // gone.
        report([running = running_, end, at](const JobCallbacks &cb) {
            *running = false;
            if (cb.Ended)
                cb.Ended(end, at);
        });
    });
    *running_ = false;
}

JobEnd Job::work(int &at)
{
    JobEnd end = JobEnd::Done;
    {
        BusyScope busy;
        LinkLine line(*link_, info_);
        for (const JobItem &item : items_) {
            if (cancel_) {
                end = JobEnd::Cancelled;
                break;
            }
            at = item.Index;
            const int index = item.Index;
            // report() returns false once Stop has closed the gate; the job then ends as
            // Cancelled.
            if (!report([index](const JobCallbacks &cb) {
                    if (cb.Starting)
                        cb.Starting(index);
                })) {
                end = JobEnd::Cancelled;
                break;
            }
            if (kind_ == Kind::Read) {
                if (line.RequestDelay() > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(line.RequestDelay()));
                Value v = item.Val;
                const ReadOutcome out = ReadOne(line, item.Reg, v);
                if (out != ReadOutcome::Ok) {
                    // For example, NoAnswer maps to JobEnd::NoAnswer, and at stays at this item's
                    // index.
                    end = out == ReadOutcome::NoAnswer ? JobEnd::NoAnswer : JobEnd::Undecodable;
                    break;
                }
                report([index, v](const JobCallbacks &cb) {
                    if (cb.Read)
                        cb.Read(index, v);
                });
            } else {
                if (!WriteOne(line, item.Reg, item.Val)) {
                    end = JobEnd::WriteFailed;
                    break;
                }
                report([index](const JobCallbacks &cb) {
                    if (cb.Written)
                        cb.Written(index);
                });
            }
        }
        link_.reset();  // its own connection, if any, ends on the thread that used it
    }
    return end;
}

}  // namespace Param
