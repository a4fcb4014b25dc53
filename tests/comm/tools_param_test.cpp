/*
 * Tests the parameter editor's path from text to device registers and back, then its files, then
 * its threaded jobs. Encode and Decode turn a Value into register words by type, word order and
 * byte order. FromText, DisplayText and KeyAccepted cover typed input with either decimal
 * separator. SaveFile and LoadFile write and read the values of chosen categories in an ini file.
 * ReadOne and WriteOne run against simulated units. Job, LineTask and RunState::Job run on their
 * own threads, report on the window's thread and keep the global ParamEditorBusy flag consistent,
 * including when stopped inside a report or when the link throws.
 */
#include "comm/tools/ParamIo.h"
#include "comm/tools/LineTask.h"
#include "comm/tools/ParamJob.h"
#include "comm/tools/RunJob.h"
#include "comm/tools/ToolLine.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "tests/support/FileFaults.h"
#include "tests/support/TestEnv.h"
#include "tests/support/ToolRigs.h"
#include "tests/support/Waiting.h"
#include "comm/WorkerFlags.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <memory>
#include <stdexcept>

using namespace Param;

namespace {
// Builds an Info for register 100. The type code picks the value kind, the divider sets the
// decimals, OrderHi and FormatIntel select word and byte order, and the size is counted in words.
Info paramReg(int type, double divider = 1, bool orderHi = false, bool intel = false, int size = 1)
{
    Info r;
    r.RegId = 100;
    r.Type = type;
    r.Divider = divider;
    r.OrderHi = orderHi;
    r.FormatIntel = intel;
    r.Size = size;
    return r;
}
}  // namespace

TEST(ParamCodec, WordLayouts)
{
    struct Case {
        Info r;
        std::vector<uint16_t> words;
        Value v;
    };
    Value i32;
    i32.Int32 = 100000;
    Value u32;
    u32.UInt32 = 0x86A00001u;
    Value f;
    f.Float = 1.0f;
    Value d;
    d.Double = 1.0;
    Value t;
    t.Text = QStringLiteral("AB");
    Value neg;
    neg.Int32 = -2;
    // For type 5, 100000 is 0x000186A0, high word first unless OrderHi swaps the words, and -2 is
    // 0xFFFFFFFE. Float 1.0 is 0x3F800000. FormatIntel swaps the bytes inside each word, and
    // OrderHi reverses the words of the double. Text puts one character per word, padded with
    // zeros to four words.
    const Case cases[] = {
        {paramReg(5), {0x0001, 0x86A0}, i32},
        {paramReg(5, 1, true), {0x86A0, 0x0001}, i32},
        {paramReg(5), {0xFFFF, 0xFFFE}, neg},
        {paramReg(6, 1, true), {0x0001, 0x86A0}, u32},
        {paramReg(7), {0x3F80, 0x0000}, f},
        {paramReg(7, 1, false, true), {0x803F, 0x0000}, f},
        {paramReg(7, 1, true), {0x0000, 0x3F80}, f},
        {paramReg(11), {0x3FF0, 0, 0, 0}, d},
        {paramReg(11, 1, true), {0, 0, 0, 0x3FF0}, d},
        {paramReg(4, 1, false, false, 4), {0x0041, 0x0042, 0, 0}, t},
    };
    // Every layout is checked both ways, and the decoded value is compared with SameValue so each
    // kind is compared by its own field.
    for (const Case &c : cases) {
        EXPECT_EQ(Encode(c.r, c.v), c.words) << c.r.Type;
        Value back;
        ASSERT_TRUE(Decode(c.r, c.words.data(), int(c.words.size()), back));
        EXPECT_TRUE(SameValue(c.r, back, c.v)) << c.r.Type;
    }
    // Text: the high byte is ignored when reading; codes above 127 go out sign-extended.
    const uint16_t hi[] = {0x1141, 0};
    Value back;
    // Only the low byte 0x41 of 0x1141 is kept.
    ASSERT_TRUE(Decode(paramReg(4, 1, false, false, 2), hi, 2, back));
    EXPECT_EQ(back.Text, QStringLiteral("A"));
    Value e;
    e.Text = QString(QChar(0xE9));
    // U+00E9 is above 127, so its word carries 0xFF in the high byte.
    EXPECT_EQ(Encode(paramReg(4, 1, false, false, 1), e), std::vector<uint16_t>{0xFFE9});
    // Single values are rounded to trunc(divider) decimals, halves away from zero.
    for (auto [x, expect] : {std::pair{1.2345f, 1.23}, std::pair{-1.236f, -1.24}}) {
        Value in;
        in.Float = x;
        // Divider 2 keeps two decimals: 1.2345 becomes 1.23 and -1.236 becomes -1.24 after a round
        // trip.
        const auto w = Encode(paramReg(7, 2), in);
        ASSERT_TRUE(Decode(paramReg(7, 2), w.data(), 2, back));
        EXPECT_FLOAT_EQ(back.Float, float(expect));
    }
    // 0x7FC00000 is a quiet NaN, which Decode refuses.
    const uint16_t nan[] = {0x7FC0, 0};
    EXPECT_FALSE(Decode(paramReg(7), nan, 2, back));
    EXPECT_FALSE(Decode(paramReg(5), nan, 1, back));  // too few words
}

