#include "core/AlarmTransition.h"

namespace Alarm {

int Output::State() const
{
    switch (Result) {
    case Outcome::DeviceError: return 2;
    case Outcome::InRange: return 1;
    case Outcome::Above:
    case Outcome::Below: return 3;
    default: return 0;
    }
}

Output Step(const Input &in)
{
    Output out;
    out.AlarmCode = in.AlarmCode;
    out.OpenErrors = in.OpenErrors;
    // A channel that stores no range intervals has opened none in this run.
    out.OpenRange = in.OpenRange == RangeOpen::Unknown && !in.SaveToDB ? RangeOpen::None : in.OpenRange;
    // Each notifier start carries the code it reports; a later start in the same step
    // leaves its own.
    auto email = [&](int code) {
        if (in.Email) {
            out.AlarmCode = code;
            out.StartEmail = true;
        }
        if (in.Sms) {
            out.AlarmCode = code;
            out.StartSms = true;
        }
    };

    switch (in.Read.Type) {
    case Reading::Undecodable:
        out.Result = Outcome::Dropped;
        return out;
    case Reading::DeviceError: {
        const int code = in.Read.Code;
        out.Result = Outcome::DeviceError;
        if (in.Notify && in.Sound && code != kSilentDeviceCode) {
            out.AlarmCode = DeviceFault;
            out.StartSound = true;
        }
        // Every code, 32762 as well, opens one interval and notifies once while the
        // device keeps reporting it.
        if (out.OpenErrors.empty()) {
            if (in.Notify)
                email(code);
            out.OpenErrors.push_back(code);
            out.OpenDeviceError = true;
        } else if (out.OpenErrors.back() != code) {
            // Another code while one is open: its interval opens too; the list keeps
            // the first.
            out.OpenDeviceError = true;
        }
        return out;
    }
    case Reading::Value:
        break;
    }

    if (!out.OpenErrors.empty()) {
        // The device error has ended.
        if (in.Notify)
            email(NoAlarm);
        out.CloseDeviceErrors = true;
        out.OpenErrors.clear();
        out.OpenRange = RangeOpen::None;  // closed with them
    }
    if (!in.Notify) {
        out.Result = Outcome::Stored;
        return out;
    }
    const double v = in.Read.Measured;
    // The range intervals of a side the value is no longer on end with this value.
    auto leave = [&](RangeOpen side) {
        if (out.OpenRange != side && out.OpenRange != RangeOpen::Unknown)
            return;
        (side == RangeOpen::Above ? out.CloseAbove : out.CloseBelow) = true;
    };
    auto range = [&](Outcome o, int code, float limit) {
        const RangeOpen side = code == AboveRange ? RangeOpen::Above : RangeOpen::Below;
        leave(side == RangeOpen::Above ? RangeOpen::Below : RangeOpen::Above);
        // Its own side's interval opens, or one opened before goes on while saving is off.
        if (in.SaveToDB || out.OpenRange == side)
            out.OpenRange = side;
        else
            out.OpenRange = RangeOpen::None;
        out.Result = o;
        // E-mail and SMS when the alarm begins; the sound at every such value.
        if (out.AlarmCode != code)
            email(code);
        if (in.Sound) {
            out.AlarmCode = code;
            out.StartSound = true;
        }
        if (in.SaveToDB) {
            out.RangeCode = code;
            out.RangeLimit = limit;
        }
    };
    // Both comparisons are strict; a value that is not a number is in range.
    if (v > double(in.RangeHi)) {
        range(Outcome::Above, AboveRange, in.RangeHi);
    } else if (v < double(in.RangeLo)) {
        range(Outcome::Below, BelowRange, in.RangeLo);
    } else {
        out.Result = Outcome::InRange;
        // The range alarm ends: so does its interval.
        leave(RangeOpen::Above);
        leave(RangeOpen::Below);
        out.OpenRange = RangeOpen::None;
        if (out.AlarmCode == BelowRange || out.AlarmCode == AboveRange)
            email(NoAlarm);
    }
    return out;
}

}  // namespace Alarm
