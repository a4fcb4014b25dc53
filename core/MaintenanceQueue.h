#pragma once

// Database work away from the window's thread: reservation copies and their pruning,
// deletions of measured data, compaction, restore. One thread runs the jobs one at a time
// in the order they were given, so two copies never run at once and no copy runs beside a
// compaction or a restore. The thread that created the queue (it runs an event loop)
// hears the progress and the end of each job; whatever a job's end does to the model or
// the widgets runs there.
//
// Stop() asks the running job to give up (the reservation and maintenance routines check
// at each progress line, at least once a second, and leave nothing half done), drops the
// jobs still waiting and joins the thread; nothing the queue reports runs after it. A job
// left inside a call of the database engine that does not return (a disk that will not
// take a write) never looks: past its bound Stop leaves the thread in it, and the thread
// reaches nothing of the queue again.

#include "core/fb/FbLayer.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

// What a work running on another thread sees: it reports its progress and learns whether
// it is to give up. Any thread.
class WorkControl {
public:
    // A line of progress (an empty line only asks); false when the work is to give up.
    bool Progress(const QString &line = QString());
    bool GiveUp() const { return giveUp_.load(); }
    // Any thread; also stops what the work waits in inside the engine (OnGiveUp).
    void RequestGiveUp();
    // Told once when the work is asked to give up (at once when it was already), for a work
    // that waits inside one long engine call (FbAttachment::Cancel); cleared (null) before
    // what it reaches goes. The work's thread.
    void OnGiveUp(std::function<void()> stop);
    // The flag, for code that watches one (TComPort::Abort).
    std::atomic<bool> *GiveUpFlag() { return &giveUp_; }
    // The Firebird services' watch that reports here.
    FbServiceWatch Watch();

    // The newest line when one came since the last call.
    bool TakeLine(QString *line);
    // The newest line.
    QString Line();
    // When the last line came (or the work started), ms since the epoch.
    qint64 LastProgressMs() const { return lastProgressMs_.load(); }
    void RestartClock();
    // Told on the work's thread after each line; set before the work starts.
    std::function<void()> OnLine;

private:
    std::atomic<bool> giveUp_{false};
    std::atomic<qint64> lastProgressMs_{0};
    std::mutex lock_;
    std::mutex stopLock_;  // held while onGiveUp_ runs, so that clearing it waits for it
    std::function<void()> onGiveUp_;
    QString line_;
    bool lineNew_ = false;
};

class MaintenanceQueue {
public:
    using Work = std::function<bool(WorkControl &)>;
    // The end of a job on the owner's thread, with the work's result.
    using Done = std::function<void(bool ok)>;

    // A job as its submitter sees it. Any thread.
    class Job {
    public:
        enum class State { Waiting, Running, Finished };
        State GetState() const;
        bool Started() const { return GetState() != State::Waiting; }
        bool Finished() const { return GetState() == State::Finished; }
        // The work's result once finished; false for a job dropped (never run).
        bool Result() const;
        // Blocks until the job finished; the owner's thread must not wait for a job behind
        // one whose end it still has to run.
        void Wait() const;
        // The same for ms at most; true when it finished.
        bool WaitFor(int ms) const;
        const QString &Title() const { return title_; }
        WorkControl &Control() { return control_; }

    private:
        friend class MaintenanceQueue;
        QString title_;
        Work work_;
        Done done_;
        WorkControl control_;
        mutable std::mutex lock_;
        mutable std::condition_variable cv_;
        State state_ = State::Waiting;
        bool result_ = false;
    };

    MaintenanceQueue();
    ~MaintenanceQueue();  // Stop()
    MaintenanceQueue(const MaintenanceQueue &) = delete;
    MaintenanceQueue &operator=(const MaintenanceQueue &) = delete;

    // Queues a job; after Stop() it is finished at once, unrun (done does not run). A work
    // that Stop leaves outlives its submitter: it owns what it reaches (copies, shared
    // state), never a frame or a window of the submitter.
    std::shared_ptr<Job> Submit(const QString &title, Work work, Done done = {});
    // Jobs running or waiting.
    int Pending() const;
    // Gives up the running job, drops the waiting ones (their done does not run) and ends
    // the thread; later jobs are finished at once, unrun. Owner's thread; idempotent.
    // A job that has not given up within boundMs is left running on its own (logged, the
    // engine given up: FbAbandonEngine); false then.
    bool Stop(int boundMs = kStopBoundSeconds * 1000);
    static constexpr int kStopBoundSeconds = 2 * kFbServerTimeoutSeconds;
    bool Stopped() const;

    // Owner's thread: told when a job starts or ends and when the running job reports a
    // line. title is the running job's (empty when none runs), pending counts it too.
    std::function<void(const QString &title, const QString &line, int pending)> Changed;

private:
    struct Pump;
    // Held by the thread whenever it reaches the queue (all but inside a job's work): Stop
    // takes it to leave the thread for good.
    struct Gate {
        std::mutex lock;
        bool left = false;
        bool workEnded = false;  // left, and its work has returned since
    };
    void run(std::shared_ptr<Gate> gate);
    void post(std::function<void()> fn);
    void notifyChanged();
    void finish(const std::shared_ptr<Job> &job, bool result);

    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Job>> waiting_;
    std::shared_ptr<Job> running_;
    bool stopping_ = false;
    bool stopped_ = false;
    bool changePosted_ = false;
    bool ended_ = false;  // the thread has left its loop
    std::condition_variable endedCv_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::thread thread_;
    std::shared_ptr<Pump> pump_;
};
