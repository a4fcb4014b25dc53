// The measurement store's alarm transition as a table: a reading (device error, value,
// undecodable), the channel's alarm code, open intervals and switches in; the alarm code,
// the notifiers started, the interval operations and the outcome out.

#include "core/AlarmTransition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace Alarm;

// One table row: the inputs fed to Step, followed by the fields expected in its Output, in the
// same order as the column header of the table.
struct Row {
    const char *name;
    Reading read;
    bool notify;
    int alarmIn;
    std::vector<int> openIn;
    bool sound, email, sms;
    // expected
    Outcome result;
    int alarmOut;
    std::vector<int> openOut;
    bool startSound, startEmail, startSms;
    bool openDeviceError, closeDeviceErrors;
    int rangeCode;
};

// Builds a reading of the given kind with its code and its value; the field that the kind does not
// use is 0.
Reading dev(int code) { return {Reading::DeviceError, code, 0}; }
Reading val(double v) { return {Reading::Value, 0, v}; }
const Reading kBad{Reading::Undecodable, 0, 0};
// The device error code used as the ordinary case in the rows below.
constexpr int kCode = 0x7FF5;
// Y and N keep each row on one line of the table.
constexpr bool Y = true, N = false;

// Working range -50 .. 500; every switch named per row.
const Row kRows[] = {
    // name                                   reading        notify alarm open            snd  mail sms   result               alarm        open          s  e  m  od cd range
    {"value in range, nothing open",          val(20),       Y, 0,          {},            Y, Y, Y, Outcome::InRange,   0,           {},           N, N, N, N, N, 0},
    {"value equal to the upper limit",        val(500),      Y, 0,          {},            Y, Y, Y, Outcome::InRange,   0,           {},           N, N, N, N, N, 0},
    {"above the range: all start",            val(501),      Y, 0,          {},            Y, Y, Y, Outcome::Above,     AboveRange,  {},           Y, Y, Y, N, N, AboveRange},
    {"still above: sound only",               val(600),      Y, AboveRange, {},            Y, Y, Y, Outcome::Above,     AboveRange,  {},           Y, N, N, N, N, AboveRange},
    {"above to below: e-mail again",          val(-51),      Y, AboveRange, {},            Y, Y, Y, Outcome::Below,     BelowRange,  {},           Y, Y, Y, N, N, BelowRange},
    {"below without switches",                val(-51),      Y, 0,          {},            N, N, N, Outcome::Below,     0,           {},           N, N, N, N, N, BelowRange},
    {"back in range: e-mail and SMS, code 0", val(1),        Y, BelowRange, {},            Y, Y, Y, Outcome::InRange,   0,           {},           N, Y, Y, N, N, 0},
    {"back in range without e-mail: kept",    val(1),        Y, AboveRange, {},            Y, N, N, Outcome::InRange,   AboveRange,  {},           N, N, N, N, N, 0},
    {"NaN is in range",                       val(NAN),      Y, 0,          {},            Y, Y, Y, Outcome::InRange,   0,           {},           N, N, N, N, N, 0},
    {"device error: sound then e-mail code",  dev(kCode),    Y, 0,          {},            Y, Y, N, Outcome::DeviceError, kCode,     {kCode},      Y, Y, N, Y, N, 0},
    {"device error again: sound only",        dev(kCode),    Y, kCode,      {kCode},       Y, Y, Y, Outcome::DeviceError, DeviceFault, {kCode},    Y, N, N, N, N, 0},
    {"another device code: interval only",    dev(0x7FF3),   Y, kCode,      {kCode},       N, Y, Y, Outcome::DeviceError, kCode,     {kCode},      N, N, N, Y, N, 0},
    {"silent code 0x7FF0: no sound",          dev(0x7FF0),   Y, 0,          {},            Y, Y, Y, Outcome::DeviceError, 0x7FF0,    {0x7FF0},     N, Y, Y, Y, N, 0},
    {"fault code: opens, e-mail once",        dev(DeviceFault), Y, 0,       {},            N, Y, Y, Outcome::DeviceError, DeviceFault, {DeviceFault}, N, Y, Y, Y, N, 0},
    {"fault code goes on: nothing new",       dev(DeviceFault), Y, DeviceFault, {DeviceFault}, N, Y, Y, Outcome::DeviceError, DeviceFault, {DeviceFault}, N, N, N, N, N, 0},
    {"fault code ends: e-mail, code 0",       val(5),        Y, DeviceFault, {DeviceFault}, N, Y, Y, Outcome::InRange, 0,         {},           N, Y, Y, N, Y, 0},
    {"error ends: e-mail, code 0, closed",    val(5),        Y, DeviceFault, {kCode},      Y, Y, Y, Outcome::InRange,   0,           {},           N, Y, Y, N, Y, 0},
    {"error ends into an alarm",              val(900),      Y, kCode,      {kCode},       Y, Y, N, Outcome::Above,     AboveRange,  {},           Y, Y, N, N, Y, AboveRange},
    {"no notify: error opens, nothing starts", dev(kCode),   N, 0,          {},            Y, Y, Y, Outcome::DeviceError, 0,         {kCode},      N, N, N, Y, N, 0},
    {"no notify: error closes, no range",     val(900),      N, 0,          {kCode},       Y, Y, Y, Outcome::Stored,    0,           {},           N, N, N, N, Y, 0},
    {"undecodable: nothing changes",          kBad,          Y, 0,          {kCode, DeviceFault}, Y, Y, Y, Outcome::Dropped, 0,       {kCode, DeviceFault}, N, N, N, N, N, 0},
};

}  // namespace

