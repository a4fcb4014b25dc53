#pragma once

// Prepares a report on a thread of its own, so that the window's thread goes on while a
// long period is read. The window's thread starts the job, asks for its progress, may
// cancel it and takes the report back once it is done. The report reads through its own
// attachment; the thread is joined before the report is handed back, and at the latest
// when the job goes, so the report is never used by two threads at once.

#include "shell/report/PreparedReport.h"

#include <QString>
#include <atomic>
#include <memory>
#include <thread>

class QSaveFile;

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

// Writes a prepared report's CSV on a thread of its own, so that the window's thread goes
// on (and serves what the polling hands over) while a long period is written. The window's
// thread starts the job, asks for its progress, may stop it, and ends it with Finish(),
// which joins the thread and only then replaces the file: a stop asked before Finish()
// always keeps the old file. The report is not used by anyone else until the job ends.
class ReportCsvJob {
public:
    ReportCsvJob(PreparedReport &report, const QString &path);
    // Stops a writing still running and waits for its thread; the file stays as it was.
    ~ReportCsvJob();
    ReportCsvJob(const ReportCsvJob &) = delete;
    ReportCsvJob &operator=(const ReportCsvJob &) = delete;

    void Start();
    // True once the writing has ended (done, failed or stopped).
    bool Done() const { return done_.load(std::memory_order_acquire); }
    // How far the writing got, in thousandths of the report's table rows.
    int Progress() const { return progress_.load(std::memory_order_relaxed); }
    // The writing ends soon and the file stays as it was.
    void Stop() { stop_.store(true, std::memory_order_relaxed); }
    bool Stopped() const { return stop_.load(std::memory_order_relaxed); }
    // Waits for the thread, then replaces the file when everything was written and no
    // stop was asked; false otherwise (Error() says why, but for a stop).
    bool Finish();
    const QString &Error() const { return error_; }

private:
    PreparedReport &report_;
    QString path_;
    std::unique_ptr<QSaveFile> file_;
    bool written_ = false;
    bool finished_ = false;
    QString error_;
    std::atomic<bool> done_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> progress_{0};
    std::thread thread_;
};