TEST(ParamCodec, TypedTextsAndRanges)
{
    const QChar sep = QLatin1Char(',');
    struct Case {
        Info r;
        QString text;
        Parse expect;
        int64_t stored;  // the value of the type's kind
    } cases[] = {
        {paramReg(2, 10), QStringLiteral("12"), Parse::Stored, 120},
        {paramReg(2, 10), QStringLiteral("-1,5"), Parse::Stored, -15},
        {paramReg(2, 10), QStringLiteral("3276,8"), Parse::OutOfRange, 0},
        {paramReg(2), QStringLiteral("-32769"), Parse::OutOfRange, 0},
        {paramReg(1), QStringLiteral("65535"), Parse::Stored, 65535},
        {paramReg(1), QStringLiteral("65536"), Parse::OutOfRange, 0},
        {paramReg(1), QStringLiteral("-1"), Parse::OutOfRange, 0},
        {paramReg(1, 0), QStringLiteral("7"), Parse::Stored, 7},  // divider 0 counts as 1
        {paramReg(5), QStringLiteral("70000"), Parse::Stored, 70000},
        {paramReg(5), QStringLiteral("2147483648"), Parse::OutOfRange, 0},
        {paramReg(6), QStringLiteral("4294967295"), Parse::Stored, 4294967295LL},
        {paramReg(6), QStringLiteral("-1"), Parse::OutOfRange, 0},
        {paramReg(7), QStringLiteral("1e39"), Parse::OutOfRange, 0},
        {paramReg(1), QStringLiteral(""), Parse::Ignored, 0},
        {paramReg(2), QStringLiteral("-"), Parse::Ignored, 0},
        {paramReg(2), QStringLiteral("1-2"), Parse::NotANumber, 0},
        {paramReg(4, 1, false, false, 3), QStringLiteral("ABCD"), Parse::TooLong, 0},
    };
    for (const Case &c : cases) {
        Value v;
        EXPECT_EQ(Param::FromText(c.r, c.text, sep, v), c.expect) << c.text.toStdString();
        if (c.expect != Parse::Stored)
            continue;
        // The stored number is read from the field of the type's kind: Int32 for type 5, UInt32
        // for type 6, Int otherwise.
        const int64_t got = c.r.Type == 5 ? v.Int32 : c.r.Type == 6 ? int64_t(v.UInt32) : v.Int;
        EXPECT_EQ(got, c.stored) << c.text.toStdString();
    }
    Value v;
    // As signed type 2, 0xFFF1 is -15 and shows as "-1,5"; as unsigned type 1 it is 65521 and
    // shows as "6552,1".
    v.Int = 0xFFF1;  // -15 as read from the device
    EXPECT_EQ(DisplayText(paramReg(2, 10), v, sep), QStringLiteral("-1,5"));
    EXPECT_EQ(DisplayText(paramReg(1, 10), v, sep), QStringLiteral("6552,1"));
    v.Int = 0x7FF5;
    // 0x7FF5 is 32757; with the last argument true it is shown as "---" instead.
    EXPECT_EQ(DisplayText(paramReg(1), v, sep, true), QStringLiteral("---"));
    EXPECT_EQ(DisplayText(paramReg(1), v, sep, false), QStringLiteral("32757"));
    v.Double = 2.5;
    EXPECT_EQ(DisplayText(paramReg(11, 1), v, sep), QStringLiteral("2,5"));
}

