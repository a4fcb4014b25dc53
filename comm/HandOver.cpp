#include "comm/HandOver.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {
std::atomic<int> g_running{0};

struct RunningScope {
    RunningScope() { ++g_running; }
    ~RunningScope() { --g_running; }
};
}  // namespace

struct HandOverGate::State {
    std::mutex lock;
    std::condition_variable cv;
    bool closed = false;
};

namespace {
enum class CallStatus { Waiting, Running, Done, Skipped };
struct Call {
    CallStatus status = CallStatus::Waiting;
};
}  // namespace

HandOverGate::HandOverGate(QObject *context)
    : state_(std::make_shared<State>()), context_(context ? context : QCoreApplication::instance())
{
}

HandOverGate::~HandOverGate()
{
    Close();
}

bool HandOverGate::Run(std::function<void()> fn)
{
    const std::shared_ptr<State> st = state_;
    {
        std::lock_guard<std::mutex> g(st->lock);
        if (st->closed || !context_)
            return false;
    }
    if (QThread::currentThread() == context_->thread()) {
        // Already on the user-interface thread (a test driving a worker's steps by hand).
        RunningScope running;
        fn();
        return true;
    }
    auto call = std::make_shared<Call>();
    // The queued call holds the shared state, never the gate: it may run (and skip)
    // after the gate and its worker are gone.
    QMetaObject::invokeMethod(
        context_,
        [st, call, fn = std::move(fn)] {
            {
                std::lock_guard<std::mutex> g(st->lock);
                if (st->closed || call->status != CallStatus::Waiting) {
                    call->status = CallStatus::Skipped;
                    st->cv.notify_all();
                    return;
                }
                call->status = CallStatus::Running;
            }
            {
                RunningScope running;
                fn();
            }
            {
                std::lock_guard<std::mutex> g(st->lock);
                call->status = CallStatus::Done;
            }
            st->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> g(st->lock);
    // A hand-over that has begun runs to its end (fn may use what the worker holds);
    // one that has not begun is given up when the gate closes.
    st->cv.wait(g, [&] {
        return call->status == CallStatus::Done || call->status == CallStatus::Skipped
               || (st->closed && call->status == CallStatus::Waiting);
    });
    if (call->status == CallStatus::Waiting)
        call->status = CallStatus::Skipped;
    return call->status == CallStatus::Done;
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
