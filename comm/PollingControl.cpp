/*
 * Runs the polling of the installation for one window, which calls these handlers from its actions
 * and timers. The constructor makes the serial and Ethernet poll sinks, the Ethernet pool and the
 * serial worker. StartPolling and StopPolling flip startEnabled_, repaint the window's actions and
 * hand over to startWork and stopWork. Those either run the client-mode refresh timer, or bind
 * each device to its port, clear its queue flags and start or stop the dispatcher's requests.
 * Shutdown is ReleaseWorkers then JoinWorkers, and the jobs left in the rings are dropped through
 * the sinks only after their readers have ended; StartWorkers can then start new workers on the
 * emptied rings.
 */
#include "comm/PollingControl.h"
#include "core/Db.h"
#include "core/ModelViews.h"
#include "core/PollingMark.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"

PollingControl::PollingControl(PollingWindow *window) : window_(window)
{
    FtpQueue.Reset();  // its reader is the import worker (ImportControl)
    // The sinks are made first because the pool and the serial worker are given raw pointers to
    // them.
    rtuSink_ = MakeModelPollSink(*this, false);
    ethSink_ = MakeModelPollSink(*this, true);
    Ethernet = std::make_unique<EthernetPool>(StopFlag, ethSink_.get());
    StartWorkers();
}

void PollingControl::StartWorkers()
{
    // Repeated calls while workers run do nothing; the flag is set only after both kinds of worker
    // have started.
    if (workersRunning_)
        return;
    // No reader is left on the rings: they start empty.
    RtuQueue.Reset();
    rtu_ = std::make_unique<TModBusRTU_Thread>(RtuQueue, StopFlag, rtuSink_.get());
    rtu_->SetSchemeRefresh(scheme_);
    rtu_->start();
    Ethernet->Start();
    workersRunning_ = true;
}

bool PollingControl::EthWorkersFinished() const
{
    for (int i = 0; i < Ethernet->Workers(); ++i)
        if (TModBusETH_Thread *w = Ethernet->Worker(i); w && !w->isFinished())
            return false;
    return true;
}

PollingControl::~PollingControl()
{
    Shutdown();
}

void PollingControl::AddRequestHooks(ModelHooks &hooks)
{
    using namespace RequestScheduling;
    // These hooks capture this, so the dispatcher must not call them once the control is
    // destroyed; FTP and file devices share QueueImport.
    hooks.DeviceRequestTick = [this](KlDevice &d) { DeviceTick(*this, d); };
    hooks.DeviceQueueRtu = [this](KlDevice &d) { return QueueDevice(*this, d, false); };
    hooks.DeviceQueueEth = [this](KlDevice &d) { return QueueDevice(*this, d, true); };
    hooks.DeviceQueueFtp = [this](KlDevice &d, int kind) { return QueueImport(*this, d, kind); };
    hooks.DeviceQueueFile = [this](KlDevice &d, int kind) { return QueueImport(*this, d, kind); };
    hooks.DeviceRequestFailed = [](KlDevice &d) { DeviceFailed(d); };
    hooks.ChannelRequestTick = [this](KlChannel &c) { ChannelTick(*this, c); };
    hooks.ChannelQueueRtu = [this](KlChannel &c) { QueueChannel(*this, c, false); };
    hooks.ChannelQueueEth = [this](KlChannel &c) { QueueChannel(*this, c, true); };
    hooks.ChannelRequestFailed = [](KlChannel &c) { ChannelFailed(c); };
    // Only 0 to PortTable::Count - 1 give a record: -1 or Count give null, the same rule as in
    // startWork.
    hooks.PortRecord = [this](int n) -> lCP * { return n >= 0 && n < PortTable::Count ? &Ports[n] : nullptr; };
    hooks.ResetPortOpened = [](lCP *p) {
        if (p)
            p->CloseWhenFree();
    };
    // A client's request timers queue nothing, whoever starts them.
    hooks.PollingRuns = [this] { return DevicesPolled(); };
}

void PollingControl::SetSchemeRefresh(SchemeRefresh *s)
{
    scheme_ = s;
    if (rtu_)
        rtu_->SetSchemeRefresh(s);
}

void PollingControl::Shutdown()
{
    mark_.reset();
    ReleaseWorkers();
    JoinWorkers();
}

void PollingControl::ReleaseWorkers()
{
    // Raised before the release, so each worker already sees it when it wakes.
    StopFlag = true;
    if (rtu_)
        rtu_->Release();
    Ethernet->Release();
}

