// The report engine without a database: template parsing, the chart settings reader,
// value texts, chart thinning, pagination over streamed rows and the CSV export.
#include "core/ShownTime.h"
#include "shell/report/ReportChart.h"
#include "shell/report/ReportCsv.h"
#include "shell/report/ReportLayout.h"
#include "shell/report/ReportTemplate.h"

#include <QBuffer>
#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <sys/resource.h>

namespace {

// ---- templates ---------------------------------------------------------------------------

const char *kHead = "[report]\ntitle = T\n";

TEST(ReportTemplate, ShippedTemplatesAreSound)
{
    for (const char *name : {"Errors", "Values"}) {
        QFile f(qEnvironmentVariable("ZARVI_SOURCE_DIR") + QStringLiteral("/report/") + QLatin1String(name) +
                QStringLiteral(".tpl"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        ReportTemplate t;
        const TplParseResult r = ParseReportTemplate(f.readAll(), t);
        EXPECT_TRUE(r.ok) << name << ": " << r.Message().toStdString();
        EXPECT_FALSE(t.description.isEmpty()) << name;
        EXPECT_EQ(t.pageSize, "A4");
        EXPECT_FALSE(t.landscape);
        EXPECT_EQ(t.margins, 10);
    }
}

TEST(ReportTemplate, NewTemplateIsSound)
{
    ReportTemplate t;
    EXPECT_TRUE(ParseReportTemplate(NewTemplateText().toUtf8(), t).ok);
}

TEST(ReportTemplate, FaultsAreRefusedWithTheirLine)
{
    struct Case {
        const char *text;
        int line;
        const char *says;
    };
    const Case cases[] = {
        {"", 0, "no [report] section"},
        {"title = x\n", 1, "before the first section"},
        {"[report]\ntitle = T\n", 0, "no band"},
        {"[report]\n[report]\n", 2, "second [report]"},
        {"[report]\n[tabel]\n", 2, "unknown section [tabel]"},
        {"[report]\n[text\n", 2, "closing \"]\""},
        {"[report]\njust words\n", 2, "neither a section"},
        {"[report]\ncolour = red\n", 2, "unknown key \"colour\""},
        {"[report]\npage = A9\n", 2, "\"page\" needs a size"},
        {"[report]\npage = A4 sideways\n", 2, "\"page\" needs a size"},
        {"[report]\nmargins = 1,5\n", 2, "needs a number"},
        {"[report]\nmargins = 500\n", 2, "needs a number"},
        {"[report]\nrequired = Orders\n", 2, "unknown data set \"Orders\""},
        {"[report]\n[table]\ndata = LOG\ncolumn = a | b\n", 3, "unknown data set \"LOG\""},
        {"[report]\n[table]\ncolumn = a | {T}\n", 2, "[table] without \"data\""},
        {"[report]\n[table]\ndata = frxDS\n", 2, "[table] without \"column\""},
        {"[report]\n[table]\ndata = frxDS\ncolumn = a | {LOG_VALUE}\n", 2, "{LOG_VALUE} is neither a field of frxDS"},
        {"[report]\n[table]\ndata = frxDS\ngroup = DSCR\ncolumn = a | {V}\n", 2, "\"group\": DSCR is no field"},
        {"[report]\n[table]\ndata = frxDS\ncolumn = a\n", 4, "\"column\" needs caption | value"},
        {"[report]\n[table]\ndata = frxDS\ncolumn = a | {V} | wide\n", 4, "needs a number"},
        {"[report]\n[table]\ndata = frxDS\ncolumn = a | {V} | 20 | middle\n", 4, "no alignment"},
        {"[report]\n[text]\ntext = {_DID\n", 3, "without its \"}\""},
        {"[report]\n[text]\ntext = a } b\n", 3, "without its \"{\""},
        {"[report]\n[text]\ntext = {1x}\n", 3, "is not a name"},
        {"[report]\n[text]\ntext = {V:hex}\n", 3, "no format"},
        {"[report]\n[text]\ntext = {CH_NAME}\n", 2, "a band without \"data\" has no fields"},
        {"[report]\n[text]\ntext = {PAGE}\n", 2, "only in the header and footer"},
        {"[report]\n[text]\nbold = maybe\n", 3, "needs yes or no"},
        {"[report]\n[text]\n", 2, "[text] without \"text\""},
        {"[report]\n[fields]\nline = no bar\n", 3, "label | value"},
        {"[report]\n[chart]\ndata = frxDS\n", 3, "a chart takes no \"data\""},
        {"[report]\n[chart]\nheight = 5\n", 3, "needs a number"},
        // SQL and credentials are refused, whatever their form.
        {"[report]\n[table]\ndata = frxDS\nsql = SELECT * FROM LOG\n", 4, "carries no SQL"},
        {"[report]\nquery = DELETE FROM LOG\n", 2, "carries no SQL"},
        {"[report]\n[sql]\n", 2, "carries no SQL"},
        {"[report]\n[text]\ntext = {_CSQLsub}\n", 2, "SQL fragment"},
        {"[report]\n[text]\ntext = {_DB_UserPwd}\n", 2, "no database path, user or password"},
        {"[report]\n[footer]\nleft = {_DB_Path}\n", 3, "no database path, user or password"},
        {"[report]\npassword = masterkey\n", 2, "names no database, user or password"},
        {"[report]\ndatabase = /data/KLDBase.fdb\n", 2, "names no database, user or password"},
    };
    for (const Case &c : cases) {
        ReportTemplate t;
        const TplParseResult r = ParseReportTemplate(QByteArray(c.text), t);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.line, c.line) << c.text << " -> " << r.Message().toStdString();
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.says))) << c.text << " -> " << r.Message().toStdString();
        EXPECT_TRUE(t.bands.empty());
    }
}

TEST(ReportTemplate, FileFaults)
{
    ReportTemplate t;
    QByteArray notUtf8 = QByteArray(kHead) + "[text]\ntext = \xcf\xf0\xe8\n";  // windows-1251
    EXPECT_TRUE(ParseReportTemplate(notUtf8, t).error.contains("not UTF-8"));
    QByteArray huge(1024 * 1024 + 1, '#');
    EXPECT_TRUE(ParseReportTemplate(huge, t).error.contains("larger than 1 MB"));
    // A byte-order mark and Windows line ends are taken.
    QByteArray bom = "\xef\xbb\xbf[report]\r\ntitle = Т\r\n[text]\r\ntext = x\r\n";
    const TplParseResult r = ParseReportTemplate(bom, t);
    EXPECT_TRUE(r.ok) << r.Message().toStdString();
    EXPECT_EQ(t.title, QStringLiteral("Т"));
}

