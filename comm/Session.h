#pragma once

// The running system without widgets: the one owner of what lives as long as a model.
// main() builds it before the main window and ends it (Shutdown) before the window goes.
//
// Owns (std::unique_ptr): the dispatcher (every device, each owning its channels), the
// root domain (every domain), the polling control (the 256 port records, the three
// request rings, the stop flag, the serial and Ethernet workers) and the import control
// (the data-logger import worker on the import ring), and turns on the database's store
// writer thread (TheDatabase.StoreThread) for the models it builds. Windows, panels and tools are views
// of it: they reach the model through Dispatcher() and RootDomain(), never own model
// objects, and let go of them on ModelGoingAway.
//
// Stopping runs in one order, whoever asks (a rebuild, the window's close, the end):
//   1. the request timers of every device and channel stop;
//   2. the stop flag is set;
//   3. ModelGoingAway: views drop their pointers into the model and end their own
//      threads (a logger-memory import, a tool's read) after giving up their hand-overs;
//   4. every worker is released from a hand-over it waits for; a job it was serving is
//      released by the worker itself;
//   5. the workers are joined; the jobs still waiting in the rings are released (their
//      one reader has ended) and the open ports closed; every device's PendingJobs is 0;
//   6. the database's store writer runs what was handed over; the results (lost values,
//      the states failed batches give back) reach the channels (not on StopWorkers, nor
//      on a rebuild over a database that stays open: its writer goes on storing what it
//      holds, before the next model's values);
//   7. the database is closed and the model freed (not on StopWorkers): by the end's
//      rules at the end (Shutdown, or once ModelHooks::EndAsked says so), else as a close
//      while the program runs (Database::CloseAt::Running), which drops nothing. A rebuild
//      keeps a database that is open, still its file and not cut from its server.
// Nothing spins the event loop and nothing is freed after a time-out: once the threads
// are joined no job can reach a device. main() ends the watch over the window's calls
// into the database engine (FbCallWatch) after the session, as the last step.
//
// User-interface thread only.

#include "core/ModelViews.h"

#include <QObject>

#include <functional>
#include <memory>

class KlDispatcher;
class KlDomain;
class PollingControl;
class ImportControl;

class Session : public QObject {
    Q_OBJECT
public:
    // Creates the port records, the rings and the workers (idle until jobs arrive); no
    // model yet. A window lends polling its actions, timers and lamps afterwards
    // (PollingControl::SetWindow).
    // alarms: what the model's alarm timers do (core/AlarmNotify.h); every dispatcher
    // the session builds gets them with polling's request scheduling (KlDispatcher::Hooks).
    explicit Session(ModelHooks alarms = {}, QObject *parent = nullptr);
    // Shutdown.
    ~Session() override;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The model; null before the first build, after a failed one and after FreeModel.
    KlDispatcher *Dispatcher() const { return dispatcher_.get(); }
    KlDomain *RootDomain() const { return root_.get(); }

    // Polling and the data-logger import; null after Shutdown.
    PollingControl *Polling() const { return polling_.get(); }
    ImportControl *Import() const { return import_.get(); }
    bool PollingRuns() const;

    // Replaces the model by a new one read from the database: the old one goes as in
    // FreeModel (the database kept open, see step 7), the workers start again for the new
    // one. When the database cannot be opened, KlDispatcher::SafeModeError passes to the
    // caller and the model stays empty. Refused (false, nothing changed) while a worker's
    // hand-over runs: the model cannot go under its own delivery. The first model that
    // opens a database pins it as the run's (Database::PinPath) until Shutdown.
    // awaitStores (while the program runs, the database to be closed): once the old model's
    // workers have ended, it waits beside the window for what the store writer still holds
    // (Database::BeforeClose), so that the database's close has nothing left to wait for.
    // False from it: the end of the program came first; nothing is built (false), the old
    // model stays with its workers stopped, and the end closes the database.
    bool BuildModel(const std::function<bool()> &awaitStores = {});
    // Steps 1 to 5: the workers have ended and no job holds a device; the model stays
    // (the window's close keeps it until the window goes). Idempotent.
    void StopWorkers();
    // StopWorkers when not done yet, then the model is freed and the workers start
    // again, idle, for the next model (unless the session is shut down).
    void FreeModel();
    // For good: StopWorkers, the model freed, the workers and the rings freed.
    void Shutdown();
    bool WorkersStopped() const { return stopped_; }

signals:
    // The model is about to go (or to be left alone by the workers): drop every pointer
    // into it and end every thread that talks to its devices. Emitted on the user-
    // interface thread before any worker is released.
    void ModelGoingAway();
    // A new model is in place.
    void ModelBuilt();

private:
    void stopTimers();
    void startWorkers();
    // The end of the program has begun (Shutdown, or the model's EndAsked says so).
    bool ending() const;
    void freeModel(bool keepDatabase);

    // Declared in the order of destruction backwards: the import control (reader of
    // polling's import ring) goes before polling; the workers before the model.
    std::unique_ptr<KlDispatcher> dispatcher_;
    std::unique_ptr<KlDomain> root_;
    std::unique_ptr<PollingControl> polling_;
    std::unique_ptr<ImportControl> import_;
    ModelHooks alarms_;
    bool stopped_ = false;
    bool shutDown_ = false;
    bool pinned_ = false;  // this session pinned the database of the run (Database::PinPath)
};
