#pragma once

// Prepares a report on a thread of its own, so that the window's thread goes on while a
// long period is read. The window's thread starts the job, asks for its progress, may
// cancel it and takes the report back once it is done. The report reads through its own
// attachment; the thread is joined before the report is handed back, and at the latest
// when the job goes, so the report is never used by two threads at once.

#include "shell/report/PreparedReport.h"

#include <atomic>
#include <memory>
#include <thread>

class ReportJob {
public:
    explicit ReportJob(std::unique_ptr<PreparedReport> report);
    // Cancels a preparation still running and waits for its thread.
    ~ReportJob();
    ReportJob(const ReportJob &) = delete;
    ReportJob &operator=(const ReportJob &) = delete;

    void Start();
    // True once the preparation has ended (done, failed or cancelled).
    bool Done() const { return done_.load(std::memory_order_acquire); }
    // How far the preparation got, in thousandths.
    int Progress() const;
    // The preparation ends soon, as Cancelled.
    void Cancel();
    // Waits for the thread (at once when Done()) and hands the report back with the result
    // of its preparation; null when it was taken before.
    std::unique_ptr<PreparedReport> Take(PreparedReport::Result &result);

private:
    std::unique_ptr<PreparedReport> report_;
    PreparedReport::Result result_ = PreparedReport::Failed;
    std::atomic<bool> done_{false};
    std::thread thread_;
};
