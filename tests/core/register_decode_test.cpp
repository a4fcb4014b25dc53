/*
 * Checks how RegisterDecode turns raw 16-bit register words into numbers and error-code
 * candidates. Each case builds the words for a known value, packs them with Assemble using the
 * case's word order and byte order, then passes the packed value to Decode or CandidateCode. The
 * expected results fix the rules: integer types are divided by the divider, and float and double
 * are rounded to the divider's count of decimals.
 */
#include "core/Managers.h"
#include "core/StoreValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Four registers in the order the device would send them; types narrower than 64 bits leave the
// trailing words zero.
struct Words {
    uint16_t w[4];
};

// Splits the IEEE bits of f into a high and a low word, e.g. 1.0f (0x3F800000) gives hi 0x3F80 and
// lo 0x0000. With intel set, the two bytes inside each word are swapped (0x3F80 becomes 0x803F).
// With orderHi set, the low word goes first.
Words floatWords(float f, bool orderHi, bool intel)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    uint16_t hi = uint16_t(bits >> 16), lo = uint16_t(bits);
    if (intel) {
        hi = uint16_t((hi << 8) | (hi >> 8));
        lo = uint16_t((lo << 8) | (lo >> 8));
    }
    return orderHi ? Words{{lo, hi, 0, 0}} : Words{{hi, lo, 0, 0}};
}

// Splits the 64 bits into four words, a the most significant. With orderHi set, the word order is
// reversed. Bytes are never swapped, matching the "double ignores intel" case.
Words doubleWords(double d, bool orderHi)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const uint16_t a = uint16_t(bits >> 48), b = uint16_t(bits >> 32), c = uint16_t(bits >> 16), e = uint16_t(bits);
    return orderHi ? Words{{e, c, b, a}} : Words{{a, b, c, e}};
}

}  // namespace

TEST(RegisterDecodeTest, EveryTypeOrderAndDivider)
{
    struct Case {
        const char *name;
        int type;
        bool orderHi, intel;
        double divider;
        Words w;
        double want;
    };
    // Worked examples: 0xFF9C as i16 is -100, and divided by 10 gives -10. {0x0002,0x0001} read
    // low word first is 0x00010002 = 65538, and halved gives 32769. A divider of 0 acts as 1. For
    // float and double the divider is a decimal count with halves rounded away from zero, so
    // -2.46f with divider 1 gives -2.5 and 12345.678951 with divider 4 gives 12345.679.
    const Case cases[] = {
        {"u16", RegUInt16, false, false, 1, {{0xFFF0, 0, 0, 0}}, 65520},
        {"u16 divider 0 counts as 1", RegUInt16, false, false, 0, {{1234, 0, 0, 0}}, 1234},
        {"i16 negative / 10", RegInt16, false, false, 10, {{0xFF9C, 0, 0, 0}}, -10},
        {"enum", RegEnum, false, false, 1, {{3, 0, 0, 0}}, 3},
        {"text takes its first word", RegText, false, false, 1, {{'A', 'B', 0, 0}}, 65},
        {"i32 high word first", RegInt32, false, false, 1, {{0x0001, 0x86A0, 0, 0}}, 100000},
        {"i32 / 100", RegInt32, false, false, 100, {{0x0001, 0x86A0, 0, 0}}, 1000},
        {"i32 low word first: negative", RegInt32, true, false, 1, {{0x0001, 0x86A0, 0, 0}}, double(int32_t(0x86A00001))},
        {"i32 intel bytes", RegInt32, false, true, 1, {{0x0100, 0xA086, 0, 0}}, 100000},
        {"u32", RegUInt32, false, false, 1, {{0xFFFF, 0xFFFE, 0, 0}}, 4294967294.0},
        {"u32 / 2 low first", RegUInt32, true, false, 2, {{0x0002, 0x0001, 0, 0}}, 32769},
        {"float one decimal by default", RegFloat, false, false, 1, floatWords(23.46f, false, false), 23.5},
        {"float negative half away", RegFloat, false, false, 1, floatWords(-2.46f, false, false), -2.5},
        {"float three decimals", RegFloat, false, false, 3, floatWords(3.14159f, false, false), 3.142},
        {"float low first", RegFloat, true, false, 1, floatWords(-7.25f, true, false), -7.3},
        {"float intel", RegFloat, false, true, 2, floatWords(1.2345f, false, true), 1.23},
        {"float intel low first", RegFloat, true, true, 2, floatWords(-1.236f, true, true), -1.24},
        {"double", RegDouble, false, false, 4, doubleWords(12345.678951, false), 12345.679},
        {"double low first", RegDouble, true, false, 1, doubleWords(-0.05, true), -0.1},
        {"double ignores intel", RegDouble, false, true, 2, doubleWords(2.125, false), 2.13},
        {"unknown type as u16", 0, false, false, 1, {{0x8000, 0, 0, 0}}, 32768},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Assemble only packs the words; the divider and the rounding are applied by Decode alone.
        const uint64_t raw = RegisterDecode::Assemble(c.type, c.orderHi, c.intel, c.w.w);
        double v = 0;
        ASSERT_TRUE(RegisterDecode::Decode(c.type, c.divider, raw, v));
        // The tolerance is relative (1e-9 of the larger of 1 and |want|), so the u32 value near
        // 4.29e9 still gets a tight but reachable bound.
        EXPECT_NEAR(v, c.want, 1e-9 * std::max(1.0, std::fabs(c.want)));
    }
}

