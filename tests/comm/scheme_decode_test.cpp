// The scheme refresh's decoding of register words and the words of its writes.

#include "comm/SchemeDecode.h"
#include "core/ShownTime.h"
#include "core/Managers.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

std::vector<uint16_t> floatWords(float f)
{
    uint32_t b;
    // memcpy copies the float's bits into an integer without reinterpreting through a cast; the
    // two 16-bit halves go out high word first, padded to the four words the decoder always reads,
    // so 80.0f gives 0x42A0, 0x0000, 0, 0.
    std::memcpy(&b, &f, 4);
    return {uint16_t(b >> 16), uint16_t(b), 0, 0};
}

// Same split for a double: its 64 bits become four words, most significant first, the layout the
// "high word first" cases expect and the one that OrderHi reverses.
std::vector<uint16_t> doubleWords(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return {uint16_t(b >> 48), uint16_t(b >> 32), uint16_t(b >> 16), uint16_t(b)};
}

// Builds a present register with id 10; the divider defaults to 1 and both order flags to off, so
// each table row states only what it varies.
SchemeRegisterData reg(int type, double divider = 1, bool orderHi = false, bool intel = false)
{
    SchemeRegisterData r;
    r.Present = true;
    r.RegId = 10;
    r.StoredType = type;
    r.Divider = divider;
    r.OrderHi = orderHi;
    r.FormatIntel = intel;
    return r;
}

// One row of the decode table: the register, the words it reads, the expected outcome and text;
// value is checked only when the outcome is Number.
struct DecodeCase {
    const char *name;
    SchemeRegisterData reg;
    std::vector<uint16_t> words;
    DecodeOutcome outcome;
    double value;  // for numbers
    const char *text;
};

}  // namespace