// A template asks for no more than a report can give: thousands of charts (each holding
// its series) or of sections are refused with the line where the bound is passed.
TEST(ReportTemplate, TemplatesThatAskTooMuchAreRefused)
{
    struct Case {
        const char *section;
        int count;
        int line;  // of the first section beyond the bound, below the two lines of kHead
        const char *says;
    };
    const Case cases[] = {
        {"[chart]\n", 10000, 2 + 17, "more than 16 charts in one template"},
        {"[text]\ntext = x\n", 300, 2 + 2 * 256 + 1, "more than 256 sections"},
    };
    for (const Case &c : cases) {
        QByteArray text = kHead;
        for (int i = 0; i < c.count; ++i)
            text += c.section;
        ReportTemplate t;
        const TplParseResult r = ParseReportTemplate(text, t);
        EXPECT_FALSE(r.ok) << c.section;
        EXPECT_EQ(r.line, c.line) << r.Message().toStdString();
        EXPECT_TRUE(r.error.contains(QLatin1String(c.says))) << r.Message().toStdString();
        EXPECT_TRUE(t.bands.empty());
    }
    // The refusal speaks the interface's language.
    const std::map<QString, QString> ukrainian = {
        {"MsgAtLine", QStringLiteral("рядок %1: %2")},
        {"MsgTooManyCharts", QStringLiteral("понад %1 графіків в одному шаблоні")},
        {"MsgTooManySections", QStringLiteral("понад %1 розділів")},
    };
    const TplLanguage language = [&](const QString &key, const QString &fallback) {
        const auto it = ukrainian.find(key);
        return it == ukrainian.end() ? fallback : it->second;
    };
    for (const auto &[section, says] : {std::pair{"[chart]\n", "рядок 19: понад 16 графіків в одному шаблоні"},
                                        std::pair{"[text]\ntext = x\n", "рядок 515: понад 256 розділів"}}) {
        QByteArray text = kHead;
        for (int i = 0; i < 300; ++i)
            text += section;
        ReportTemplate t;
        const TplParseResult r = ParseReportTemplate(text, t, language);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.Message(), QString::fromUtf8(says));
        EXPECT_TRUE(r.error.startsWith(QLatin1String("more than"))) << "the log's text stays English";
    }

    // Up to the bounds they are taken.
    QByteArray most = kHead;
    for (int i = 0; i < 16; ++i)
        most += "[chart]\n";
    for (int i = 16; i < 256; ++i)
        most += "[text]\ntext = x\n";
    ReportTemplate t;
    const TplParseResult r = ParseReportTemplate(most, t);
    EXPECT_TRUE(r.ok) << r.Message().toStdString();
    EXPECT_EQ(t.bands.size(), 256u);
}

TEST(ReportTemplate, SectionsAndKeys)
{
    const QByteArray text = "# comment\n; comment\n[REPORT]\nTitle = Отчет\ndescription = one\ndescription = two\ndescription =\ndescription = three\n"
                            "page = a5 landscape\nmargins = 12.5\nFont  Size = 8\nrequired = errorlog\n"
                            "[footer]\nright = {PAGE}/{PAGES}\nfont size = 7\n"
                            "[table]\ndata = FRXDS\ngroup = ch_name\ngroup text = К: {ch_name}\n"
                            "column = Время | {T:time} | 20\ncolumn = V | {V:2|-} | | right\nempty = пусто\nsize = 8\n"
                            "[chart]\nseries = A\nseries = B\nleft auto = {_Chart_LeftAxis_Auto}\nleft min = {_Start|0}\n";
    ReportTemplate t;
    const TplParseResult r = ParseReportTemplate(text, t);
    ASSERT_TRUE(r.ok) << r.Message().toStdString();
    EXPECT_EQ(t.title, QStringLiteral("Отчет"));
    EXPECT_EQ(t.description, "one two\nthree");
    EXPECT_EQ(t.pageSize, "A5");
    EXPECT_TRUE(t.landscape);
    EXPECT_EQ(t.margins, 12.5);
    EXPECT_EQ(t.fontSize, 8);
    EXPECT_EQ(t.required, "ErrorLog");
    EXPECT_EQ(t.footer.fontSize, 7);
    ASSERT_EQ(t.bands.size(), 2u);
    const TplBand &tab = t.bands[0];
    EXPECT_EQ(tab.dataSet, "frxDS");
    EXPECT_EQ(tab.groupField, "CH_NAME");
    ASSERT_EQ(tab.columns.size(), 2u);
    EXPECT_EQ(tab.columns[0].width, 20);
    EXPECT_EQ(tab.columns[1].width, 0);
    EXPECT_EQ(tab.columns[1].align, TplAlign::Right);
    EXPECT_EQ(tab.columns[1].value.segments[0].format, "2");
    EXPECT_EQ(tab.columns[1].value.segments[0].fallback, "-");
    EXPECT_EQ(tab.columns[1].value.segments[0].fieldIndex, 7);
    const TplBand &chart = t.bands[1];
    EXPECT_EQ(chart.name, "DBGraph");
    EXPECT_FALSE(chart.autoSeries);
    EXPECT_EQ(chart.seriesTitles, QStringList({"A", "B"}));
    EXPECT_EQ(t.UsedDataSets(), QStringList({"ErrorLog", "frxDS"}));
}

TEST(ReportTemplate, TextPlaceholders)
{
    TplText t;
    QString e;
    ASSERT_TRUE(ParseTplText(QStringLiteral("{{a}} {X:date|нет} b"), t, &e)) << e.toStdString();
    ASSERT_EQ(t.segments.size(), 3u);
    EXPECT_EQ(t.segments[0].text, "{a} ");
    EXPECT_TRUE(t.segments[1].field);
    EXPECT_EQ(t.segments[1].text, "X");
    EXPECT_EQ(t.segments[1].format, "date");
    EXPECT_EQ(t.segments[1].fallback, QStringLiteral("нет"));
    EXPECT_EQ(t.segments[2].text, " b");
}

