/*
 * Runs database maintenance jobs one at a time on a worker thread, which the first Submit starts,
 * and reports back on the owner's thread. A job's WorkControl carries progress lines and the
 * give-up request between the work and the queue, and each new line triggers a coalesced Changed
 * call. The Pump drains posted calls on the owner's thread; Changed and each job's Done reach the
 * owner that way. Stop gives up the running job and finishes the waiting ones without running
 * them. It then joins the worker or, past the bound, detaches it behind a Gate so the worker
 * reaches nothing of the queue again.
 */
#include "core/MaintenanceQueue.h"
#include "core/Tools.h"

#include "core/SysVars.h"
#include "core/WorkLeft.h"

#include <QDateTime>
#include <QObject>

namespace {
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }
}  // namespace

// ---- WorkControl -----------------------------------------------------------------------

void WorkControl::RequestGiveUp()
{
    giveUp_ = true;
    std::lock_guard<std::mutex> g(stopLock_);
    if (onGiveUp_)
        onGiveUp_();
}

// A stop hook registered after a give-up request runs at once, so work that installs its hook late
// is still stopped.
void WorkControl::OnGiveUp(std::function<void()> stop)
{
    std::lock_guard<std::mutex> g(stopLock_);
    onGiveUp_ = std::move(stop);
    if (onGiveUp_ && giveUp_)
        onGiveUp_();
}

// Returns false once a give-up was requested, which tells the engine's watch to stop; an empty
// line only polls that flag. A line is stored as the newest for TakeLine, and OnLine fires outside
// lock_.
bool WorkControl::Progress(const QString &line)
{
    if (!line.isEmpty()) {
        // The engine's own words, in its language: the log keeps them, the windows say
        // what runs in theirs.
        TheAppLog.WriteLog(QStringLiteral("Database service: ") + line);
        lastProgressMs_ = nowMs();
        {
            std::lock_guard<std::mutex> g(lock_);
            line_ = line;
            lineNew_ = true;
        }
        if (OnLine)
            OnLine();
    }
    return !giveUp_.load();
}

FbServiceWatch WorkControl::Watch()
{
    // The returned function captures this, so it must not be called after the WorkControl is gone.
    return [this](const QString &line) { return Progress(line); };
}

bool WorkControl::TakeLine(QString *line)
{
    std::lock_guard<std::mutex> g(lock_);
    // Each new line is handed out once. Line returns the latest one whether it was taken or not.
    if (!lineNew_)
        return false;
    lineNew_ = false;
    *line = line_;
    return true;
}

QString WorkControl::Line()
{
    std::lock_guard<std::mutex> g(lock_);
    return line_;
}

void WorkControl::RestartClock()
{
    lastProgressMs_ = nowMs();
}

// ---- Job -----------------------------------------------------------------------------

MaintenanceQueue::Job::State MaintenanceQueue::Job::GetState() const
{
    std::lock_guard<std::mutex> g(lock_);
    return state_;
}

bool MaintenanceQueue::Job::Result() const
{
    std::lock_guard<std::mutex> g(lock_);
    return result_;
}

void MaintenanceQueue::Job::Wait() const
{
    std::unique_lock<std::mutex> g(lock_);
    // Jobs dropped by Stop are marked Finished too, so a waiter returns even when the work never
    // ran.
    cv_.wait(g, [this] { return state_ == State::Finished; });
}

bool MaintenanceQueue::Job::WaitFor(int ms) const
{
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return state_ == State::Finished; });
}

// ---- the owner's side ------------------------------------------------------------------

// Runs calls on the owner's thread. They travel through a queue under our own mutex and
// the queued invocation carries nothing, so whatever the worker hands over is ordered by
// a lock the thread checkers see.
struct MaintenanceQueue::Pump : QObject {
    Q_OBJECT
public:
    // Takes one call at a time and runs it without the lock, so a call may post more. posted is
    // cleared only when the queue is found empty under the lock, so a racing post is either taken
    // by this loop or schedules a new drain.
    Q_INVOKABLE void drain()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> g(lock);
                if (calls.empty()) {
                    posted = false;
                    return;
                }
                fn = std::move(calls.front());
                calls.pop_front();
            }
            fn();
        }
    }

    std::mutex lock;
    std::deque<std::function<void()>> calls;
    bool posted = false;
    bool closed = false;
};

MaintenanceQueue::MaintenanceQueue() : pump_(std::make_shared<Pump>()) {}

MaintenanceQueue::~MaintenanceQueue()
{
    Stop();
}

void MaintenanceQueue::post(std::function<void()> fn)
{
    std::lock_guard<std::mutex> g(pump_->lock);
    if (pump_->closed)
        return;
    pump_->calls.push_back(std::move(fn));
    // Only the first post since a drain found the queue empty schedules drain. Once Stop has
    // closed the pump, every post is dropped.
    if (!pump_->posted) {
        pump_->posted = true;
        QMetaObject::invokeMethod(pump_.get(), "drain", Qt::QueuedConnection);
    }
}

void MaintenanceQueue::notifyChanged()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (changePosted_)
            return;
        changePosted_ = true;
    }
    // One call however many lines came meanwhile: it shows the newest.
    post([this] {
        std::shared_ptr<Job> running;
        int pending = 0;
        {
            std::lock_guard<std::mutex> g(lock_);
            // Cleared before the state is read, so a change after this reading posts another call.
            changePosted_ = false;
            running = running_;
            pending = int(waiting_.size()) + (running_ ? 1 : 0);
        }
        if (Changed)
            Changed(running ? running->title_ : QString(), running ? running->control_.Line() : QString(), pending);
    });
}

