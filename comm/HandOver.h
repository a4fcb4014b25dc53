#pragma once

// The blocking hand-over of a worker thread to the user-interface thread, and its
// release at shutdown. A worker calls Run(fn): fn runs on the user-interface thread
// while the worker waits. Close() (user-interface thread) makes every waiting and every
// later Run return false without running fn, so a worker blocked in a hand-over can be
// joined without the event loop running. Run returns true exactly when fn ran: the
// worker then knows that fn's side (usually the release of its job) happened, and does
// that release itself otherwise.

#include <QObject>

#include <functional>
#include <memory>

class HandOverGate {
public:
    // Calls run on context's thread (the application object's when null). Create and
    // destroy the gate on that thread; no worker may be inside Run when it goes.
    explicit HandOverGate(QObject *context = nullptr);
    ~HandOverGate();
    HandOverGate(const HandOverGate &) = delete;
    HandOverGate &operator=(const HandOverGate &) = delete;

    // Worker side: runs fn on the context's thread and waits for it. False when the gate
    // is closed and fn did not run (and never will). Never call it on the context's thread.
    bool Run(std::function<void()> fn);
    // As Run, for an fn that owns everything it uses (copies, shared pointers, objects
    // that outlive the worker): a close releases the worker also while fn runs, so the
    // user-interface side may end and join the worker from inside fn (a stop called from
    // the worker's own report, behind a message box that fn shows). True when fn has run
    // or is running (it finishes on its own), false when it never will.
    bool RunOwned(std::function<void()> fn);
    // Worker side: runs fn on the context's thread later, without waiting (not once the
    // gate is closed).
    void Post(std::function<void()> fn);
    // User-interface side: no hand-over runs any more; a worker waiting in Run returns
    // false. A hand-over already running (this is called from inside it) finishes; the
    // gate may even be destroyed from inside it.
    void Close();
    bool Closed() const;

    // Hand-overs running on the user-interface thread now (nested ones count each): the
    // session refuses to free the model under one of them.
    static int Running();

private:
    struct State;
    class Pump;
    bool enqueue(std::shared_ptr<void> call);
    bool run(std::function<void()> fn, bool owned);
    std::shared_ptr<State> state_;
    Pump *pump_;  // lives on the context's thread
};