// Language keys take the chosen language's texts wherever a template has text; without a
// text of the language the one after "|" stays; the template's own words stay as written.
TEST(ReportTemplate, LanguageKeysSpeakTheChosenLanguage)
{
    const std::map<QString, QString> english = {
        {"Title", "Measured values"}, {"About", "Values of the period"}, {"Page", "Page"}, {"Of", "of"},
        {"Heading", "VALUES {not a field}"}, {"Device", "Device:"}, {"Time", "Time"}, {"Channel", "Channel"},
        {"None", "No values"}, {"Series", "First"},
    };
    const TplLanguage language = [&](const QString &key, const QString &fallback) {
        const auto it = english.find(key);
        return it == english.end() ? fallback : it->second;
    };
    const QByteArray text = "[report]\ntitle = {@Title|Значения}\ndescription = {@About|Значения периода} ({@Missing|свое})\n"
                            "[footer]\nright = {@Page|Страница} {PAGE} {@Of|из} {PAGES}\n"
                            "[text]\ntext = {@Heading|ЗНАЧЕНИЯ} {{@Title}}\n"
                            "[fields]\ndata = frxPriborInfo\nline = {@Device|Прибор:} | {DEV_SHORTNAME|{@None|нет}}\n"
                            "[table]\ndata = frxDS\ngroup = CH_NAME\ngroup text = {@Channel|Канал}: {CH_NAME}\n"
                            "column = {@Time|Время} | {T} | 40\ncolumn = Свое | {V}\nempty = {@None|Нет значений}\n"
                            "[chart]\nseries = {@Series|Первый}\nseries = Второй\n";
    ReportTemplate t;
    TplParseResult r = ParseReportTemplate(text, t, language);
    ASSERT_TRUE(r.ok) << r.Message().toStdString();
    EXPECT_EQ(t.title, "Measured values");
    EXPECT_EQ(t.description, QStringLiteral("Values of the period (свое)"));
    ReportVariables vars;
    vars.Set(ReportCatalogue::Page, "2");
    vars.Set(ReportCatalogue::Pages, "5");
    EXPECT_EQ(ExpandTplText(t.footer.right, nullptr, vars, QLocale::c()), "Page 2 of 5");
    // A language text is text: braces in it are no placeholders.
    EXPECT_EQ(ExpandTplText(t.bands[0].texts[0], nullptr, vars, QLocale::c()), "VALUES {not a field} {@Title}");
    EXPECT_EQ(t.bands[1].fieldLines[0].first.Literal(), "Device:");
    EXPECT_EQ(t.bands[1].fieldLines[0].second.segments[0].fallback, "No values");
    EXPECT_EQ(ExpandTplText(t.bands[2].groupText, nullptr, vars, QLocale::c()), "Channel: ");
    EXPECT_EQ(t.bands[2].columns[0].caption, "Time");
    EXPECT_EQ(t.bands[2].columns[1].caption, QStringLiteral("Свое"));
    EXPECT_EQ(t.bands[2].emptyText.Literal(), "No values");
    EXPECT_EQ(t.bands[3].seriesTitles, QStringList({"First", QStringLiteral("Второй")}));

    // Without a language file the texts after "|" are taken.
    ASSERT_TRUE(ParseReportTemplate(text, t).ok);
    EXPECT_EQ(t.title, QStringLiteral("Значения"));
    EXPECT_EQ(t.bands[2].columns[0].caption, QStringLiteral("Время"));

    for (const char *bad : {"[report]\ntitle = {@}\n[text]\ntext = x\n", "[report]\ntitle = {@Title\n[text]\ntext = x\n",
                            "[report]\n[text]\ntext = {@1x|a}\n"}) {
        r = ParseReportTemplate(QByteArray(bad), t, language);
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_EQ(r.line, QByteArray(bad).contains("title") ? 2 : 3) << bad << " -> " << r.Message().toStdString();
    }
}

// ---- values ----------------------------------------------------------------------------

// Pages write numbers in the interface language's form, files with a decimal point; a
// value keeps every digit it has, in plain notation where meters and measurements lie.
TEST(ReportValues, InterfaceFormsWhateverTheLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QDateTime t(QDate(2026, 3, 5), QTime(7, 8, 9));
    struct Case {
        const char *language;  // the interface's; "file": the form of files
        QVariant v;
        const char *format;
        const char *text;
    };
    const Case cases[] = {
        {"Український", t, "", "05.03.2026 07:08:09"}, {"Український", t, "date", "05.03.2026"},
        {"Український", t, "time", "07:08:09"},        {"English", t, "", "05/03/2026 07:08:09"},
        {"English", t, "date", "05/03/2026"},
        {"English", 21.5, "", "21.5"},             {"English", 21.5, "2", "21.50"},      {"English", -0.125, "1", "-0.1"},
        {"English", 1234567.25, "", "1234567.25"}, {"English", 42, "", "42"},            {"English", 42, "1", "42.0"},
        {"English", QString(" x "), "", " x "},    {"English", QVariant(), "2", ""},
        // As stored: a meter's total, a sum that is not quite 0.3, the last digits kept.
        {"English", 12345678901.25, "", "12345678901.25"},
        {"English", 0.1 + 0.2, "", "0.30000000000000004"},
        {"English", 1234567890123.4567, "", "1234567890123.4568"},
        {"English", 5e15, "", "5000000000000000"},
        {"English", -0.000123, "", "-0.000123"},
        {"English", 1e20, "", "1e+20"},
        {"English", 2.5e-9, "", "2.5e-09"},
        {"English", 100.0, "", "100"},
        // The interface's decimal separator, no digit groups.
        {"Український", 21.5, "", "21,5"},         {"Український", 21.5, "2", "21,50"},
        {"Русский", 12345678901.25, "", "12345678901,25"},
        {"Русский", 42, "1", "42,0"},
        // Exponents far outside are written with the Latin letter in every language, so
        // that a value copied out of a page reads back as a number.
        {"Український", 1e-7, "", "1e-07"}, {"Русский", -2.5e20, "", "-2,5e+20"},
        // Files keep the point in every language.
        {"file", 12345678901.25, "", "12345678901.25"}, {"file", 21.5, "2", "21.50"},
    };
    for (const Case &c : cases) {
        const bool file = QByteArray(c.language) == "file";
        SetShownLanguage(file ? QStringLiteral("Русский") : QString::fromUtf8(c.language));
        EXPECT_EQ(FormatReportValue(c.v, QString::fromLatin1(c.format), file ? QLocale::c() : ShownLocale()),
                  QString::fromLatin1(c.text))
            << c.language << " " << c.text;
    }
    SetShownLanguage(QStringLiteral("Український"));
    QLocale::setDefault(QLocale::c());
}

