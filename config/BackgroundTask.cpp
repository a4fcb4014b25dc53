#include "config/BackgroundTask.h"
#include "core/SysVars.h"
#include "core/Tools.h"
#include "core/WorkLeft.h"

#include <QDateTime>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }
std::atomic<int> leftRunning{0};
}  // namespace

BackgroundTask::BackgroundTask(QLabel *status, QProgressBar *bar, QObject *parent)
    : QObject(parent), status_(status), bar_(bar)
{
}

BackgroundTask::~BackgroundTask() = default;

int BackgroundTask::LeftRunning()
{
    return leftRunning.load();
}

BackgroundTask::Ended BackgroundTask::run(const QString &title, std::function<void(Control &)> work, int stallSeconds,
                                          bool fileWork)
{
    Ended outcome;
    if (running_)
        return outcome;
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
        std::function<void(Control &)> work;
        Control own;
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;           // under lock: the work has ended
        bool left = false;           // under lock: left at the end, counted in leftRunning
        QEventLoop *loop = nullptr;  // under lock; cleared before the loop goes
    };
    auto shared = std::make_shared<Shared>();
    shared->work = std::move(work);
    shared->loop = &loop;
    // The work ends on its thread (the queue's or its own) and tells this thread by a
    // queued call to the loop.
    const auto body = [shared](Control &c) {
        // A work that throws has failed (its result is its default): nothing it throws
        // leaves the thread.
        RunCaught("A window's background work", [&] { shared->work(c); });
        std::lock_guard<std::mutex> g(shared->lock);
        shared->done = true;
        if (shared->left)
            --leftRunning;
        shared->cv.notify_all();
        if (shared->loop)
            QMetaObject::invokeMethod(shared->loop, "quit", Qt::QueuedConnection);
        return true;
    };
    std::shared_ptr<MaintenanceQueue::Job> job;
    std::thread worker;
    if (queue_ && fileWork) {
        job = queue_->Submit(title, body, [waiting](bool) {
            if (waiting)
                waiting->quit();
        });
    } else {
        shared->own.RestartClock();
        worker = std::thread([shared, body] { body(shared->own); });
    }
    // Ended, or dropped by the queue's stop before it began.
    const auto done = [&] {
        if (job && job->Finished())
            return true;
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
        // work is left running with what it owns.
        if (loop.exec() < 0 && !done()) {
            control.RequestGiveUp();
            constexpr int kBoundMs = MaintenanceQueue::kStopBoundSeconds * 1000;
            if (job) {
                job->WaitFor(kBoundMs);
            } else {
                std::unique_lock<std::mutex> g(shared->lock);
                shared->cv.wait_for(g, std::chrono::milliseconds(kBoundMs), [&] { return shared->done; });
            }
            // Decided under the work's lock: it either ended, or it is counted as left
            // before it can end.
            {
                std::lock_guard<std::mutex> g(shared->lock);
                if (!shared->done && !(job && job->Finished())) {
                    left = true;
                    shared->left = true;
                    ++leftRunning;
                }
            }
            if (left) {
                TheAppLog.WriteLoss(QStringLiteral("A window's background work (%1) has not given up %2 s after the end "
                                                  "began; it is left running.")
                                       .arg(title)
                                       .arg(MaintenanceQueue::kStopBoundSeconds));
                NoteWorkLeft([shared, job, title] {
                    std::lock_guard<std::mutex> g(shared->lock);
                    return shared->done || (job && job->Finished())
                               ? QString()
                               : QStringLiteral("a window's background work (%1)").arg(title);
                });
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

    if (status)
        status->hide();
    if (bar)
        bar->hide();
    running_ = false;
    emit BusyChanged(false);
    left_ = left_ || left;
    outcome.left = left;
    outcome.timedOut = gaveUp;
    return outcome;
}