TEST(SchemeDecode, TableOfTypesOrdersAndErrorCodes)
{
    // The C locale makes the decimal separator a dot, so texts such as "-1.6" compare the same on
    // any machine.
    QLocale::setDefault(QLocale::c());
    // Worked rows: 0xFFF0 as int16 is -16, divided by 10 gives -1.6; for type 5, 0x0001, 0x0002
    // high first is 65538, OrderHi makes 0x0002 the high word (2*65536+1 = 131073), FormatIntel
    // swaps the bytes of each word to 0x0100, 0x0200, and a divider of 2 halves 65538 to 32769.
    const DecodeCase cases[] = {
        {"signed 0x7FF5 is an error code", reg(RegInt16), {0x7FF5, 0, 0, 0}, DecodeOutcome::ErrorCode, 0, "Err.5"},
        {"signed 0x7FFA is the last code", reg(RegInt16), {0x7FFA, 0, 0, 0}, DecodeOutcome::ErrorCode, 0, "Err.10"},
        {"signed 0x7FEF is a number", reg(RegInt16), {0x7FEF, 0, 0, 0}, DecodeOutcome::Number, 32751, "32751"},
        {"signed negative", reg(RegInt16, 10), {0xFFF0, 0, 0, 0}, DecodeOutcome::Number, -1.6, "-1.6"},
        {"unsigned 0x7FF5 is a number", reg(RegUInt16, 10), {0x7FF5, 0, 0, 0}, DecodeOutcome::Number, 3275.7, "3275.7"},
        {"unsigned 0xFFF0 is Off", reg(RegUInt16), {0xFFF0, 0, 0, 0}, DecodeOutcome::ErrorCode, 0, "Off"},
        {"unsigned 0xFFFB is a number", reg(RegUInt16), {0xFFFB, 0, 0, 0}, DecodeOutcome::Number, 65531, "65531"},
        {"enumeration reads unsigned", reg(RegEnum), {3, 0, 0, 0}, DecodeOutcome::Number, 3, "3"},
        {"text shows its first register", reg(RegText), {'A', 'B', 0, 0}, DecodeOutcome::Number, 65, "65"},
        {"type 5 high word first", reg(RegInt32), {0x0001, 0x0002, 0, 0}, DecodeOutcome::Number, 65538, "65538"},
        {"type 5 OrderHi", reg(RegInt32, 1, true), {0x0001, 0x0002, 0, 0}, DecodeOutcome::Number, 131073, "131073"},
        {"type 5 FormatIntel", reg(RegInt32, 1, false, true), {0x0001, 0x0002, 0, 0}, DecodeOutcome::Number,
         double(0x01000200), "16777728"},
        {"type 5 with a divider", reg(RegInt32, 2), {0x0001, 0x0002, 0, 0}, DecodeOutcome::Number, 32769, "32769"},
        {"type 5 error code", reg(RegInt32), {0x7FFF, 0xFFF3, 0, 0}, DecodeOutcome::ErrorCode, 0, "Err.3"},
        {"type 5 negative", reg(RegInt32), {0xFFFF, 0xFFFE, 0, 0}, DecodeOutcome::Number, -2, "-2"},
        {"type 6 error code", reg(RegUInt32), {0xFFFF, 0xFFF0, 0, 0}, DecodeOutcome::ErrorCode, 0, "Off"},
        {"type 6 large", reg(RegUInt32), {0xFFFF, 0xFFEF, 0, 0}, DecodeOutcome::Number, 4294967279.0, "4294967279"},
        {"type 7 rounds half away", reg(RegFloat, 2), floatWords(2.345f), DecodeOutcome::Number, 2.35, "2.35"},
        {"type 7 negative", reg(RegFloat, 2), floatWords(-2.345f), DecodeOutcome::Number, -2.35, "-2.35"},
        {"type 7 divider -1 rounds to tens", reg(RegFloat, -1), floatWords(1234.5f), DecodeOutcome::Number, 1230, "1230"},
        {"type 7 0x7FF5 pattern is no code", reg(RegFloat, 0), {0x7FF5, 0, 0, 0}, DecodeOutcome::Failed, 0, ""},
        {"type 7 infinity fails", reg(RegFloat), floatWords(std::numeric_limits<float>::infinity()),
         DecodeOutcome::Failed, 0, ""},
        {"type 7 beyond 64 bits fails", reg(RegFloat, 2), floatWords(1e30f), DecodeOutcome::Failed, 0, ""},
        {"type 11 high word first", reg(RegDouble, 3), doubleWords(-12.3456), DecodeOutcome::Number, -12.346, "-12.346"},
        {"integer divider -1", reg(RegInt16, -1), {5, 0, 0, 0}, DecodeOutcome::Number, -5, "-5"},
    };
    // Every case decodes into a value pre-filled with stale text and 99, so a decoder that left an
    // earlier result in place would fail.
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        DecodedValue v;
        v.Text = QStringLiteral("left over");
        v.Value = 99;
        EXPECT_EQ(DecodeRegisterValue(c.reg, c.words.data(), v), c.outcome);
        EXPECT_EQ(v.Text, QString::fromUtf8(c.text));
        if (c.outcome == DecodeOutcome::Number) {
            EXPECT_DOUBLE_EQ(v.Value, c.value);
        }
        // Alarm and ErrorText are set only for an error code, and then ErrorText equals the shown
        // text, such as "Err.5" or "Off".
        EXPECT_EQ(v.Alarm, c.outcome == DecodeOutcome::ErrorCode);
        EXPECT_EQ(v.ErrorText, c.outcome == DecodeOutcome::ErrorCode ? QString::fromUtf8(c.text) : QString());
        // A failed decode or an error code must also clear Value to 0.
        if (c.outcome != DecodeOutcome::Number) {
            EXPECT_EQ(v.Value, 0);  // nothing of the previous decode
        }
    }
}

TEST(SchemeDecode, DoubleWithOrderHiAndTheInterfaceLanguagesSeparator)
{
    // Reversing the four words gives the low-word-first layout that OrderHi describes, which the
    // decoder must undo to read 2.5 again.
    std::vector<uint16_t> w = doubleWords(2.5);
    std::reverse(w.begin(), w.end());
    DecodedValue v;
    // The separator is taken from the interface language current during the decode: switching back
    // to English after the call leaves the "2,5" already made.
    SetShownLanguage(QStringLiteral("Український"));
    EXPECT_EQ(DecodeRegisterValue(reg(RegDouble, 1, true), w.data(), v), DecodeOutcome::Number);
    SetShownLanguage(QStringLiteral("English"));
    EXPECT_DOUBLE_EQ(v.Value, 2.5);
    EXPECT_EQ(v.Text, QStringLiteral("2,5"));
}

TEST(SchemeDecode, ChannelWorkingRangeLimitsAreGood)
{
    const SchemeRegisterData r = reg(RegInt16);
    struct {
        uint16_t word;
        bool alarm;
    } cases[] = {{100, false}, {101, true}, {uint16_t(-50), false}, {uint16_t(-51), true}, {0x7FF2, true}};
    for (const auto &c : cases) {
        const uint16_t w[4] = {c.word, 0, 0, 0};
        DecodedValue v;
        // The working range is high 100, low -50: each limit itself is no alarm, one step beyond
        // either is, and an error-code word such as 0x7FF2 alarms as well; uint16_t(-50) is the
        // two's-complement word the signed register reads back as -50.
        DecodeChannelValue(r, 100.0f, -50.0f, w, v);
        EXPECT_EQ(v.Alarm, c.alarm) << c.word;
    }
}

