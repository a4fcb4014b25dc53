#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

namespace {

struct SpanCase {
    int unit;
    int count;
    double days;
};

}  // namespace

TEST(SpanOf, UnitsAndCounts)
{
    const SpanCase cases[] = {
        {0, 1, 365.0},        {0, 2, 730.0},         {1, 1, 31.0},  {1, 3, 93.0},
        {2, 1, 1.0},          {2, 7, 7.0},           {3, 30, 1.25}, {3, 24, 1.0},
        {4, 90, 1.5 / 24.0},  {4, 2880, 2.0},        {4, 1440, 1.0}, {7, 5, 5.0 / 1440.0},
        {-1, 60, 60.0 / 1440}, {2, 0, 0.0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(SpanOf(c.unit, c.count), c.days) << "unit " << c.unit << " count " << c.count;
}

TEST(SplitDelimitedText, PlatformRule)
{
    struct Case {
        const char *text;
        QStringList items;
    };
    const Case cases[] = {
        {"a&b&c", {"a", "b", "c"}},
        {" &x&", {"", "x", ""}},                       // leading blank skipped, empty first, delimiter at end
        {"Two words&c", {"Two", "words", "c"}},         // a blank ends an item outside quotes
        {"\"Two words\"&c", {"Two words", "c"}},        // quoted kinds keep their blanks
        {"a  &  b", {"a", "b"}},                        // blanks around delimiters skipped
        {"a&&b", {"a", "", "b"}},
        {"\"say \"\"hi\"\"\"&z", {"say \"hi\"", "z"}},  // doubled quote inside quotes
        {"", {}},
        {"   ", {}},
        {"&", {"", ""}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SplitDelimitedText(QString::fromUtf8(c.text), QLatin1Char('&')), c.items) << c.text;
}

TEST(TrimRight, BlanksAndControlCharacters)
{
    EXPECT_EQ(TrimRight(QStringLiteral("abc  \t\r\n")), QStringLiteral("abc"));
    EXPECT_EQ(TrimRight(QStringLiteral("  a b ")), QStringLiteral("  a b"));
    EXPECT_EQ(TrimRight(QStringLiteral("   ")), QString());
}

struct ChannelKindsFixture : ::testing::Test {
    TestHome home;
    void TearDown() override { LanguageFile.reset(); }
};

TEST_F(ChannelKindsFixture, DefaultsGiveTenAlignedKindsAndUnits)
{
    LanguageFile.reset();
    LoadChannelKinds();
    ASSERT_EQ(ChannelKinds.size(), 10);
    ASSERT_EQ(ChannelUnits.size(), 10);
    EXPECT_EQ(ChannelKinds.at(0), QStringLiteral("Состояние"));
    EXPECT_EQ(ChannelKinds.at(3), QStringLiteral("Давление"));
    EXPECT_EQ(ChannelKinds.at(9), QStringLiteral("Пользовательский"));
    EXPECT_TRUE(ChannelUnits.at(0).isEmpty());
    EXPECT_TRUE(ChannelUnits.at(9).isEmpty());
    EXPECT_EQ(ChannelUnits.at(1), QStringLiteral("°\u0421"));  // Cyrillic Es
    EXPECT_EQ(ChannelUnits.at(2), QStringLiteral("°C"));       // Latin C
    EXPECT_EQ(ChannelUnits.at(3), QStringLiteral("Па"));
}

TEST_F(ChannelKindsFixture, LanguageFileReplacesBothListsOnEveryRun)
{
    const QString path = home.WriteFile(QStringLiteral("lang/Test.lng"),
                                        "[ZarviKlac]\n"
                                        "MsgChanUnitsDescr=State&\"Flow rate\"&User\n"
                                        "MsgChanUnitsNames= &l/h&\n");
    LanguageFile = std::make_unique<IniFile>(path);
    LoadChannelKinds();
    EXPECT_EQ(ChannelKinds, (QStringList{"State", "Flow rate", "User"}));
    EXPECT_EQ(ChannelUnits, (QStringList{"", "l/h", ""}));

    // A two-word kind without quotes splits into two and the lists fall out of step.
    home.WriteFile(path, "[ZarviKlac]\nMsgChanUnitsDescr=State&Flow rate&User\nMsgChanUnitsNames= &l/h&\n");
    LanguageFile = std::make_unique<IniFile>(path);
    LoadChannelKinds();
    EXPECT_EQ(ChannelKinds.size(), 4);
    EXPECT_EQ(ChannelUnits.size(), 3);
}

// The shipped language fragments keep kinds and units aligned, ten of each.
TEST_F(ChannelKindsFixture, ShippedLanguagesKeepKindsAndUnitsAligned)
{
    const QString source = qEnvironmentVariable("ZARVI_SOURCE_DIR");
    ASSERT_FALSE(source.isEmpty());
    for (const char *lang : {"en", "ru", "uk"}) {
        LanguageFile = std::make_unique<IniFile>(source + QStringLiteral("/lang/%1/30_model.ini").arg(QLatin1String(lang)));
        LoadChannelKinds();
        EXPECT_EQ(ChannelKinds.size(), 10) << lang;
        EXPECT_EQ(ChannelUnits.size(), 10) << lang;
        EXPECT_TRUE(ChannelUnits.at(0).isEmpty()) << lang;
    }
}

// A channel keeps the kind text of the language its kind was chosen in: the kind is found
// by its position in any language file's list, so a state channel stays one whatever the
// language now is; texts of no list are no kind.
TEST_F(ChannelKindsFixture, KindIndexThroughEveryLanguageFile)
{
    const QString saved = LangDir;
    LangDir = home.Root() + "Lang/";
    home.WriteFile(LangDir + "English.lng", "[ZarviKlac]\nMsgChanUnitsDescr=State&Temperature&Pressure\n");
    home.WriteFile(LangDir + QString::fromUtf8("Український.lng"),
                   QString::fromUtf8("[ZarviKlac]\nMsgChanUnitsDescr=Стан&Температура&Тиск\n").toUtf8());
    LanguageFile.reset();
    LoadChannelKinds();  // the built-in Russian list is the current one
    const struct {
        const char *text;
        int index;
    } rows[] = {
        {"Состояние", kStateKind}, {"State", kStateKind}, {"Стан", kStateKind}, {"state ", kStateKind},
        {"Давление", 3},           {"Pressure", 2},      {"Тиск", 2},          {"Speed", -1},
        {"", -1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(ChannelKindIndex(QString::fromUtf8(r.text)), r.index) << r.text;

    // The answers follow the lists: another current language, another language folder.
    const QString lang = home.WriteFile(QStringLiteral("lang/Test.lng"),
                                        "[ZarviKlac]\nMsgChanUnitsDescr=State&Speed&Pressure\n");
    LanguageFile = std::make_unique<IniFile>(lang);
    LoadChannelKinds();
    EXPECT_EQ(ChannelKindIndex(QStringLiteral("Speed")), 1);
    EXPECT_EQ(ChannelKindIndex(QStringLiteral("Pressure")), 2);
    LanguageFile.reset();
    LoadChannelKinds();
    EXPECT_EQ(ChannelKindIndex(QStringLiteral("Speed")), -1);
    LangDir = home.Root() + "Other/";
    home.WriteFile(LangDir + "Other.lng", "[ZarviKlac]\nMsgChanUnitsDescr=Speed&Flow\n");
    EXPECT_EQ(ChannelKindIndex(QStringLiteral("Speed")), 0);
    EXPECT_EQ(ChannelKindIndex(QStringLiteral("Pressure")), -1);
    LangDir = saved;
}