TEST(ChartAxisSettings, TokensAfterTheKeysDecimalPointWhateverTheLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        const char *text;
        bool minFound, maxFound;
        float min, max;
        int problems;
    };
    const Case cases[] = {
        // What the main chart writes, and the blank-separated form.
        {"[Chart]\nLeftAxis.Automatic=0\nLeftAxis.Minimum=-12.5\nLeftAxis.Maximum=250.75\n", true, true, -12.5f, 250.75f, 0},
        {"LeftAxis.Maximum = 1e3 LeftAxis.Minimum = 0.001", true, true, 0.001f, 1000, 0},
        {"LeftAxis.Minimum=3", true, false, 3, 0, 0},
        {"nothing here", false, false, 0, 0, 0},
        // A comma is no decimal point here; garbage counts as missing (0) and is reported.
        {"LeftAxis.Minimum=1,5\nLeftAxis.Maximum=abc\n", true, true, 0, 0, 2},
        {"LeftAxis.Minimum=1e400 LeftAxis.Maximum=nan", true, true, 0, 0, 2},
        {"LeftAxis.Minimum=", false, false, 0, 0, 0},
        // The first values count.
        {"LeftAxis.Minimum=1 LeftAxis.Maximum=2 LeftAxis.Minimum=7", true, true, 1, 2, 0},
    };
    for (const Case &c : cases) {
        const ChartAxisSettings s = ParseChartAxisSettings(QByteArray(c.text));
        EXPECT_TRUE(s.fileFound);
        EXPECT_EQ(s.minFound, c.minFound) << c.text;
        EXPECT_EQ(s.maxFound, c.maxFound) << c.text;
        EXPECT_FLOAT_EQ(s.minimum, c.min) << c.text;
        EXPECT_FLOAT_EQ(s.maximum, c.max) << c.text;
        EXPECT_EQ(s.problems.size(), c.problems) << c.text;
    }
    EXPECT_FALSE(ReadChartAxisSettings(QStringLiteral("/nonexistent/SetChart_1_2.ini")).fileFound);
    QLocale::setDefault(QLocale::c());
}

TEST(ChartThinner, KeepsTheExtremesOfEverySliceInTimeOrder)
{
    const qint64 start = 0, end = 30LL * 86400 * 1000;
    ChartThinner t(start, end, 1000);
    // A month of one-second values: a slow wave with one spike and one dip.
    for (qint64 s = 0; s < 30LL * 86400; ++s) {
        double v = double(s % 3600) / 3600.0;
        if (s == 1234567)
            v = 50;
        if (s == 2345678)
            v = -50;
        t.Add(s * 1000, v);
    }
    t.Add(5000, std::numeric_limits<double>::quiet_NaN());
    const std::vector<QPointF> p = t.Points();
    EXPECT_EQ(t.Values(), 30LL * 86400);
    EXPECT_LE(p.size(), 2000u);
    EXPECT_GE(p.size(), 1000u);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end(), [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); }));
    double hi = -1e9, lo = 1e9;
    for (const QPointF &q : p) {
        hi = std::max(hi, q.y());
        lo = std::min(lo, q.y());
    }
    EXPECT_EQ(hi, 50);
    EXPECT_EQ(lo, -50);
    // Points outside the period fall into the first or the last slice.
    ChartThinner edge(1000, 2000, 10);
    edge.Add(0, 1);
    edge.Add(5000, 2);
    ASSERT_EQ(edge.Points().size(), 2u);
    EXPECT_EQ(edge.Points()[0].y(), 1);
}

// ---- layout ------------------------------------------------------------------------------

// A fixed-width font: a line is half a millimetre per point, a character a fifth. It
// counts the characters it measures, the work of a layout, and may act once it has
// measured so many (an operator pressing Cancel meanwhile).
struct FakeMeasurer : ReportMeasurer {
    mutable qint64 measured = 0;
    qint64 actAt = -1;
    std::function<void()> act;
    double LineHeight(double pt, bool) const override { return pt * 0.5; }
    double Width(const QString &s, double pt, bool) const override
    {
        measured += s.size();
        if (act && actAt >= 0 && measured >= actAt)
            act();
        return s.size() * pt * 0.2;
    }
};

struct FakeCursor : ReportCursor {
    const std::vector<std::vector<QVariant>> &rows;
    size_t pos = size_t(-1);
    int failAt;
    QString error;
    std::function<void(size_t)> onRow;
    FakeCursor(const std::vector<std::vector<QVariant>> &r, int f) : rows(r), failAt(f) {}
    bool Next() override
    {
        if (failAt >= 0 && int(pos + 1) == failAt) {
            error = QStringLiteral("connection lost");
            return false;
        }
        if (onRow)
            onRow(pos + 1);
        return ++pos < rows.size();
    }
    const QVariant &Value(int f) const override { return rows[pos][size_t(f)]; }
    QString Error() const override { return error; }
};

struct FakeData : ReportDataSource {
    std::map<QString, std::vector<std::vector<QVariant>>> sets;
    std::vector<ReportChartChannel> channels;
    int failAt = -1;
    int opened = 0;
    bool cancelled = false;
    int cancelAtRow = -1;  // the report is cancelled when a cursor reaches this row
    std::unique_ptr<ReportCursor> Open(const QString &name, QString *error) override
    {
        ++opened;
        if (!sets.count(name)) {
            *error = QStringLiteral("unknown data set");
            return nullptr;
        }
        auto c = std::make_unique<FakeCursor>(sets[name], failAt);
        if (cancelAtRow >= 0)
            c->onRow = [this](size_t row) { cancelled = cancelled || int(row) >= cancelAtRow; };
        return c;
    }
    bool Cancelled() const override { return cancelled; }
    bool ChartChannels(std::vector<ReportChartChannel> &out, QString *) override
    {
        out = channels;
        return true;
    }
};

// frxDS rows: n values per channel.
std::vector<std::vector<QVariant>> values(const std::vector<std::pair<int, QString>> &channels, int n)
{
    std::vector<std::vector<QVariant>> rows;
    const QDateTime t0(QDate(2026, 3, 5), QTime(0, 0));
    for (const auto &c : channels)
        for (int i = 0; i < n; ++i)
            rows.push_back({"D", "", "type", "dev", "", c.second, t0.addSecs(i * 60), 20.0 + i, c.first, "°C"});
    return rows;
}

ReportTemplate parse(const QByteArray &text)
{
    ReportTemplate t;
    const TplParseResult r = ParseReportTemplate(text, t);
    EXPECT_TRUE(r.ok) << r.Message().toStdString();
    return t;
}

struct Laid {
    int pages = 0;
    std::vector<ReportPage> kept;
    QString error;
    qint64 rows = 0;
};

Laid layAll(const ReportTemplate &t, FakeData &data, bool paint, const FakeMeasurer &m = FakeMeasurer())
{
    ReportVariables vars;
    vars.Set(ReportCatalogue::DeviceName, QStringLiteral("Котел"));
    ReportLayout l(t, data, vars, m, paint, QLocale::c());
    Laid out;
    l.SetPageCount(99);
    ReportPage p;
    while (l.NextPage(p)) {
        ++out.pages;
        if (paint)
            out.kept.push_back(p);
    }
    out.error = l.Error();
    out.rows = l.RowsRead();
    return out;
}

