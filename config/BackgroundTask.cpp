#include "config/BackgroundTask.h"
#include "core/Tools.h"

#include <QDateTime>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }
}  // namespace

BackgroundTask::BackgroundTask(QLabel *status, QProgressBar *bar, QObject *parent)
    : QObject(parent), status_(status), bar_(bar)
{
}

BackgroundTask::~BackgroundTask() = default;

bool BackgroundTask::Run(const QString &title, const std::function<bool(Control &)> &work, int stallSeconds, bool *timedOut,
                         bool fileWork)
{
    if (timedOut)
        *timedOut = false;
    if (running_)
        return false;
    running_ = true;
    emit BusyChanged(true);
    QPointer<QLabel> status = status_;
    QPointer<QProgressBar> bar = bar_;
    if (status) {
        status->setText(title);
        status->show();
    }
    if (bar) {
        bar->setRange(0, 0);  // busy: the work's length is unknown
        bar->show();
    }

    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    // The work ends on its thread; this thread learns it from the queue's report or, on
    // its own thread, from a queued call to the loop.
    std::shared_ptr<MaintenanceQueue::Job> job;
    Control own;
    std::atomic<bool> ownDone{false};
    bool ownResult = false;
    std::thread worker;
    if (queue_ && fileWork) {
        job = queue_->Submit(title, [&work](Control &c) { return work(c); }, [waiting](bool) {
            if (waiting)
                waiting->quit();
        });
    } else {
        own.RestartClock();
        worker = std::thread([&] {
            // A work that throws has failed: nothing it throws leaves the thread.
            if (RunCaught("A window's background work", [&] { ownResult = work(own); }))
                ownResult = false;
            ownDone = true;
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
    }
    const auto done = [&] { return job ? job->Finished() : ownDone.load(); };
    Control &control = job ? job->Control() : own;
    bool gaveUp = false;
    QTimer watch;
    watch.setInterval(200);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (done())
            return loop.quit();
        // Behind other jobs of the queue the work has not begun: no progress is owed yet.
        if (job && !job->Started())
            return;
        if (!gaveUp && stallSeconds > 0 && nowMs() - control.LastProgressMs() > qint64(stallSeconds) * 1000) {
            gaveUp = true;
            control.RequestGiveUp();
        }
    });
    watch.start();
    while (!done()) {
        // The program is ending (its event loops were told to end): no loop turns any more,
        // so the work is waited for here; the close has asked it to give up already.
        if (loop.exec() < 0 && !done()) {
            if (job)
                job->Wait();
            else if (worker.joinable())
                worker.join();
        }
    }
    watch.stop();
    if (worker.joinable())
        worker.join();
    const bool result = job ? job->Result() : ownResult;

    if (status)
        status->hide();
    if (bar)
        bar->hide();
    running_ = false;
    emit BusyChanged(false);
    if (timedOut)
        *timedOut = gaveUp;
    return result;
}
