/*
 * Parses a report template, a line-based text of [sections] and "key = value" entries, into a
 * ReportTemplate, checking every name against a fixed catalogue of data sets and variables.
 * ParseReportTemplate hands the bytes to a Parser, whose Run walks the lines; section() opens a
 * section, and entry() sends each key to the handler of the open section. A band is checked and
 * its fields resolved by finishBand only when the next section starts or the text ends. The first
 * failure is kept with its line and its text in the user's language, and every handler then
 * returns false so the walk stops. ParseTplText splits brace-marked texts into literal and field
 * segments.
 */
#include "shell/report/ReportTemplate.h"
#include "core/SysVars.h"

#include <QLocale>
#include <QStringConverter>
#include <QStringDecoder>

#include <cmath>
#include <optional>

namespace ReportCatalogue {

// The one shared catalogue, built on first use; FindDataSet hands out pointers into it that stay
// valid while the program runs. resolve upper-cases a name before looking it up, so field names
// must be listed here in upper case.
const std::vector<DataSetInfo> &DataSets()
{
    static const std::vector<DataSetInfo> sets = {
        {"frxDS",
         {"DOM_NAME", "DOM_DSCR", "DEV_NAME", "DEV_SHORTNAME", "DEV_DSCR", "CH_NAME", "T", "V", "CHANNEL_IDX", "UNIT"}},
        {"frxPriborInfo",
         {"DOM_NAME", "DOM_DSCR", "DEV_NAME", "DEV_SHORTNAME", "DEV_DSCR", "FACTORY_NUMB", "RS_ADDRESS", "COM_DOMAIN",
          "LAST_ACTIVE", "DEVICE_IDX", "DOMAIN_IDX"}},
        {"ErrorLog",
         {"ERR_START", "ERR_END", "ERR_CODE", "DSCR", "DOM_NAME", "DOM_DSCR", "DEV_NAME", "DEV_SHORTNAME", "DEV_DSCR",
          "FACTORY_NUMB", "DEV_CHANNEL", "CH_NAME", "RS_ADDRESS", "COM_DOMAIN", "LAST_ACTIVE", "DEVICE_IDX"}},
    };
    return sets;
}

const DataSetInfo *FindDataSet(const QString &name)
{
    // Case-insensitive, so "FRXDS" finds "frxDS"; callers store d.name, which keeps the spelling
    // of stored names uniform.
    for (const DataSetInfo &d : DataSets())
        if (name.compare(QLatin1String(d.name), Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

const QStringList &Variables()
{
    // A variable is known by its position in this list: VariableIndex returns it, and resolve
    // compares it with ReportCatalogue's Start, End, Page and Pages, so the order here must stay
    // in step with those values.
    static const QStringList vars = {
        QStringLiteral("_DID"),          QStringLiteral("_StartReportTime"),   QStringLiteral("_EndReportTime"),
        QStringLiteral("_DomainName"),   QStringLiteral("_DomainDescription"), QStringLiteral("_DeviceName"),
        QStringLiteral("_DeviceType"),   QStringLiteral("_DeviceDescription"), QStringLiteral("_Chart_LeftAxis_Auto"),
        QStringLiteral("_Start"),        QStringLiteral("_End"),               QStringLiteral("PAGE"),
        QStringLiteral("PAGES"),
    };
    return vars;
}

int VariableIndex(const QString &name)
{
    const QStringList &v = Variables();
    // Returns -1 for an unknown name; the comparison ignores case, so "_didd" is unknown but
    // "_did" gives 0.
    for (int i = 0; i < v.size(); ++i)
        if (v[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool IsOptionalVariable(const QString &name)
{
    const int i = VariableIndex(name);
    // Only the variables at the positions named Start and End count as optional; an unknown name
    // gives -1 and so false.
    return i == Start || i == End;
}

}  // namespace ReportCatalogue

QString TplParseResult::Message() const
{
    if (!shown.isEmpty())
        return shown;
    return line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(error) : error;
}

QStringList ReportTemplate::UsedDataSets() const
{
    // Required data set first, then the bands' sets in band order, each once; empty names (bands
    // without "data") are skipped. Names come from the catalogue, so an exact comparison finds
    // duplicates.
    QStringList out;
    auto add = [&](const QString &s) {
        if (!s.isEmpty() && !out.contains(s))
            out << s;
    };
    add(required);
    for (const TplBand &b : bands)
        add(b.dataSet);
    return out;
}

const TplBand *ReportTemplate::FindChart(const QString &name) const
{
    // Only chart bands are searched, the name compared without case; finishBand gives every chart
    // a name, "DBGraph" if none was written.
    for (const TplBand &b : bands)
        if (b.kind == TplBand::Chart && b.name.compare(name, Qt::CaseInsensitive) == 0)
            return &b;
    return nullptr;
}

namespace {

bool validName(const QString &n)
{
    // The first character must be a letter or "_", and every character must be a letter, digit or
    // "_" within ASCII: "_DID" and "V2" pass, "2V", "A-B" and names with non-Latin letters fail.
    if (n.isEmpty() || !(n[0].isLetter() || n[0] == QLatin1Char('_')))
        return false;
    for (QChar c : n)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_')) || c.unicode() > 127)
            return false;
    return true;
}

// "@Key" or "@Key|fallback" (the inside of the braces): the language's text of the key.
bool languageText(const QString &inner, const TplLanguage &language, QString &out, QString *error)
{
    // Drops the leading "@". For "@Page|Seite" the key is "Page" and the fallback "Seite"; only
    // the key is trimmed, so spaces in the fallback are kept.
    QString key = inner.mid(1);
    QString fallback;
    const int bar = key.indexOf(QLatin1Char('|'));
    if (bar >= 0) {
        fallback = key.mid(bar + 1);
        key.truncate(bar);
    }
    key = key.trimmed();
    if (!validName(key)) {
        *error = QStringLiteral("\"{%1}\" is not a language key (\"@\", then letters, digits and \"_\")").arg(inner);
        return false;
    }
    // A language given by the caller takes precedence over the program's own texts; either is
    // handed the fallback for a key it lacks.
    out = language ? language(key, fallback) : TplLanguageText(key, fallback);
    return true;
}

// A text with its language keys replaced by their texts, everything else as it stands.
bool withLanguage(const QString &value, const TplLanguage &language, QString &out, QString *error)
{
    out.clear();
    int from = 0;
    // Only "{@" starts a replacement; other braces are copied as they stand. Example: "a {@Page|p}
    // b" gives "a " + text of Page + " b". The key ends at the first "}" after "{@".
    for (int at = value.indexOf(QStringLiteral("{@")); at >= 0; at = value.indexOf(QStringLiteral("{@"), from)) {
        const int close = value.indexOf(QLatin1Char('}'), at);
        if (close < 0) {
            *error = QStringLiteral("a \"{@\" without its \"}\"");
            return false;
        }
        QString said;
        if (!languageText(value.mid(at + 1, close - at - 1), language, said, error))
            return false;
        out += value.mid(from, at - from) + said;
        from = close + 1;
    }
    // The tail after the last key, or the whole value when it has none.
    out += value.mid(from);
    return true;
}

}  // namespace

QString TplLanguageText(const QString &key, const QString &fallback)
{
    // All template texts live under one section of the language files.
    return LangText(QStringLiteral("ReportTemplate"), key, fallback);
}

bool ParseTplText(const QString &text, TplText &out, QString *error, const TplLanguage &language)
{
    // Adjacent literal characters gather in one segment; flush ends it before each field, so
    // segments alternate between literal runs and fields.
    out.segments.clear();
    QString literal;
    auto flush = [&] {
        if (!literal.isEmpty()) {
            TplText::Segment p;
            p.text = literal;
            out.segments.push_back(p);
            literal.clear();
        }
    };
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('}')) {
            // "}}" is a literal "}"; a lone "}" is an error, so a brace never closes nothing
            // silently.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('}')) {
                literal += c;
                ++i;
                continue;
            }
            *error = QStringLiteral("a \"}\" without its \"{\" (write \"}}\" for the brace itself)");
            return false;
        }
        if (c != QLatin1Char('{')) {
            literal += c;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('{')) {
            literal += c;
            ++i;
            continue;
        }
        // The closing brace; a fallback may hold language keys of its own ("{X|{@Key|text}}").
        int close = -1;
        // Counts nesting so a fallback may hold braces: in "{X|{@K|t}}" the "}" after "t" brings
        // depth from 1 to 0 and the last "}" closes, giving the inner text "X|{@K|t}".
        for (int k = i + 1, depth = 0; k < text.size() && close < 0; ++k) {
            if (text[k] == QLatin1Char('{'))
                ++depth;
            else if (text[k] == QLatin1Char('}') && depth-- == 0)
                close = k;
        }
        if (close < 0) {
            *error = QStringLiteral("a \"{\" without its \"}\" (write \"{{\" for the brace itself)");
            return false;
        }
        QString inner = text.mid(i + 1, close - i - 1);
        // A language key becomes literal text at parse time, not a field, so it is merged with the
        // literal around it.
        if (inner.startsWith(QLatin1Char('@'))) {
            // A text of the user's language, taken now: a literal.
            QString said;
            if (!languageText(inner, language, said, error))
                return false;
            literal += said;
            i = close;
            continue;
        }
        TplText::Segment p;
        p.field = true;
        // The fallback is cut off before the format, so a colon in it stays text: "{T:date|none}"
        // gives fallback "none", name "T", format "date".
        const int bar = inner.indexOf(QLatin1Char('|'));
        if (bar >= 0) {
            if (!withLanguage(inner.mid(bar + 1), language, p.fallback, error))
                return false;
            inner.truncate(bar);
        }
        const int colon = inner.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            p.format = inner.mid(colon + 1).trimmed();
            inner.truncate(colon);
        }
        // The name is only checked for form here; whether it is a field or a variable is decided
        // by resolve, once the band's data set is known.
        p.text = inner.trimmed();
        if (!validName(p.text)) {
            *error = QStringLiteral("\"{%1}\" is not a name (letters, digits and \"_\")").arg(inner);
            return false;
        }
        // Formats are "date", "time" or a digit count: "{V:2}" passes, "{V:10}" and "{V:-1}" fail.
        if (!p.format.isEmpty() && p.format != QLatin1String("date") && p.format != QLatin1String("time")) {
            bool ok = false;
            const int digits = p.format.toInt(&ok);
            if (!ok || digits < 0 || digits > 9) {
                *error = QStringLiteral("\"%1\" is no format of {%2} (a digit count 0 to 9, \"date\" or \"time\")")
                             .arg(p.format, p.text);
                return false;
            }
        }
        flush();
        out.segments.push_back(p);
        i = close;
    }
    flush();
    return true;
}

namespace {

// One MiB; Run refuses a larger file before decoding it.
constexpr qsizetype kMaxTemplateBytes = 1024 * 1024;
constexpr int kMaxColumns = 32;
constexpr int kMaxSeries = 64;
// What one template may ask for: each section is laid out (a table reads its data set
// again) and each chart holds its series, so a template of thousands would hold the
// report's thread, or its memory, without end.
constexpr int kMaxBands = 256;
// The 17th chart is refused, since section() counts charts up before comparing.
constexpr int kMaxCharts = 16;

// Holds the walk's state: the open section, which single sections were seen, the chart count, the
// description lines and the first error. It writes straight into the caller's ReportTemplate;
// ParseReportTemplate clears that again on failure.
class Parser {
public:
    Parser(ReportTemplate &out, const TplLanguage &language) : t_(out), language_(language) {}

    TplParseResult Run(const QByteArray &bytes);

private:
    enum Section { None, Report, Header, Footer, Band };

    // shown: the fault in the interface's language; the English text stands in for the
    // faults that have none.
    bool fail(const QString &e, const QString &shown = QString())
    {
        // Only the first failure is recorded; later calls change nothing, so a caller that fails
        // after a helper already did keeps the helper's message and line.
        if (res_.error.isEmpty()) {
            res_.line = line_;
            res_.error = e;
            const QString text = shown.isEmpty() ? e : shown;
            // The line prefix itself comes from the language, so the whole shown message is
            // translated when a translation exists.
            res_.shown = line_ > 0 ? say("MsgAtLine", "line %1: %2").arg(QString::number(line_), text) : text;
        }
        return false;
    }
    // A template that asks for more than the program takes: "english" holds the bound as %1.
    bool refuse(const char *key, const char *english, int bound)
    {
        // The bound goes into both texts, for example "more than 32 columns".
        return fail(QString::fromLatin1(english).arg(bound), say(key, english).arg(bound));
    }
    QString say(const char *key, const char *english) const
    {
        const QString k = QString::fromLatin1(key), e = QString::fromLatin1(english);
        // Same precedence as languageText: the caller's language, else the program's texts, each
        // with the English fallback.
        return language_ ? language_(k, e) : TplLanguageText(k, e);
    }
    bool section(const QString &name);
    bool entry(const QString &key, const QString &value);
    bool reportKey(const QString &key, const QString &value);
    bool pageKey(TplPageText &p, const QString &key, const QString &value);
    bool bandKey(TplBand &b, const QString &key, const QString &value);
    bool textBandKey(TplBand &b, const QString &key, const QString &value);
    bool fieldsBandKey(TplBand &b, const QString &key, const QString &value);
    bool tableBandKey(TplBand &b, const QString &key, const QString &value);
    bool tableColumn(TplBand &b, const QString &value);
    bool chartBandKey(TplBand &b, const QString &key, const QString &value);
    bool unknownBandKey(const TplBand &b, const QString &key);
    bool text(const QString &value, TplText &out);
    // A text taken as it stands but for its language keys ("{@Key|fallback}").
    bool plain(const QString &value, QString &out);
    std::optional<double> number(const QString &key, const QString &value, double lo, double hi);
    std::optional<bool> flag(const QString &key, const QString &value);
    std::optional<TplAlign> align(const QString &value);
    bool finishBand();
    bool resolve(TplText &t, const ReportCatalogue::DataSetInfo *ds, bool pageNumbers, int line);
    bool finish();

    ReportTemplate &t_;
    TplLanguage language_;
    TplParseResult res_;
    int line_ = 0;
    Section sec_ = None;
    bool seenReport_ = false, seenHeader_ = false, seenFooter_ = false;
    int charts_ = 0;
    QStringList description_;
};

// Parses a text with fields but does not resolve them; bands resolve in finishBand, header and
// footer in pageKey.
bool Parser::text(const QString &value, TplText &out)
{
    QString e;
    if (!ParseTplText(value, out, &e, language_))
        return fail(e);
    return true;
}

// Keeps braces other than "{@...}" as they stand, so a caption "{X}" stays literal text.
bool Parser::plain(const QString &value, QString &out)
{
    QString e;
    if (!withLanguage(value, language_, out, &e))
        return fail(e);
    return true;
}

std::optional<double> Parser::number(const QString &key, const QString &value, double lo, double hi)
{
    bool ok = false;
    // The C locale fixes "." as the decimal point whatever the user's locale: "12.5" passes,
    // "12,5" fails; NaN and infinities are refused too.
    const double v = QLocale::c().toDouble(value, &ok);
    if (!ok || !std::isfinite(v) || v < lo || v > hi) {
        fail(QStringLiteral("\"%1\" needs a number from %2 to %3, not \"%4\"").arg(key).arg(lo).arg(hi).arg(value));
        return std::nullopt;
    }
    return v;
}

std::optional<bool> Parser::flag(const QString &key, const QString &value)
{
    // Accepts 1/yes/true and 0/no/false in any case.
    const QString v = value.toLower();
    if (v == QLatin1String("1") || v == QLatin1String("yes") || v == QLatin1String("true"))
        return true;
    if (v == QLatin1String("0") || v == QLatin1String("no") || v == QLatin1String("false"))
        return false;
    fail(QStringLiteral("\"%1\" needs yes or no, not \"%2\"").arg(key, value));
    return std::nullopt;
}

std::optional<TplAlign> Parser::align(const QString &value)
{
    // Both spellings of center are taken, in any case.
    const QString v = value.toLower();
    if (v == QLatin1String("left"))
        return TplAlign::Left;
    if (v == QLatin1String("center") || v == QLatin1String("centre"))
        return TplAlign::Center;
    if (v == QLatin1String("right"))
        return TplAlign::Right;
    fail(QStringLiteral("\"%1\" is no alignment (left, center or right)").arg(value));
    return std::nullopt;
}

bool Parser::section(const QString &raw)
{
    // Leaving a band is the moment it is checked; a failing band stops the parse at its own line,
    // which finishBand takes from the band.
    if (sec_ == Band && !finishBand())
        return false;
    const QString name = raw.trimmed().toLower();
    if (name == QLatin1String("report")) {
        if (seenReport_)
            return fail(QStringLiteral("a second [report] section"));
        seenReport_ = true;
        sec_ = Report;
        return true;
    }
    if (name == QLatin1String("header") || name == QLatin1String("footer")) {
        // Binds the matching seen flag so both sections share one check: a second [header] or
        // [footer] fails.
        bool &seen = name == QLatin1String("header") ? seenHeader_ : seenFooter_;
        if (seen)
            return fail(QStringLiteral("a second [%1] section").arg(name));
        seen = true;
        sec_ = name == QLatin1String("header") ? Header : Footer;
        return true;
    }
    TplBand b;
    if (name == QLatin1String("text"))
        b.kind = TplBand::Text;
    else if (name == QLatin1String("fields"))
        b.kind = TplBand::Fields;
    else if (name == QLatin1String("table"))
        b.kind = TplBand::Table;
    else if (name == QLatin1String("chart"))
        b.kind = TplBand::Chart;
    else if (name == QLatin1String("sql") || name == QLatin1String("query") || name == QLatin1String("script"))
        return fail(QStringLiteral("[%1]: a template carries no SQL or script; it takes its data from the data sets "
                                   "frxDS, frxPriborInfo and ErrorLog")
                        .arg(name));
    else
        return fail(QStringLiteral("unknown section [%1] (report, header, footer, text, fields, table, chart)").arg(raw));
    // Checked before the band is added, so at most 256 bands: the 257th fails.
    if (t_.bands.size() >= size_t(kMaxBands))
        return refuse("MsgTooManySections", "more than %1 sections of text, fields, tables and charts in one template", kMaxBands);
    if (b.kind == TplBand::Chart && ++charts_ > kMaxCharts)
        return refuse("MsgTooManyCharts", "more than %1 charts in one template", kMaxCharts);
    // Kept so that finishBand, run later, reports the band's faults at its header line.
    b.line = line_;
    t_.bands.push_back(std::move(b));
    sec_ = Band;
    return true;
}

bool Parser::entry(const QString &key, const QString &value)
{
    // These keys are refused in every section, before the key reaches its section's handler.
    static const QStringList sqlKeys = {QStringLiteral("sql"), QStringLiteral("query"), QStringLiteral("select"),
                                        QStringLiteral("where"), QStringLiteral("filter"), QStringLiteral("script")};
    static const QStringList secretKeys = {QStringLiteral("password"), QStringLiteral("user"),
                                           QStringLiteral("username"), QStringLiteral("database"),
                                           QStringLiteral("connection"), QStringLiteral("db")};
    if (sqlKeys.contains(key))
        return fail(QStringLiteral("\"%1\": a template carries no SQL; it takes its data from the data sets frxDS, "
                                   "frxPriborInfo and ErrorLog")
                        .arg(key));
    if (secretKeys.contains(key))
        return fail(QStringLiteral("\"%1\": a template names no database, user or password; the program reads the "
                                   "data on its own connection")
                        .arg(key));
    // Run lowercased and simplified the key, so "Font  Size" arrives here as "font size".
    switch (sec_) {
    case None: return fail(QStringLiteral("\"%1\" before the first section; a template starts with [report]").arg(key));
    case Report: return reportKey(key, value);
    case Header: return pageKey(t_.header, key, value);
    case Footer: return pageKey(t_.footer, key, value);
    case Band: return bandKey(t_.bands.back(), key, value);
    }
    return false;
}

bool Parser::reportKey(const QString &key, const QString &value)
{
    if (key == QLatin1String("title")) {
        return plain(value, t_.title);
    } else if (key == QLatin1String("description")) {
        // Lines make one paragraph; an empty line starts the next.
        QString line;
        if (!plain(value, line))
            return false;
        if (line.isEmpty())
            description_ << QStringLiteral("\n");
        else
            description_ << line;
    } else if (key == QLatin1String("page")) {
        // Lowercased and split at spaces: "A4 landscape" gives size "A4" and landscape; "letter"
        // alone gives "Letter" in portrait, since portrait is the default.
        const QStringList w = value.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        static const QStringList sizes = {QStringLiteral("a3"), QStringLiteral("a4"), QStringLiteral("a5"),
                                          QStringLiteral("letter")};
        if (w.isEmpty() || w.size() > 2 || !sizes.contains(w[0]) ||
            (w.size() == 2 && w[1] != QLatin1String("portrait") && w[1] != QLatin1String("landscape")))
            return fail(QStringLiteral("\"page\" needs a size (A3, A4, A5, Letter) and portrait or landscape, not \"%1\"")
                            .arg(value));
        t_.pageSize = w[0] == QLatin1String("letter") ? QStringLiteral("Letter") : w[0].toUpper();
        t_.landscape = w.size() == 2 && w[1] == QLatin1String("landscape");
    } else if (key == QLatin1String("margins")) {
        const auto v = number(key, value, 0, 50);
        if (!v)
            return false;
        t_.margins = *v;
    } else if (key == QLatin1String("font size")) {
        const auto v = number(key, value, 4, 48);
        if (!v)
            return false;
        t_.fontSize = *v;
    } else if (key == QLatin1String("required")) {
        const auto *ds = ReportCatalogue::FindDataSet(value);
        if (!ds)
            return fail(QStringLiteral("unknown data set \"%1\" (frxDS, frxPriborInfo, ErrorLog)").arg(value));
        // The catalogue's spelling is stored, so "frxds" is kept as "frxDS".
        t_.required = QString::fromLatin1(ds->name);
    } else {
        return fail(QStringLiteral("unknown key \"%1\" in [report]").arg(key));
    }
    return true;
}

bool Parser::pageKey(TplPageText &p, const QString &key, const QString &value)
{
    TplText *target = nullptr;
    if (key == QLatin1String("left"))
        target = &p.left;
    else if (key == QLatin1String("center") || key == QLatin1String("centre"))
        target = &p.center;
    else if (key == QLatin1String("right"))
        target = &p.right;
    // Header and footer texts are resolved at once without a data set and with page numbers
    // allowed: they may use only variables, and they are the only place where {PAGE} and {PAGES}
    // are known.
    if (target)
        return text(value, *target) && resolve(*target, nullptr, true, line_);
    if (key == QLatin1String("font size")) {
        const auto v = number(key, value, 4, 48);
        if (!v)
            return false;
        p.fontSize = *v;
        return true;
    }
    return fail(QStringLiteral("unknown key \"%1\" in [%2]").arg(key, sec_ == Header ? "header" : "footer"));
}

bool Parser::bandKey(TplBand &b, const QString &key, const QString &value)
{
    // Keys every band has.
    if (key == QLatin1String("data")) {
        // Keys shared by the kinds are handled first; "size" is not shared by charts, so in a
        // chart it reaches chartBandKey and fails as unknown.
        if (b.kind == TplBand::Chart)
            return fail(QStringLiteral("a chart takes no \"data\": it shows the values of frxDS"));
        const auto *ds = ReportCatalogue::FindDataSet(value);
        if (!ds)
            return fail(QStringLiteral("unknown data set \"%1\" (frxDS, frxPriborInfo, ErrorLog)").arg(value));
        b.dataSet = QString::fromLatin1(ds->name);
        return true;
    }
    if (key == QLatin1String("space")) {
        const auto v = number(key, value, 0, 100);
        if (!v)
            return false;
        b.space = *v;
        return true;
    }
    if (key == QLatin1String("size") && b.kind != TplBand::Chart) {
        const auto v = number(key, value, 4, 48);
        if (!v)
            return false;
        b.font.size = *v;
        return true;
    }
    switch (b.kind) {
    case TplBand::Text: return textBandKey(b, key, value);
    case TplBand::Fields: return fieldsBandKey(b, key, value);
    case TplBand::Table: return tableBandKey(b, key, value);
    case TplBand::Chart: return chartBandKey(b, key, value);
    }
    return unknownBandKey(b, key);
}

bool Parser::unknownBandKey(const TplBand &b, const QString &key)
{
    // Indexed by the band's kind, so the order here must match the order of TplBand's kind values.
    static const char *names[] = {"text", "fields", "table", "chart"};
    return fail(QStringLiteral("unknown key \"%1\" in [%2]").arg(key, QLatin1String(names[b.kind])));
}

bool Parser::textBandKey(TplBand &b, const QString &key, const QString &value)
{
    // Each "text" key adds another text to the band, in order; finishBand needs at least one.
    if (key == QLatin1String("text")) {
        TplText t;
        if (!text(value, t))
            return false;
        b.texts.push_back(std::move(t));
        return true;
    }
    if (key == QLatin1String("align")) {
        const auto a = align(value);
        if (!a)
            return false;
        b.align = *a;
        return true;
    }
    if (key == QLatin1String("bold") || key == QLatin1String("italic")) {
        const auto f = flag(key, value);
        if (!f)
            return false;
        (key == QLatin1String("bold") ? b.font.bold : b.font.italic) = *f;
        return true;
    }
    return unknownBandKey(b, key);
}

bool Parser::fieldsBandKey(TplBand &b, const QString &key, const QString &value)
{
    if (key == QLatin1String("line")) {
        // The first bar outside braces ("{X|fallback}", "{@Key|text}") ends the label.
        int bar = -1;
        // Braces are counted so bars inside them stay in the value: "Device | {DEV_NAME|none}"
        // gives label "Device" and value "{DEV_NAME|none}". A stray "}" never makes the depth
        // negative.
        for (int i = 0, depth = 0; i < value.size() && bar < 0; ++i) {
            if (value[i] == QLatin1Char('{'))
                ++depth;
            else if (value[i] == QLatin1Char('}') && depth > 0)
                --depth;
            else if (value[i] == QLatin1Char('|') && depth == 0)
                bar = i;
        }
        if (bar < 0)
            return fail(QStringLiteral("\"line\" needs a label and a value: label | value"));
        std::pair<TplText, TplText> l;
        if (!text(value.left(bar).trimmed(), l.first) || !text(value.mid(bar + 1).trimmed(), l.second))
            return false;
        b.fieldLines.push_back(std::move(l));
        return true;
    }
    if (key == QLatin1String("label width")) {
        const auto v = number(key, value, 0, 400);
        if (!v)
            return false;
        b.labelWidth = *v;
        return true;
    }
    return unknownBandKey(b, key);
}

bool Parser::tableBandKey(TplBand &b, const QString &key, const QString &value)
{
    if (key == QLatin1String("column"))
        return tableColumn(b, value);
    // Stored as written; finishBand checks it against the data set and stores the field's
    // catalogue spelling.
    if (key == QLatin1String("group")) {
        b.groupField = value;
        return true;
    }
    if (key == QLatin1String("across")) {
        const auto f = flag(key, value);
        if (!f)
            return false;
        b.across = *f;
        return true;
    }
    if (key == QLatin1String("group text"))
        return text(value, b.groupText);
    if (key == QLatin1String("empty"))
        return text(value, b.emptyText);
    return unknownBandKey(b, key);
}

bool Parser::tableColumn(TplBand &b, const QString &value)
{
    // Checked before the column is parsed: the 33rd column fails.
    if (b.columns.size() >= size_t(kMaxColumns))
        return refuse("MsgTooManyColumns", "more than %1 columns", kMaxColumns);
    // Split at bars that are not inside braces ("{X|fallback}").
    QStringList w;
    QString cur;
    int depth = 0;
    for (QChar c : value) {
        if (c == QLatin1Char('{'))
            ++depth;
        else if (c == QLatin1Char('}') && depth > 0)
            --depth;
        // "{@Time|t} | {T} | 34" gives ["{@Time|t}", "{T}", "34"], with each part trimmed.
        if (c == QLatin1Char('|') && depth == 0) {
            w << cur.trimmed();
            cur.clear();
        } else {
            cur += c;
        }
    }
    w << cur.trimmed();
    if (w.size() < 2 || w.size() > 4)
        return fail(QStringLiteral("\"column\" needs caption | value, and may add | width mm | alignment"));
    TplColumn col;
    // A caption takes language keys only; the value is a full text with fields.
    if (!plain(w[0], col.caption))
        return false;
    if (!text(w[1], col.value))
        return false;
    // An empty third part keeps the default width, so "A | {V} | | right" sets only the alignment.
    if (w.size() > 2 && !w[2].isEmpty()) {
        const auto v = number(QStringLiteral("column width"), w[2], 1, 1000);
        if (!v)
            return false;
        col.width = *v;
    }
    if (w.size() > 3) {
        const auto a = align(w[3]);
        if (!a)
            return false;
        col.align = *a;
    }
    b.columns.push_back(std::move(col));
    return true;
}

bool Parser::chartBandKey(TplBand &b, const QString &key, const QString &value)
{
    if (key == QLatin1String("name")) {
        b.name = value;
        return true;
    }
    if (key == QLatin1String("height")) {
        const auto v = number(key, value, 20, 400);
        if (!v)
            return false;
        b.height = *v;
        return true;
    }
    if (key == QLatin1String("title"))
        return text(value, b.title);
    if (key == QLatin1String("series")) {
        // "auto" must come before any series of the template's own; a named series given after
        // "auto" turns auto off again.
        if (value.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0) {
            if (!b.seriesTitles.isEmpty())
                return fail(QStringLiteral("\"series = auto\" after series of the template's own"));
            b.autoSeries = true;
            return true;
        }
        if (b.seriesTitles.size() >= kMaxSeries)
            return refuse("MsgTooManySeries", "more than %1 series", kMaxSeries);
        QString title;
        if (!plain(value, title))
            return false;
        b.autoSeries = false;
        b.seriesTitles << title;
        return true;
    }
    if (key == QLatin1String("left auto"))
        return text(value, b.leftAuto);
    if (key == QLatin1String("left min"))
        return text(value, b.leftMin);
    if (key == QLatin1String("left max"))
        return text(value, b.leftMax);
    return unknownBandKey(b, key);
}

bool Parser::resolve(TplText &t, const ReportCatalogue::DataSetInfo *ds, bool pageNumbers, int line)
{
    // Fragments and connection details that a template may never use, refused by name in any case.
    static const QStringList sqlVars = {QStringLiteral("_CSQLsub"), QStringLiteral("_DSQLsub"),
                                        QStringLiteral("_DSQLError"), QStringLiteral("_sCh")};
    static const QStringList secretVars = {QStringLiteral("_DB_Path"), QStringLiteral("_DB_UserName"),
                                           QStringLiteral("_DB_UserPwd")};
    const int saved = line_;
    // Errors found here carry the line given, a band's header line, rather than the line being
    // read; the old line is put back only on success, since the parse stops on failure.
    line_ = line;
    for (TplText::Segment &p : t.segments) {
        if (!p.field)
            continue;
        for (const QString &s : secretVars)
            if (p.text.compare(s, Qt::CaseInsensitive) == 0)
                return fail(QStringLiteral("{%1}: reports are given no database path, user or password").arg(p.text));
        for (const QString &s : sqlVars)
            if (p.text.compare(s, Qt::CaseInsensitive) == 0)
                return fail(QStringLiteral("{%1} is an SQL fragment; a template takes its data from the data sets")
                                .arg(p.text));
        // A field of the band's data set takes precedence over a variable of the same name; the
        // lookup upper-cases the name, so "{v}" finds V.
        if (ds) {
            const int f = ds->fields.indexOf(p.text.toUpper());
            if (f >= 0) {
                p.fieldIndex = f;
                continue;
            }
        }
        const int v = ReportCatalogue::VariableIndex(p.text);
        // A known variable fails only for PAGE and PAGES outside the header and footer; the
        // message says which case applies.
        if (v < 0 || (!pageNumbers && (v == ReportCatalogue::Page || v == ReportCatalogue::Pages))) {
            if (v >= 0)
                return fail(QStringLiteral("{%1} is known only in the header and footer").arg(p.text));
            return fail(ds ? QStringLiteral("{%1} is neither a field of %2 nor a variable").arg(p.text, QLatin1String(ds->name))
                           : QStringLiteral("{%1} is no variable (a band without \"data\" has no fields)").arg(p.text));
        }
        p.varIndex = v;
    }
    line_ = saved;
    return true;
}

bool Parser::finishBand()
{
    TplBand &b = t_.bands.back();
    // The name was stored from the catalogue, so the lookup only fails when no data set was given;
    // then ds is null and only variables resolve.
    const auto *ds = b.dataSet.isEmpty() ? nullptr : ReportCatalogue::FindDataSet(b.dataSet);
    const int l = b.line;
    // Reports a failed condition at the band's header line and puts the reading line back, so
    // later errors keep their own lines.
    auto need = [&](bool cond, const QString &what) {
        const int saved = line_;
        line_ = l;
        if (!cond)
            fail(what);
        line_ = saved;
        return cond;
    };
    switch (b.kind) {
    case TplBand::Text:
        if (!need(!b.texts.empty(), QStringLiteral("[text] without \"text\"")))
            return false;
        for (TplText &t : b.texts)
            if (!resolve(t, ds, false, l))
                return false;
        break;
    case TplBand::Fields:
        if (!need(!b.fieldLines.empty(), QStringLiteral("[fields] without \"line\"")))
            return false;
        for (auto &fl : b.fieldLines)
            if (!resolve(fl.first, ds, false, l) || !resolve(fl.second, ds, false, l))
                return false;
        break;
    case TplBand::Table:
        if (!need(ds != nullptr, QStringLiteral("[table] without \"data\"")) ||
            !need(!b.columns.empty(), QStringLiteral("[table] without \"column\"")))
            return false;
        if (!b.groupField.isEmpty()) {
            // Canonical spelling stored, for example "channel_idx" becomes "CHANNEL_IDX".
            const int f = ds->fields.indexOf(b.groupField.toUpper());
            if (!need(f >= 0, QStringLiteral("\"group\": %1 is no field of %2").arg(b.groupField, QLatin1String(ds->name))))
                return false;
            b.groupField = ds->fields[f];
        }
        for (TplColumn &c : b.columns)
            if (!resolve(c.value, ds, false, l))
                return false;
        // The empty text is resolved without the data set, so it may use only variables, not
        // fields.
        if (!resolve(b.groupText, ds, false, l) || !resolve(b.emptyText, nullptr, false, l))
            return false;
        break;
    case TplBand::Chart:
        // An unnamed chart gets the default name, which FindChart then finds.
        if (b.name.isEmpty())
            b.name = QStringLiteral("DBGraph");
        if (!resolve(b.title, nullptr, false, l) || !resolve(b.leftAuto, nullptr, false, l) ||
            !resolve(b.leftMin, nullptr, false, l) || !resolve(b.leftMax, nullptr, false, l))
            return false;
        break;
    }
    return true;
}

bool Parser::finish()
{
    if (sec_ == Band && !finishBand())
        return false;
    // Errors about the template as a whole carry no line.
    line_ = 0;
    if (!seenReport_)
        return fail(QStringLiteral("no [report] section"));
    if (t_.bands.empty())
        return fail(QStringLiteral("no band: the report would be empty ([text], [fields], [table] or [chart])"));
    // See reportKey: the empty-line marker " \n " between lines becomes a paragraph break, and
    // spaces at both ends are trimmed.
    t_.description = description_.join(QLatin1Char(' ')).replace(QStringLiteral(" \n "), QStringLiteral("\n")).trimmed();
    return true;
}

TplParseResult Parser::Run(const QByteArray &bytes)
{
    // Refused before decoding; the bound is reported in MB (1).
    if (bytes.size() > kMaxTemplateBytes) {
        refuse("MsgTemplateTooLarge", "the file is larger than %1 MB", int(kMaxTemplateBytes / (1024 * 1024)));
        return res_;
    }
    // Stateless decoding of the whole file; any invalid UTF-8 sequence fails the parse instead of
    // being replaced.
    QStringDecoder dec(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString all = dec.decode(bytes);
    if (dec.hasError()) {
        fail(QStringLiteral("the file is not UTF-8 text"));
        return res_;
    }
    // A leading byte-order mark would otherwise make the first line's "[" unseen.
    if (all.startsWith(QChar(0xFEFF)))
        all.remove(0, 1);
    // Split at "\n" only; trimming each line drops a trailing "\r", so both line-end styles read
    // alike.
    const QStringList lines = all.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        ++line_;
        const QString l = raw.trimmed();
        // Empty lines and lines starting with "#" or ";" are skipped but still counted, so error
        // lines match the file.
        if (l.isEmpty() || l.startsWith(QLatin1Char('#')) || l.startsWith(QLatin1Char(';')))
            continue;
        if (l.startsWith(QLatin1Char('['))) {
            if (!l.endsWith(QLatin1Char(']'))) {
                fail(QStringLiteral("a section name needs its closing \"]\""));
                return res_;
            }
            if (!section(l.mid(1, l.size() - 2)))
                return res_;
            continue;
        }
        const int eq = l.indexOf(QLatin1Char('='));
        // No "=" (-1) or an empty key (0) fails; only the first "=" splits, so a value may hold
        // "=". The message quotes at most 60 characters.
        if (eq <= 0) {
            fail(QStringLiteral("\"%1\" is neither a section nor \"key = value\"").arg(l.left(60)));
            return res_;
        }
        const QString key = l.left(eq).simplified().toLower();
        if (!entry(key, l.mid(eq + 1).trimmed()))
            return res_;
    }
    // ok is set only when the last band and the whole template pass their checks.
    if (finish())
        res_.ok = true;
    return res_;
}

}  // namespace

TplParseResult ParseReportTemplate(const QByteArray &text, ReportTemplate &out, const TplLanguage &language)
{
    // Cleared before, and again after a failure, so the caller gets either a full template or an
    // empty one, never a part.
    out = ReportTemplate();
    Parser p(out, language);
    TplParseResult r = p.Run(text);
    if (!r.ok)
        out = ReportTemplate();
    return r;
}

QString NewTemplateText()
{
    // A starting template that passes the rules above: a page footer with {PAGE} and {PAGES}, a
    // centered bold heading of variables, and a frxDS table grouped by CHANNEL_IDX with columns of
    // 34, 36 and 18 mm. Its texts come from language keys, with fallbacks.
    return QStringLiteral(
        "# A new report. The shipped template \"Values\" shows every section and key.\n"
        "[report]\n"
        "title = {@NewTitle|Новый отчет}\n"
        "description = {@NewDescription|Значения выбранных каналов за отчетный период}\n"
        "page = A4 portrait\n"
        "margins = 10\n"
        "\n"
        "[footer]\n"
        "right = {@Page|Страница} {PAGE} {@PageOf|из} {PAGES}\n"
        "\n"
        "[text]\n"
        "text = {_DeviceName}: {_StartReportTime} - {_EndReportTime}\n"
        "align = center\n"
        "bold = yes\n"
        "\n"
        "[table]\n"
        "data = frxDS\n"
        "across = yes\n"
        "group = CHANNEL_IDX\n"
        "group text = {@Channel|Канал}: {CH_NAME}\n"
        "size = 8\n"
        "column = {@Time|Время} | {T} | 34\n"
        "column = {@Value|Значение} | {V} | 36 | right\n"
        "column = {@Unit|Ед. изм.} | {UNIT} | 18\n"
        "empty = {@NoValues|Нет значений за отчетный период}\n");
}
