#pragma once

// Long work of a window (database maintenance, test messages) on a thread of its own.
// The caller waits in a local event loop, so the window repaints and stays usable
// while a status line shows the work's progress. A work that reports no progress for
// longer than its time-out is asked to give up; it is always waited for, so nothing it
// uses goes away under it. User-interface thread only, one work at a time.

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

class QLabel;
class QProgressBar;

class BackgroundTask : public QObject {
    Q_OBJECT
public:
    // What the work sees: any thread.
    class Control {
    public:
        // A line of progress, shown; an empty line only asks. False when the work is to
        // give up.
        bool Progress(const QString &line = QString());
        bool GiveUp() const { return giveUp_.load(); }
        // The flag the work can hand to code that watches one (TComPort::Abort).
        std::atomic<bool> *GiveUpFlag() { return &giveUp_; }

    private:
        friend class BackgroundTask;
        std::atomic<bool> giveUp_{false};
        std::atomic<qint64> lastProgressMs_{0};
        std::mutex lock_;
        QString line_;
        bool lineNew_ = false;
    };

    BackgroundTask(QLabel *status, QProgressBar *bar, QObject *parent = nullptr);
    ~BackgroundTask() override;

    // Runs work and returns its result once it has ended. title stays before the latest
    // progress line. *timedOut (optional) tells whether it was asked to give up after
    // stallSeconds without progress.
    bool Run(const QString &title, const std::function<bool(Control &)> &work, int stallSeconds, bool *timedOut = nullptr);
    bool Running() const { return running_; }

signals:
    // Before the work starts and after it ended (controls to lock and unlock).
    void BusyChanged(bool busy);

private:
    QLabel *status_;
    QProgressBar *bar_;
    bool running_ = false;
};