// A typed decimal is the number of register units it says, with either separator: the
// product with the divider is not cut a unit low by binary floating point.
TEST(ParamCodec, TypedDecimalsAreTheRegisterUnitsTheySay)
{
    struct Case {
        double divider;
        int decimals;
        int from, to;  // register units
    } cases[] = {
        {100, 2, -32768, 32767},
        {10, 1, -32768, 32767},
        {1000, 3, -32768, 32767},
    };
    // Every signed 16-bit unit count is typed with both separators and parsed under both interface
    // separators, four parses per value. For example, -1505 at two decimals is typed as "-15,05"
    // and "-15.05".
    for (const Case &c : cases) {
        int wrong = 0;
        for (int units = c.from; units <= c.to; ++units) {
            const int scale = c.decimals == 1 ? 10 : c.decimals == 2 ? 100 : 1000;
            // Whole and fraction are split from the absolute value, so the minus sign is written
            // once in front.
            const int whole = std::abs(units) / scale, frac = std::abs(units) % scale;
            const QString digits = QString::number(frac).rightJustified(c.decimals, QLatin1Char('0'));
            for (QChar typedSep : {QLatin1Char(','), QLatin1Char('.')}) {
                const QString text = (units < 0 ? QStringLiteral("-") : QString()) + QString::number(whole) + typedSep + digits;
                Value v;
                // The interface's separator is the other one, or the same: both are taken.
                if (Param::FromText(paramReg(2, c.divider), text, QLatin1Char('.'), v) != Parse::Stored || v.Int != units)
                    ++wrong;
                if (Param::FromText(paramReg(2, c.divider), text, QLatin1Char(','), v) != Parse::Stored || v.Int != units)
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "divider " << c.divider;
    }
    // Decimals the register cannot hold are refused, never cut: what is written is what
    // the field shows.
    Value v;
    v.Int = 7;
    for (const char *text : {"0,299", "-0.299", "327,665"})
        EXPECT_EQ(Param::FromText(paramReg(2, 100), QString::fromLatin1(text), QLatin1Char(','), v), Parse::NotWhole) << text;
    EXPECT_EQ(v.Int, 7);
    // 6553.5 times 10 is 65535, the top of the unsigned 16-bit range; one more decimal is refused.
    ASSERT_EQ(Param::FromText(paramReg(1, 10), QStringLiteral("6553.5"), QLatin1Char(','), v), Parse::Stored);
    EXPECT_EQ(v.Int, 65535);
    EXPECT_EQ(Param::FromText(paramReg(1, 10), QStringLiteral("6553.51"), QLatin1Char(','), v), Parse::NotWhole);
    // The 32-bit integer types refuse a fraction, but "12,0" is whole and stored as 12.
    EXPECT_EQ(Param::FromText(paramReg(5), QStringLiteral("1,5"), QLatin1Char(','), v), Parse::NotWhole);
    EXPECT_EQ(Param::FromText(paramReg(6), QStringLiteral("2.5"), QLatin1Char(','), v), Parse::NotWhole);
    EXPECT_EQ(Param::FromText(paramReg(5), QStringLiteral("12,0"), QLatin1Char(','), v), Parse::Stored);
    EXPECT_EQ(v.Int32, 12);
    // Two separators in one number make it no number at all.
    EXPECT_EQ(Param::FromText(paramReg(2, 100), QStringLiteral("1,2.3"), QLatin1Char(','), v), Parse::NotANumber);
}

TEST(ParamCodec, KeyFilter)
{
    // The arguments are the register, the text typed so far, the key pressed and the interface's
    // separator.
    const QChar sep = QLatin1Char('.');
    EXPECT_FALSE(KeyAccepted(paramReg(2), QString(), sep, sep));                // separator first
    EXPECT_FALSE(KeyAccepted(paramReg(2), QStringLiteral("1.5"), sep, sep));    // a second one
    EXPECT_TRUE(KeyAccepted(paramReg(2), QStringLiteral("1"), sep, sep));
    EXPECT_FALSE(KeyAccepted(paramReg(1), QStringLiteral("1"), sep, sep));      // unsigned integer
    // Type 5 refuses a letter but takes a minus and backspace, character 8.
    EXPECT_FALSE(KeyAccepted(paramReg(5), QStringLiteral("1"), QLatin1Char('a'), sep));
    EXPECT_TRUE(KeyAccepted(paramReg(5), QStringLiteral("1"), QLatin1Char('-'), sep));
    EXPECT_TRUE(KeyAccepted(paramReg(5), QStringLiteral("1"), QChar(8), sep));
    // A text register and type 3 both take letters.
    EXPECT_TRUE(KeyAccepted(paramReg(4, 1, false, false, 4), QString(), QLatin1Char('a'), sep));
    EXPECT_TRUE(KeyAccepted(paramReg(3), QString(), QLatin1Char('a'), sep));
    // "." and "," are the separator whatever the interface's is; one of them per number.
    for (QChar interfaceSep : {QLatin1Char('.'), QLatin1Char(',')}) {
        for (QChar typed : {QLatin1Char('.'), QLatin1Char(',')}) {
            SCOPED_TRACE(std::string("interface ") + char(interfaceSep.unicode()) + ", typed " + char(typed.unicode()));
            // A separator is taken after a digit, and after "-1" for a float, whichever separator
            // the interface uses.
            EXPECT_TRUE(KeyAccepted(paramReg(2), QStringLiteral("1"), typed, interfaceSep));
            EXPECT_TRUE(KeyAccepted(paramReg(7), QStringLiteral("-1"), typed, interfaceSep));
            EXPECT_FALSE(KeyAccepted(paramReg(2), QString(), typed, interfaceSep));
            EXPECT_FALSE(KeyAccepted(paramReg(2), QStringLiteral("1,5"), typed, interfaceSep));
            EXPECT_FALSE(KeyAccepted(paramReg(2), QStringLiteral("1.5"), typed, interfaceSep));
            EXPECT_FALSE(KeyAccepted(paramReg(1), QStringLiteral("1"), typed, interfaceSep));
        }
    }
}

TEST(ParamFiles, RoundTripAndBadInput)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    std::vector<FileEntry> entries;
    // Each entry gets a category, a key, a register, a state and a value set by the given lambda.
    auto add = [&](int cat, const char *key, Info r, int state, auto set) {
        FileEntry e;
        e.Category = cat;
        e.Key = QString::fromUtf8(key);
        e.Reg = r;
        e.State = state;
        set(e.Val);
        entries.push_back(e);
    };
    add(0, "Уставка", paramReg(2, 10), 1, [](Value &v) { v.Int = 0xFFF1; });
    add(0, "Имя", paramReg(4, 1, false, false, 8), 4, [](Value &v) { v.Text = QStringLiteral("Boiler"); });
    add(0, "Серийный", [] { Info r = paramReg(1); r.ReadOnly = true; return r; }(), 1, [](Value &v) { v.Int = 77; });
    add(1, "Коэффициент", paramReg(7, 3), 1, [](Value &v) { v.Float = 1.25f; });
    add(1, "Счётчик", paramReg(6), 1, [](Value &v) { v.UInt32 = 3000000000u; });
    add(1, "Не читан", paramReg(1), 3, [](Value &v) { v.Int = 5; });
    add(2, "Другая группа", paramReg(1), 1, [](Value &v) { v.Int = 9; });

    // Files live in a folder for the device type 105, which must exist before saving.
    const QString folder = FileFolder(105);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("set.ini");
    // Only categories 0 and 1 are saved, so category 2 gets no section.
    ASSERT_TRUE(SaveFile(path, QStringLiteral("105"), entries, {0, 1}));
    const IniFile written(path);
    // Section Info, key ID holds the device type that LoadFile compares.
    EXPECT_EQ(written.ReadString(QStringLiteral("Info"), QStringLiteral("ID"), QString()), QStringLiteral("105"));
    EXPECT_EQ(written.ReadString(QStringLiteral("1"), QStringLiteral("Коэффициент"), QString()), QStringLiteral("1.25"));
    // 3000000000 is written as a signed 32-bit number, 3000000000 - 4294967296, and loads back as
    // 3000000000.
    EXPECT_EQ(written.ReadString(QStringLiteral("1"), QStringLiteral("Счётчик"), QString()), QStringLiteral("-1294967296"));
    EXPECT_FALSE(written.ValueExists(QStringLiteral("0"), QStringLiteral("Серийный")));  // read-only
    EXPECT_FALSE(written.ValueExists(QStringLiteral("1"), QStringLiteral("Не читан")));  // never read
    EXPECT_FALSE(written.SectionExists(QStringLiteral("2")));                           // not checked

    // Loading into a fresh copy: every saved value comes back as edited.
    std::vector<FileEntry> fresh = entries;
    for (FileEntry &e : fresh) {
        e.Val = Value();
        e.State = 3;
    }
    LoadResult r = LoadFile(path, QStringLiteral("105"), fresh);
    ASSERT_TRUE(r.TypeMatches);
    // Four values were saved: the two writable category-0 ones and the two read category-1 ones.
    EXPECT_EQ(r.Found, 4);
    EXPECT_TRUE(r.Refused.isEmpty());
    EXPECT_EQ(fresh[0].Val.Int, 0xFFF1);
    EXPECT_EQ(fresh[0].State, 4);
    EXPECT_EQ(fresh[1].Val.Text, QStringLiteral("Boiler"));
    EXPECT_EQ(fresh[3].Val.Float, 1.25f);
    EXPECT_EQ(fresh[4].Val.UInt32, 3000000000u);
    EXPECT_EQ(fresh[2].State, 3);  // read-only: untouched

    // Values equal to those in step are counted but not marked.
    r = LoadFile(path, QStringLiteral("105"), entries);
    EXPECT_EQ(r.Found, 4);
    EXPECT_EQ(entries[0].State, 1);
    EXPECT_EQ(entries[1].State, 4);  // was edited already

    // Another device type, a missing file, garbage and out-of-range values.
    EXPECT_FALSE(LoadFile(path, QStringLiteral("106"), fresh).TypeMatches);
    EXPECT_FALSE(LoadFile(folder + QStringLiteral("none.ini"), QStringLiteral("105"), fresh).TypeMatches);
    IniFile hand(path);
    hand.WriteString(QStringLiteral("0"), QStringLiteral("Уставка"), QStringLiteral("abc"));
    hand.WriteString(QStringLiteral("0"), QStringLiteral("Имя"), QStringLiteral("much too long a name"));
    hand.WriteString(QStringLiteral("1"), QStringLiteral("Коэффициент"), QStringLiteral("1e99"));
    // A name no entry has is not among the refusals.
    hand.WriteString(QStringLiteral("1"), QStringLiteral("Чужой"), QStringLiteral("1"));
    ASSERT_TRUE(hand.UpdateFile());
    std::vector<FileEntry> before = entries;
    r = LoadFile(path, QStringLiteral("105"), entries);
    // Refused are the non-number, the over-long text and the out-of-range float, and each keeps
    // its value and state.
    EXPECT_EQ(r.Refused.size(), 3);
    EXPECT_EQ(entries[0].Val, before[0].Val);
    EXPECT_EQ(entries[0].State, before[0].State);
    EXPECT_EQ(entries[3].Val, before[3].Val);
}

// Every parameter comes back as it was: names the ini rules would take for syntax, fold
// or trim, texts with blanks at their ends, a name given twice in one category, and
// floating-point values to their last digit.
TEST(ParamFiles, EveryParameterRoundTrips)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    std::vector<FileEntry> entries;
    auto add = [&](int cat, const QString &key, Info r, auto set) {
        FileEntry e;
        e.Category = cat;
        e.Key = key;
        e.Reg = r;
        e.State = 1;
        set(e.Val);
        entries.push_back(e);
    };
    const Info text = paramReg(4, 1, false, false, 12);
    // The names hold ini syntax characters, differ only in case, have blanks at their ends,
    // contain backslash sequences, or repeat within one category.
    add(0, QStringLiteral("K=v ratio"), paramReg(1), [](Value &v) { v.Int = 1; });
    add(0, QStringLiteral(";Hidden"), paramReg(1), [](Value &v) { v.Int = 2; });
    add(0, QStringLiteral("[Gain]"), paramReg(1), [](Value &v) { v.Int = 3; });
    add(0, QStringLiteral("Mode"), paramReg(1), [](Value &v) { v.Int = 4; });
    add(0, QStringLiteral("MODE"), paramReg(1), [](Value &v) { v.Int = 5; });
    add(0, QStringLiteral(" Padded name "), paramReg(1), [](Value &v) { v.Int = 6; });
    add(0, QStringLiteral("C:\\x41\\path"), paramReg(1), [](Value &v) { v.Int = 7; });
    add(0, QStringLiteral("Twice"), paramReg(1), [](Value &v) { v.Int = 8; });
    add(0, QStringLiteral("Twice"), paramReg(1), [](Value &v) { v.Int = 9; });
    // The texts keep leading and trailing blanks and ini syntax characters.
    add(1, QStringLiteral("Label"), text, [](Value &v) { v.Text = QStringLiteral("  Boil  "); });
    add(1, QStringLiteral("Blank"), text, [](Value &v) { v.Text = QStringLiteral(" "); });
    add(1, QStringLiteral("Equals"), text, [](Value &v) { v.Text = QStringLiteral("a=b;\\x20"); });
    // 0.1f and 0.1 + 0.2 must come back bit for bit, so every digit has to be written.
    add(1, QStringLiteral("Single"), paramReg(7), [](Value &v) { v.Float = 0.1f; });
    add(1, QStringLiteral("Double"), paramReg(11), [](Value &v) { v.Double = 0.1 + 0.2; });
    add(1, QStringLiteral("Тиск"), paramReg(11), [](Value &v) { v.Double = -1234567.891234567; });

    const QString path = home.Root() + QStringLiteral("round.ini");
    ASSERT_TRUE(SaveFile(path, QStringLiteral("105"), entries, {0, 1}));
    std::vector<FileEntry> back = entries;
    for (FileEntry &e : back) {
        e.Val = Value();
        e.State = 3;
    }
    const LoadResult r = LoadFile(path, QStringLiteral("105"), back);
    ASSERT_TRUE(r.TypeMatches);
    // Every one of the fifteen entries is found, none is refused, and each is marked edited.
    EXPECT_EQ(r.Found, int(entries.size()));
    EXPECT_TRUE(r.Refused.isEmpty()) << r.Refused.join(QLatin1Char('|')).toStdString();
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].Key.toStdString());
        EXPECT_EQ(back[i].State, 4);
        EXPECT_TRUE(SameValue(entries[i].Reg, back[i].Val, entries[i].Val));
    }
}

