#include "comm/Session.h"

#include "comm/HandOver.h"
#include "comm/ImportControl.h"
#include "comm/PollingControl.h"
#include "core/Db.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"

Session::Session(ModelHooks alarms, QObject *parent) : QObject(parent), alarms_(std::move(alarms))
{
    // The stores of the model run on the database's writer thread from the next open on.
    TheDatabase.StoreThread = true;
    polling_ = std::make_unique<PollingControl>(nullptr);
    import_ = std::make_unique<ImportControl>(*polling_);
}

Session::~Session()
{
    Shutdown();
}

bool Session::ending() const
{
    return shutDown_ || (alarms_.EndAsked && alarms_.EndAsked());
}

bool Session::PollingRuns() const
{
    return polling_ && polling_->PollingRuns();
}

void Session::stopTimers()
{
    // Only the timers stop: painting the nodes is the views' business, and a closing
    // window's tree may be half gone.
    if (!dispatcher_)
        return;
    for (const auto &d : dispatcher_->Devices) {
        if (!d)
            continue;
        if (d->RequestTimer)
            d->RequestTimer->stop();
        d->Requesting = false;
        for (const auto &ch : d->Channels)
            if (ch && ch->RequestTimer)
                ch->RequestTimer->stop();
    }
}

void Session::StopWorkers()
{
    if (stopped_)
        return;
    stopped_ = true;
    stopTimers();
    if (polling_)
        polling_->StopFlag = true;
    emit ModelGoingAway();
    // Every worker is released before any is waited for: each ends after at most its
    // current Modbus dialogue or FTP transfer step, all at the same time.
    if (import_)
        import_->Release();
    if (polling_)
        polling_->ReleaseWorkers();
    if (import_)
        import_->Join();
    if (polling_)
        polling_->JoinWorkers();
    if (!dispatcher_)
        return;
    // No thread is left that could release a job later: a count above 0 now is a
    // counting fault, said in the log (the device cannot be reached any more).
    for (const auto &d : dispatcher_->Devices)
        if (d && !d->Idle())
            TheAppLog.WriteLog(QStringLiteral("Session: device %1 still counts %2 pending jobs after the workers ended")
                                   .arg(d->DeviceIdx)
                                   .arg(d->PendingJobs.load()));
    dispatcher_->ReleaseParked(true);
}

void Session::startWorkers()
{
    if (shutDown_ || !stopped_)
        return;
    // Polling first: it empties the rings the import worker then reads.
    polling_->StartWorkers();
    import_->Start();
    stopped_ = false;
}

void Session::FreeModel()
{
    freeModel(false);
}

void Session::freeModel(bool keepDatabase)
{
    StopWorkers();
    // No worker can hand a value over any more: what the writer holds is stored (or
    // counted lost and logged) before the model and the database close. A database kept
    // open (a rebuild) keeps its writer, which goes on storing what it holds before the
    // next model's values.
    if (!keepDatabase) {
        TheDatabase.FlushStores();
        // Only the end closes by the end's rules; a rebuild while the program runs waits for
        // the writer (its caller waited beside the window first, BuildModel).
        if (dispatcher_ && TheDatabase.Connection)
            TheDatabase.Close(ending() ? Database::CloseAt::End : Database::CloseAt::Running);
    }
    if (dispatcher_)
        dispatcher_->KeepDatabase = keepDatabase;
    // Devices before domains: a domain's end asks the dispatcher for its devices.
    dispatcher_.reset();
    root_.reset();
    startWorkers();
}

bool Session::BuildModel(const std::function<bool()> &awaitStores)
{
    if (HandOverGate::Running() > 0) {
        TheAppLog.WriteLog(QStringLiteral("Session: model rebuild refused inside a worker's hand-over"));
        return false;
    }
    // The database stays open while it is there and reachable: a rebuild does not wait for
    // what a slow disk holds in memory, which may take minutes to store. One whose file is
    // gone or whose server is lost is closed and opened anew, as at a start, once what the
    // writer holds is stored (waited for beside the window).
    const bool keep = dispatcher_ && !ending() && TheDatabase.KeepsModel() && !TheDatabase.Connection->Lost();
    if (dispatcher_ && awaitStores && !ending() && !keep) {
        StopWorkers();
        if (!awaitStores()) {
            TheAppLog.WriteLog(QStringLiteral("Session: model rebuild not done: the program ends"));
            return false;
        }
    }
    freeModel(keep);
    // The dispatcher opens the log and the database (unless open); its error passes to the
    // caller and leaves the model empty.
    dispatcher_ = std::make_unique<KlDispatcher>();
    dispatcher_->Hooks = alarms_;
    polling_->AddRequestHooks(dispatcher_->Hooks);
    // The database the first model opened is this run's: later builds (a rebuild after
    // maintenance, a device moved) reopen it, not a path changed in the settings since.
    if (TheDatabase.PinnedPath().isEmpty()) {
        TheDatabase.PinPath(Database::MeasurementParams().Path);
        pinned_ = true;
    }
    root_ = std::make_unique<KlDomain>(0, QStringLiteral(" "), QStringLiteral(" "), 0);
    root_->LoadDomains();
    dispatcher_->LoadDevices(root_.get());
    emit ModelBuilt();
    return true;
}

void Session::Shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    FreeModel();
    // The import control reads polling's import ring: it goes first.
    import_.reset();
    polling_.reset();
    if (pinned_)
        TheDatabase.PinPath(QString());
    pinned_ = false;
}
