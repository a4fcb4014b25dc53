#include "shell/Termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "core/Db.h"
#include "core/Reservation.h"
#include "core/SysVars.h"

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

void onSignal(int)
{
    const int saved = errno;
    signalled.store(true);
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

void EndHeldByEngine(int heldSeconds)
{
    // The stores handed over are stored or counted by the writer's own bounded end.
    const int64_t notStored = TheDatabase.StopStoresBeside();
    TheAppLog.WriteLoss(QStringLiteral("The program ends without the rest of its end: the window's work is held by the "
                                       "database engine for %1 s. The settings and the work open in windows are not "
                                       "saved; %2 values were not stored that no line before counts.")
                            .arg(heldSeconds)
                            .arg(notStored));
    RemoveCopyWorkFilesLeft();
    std::fflush(nullptr);
    // The usual status of an end by a signal; the engine's own end would wait for the call.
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
