#pragma once

// Polling of the whole installation: the port records, the request rings, the stop flag
// and the Modbus workers (held by the session, comm/Session.h), the start
// and stop of polling with its remembered state, client mode and the lamps. GUI-free:
// the window implements PollingWindow and calls the handlers below from its actions and
// timers.

#include "comm/EthernetPool.h"
#include "comm/ModbusWorkers.h"
#include "core/ComPort.h"
#include "core/RequestRing.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class KlDomain;
class KlDevice;
class PollingMark;
class KlChannel;
struct ModelHooks;

// What the main window lends polling. All calls on the user-interface thread.
class PollingWindow {
public:
    virtual ~PollingWindow() = default;
    // Enabled states of the actions StartAutoRequest and StopAutoRequest.
    virtual void SetPollingActions(bool startEnabled, bool stopEnabled) = 0;
    // BtnMoveDevToNewDomain of the device panel and ButtonDevParam.
    virtual void SetDeviceTools(bool moveDeviceEnabled, bool devParamEnabled) = 0;
    // Tray icon animation; off also shows icon 0.
    virtual void SetTrayAnimation(bool on) = 0;
    // Tree node dragging: automatic (true) or manual.
    virtual void SetTreeDragging(bool automatic) = 0;
    // TimerRefreshSeries (client mode) and its handler TimerRefreshSeriesTimer.
    virtual void SetRefreshTimer(bool on) = 0;
    virtual bool RefreshTimerActive() const = 0;
    virtual void RefreshSeries() = 0;
    // The menu item NOffLine.
    virtual void SetOffLineChecked(bool checked) = 0;
    // TimerFirstStart (3000 ms, one shot).
    virtual void SetFirstStartTimer(bool on) = 0;
    // ShapeTxLed / ShapeRxLed: lit (yellow / red) or grey; TimerTxLed / TimerRxLed on or off.
    virtual void SetTxLamp(bool lit) = 0;
    virtual void SetRxLamp(bool lit) = 0;
    virtual void SetTxLampTimer(bool on) = 0;
    virtual void SetRxLampTimer(bool on) = 0;
    // Lets pending window messages run.
    virtual void ProcessMessages() {}
    // Other stations poll the same database (each as its address and process id; empty:
    // none does any more).
    virtual void SetOtherPollingStations(const QStringList &others) { (void)others; }
    // The root domain whose domains hold the devices.
    virtual KlDomain *RootDomain() = 0;
};

class PollingControl {
public:
    // Creates the port records and rings, lends the model its port records and starts
    // the workers. Create it on the user-interface thread.
    explicit PollingControl(PollingWindow *window);
    // Shutdown() when not done yet; takes back the port records lent to the model.
    ~PollingControl();
    PollingControl(const PollingControl &) = delete;
    PollingControl &operator=(const PollingControl &) = delete;

    // Start-up (TZARVI_MAIN::FormCreate): reads the remembered state [Dispatcher]
    // "StartAutoRequest", sets the actions and, when it is 1, TimerFirstStart.
    void FormCreate();
    // TimerFirstStart's handler.
    void TimerFirstStartTimer();
    // Actions StartAutoRequest and StopAutoRequest, with the administrator guard.
    void StartAutoRequestExecute();
    void StopAutoRequestExecute();
    void StartPolling();
    void StopPolling();
    // Menu item NOffLine: the other mode. While polling runs the switch stops or starts
    // the devices' requests, so it asks the guard of the polling actions first.
    void NOffLineClick();
    // Lamp timers.
    void TimerTxLedTimer();
    void TimerRxLedTimer();
    // Ends the workers without waiting for a hand-over: ReleaseWorkers, JoinWorkers.
    void Shutdown();
    // The shutdown in two steps, so that an owner can release every worker it has
    // before it waits for any: the stop flag set, no hand-over runs any more (a worker
    // waiting in one drops its job), the threads asked to end. Returns at once.
    void ReleaseWorkers();
    // Waits for the workers' threads; then the jobs still waiting in the rings are released
    // (their reader has ended) and the open ports closed.
    void JoinWorkers();
    // New workers on the emptied rings, after JoinWorkers (a rebuilt model).
    void StartWorkers();
    bool WorkersRunning() const { return workersRunning_; }

