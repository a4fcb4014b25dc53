/*
 * Spreads Ethernet Modbus jobs over several worker threads, each reading its own request ring,
 * while keeping all of a peer's jobs on one ring. Push picks the ring under lock_ and counts the
 * job for both its lane and its peer. Each worker's finish callback calls finished to count the
 * job down; a peer leaves peers_ when its count reaches zero, so its next job may go to another
 * ring. Start resets the rings and counts and starts one worker per lane, Release asks them to
 * end, and Join waits for them and drops what the rings still hold.
 */
#include "comm/EthernetPool.h"

EthernetPool::EthernetPool(std::atomic<bool> &stopFlag, PollSink *sink, int workers, int ringSize)
    : stopFlag_(stopFlag), sink_(sink), lanes_(size_t(std::max(workers, 1)))
{
    for (Lane &l : lanes_)
        l.ring = std::make_unique<RequestRing>(ringSize);
}

EthernetPool::~EthernetPool()
{
    Shutdown();
}

QByteArray EthernetPool::peerOf(const RequestEntry &e)
{
    // The text as the worker reads it: the same address and port are one peer.
    return e.Line.EthIp + ':' + e.Line.EthPort.trimmed().toLatin1();
}

bool EthernetPool::Push(const RequestEntry &e)
{
    const QByteArray peer = peerOf(e);
    std::lock_guard<std::mutex> hold(lock_);
    auto it = peers_.find(peer);
    int lane = 0;
    if (it != peers_.end()) {
        lane = it->lane;
    } else {
        // The least busy ring; ties go round, so idle peers spread over the workers.
        const int n = int(lanes_.size());
        lane = next_;
        // Example with three lanes, next_ = 1 and open counts {2, 0, 0}: the search starts at lane
        // 1, and lanes 2 and 0 are not strictly smaller, so lane 1 wins and next_ becomes 2.
        for (int k = 1; k < n; ++k) {
            const int i = (next_ + k) % n;
            if (lanes_[size_t(i)].open < lanes_[size_t(lane)].open)
                lane = i;
        }
        next_ = (lane + 1) % n;
    }
    // A full ring returns before any count or peers_ entry changes.
    if (!lanes_[size_t(lane)].ring->Push(e))
        return false;
    ++lanes_[size_t(lane)].open;
    Peer &p = peers_[peer];
    p.lane = lane;
    ++p.open;
    return true;
}

void EthernetPool::finished(int lane, const RequestEntry &e)
{
    std::lock_guard<std::mutex> hold(lock_);
    --lanes_[size_t(lane)].open;
    auto it = peers_.find(peerOf(e));
    // Erasing at zero frees the peer to be placed on the least busy ring next time.
    if (it != peers_.end() && --it->open <= 0)
        peers_.erase(it);
}

void EthernetPool::Start()
{
    for (size_t i = 0; i < lanes_.size(); ++i) {
        Lane &l = lanes_[i];
        // Start does nothing while any worker is still running.
        if (l.worker && l.worker->isRunning())
            return;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        peers_.clear();
        for (Lane &l : lanes_) {
            l.ring->Reset();
            l.open = 0;
        }
    }
    for (size_t i = 0; i < lanes_.size(); ++i) {
        Lane &l = lanes_[i];
        l.worker = std::make_unique<TModBusETH_Thread>(*l.ring, stopFlag_, sink_);
        // Each worker's finish callback carries its own lane index, so finished counts down the
        // right lane.
        l.worker->JobFinished = [this, i](const RequestEntry &e) { finished(int(i), e); };
        l.worker->start();
    }
}

void EthernetPool::Release()
{
    for (Lane &l : lanes_)
        if (l.worker)
            l.worker->Release();
}

void EthernetPool::Join(const std::function<void(const RequestEntry &)> &dropped)
{
    for (Lane &l : lanes_)
        if (l.worker)
            l.worker->Join();
    // The rings' readers have ended: what still waits is dropped here.
    for (size_t i = 0; i < lanes_.size(); ++i)
        lanes_[i].ring->DropAll([&](const RequestEntry &e) {
            if (dropped)
                dropped(e);
            // Dropped jobs are counted down too, so OpenJobs returns to zero after a Join.
            finished(int(i), e);
        });
}

int EthernetPool::OpenJobs() const
{
    std::lock_guard<std::mutex> hold(lock_);
    int n = 0;
    for (const Lane &l : lanes_)
        n += l.open;
    return n;
}
