/*
 * Scans a range of bus addresses by reading holding registers 0 and 1 of each, up to kTries times,
 * and collects the addresses that answer. On a TCP endpoint an answer at unit 255 is kept as an
 * echo first. Hits equal to that echo are then folded into one EveryId hit. Hooks are polled for a
 * stop before every request and told of progress and hits.
 */
#include "comm/tools/DeviceScan.h"
#include "comm/tools/ToolLine.h"
#include "core/ComPort.h"

#include <modbus/modbus.h>

namespace Scan {

namespace {

// A unit identifier no serial gateway routes: a TCP endpoint answering it ignores the
// unit identifier, so it answers every address of the range alike.
constexpr int kUnroutableUnit = 255;

bool probe(modbus_t *ctx, int unit, uint16_t *regs)
{
    return modbus_read_registers(ctx, 0, 2, regs) == 2;
}

}  // namespace

int Percent(int a, int first, int last)
{
    const long long span = (long long)last - first + 1;
    if (span <= 0)
        return 0;
    // With first 1 and last 4, address 1 gives 25 and address 4 gives 100. An empty range (last
    // below first) gives 0 rather than dividing by zero or going negative.
    return int(((long long)a - first + 1) * 100 / span);
}

std::vector<Hit> Run(modbus_t *ctx, bool tcp, int first, int last, int timeoutMs, const Hooks &hooks)
{
    std::vector<Hit> hits;
    if (!ctx)
        return hits;
    SetWaitInterval(ctx, timeoutMs);
    const auto stopped = [&] { return hooks.Stopped && hooks.Stopped(); };
    bool everyId = false;
    uint16_t echo[2] = {0, 0};
    if (tcp && first <= last && !stopped() && modbus_set_slave(ctx, kUnroutableUnit) == 0 && probe(ctx, kUnroutableUnit, echo))
        everyId = true;
    bool echoReported = false;
    for (int a = first; a <= last && !stopped(); ++a) {
        if (hooks.Progress)
            hooks.Progress(Percent(a, first, last));
        if (modbus_set_slave(ctx, a) != 0)
            continue;
        uint16_t regs[2] = {0, 0};
        bool ok = false;
        for (int t = 0; t < kTries && !ok && !stopped(); ++t) {
            if (hooks.Progress)
                hooks.Progress(Percent(a, first, last));
            ok = probe(ctx, a, regs);
        }
        if (!ok)
            continue;
        Hit hit{a, regs[0], regs[1], false};
        // An answer equal to the unit-255 echo is reported once, at the first address that gives
        // it, flagged EveryId. Later equal answers are dropped.
        if (everyId && regs[0] == echo[0] && regs[1] == echo[1]) {
            if (echoReported)
                continue;
            echoReported = true;
            hit.EveryId = true;
        }
        hits.push_back(hit);
        if (hooks.Found)
            hooks.Found(hit);
    }
    return hits;
}

}  // namespace Scan