    // Polling runs: the StartAutoRequest action is disabled.
    bool PollingRuns() const { return !startEnabled_; }
    // Client mode: the station polls no device; its polling is the refresh of the views
    // from the database (TimerRefreshSeries). The one home of the mode: the window, the
    // panels and the model's request timers read it here.
    bool ClientMode() const { return clientMode_; }
    // Switches the mode (NOffLine shows it). While polling runs, the work of the old mode
    // stops (the devices' requests, or the refresh) and that of the new one starts; the
    // remembered polling state stays as it is.
    void SetClientMode(bool on);
    // Devices are polled: polling runs and the station is no client.
    bool DevicesPolled() const { return PollingRuns() && !clientMode_; }
    // [Option] ExitOnlyAdmin, read by the main window.
    bool ExitOnlyAdmin = true;

    PortTable Ports;
    RequestRing RtuQueue{1024};
    RequestRing FtpQueue{32};
    std::atomic<bool> StopFlag{false};
    // The Ethernet workers and their rings (created in the constructor).
    std::unique_ptr<EthernetPool> Ethernet;

    // Puts this control's request scheduling (timer ticks, queueing, failure counting),
    // its port records and whether it polls into the hooks of a dispatcher; they reach
    // this control while it lives.
    void AddRequestHooks(ModelHooks &hooks);

    // The serial worker runs the scheme refresh through this (null: none).
    void SetSchemeRefresh(SchemeRefresh *s);
    TModBusRTU_Thread *RtuWorker() const { return rtu_.get(); }
    // Every Ethernet worker's thread has ended (or none was started).
    bool EthWorkersFinished() const;
    PollingWindow *Window() const { return window_; }
    // The window that polling paints (null: none).
    void SetWindow(PollingWindow *window) { window_ = window; }

private:
    bool guard();
    void rememberState();
    // The work of polling in the current mode: the refresh, or the devices' requests.
    void startWork();
    void stopWork();
    // Polling a database on a server shows this station to the others and looks for
    // others polling it (core/PollingMark.h).
    void markPolling(bool on);
    void otherStations(const QStringList &others);
    std::unique_ptr<PollingMark> mark_;
    QStringList others_;

    PollingWindow *window_;
    bool startEnabled_ = true;
    bool clientMode_ = false;
    bool workersRunning_ = false;
    SchemeRefresh *scheme_ = nullptr;
    std::unique_ptr<PollSink> rtuSink_, ethSink_;
    std::unique_ptr<TModBusRTU_Thread> rtu_;
};

// The request scheduling (timer ticks, queueing, failure counting) of one polling control.
namespace RequestScheduling {
void DeviceTick(PollingControl &pc, KlDevice &d);
void ChannelTick(PollingControl &pc, KlChannel &ch);
int QueueDevice(PollingControl &pc, KlDevice &d, bool ethernet);
void QueueChannel(PollingControl &pc, KlChannel &ch, bool ethernet);
int QueueImport(PollingControl &pc, KlDevice &d, int kind);
void DeviceFailed(KlDevice &d);
void ChannelFailed(KlChannel &ch);
// The words of a simulated channel: one value 0..999 drawn from a generator seeded with
// the current time in whole seconds; further draws in the same second continue its
// sequence, so that the channels of one device get values of their own.
uint16_t SimulatedWord();
}  // namespace RequestScheduling

// The model side of a worker's outcomes (PollSink::DeliverValues and ReportFailure of
// the serial worker, and of the Ethernet workers when ethernet is set).
std::unique_ptr<PollSink> MakeModelPollSink(PollingControl &pc, bool ethernet);
// After a language switch: a polling failure's words in the device's StatusText, in the
// interface's language now. False (nothing changed) while StatusText holds other words.
bool RewordDeviceStatus(KlDevice &d);
