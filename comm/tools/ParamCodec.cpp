/*
 * Converts device parameter values between register words, display text, typed text and
 * parameter-file text, choosing each conversion by Info::Type. Encode reverses Decode's word
 * layout. A 32-bit value takes two words whose order OrderHi picks, and FormatIntel also swaps
 * bytes inside each float word. A double takes four words, and text keeps one Latin-1 character in
 * the low byte of each word. Divider scales 16-bit integers when they are shown or typed, and its
 * whole part sets how many decimals floats and doubles are rounded to.
 */
#include "comm/tools/ParamCodec.h"
#include "core/Managers.h"
#include "core/StoreValue.h"
#include "core/TypedNumber.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace Param {

namespace {

// A zero or non-finite divider counts as 1, so scaling never divides by zero or by infinity.
double effectiveDivider(double d)
{
    return d == 0 || !std::isfinite(d) ? 1.0 : d;
}

// The divider's whole part, clamped to 0..15, is the count of decimals kept. Divider 1 keeps 1,
// 2.7 keeps 2, 100 keeps 15, and a negative divider keeps 0.
int decimalsOf(double divider)
{
    if (!std::isfinite(divider))
        return 0;
    const double t = std::trunc(divider);
    return t < 0 ? 0 : t > 15 ? 15 : int(t);
}

QString generalText(double v, QChar sep)
{
    // Uses up to 15 significant digits, then swaps '.' for the interface separator: 0.1 with sep
    // ',' gives "0,1".
    QString s = QString::number(v, 'g', 15);
    if (sep != QLatin1Char('.'))
        s.replace(QLatin1Char('.'), sep);
    return s;
}

bool isSeparator(QChar c, QChar sep)
{
    // '.' and ',' always count as separators, whatever sep is, as well as sep itself.
    return c == QLatin1Char('.') || c == QLatin1Char(',') || c == sep;
}

// A typed decimal times the divider lands a hair beside the whole number it stands for
// (0.29 × 100 is 28.999999999999996): that number is meant, not the one below it. Only
// the decimals the register cannot hold are cut afterwards.
// The register units a typed number says; false when it says a part of a unit.
bool registerUnits(double typed, double divider, double &units)
{
    // The tolerance is relative for large products. Typed 0.29 with divider 100 gives p
    // 28.999999999999996 and units 29, well within tolerance, so it is whole. Typed 0.295 gives
    // 29.5, rounded to 30 with a gap of 0.5, so it is not.
    const double p = typed * divider;
    units = std::round(p);
    return std::fabs(p - units) <= 1e-9 * std::max(1.0, std::fabs(p));
}

// The fewest digits that read back as the very same number ("." and no groups).
template <class F>
QString shortestText(F v)
{
    char buf[64];
    // to_chars without a precision gives the shortest text that reads back exactly. If it fails,
    // 17 significant digits are used instead.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return r.ec == std::errc() ? QString::fromLatin1(buf, int(r.ptr - buf)) : QString::number(double(v), 'g', 17);
}

uint16_t swapBytes(uint16_t w)
{
    // 0x1234 becomes 0x3412.
    return uint16_t((w << 8) | (w >> 8));
}

// Two words of a 32-bit value in register order.
void putRaw32(uint32_t raw, bool orderHi, uint16_t *w)
{
    // 0x12345678 gives words 0x5678, 0x1234 with OrderHi, or 0x1234, 0x5678 without it.
    const uint16_t hi = uint16_t(raw >> 16), lo = uint16_t(raw & 0xFFFF);
    w[0] = orderHi ? lo : hi;
    w[1] = orderHi ? hi : lo;
}

uint32_t get32(const uint16_t *w, bool orderHi)
{
    return orderHi ? (uint32_t(w[1]) << 16) | w[0] : (uint32_t(w[0]) << 16) | w[1];
}

bool latinOnly(const QString &s)
{
    // Text registers hold one byte per character, so any character above U+00FF is refused.
    for (QChar c : s)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

}  // namespace

bool RoundDecimals(double x, int n, double &out)
{
    return RegisterDecode::RoundHalfAway(x, n, out);
}

int WordCount(const Info &r)
{
    if (r.Type == RegText)
        return r.Size < 0 ? 0 : r.Size;
    return WordsPerValueOf(r.Type);
}

bool Decode(const Info &r, const uint16_t *w, int count, Value &out)
{
    // A null buffer passes only with count 0, and that only suffices for a text register of zero
    // words.
    if (count < WordCount(r) || (!w && count > 0))
        return false;
    switch (r.Type) {
    case RegText: {
        QString t;
        for (int i = 0; i < r.Size; ++i) {
            // Only the low byte of each word is a character, and a zero byte ends the text before
            // Size is reached.
            const uint8_t c = uint8_t(w[i] & 0xFF);
            if (c == 0)
                break;
            t.append(QChar(c));
        }
        out.Text = t;
        return true;
    }
    case RegInt32:
        out.Int32 = int32_t(get32(w, r.OrderHi));
        return true;
    case RegUInt32:
        out.UInt32 = get32(w, r.OrderHi);
        return true;
    case RegFloat: {
        // The byte swap is undone on a copy before the words are joined. This reverses Encode,
        // which places the words first and then swaps.
        uint16_t x[2] = {w[0], w[1]};
        if (r.FormatIntel) {
            x[0] = swapBytes(x[0]);
            x[1] = swapBytes(x[1]);
        }
        const uint32_t bits = get32(x, r.OrderHi);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        double rounded;
        // Rounding fails for a non-finite value, and a rounded value beyond the float range also
        // rejects the read.
        if (!RoundDecimals(f, decimalsOf(r.Divider), rounded) || std::fabs(rounded) > FLT_MAX)
            return false;
        out.Float = float(rounded);
        return true;
    }
    case RegDouble: {
        uint64_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            // Words shift in most significant first: without OrderHi w[0] holds the top 16 bits,
            // with OrderHi w[3] does.
            const uint16_t word = r.OrderHi ? w[3 - i] : w[i];
            bits = (bits << 16) | word;
        }
        double d;
        std::memcpy(&d, &bits, sizeof d);
        double rounded;
        if (!RoundDecimals(d, decimalsOf(r.Divider), rounded))
            return false;
        out.Double = rounded;
        return true;
    }
    default:
        out.Int = w[0];
        return true;
    }
}

