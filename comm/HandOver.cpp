#include "comm/HandOver.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {
std::atomic<int> g_running{0};

struct RunningScope {
    RunningScope() { ++g_running; }
    ~RunningScope() { --g_running; }
};

enum class CallStatus { Waiting, Running, Done, Skipped };
struct Call {
    std::function<void()> fn;
    CallStatus status = CallStatus::Waiting;
    bool owned = false;  // fn holds what it uses: a close releases the worker while it runs
};
}  // namespace

// The calls travel through a queue under our own mutex; the event posted to the pump
// carries nothing. So every piece of data a worker hands over is ordered by a lock the
// thread checkers see (Qt's event queue locks are not visible to them).
struct HandOverGate::State {
    std::mutex lock;
    std::condition_variable cv;
    bool closed = false;
    std::deque<std::shared_ptr<Call>> queue;
};

class HandOverGate::Pump : public QObject {
    Q_OBJECT
public:
    explicit Pump(std::shared_ptr<State> st) : st_(std::move(st)) {}

    // The gate goes while this pump is inside drain (a call destroyed its owner): the
    // pump ends itself once the outermost drain is over.
    bool Draining() const { return depth_ > 0; }
    void Orphan() { orphan_ = true; }

public slots:
    // Invoked by name: the queued call carries no data built by the worker (the thread
    // checkers cannot see the locks of Qt's event queue).
    void drain()
    {
        ++depth_;
        drainQueue();
        if (--depth_ == 0 && orphan_)
            delete this;  // Qt lets a receiver go inside its own queued call
    }

private:
    void drainQueue()
    {
        for (;;) {
            std::shared_ptr<Call> call;
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> g(st_->lock);
                if (st_->queue.empty())
                    return;
                call = st_->queue.front();
                st_->queue.pop_front();
                if (st_->closed || call->status != CallStatus::Waiting) {
                    call->status = CallStatus::Skipped;
                    st_->cv.notify_all();
                    continue;
                }
                call->status = CallStatus::Running;
                fn = std::move(call->fn);
            }
            {
                RunningScope running;
                fn();
            }
            fn = nullptr;  // what it holds goes on this thread
            {
                std::lock_guard<std::mutex> g(st_->lock);
                call->status = CallStatus::Done;
            }
            st_->cv.notify_all();
        }
    }

    std::shared_ptr<State> st_;
    int depth_ = 0;  // drains under way (nested event loops inside calls)
    bool orphan_ = false;
};

HandOverGate::HandOverGate(QObject *context) : state_(std::make_shared<State>())
{
    QObject *owner = context ? context : QCoreApplication::instance();
    pump_ = new Pump(state_);
    if (owner)
        pump_->moveToThread(owner->thread());
}

HandOverGate::~HandOverGate()
{
    Close();
    // Posted events of the pump go with it. Destroyed from inside one of its calls, the
    // pump is still in use further up the stack: it goes when that call is over.
    if (pump_->Draining())
        pump_->Orphan();
    else
        delete pump_;
}

bool HandOverGate::enqueue(std::shared_ptr<void> callPtr)
{
    auto call = std::static_pointer_cast<Call>(callPtr);
    {
        std::lock_guard<std::mutex> g(state_->lock);
        if (state_->closed)
            return false;
        state_->queue.push_back(call);
    }
    QMetaObject::invokeMethod(pump_, "drain", Qt::QueuedConnection);
    return true;
}

bool HandOverGate::Run(std::function<void()> fn)
{
    return run(std::move(fn), false);
}

bool HandOverGate::RunOwned(std::function<void()> fn)
{
    return run(std::move(fn), true);
}

bool HandOverGate::run(std::function<void()> fn, bool owned)
{
    const std::shared_ptr<State> st = state_;
    if (QThread::currentThread() == pump_->thread()) {
        // Already on the user-interface thread (a test driving a worker's steps by hand).
        if (Closed())
            return false;
        RunningScope running;
        fn();
        return true;
    }
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    call->owned = owned;
    if (!enqueue(call))
        return false;
    std::unique_lock<std::mutex> g(st->lock);
    // A hand-over that has begun runs to its end (fn may use what the worker holds),
    // unless fn owns what it uses; one that has not begun is given up when the gate
    // closes.
    st->cv.wait(g, [&] {
        return call->status == CallStatus::Done || call->status == CallStatus::Skipped
               || (st->closed && (call->status == CallStatus::Waiting || call->owned));
    });
    if (call->status == CallStatus::Waiting) {
        call->status = CallStatus::Skipped;
        call->fn = nullptr;
    }
    return call->status == CallStatus::Done || call->status == CallStatus::Running;
}

void HandOverGate::Post(std::function<void()> fn)
{
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    enqueue(call);
}

void HandOverGate::Close()
{
    {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->closed = true;
    }
    state_->cv.notify_all();
}

bool HandOverGate::Closed() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->closed;
}

int HandOverGate::Running()
{
    return g_running.load();
}

#include "HandOver.moc"
