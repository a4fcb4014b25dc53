#include "shell/Termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "core/Db.h"
#include "core/Reservation.h"
#include "core/SysVars.h"
#include "core/WorkLeft.h"
#include "core/fb/FbLayer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
std::function<void()> endProgram;
bool requested = false;
bool ended = false;
int holds = 0;
// Set by the handler itself: heard on other threads while the window's thread does not
// read the pipe.
std::atomic<bool> signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// When the end began (FbSteadyMs); 0: not yet. The signal handler sets it too.
std::atomic<qint64> endBegunMs{0};
static_assert(std::atomic<qint64>::is_always_lock_free);
std::atomic<bool> endSaved{false};

void beginEndAt(qint64 now)
{
    qint64 none = 0;
    endBegunMs.compare_exchange_strong(none, now > 0 ? now : 1);
}

void onSignal(int)
{
    const int saved = errno;
    signalled.store(true);
    beginEndAt(FbSteadyMs());  // the monotonic clock: safe in a handler
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
    errno = saved;
}

void runEnd()
{
    if (ended || holds > 0)
        return;  // held: the last hold queues it again
    ended = true;
    if (endProgram)
        endProgram();
}

}  // namespace

void WatchTerminationSignals(std::function<void()> end)
{
    endProgram = std::move(end);
    requested = false;
    ended = false;
    signalled.store(false);
    endBegunMs.store(0);
    endSaved.store(false);
    if (signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    // A burst of signals never blocks the handler, and the reader drains what came.
    ::fcntl(signalPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buf[64];
        while (::read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        requested = true;
        runEnd();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

bool TerminationRequested()
{
    return requested;
}

bool TerminationSignalled()
{
    return signalled.load();
}

void BeginTheEnd()
{
    beginEndAt(FbSteadyMs());
}

bool EndBegun()
{
    return endBegunMs.load() != 0;
}

void NoteEndSaved()
{
    endSaved.store(true);
}

void EndHeldByEngine(int endSeconds, int heldSeconds)
{
    // Past the engine's deadline: the writer is left inside its call at once, and its line
    // counts what it held.
    const int64_t notStored = TheDatabase.StopStoresBeside();
    const QString held = heldSeconds >= 0
                             ? QStringLiteral("the window's work is held by the database engine for %1 s").arg(heldSeconds)
                             : QStringLiteral("the window's work does not come back");
    const QString unsaved = endSaved.load() ? QStringLiteral("The settings were saved; the work open in windows is not")
                                            : QStringLiteral("The settings and the work open in windows are not saved");
    TheAppLog.WriteLoss(QStringLiteral("The program ends without the rest of its end: %1, %2 s after the end began. %3; "
                                       "%4 values were not stored that no line before counts.")
                            .arg(held)
                            .arg(endSeconds)
                            .arg(unsaved)
                            .arg(notStored));
    // The engine's own end would wait for the call.
    EndTheProcessNow();
}

void EndTheProcessNow()
{
    RemoveCopyWorkFilesLeft();
    const QStringList running = WorkLeftRunning();
    TheAppLog.CloseWithLast(running.isEmpty()
                                ? QString()
                                : QStringLiteral("The program ends before the work left running at its end has ended: %1. "
                                                 "What that work has not logged by now is not logged.")
                                      .arg(running.join(QStringLiteral("; "))));
    std::fflush(nullptr);
    // The usual status of an end by a signal.
    std::_Exit(0);
}

TerminationHold::TerminationHold()
{
    ++holds;
}

TerminationHold::~TerminationHold()
{
    if (--holds > 0 || !requested || ended)
        return;
    // From the event loop, once the operation that held it has returned.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { runEnd(); });
}

EndWatch::EndWatch()
{
    thread_ = std::thread([this] { run(); });
}

EndWatch::~EndWatch()
{
    {
        std::lock_guard<std::mutex> g(m_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void EndWatch::SetHeldInEngine(std::function<int()> held)
{
    std::lock_guard<std::mutex> g(m_);
    held_ = std::move(held);
}

void EndWatch::run()
{
    std::unique_lock<std::mutex> l(m_);
    bool deadlineSet = false;
    while (!stop_) {
        cv_.wait_for(l, std::chrono::milliseconds(100));
        const qint64 begun = endBegunMs.load();
        if (stop_ || begun == 0)
            continue;
        if (!deadlineSet) {
            FbSetEngineDeadline(begun + kEngineEndSeconds * 1000);
            deadlineSet = true;
        }
        const qint64 now = FbSteadyMs();
        if (now - begun < kHeldEndSeconds * 1000)
            continue;
        // Asked under the lock: the window's watch is not destroyed meanwhile.
        const int held = held_ ? held_() : -1;
        l.unlock();
        EndHeldByEngine(int((now - begun) / 1000), held);
    }
}