int texts(const ReportPage &p, const QString &s)
{
    int n = 0;
    for (const PageItem &it : p.items)
        n += it.kind == PageItem::Text && it.text == s;
    return n;
}

// A4, 10 mm margins, 10 pt: rows 6.5 mm; header and footer 5 mm + 2 mm each: body 263 mm,
// 40 rows a page (the first row of each page is the captions).
const QByteArray kEngineTable = "[report]\nfont size = 10\n[header]\nleft = {_DeviceName}\n[footer]\nright = {PAGE} of {PAGES}\n"
                          "[table]\ndata = frxDS\ngroup = CH_NAME\ncolumn = Time | {T}\ncolumn = Value | {V:1}\n";

TEST(ReportLayout, PagesBreakAtTheSameRowsWhetherCountedOrPainted)
{
    FakeData data;
    data.sets["frxDS"] = values({{1, "A"}, {2, "B"}}, 500);
    const ReportTemplate t = parse(kEngineTable);
    const Laid counted = layAll(t, data, false);
    const Laid painted = layAll(t, data, true);
    EXPECT_TRUE(counted.error.isEmpty());
    EXPECT_EQ(counted.pages, painted.pages);
    // 39 rows a page below the captions, the first the group's row (a page that goes on
    // with a group shows it again): 38 values a page, and one page also starts group B.
    EXPECT_EQ(counted.pages, (1000 + 1 + 37) / 38);
    int rows = 0;
    for (const ReportPage &p : painted.kept) {
        EXPECT_EQ(texts(p, "Time"), 1) << "captions on page " << p.number;
        EXPECT_GE(texts(p, "A") + texts(p, "B"), 1) << "the group on page " << p.number;
        EXPECT_EQ(texts(p, QStringLiteral("Котел")), 1);
        EXPECT_EQ(texts(p, QStringLiteral("%1 of 99").arg(p.number)), 1);
        for (const PageItem &it : p.items) {
            rows += it.kind == PageItem::Text && it.text.endsWith(QLatin1String(".0"));
            EXPECT_LE(it.rect.bottom(), 297 - 10 + 1e-6);
            EXPECT_GE(it.rect.top(), 10 - 1e-6);
        }
    }
    EXPECT_EQ(rows, 1000);
    for (const ReportPage &p : counted.kept)
        EXPECT_TRUE(p.items.empty());
}

TEST(ReportLayout, GroupRowNeverLastOnAPage)
{
    FakeData data;
    // The first group fills the first page but one row: its next group would start on
    // the last row of the page.
    data.sets["frxDS"] = values({{1, "A"}, {2, "B"}}, 37);
    const Laid painted = layAll(parse(kEngineTable), data, true);
    ASSERT_EQ(painted.pages, 2);
    EXPECT_EQ(texts(painted.kept[0], "A"), 1);
    EXPECT_EQ(texts(painted.kept[0], "B"), 0);
    EXPECT_EQ(texts(painted.kept[1], "B"), 1);
}

TEST(ReportLayout, EmptyTableTextsAndKeptBlocks)
{
    FakeData data;
    data.sets["frxDS"] = {};
    data.sets["frxPriborInfo"] = {{"Site", "", "", "dev", "", "", 5, "COM1", QVariant(), 7, 1}};
    QByteArray text = "[report]\nfont size = 10\n[table]\ndata = frxDS\ncolumn = T | {T}\nempty = none\n"
                      "[fields]\ndata = frxPriborInfo\nline = Port | {COM_DOMAIN}\nline = Active | {LAST_ACTIVE|never}\n";
    // A long text wraps at blanks; a block that fits on a page is not split.
    text += "[text]\ntext = " + QByteArray(400, 'w').replace(40, 1, " ") + "\n";
    const Laid l = layAll(parse(text), data, true);
    ASSERT_EQ(l.pages, 1);
    EXPECT_EQ(texts(l.kept[0], "none"), 1);
    EXPECT_EQ(texts(l.kept[0], "COM1"), 1);
    EXPECT_EQ(texts(l.kept[0], "never"), 1);
    int lines = 0;
    for (const PageItem &it : l.kept[0].items)
        lines += it.kind == PageItem::Text && it.text.startsWith('w');
    EXPECT_EQ(lines, 1 + (360 + 94) / 95);  // 40 chars, then 360 broken at 95 (190 mm / 2 mm)

    // Text bands that do not fit below the table move to the next page as a whole.
    data.sets["frxDS"] = values({{1, "A"}}, 40);
    QByteArray two = "[report]\nfont size = 10\n[table]\ndata = frxDS\ncolumn = T | {T}\n[text]\ntext = x\ntext = y\ntext = z\n";
    const Laid k = layAll(parse(two), data, true);
    ASSERT_EQ(k.pages, 2);
    EXPECT_EQ(texts(k.kept[0], "x"), 0);
    EXPECT_EQ(texts(k.kept[1], "x"), 1);
    EXPECT_EQ(texts(k.kept[1], "z"), 1);
}

// Items of a page by the reading order of runs side by side: left run first, top down.
QStringList inReadingOrder(const std::vector<ReportPage> &pages, const std::function<bool(const PageItem &)> &pick)
{
    QStringList out;
    for (const ReportPage &p : pages) {
        std::vector<const PageItem *> items;
        for (const PageItem &it : p.items)
            if (it.kind == PageItem::Text && pick(it))
                items.push_back(&it);
        std::stable_sort(items.begin(), items.end(), [](const PageItem *a, const PageItem *b) {
            const int runA = a->rect.left() >= 105, runB = b->rect.left() >= 105;
            return runA != runB ? runA < runB : a->rect.top() < b->rect.top();
        });
        for (const PageItem *it : items)
            out << it->text;
    }
    return out;
}

