/*
 * Turns register words into numbers: Assemble joins the words of a stored type into one raw 64-bit
 * value, and Decode reinterprets that value by type and scales it. Integers are divided by the
 * divider; float and double take its truncated value as a count of decimals for RoundHalfAway.
 */
#include "core/StoreValue.h"
#include "core/Managers.h"
#include "core/ShownTime.h"

#include <QLocale>

#include <cmath>
#include <cstring>

namespace RegisterDecode {

namespace {
uint16_t swapBytes(uint16_t v) { return uint16_t((v << 8) | (v >> 8)); }
}  // namespace

uint64_t Assemble(int storedType, bool orderHi, bool formatIntel, const uint16_t *w)
{
    if (storedType == RegDouble) {
        if (!orderHi)
            return (uint64_t(w[0]) << 48) | (uint64_t(w[1]) << 32) | (uint64_t(w[2]) << 16) | w[3];
        return (uint64_t(w[3]) << 48) | (uint64_t(w[2]) << 32) | (uint64_t(w[1]) << 16) | w[0];
    }
    if (storedType == RegInt32 || storedType == RegUInt32 || storedType == RegFloat) {
        uint16_t a = w[0], b = w[1];
        if (formatIntel) {
            a = swapBytes(a);
            b = swapBytes(b);
        }
        // Example: w = {0x1234, 0x5678} gives 0x12345678, or 0x56781234 with orderHi; formatIntel
        // first swaps each word's bytes, so 0x1234 becomes 0x3412.
        return orderHi ? (uint64_t(b) << 16) | a : (uint64_t(a) << 16) | b;
    }
    // Other types occupy one register.
    return w[0];
}

bool CandidateCode(int storedType, uint64_t raw, int &code)
{
    const uint16_t low = uint16_t(raw & 0xFFFF);
    if (storedType == RegInt16) {
        const int16_t s = int16_t(low);
        // Only a signed 16-bit value inside this band can be a code; other types always yield one,
        // from their low 15 bits.
        if (s < 0x7FF0 || s > 0x7FFA)
            return false;
    }
    code = low & 0x7FFF;
    return true;
}

bool RoundHalfAway(long double x, int n, double &out)
{
    if (!std::isfinite(x))
        return false;
    // Scaled by the exact power 10^n (not divided by the inexact 10^-n), so that a value
    // that is exactly a half goes away from zero.
    const long double p = std::pow(10.0L, n);
    // Example: x = 2.5, n = 0 gives trunc(3.0) = 3; x = -2.5 gives -3.
    const long double r = x >= 0 ? std::trunc(x * p + 0.5L) / p : std::trunc(x * p - 0.5L) / p;
    if (!std::isfinite(r))
        return false;
    out = double(r);
    return true;
}

bool Decode(int storedType, double divider, uint64_t raw, double &value)
{
    // A divider below 1, zero included, divides by 1.
    const double d = divider < 1 ? 1.0 : divider;
    switch (storedType) {
    case RegInt16:
        value = int16_t(uint16_t(raw)) / d;
        return true;
    case RegInt32:
        value = int32_t(uint32_t(raw)) / d;
        return true;
    case RegUInt32:
        value = uint32_t(raw) / d;
        return true;
    case RegFloat: {
        const uint32_t bits = uint32_t(raw);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return RoundHalfAway(f, int(std::trunc(d)), value);
    }
    case RegDouble: {
        double x;
        std::memcpy(&x, &raw, sizeof x);
        return RoundHalfAway(x, int(std::trunc(d)), value);
    }
    default:
        value = uint16_t(raw) / d;
        return true;
    }
}

}  // namespace RegisterDecode

QString GeneralFloatText(double v)
{
    return ShownNumber(v, 'g', 15);
}

