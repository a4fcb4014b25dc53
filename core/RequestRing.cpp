/*
 * Lock-free single-producer, single-consumer ring: the writer fills a slot and then publishes it
 * with a release store of WriteIndex, and the reader's acquire load sees the slot complete before
 * using it. One slot always stays empty, so equal indices mean empty.
 */
#include "core/RequestRing.h"
#include "core/SysVars.h"

bool RequestRing::Push(const RequestEntry &e)
{
    const int32_t w = WriteIndex.load(std::memory_order_relaxed);
    const int32_t next = w + 1 == size_ ? 0 : w + 1;
    // Example: size 4, w = 3, r = 0 gives next = 0: full with 3 waiting.
    if (next == ReadIndex.load(std::memory_order_acquire)) {
        TheAppLog.WriteLog(QStringLiteral("Request ring of %1 entries is full; job of kind %2 refused.")
                               .arg(size_)
                               .arg(e.Kind));
        return false;
    }
    entries_[size_t(w)] = e;
    WriteIndex.store(next, std::memory_order_release);
    return true;
}

bool RequestRing::Pop(RequestEntry &out)
{
    const int32_t r = ReadIndex.load(std::memory_order_relaxed);
    if (r == WriteIndex.load(std::memory_order_acquire))
        return false;
    out = entries_[size_t(r)];
    ReadIndex.store(r + 1 == size_ ? 0 : r + 1, std::memory_order_release);
    return true;
}

int RequestRing::DropAll(const std::function<void(const RequestEntry &)> &dropped)
{
    // WriteIndex is read once, so jobs pushed during the drop stay for the next Pop.
    const int32_t w = WriteIndex.load(std::memory_order_acquire);
    int n = 0;
    for (int32_t r = ReadIndex.load(std::memory_order_relaxed); r != w; r = r + 1 == size_ ? 0 : r + 1, ++n)
        if (dropped)
            dropped(entries_[size_t(r)]);
    ReadIndex.store(w, std::memory_order_release);
    return n;
}

int RequestRing::Waiting() const
{
    const int32_t r = ReadIndex.load(std::memory_order_acquire);
    const int32_t w = WriteIndex.load(std::memory_order_acquire);
    return w >= r ? w - r : w + size_ - r;
}