TEST(AlarmTransition, Table)
{
    // Each row builds a fresh Input. Among the cases, 500 itself is in range, NaN counts as in
    // range, and a repeated device error whose code is already open reports DeviceFault as the
    // alarm code.
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        Input in;
        in.Read = r.read;
        in.Notify = r.notify;
        in.AlarmCode = r.alarmIn;
        in.OpenErrors = r.openIn;
        in.Sound = r.sound;
        in.Email = r.email;
        in.Sms = r.sms;
        // SaveToDB is true in every row, so a range code appears whenever notify is on and the
        // value leaves -50..500.
        in.SaveToDB = true;
        in.RangeHi = 500;
        in.RangeLo = -50;
        const Output out = Step(in);
        EXPECT_EQ(out.Result, r.result);
        EXPECT_EQ(out.AlarmCode, r.alarmOut);
        EXPECT_EQ(out.OpenErrors, r.openOut);
        EXPECT_EQ(out.StartSound, r.startSound);
        EXPECT_EQ(out.StartEmail, r.startEmail);
        EXPECT_EQ(out.StartSms, r.startSms);
        EXPECT_EQ(out.OpenDeviceError, r.openDeviceError);
        EXPECT_EQ(out.CloseDeviceErrors, r.closeDeviceErrors);
        EXPECT_EQ(out.RangeCode, r.rangeCode);
        // RangeLimit is checked only in range rows: it is 500 above the range and -50 below it.
        if (r.rangeCode == AboveRange) {
            EXPECT_FLOAT_EQ(out.RangeLimit, 500);
        }
        if (r.rangeCode == BelowRange) {
            EXPECT_FLOAT_EQ(out.RangeLimit, -50);
        }
    }
}

TEST(AlarmTransition, RangeIntervalsOnlyWhenSaved)
{
    Input in;
    in.Read = {Reading::Value, 0, 1000};
    in.SaveToDB = false;
    // Without saving, the value still counts as above the range, but no range code for an interval
    // is set.
    const Output out = Step(in);
    EXPECT_EQ(out.Result, Outcome::Above);
    EXPECT_EQ(out.RangeCode, 0);
    EXPECT_EQ(out.State(), 3);
    in.Notify = false;
    EXPECT_EQ(Step(in).State(), 0);  // without notify the state is left as it is
}

