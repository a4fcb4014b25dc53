/*
 * Tests the monitor frame's static helpers and the tile grid it builds on a host widget. The
 * helpers are value formatting, time text, grid size and initial value text; the tiles' gauge
 * markers take their look from the monitor settings. Each test starts in a fresh test home with
 * reset settings and a default of three columns. Cases set globals such as MonitorDigit,
 * MonitorShowSecond or the shown language before each call. A pinned default locale shows that the
 * results follow the interface language, not the machine locale.
 */
#include "core/MainSettings.h"
#include "core/ShownTime.h"
#include "core/SysVars.h"
#include "shell/MonitorFrame.h"
#include "tests/support/TestEnv.h"

#include <QGridLayout>
#include <QLocale>
#include <QPointer>
#include <gtest/gtest.h>

namespace {

// Sets the default QLocale for one scope and puts back the C locale when it ends, not whatever
// locale was set before, so a case's locale never reaches later tests.
struct LocaleScope {
    explicit LocaleScope(const QLocale &l) { QLocale::setDefault(l); }
    ~LocaleScope() { QLocale::setDefault(QLocale::c()); }
};

// Settings are reset in both SetUp and TearDown, so globals a test changes never reach the next
// test.
struct MonitorFrame : ::testing::Test {
    TestHome home;
    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ResetMainSettings();
        // With three columns, five tiles fill two rows and tile 4 lands at row 1, column 1, as the
        // build test expects.
        CountColMonitor = 3;
    }
    void TearDown() override { ResetMainSettings(); }
};

// Device and title texts carry the index (Dev0/Ch0, Dev1/Ch1, …) so tests can tell tiles apart;
// unit, parameter kind and the value "1.5" are the same for every tile.
std::vector<MonitorTileInit> tiles(int n)
{
    std::vector<MonitorTileInit> v;
    for (int i = 0; i < n; ++i)
        v.push_back({QStringLiteral("Dev%1").arg(i), QStringLiteral("°C"), QStringLiteral("Температура"),
                     QStringLiteral("Ch%1").arg(i), QStringLiteral("1.5"), QString()});
    return v;
}

}  // namespace

TEST_F(MonitorFrame, FormatValueFollowsTheDigitSettingAndPassesNonNumbers)
{
    // Numbers in the form of the interface language, whatever the default locale.
    struct Case { const char *language; int digits; const char *in; const char *out; };
    // Zero digits and negative digits both round to a whole number (7.6 gives 8); -2.25 at one
    // digit gives -2.3; zero texts such as "0.000" and "0" come back as given; big numbers get no
    // group separators; texts that are not numbers pass through.
    const Case cases[] = {
        {"English", 2, "3.14159", "3.14"},
        {"English", 2, "0.000", "0.000"},
        {"English", 2, "---", "---"},
        {"English", 0, "7.6", "8"},
        {"English", -3, "7.6", "8"},
        {"English", 1, "-2.25", "-2.3"},
        {"English", 1, "1234567.8", "1234567.8"},
        {"English", 1, "----", "----"},
        {"English", 1, "On", "On"},
        {"English", 3, "0", "0"},
        {"Український", 2, "3,14159", "3,14"},
        {"Український", 2, "3.14159", "3.14159"},  // not a number with this separator: unchanged
    };
    // German default locale uses a comma, so the English cases prove the interface language, not
    // the default locale, picks the separator.
    LocaleScope scope{QLocale(QStringLiteral("de_DE"))};
    for (const Case &c : cases) {
        SetShownLanguage(QString::fromUtf8(c.language));
        MonitorDigit = c.digits;
        EXPECT_EQ(TMonitorFrm::FormatValue(QString::fromUtf8(c.in)), QString::fromUtf8(c.out))
            << c.language << " digits " << c.digits << " " << c.in;
    }
    // Back to the configured language so later tests see it.
    SetShownLanguage(LanguageName);
}

// Ukrainian and Russian give day.month.year, English gives day/month/year; date and time are
// joined by "\n\r", and the seconds setting decides whether ":09" appears.
TEST_F(MonitorFrame, TimeTextIsTheLanguagesDateAndTimeWithTheSecondsSetting)
{
    const QDateTime t(QDate(2026, 3, 5), QTime(14, 7, 9));
    const struct {
        const char *language, *locale;
        bool seconds;
        const char *text;
    } cases[] = {
        {"Український", "en_US", true, "05.03.2026\n\r14:07:09"},
        {"Русский", "en_US", false, "05.03.2026\n\r14:07"},
        {"English", "de_DE", true, "05/03/2026\n\r14:07:09"},
    };
    for (const auto &c : cases) {
        // Scoped per iteration, so each case's default locale is undone before the next one and
        // shown not to affect the text.
        LocaleScope scope{QLocale(QString::fromLatin1(c.locale))};
        SetShownLanguage(QString::fromUtf8(c.language));
        MonitorShowSecond = c.seconds;
        EXPECT_EQ(TMonitorFrm::TimeText(t), QString::fromLatin1(c.text)) << c.language;
    }
    SetShownLanguage(LanguageName);
}

