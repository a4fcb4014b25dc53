#pragma once

// Long work of a window (database maintenance, test messages) away from the window's
// thread. The caller waits in a local event loop, so the window repaints and stays usable
// while a status line shows what runs. With a maintenance queue (the main
// window's) the work runs there, after what the queue holds already, so that it never
// runs beside a reservation copy of the main window; else on a thread of its own. A work
// that reports no progress for longer than its time-out is asked to give up; it is
// waited for, so nothing it uses goes away under it. At the end of the program (no event
// loop turns) it is asked to give up and waited for MaintenanceQueue::kStopBoundSeconds
// at most: past that it is left running (logged) with its own copy of the work and its
// control, and Run returns false. User-interface thread only, one work at a time.

#include "core/MaintenanceQueue.h"

#include <QObject>
#include <QString>

#include <functional>

class QLabel;
class QProgressBar;

class BackgroundTask : public QObject {
    Q_OBJECT
public:
    // What the work sees: any thread.
    using Control = WorkControl;

    BackgroundTask(QLabel *status, QProgressBar *bar, QObject *parent = nullptr);
    ~BackgroundTask() override;

    // The queue the works run on from now on (null: a thread of their own each).
    void SetQueue(MaintenanceQueue *queue) { queue_ = queue; }
    // The queue was stopped (the program is ending): what would follow a work is not done.
    bool Ending() const { return queue_ && queue_->Stopped(); }

    // Runs work and returns its result once it has ended; the status line shows title (the
    // work's progress lines go to the log). *timedOut (optional) tells whether it was asked to give up after
    // stallSeconds without progress (the time waited behind other jobs not counted).
    // Work on the database files goes on the queue; other work (a connection test, a test
    // message) never waits behind a copy: it runs on a thread of its own.
    bool Run(const QString &title, const std::function<bool(Control &)> &work, int stallSeconds, bool *timedOut = nullptr,
             bool fileWork = true);
    bool Running() const { return running_; }

signals:
    // Before the work starts and after it ended (controls to lock and unlock).
    void BusyChanged(bool busy);

private:
    QLabel *status_;
    QProgressBar *bar_;
    MaintenanceQueue *queue_ = nullptr;
    bool running_ = false;
};
