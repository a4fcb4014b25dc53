#include "comm/tools/ParamJob.h"
#include "comm/tools/ToolLine.h"

#include <chrono>

namespace Param {

Job::Job(Kind kind, std::unique_ptr<DirectLink> link, const DeviceLinkInfo &info, std::vector<JobItem> items,
         JobCallbacks callbacks)
    : kind_(kind), link_(std::move(link)), info_(info), items_(std::move(items)), cb_(std::move(callbacks))
{
    thread_ = std::thread([this] { run(); });
}

Job::~Job()
{
    Stop();
}

void Job::Stop()
{
    cancel_ = true;
    gate_.Close();
    if (thread_.joinable())
        thread_.join();
}

void Job::run()
{
    JobEnd end = JobEnd::Done;
    int at = -1;
    {
        BusyScope busy;
        LinkLine line(*link_, info_);
        for (const JobItem &item : items_) {
            if (cancel_) {
                end = JobEnd::Cancelled;
                break;
            }
            at = item.Index;
            if (!gate_.Run([&] {
                    if (cb_.Starting)
                        cb_.Starting(item.Index);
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
                    end = out == ReadOutcome::NoAnswer ? JobEnd::NoAnswer : JobEnd::Undecodable;
                    break;
                }
                gate_.Run([&] {
                    if (cb_.Read)
                        cb_.Read(item.Index, v);
                });
            } else {
                if (!WriteOne(line, item.Reg, item.Val)) {
                    end = JobEnd::WriteFailed;
                    break;
                }
                gate_.Run([&] {
                    if (cb_.Written)
                        cb_.Written(item.Index);
                });
            }
        }
        link_.reset();  // its own connection, if any, ends on the thread that used it
    }
    gate_.Run([&] {
        running_ = false;
        if (cb_.Ended)
            cb_.Ended(end, at);
    });
    running_ = false;
}

}  // namespace Param
