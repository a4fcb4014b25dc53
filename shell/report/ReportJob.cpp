/*
 * Runs three kinds of background work on a prepared report, each on one std::thread that its owner
 * joins before reading results. ReportJob runs Prepare and hands the report back through Take.
 * ReportOutputJob runs a CSV, PDF or print writer into a QSaveFile, or, for a printer that prints
 * to a file, into a file beside the target that is renamed over it; Finish then keeps or drops the
 * output. ReportPagesJob collects laid-out pages under a mutex for a preview. Atomics carry the
 * done, stop and progress flags across threads, and done is stored with release only after the
 * results are written, so a caller that sees Done() also sees them.
 */
#include "shell/report/ReportJob.h"

#include <QFile>
#include <QPrinter>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

ReportJob::ReportJob(std::unique_ptr<PreparedReport> report) : report_(std::move(report)) {}

ReportJob::~ReportJob()
{
    // Cancelling before the join makes a long preparation end soon, so the destructor does not
    // wait for the whole period to be read.
    if (thread_.joinable()) {
        report_->Cancel();
        thread_.join();
    }
}

void ReportJob::Start()
{
    // A second Start does nothing, and neither does a Start after Take has moved the report away.
    if (thread_.joinable() || !report_)
        return;
    PreparedReport *report = report_.get();
    thread_ = std::thread([this, report] {
        result_ = report->Prepare();
        // result_ is written before this release store, so a caller that reads Done() as true also
        // reads the final result_.
        done_.store(true, std::memory_order_release);
    });
}

// Once the report has been taken, progress reads as complete.
int ReportJob::Progress() const { return report_ ? report_->PrepareProgress() : 1000; }

void ReportJob::Cancel()
{
    if (report_)
        report_->Cancel();
}

std::unique_ptr<PreparedReport> ReportJob::Take(PreparedReport::Result &result)
{
    // Joining first means result_ is read only after the thread has set it; a second Take returns
    // null, because report_ was already moved out.
    if (thread_.joinable())
        thread_.join();
    result = result_;
    return std::move(report_);
}

std::unique_ptr<ReportOutputJob> ReportOutputJob::Csv(PreparedReport &report, const QString &path)
{
    return std::make_unique<ReportOutputJob>(report, path,
                                             [](PreparedReport &r, QIODevice *file) { return r.WriteCsv(*file); });
}

std::unique_ptr<ReportOutputJob> ReportOutputJob::Pdf(PreparedReport &report, const QString &path)
{
    return std::make_unique<ReportOutputJob>(report, path,
                                             [](PreparedReport &r, QIODevice *file) { return r.WritePdf(*file); });
}

std::unique_ptr<ReportOutputJob> ReportOutputJob::Print(PreparedReport &report, QPrinter &printer, int first, int last)
{
    // The printer is captured by reference, so it must outlive the job; the QIODevice argument is
    // null here, because an empty path opens no QSaveFile.
    auto job = std::make_unique<ReportOutputJob>(report, QString(), [&printer, first, last](PreparedReport &r, QIODevice *) {
        return r.Print(printer, first, last);
    });
    const QString target = printer.outputFileName();
    if (!target.isEmpty()) {
        // The printer writes its file as it prints: into one beside the old file.
        const QString beside = target + QStringLiteral(".printing");
        printer.setOutputFileName(beside);
        job->end_ = [&printer, target, beside](bool keep, QString *error) {
            // The caller's file name is restored in every case, whether the output is kept or
            // dropped.
            printer.setOutputFileName(target);
            if (!keep) {
                QFile::remove(beside);
                return false;
            }
            // rename(2) replaces the old file in one step; QFile::rename would not.
            if (::rename(QFile::encodeName(beside).constData(), QFile::encodeName(target).constData()) == 0)
                return true;
            *error = QString::fromLocal8Bit(std::strerror(errno));
            // A failed rename drops the partial file, and error carries the system's text for
            // errno.
            QFile::remove(beside);
            return false;
        };
    }
    return job;
}

ReportOutputJob::ReportOutputJob(PreparedReport &report, const QString &path, Output output)
    : report_(report), path_(path), output_(std::move(output))
{
    // The job's thread plays the charts back: Qt draws them on the window's thread only.
    report_.DrawCharts();
}

ReportOutputJob::~ReportOutputJob()
{
    // Stop comes first so that a running output ends soon; Finish then joins, sees the stop and
    // drops what was written, leaving the old file.
    Stop();
    Finish();
}

