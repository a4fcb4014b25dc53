#pragma once

// Long work of a window (database maintenance, test messages) away from the window's
// thread. The caller waits in a local event loop, so the window repaints and stays usable
// while a status line shows what runs. With a maintenance queue (the main
// window's) the work runs there, after what the queue holds already, so that it never
// runs beside a reservation copy of the main window; else on a thread of its own. A work
// that reports no progress for longer than its time-out is asked to give up; it is
// waited for, so nothing it uses goes away under it. At the end of the program (no event
// loop turns) it is asked to give up and waited for MaintenanceQueue::kStopBoundSeconds
// at most: past that it is left running (logged) and Run returns with Left set.
// User-interface thread only, one work at a time.
//
// A work left running outlives the call that started it, and its caller's frame: the work
// is copied into state the task owns, and what it found comes back as its result, by
// value, into that state. It captures by value what it reads and reaches nothing of its
// caller or of a window; a work left reports nothing to anyone.

#include "core/MaintenanceQueue.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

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
    // The queue was stopped, or a work was left (the program is ending): what would follow
    // a work is not done.
    bool Ending() const { return left_ || (queue_ && queue_->Stopped()); }

    // What a work gave: Value is the work's result (a work that threw gives Value{}), set
    // only when the work ended. Left: the program ended and the work, not giving up within
    // the bound, is left running; nothing of it is to be shown. TimedOut: it was asked to
    // give up after stallSeconds without progress (the time waited behind other jobs not
    // counted).
    template <class R>
    struct Outcome {
        R Value{};
        bool Left = false;
        bool TimedOut = false;
    };

    // Runs work (a copy of it) and returns once it has ended or was left; the status line
    // shows title (the work's progress lines go to the log). Work on the database files
    // goes on the queue; other work (a connection test, a test message) never waits behind
    // a copy: it runs on a thread of its own.
    template <class Work>
    auto Run(const QString &title, Work work, int stallSeconds, bool fileWork = true)
        -> Outcome<std::invoke_result_t<Work &, Control &>>
    {
        using R = std::invoke_result_t<Work &, Control &>;
        static_assert(!std::is_void_v<R> && !std::is_reference_v<R> && !std::is_pointer_v<R>,
                      "a work hands its result back by value");
        static_assert(std::is_default_constructible_v<R>, "a work that throws gives its result's default");
        // Written by the work's thread, read here only once the work has ended.
        auto slot = std::make_shared<std::optional<R>>();
        const Ended ended = run(title, [slot, work = std::move(work)](Control &c) mutable { slot->emplace(work(c)); },
                                stallSeconds, fileWork);
        Outcome<R> outcome;
        outcome.Left = ended.left;
        outcome.TimedOut = ended.timedOut;
        if (!ended.left && slot->has_value())
            outcome.Value = std::move(**slot);
        return outcome;
    }
    // Works started by Run that were left at the end and still run (any thread).
    static int LeftRunning();
    bool Running() const { return running_; }

signals:
    // Before the work starts and after it ended (controls to lock and unlock).
    void BusyChanged(bool busy);

private:
    struct Ended {
        bool left = false;
        bool timedOut = false;
    };
    Ended run(const QString &title, std::function<void(Control &)> work, int stallSeconds, bool fileWork);

    QLabel *status_;
    QProgressBar *bar_;
    MaintenanceQueue *queue_ = nullptr;
    bool running_ = false;
    bool left_ = false;
};
