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

// Holds the end while it lives.
class TerminationHold {
public:
    TerminationHold();
    ~TerminationHold();
    TerminationHold(const TerminationHold &) = delete;
    TerminationHold &operator=(const TerminationHold &) = delete;
};
