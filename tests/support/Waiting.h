#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

// The answer time-out given to peers that do answer: ample for a slow, loaded machine and
// never waited out by a test that passes. A test of a time-out itself keeps that one short
// and talks to a peer that stays silent.
constexpr int kAnswerMs = 10000;

// Processes events until cond holds or a generous bound passes; the result of cond.
// Between two checks the thread waits for events and handles each as it comes, as the
// window's own loop does: a hand-over from a worker or a timer's turn is not held back
// until the next check. The checks are spaced: from a millisecond to 10 ms apart (a
// twentieth of the time waited so far), never closer than the last check took (one that
// opens a database or reads a file), capped at 100 ms: a long wait does not keep a core
// busy checking beside the work it waits for.
inline bool WaitUntil(const std::function<bool()> &cond, int boundMs = 20000)
{
    QElapsedTimer t;
    t.start();
    // A thread without an event loop of its own has no events to wait for: it sleeps.
    const bool hasLoop = QAbstractEventDispatcher::instance() != nullptr;
    QTimer nextCheck;
    nextCheck.setSingleShot(true);
    nextCheck.setTimerType(Qt::PreciseTimer);
    for (;;) {
        const qint64 before = t.elapsed();
        if (cond())
            return true;
        const qint64 now = t.elapsed();
        if (now > boundMs)
            return false;
        const qint64 pauseMs = std::min<qint64>(100, std::max<qint64>(std::clamp<qint64>(now / 20, 1, 10), now - before));
        if (!hasLoop) {
            QThread::msleep(static_cast<unsigned long>(pauseMs));
            continue;
        }
        nextCheck.start(static_cast<int>(pauseMs));
        do
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        while (nextCheck.isActive());
    }
}

// For a step that could hang the user-interface thread for good (a deadlock): unless the
// guard goes within a generous bound, the test process ends with the guard's text, so
// the fault reads as such instead of as the test runner's time-out. Not a wait: a step
// that returns ends the guard at once.
class HangGuard {
public:
    explicit HangGuard(const char *what, int boundMs = 120000)
        : thread_([this, what, boundMs] {
              std::unique_lock<std::mutex> hold(lock_);
              if (!cv_.wait_for(hold, std::chrono::milliseconds(boundMs), [this] { return done_; })) {
                  std::fprintf(stderr, "HANG: %s did not return within %d ms\n", what, boundMs);
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    HangGuard(const HangGuard &) = delete;
    HangGuard &operator=(const HangGuard &) = delete;

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};