TEST(SchemeDecode, NamedValueIndex)
{
    // A duplicate 5 and a -1 let the first-match rule and the never-matching -1 be checked.
    const std::vector<int> items{0, 1, 5, -1, 5};
    EXPECT_EQ(SchemeItemIndex(items, 5), 2);  // the first that matches
    EXPECT_EQ(SchemeItemIndex(items, 5.9), 2);  // truncated toward zero
    EXPECT_EQ(SchemeItemIndex(items, -0.9), 0);
    EXPECT_EQ(SchemeItemIndex(items, -1), -1);  // -1 never matches
    EXPECT_EQ(SchemeItemIndex(items, -1.5), -1);
    EXPECT_EQ(SchemeItemIndex(items, 7), -1);
    EXPECT_EQ(SchemeItemIndex({}, 0), -1);
    // Values far outside int range and NaN find nothing instead of landing on some index.
    EXPECT_EQ(SchemeItemIndex(items, 1e20), -1);
    EXPECT_EQ(SchemeItemIndex(items, std::nan("")), -1);
    EXPECT_EQ(SchemeTruncated(-3.7), -3);
    // Truncation saturates at INT_MAX for 1e12 rather than wrapping.
    EXPECT_EQ(SchemeTruncated(1e12), INT_MAX);
}

TEST(SchemeDecode, WriteWords)
{
    std::vector<uint16_t> w;
    // A text register gets one word per character and a terminating zero word, so "AB" takes three
    // words.
    ASSERT_TRUE(SchemeWriteWords(RegText, 0, QStringLiteral("AB"), w));
    EXPECT_EQ(w, (std::vector<uint16_t>{0x0041, 0x0042, 0x0000}));
    // windows-1251 codes, sign-extended as written: А 0xC0, я 0xFF, Ё 0xA8, € 0x88.
    ASSERT_TRUE(SchemeWriteWords(RegText, 0, QStringLiteral("Ая Ё€\u4E00"), w));
    EXPECT_EQ(w, (std::vector<uint16_t>{0xFFC0, 0xFFFF, 0x0020, 0xFFA8, 0xFF88, 0x003F, 0}));
    // 255 characters is the limit, giving 256 words with the terminator; 256 characters is refused
    // and leaves the vector empty.
    ASSERT_TRUE(SchemeWriteWords(RegText, 0, QString(255, QLatin1Char('x')), w));
    EXPECT_EQ(w.size(), 256u);
    EXPECT_FALSE(SchemeWriteWords(RegText, 0, QString(256, QLatin1Char('x')), w));
    EXPECT_TRUE(w.empty());
    // A numeric register gets one word with the value's low 16 bits: -1 becomes 0xFFFF, and 70000
    // for a 32-bit type still gives only its low word, the text being unused.
    ASSERT_TRUE(SchemeWriteWords(RegUInt16, -1, QString(), w));
    EXPECT_EQ(w, (std::vector<uint16_t>{0xFFFF}));
    ASSERT_TRUE(SchemeWriteWords(RegInt32, 70000, QStringLiteral("ignored"), w));
    EXPECT_EQ(w, (std::vector<uint16_t>{uint16_t(70000 & 0xFFFF)}));
}

TEST(SchemeDecode, ReadCounts)
{
    SchemeRegisterData r = reg(RegText);
    // A text register reads Size words, kept between 1 and 256; a float takes 2 words, a double 4,
    // and an enumeration 1.
    r.Size = 8;
    EXPECT_EQ(SchemeReadCount(r), 8);
    r.Size = 0;
    EXPECT_EQ(SchemeReadCount(r), 1);
    r.Size = 1000;
    EXPECT_EQ(SchemeReadCount(r), 256);
    EXPECT_EQ(SchemeReadCount(reg(RegFloat)), 2);
    EXPECT_EQ(SchemeReadCount(reg(RegDouble)), 4);
    EXPECT_EQ(SchemeReadCount(reg(RegEnum)), 1);
}