// A narrow table goes on in runs side by side across the page: the same rows in fewer
// pages, read run after run, each run with its captions and the group it goes on with.
TEST(ReportLayout, NarrowTableRunsAcrossThePage)
{
    FakeData data;
    data.sets["frxDS"] = values({{1, "A"}, {2, "B"}}, 500);
    const QByteArray head = "[report]\nfont size = 10\n[footer]\nright = {PAGE}\n[table]\ndata = frxDS\ngroup = CH_NAME\n"
                            "column = Time | {T} | 45\ncolumn = Value | {V:1} | 30 | right\ncolumn = Unit | {UNIT} | 15\n";
    const Laid plain = layAll(parse(head), data, true);
    const ReportTemplate across = parse(head + "across = yes\n");
    const Laid counted = layAll(across, data, false);
    const Laid painted = layAll(across, data, true);
    ASSERT_TRUE(painted.error.isEmpty()) << painted.error.toStdString();
    EXPECT_EQ(counted.pages, painted.pages);
    EXPECT_EQ(painted.pages, (plain.pages + 1) / 2);

    std::vector<QString> want;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 500; ++i)
            want.push_back(QString::number(20 + i) + QStringLiteral(".0"));
    const QStringList got = inReadingOrder(painted.kept, [](const PageItem &it) { return it.text.endsWith(".0"); });
    EXPECT_EQ(std::vector<QString>(got.begin(), got.end()), want);
    EXPECT_EQ(inReadingOrder(painted.kept, [](const PageItem &it) { return it.text == QStringLiteral("°C"); }).size(), 1000);
    for (const ReportPage &p : painted.kept) {
        const bool last = p.number == painted.pages;
        if (!last) {
            EXPECT_EQ(texts(p, "Time"), 2) << "captions of both runs on page " << p.number;
        }
        // Each run starts with its group: the one it goes on with, or a new one.
        const QStringList groups =
            inReadingOrder({p}, [](const PageItem &it) { return it.text == QLatin1String("A") || it.text == QLatin1String("B"); });
        EXPECT_GE(groups.size(), last ? 1 : 2) << "page " << p.number;
        for (const PageItem &it : p.items) {
            EXPECT_GE(it.rect.left(), 10 - 1e-6);
            EXPECT_LE(it.rect.right(), 200 + 1e-6) << it.text.toStdString();
            EXPECT_LE(it.rect.bottom(), 297 - 10 + 1e-6);
        }
    }
    // The second run ends at the right margin.
    double right = 0;
    for (const PageItem &it : painted.kept[0].items)
        right = std::max(right, it.rect.right());
    EXPECT_NEAR(right, 200, 1e-6);

    // A column without a width takes what is left: such a table stays one run.
    const ReportTemplate wide = parse("[report]\nfont size = 10\n[table]\ndata = frxDS\nacross = yes\ncolumn = Time | {T}\n");
    const ReportTemplate narrow = parse("[report]\nfont size = 10\n[table]\ndata = frxDS\ncolumn = Time | {T}\n");
    EXPECT_EQ(layAll(wide, data, false).pages, layAll(narrow, data, false).pages);
}

// A value keeps every digit its form writes: a cell text wider than its column wraps
// within its row, which grows; both passes break the pages at the same rows.
TEST(ReportLayout, LongValueWrapsInItsCellWithEveryDigit)
{
    FakeData data;
    std::vector<std::vector<QVariant>> rows = values({{1, "A"}}, 300);
    const double longValue = -0.00123456789012345;
    for (size_t i = 0; i < rows.size(); i += 7)
        rows[i][7] = longValue;
    data.sets["frxDS"] = rows;
    // The value column is 20 mm: 8 characters of 10 pt, less the cell's padding.
    const ReportTemplate t = parse("[report]\nfont size = 10\n[table]\ndata = frxDS\n"
                                   "column = Time | {T} | 60\ncolumn = Value | {V} | 20 | right\n");
    const Laid counted = layAll(t, data, false);
    const Laid painted = layAll(t, data, true);
    ASSERT_TRUE(painted.error.isEmpty()) << painted.error.toStdString();
    EXPECT_EQ(counted.pages, painted.pages);
    const QString whole = FormatReportValue(longValue, QString(), QLocale::c());
    ASSERT_EQ(whole, "-0.00123456789012345");
    int found = 0;
    for (const ReportPage &p : painted.kept) {
        // The pieces of a wrapped value lie one under the other in the value column.
        std::map<double, QString> column;
        for (const PageItem &it : p.items) {
            if (it.kind != PageItem::Text || it.rect.left() < 10 + 60)
                continue;
            EXPECT_LE(it.text.size() * 10 * 0.2, it.rect.width() + 1e-6) << it.text.toStdString();
            EXPECT_FALSE(it.text.contains(QChar(0x2026)));
            column[it.rect.top()] = it.text;
        }
        QString run;
        for (const auto &[top, text] : column) {
            run += text;
            if (run == whole) {
                ++found;
                run.clear();
            } else if (!whole.startsWith(run)) {
                run.clear();
            }
        }
    }
    EXPECT_EQ(found, int((rows.size() + 6) / 7));
    // The longer rows take more pages than rows of one line.
    FakeData plain;
    plain.sets["frxDS"] = values({{1, "A"}}, 300);
    EXPECT_GT(painted.pages, layAll(t, plain, false).pages);
}

