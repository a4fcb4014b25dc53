/*
 * Converts raw Modbus register words into a displayed number or device error text, and converts
 * commands and slider positions into the words to write. DecodeRegisterValue builds the raw bits
 * with RegisterDecode::Assemble. It divides integer types by the divider, rounds single and double
 * values to the number of decimals the divider gives, and flags a reserved band of raw values as
 * error codes; DecodeChannelValue adds the working-range alarm. SchemeSetPointWords reverses this
 * for a slider, refusing values that would read back as an error code. Every function is
 * stateless.
 */
#include "comm/SchemeDecode.h"

#include "core/Managers.h"
#include "core/StoreValue.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

int SchemeReadCount(const SchemeRegisterData &reg)
{
    // A text register reads Size registers clamped to 1 .. 256: a Size of 0 reads 1, a Size of 300
    // reads 256.
    if (reg.StoredType == RegText)
        return std::clamp(reg.Size, 1, 256);
    // The 32-bit types take two 16-bit words and a double takes four; every other type takes one.
    return reg.StoredType == RegInt32 || reg.StoredType == RegUInt32 || reg.StoredType == RegFloat ? 2
           : reg.StoredType == RegDouble                                                            ? 4
                                                                                                    : 1;
}

QString SchemeErrorText(int code)
{
    if (code == 0x7FF0)
        return QStringLiteral("Off");
    // Any other code is shown relative to 0x7FF0: 0x7FF3 gives "Err.3".
    return QStringLiteral("Err.%1").arg(code - 0x7FF0);
}

namespace {

// x rounded to d decimals (d < 0: to tens, hundreds ...), halves away from zero, through
// a 64-bit integer as the device's decimals are meant: false when x is not finite or the
// scaled value does not fit.
bool roundTo(long double x, int d, double &out)
{
    if (!std::isfinite(x))
        return false;
    // Only |d| picks the power; the sign of d picks multiply or divide below.
    const long double p = std::pow(10.0L, std::abs(d));  // exact for the decimals in use
    const long double scaled = d >= 0 ? x * p : x / p;
    // Halves go away from zero before truncating: x = 1.25 with d = 1 gives 12.5, then 13.0, then
    // 1.3; x = -25 with d = -1 gives -2.5, then -3.0, then -30.
    const long double shifted = scaled >= 0 ? scaled + 0.5L : scaled - 0.5L;
    // Refuses any scaled magnitude that reaches the int64 limit, so the rounding always stays
    // within that range.
    if (!std::isfinite(shifted) || std::fabs(shifted) >= 9223372036854775807.0L)
        return false;
    const long double r = std::trunc(shifted);
    const long double back = d >= 0 ? r / p : r * p;
    if (!std::isfinite(back))
        return false;
    out = double(back);
    return true;
}

int decimalsOf(double divider)
{
    // Beyond these the rounding has nothing left to keep (or fails on its own).
    return int(std::trunc(std::clamp(divider, -400.0, 400.0)));
}

}  // namespace

DecodeOutcome DecodeRegisterValue(const SchemeRegisterData &reg, const uint16_t *words, DecodedValue &out)
{
    // Starts from defaults so a Failed result leaves no value behind.
    out = DecodedValue();
    const uint64_t raw = RegisterDecode::Assemble(reg.StoredType, reg.OrderHi, reg.FormatIntel, words);
    // A zero divider is read as 1 rather than dividing by zero.
    const double divider = reg.Divider == 0 ? 1.0 : reg.Divider;
    bool code = false;
    switch (reg.StoredType) {
    case RegInt16: {
        const int16_t v = int16_t(uint16_t(raw));
        // The error-code test uses the raw integer before scaling; when it matches, the scaled
        // value is replaced further down.
        code = v >= 0x7FF0 && v <= 0x7FFA;
        out.Value = v / divider;
        break;
    }
    case RegInt32: {
        const int32_t v = int32_t(uint32_t(raw));
        code = v >= 0x7FFFFFF0 && v <= 0x7FFFFFFA;
        out.Value = v / divider;
        break;
    }
    case RegUInt32: {
        const uint32_t v = uint32_t(raw);
        code = v >= 0xFFFFFFF0u && v <= 0xFFFFFFFAu;
        out.Value = v / divider;
        break;
    }
    case RegFloat: {
        const uint32_t bits = uint32_t(raw);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        // For single and double values the divider selects decimals instead of dividing; NaN,
        // infinity or an out-of-range value gives Failed with out reset.
        if (!roundTo(f, decimalsOf(divider), out.Value)) {
            out = DecodedValue();
            return DecodeOutcome::Failed;
        }
        break;
    }
    case RegDouble: {
        double x;
        std::memcpy(&x, &raw, sizeof x);
        if (!roundTo(x, decimalsOf(divider), out.Value)) {
            out = DecodedValue();
            return DecodeOutcome::Failed;
        }
        break;
    }
    // Every other stored type, a text register included, reads its first word as unsigned.
    default: {
        const uint16_t v = uint16_t(raw);
        code = v >= 0xFFF0 && v <= 0xFFFA;
        out.Value = v / divider;
        break;
    }
    }
    if (code) {
        out.Value = 0;
        out.Alarm = true;
        // Masking with 0x7FFF maps each type's band onto 0x7FF0 .. 0x7FFA: 0x7FFFFFF3, 0xFFFFFFF3
        // and 0xFFF3 all give 0x7FF3, which is shown as "Err.3".
        out.ErrorText = SchemeErrorText(int(raw & 0x7FFF));
        out.Text = out.ErrorText;
        return DecodeOutcome::ErrorCode;
    }
    out.Text = GeneralFloatText(out.Value);
    return DecodeOutcome::Number;
}

