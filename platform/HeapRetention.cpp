#include "platform/HeapRetention.h"

#include <malloc.h>

namespace {
// The C library's documented defaults, which the destructor sets again.
constexpr int kDefaultThreshold = 128 * 1024;
constexpr int kKept = 256 * 1024 * 1024;
}  // namespace

HeapRetention::HeapRetention()
{
    mallopt(M_MMAP_THRESHOLD, kKept);
    mallopt(M_TRIM_THRESHOLD, kKept);
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
}

HeapRetention::~HeapRetention()
{
    mallopt(M_MMAP_THRESHOLD, kDefaultThreshold);
    mallopt(M_TRIM_THRESHOLD, kDefaultThreshold);
    mallopt(M_TOP_PAD, kDefaultThreshold);
    malloc_trim(0);
}
