#pragma once

// Regulator run control: what the run register's value means for the Start and Stop
// buttons, the steps a start offers and the one chosen, and the guard that keeps a start
// and a stop of one device from interleaving. GUI-free.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace RunState {

// 0 stopped: Start only; 1..50 running the step: Stop only; anything else: neither.
struct Buttons {
    bool Start = false;
    bool Stop = false;
};
Buttons ButtonsFor(uint16_t value);
// A value that runs the regulator (a step a start may write).
inline bool IsRunStep(int value) { return value >= 1 && value <= 50; }

// A start offers its steps in a list when there is more than one to choose from.
inline bool NeedsStepDialog(size_t steps) { return steps > 1; }
// The value of the chosen item (-1: a typed text matching no item); found is false when
// no item was chosen.
int StepForChoice(const std::vector<int> &values, int chosenIndex, bool &found);

// Held for a whole run command (start or stop) of one device; a second command for the
// same device while one runs gets Acquired() false and must do nothing. The device is
// named by its handle: a device made where a deleted one lay is another device.
class CommandGuard {
public:
    explicit CommandGuard(uint64_t device);
    ~CommandGuard();
    CommandGuard(const CommandGuard &) = delete;
    CommandGuard &operator=(const CommandGuard &) = delete;
    bool Acquired() const { return acquired_; }
    static bool Busy(uint64_t device);

private:
    uint64_t device_;
    bool acquired_ = false;
};

}  // namespace RunState
