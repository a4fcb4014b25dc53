#pragma once

// The polling workers: TModBusRTU_Thread serves the serial ring over the port records,
// TModBusETH_Thread an Ethernet ring over a Modbus TCP connection per job (the Ethernet
// workers run side by side, comm/EthernetPool.h). Each does only the ring handling and
// the Modbus dialogue on its own thread; every outcome is handed to the user-interface
// thread by one blocking call to its PollSink.

#include "comm/HandOver.h"
#include "core/RequestRing.h"
#include "comm/WorkerFlags.h"

#include <QDateTime>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// The user-interface side of a worker. Every call runs on the user-interface thread
// while the worker waits.
class PollSink {
public:
    virtual ~PollSink() = default;
    // An answer: words holds Count x words per value registers from the first channel's
    // address (zero-padded to at least four words past the last value).
    virtual void DeliverValues(const RequestEntry &job, const std::vector<uint16_t> &words,
                               const QDateTime &replyTime) = 0;
    // A failed job; textKey names the status text of the worker's language section.
    virtual void ReportFailure(const RequestEntry &job, const QString &textKey) = 0;
    // A job that ends without its outcome: dropped from the ring because polling stopped,
    // or served while the worker was being shut down (its hand-over was not run). Runs on
    // the worker's thread, or on the user-interface thread once the worker has ended: it
    // may only release what the job holds (the device's pending-job count).
    virtual void JobDropped(const RequestEntry &job) {}
    // Transmit and receive lamps (serial worker only).
    virtual void LampTx() {}
    virtual void LampRx() {}
};

// The scheme's register refresh, run on the serial worker's thread whenever
// SchemeUpdateRequested is found set. It reaches the user-interface thread through the
// worker's own hand-over (ui): the worker's release gives up what waits there.
class SchemeRefresh {
public:
    virtual ~SchemeRefresh() = default;
    virtual void UpdateSchemeValues(HandOverGate &ui) = 0;
};

class ModbusWorker : public QThread {
public:
    // Created on the user-interface thread; not started (call start()).
    ModbusWorker(RequestRing &ring, std::atomic<bool> &stopFlag, PollSink *sink);
    ~ModbusWorker() override;

    // Ends the thread: Release, then Join. Call on the user-interface thread.
    void Shutdown();
    // No hand-over runs any more: a worker waiting for one goes on without it and drops
    // its job (the job is released); the thread is asked to end. Returns at once.
    void Release();
    // Waits for the thread to end (a running Modbus call ends with its time-out).
    void Join();

    // Idle turns of the loop taken so far: an observer that sees the worker held off (the
    // editor busy) knows it has looked at its flags meanwhile.
    int IdleTurns() const { return idleTurns_; }

    static constexpr int kMaxRead = 125;

    // Called on the worker's thread once a job is finished: its outcome ran (or was given
    // up at shutdown), or it was dropped from the ring. Set before start().
    std::function<void(const RequestEntry &)> JobFinished;

protected:
    // Runs fn on the user-interface thread and waits for it; false when the worker is
    // ending and fn was not run (nor will be).
    bool HandOver(std::function<void()> fn);
    void Post(std::function<void()> fn);  // same thread, without waiting
    void Deliver(const RequestEntry &job, std::vector<uint16_t> words, const QDateTime &t);
    void Fail(const RequestEntry &job, const char *textKey);
    bool Ending() const { return gate_.Closed() || isInterruptionRequested(); }
    HandOverGate &Gate() { return gate_; }
    // One idle step; false when the worker should end.
    bool Idle();
    // Drops every waiting job of the ring (stop flag): released, then finished.
    void DropWaiting();

    RequestRing &ring_;
    std::atomic<bool> &stopFlag_;
    PollSink *sink_;

private:
    HandOverGate gate_;
    std::atomic<bool> ended_{false};  // the thread's last step, see the constructor
    std::atomic<int> idleTurns_{0};
};

class TModBusRTU_Thread : public ModbusWorker {
public:
    using ModbusWorker::ModbusWorker;
    void SetSchemeRefresh(SchemeRefresh *s) { scheme_ = s; }

protected:
    void run() override;

private:
    void serve(const RequestEntry &job);
    std::atomic<SchemeRefresh *> scheme_{nullptr};
};

class TModBusETH_Thread : public ModbusWorker {
public:
    using ModbusWorker::ModbusWorker;

protected:
    void run() override;

private:
    void serve(const RequestEntry &job);
};