TEST_F(MonitorFrame, GridSizeAndInitialValueTexts)
{
    struct Size { int n, columns, cols, rows; };
    // Worked cases: 5 tiles in 3 columns give 3×2; 2 tiles cap the columns at 2; 0 columns give
    // 1×1; -1 columns put all 7 tiles in one row; 0 tiles give 0 columns and still 1 row.
    const Size sizes[] = {{5, 3, 3, 2}, {2, 3, 2, 1}, {5, 0, 1, 1}, {3, 3, 3, 1}, {7, -1, 7, 1}, {0, 3, 0, 1}};
    for (const Size &s : sizes) {
        // Starting at -1 makes a case fail if GridSize leaves an output unwritten.
        int cols = -1, rows = -1;
        TMonitorFrm::GridSize(s.n, s.columns, cols, rows);
        EXPECT_EQ(cols, s.cols) << s.n << "/" << s.columns;
        EXPECT_EQ(rows, s.rows) << s.n << "/" << s.columns;
    }
    LocaleScope scope{QLocale(QStringLiteral("en_US"))};
    MonitorDigit = 1;
    struct Init { const char *kind; double value; int level; const char *text; };
    // State kinds in the three languages give On, Off or "-"; for a measured kind, exactly 0 at
    // levels 2 and 3 gives no text, level 0 gives "0", and other values are formatted with
    // MonitorDigit (2.345 gives 2.3).
    const Init inits[] = {
        {"State", 1.0, 0, "On"},     // accuracy 1
        {"Стан", 0.0, 2, "Off"},     // digitization 0
        {"Состояние", 5.0, 1, "-"},
        {"Давление", 0.0, 2, ""},    // device level: exactly 0 gives no text
        {"Давление", 0.0, 3, ""},
        {"Давление", 0.0, 0, "0"},   // network level: formatted 0
        {"Давление", 2.345, 1, "2.3"},
    };
    for (const Init &i : inits)
        EXPECT_EQ(TMonitorFrm::InitialValueText(QString::fromUtf8(i.kind), i.value, 1.0f, 0, i.level),
                  QString::fromUtf8(i.text))
            << i.kind << " " << i.value << " level " << i.level;
}

TEST_F(MonitorFrame, BuildLaysOutTilesWithTheSettingsLook)
{
    MonitorActive[MarkerDev] = false;
    // Colours are 0x00BBGGRR, so 0x0000FF expects red and 0x00FF00 below expects green.
    MonitorFonts[MarkerTitle] = {0x0000FF, QStringLiteral("Courier"), 14};
    MonitorGradient = false;
    MonitorStartColor = 0x00FF00;  // green (0x00BBGGRR)
    QWidget host;
    // Made without a parent; BuildGrid reparents it to host, which then owns and deletes it.
    auto *frame = new TMonitorFrm(nullptr);
    frame->BuildGrid(&host, tiles(5));
    ASSERT_EQ(frame->TileCount(), 5);
    EXPECT_EQ(frame->parentWidget(), &host);
    auto *grid = qobject_cast<QGridLayout *>(frame->GridPane->layout());
    ASSERT_TRUE(grid);
    int row = -1, col = -1, rs = 0, cs = 0;
    grid->getItemPosition(grid->indexOf(frame->Tile(4)), &row, &col, &rs, &cs);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(col, 1);
    const TMonitorGauge *g = frame->Tile(0)->ChartMonitor;
    EXPECT_FALSE(g->Markers[MarkerDev].Visible);
    EXPECT_TRUE(g->Markers[MarkerTitle].Visible);
    EXPECT_EQ(g->Markers[MarkerTitle].Text, QStringLiteral("Ch0"));
    EXPECT_EQ(g->Markers[MarkerTitle].Color, QColor(255, 0, 0));
    EXPECT_EQ(g->Markers[MarkerTitle].Font.family(), QFont(QStringLiteral("Courier")).family());
    EXPECT_EQ(g->Markers[MarkerTitle].Font.pointSize(), 14);
    // No time until the first value: nothing stands in for it.
    EXPECT_TRUE(g->Markers[MarkerMeasTime].Text.isEmpty()) << g->Markers[MarkerMeasTime].Text.toStdString();
    EXPECT_FALSE(g->Gradient);
    EXPECT_EQ(g->FaceColor, QColor(0, 255, 0));
    // Expected minimum size for a 3×2 grid: 2 rows × 30 + 20 high and 3 columns × 50 + 20 wide.
    EXPECT_EQ(frame->minimumHeight(), 2 * 30 + 20);
    EXPECT_EQ(frame->minimumWidth(), 3 * 50 + 20);
    // No tile is smaller than its texts: the grid scrolls instead.
    EXPECT_GE(frame->Tile(0)->minimumSizeHint().height(),
              frame->Tile(0)->ChartMonitor->minimumSizeHint().height() + 10);

    // A second build on the same host frees the first grid.
    QPointer<TMonitorFrm> first(frame);
    auto *second = new TMonitorFrm(nullptr);
    second->BuildGrid(&host, tiles(2));
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(second->TileCount(), 2);
}

