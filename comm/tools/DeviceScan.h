#pragma once

// The scan of the device search: holding registers 0 and 1 of every bus address of a
// range, on one serial line or one Modbus TCP endpoint. GUI-free.

#include <cstdint>
#include <functional>
#include <vector>

struct _modbus;
typedef struct _modbus modbus_t;

namespace Scan {

constexpr int kTries = 4;

struct Hit {
    int Address = 0;
    uint16_t TypeId = 0;   // holding register 0
    uint16_t Second = 0;   // holding register 1
    // The endpoint answers every unit identifier alike (a TCP device that ignores it):
    // this is the one hit it gives.
    bool EveryId = false;
};

struct Hooks {
    std::function<void(int percent)> Progress;
    // One answering address; later identical answers of an every-id endpoint are not
    // reported.
    std::function<void(const Hit &hit)> Found;
    // True when the scan is to end: asked before every request.
    std::function<bool()> Stopped;
};

// Progress of address a in first..last, percent, truncated.
int Percent(int a, int first, int last);

// Scans first..last (both included) on ctx with the given answer time-out. Addresses
// the library refuses as slave (RTU: above 247) are skipped, never asked under the
// previous address. Returns the hits reported.
std::vector<Hit> Run(modbus_t *ctx, bool tcp, int first, int last, int timeoutMs, const Hooks &hooks);

}  // namespace Scan