// A file written by the program before keeps loading as it did: its names found whatever
// their case, its values trimmed.
TEST(ParamFiles, EarlierFilesLoadAsBefore)
{
    TestHome home;
    const QString path = home.Root() + QStringLiteral("old.ini");
    // The file is written byte by byte rather than by SaveFile.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Info]\nID=105\n\n[0]\n\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xB2\xD0\xBA\xD0\xB0=123\n"
            "name=Pump  \nC:\\x41=12\n\n[1]\nGain=1.25\n");
    f.close();
    // All four entries are in category 0 except the last.
    std::vector<FileEntry> entries(4);
    entries[0].Key = QStringLiteral("Уставка");
    entries[0].Reg = paramReg(2, 10);
    entries[1].Key = QStringLiteral("Name");
    entries[1].Reg = paramReg(4, 1, false, false, 8);
    entries[2].Key = QStringLiteral("C:\\x41");
    entries[2].Reg = paramReg(1);
    entries[3].Category = 1;
    entries[3].Key = QStringLiteral("Gain");
    entries[3].Reg = paramReg(7, 3);
    const LoadResult r = LoadFile(path, QStringLiteral("105"), entries);
    ASSERT_TRUE(r.TypeMatches);
    EXPECT_EQ(r.Found, 4);
    EXPECT_EQ(entries[0].Val.Int, 123);
    // The key "Name" is found under "name", and the trailing blanks of "Pump  " are trimmed.
    EXPECT_EQ(entries[1].Val.Text, QStringLiteral("Pump"));
    EXPECT_EQ(entries[2].Val.Int, 12);
    EXPECT_EQ(entries[3].Val.Float, 1.25f);
}