TEST(SchemeDecode, SetPointWordsReadBackAsThePosition)
{
    // A slider's position is written as the register stores it, so that the read shows
    // the same position: integers scaled by the divider, floats as they are, in the
    // register's word and byte order.
    struct Case {
        const char *name;
        SchemeRegisterData reg;
        int position;
        std::vector<uint16_t> words;
    } cases[] = {
        {"unsigned, divider 1", reg(RegUInt16), 80, {80}},
        {"unsigned, divider 10", reg(RegUInt16, 10), 80, {800}},
        {"unsigned, divider 100", reg(RegUInt16, 100), 80, {8000}},
        {"unsigned, divider 0 counts as 1", reg(RegUInt16, 0), 80, {80}},
        {"unsigned, divider 0.5", reg(RegUInt16, 0.5), 80, {40}},
        {"enumeration", reg(RegEnum, 10), 7, {70}},
        {"text: its first register", reg(RegText, 10), 7, {70}},
        {"signed, divider 10", reg(RegInt16, 10), 80, {800}},
        {"signed, negative", reg(RegInt16, 10), -5, {uint16_t(-50)}},
        {"signed, its largest", reg(RegInt16, 100), 327, {32700}},
        {"type 5 high word first", reg(RegInt32, 10), 7000, {0x0001, 0x1170}},
        {"type 5 OrderHi", reg(RegInt32, 10, true), 7000, {0x1170, 0x0001}},
        {"type 5 FormatIntel", reg(RegInt32, 10, false, true), 7000, {0x0100, 0x7011}},
        {"type 5 negative", reg(RegInt32, 1), -2, {0xFFFF, 0xFFFE}},
        {"type 6", reg(RegUInt32, 100), 700, {0x0001, 0x1170}},
        {"type 7 is the value", reg(RegFloat, 10), 80, {0x42A0, 0x0000}},
        {"type 7 OrderHi and FormatIntel", reg(RegFloat, 1, true, true), 80, {0x0000, 0xA042}},
        {"type 11 is the value", reg(RegDouble, 2), 80, {0x4054, 0, 0, 0}},
        {"type 11 OrderHi", reg(RegDouble, 2, true), 80, {0, 0, 0, 0x4054}},
    };
    // Worked rows: 7000 times divider 10 is 70000 = 0x00011170, sent as 0x0001, 0x1170; OrderHi
    // swaps the words, FormatIntel the bytes of each (0x0100, 0x7011); divider 0.5 turns 80 into
    // 40; floats ignore the divider, 80.0f being 0x42A00000 and 80.0 0x4054000000000000.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The vector starts with junk words so the test shows it is replaced, not appended to.
        std::vector<uint16_t> w{1, 2, 3};
        ASSERT_TRUE(SchemeSetPointWords(c.reg, c.position, w));
        EXPECT_EQ(w, c.words);
        // The decoder reads four words, so one- and two-word results are zero-padded before the
        // read-back.
        w.resize(4, 0);
        DecodedValue v;
        ASSERT_EQ(DecodeRegisterValue(c.reg, w.data(), v), DecodeOutcome::Number);
        EXPECT_EQ(SchemeTruncated(v.Value), c.position) << "the read shows the position written";
    }
}

TEST(SchemeDecode, SetPointsARegisterCannotHoldAreRefused)
{
    // Written as their low bits they would be another value, or read back as a device's
    // error code.
    struct Case {
        const char *name;
        SchemeRegisterData reg;
        int position;
    } cases[] = {
        {"unsigned above 65535", reg(RegUInt16, 100), 656},
        {"unsigned below 0", reg(RegUInt16), -1},
        {"signed above 32767", reg(RegInt16, 100), 400},
        {"signed below -32768", reg(RegInt16, 100), -328},
        {"unsigned Off code", reg(RegUInt16, 1), 0xFFF0},
        {"signed error code", reg(RegInt16, 1), 0x7FF5},
        {"type 5 beyond 32 bits", reg(RegInt32, 10), INT_MAX},
        {"type 5 error code", reg(RegInt32, 1), 0x7FFFFFF3},
        {"type 6 below 0", reg(RegUInt32), -1},
    };
    // Worked rows: 656 times divider 100 is 65600, above 65535; 400 times 100 is 40000, above
    // 32767; 0xFFF0 and 0x7FF5 would read back as Off and Err.5; each refusal must also empty the
    // vector from its one stale word.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> w{1};
        EXPECT_FALSE(SchemeSetPointWords(c.reg, c.position, w));
        EXPECT_TRUE(w.empty());
    }
    std::vector<uint16_t> w;
    // The largest positions just inside the limits are accepted: 655 times 100 is 65500, and -327
    // times 100 is -32700.
    EXPECT_TRUE(SchemeSetPointWords(reg(RegUInt16, 100), 655, w)) << "65500 fits";
    EXPECT_TRUE(SchemeSetPointWords(reg(RegInt16, 100), -327, w)) << "-32700 fits";
}