std::vector<uint16_t> Encode(const Info &r, const Value &v)
{
    // Words past the end of a shorter text stay 0, which Decode reads as the text's end.
    std::vector<uint16_t> w(size_t(WordCount(r)), 0);
    switch (r.Type) {
    case RegText: {
        const QString &t = v.Text;
        for (int i = 0; i < r.Size && i < t.size(); ++i) {
            // The low byte passes through int8_t, so 0x80..0xFF are sign-extended: 'é' (0xE9) is
            // written as 0xFFE9. Decode masks the high byte off again.
            const int8_t c = int8_t(uint8_t(t.at(i).unicode() & 0xFF));
            w[size_t(i)] = uint16_t(int16_t(c));
        }
        break;
    }
    case RegInt32:
        putRaw32(uint32_t(v.Int32), r.OrderHi, w.data());
        break;
    case RegUInt32:
        putRaw32(v.UInt32, r.OrderHi, w.data());
        break;
    case RegFloat: {
        uint32_t bits;
        std::memcpy(&bits, &v.Float, sizeof bits);
        putRaw32(bits, r.OrderHi, w.data());
        if (r.FormatIntel) {
            w[0] = swapBytes(w[0]);
            w[1] = swapBytes(w[1]);
        }
        break;
    }
    case RegDouble: {
        uint64_t bits;
        std::memcpy(&bits, &v.Double, sizeof bits);
        for (int i = 0; i < 4; ++i) {
            const uint16_t word = uint16_t(bits >> (48 - 16 * i));
            w[size_t(r.OrderHi ? 3 - i : i)] = word;
        }
        break;
    }
    default:
        // Only the low 16 bits are written, so an Int of -1 goes out as 0xFFFF.
        w[0] = uint16_t(v.Int & 0xFFFF);
        break;
    }
    return w;
}

QString DisplayText(const Info &r, const Value &v, QChar sep, bool firstChannelParam)
{
    switch (r.Type) {
    case RegUInt16:
    case RegInt16: {
        // On a channel's first parameter, stored values 0x7FF0..0x7FFF show "---" instead of a
        // number.
        if (firstChannelParam && (v.Int & 0xFFF0) == 0x7FF0)
            return QStringLiteral("---");
        // The same stored Int reads by type before the divider is applied. 65535 is 65535 for
        // RegUInt16 but -1 for RegInt16, and 2950 with divider 100 shows 29.5.
        const double raw = r.Type == RegUInt16 ? double(uint16_t(v.Int)) : double(int16_t(uint16_t(v.Int)));
        return generalText(raw / effectiveDivider(r.Divider), sep);
    }
    case RegText:
        return v.Text;
    case RegInt32:
        return QString::number(v.Int32);
    case RegUInt32:
        return QString::number(v.UInt32);
    case RegFloat:
    case RegDouble: {
        double rounded;
        // A non-finite float or double shows the fixed error text instead of a number.
        if (!RoundDecimals(r.Type == RegFloat ? double(v.Float) : v.Double, decimalsOf(r.Divider), rounded))
            return QStringLiteral("Неверное значение");
        return generalText(rounded, sep);
    }
    default:
        return {};
    }
}

