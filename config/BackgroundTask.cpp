#include "config/BackgroundTask.h"
#include "core/SysVars.h"
#include "core/Tools.h"

#include <QDateTime>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <mutex>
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
    // What the work's thread reaches is its own: a work left at the end of the program
    // (it did not give up within the bound) may still run after this call has returned.
    struct Shared {
        std::function<bool(Control &)> work;
        Control own;
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;      // under lock
        bool result = false;    // under lock
        QEventLoop *loop = nullptr;  // under lock; cleared before the loop goes
    };
    auto shared = std::make_shared<Shared>();
    shared->work = work;
    // The work ends on its thread; this thread learns it from the queue's report or, on
    // its own thread, from a queued call to the loop.
    std::shared_ptr<MaintenanceQueue::Job> job;
    std::thread worker;
    if (queue_ && fileWork) {
        job = queue_->Submit(title, [shared](Control &c) { return shared->work(c); }, [waiting](bool) {
            if (waiting)
                waiting->quit();
        });
    } else {
        shared->own.RestartClock();
        shared->loop = &loop;
        worker = std::thread([shared] {
            // A work that throws has failed: nothing it throws leaves the thread.
            bool result = false;
            if (RunCaught("A window's background work", [&] { result = shared->work(shared->own); }))
                result = false;
            std::lock_guard<std::mutex> g(shared->lock);
            shared->done = true;
            shared->result = result;
            shared->cv.notify_all();
            if (shared->loop)
                QMetaObject::invokeMethod(shared->loop, "quit", Qt::QueuedConnection);
        });
    }
    const auto done = [&] {
        if (job)
            return job->Finished();
        std::lock_guard<std::mutex> g(shared->lock);
        return shared->done;
    };
    Control &control = job ? job->Control() : shared->own;
    bool gaveUp = false;
    bool left = false;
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
    while (!done() && !left) {
        // The program is ending (its event loops were told to end): no loop turns any more,
        // so the work is waited for here, asked to give up, within a bound; past it the
        // work is left running with what it reaches.
        if (loop.exec() < 0 && !done()) {
            control.RequestGiveUp();
            constexpr int kBoundMs = MaintenanceQueue::kStopBoundSeconds * 1000;
            bool ended;
            if (job) {
                ended = job->WaitFor(kBoundMs);
            } else {
                std::unique_lock<std::mutex> g(shared->lock);
                ended = shared->cv.wait_for(g, std::chrono::milliseconds(kBoundMs), [&] { return shared->done; });
            }
            if (!ended) {
                left = true;
                TheAppLog.WriteLoss(QStringLiteral("A window's background work (%1) has not given up %2 s after the end "
                                                  "began; it is left running.")
                                       .arg(title)
                                       .arg(MaintenanceQueue::kStopBoundSeconds));
            }
        }
    }
    watch.stop();
    {
        std::lock_guard<std::mutex> g(shared->lock);
        shared->loop = nullptr;
    }
    if (worker.joinable()) {
        if (left)
            worker.detach();
        else
            worker.join();
    }
    bool result = false;
    if (!left) {
        std::lock_guard<std::mutex> g(shared->lock);
        result = job ? job->Result() : shared->result;
    }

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
