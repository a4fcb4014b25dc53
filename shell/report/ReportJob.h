#pragma once

// Prepares a report on a thread of its own, so that the window's thread goes on while a
// long period is read. The window's thread starts the job, asks for its progress, may
// cancel it and takes the report back once it is done. The report reads through its own
// attachment; the thread is joined before the report is handed back, and at the latest
// when the job goes, so the report is never used by two threads at once.

#include "shell/report/PreparedReport.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QIODevice;
class QPrinter;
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

// Writes a prepared report's CSV or PDF, or prints it, on a thread of its own, so that the
// window's thread goes on (and serves what the polling hands over) while a long period is
// laid out and drawn. The window's thread starts the job, asks for its progress, may stop
// it, and ends it with Finish(), which joins the thread and only then replaces the file: a
// stop asked before Finish() always keeps the old file. The report is not used by anyone
// else until the job ends.
class ReportOutputJob {
public:
    // What runs on the job's thread: writes the report into file (null for a printer).
    using Output = std::function<bool(PreparedReport &report, QIODevice *file)>;
    // The rows of the CSV, the pages of the PDF into the file at path.
    static std::unique_ptr<ReportOutputJob> Csv(PreparedReport &report, const QString &path);
    static std::unique_ptr<ReportOutputJob> Pdf(PreparedReport &report, const QString &path);
    // Pages first..last to a printer whose page layout the report set; the printer stays
    // the caller's and is not touched until the job ends. A printer that prints to a file
    // writes a file beside it, which replaces it only when every page was printed.
    static std::unique_ptr<ReportOutputJob> Print(PreparedReport &report, QPrinter &printer, int first, int last);

    // path empty: the output goes to no file.
    ReportOutputJob(PreparedReport &report, const QString &path, Output output);
    // Stops an output still running and waits for its thread; the file stays as it was.
    ~ReportOutputJob();
    ReportOutputJob(const ReportOutputJob &) = delete;
    ReportOutputJob &operator=(const ReportOutputJob &) = delete;

    void Start();
    // True once the output has ended (done, failed or stopped).
    bool Done() const { return done_.load(std::memory_order_acquire); }
    // How far the output got, in thousandths (of the CSV's rows, of the pages).
    int Progress() const { return progress_.load(std::memory_order_relaxed); }
    // The output ends soon and the file stays as it was.
    void Stop() { stop_.store(true, std::memory_order_relaxed); }
    bool Stopped() const { return stop_.load(std::memory_order_relaxed); }
    // Waits for the thread, then replaces the file when everything was written and no
    // stop was asked; false otherwise (Error() says why, but for a stop).
    bool Finish();
    const QString &Error() const { return error_; }

private:
    PreparedReport &report_;
    QString path_;
    Output output_;
    std::unique_ptr<QSaveFile> file_;
    // For an output that writes its file itself: keeps (true) or drops what it wrote at
    // Finish(); false with the reason when it cannot keep it.
    std::function<bool(bool keep, QString *error)> end_;
    bool written_ = false;
    bool started_ = false;
    bool finished_ = false;
    QString error_;
    std::atomic<bool> done_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> progress_{0};
    std::thread thread_;
};

// Lays out the pages a preview shows on a thread of its own; the window's thread draws a
// page only when it is shown, taking it from here as soon as it is laid out. Stop() ends
// the layout after the page being laid out; the pages so far stay.
class ReportPagesJob {
public:
    ReportPagesJob(PreparedReport &report, int pages);
    // Stops a layout still running and waits for its thread.
    ~ReportPagesJob();
    ReportPagesJob(const ReportPagesJob &) = delete;
    ReportPagesJob &operator=(const ReportPagesJob &) = delete;

    void Start();
    // True once the layout has ended (all pages, failed or stopped); the thread is then
    // done with the report.
    bool Done() const { return done_.load(std::memory_order_acquire); }
    void Stop() { stop_.store(true, std::memory_order_relaxed); }
    // Pages laid out so far, and one of them (from 1; null when not laid out yet).
    int Ready() const;
    std::shared_ptr<const ReportPage> Page(int number) const;
    // Waits for the thread (at once when Done()); the layout's error, empty when it laid
    // out every page or was stopped.
    QString Finish();

private:
    PreparedReport &report_;
    int wanted_;
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<const ReportPage>> pages_;
    QString error_;
    std::atomic<bool> done_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