// Decode reports failure instead of a value when the float or double pattern is NaN or infinite.
TEST(RegisterDecodeTest, NotFiniteValuesEndTheStore)
{
    const float nan = std::nanf("");
    Words w = floatWords(nan, false, false);
    double v = 0;
    EXPECT_FALSE(RegisterDecode::Decode(RegFloat, 1, RegisterDecode::Assemble(RegFloat, false, false, w.w), v));
    w = doubleWords(INFINITY, false);
    EXPECT_FALSE(RegisterDecode::Decode(RegDouble, 1, RegisterDecode::Assemble(RegDouble, false, false, w.w), v));
}

TEST(RegisterDecodeTest, ErrorCodeCandidates)
{
    struct Case {
        const char *name;
        int type;
        bool orderHi;
        Words w;
        bool candidate;
        int code;
    };
    // The code is taken from the value's low word with its top bit cleared: w1 when the high word
    // comes first, w0 when the low word does. For double it is w3 or w0. Signed 16-bit values with
    // the top bit set, such as 0xFFF5 = -11, are not candidates, while the same pattern read as
    // unsigned yields 0x7FF5. An ordinary value such as 100 is still a candidate.
    const Case cases[] = {
        {"u16 top bit cleared", RegUInt16, false, {{0xFFF5, 0, 0, 0}}, true, 0x7FF5},
        {"i16 -11 is not a code", RegInt16, false, {{0xFFF5, 0, 0, 0}}, false, 0},
        {"i16 0x7FF5 is", RegInt16, false, {{0x7FF5, 0, 0, 0}}, true, 0x7FF5},
        {"i16 0x7FFB is not", RegInt16, false, {{0x7FFB, 0, 0, 0}}, false, 0},
        {"i32 low word is w1", RegInt32, false, {{0x1234, 0x7FF3, 0, 0}}, true, 0x7FF3},
        {"i32 low first: w0", RegInt32, true, {{0x7FF4, 0x1234, 0, 0}}, true, 0x7FF4},
        {"float low word w1", RegFloat, false, {{0, 0xFFFA, 0, 0}}, true, 0x7FFA},
        {"double low word w3", RegDouble, false, {{1, 2, 3, 0x7FF0}}, true, 0x7FF0},
        {"double low first: w0", RegDouble, true, {{0x7FF1, 2, 3, 4}}, true, 0x7FF1},
        {"u16 ordinary value", RegUInt16, false, {{100, 0, 0, 0}}, true, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // -1 marks an untouched code; it is only compared when CandidateCode returns true.
        int code = -1;
        const bool got = RegisterDecode::CandidateCode(c.type, RegisterDecode::Assemble(c.type, c.orderHi, false, c.w.w), code);
        EXPECT_EQ(got, c.candidate);
        if (got) {
            EXPECT_EQ(code, c.code);
        }
    }
}