DecodeOutcome DecodeChannelValue(const SchemeRegisterData &reg, float rangeHi, float rangeLo, const uint16_t *words,
                                 DecodedValue &out)
{
    const DecodeOutcome r = DecodeRegisterValue(reg, words, out);
    // The limits themselves count as good; error codes and failures keep the Alarm their decode
    // gave.
    if (r == DecodeOutcome::Number)
        out.Alarm = out.Value > double(rangeHi) || out.Value < double(rangeLo);
    return r;
}

int SchemeTruncated(double value)
{
    if (std::isnan(value))
        return -1;
    if (value >= double(INT_MAX))
        return INT_MAX;
    if (value <= double(INT_MIN))
        return INT_MIN;
    return int(std::trunc(value));
}

int SchemeItemIndex(const std::vector<int> &itemValues, double value)
{
    // A value outside the int range is rejected before converting it, because that conversion
    // would be undefined.
    if (!std::isfinite(value) || std::trunc(value) > double(INT_MAX) || std::trunc(value) < double(INT_MIN))
        return -1;
    const int v = int(std::trunc(value));
    // -1 never selects an item, even when itemValues contains it.
    if (v == -1)
        return -1;
    const auto it = std::find(itemValues.begin(), itemValues.end(), v);
    return it == itemValues.end() ? -1 : int(it - itemValues.begin());
}

uint8_t Cp1251Code(char16_t c)
{
    if (c < 0x80)
        return uint8_t(c);
    // This block is contiguous: 0x0410 maps to 0xC0 and 0x044F maps to 0xFF.
    if (c >= 0x0410 && c <= 0x044F)
        return uint8_t(0xC0 + (c - 0x0410));
    // 0x80 .. 0xBF; 0x98 has no character.
    static const char16_t kHigh[64] = {
        0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
        0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFF, 0x2122,
        0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
        0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
        0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    };
    // Table index i stands for code 0x80 + i; a character found nowhere becomes '?'.
    for (int i = 0; i < 64; ++i)
        if (kHigh[i] == c)
            return uint8_t(0x80 + i);
    return uint8_t('?');
}

bool SchemeWriteWords(int storedType, int32_t value, const QString &text, std::vector<uint16_t> &words)
{
    words.clear();
    if (storedType != RegText) {
        // Only the low 16 bits are written: 70000 becomes 4464.
        words.push_back(uint16_t(uint32_t(value) & 0xFFFF));
        return true;
    }
    // 255 characters plus the terminating 0 fill the 256 registers a text read allows.
    if (text.size() > kSchemeMaxText)
        return false;
    for (QChar c : text)
        words.push_back(uint16_t(int16_t(int8_t(Cp1251Code(c.unicode())))));
    words.push_back(0);
    return true;
}

namespace {

uint16_t swapped(uint16_t v)
{
    // Swaps the two bytes: 0x1234 becomes 0x3412.
    return uint16_t((v << 8) | (v >> 8));
}

// Two words of a 32-bit pattern, laid out as RegisterDecode::Assemble reads them.
void put32(const SchemeRegisterData &reg, uint32_t v, std::vector<uint16_t> &words)
{
    const uint16_t hi = uint16_t(v >> 16);
    const uint16_t lo = uint16_t(v);
    // OrderHi puts the low word first; FormatIntel then swaps the bytes within each word.
    uint16_t a = reg.OrderHi ? lo : hi;
    uint16_t b = reg.OrderHi ? hi : lo;
    if (reg.FormatIntel) {
        a = swapped(a);
        b = swapped(b);
    }
    words = {a, b};
}

}  // namespace

bool SchemeSetPointWords(const SchemeRegisterData &reg, int position, std::vector<uint16_t> &words)
{
    words.clear();
    switch (reg.StoredType) {
    case RegFloat: {
        // The position itself is stored, not scaled; decoding rounds to the divider's decimals, so
        // the integer reads back unchanged.
        const float f = float(position);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        put32(reg, bits, words);
        return true;
    }
    case RegDouble: {
        const double x = position;
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        words.assign(4, 0);
        for (int i = 0; i < 4; ++i)
            words[size_t(reg.OrderHi ? 3 - i : i)] = uint16_t(bits >> (48 - 16 * i));
        return true;
    }
    default:
        break;
    }
    const long double divider = reg.Divider == 0 ? 1.0L : (long double)reg.Divider;
    // Position 25 with divider 10 stores 250, which decodes as 250 / 10 = 25.
    const long double scaled = std::round((long double)position * divider);
    // The range that holds the raw value, and the codes in it that read as a device error.
    long double lo = 0, hi = 65535, codeLo = 0xFFF0, codeHi = 0xFFFA;
    switch (reg.StoredType) {
    case RegInt16:
        lo = -32768, hi = 32767, codeLo = 0x7FF0, codeHi = 0x7FFA;
        break;
    case RegInt32:
        lo = -2147483648.0L, hi = 2147483647.0L, codeLo = 0x7FFFFFF0, codeHi = 0x7FFFFFFA;
        break;
    case RegUInt32:
        lo = 0, hi = 4294967295.0L, codeLo = 0xFFFFFFF0u, codeHi = 0xFFFFFFFAu;
        break;
    default:
        break;
    }
    // For example, Int16 with position 3277 and divider 10 gives 32770, which is above 32767 and
    // is refused; a value inside the code band would read back as "Off" or "Err.n".
    if (!std::isfinite(scaled) || scaled < lo || scaled > hi || (scaled >= codeLo && scaled <= codeHi))
        return false;
    const int64_t raw = int64_t(scaled);
    if (reg.StoredType == RegInt32 || reg.StoredType == RegUInt32)
        put32(reg, uint32_t(raw), words);
    else
        words = {uint16_t(raw)};
    return true;
}