// Saving replaces the file in one step: a save that cannot be completed (the disk is
// full) leaves the old file as it was.
TEST(ParamFiles, FailedSaveKeepsTheOldFile)
{
    TestHome home;
    const QString path = home.Root() + QStringLiteral("keep.ini");
    std::vector<FileEntry> entries(1);
    entries[0].Key = QStringLiteral("Setpoint");
    entries[0].Reg = paramReg(1);
    entries[0].Val.Int = 42;
    entries[0].State = 1;
    ASSERT_TRUE(SaveFile(path, QStringLiteral("105"), entries, {0}));
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray saved = before.readAll();
    before.close();
    entries[0].Val.Int = 43;
    {
        // While full is alive, file writes past the set limit fail; the old file must survive.
        FileSizeLimit full;
        ASSERT_TRUE(full.Set(8));
        EXPECT_FALSE(SaveFile(path, QStringLiteral("105"), entries, {0}));
    }
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), saved);
    // The directory holds only the old file, with no temporary copy left behind.
    EXPECT_EQ(QDir(home.Root()).entryList(QDir::Files), QStringList{QStringLiteral("keep.ini")});  // no leftovers
}

// ---- against simulated devices ------------------------------------------------------

namespace {
struct ParamRig : ::testing::TestWithParam<bool> {
    std::unique_ptr<ToolSim> sim;
    modbus_t *ctx = nullptr;
    std::unique_ptr<ContextLine> line;
    void SetUp() override
    {
        if (GetParam()) {
            auto t = std::make_unique<TcpToolSim>();
            ASSERT_TRUE(t->Ok());
            ctx = modbus_new_tcp("127.0.0.1", t->Port());
            sim = std::move(t);
        } else {
            auto p = std::make_unique<PtyToolSim>();
            ASSERT_TRUE(p->Ok());
            ctx = modbus_new_rtu(p->SlavePath().toLocal8Bit().constData(), 115200, 'N', 8, 1);
            sim = std::move(p);
        }
        ASSERT_EQ(modbus_connect(ctx), 0);
        // Both lines talk to unit 3, whose register 0 holds the identity 105.
        line = std::make_unique<ContextLine>(ctx, GetParam(), 3, kAnswerMs);
        sim->SetRegisters(3, 0, {105});
    }
    void TearDown() override
    {
        line.reset();
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
}  // namespace

TEST_P(ParamRig, ReadWriteEveryTypeAndRefusals)
{
    // Registers start at 200 and are 10 apart, so the four-word double cannot overlap its
    // neighbour.
    Info types[] = {paramReg(1), paramReg(2, 10), paramReg(3), paramReg(4, 1, false, false, 6), paramReg(5, 1, true), paramReg(6), paramReg(7, 2, false, true),
                    paramReg(11, 3, true)};
    int address = 200;
    for (Info &r : types) {
        r.RegId = address;
        address += 10;
    }
    Value vals[8];
    vals[0].Int = 65535;
    vals[1].Int = -15;
    vals[2].Int = 2;
    vals[3].Text = QStringLiteral("Pump");
    vals[4].Int32 = -100000;
    vals[5].UInt32 = 4000000000u;
    vals[6].Float = -1.25f;
    vals[7].Double = 12345.678;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(WriteOne(*line, types[i], vals[i])) << i;
        Value back;
        ASSERT_EQ(ReadOne(*line, types[i], back), ReadOutcome::Ok) << i;
        // The three 16-bit types may come back as the raw word, for example -15 as 0xFFF1, so only
        // the low 16 bits are compared.
        EXPECT_TRUE(SameValue(types[i], back, vals[i]) || (i < 3 && uint16_t(back.Int) == uint16_t(vals[i].Int))) << i;
    }
    // A register the device refuses: reported failed after four tries, nothing else hit.
    sim->SetReadOnly(3, 300);
    Info ro = paramReg(5);
    // The value's two words go to 299 and 300, and 300 is refused.
    ro.RegId = 299;  // its second word is the refused register
    const size_t writes = sim->Writes().size();
    int idles = 0;
    Value v;
    v.Int32 = 7;
    // Idle is called once per try, so it counts kTries tries.
    EXPECT_FALSE(WriteOne(*line, ro, v, [&] { ++idles; }));
    EXPECT_EQ(idles, kTries);
    EXPECT_EQ(sim->Writes().size(), writes + 1);  // only the first word went through
    // A silent device.
    ContextLine silent(ctx, GetParam(), 4, 100);
    EXPECT_EQ(ReadOne(silent, types[0], v), ReadOutcome::NoAnswer);
    EXPECT_FALSE(WriteOne(silent, types[0], v));
    // An undecodable single.
    sim->SetRegisters(3, types[6].RegId, {0xC07F, 0x0000});  // NaN with bytes swapped
    EXPECT_EQ(ReadOne(*line, types[6], v), ReadOutcome::Undecodable);
}

TEST(ParamBusy, ClearedAtEveryEnd)
{
    ParamEditorBusy = false;
    {
        BusyScope b;
        EXPECT_TRUE(ParamEditorBusy);
        {
            // Ending an inner scope leaves the flag set while the outer one lives.
            BusyScope inner;  // an operation started from the outer one's event loop
        }
        EXPECT_TRUE(ParamEditorBusy);
    }
    EXPECT_FALSE(ParamEditorBusy);
    // Unwinding from an exception still clears the flag.
    try {
        BusyScope b;
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(ParamEditorBusy);
}

INSTANTIATE_TEST_SUITE_P(Lines, ParamRig, ::testing::Values(false, true),
                         [](const auto &p) { return p.param ? std::string("Tcp") : std::string("Rtu"); });

// ---- the job on a thread of its own --------------------------------------------------

namespace {

// What a job reported, in order, and whether each report came on the window's thread.
struct JobLog {
    std::vector<std::string> steps;
    bool onUi = true;
    bool busyInReports = true;  // ParamEditorBusy while an item is reported
    bool busyAtEnd = false;
    JobEnd end = JobEnd::Done;
    bool ended = false;
    void note(const std::string &step)
    {
        // onUi stays true only if every report came on the application's thread.
        onUi = onUi && QThread::currentThread() == qApp->thread();
        steps.push_back(step);
    }
};

// Starting and Read record whether the busy flag was set during the report; Ended records it after
// the job.
JobCallbacks logged(JobLog &log)
{
    JobCallbacks cb;
    cb.Starting = [&log](int i) {
        log.busyInReports = log.busyInReports && ParamEditorBusy;
        log.note("start " + std::to_string(i));
    };
    cb.Read = [&log](int i, const Value &v) {
        log.busyInReports = log.busyInReports && ParamEditorBusy;
        log.note("read " + std::to_string(i) + " = " + std::to_string(v.Int));
    };
    cb.Written = [&log](int i) { log.note("written " + std::to_string(i)); };
    cb.Ended = [&log](JobEnd end, int at) {
        log.busyAtEnd = ParamEditorBusy;
        log.note("end at " + std::to_string(at));
        log.end = end;
        log.ended = true;
    };
    return cb;
}

struct ParamJobRig : ::testing::Test {
    TcpToolSim sim;
    void SetUp() override
    {
        ParamEditorBusy = false;
        ASSERT_TRUE(sim.Ok());
        // Registers 100 and 101 hold 11 and 22 for the read jobs.
        sim.SetRegisters(3, 100, {11, 22});
    }
    void TearDown() override { ParamEditorBusy = false; }
    // A link of the job's own with a wait interval of 0: the library's default time-out.
    std::unique_ptr<DirectLink> link(int unit = 3) { return std::make_unique<TcpLink>("127.0.0.1", sim.Port(), unit, 0); }
    static DeviceLinkInfo info(int unit = 3)
    {
        DeviceLinkInfo i;
        i.Tcp = true;
        i.Address = unit;
        return i;
    }
    // Each item is a type 1 register with its position as its Index and the same value for
    // writing.
    static std::vector<JobItem> items(std::vector<int> regs, int value = 0)
    {
        std::vector<JobItem> out;
        for (int r : regs) {
            JobItem it;
            it.Index = int(out.size());
            it.Reg = paramReg(1);
            it.Reg.RegId = r;
            it.Val.Int = value;
            out.push_back(it);
        }
        return out;
    }
};

}  // namespace

TEST_F(ParamJobRig, ReportsEveryStepOnTheWindowsThreadAndClearsTheBusyFlag)
{
    JobLog r;
    // The job starts on construction; the test only waits for its end report.
    Job read(Job::Kind::Read, link(), info(), items({100, 101}), logged(r));
    ASSERT_TRUE(WaitUntil([&] { return r.ended; }));
    // Each item is announced before it is read, and Ended reports the last item's index, 1.
    EXPECT_EQ(r.steps, (std::vector<std::string>{"start 0", "read 0 = 11", "start 1", "read 1 = 22", "end at 1"}));
    EXPECT_EQ(r.end, JobEnd::Done);
    EXPECT_TRUE(r.onUi);
    EXPECT_TRUE(r.busyInReports);
    EXPECT_FALSE(r.busyAtEnd);
    EXPECT_TRUE(WaitUntil([&] { return !read.Running(); }));

    JobLog w;
    Job write(Job::Kind::Write, link(), info(), items({110, 111}, 9), logged(w));
    ASSERT_TRUE(WaitUntil([&] { return w.ended; }));
    EXPECT_EQ(w.steps, (std::vector<std::string>{"start 0", "written 0", "start 1", "written 1", "end at 1"}));
    EXPECT_EQ(sim.Register(3, 110), 9);
    EXPECT_EQ(sim.Register(3, 111), 9);

    // A unit that does not answer: the read ends at its first item.
    JobLog silent;
    DeviceLinkInfo quick = info(4);
    // Unit 4 has no registers and its link waits only 50 ms.
    Job none(Job::Kind::Read, std::make_unique<TcpLink>("127.0.0.1", sim.Port(), 4, 50), quick, items({100}),
             logged(silent));
    ASSERT_TRUE(WaitUntil([&] { return silent.ended; }, 60000));
    EXPECT_EQ(silent.end, JobEnd::NoAnswer);
    // The job ends at item 0 without a read report.
    EXPECT_EQ(silent.steps, (std::vector<std::string>{"start 0", "end at 0"}));
    EXPECT_FALSE(ParamEditorBusy);
}

TEST_F(ParamJobRig, StopFromInsideTheJobsOwnReportReturns)
{
    // The window stops and destroys the job from inside a report, directly or from a
    // message box's event loop that the report runs (the program closing behind the
    // "device does not answer" box). No report follows the stop.
    enum class In { Starting, Read, Ended, EndedBehindABox };
    const std::pair<In, const char *> cases[] = {
        {In::Starting, "starting"}, {In::Read, "read"}, {In::Ended, "ended"}, {In::EndedBehindABox, "ended, box open"}};
    for (const auto &[where, name] : cases) {
        SCOPED_TRACE(name);
        std::unique_ptr<Job> job;
        int reportsAfterStop = 0;
        bool stopped = false;
        // The job is stopped and destroyed from inside its own report; HangGuard marks the call
        // the test must not hang in.
        const auto stop = [&] {
            HangGuard guard("Param::Job::Stop from inside its own report");
            job->Stop();
            job.reset();
            stopped = true;
        };
        // After the stop, any further report is counted instead of acted on.
        const auto at = [&](In here) {
            if (stopped) {
                ++reportsAfterStop;
                return;
            }
            if (here == where)
                stop();
        };
        JobCallbacks cb;
        cb.Starting = [&](int) { at(In::Starting); };
        cb.Read = [&](int, const Value &) { at(In::Read); };
        cb.Ended = [&](JobEnd, int) {
            if (where != In::EndedBehindABox) {
                at(In::Ended);
                return;
            }
            // A nested event loop stands in for a modal box; the zero timer stops the job from
            // inside it.
            QEventLoop box;
            QTimer::singleShot(0, &box, [&] {
                stop();
                box.quit();
            });
            box.exec();
        };
        job = std::make_unique<Job>(Job::Kind::Read, link(), info(), items({100, 101}), cb);
        ASSERT_TRUE(WaitUntil([&] { return stopped; }));
        // Anything still queued is delivered here, so a late report would be counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(reportsAfterStop, 0);
        EXPECT_FALSE(ParamEditorBusy);
    }
}

TEST_F(ParamJobRig, StopWithoutTheEventLoopGivesUpTheReports)
{
    // No events are processed: the job waits for its first report, and Stop ends it.
    JobLog log;
    auto job = std::make_unique<Job>(Job::Kind::Read, link(), info(), items({100, 101}), logged(log));
    // Polls for up to about 20 s for the busy flag to show the job has started. No events are
    // processed, so its reports stay queued.
    for (int i = 0; i < 20000 && !ParamEditorBusy; ++i)
        QThread::msleep(1);
    {
        HangGuard guard("Param::Job::Stop without the event loop");
        job->Stop();
    }
    EXPECT_FALSE(job->Running());
    job.reset();
    QCoreApplication::processEvents();
    // The queued reports were dropped by the stop, and none arrives even after events are
    // processed.
    EXPECT_TRUE(log.steps.empty());
    EXPECT_FALSE(ParamEditorBusy);
}

// ---- a fault of ours on a tool's thread ------------------------------------------------

namespace {

// A link whose every dialogue throws, as code of ours that fails beside the device would.
struct ParamThrowingLink : DirectLink {
    // Every Dialogue throws, so any device access through this link fails at once.
    bool Dialogue(const std::function<bool(modbus_t *)> &) override { throw std::runtime_error("link fault"); }
};

}  // namespace

// What a tool's thread throws ends its work, never the program: the end is reported on
// the window's thread as a failure, and the thread can be joined.
TEST(ToolThreads, AnExceptionEndsTheWorkAndIsReportedAsAFailure)
{
    DeviceLinkInfo info;
    info.Tcp = true;
    info.Address = 3;

    // The tools' own dialogue (identity, run state, archive): Failed runs instead of the end.
    {
        QString failure;
        bool onUi = false;
        // The work reads one register through the throwing link on the task's thread. The returned
        // function would run on the window's thread, but the failure callback gets the exception's
        // text instead.
        LineTask task(
            std::make_unique<ParamThrowingLink>(), info,
            [](LineTask::Context &c) -> std::function<void()> {
                uint16_t w = 0;
                c.Line.ReadRegisters(0, 1, &w);
                return [] {};
            },
            [&](const QString &what) {
                failure = what;
                onUi = QThread::currentThread() == qApp->thread();
            });
        ASSERT_TRUE(WaitUntil([&] { return task.Ended(); }, 60000));
        EXPECT_EQ(failure, QStringLiteral("link fault"));
        EXPECT_TRUE(onUi);
    }
    // The parameter editor's reading and writing: the job ends as failed, the busy flag cleared.
    for (const Job::Kind kind : {Job::Kind::Read, Job::Kind::Write}) {
        SCOPED_TRACE(kind == Job::Kind::Read ? "read" : "write");
        JobLog log;
        std::vector<JobItem> items(1);
        items[0].Reg = paramReg(1);
        Job job(kind, std::make_unique<ParamThrowingLink>(), info, items, logged(log));
        ASSERT_TRUE(WaitUntil([&] { return log.ended; }, 60000));
        EXPECT_EQ(log.end, JobEnd::Failed);
        EXPECT_TRUE(log.onUi);
        EXPECT_FALSE(ParamEditorBusy);
    }
    // The regulator's command: told as a command that was not carried out.
    {
        bool told = false;
        RunState::Outcome out;
        // Written starts true, so the false seen later comes from the reported outcome.
        out.Written = true;
        // The command writes 1 to register 40 through the throwing link.
        RunState::Job job(std::make_unique<ParamThrowingLink>(), info, 40, uint16_t(1), [&](const RunState::Outcome &o) {
            out = o;
            told = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return told; }, 60000));
        EXPECT_FALSE(out.Written);
        EXPECT_FALSE(out.Answered);
    }
}
