#pragma once

// Request rings: single-writer (user-interface thread), single-reader (the ring's worker)
// queues of polling jobs, without a lock.

#include "core/Managers.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class KlDevice;
class KlChannel;
struct lCP;

// What a worker needs to run a job, copied from the model on the user-interface thread
// when the job is queued, so the worker never reads the model on its own thread.
struct JobLine {
    lCP *Port = nullptr;          // serial: the bound port record
    QByteArray EthIp;             // Ethernet: address text
    QString EthPort;              // Ethernet: port number as text
    int RsAddress = 0;            // Modbus bus address
    int WaitInterval = 0;         // response time-out, ms
    int StartAddress = 0;         // first channel's register address
    int WordsPerValue = 1;        // registers of the first channel's value type
    uint64_t DeviceHandle = 0;    // looked up on the user-interface thread before delivery
};

// One job.
struct RequestEntry {
    int32_t Kind = 0;             // 1 whole device, 2 one channel; imports: 0 timer, 1 by hand
    int32_t Count = 0;            // channels read (whole device: the description's count)
    KlDevice *Device = nullptr;   // not owned
    KlChannel *Channel = nullptr; // not owned; whole device: its channel 0
    JobLine Line;
};

class RequestRing {
public:
    explicit RequestRing(int size) : entries_(size_t(size)), size_(size) {}
    RequestRing(const RequestRing &) = delete;
    RequestRing &operator=(const RequestRing &) = delete;

    int Size() const { return size_; }
    // Both indices to 0; only while no worker reads the ring.
    void Reset()
    {
        ReadIndex.store(0, std::memory_order_relaxed);
        WriteIndex.store(0, std::memory_order_release);
    }
    // Writer side. False when the ring is full (size - 1 jobs wait): the job is refused
    // and logged, never written over one that was not read.
    bool Push(const RequestEntry &e);
    // Reader side. False when empty.
    bool Pop(RequestEntry &out);
    // Reader side: drops every waiting job, each passed to dropped first; returns how many.
    int DropAll(const std::function<void(const RequestEntry &)> &dropped = {});
    bool Empty() const
    {
        return ReadIndex.load(std::memory_order_acquire) == WriteIndex.load(std::memory_order_acquire);
    }
    int Waiting() const;

    std::atomic<int32_t> ReadIndex{0};
    std::atomic<int32_t> WriteIndex{0};

private:
    std::vector<RequestEntry> entries_;
    int size_;
};
