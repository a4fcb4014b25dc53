#pragma once

// The Ethernet workers: several TModBusETH_Thread side by side, each on a ring of its own,
// so that a peer that does not answer (each job waits its time-out) holds up no other
// peer, and the connections of different peers overlap. A peer (IP address and port) has
// at most one connection at a time, as with a single worker: while it has jobs open, its
// next job goes to the same ring, so its jobs (and each device's) run in the order they
// were queued. A peer without open jobs goes to the ring with the fewest open jobs.

#include "comm/ModbusWorkers.h"
#include "core/RequestRing.h"

#include <QByteArray>
#include <QHash>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class EthernetPool {
public:
    static constexpr int kWorkers = 8;
    static constexpr int kRingSize = 1024;

    // Creates the rings; no worker runs yet (Start).
    EthernetPool(std::atomic<bool> &stopFlag, PollSink *sink, int workers = kWorkers, int ringSize = kRingSize);
    // Shutdown.
    ~EthernetPool();
    EthernetPool(const EthernetPool &) = delete;
    EthernetPool &operator=(const EthernetPool &) = delete;

    // User-interface thread (the rings' only writer). False when the chosen ring is full:
    // the job is refused, nothing of it stays behind.
    bool Push(const RequestEntry &e);

    // New workers on emptied rings; only while none runs.
    void Start();
    // No hand-over runs any more, every worker is asked to end; returns at once.
    void Release();
    // Waits for every worker; then the jobs still waiting are dropped, each passed to
    // dropped (user-interface thread).
    void Join(const std::function<void(const RequestEntry &)> &dropped = {});
    void Shutdown() { Release(), Join(); }

    int Workers() const { return int(lanes_.size()); }
    TModBusETH_Thread *Worker(int i) const { return lanes_[size_t(i)].worker.get(); }
    // Jobs queued and not finished yet (waiting or being served), all rings.
    int OpenJobs() const;
    bool Empty() const { return OpenJobs() == 0; }

private:
    struct Lane {
        std::unique_ptr<RequestRing> ring;
        std::unique_ptr<TModBusETH_Thread> worker;
        int open = 0;  // jobs pushed and not finished
    };
    struct Peer {
        int lane = 0;
        int open = 0;
    };
    static QByteArray peerOf(const RequestEntry &e);
    void finished(int lane, const RequestEntry &e);

    std::atomic<bool> &stopFlag_;
    PollSink *sink_;
    std::vector<Lane> lanes_;
    mutable std::mutex lock_;  // the open counts and peers_, taken by the rings' writer and the workers
    QHash<QByteArray, Peer> peers_;  // peers with open jobs
    int next_ = 0;                  // where the search for the least busy ring starts
};
