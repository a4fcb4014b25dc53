/*
 * Maps run register values to button states and the chosen step, and keeps a process-wide set of
 * devices with a run command in progress, guarded by guardLock.
 */
#include "comm/tools/RunState.h"

#include <mutex>
#include <set>

namespace RunState {

namespace {
std::mutex guardLock;
std::set<uint64_t> &busyDevices()
{
    static std::set<uint64_t> s;
    return s;
}
}  // namespace

Buttons ButtonsFor(uint16_t value)
{
    Buttons b;
    b.Start = value == 0;
    b.Stop = IsRunStep(value);
    return b;
}

int StepForChoice(const std::vector<int> &values, int chosenIndex, bool &found)
{
    // A chosenIndex of -1 or past the end gives found false and 0.
    found = chosenIndex >= 0 && size_t(chosenIndex) < values.size();
    return found ? values[size_t(chosenIndex)] : 0;
}

CommandGuard::CommandGuard(uint64_t device) : device_(device)
{
    std::lock_guard<std::mutex> g(guardLock);
    // Handle 0 never acquires; a second guard for a handle already held gets false.
    acquired_ = device_ != 0 && busyDevices().insert(device_).second;
}

CommandGuard::~CommandGuard()
{
    if (!acquired_)
        return;
    std::lock_guard<std::mutex> g(guardLock);
    busyDevices().erase(device_);
}

bool CommandGuard::Busy(uint64_t device)
{
    std::lock_guard<std::mutex> g(guardLock);
    return busyDevices().count(device) != 0;
}

}  // namespace RunState
