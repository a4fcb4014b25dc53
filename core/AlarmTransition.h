#pragma once

// The alarm state machine of the measurement store (KlChannel::StoreValue) as a pure
// function: what one decoded reading does to a channel's alarm code, its open device-
// error intervals and its notifiers, given the channel's switches and working range.
// The store decodes the words first, then asks Step, then carries out what it says
// (database writes, timers, texts, painting).

#include <vector>

namespace Alarm {

// Codes a channel's AlarmCode takes (besides a device's own error codes).
enum Code : int {
    NoAlarm = 0,
    DeviceFault = 32762,  // a device error value (sound)
    BelowRange = 32763,
    AboveRange = 32764,
    NoAnswer = 32765,     // the worker's failure of a job (device and channel)
};
// The one device error code that never starts the sound.
inline constexpr int kSilentDeviceCode = 0x7FF0;

// Which range interval of a channel is open in ERRORS_LOG. Unknown: the channel has not
// seen a range check in this run, and an earlier run may have left one of either side.
enum class RangeOpen { None, Above, Below, Unknown };

struct Reading {
    enum Kind {
        DeviceError,  // Code: a device error code found in the error table
        Value,        // Measured: the decoded value
        Undecodable,  // a float or double that could not be rounded: dropped
    };
    Kind Type = Value;
    int Code = 0;
    double Measured = 0;
};

struct Input {
    Reading Read;
    bool Notify = true;
    int AlarmCode = 0;
    std::vector<int> OpenErrors;  // codes of the open device-error intervals, oldest first
    RangeOpen OpenRange = RangeOpen::None;
    bool Sound = false, Email = false, Sms = false;
    bool SaveToDB = true;
    float RangeHi = 500.0f, RangeLo = -50.0f;
};

// The state and status the reading leaves on the channel.
enum class Outcome {
    DeviceError,  // state 2, the error's text
    Stored,       // a value without notify: state and texts left as they were
    InRange,      // state 1
    Above,        // state 3, "above the range" text
    Below,        // state 3, "below the range" text
    Dropped,      // undecodable: nothing more happens
};

struct Output {
    Outcome Result = Outcome::Dropped;
    int AlarmCode = 0;            // the code the started notifiers report
    std::vector<int> OpenErrors;  // after the reading
    RangeOpen OpenRange = RangeOpen::None;
    bool StartSound = false, StartEmail = false, StartSms = false;
    // Error intervals, in this order: the reading's device error opened; every open
    // interval closed up to now; the open range intervals of the side the value is not
    // on closed (AboveRange, BelowRange); a range interval opened (code AboveRange or
    // BelowRange, value the limit).
    bool OpenDeviceError = false;
    bool CloseDeviceErrors = false;
    bool CloseAbove = false, CloseBelow = false;
    int RangeCode = 0;
    float RangeLimit = 0;
    // The channel's state (1, 2, 3) for SetState; 0: left as it is.
    int State() const;
};

Output Step(const Input &in);

}  // namespace Alarm