std::shared_ptr<MaintenanceQueue::Job> MaintenanceQueue::Submit(const QString &title, Work work, Done done)
{
    auto job = std::make_shared<Job>();
    job->title_ = title;
    job->work_ = std::move(work);
    job->done_ = std::move(done);
    {
        std::lock_guard<std::mutex> g(lock_);
        // A job submitted once stopping has begun comes back already Finished; its work and done
        // are never called.
        if (!stopping_) {
            waiting_.push_back(job);
            // The thread comes with the first job.
            if (!thread_.joinable())
                thread_ = std::thread([this, gate = gate_] { run(gate); });
            cv_.notify_all();
        } else {
            std::lock_guard<std::mutex> j(job->lock_);
            job->state_ = Job::State::Finished;
            return job;
        }
    }
    notifyChanged();
    return job;
}

int MaintenanceQueue::Pending() const
{
    std::lock_guard<std::mutex> g(lock_);
    return int(waiting_.size()) + (running_ ? 1 : 0);
}

void MaintenanceQueue::run(std::shared_ptr<Gate> gate)
{
    // The gate lock is held whenever the worker touches the queue and released only around the
    // job's work. Stop can therefore abandon the thread only while the work runs.
    std::unique_lock<std::mutex> held(gate->lock);
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> g(lock_);
            cv_.wait(g, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) {
                ended_ = true;
                endedCv_.notify_all();
                return;
            }
            job = waiting_.front();
            waiting_.pop_front();
            running_ = job;
            std::lock_guard<std::mutex> j(job->lock_);
            job->state_ = Job::State::Running;
        }
        job->control_.RestartClock();
        // Runs on whichever thread reports progress. The gate check keeps an abandoned job's lines
        // from reaching a queue that may be gone.
        job->control_.OnLine = [this, gate] {
            std::lock_guard<std::mutex> l(gate->lock);
            if (!gate->left)
                notifyChanged();
        };
        notifyChanged();
        held.unlock();
        // A job that throws has failed; the queue goes on with the next one.
        bool ok = false;
        // When RunCaught reports an exception, ok is forced to false.
        if (RunCaught("A database maintenance job", [&] { ok = job->work_ ? job->work_(job->control_) : false; }))
            ok = false;
        held.lock();
        // Left by Stop: the queue may be gone. What the work captured goes with the job.
        if (gate->left) {
            gate->workEnded = true;
            return;
        }
        finish(job, ok);
    }
}

void MaintenanceQueue::finish(const std::shared_ptr<Job> &job, bool result)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (running_ == job)
            running_.reset();
    }
    // What the work captured goes on this thread, before anyone learns it ended.
    job->work_ = nullptr;
    job->control_.OnLine = nullptr;
    Done done;
    {
        // State, result and done change together under the job's lock, so a waiter that sees
        // Finished also sees the result. done then runs on the owner's thread through post.
        std::lock_guard<std::mutex> j(job->lock_);
        job->state_ = Job::State::Finished;
        job->result_ = result;
        done = std::move(job->done_);
        job->done_ = nullptr;
    }
    job->cv_.notify_all();
    if (done)
        post([done = std::move(done), result] { done(result); });
    notifyChanged();
}

// Later calls return true at once. The result tells whether the worker ended within boundMs, and
// dropped jobs finish with no done call.
bool MaintenanceQueue::Stop(int boundMs)
{
    std::deque<std::shared_ptr<Job>> dropped;
    QString runningTitle;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (stopped_)
            return true;
        stopping_ = true;
        if (running_) {
            running_->control_.RequestGiveUp();
            runningTitle = running_->title_;
        }
        dropped.swap(waiting_);
    }
    // Nothing reports to the owner any more: its windows may be going.
    {
        std::lock_guard<std::mutex> g(pump_->lock);
        pump_->closed = true;
        pump_->calls.clear();
    }
    for (const auto &job : dropped) {
        job->work_ = nullptr;
        std::lock_guard<std::mutex> j(job->lock_);
        job->state_ = Job::State::Finished;
        job->done_ = nullptr;
    }
    for (const auto &job : dropped)
        job->cv_.notify_all();
    cv_.notify_all();
    bool ended = true;
    if (thread_.joinable()) {
        {
            std::unique_lock<std::mutex> g(lock_);
            ended = endedCv_.wait_for(g, std::chrono::milliseconds(boundMs), [this] { return ended_; });
        }
        if (!ended) {
            // Taken only while the thread is inside the work: from then on it reaches
            // nothing of the queue.
            std::lock_guard<std::mutex> l(gate_->lock);
            std::lock_guard<std::mutex> g(lock_);
            ended = ended_;
            gate_->left = !ended;
        }
        if (ended) {
            thread_.join();
        } else {
            thread_.detach();
            FbAbandonEngine();
            // The seconds are rounded up: 2500 ms prints 3 s.
            TheAppLog.WriteLoss(QStringLiteral("A database maintenance job has not given up within %1 s; it is left "
                                               "inside the database engine, and nothing more is asked of the engine.")
                                    .arg((boundMs + 999) / 1000));
            // The note keeps naming the job until its work returns and run sets workEnded.
            NoteWorkLeft([gate = gate_, runningTitle] {
                std::lock_guard<std::mutex> l(gate->lock);
                return gate->workEnded ? QString() : QStringLiteral("a database maintenance job (%1)").arg(runningTitle);
            });
        }
    }
    std::lock_guard<std::mutex> g(lock_);
    stopped_ = true;
    return ended;
}



bool MaintenanceQueue::Stopped() const
{
    std::lock_guard<std::mutex> g(lock_);
    return stopped_;
}

#include "MaintenanceQueue.moc"