void PollingControl::JoinWorkers()
{
    if (rtu_)
        rtu_->Join();
    // The rings' readers have ended: the jobs still waiting release their devices here.
    Ethernet->Join([this](const RequestEntry &j) { ethSink_->JobDropped(j); });
    // The serial ring is emptied after its reader has joined as well; ports close only once no
    // worker can be on a line, and the cleared flag lets StartWorkers run again.
    RtuQueue.DropAll([this](const RequestEntry &j) { rtuSink_->JobDropped(j); });
    Ports.CloseAll();
    workersRunning_ = false;
}

bool PollingControl::guard()
{
    // Only ExitOnlyAdmin on with AdminMode off shows the warning and refuses.
    if (!ExitOnlyAdmin || AdminMode)
        return true;
    MsgBox::Show(MsgBox::Warning, MsgBox::Ok,
                 LangText(QStringLiteral("Common"), QStringLiteral("MsgWarning"), QStringLiteral("Предупреждение")),
                 LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgOnlyAdmin"),
                          QStringLiteral("Доступно только в режиме администратора")));
    return false;
}

void PollingControl::rememberState()
{
    IniFile ini(SettingsIniPath);
    // Writes startEnabled_ before it changes: from StartAutoRequestExecute, while polling is
    // stopped, it writes true, and from StopPolling, while polling still runs, it writes false, so
    // the value says whether polling is to run at the next program start.
    ini.WriteBool(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"), startEnabled_);
    if (!ini.UpdateFile())
        TheAppLog.WriteLog(QStringLiteral("The polling state could not be written to the settings."));
}

void PollingControl::FormCreate()
{
    const bool remembered = IniFile(SettingsIniPath).ReadBool(QStringLiteral("Dispatcher"), QStringLiteral("StartAutoRequest"), false);
    // A remembered start makes PollingRuns true already during the wait for TimerFirstStart,
    // before any work starts.
    startEnabled_ = !remembered;
    if (window_) {
        window_->SetPollingActions(!remembered, remembered);
        if (remembered)
            window_->SetFirstStartTimer(true);
    }
}

void PollingControl::TimerFirstStartTimer()
{
    // The timer is stopped first so it fires once; StartPolling then runs without the guard.
    if (window_)
        window_->SetFirstStartTimer(false);
    StartPolling();
}

void PollingControl::StartAutoRequestExecute()
{
    if (!guard())
        return;
    if (window_)
        window_->SetTreeDragging(false);
    rememberState();
    StartPolling();
}

void PollingControl::StopAutoRequestExecute()
{
    if (!guard())
        return;
    if (AdminMode && window_)
        window_->SetTreeDragging(true);
    StopPolling();
}

void PollingControl::StartPolling()
{
    if (SafeMode)
        return;
    startEnabled_ = false;
    if (window_) {
        window_->SetDeviceTools(false, false);
        window_->SetPollingActions(false, true);
        window_->ProcessMessages();
    }
    startWork();
}

void PollingControl::startWork()
{
    // Client mode polls no device: it does one refresh and starts the refresh timer, leaving the
    // stop flag and the dispatcher alone.
    if (clientMode_) {
        if (window_) {
            window_->RefreshSeries();
            window_->SetRefreshTimer(true);
        }
        return;
    }
    StopFlag = false;
    KlDispatcher *disp = KlDispatcher::Current();
    KlDomain *root = window_ ? window_->RootDomain() : nullptr;
    if (!disp || !root)
        return;
    for (auto &domain : root->Domains)
        for (KlDevice *d : disp->DevicesOf(domain.get())) {
            d->SetState(0);
            // Non-serial devices take record 0; serial ones take the record of their port number,
            // so port 3 gives Ports[3].
            lCP *port = &Ports[0];
            if (d->ConnectionKind == ConnectKind::Serial) {
                const int n = d->ComPortNumber();
                // A port number without a record binds none: its jobs fail on the port.
                port = n >= 0 && n < PortTable::Count ? &Ports[n] : nullptr;
                // The window never waits for a job still on the line: the settings reach
                // it as that dialogue ends.
                if (port)
                    port->Reload(SettingsIniPath);
            }
            d->Port = port;
            // Not reopened mid-dialogue: closed at once, or as the dialogue on it ends.
            if (port)
                port->CloseWhenFree();
            // Queue flags left from an earlier run are cleared, so nothing counts as already
            // queued.
            d->InRtuQueue = d->InEthQueue = d->InImportQueue = false;
            d->CancelImport = false;
            for (auto &ch : d->Channels)
                ch->InRtuQueue = false;
        }
    disp->StartAllRequests(root);
    if (window_)
        window_->SetTrayAnimation(true);
    markPolling(true);
}

void PollingControl::markPolling(bool on)
{
    const FbConnectParams db = Database::MeasurementParams();
    // Marking runs only while polling, and only for a database path that names a host.
    if (!on || !FbPathHasHost(db.Path)) {
        // Not looking any more: what was found is not known now, and not news for the log.
        if (mark_)
            mark_->Stop();
        others_.clear();
        if (window_)
            window_->SetOtherPollingStations({});
        return;
    }
    if (!mark_)
        mark_ = std::make_unique<PollingMark>([this](const QStringList &others) { otherStations(others); });
    mark_->Start(db);
}

void PollingControl::otherStations(const QStringList &others)
{
    // The whole list is compared, order included, so only changes reach the log: [a] after [a]
    // does nothing, and [] after [a] logs that no other station polls.
    if (others == others_)
        return;
    // Each channel gets the values of both in its rows: said whatever LogEvents says.
    if (!others.isEmpty())
        TheAppLog.WriteLoss(QStringLiteral("Another station polls this database too: %1. Each channel's rows then hold the "
                                           "values of both; let one station poll and make the others client stations.")
                                .arg(others.join(QStringLiteral(", "))));
    else
        TheAppLog.WriteLoss(QStringLiteral("No other station polls this database any more."));
    others_ = others;
    if (window_)
        window_->SetOtherPollingStations(others);
}

void PollingControl::StopPolling()
{
    if (window_)
        window_->SetFirstStartTimer(false);
    rememberState();
    startEnabled_ = true;
    if (window_) {
        window_->SetDeviceTools(true, AdminMode);
        window_->SetPollingActions(true, false);
    }
    stopWork();
}

void PollingControl::stopWork()
{
    KlDispatcher *disp = KlDispatcher::Current();
    KlDomain *root = window_ ? window_->RootDomain() : nullptr;
    if (clientMode_) {
        if (window_)
            window_->SetRefreshTimer(false);
    } else {
        // In order: the mark, the stop flag, the dispatcher's requests, then each device's
        // connection.
        markPolling(false);
        StopFlag = true;
        if (disp)
            disp->StopAllRequests(root);
        if (window_)
            window_->SetTrayAnimation(false);
        if (disp && root)
            for (auto &domain : root->Domains)
                for (KlDevice *d : disp->DevicesOf(domain.get()))
                    d->CloseConnection();
    }
    if (!disp || !root)
        return;
    for (auto &domain : root->Domains) {
        // Both modes reset the tree: requesting domains and devices get state 0 and the others 4;
        // channels with a node get state 1 and their plain name.
        domain->SetState(domain->DoRequest ? 0 : 4);
        for (KlDevice *d : disp->DevicesOf(domain.get())) {
            if (d->Node)
                d->Node->SetText(d->NameShort);
            d->SetState(d->DoRequest ? 0 : 4);
            for (auto &ch : d->Channels)
                if (ch->Node) {
                    ch->Node->SetText(ch->Name);
                    ch->SetState(1);
                }
        }
    }
}

void PollingControl::NOffLineClick()
{
    // The guard is asked only while polling runs; a refusal puts the menu check back to the
    // current mode.
    if (PollingRuns() && !guard()) {
        if (window_)
            window_->SetOffLineChecked(clientMode_);
        return;
    }
    SetClientMode(!clientMode_);
}

void PollingControl::SetClientMode(bool on)
{
    if (on != clientMode_) {
        // Read once. The old mode's work stops while clientMode_ still names it, so stopWork takes
        // that mode's branch. Example: devices polled, then switched to client: their requests
        // stop, then the refresh timer starts.
        const bool running = PollingRuns();
        if (running)
            stopWork();
        clientMode_ = on;
        if (running)
            startWork();
    }
    if (window_)
        window_->SetOffLineChecked(on);
}

void PollingControl::TimerTxLedTimer()
{
    if (window_) {
        // The tick stops its own timer and greys the lamp, so the timer acts once per start.
        window_->SetTxLampTimer(false);
        window_->SetTxLamp(false);
    }
}

void PollingControl::TimerRxLedTimer()
{
    if (window_) {
        window_->SetRxLampTimer(false);
        window_->SetRxLamp(false);
    }
}
