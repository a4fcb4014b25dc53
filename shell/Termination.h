#pragma once

// The end of the program by SIGTERM, SIGINT or SIGHUP (log-out, service stop, Ctrl+C).
// The signal only writes a byte into a pipe; the window's thread runs the end once, from
// its event loop, however many signals come. It never runs inside an operation that lets
// events through on its way (a model build, the start of polling, a device tool's step):
// such an operation holds the end (TerminationHold) and finishes first, and a waiting end
// runs as soon as the last hold is gone.
//
// Each function says the threads it serves; the signal handler only sets flags and writes
// that byte, and the end watch (EndWatch) runs on a thread of its own.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The whole end is bounded: from its first cause (the main window's close accepted, Exit,
// the first termination signal) the process has ended within kEndBoundSeconds, whatever
// any of its threads is doing. kEngineEndSeconds after that cause the waits on the
// database engine give it up (FbSetEngineDeadline): the store writer is left inside its
// call, the log counts what it held, and the rest of the end runs without the engine.
// kHeldEndSeconds after it the end watch ends the process itself (EndHeldByEngine) when it
// is still there: a thread held where nothing can interrupt it (the window's thread inside
// the engine, a join) holds the end no longer.
constexpr int kEndBoundSeconds = 45;
constexpr int kEngineEndSeconds = 30;
constexpr int kHeldEndSeconds = 38;

// The window's thread: the end begins now, unless it began before (the first cause
// counts; a signal begins it in its handler).
void BeginTheEnd();
// Any thread: the end has begun.
bool EndBegun();
// The window's thread: the closing has saved the settings and the tree's state.
void NoteEndSaved();

// The window's thread: installs the handlers; end runs at the first signal from then on.
// Called again (a test's next run in the same process), it replaces end and forgets the
// signals seen.
void WatchTerminationSignals(std::function<void()> end);

// The window's thread: a termination signal came (the end may still be held). Loops that
// talk to a device step by step stop at it, as at their Stop button.
bool TerminationRequested();

// Any thread: a termination signal came, heard by the handler itself (the window's thread
// may be held where it reads no signal).
bool TerminationSignalled();

// The process ends now, with status 0 and without the destructors of its statics, nor the
// engine's shutdown: work left running past its bound (a send to a server that says
// nothing, a call inside the engine) may still reach them. Half copies go first; the log's
// last line names the work left that is still under way, and nothing is logged after it.
// Any thread.
[[noreturn]] void EndTheProcessNow();

// The end of the program when its end has not finished kHeldEndSeconds after it began
// (EndWatch): the store writer ends at once (past the engine's deadline) and logs its
// counts, one line says how long the end took and what is not saved, and the process ends
// with status 0 without the rest of its end. endSeconds: since the end began; heldSeconds:
// how long the window's thread has been inside a call of the engine (-1: in none). The
// watch's thread.
[[noreturn]] void EndHeldByEngine(int endSeconds, int heldSeconds);

// Watches the end from the program's start, on a thread of its own: once it has begun it
// sets the engine's deadline, and ends the process by EndHeldByEngine when it is still
// there kHeldEndSeconds later. Destroyed last in main() (after the engine's end).
class EndWatch {
public:
    EndWatch();
    ~EndWatch();
    EndWatch(const EndWatch &) = delete;
    EndWatch &operator=(const EndWatch &) = delete;
    // How long the window's thread has been inside a call of the engine (-1: in none),
    // asked under the watch's lock; null: not known (before that watch, after it).
    void SetHeldInEngine(std::function<int()> held);

private:
    void run();
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::function<int()> held_;
    std::thread thread_;
};

// Holds the end while it lives. The window's thread.
class TerminationHold {
public:
    TerminationHold();
    ~TerminationHold();
    TerminationHold(const TerminationHold &) = delete;
    TerminationHold &operator=(const TerminationHold &) = delete;
};
