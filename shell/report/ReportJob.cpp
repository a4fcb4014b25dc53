#include "shell/report/ReportJob.h"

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
