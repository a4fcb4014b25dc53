#pragma once

// Regulator run control: what the run register's value means for the Start and Stop
// buttons, the step chosen in the start-step list, and the guard that keeps a start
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

// The step list is offered only with more than two rows.
inline bool NeedsStepDialog(size_t rows) { return rows > 2; }
// The value of the row whose value equals the chosen item's index (-1: a typed text
// matching no item); found is false when no row has it.
int StepForChoice(const std::vector<int> &values, int chosenIndex, bool &found);

// Held for a whole run command (start or stop) of one device; a second command for the
// same device while one runs gets Acquired() false and must do nothing.
class CommandGuard {
public:
    explicit CommandGuard(const void *device);
    ~CommandGuard();
    CommandGuard(const CommandGuard &) = delete;
    CommandGuard &operator=(const CommandGuard &) = delete;
    bool Acquired() const { return acquired_; }
    static bool Busy(const void *device);

private:
    const void *device_;
    bool acquired_ = false;
};

}  // namespace RunState
