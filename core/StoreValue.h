#pragma once

// Decoding of a channel's register words and the services of the measurement store
// (KlChannel::StoreValue, KlChannel::HasMonitorRow and UpdateChartWindow are defined in
// StoreValue.cpp).

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

namespace RegisterDecode {

// The raw value of a channel's words by stored type, byte order (FormatIntel: the bytes
// of each word swapped, types 5..7 only) and word order (OrderHi: the first word is the
// least significant).
uint64_t Assemble(int storedType, bool orderHi, bool formatIntel, const uint16_t *w);
// The device error code a raw value may carry: its low 16 bits with the top bit cleared;
// for type 2 only when the low 16 bits, read as signed, lie in 0x7FF0..0x7FFA.
bool CandidateCode(int storedType, uint64_t raw, int &code);
// The measured value: integers divided by the divider (at least 1), single and double
// values rounded to trunc(divider) decimals, halves away from zero. False when the
// rounding meets a value that is not finite.
bool Decode(int storedType, double divider, uint64_t raw, double &value);
// x rounded to n decimals, halves away from zero, in extended precision.
bool RoundHalfAway(long double x, int n, double &out);

}  // namespace RegisterDecode

// Numbers in node, monitor and status texts: general format, 15 significant digits, the
// user's decimal separator.
QString GeneralFloatText(double v);

// The main chart's time axis, set by the main window (TZARVI_MAIN::UpdateChartPeriod and
// the axis of DBChartMain); empty: no chart.
extern std::function<void()> UpdateChartWindowHook;
void UpdateChartWindow();

// The monitor's value colour ([Monitor] FontValueColor), 0xRRGGBB; set by the main window.
extern unsigned MonitorValueColor;
