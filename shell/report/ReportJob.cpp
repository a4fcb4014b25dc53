#include "shell/report/ReportJob.h"

#include <QSaveFile>

#include <algorithm>

ReportJob::ReportJob(std::unique_ptr<PreparedReport> report) : report_(std::move(report)) {}

ReportJob::~ReportJob()
{
    if (thread_.joinable()) {
        report_->Cancel();
        thread_.join();
    }
}

void ReportJob::Start()
{
    if (thread_.joinable() || !report_)
        return;
    PreparedReport *report = report_.get();
    thread_ = std::thread([this, report] {
        result_ = report->Prepare();
        done_.store(true, std::memory_order_release);
    });
}

int ReportJob::Progress() const { return report_ ? report_->PrepareProgress() : 1000; }

void ReportJob::Cancel()
{
    if (report_)
        report_->Cancel();
}

std::unique_ptr<PreparedReport> ReportJob::Take(PreparedReport::Result &result)
{
    if (thread_.joinable())
        thread_.join();
    result = result_;
    return std::move(report_);
}

ReportCsvJob::ReportCsvJob(PreparedReport &report, const QString &path) : report_(report), path_(path) {}

ReportCsvJob::~ReportCsvJob()
{
    Stop();
    Finish();
}

void ReportCsvJob::Start()
{
    if (thread_.joinable() || finished_ || done_.load())
        return;
    file_ = std::make_unique<QSaveFile>(path_);
    if (!file_->open(QIODevice::WriteOnly)) {
        error_ = file_->errorString();
        done_.store(true, std::memory_order_release);
        return;
    }
    report_.Progress = [this](qint64 rows, qint64 total) {
        progress_.store(total > 0 ? int(std::min<qint64>(1000, rows * 1000 / total)) : 1000, std::memory_order_relaxed);
        return !stop_.load(std::memory_order_relaxed);
    };
    thread_ = std::thread([this] {
        // Whatever goes wrong ends the writing with a result, never the program.
        try {
            written_ = report_.WriteCsv(*file_);
        } catch (const std::exception &e) {
            written_ = false;
            error_ = QString::fromLocal8Bit(e.what());
        } catch (...) {
            written_ = false;
            error_ = QStringLiteral("the file could not be written");
        }
        done_.store(true, std::memory_order_release);
    });
}

bool ReportCsvJob::Finish()
{
    if (thread_.joinable())
        thread_.join();
    if (finished_)
        return false;
    finished_ = true;
    report_.Progress = nullptr;
    if (!file_)
        return false;
    if (written_ && !Stopped()) {
        if (file_->commit())
            return true;
        error_ = file_->errorString();
        return false;
    }
    if (error_.isEmpty() && !Stopped())
        error_ = report_.Error();
    file_->cancelWriting();
    file_.reset();
    return false;
}
