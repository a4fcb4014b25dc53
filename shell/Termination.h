#pragma once

// The end of the program by SIGTERM, SIGINT or SIGHUP (log-out, service stop, Ctrl+C).
// The signal only writes a byte into a pipe; the window's thread runs the end once, from
// its event loop, however many signals come. It never runs inside an operation that lets
// events through on its way (a model build, the start of polling, a device tool's step):
// such an operation holds the end (TerminationHold) and finishes first, and a waiting end
// runs as soon as the last hold is gone.
//
// The window's thread only, except the signal handler.

#include <functional>

// Installs the handlers; end runs at the first signal from then on. Called again (a
// test's next run in the same process), it replaces end and forgets the signals seen.
void WatchTerminationSignals(std::function<void()> end);

// A termination signal came (the end may still be held). Loops that talk to a device step
// by step stop at it, as at their Stop button.
bool TerminationRequested();

// Any thread: a termination signal came, heard by the handler itself (the window's thread
// may be held where it reads no signal).
bool TerminationSignalled();

// The end of the program when the window's thread is held inside a call of the database
// engine that a signal's end waits for (FbCallWatch::OnHeldEnd): the store writer ends
// within its own bound and logs its counts, one line says what is not saved, and the
// process ends with status 0 without the rest of its end. The watch's thread.
[[noreturn]] void EndHeldByEngine(int heldSeconds);

// Holds the end while it lives.
class TerminationHold {
public:
    TerminationHold();
    ~TerminationHold();
    TerminationHold(const TerminationHold &) = delete;
    TerminationHold &operator=(const TerminationHold &) = delete;
};
