#include "config/BackgroundTask.h"

#include <QDateTime>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <thread>

namespace {
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }
}  // namespace

bool BackgroundTask::Control::Progress(const QString &line)
{
    if (!line.isEmpty()) {
        lastProgressMs_ = nowMs();
        std::lock_guard<std::mutex> g(lock_);
        line_ = line;
        lineNew_ = true;
    }
    return !giveUp_.load();
}

BackgroundTask::BackgroundTask(QLabel *status, QProgressBar *bar, QObject *parent)
    : QObject(parent), status_(status), bar_(bar)
{
}

BackgroundTask::~BackgroundTask() = default;

bool BackgroundTask::Run(const QString &title, const std::function<bool(Control &)> &work, int stallSeconds, bool *timedOut)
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

    Control control;
    control.lastProgressMs_ = nowMs();
    QEventLoop loop;
    std::atomic<bool> done{false};
    bool result = false;
    bool gaveUp = false;
    std::thread worker([&] {
        result = work(control);
        done = true;
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    QTimer watch;
    watch.setInterval(200);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (done)
            return loop.quit();
        {
            std::lock_guard<std::mutex> g(control.lock_);
            if (control.lineNew_ && status)
                status->setText(title + QStringLiteral(": ") + control.line_);
            control.lineNew_ = false;
        }
        if (!gaveUp && stallSeconds > 0 && nowMs() - control.lastProgressMs_ > qint64(stallSeconds) * 1000) {
            gaveUp = true;
            control.giveUp_ = true;
        }
    });
    watch.start();
    while (!done)
        loop.exec();
    watch.stop();
    worker.join();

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