void ReportOutputJob::Start()
{
    if (started_)
        return;
    started_ = true;
    if (!path_.isEmpty()) {
        file_ = std::make_unique<QSaveFile>(path_);
        // If the file cannot be opened, the job is done at once with that error and no thread
        // starts; Finish then finds written_ false and takes the failure path.
        if (!file_->open(QIODevice::WriteOnly)) {
            error_ = file_->errorString();
            done_.store(true, std::memory_order_release);
            return;
        }
    }
    report_.Progress = [this](qint64 done, qint64 total) {
        // Progress in thousandths, capped at 1000: for example, 250 done of 1000 gives 250, and a
        // total of 0 gives 1000; returning false tells the writer to stop once Stop() has been
        // called.
        progress_.store(total > 0 ? int(std::min<qint64>(1000, done * 1000 / total)) : 1000, std::memory_order_relaxed);
        return !stop_.load(std::memory_order_relaxed);
    };
    thread_ = std::thread([this] {
        // Whatever goes wrong ends the output with a result, never the program.
        try {
            written_ = output_(report_, file_.get());
        } catch (const std::exception &e) {
            written_ = false;
            error_ = QString::fromLocal8Bit(e.what());
        } catch (...) {
            written_ = false;
            error_ = QStringLiteral("the report could not be written");
        }
        done_.store(true, std::memory_order_release);
    });
}

bool ReportOutputJob::Finish()
{
    if (thread_.joinable())
        thread_.join();
    // Only the first Finish acts; later calls return false and leave the file alone.
    if (finished_)
        return false;
    finished_ = true;
    // A job that never started wrote nothing, but end_ still restores the printer's file name and
    // removes any file beside it.
    if (!started_) {
        if (end_)
            end_(false, &error_);
        return false;
    }
    // The callback captures this and must not outlive the job, so it is cleared before the report
    // goes on without it.
    report_.Progress = nullptr;
    // A stop drops the output even when the writer had already finished.
    if (written_ && !Stopped()) {
        if (end_)
            return end_(true, &error_);
        if (!file_ || file_->commit())
            return true;
        error_ = file_->errorString();
        return false;
    }
    // After a stop error_ stays empty; otherwise the report's own error is used when the writer
    // gave none.
    if (error_.isEmpty() && !Stopped())
        error_ = report_.Error();
    if (end_)
        end_(false, &error_);
    if (file_) {
        file_->cancelWriting();
        file_.reset();
    }
    return false;
}

ReportPagesJob::ReportPagesJob(PreparedReport &report, int pages) : report_(report), wanted_(pages) {}

ReportPagesJob::~ReportPagesJob()
{
    Stop();
    Finish();
}

void ReportPagesJob::Start()
{
    // Start acts once: not while the thread runs, and not after the layout has ended.
    if (thread_.joinable() || done_.load())
        return;
    thread_ = std::thread([this] {
        QString error;
        // Whatever goes wrong ends the layout with the pages so far, never the program.
        try {
            const bool ok = report_.LayOutPages(1, wanted_, [this](ReportPage &&page) {
                // The page is moved into its shared_ptr before the lock is taken, so the lock
                // covers only the push; returning false on a stop ends the layout after this page.
                auto kept = std::make_shared<const ReportPage>(std::move(page));
                std::lock_guard<std::mutex> g(lock_);
                pages_.push_back(std::move(kept));
                return !stop_.load(std::memory_order_relaxed);
            });
            // A false result caused by the stop is not reported as an error.
            if (!ok && !stop_.load(std::memory_order_relaxed))
                error = report_.Error();
        } catch (const std::exception &e) {
            error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            error = QStringLiteral("the pages could not be laid out");
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            error_ = error;
        }
        done_.store(true, std::memory_order_release);
    });
}

int ReportPagesJob::Ready() const
{
    std::lock_guard<std::mutex> g(lock_);
    return int(pages_.size());
}

std::shared_ptr<const ReportPage> ReportPagesJob::Page(int number) const
{
    std::lock_guard<std::mutex> g(lock_);
    // Pages count from 1, and a number out of range gives null; handing out shared_ptr lets the
    // window keep a page while more are appended.
    if (number < 1 || size_t(number) > pages_.size())
        return nullptr;
    return pages_[size_t(number - 1)];
}

QString ReportPagesJob::Finish()
{
    if (thread_.joinable())
        thread_.join();
    std::lock_guard<std::mutex> g(lock_);
    return error_;
}