// A range interval ends when the value leaves its side: back into the range or over to
// the other side. What an earlier run may have left open is closed at the first check.
TEST(AlarmTransition, RangeIntervalsEnd)
{
    using R = RangeOpen;
    // openIn and openOut give the side whose range interval is open, where Unknown means not yet
    // checked. closeAbove and closeBelow ask Step to close that side's interval.
    struct RangeRow {
        const char *name;
        Reading read;
        bool notify, save;
        R openIn;
        std::vector<int> errorsIn;
        // expected
        R openOut;
        bool closeAbove, closeBelow;
        int rangeCode;
    };
    // The rows show that Unknown closes both sides when the value is in range and only the other
    // side when it is out of range. A device error leaves an above interval open. When open errors
    // end, the range interval closes along with them, and a value still above the range opens it
    // again through rangeCode.
    const RangeRow rows[] = {
        {"goes above: opens",                     val(600), Y, Y, R::None,    {},      R::Above, N, N, AboveRange},
        {"stays above: goes on",                  val(600), Y, Y, R::Above,   {},      R::Above, N, N, AboveRange},
        {"back from above: closed",               val(20),  Y, Y, R::Above,   {},      R::None,  Y, N, 0},
        {"back from below: closed",               val(20),  Y, Y, R::Below,   {},      R::None,  N, Y, 0},
        {"above to below: one ends, one opens",   val(-60), Y, Y, R::Above, {}, R::Below, Y, N, BelowRange},
        {"in range, nothing open",                val(20),  Y, Y, R::None,    {},      R::None,  N, N, 0},
        {"first check in range: either may be",   val(20),  Y, Y, R::Unknown, {},      R::None,  Y, Y, 0},
        {"first check above: below may be",       val(600), Y, Y, R::Unknown, {},      R::Above, N, Y, AboveRange},
        {"first check, nothing saved",            val(20),  Y, N, R::Unknown, {},      R::None,  N, N, 0},
        {"saving off: back in range closes",      val(20),  Y, N, R::Above,   {},      R::None,  Y, N, 0},
        {"saving off: still above, stays",        val(600), Y, N, R::Above,   {},      R::Above, N, N, 0},
        {"saving off: nothing opens",             val(600), Y, N, R::None,    {},      R::None,  N, N, 0},
        {"no notify: no range check",             val(20),  N, Y, R::Above,   {},      R::Above, N, N, 0},
        {"device error: stays open",              dev(kCode), Y, Y, R::Above, {},      R::Above, N, N, 0},
        {"error ends in range: closed with it",   val(20),  Y, Y, R::Above,   {kCode}, R::None,  N, N, 0},
        {"error ends above: opens anew",          val(600), Y, Y, R::Above,   {kCode}, R::Above, N, N, AboveRange},
    };
    // Sound, Email and Sms keep their defaults here, because these rows check only the interval
    // fields.
    for (const RangeRow &r : rows) {
        SCOPED_TRACE(r.name);
        Input in;
        in.Read = r.read;
        in.Notify = r.notify;
        in.SaveToDB = r.save;
        in.OpenRange = r.openIn;
        in.OpenErrors = r.errorsIn;
        in.RangeHi = 500;
        in.RangeLo = -50;
        const Output out = Step(in);
        EXPECT_EQ(out.OpenRange, r.openOut);
        EXPECT_EQ(out.CloseAbove, r.closeAbove);
        EXPECT_EQ(out.CloseBelow, r.closeBelow);
        EXPECT_EQ(out.RangeCode, r.rangeCode);
        // Every row expects open device errors to be closed exactly when some were passed in,
        // because each such row has a value reading.
        EXPECT_EQ(out.CloseDeviceErrors, !r.errorsIn.empty());
    }
}