TEST_F(MonitorFrame, ShowValueAndIndicatorTextsTouchOnlyTheirTile)
{
    LocaleScope scope{QLocale(QStringLiteral("en_US"))};
    MonitorDigit = 1;
    QWidget host;
    auto *frame = new TMonitorFrm(nullptr);
    frame->BuildGrid(&host, tiles(3));
    const QDateTime t(QDate(2026, 1, 2), QTime(3, 4, 5));

    struct Case { int index; const char *value; int colour; QColor shown; };
    // The colour argument here is 0x00BBGGRR: 255 is red and 8421504 grey, while 0 stays black.
    const Case cases[] = {
        {0, "12.345", 0, QColor(0, 0, 0)},
        {1, "E-07", 255, QColor(255, 0, 0)},         // error: red
        {2, "----", 8421504, QColor(128, 128, 128)},  // no answer: grey
    };
    for (const Case &c : cases) {
        frame->ShowValue(c.index, QString::fromLatin1(c.value), c.colour, t, QStringLiteral("hint"));
        const TMonitorGauge *g = frame->Tile(c.index)->ChartMonitor;
        EXPECT_EQ(g->Markers[MarkerValue].Color, c.shown) << c.value;
        EXPECT_EQ(g->Markers[MarkerMeasTime].Text, QStringLiteral("02/01/2026\n\r03:04:05"));  // English
        EXPECT_EQ(g->toolTip(), QStringLiteral("hint"));
    }
    // "12.345" is cut to one digit; "----" is not a number and is shown as given.
    EXPECT_EQ(frame->Tile(0)->ChartMonitor->Markers[MarkerValue].Text, QStringLiteral("12.3"));
    EXPECT_EQ(frame->Tile(2)->ChartMonitor->Markers[MarkerValue].Text, QStringLiteral("----"));

    // The model's entry takes 0xRRGGBB.
    frame->ShowValue(0, QStringLiteral("1"), 0xFF0000u, t, QString());
    EXPECT_EQ(frame->Tile(0)->ChartMonitor->Markers[MarkerValue].Color, QColor(255, 0, 0));

    // Out of range: nothing happens.
    frame->ShowValue(3, QStringLiteral("99"), 0, t, QString());
    frame->ShowValue(-1, QStringLiteral("99"), 0, t, QString());
    frame->SetIndicatorTexts(-1, "x", "x", "x", "x");
    frame->SetIndicatorTexts(5, "x", "x", "x", "x");

    // Only the unit "bar" replaces a text; the "0" arguments leave the built device, parameter and
    // title texts in place.
    frame->SetIndicatorTexts(1, QStringLiteral("0"), QStringLiteral("bar"), QStringLiteral("0"), QStringLiteral("0"));
    const TMonitorGauge *g = frame->Tile(1)->ChartMonitor;
    EXPECT_EQ(g->Markers[MarkerMeas].Text, QStringLiteral("bar"));
    EXPECT_EQ(g->Markers[MarkerDev].Text, QStringLiteral("Dev1"));
    EXPECT_EQ(g->Markers[MarkerParam].Text, QStringLiteral("Температура"));
    EXPECT_EQ(g->Markers[MarkerTitle].Text, QStringLiteral("Ch1"));
    // Tile 0 keeps its original unit, so the update touched only tile 1.
    EXPECT_EQ(frame->Tile(0)->ChartMonitor->Markers[MarkerMeas].Text, QStringLiteral("°C"));
}

TEST_F(MonitorFrame, OversizedGridsIgnoreUpdates)
{
    QWidget host;
    auto *frame = new TMonitorFrm(nullptr);
    // 1001 tiles is an oversized grid; the expectations below show that value and text updates are
    // ignored for it.
    frame->BuildGrid(&host, tiles(1001));
    const QString before = frame->Tile(0)->ChartMonitor->Markers[MarkerValue].Text;
    frame->ShowValue(0, QStringLiteral("42"), 0, QDateTime::currentDateTime(), QString());
    frame->SetIndicatorTexts(0, QStringLiteral("d"), QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("c"));
    EXPECT_EQ(frame->Tile(0)->ChartMonitor->Markers[MarkerValue].Text, before);
    EXPECT_EQ(frame->Tile(0)->ChartMonitor->Markers[MarkerDev].Text, QStringLiteral("Dev0"));
}