// The errors report names a channel as the values report and the report window do.
TEST(ReportLayout, ErrorsReportNamesChannelsAsTheValuesReport)
{
    QFile f(qEnvironmentVariable("ZARVI_SOURCE_DIR") + QStringLiteral("/report/Errors.tpl"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const ReportTemplate t = parse(f.readAll());
    FakeData data;
    const QDateTime s(QDate(2026, 3, 5), QTime(3, 0));
    data.sets["frxPriborInfo"] = {{"Site", "", "type", "dev", "", "", 5, "COM1", QVariant(), 7, 1}};
    data.sets["ErrorLog"] = {{s, s.addSecs(60), 32753, "Break", "Site", "", "type", "dev", "", "", 2, "Return temp", 5,
                              "COM1", QVariant(), 7}};
    const Laid l = layAll(t, data, true);
    ASSERT_TRUE(l.error.isEmpty()) << l.error.toStdString();
    ASSERT_EQ(l.pages, 1);
    EXPECT_EQ(texts(l.kept[0], ListedChannelName(QStringLiteral("2"), QStringLiteral("Return temp"))), 1);
    EXPECT_EQ(ListedChannelName(QStringLiteral("2"), QStringLiteral("Return temp")), QStringLiteral("2 - Return temp"));
}

TEST(ReportLayout, ReadErrorEndsTheReport)
{
    FakeData data;
    data.sets["frxDS"] = values({{1, "A"}}, 100);
    data.failAt = 60;
    const Laid l = layAll(parse(kEngineTable), data, false);
    EXPECT_EQ(l.error, "connection lost");
}

// A word longer than a line (one of 30 000 characters froze the program) is broken into
// pieces with work in proportion to its length, in texts and in fields alike.
TEST(ReportLayout, LongWordIsBrokenWithWorkInProportionToIt)
{
    QString word;
    for (int i = 0; i < 4000; ++i)
        word += QChar(u'0' + i % 10);
    FakeData data;
    const ReportTemplate t = parse("[report]\nfont size = 10\n[text]\ntext = " + word.toLatin1() +
                                   "\n[fields]\nline = Label | " + word.toLatin1() + "\n");
    FakeMeasurer m;
    const Laid l = layAll(t, data, true, m);
    ASSERT_TRUE(l.error.isEmpty()) << l.error.toStdString();
    // The text spans 190 mm (95 characters), the field's value 145 mm (72).
    QStringList text, field;
    for (const ReportPage &p : l.kept)
        for (const PageItem &it : p.items)
            if (it.kind == PageItem::Text && it.text != QLatin1String("Label"))
                (it.rect.left() > 10 + 1e-6 ? field : text) << it.text;
    EXPECT_EQ(text.join(QString()), word);
    EXPECT_EQ(field.join(QString()), word);
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        EXPECT_EQ(text[i].size(), 95) << i;
    for (qsizetype i = 0; i + 1 < field.size(); ++i)
        EXPECT_EQ(field[i].size(), 72) << i;
    // Each character is measured a few times, not once for every piece before it.
    EXPECT_LE(m.measured, 10 * 2 * word.size());
}

// Cancel is heard inside the layout: while a long text is broken into lines and while a
// table's rows are placed, whatever the data source's cursors do.
TEST(ReportLayout, CancelIsHeardInsideTheLayout)
{
    const QByteArray word(4000, 'w');
    const QByteArray table = "[table]\ndata = frxDS\ncolumn = T | {T}\n";
    struct Case {
        const char *what;
        QByteArray text;
        qint64 measuredAt;  // the cancel comes once so many characters are measured
        int rowAt;          // or once a cursor reaches this row
    };
    const Case cases[] = {
        {"breaking a word", "[report]\nfont size = 10\n[text]\ntext = " + word + "\n" + table, 9000, -1},
        {"placing rows", "[report]\nfont size = 10\n" + table, -1, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeData data;
        data.sets["frxDS"] = values({{1, "A"}}, 20000);
        data.cancelAtRow = c.rowAt;
        FakeMeasurer m;
        m.actAt = c.measuredAt;
        m.act = [&data] { data.cancelled = true; };
        const Laid l = layAll(parse(c.text), data, false, m);
        EXPECT_EQ(l.error, "cancelled");
        EXPECT_LT(l.rows, 2000);
        if (c.measuredAt >= 0) {
            EXPECT_LT(m.measured, c.measuredAt + 200);
        }
    }
}

TEST(ReportCharts, SeriesByTheDBGraphRule)
{
    FakeData data;
    data.channels = {{3, "A", "°C"}, {5, "B", "°C"}, {8, "C", "°C"}, {9, "D", "°C"}};
    data.sets["frxDS"] = values({{3, "A"}, {5, "B"}, {8, "C"}, {9, "D"}}, 10);
    const QDateTime s(QDate(2026, 3, 5), QTime(0, 0)), e = s.addDays(1);
    struct Case {
        const char *chart;
        QStringList titles;
        int width;
    };
    const Case cases[] = {
        {"series = auto\n", {"A", "B", "C", "D"}, 2},
        {"series = x\nseries = y\nseries = z\n", {"x", "y", "z"}, 1},
        {"series = 1\nseries = 2\nseries = 3\nseries = 4\nseries = 5\n", {"A", "B", "C", "D", "5"}, 2},
        {"name = Other\nseries = 1\nseries = 2\nseries = 3\nseries = 4\n", {"1", "2", "3", "4"}, 1},
    };
    for (const Case &c : cases) {
        const ReportTemplate t = parse(QByteArray("[report]\n[chart]\n") + c.chart);
        std::vector<ReportChartData> out;
        QString error;
        ASSERT_TRUE(CollectReportCharts(t, data, ReportVariables(), s, e, out, &error)) << error.toStdString();
        ASSERT_EQ(out.size(), 1u);
        QStringList titles;
        for (const auto &ser : out[0].series)
            titles << ser.title;
        EXPECT_EQ(titles, c.titles) << c.chart;
        EXPECT_EQ(out[0].series[0].width, c.width) << c.chart;
        EXPECT_EQ(out[0].series[2].values, 10);
        EXPECT_EQ(out[0].series[2].points.front().y(), 20.0);
        EXPECT_TRUE(out[0].leftAuto);
    }
    // The axis: from the variables unless automatic or empty.
    ReportVariables v;
    v.Set(ReportCatalogue::ChartLeftAxisAuto, "0");
    v.Set(ReportCatalogue::Start, "-5");
    v.Set(ReportCatalogue::End, "50");
    const ReportTemplate axis = parse("[report]\n[chart]\nleft auto = {_Chart_LeftAxis_Auto}\nleft min = {_Start}\nleft max = {_End}\n");
    std::vector<ReportChartData> out;
    QString error;
    ASSERT_TRUE(CollectReportCharts(axis, data, v, s, e, out, &error));
    EXPECT_FALSE(out[0].leftAuto);
    EXPECT_EQ(out[0].leftMin, -5);
    EXPECT_EQ(out[0].leftMax, 50);
    v.Set(ReportCatalogue::End, "-5");
    ASSERT_TRUE(CollectReportCharts(axis, data, v, s, e, out, &error));
    EXPECT_TRUE(out[0].leftAuto);
    // Without a chart the values are not read for it.
    data.opened = 0;
    ASSERT_TRUE(CollectReportCharts(parse("[report]\n[text]\ntext = x\n"), data, v, s, e, out, &error));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(data.opened, 0);
}

// However many channels a chart shows, it holds a bounded number of points (a chart is
// painted on the window's thread, and each chart holds its own), each series still with
// its lowest and its highest value.
TEST(ReportCharts, PointsAreBoundedOverManyChannels)
{
    FakeData data;
    std::vector<std::pair<int, QString>> channels;
    for (int i = 1; i <= 52; ++i) {
        channels.push_back({i, QString::number(i)});
        data.channels.push_back({i, QString::number(i), QStringLiteral("°C")});
    }
    // A value a minute, two to every slice of the period.
    data.sets["frxDS"] = values(channels, 2000);
    const QDateTime s(QDate(2026, 3, 5), QTime(0, 0)), e = s.addSecs(2000 * 60 - 1);
    std::vector<ReportChartData> out;
    QString error;
    ASSERT_TRUE(CollectReportCharts(parse("[report]\n[chart]\nseries = auto\n"), data, ReportVariables(), s, e, out,
                                    &error))
        << error.toStdString();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].series.size(), 52u);
    size_t points = 0;
    for (const ReportChartSeries &ser : out[0].series) {
        points += ser.points.size();
        EXPECT_EQ(ser.values, 2000);
        const auto [lo, hi] = std::minmax_element(ser.points.begin(), ser.points.end(),
                                                  [](const QPointF &a, const QPointF &b) { return a.y() < b.y(); });
        EXPECT_EQ(lo->y(), 20.0);
        EXPECT_EQ(hi->y(), 2019.0);
    }
    EXPECT_LE(points, size_t(kMaxChartPoints));
    EXPECT_GE(points, size_t(kMaxChartPoints) * 9 / 10);
}

// A cell a spreadsheet would run as a formula is written as text; numbers, negative
// ones included, stay numbers.
TEST(ReportCsv, CellsThatLookLikeFormulasAreText)
{
    const std::pair<const char *, const char *> cases[] = {
        {"a", "a"},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"", ""},
        {"=1+2", "'=1+2"},
        {"=HYPERLINK(\"http://x\";\"y\")", "\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\""},
        {"+7 (495) 000", "'+7 (495) 000"},
        {"-cmd|' /C calc'!A0", "'-cmd|' /C calc'!A0"},
        {"@SUM(A1:A2)", "'@SUM(A1:A2)"},
        {"--", "'--"},
        {"-", "'-"},
        {"-3.5 °C", "'-3.5 °C"},
        {"-12.5", "-12.5"},
        {"+4", "+4"},
        {"-0.001", "-0.001"},
        {"-1e-05", "-1e-05"},
        {"-.5", "-.5"},
        {"1=1", "1=1"},
        {"2026-03-05 00:00:00", "2026-03-05 00:00:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CsvCell(QString::fromUtf8(c.first)), QString::fromUtf8(c.second)) << c.first;
}

TEST(ReportCsv, TablesOnlyCellsAsShownGroupFirst)
{
    SetShownLanguage(QStringLiteral("Український"));  // times as the interface shows them
    FakeData data;
    data.sets["frxDS"] = values({{1, QStringLiteral("Подача; t")}, {2, "B"}}, 2);
    data.sets["ErrorLog"] = {};
    const ReportTemplate t = parse(kEngineTable + "[text]\ntext = not data\n[table]\ndata = ErrorLog\ncolumn = S | {ERR_START}\n");
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    QString error;
    ASSERT_TRUE(WriteReportCsv(t, data, ReportVariables(), buf, &error));
    EXPECT_EQ(QString::fromUtf8(buf.data()),
              QStringLiteral("CH_NAME;Time;Value\r\n"
                             "\"Подача; t\";05.03.2026 00:00:00;20.0\r\n\"Подача; t\";05.03.2026 00:01:00;21.0\r\n"
                             "B;05.03.2026 00:00:00;20.0\r\nB;05.03.2026 00:01:00;21.0\r\n"
                             "\r\nS\r\n"));
    data.failAt = 1;
    QBuffer b2;
    b2.open(QIODevice::WriteOnly);
    EXPECT_FALSE(WriteReportCsv(t, data, ReportVariables(), b2, &error));
    EXPECT_EQ(error, "connection lost");
}

// The CSV's group column is headed by the group text's words and holds the rest of it, so
// channels of one name are told apart; numbers keep every digit and the decimal point
// whatever the interface's language.
TEST(ReportCsv, GroupColumnAsTheTableShowsItNumbersAsStored)
{
    SetShownLanguage(QStringLiteral("Русский"));
    FakeData data;
    std::vector<std::vector<QVariant>> rows =
        values({{1, QStringLiteral("1 - Температура")}, {2, QStringLiteral("2 - Температура")}}, 2);
    rows[0][7] = 12345678901.25;
    rows[3][7] = 0.1 + 0.2;
    data.sets["frxDS"] = rows;
    struct Case {
        const char *group;
        const char *head;
        const char *first;
    };
    const Case cases[] = {
        {"group = CHANNEL_IDX\ngroup text = Канал: {CH_NAME}\n", "Канал;V", "1 - Температура"},
        {"group = CH_NAME\n", "CH_NAME;V", "1 - Температура"},
        {"group = CHANNEL_IDX\ngroup text = {CH_NAME} ({UNIT})\n", "CHANNEL_IDX;V", "1 - Температура (°C)"},
    };
    for (const Case &c : cases) {
        const ReportTemplate t =
            parse(QByteArray("[report]\n[table]\ndata = frxDS\n") + c.group + "column = V | {V}\n");
        QBuffer buf;
        buf.open(QIODevice::WriteOnly);
        QString error;
        ASSERT_TRUE(WriteReportCsv(t, data, ReportVariables(), buf, &error)) << error.toStdString();
        const QString first = QString::fromUtf8(c.first);
        const QString second = QString(first).replace(0, 1, QLatin1Char('2'));
        EXPECT_EQ(QString::fromUtf8(buf.data()),
                  QString::fromUtf8(c.head) + QStringLiteral("\r\n%1;12345678901.25\r\n%1;21\r\n%2;20\r\n%2;0.30000000000000004\r\n")
                                                  .arg(first, second))
            << c.group;
    }
    SetShownLanguage(QStringLiteral("Український"));
}

// The CSV tells how many rows it has written as it goes, and stops when told to.
TEST(ReportCsv, TellsItsProgressAndStops)
{
    FakeData data;
    data.sets["frxDS"] = values({{1, "A"}}, 10000);
    const ReportTemplate t = parse(kEngineTable);
    std::vector<qint64> heard;
    QString error;
    QBuffer all;
    all.open(QIODevice::WriteOnly);
    ASSERT_TRUE(WriteReportCsv(t, data, ReportVariables(), all, &error, [&](qint64 rows) {
        heard.push_back(rows);
        return true;
    })) << error.toStdString();
    EXPECT_EQ(heard, std::vector<qint64>({4096, 8192, 10000}));
    EXPECT_EQ(all.data().count("\r\n"), 1 + 10000);

    heard.clear();
    QBuffer part;
    part.open(QIODevice::WriteOnly);
    EXPECT_FALSE(WriteReportCsv(t, data, ReportVariables(), part, &error, [&](qint64 rows) {
        heard.push_back(rows);
        return heard.size() < 2;
    }));
    EXPECT_EQ(error, "stopped");
    EXPECT_EQ(heard, std::vector<qint64>({4096, 8192}));
}

// A file that reaches the disk's end (here the process's file size limit, which cuts a
// write short as a full disk does) fails with the cause, not "Unknown error".
TEST(ReportCsv, WriteCutShortNamesTheCause)
{
    FakeData data;
    data.sets["frxDS"] = values({{1, "A"}}, 10000);
    const ReportTemplate t = parse(kEngineTable);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSaveFile out(dir.filePath(QStringLiteral("full.csv")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 100 * 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool written = WriteReportCsv(t, data, ReportVariables(), out, &error);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    out.cancelWriting();
    EXPECT_FALSE(written);
    EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(EFBIG)));
}

}  // namespace