Parse FromText(const Info &r, const QString &text, QChar sep, Value &out)
{
    if (text.isEmpty())
        return Parse::Ignored;
    if (r.Type == RegText) {
        if (text.size() > r.Size || !latinOnly(text))
            return Parse::TooLong;
        out.Text = text;
        return Parse::Stored;
    }
    // A lone minus sign is Ignored, not NotANumber.
    if (text == QLatin1String("-"))
        return Parse::Ignored;
    double x;
    if (!ParseTypedNumber(text, x))
        return Parse::NotANumber;
    switch (r.Type) {
    case RegUInt16:
    case RegInt16: {
        double v = 0;
        const bool whole = registerUnits(x, effectiveDivider(r.Divider), v);
        // The range is checked on the rounded units before wholeness. Typed 700 with divider 100
        // gives 70000, above 65535, so OutOfRange.
        const double lo = r.Type == RegUInt16 ? 0 : -32768, hi = r.Type == RegUInt16 ? 65535 : 32767;
        if (!(v >= lo && v <= hi))
            return Parse::OutOfRange;
        if (!whole)
            return Parse::NotWhole;
        out.Int = int32_t(v);
        return Parse::Stored;
    }
    case RegInt32: {
        // The range is tested on the truncated value, then any fraction gives NotWhole: "1.5"
        // truncates to 1, which is in range, but 1 differs from 1.5.
        const double v = std::trunc(x);
        if (!(v >= double(std::numeric_limits<int32_t>::min()) && v <= double(std::numeric_limits<int32_t>::max())))
            return Parse::OutOfRange;
        if (v != x)
            return Parse::NotWhole;
        out.Int32 = int32_t(v);
        return Parse::Stored;
    }
    case RegUInt32: {
        const double v = std::trunc(x);
        if (!(v >= 0 && v <= 4294967295.0))
            return Parse::OutOfRange;
        if (v != x)
            return Parse::NotWhole;
        out.UInt32 = uint32_t(v);
        return Parse::Stored;
    }
    case RegFloat:
        // Only the magnitude is checked, and the value is narrowed to float by rounding. The
        // divider plays no part for floats or doubles.
        if (std::fabs(x) > FLT_MAX)
            return Parse::OutOfRange;
        out.Float = float(x);
        return Parse::Stored;
    case RegDouble:
        out.Double = x;
        return Parse::Stored;
    default:
        return Parse::Ignored;
    }
}

bool KeyAccepted(const Info &r, const QString &currentText, QChar key, QChar sep)
{
    if (r.Type == RegEnum || r.Type == RegText)
        return true;
    if (isSeparator(key, sep)) {
        // A separator is allowed at most once, never in RegUInt16 and never as the first
        // character.
        if (r.Type == RegUInt16 || currentText.isEmpty())
            return false;
        for (QChar c : currentText)
            if (isSeparator(c, sep))
                return false;
        return true;
    }
    // Otherwise only backspace (code 8), minus and digits pass; letters and all other keys are
    // refused.
    return key == QChar(8) || key == QLatin1Char('-') || (key >= QLatin1Char('0') && key <= QLatin1Char('9'));
}

QString FileText(const Info &r, const Value &v)
{
    switch (r.Type) {
    case RegText:
        return v.Text;
    case RegFloat:
        return shortestText(v.Float);
    case RegDouble:
        return shortestText(v.Double);
    case RegInt32:
        return QString::number(v.Int32);
    case RegUInt32:
        // UInt32 is filed as its signed 32-bit reading, so 4294967295 is written as -1, which
        // FromFileText accepts back.
        return QString::number(int32_t(v.UInt32));
    default:
        return QString::number(v.Int);
    }
}

bool FromFileText(const Info &r, const QString &text, Value &out)
{
    if (r.Type == RegText) {
        if (text.size() > r.Size || !latinOnly(text))
            return false;
        out.Text = text;
        return true;
    }
    bool ok = false;
    const QString t = text.trimmed();
    switch (r.Type) {
    case RegFloat:
    case RegDouble: {
        const double x = t.toDouble(&ok);
        if (!ok || !std::isfinite(x) || (r.Type == RegFloat && std::fabs(x) > FLT_MAX))
            return false;
        if (r.Type == RegFloat)
            out.Float = float(x);
        else
            out.Double = x;
        return true;
    }
    case RegInt32: {
        const int v = t.toInt(&ok);
        if (!ok)
            return false;
        out.Int32 = v;
        return true;
    }
    case RegUInt32: {
        // Written as a signed number; the full unsigned range is taken as well.
        const qlonglong v = t.toLongLong(&ok);
        // -1 becomes 4294967295 through the uint32_t conversion. Anything outside
        // -2147483648..4294967295 is refused.
        if (!ok || v < std::numeric_limits<int32_t>::min() || v > 4294967295LL)
            return false;
        out.UInt32 = uint32_t(v);
        return true;
    }
    default: {
        const int v = t.toInt(&ok);
        // One-word types accept the joined signed and unsigned 16-bit range, -32768..65535,
        // whatever the exact type.
        if (!ok || v < -32768 || v > 65535)
            return false;
        out.Int = v;
        return true;
    }
    }
}

bool SameValue(const Info &r, const Value &a, const Value &b)
{
    // Only the field the type uses is compared, unlike Value's operator==, which compares every
    // field.
    switch (r.Type) {
    case RegText:
        return a.Text == b.Text;
    case RegInt32:
        return a.Int32 == b.Int32;
    case RegUInt32:
        return a.UInt32 == b.UInt32;
    case RegFloat:
        // == is used, so a NaN never equals itself and 0.0 equals -0.0.
        return a.Float == b.Float;
    case RegDouble:
        return a.Double == b.Double;
    default:
        return a.Int == b.Int;
    }
}

}  // namespace Param
