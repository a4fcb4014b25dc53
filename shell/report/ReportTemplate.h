#pragma once

// Report templates: UTF-8 text files "*.tpl", declarative, with no script, no SQL and no
// credentials. A template names the data sets the program offers (ReportCatalogue) and
// lays them out in bands; the program reads the data itself by bound SQL.
//
// Parsing is apart from data and painting: ParseReportTemplate turns the text into a
// ReportTemplate and checks every name it uses, so that a malformed template, or one
// naming an unknown data set, field or variable, is refused with its line number before
// any data is read.
//
// The format (the shipped "Values" template shows all of it):
//   # and ; start comment lines. [section] starts a section; "key = value" lines fill it.
//   [report]  title, description (repeatable: its lines make a paragraph, an empty one
//             starts the next), page ("A4 portrait";
//             A3, A4, A5, Letter; portrait or landscape), margins (mm), font size (pt),
//             required (a data set: when it has no rows the report is not made).
//   [header], [footer]  left, center, right (texts), font size. {PAGE} and {PAGES} are
//             the page number and count.
//   Body bands, in order:
//   [text]    text (repeatable: one line each; long lines wrap), data (its fields come from
//             the data set's first row), align (left, center, right), size, bold, italic,
//             space (mm below).
//   [fields]  data, line = label | value (repeatable), label width (mm), size, space.
//   [table]   data, column = caption | value | width mm | align (repeatable; a column
//             without width shares what is left), group (a field: a group row starts
//             whenever it changes, and is repeated where its rows go on in another run
//             or on another page), group text, empty (text when there are no rows),
//             across (yes: the rows go on in runs side by side, as many as the page's
//             width holds), size, space.
//   [chart]   name (the chart "DBGraph" takes a series per checked channel), height (mm),
//             title, series (repeatable: the chart's own series titles, or "auto"),
//             left auto, left min, left max (the value axis), space.
//   Texts hold {NAME}, {NAME:format} or {NAME|text when empty}: a variable of the
//   report or a field of the band's data set. Formats: a digit count for numbers,
//   "date" or "time" for timestamps. {{ and }} are literal braces.
//   {@Key} or {@Key|text} in any text (titles, descriptions and captions too) is the
//   text of Key in the user's language (section "ReportTemplate" of the language file),
//   or the text after "|" when the language has none: the shipped templates speak the
//   chosen language; a template's own words stay as they are written.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// The names a template may use.
namespace ReportCatalogue {

struct DataSetInfo {
    const char *name;
    QStringList fields;
};

inline const QString kValues = QStringLiteral("frxDS");
inline const QString kDevice = QStringLiteral("frxPriborInfo");
inline const QString kErrors = QStringLiteral("ErrorLog");

// The data sets, their fields in order.
const std::vector<DataSetInfo> &DataSets();
const DataSetInfo *FindDataSet(const QString &name);  // case-insensitive; null when unknown
// The variables texts may use (the date and device texts of the choice), then "PAGE"
// and "PAGES" (header and footer only).
const QStringList &Variables();
int VariableIndex(const QString &name);  // case-insensitive; -1 when unknown
enum VariableId { DID, StartReportTime, EndReportTime, DomainName, DomainDescription, DeviceName, DeviceType,
                  DeviceDescription, ChartLeftAxisAuto, Start, End, Page, Pages, VariableCount };
// Variables present only when the device's chart settings file was found.
bool IsOptionalVariable(const QString &name);

}  // namespace ReportCatalogue

// A text with its placeholders split out.
struct TplText {
    struct Segment {
        bool field = false;   // false: literal text
        QString text;         // the literal, or the name as written
        QString format;       // after ':'
        QString fallback;     // after '|'
        int fieldIndex = -1;  // a field of the band's data set
        int varIndex = -1;    // else a variable (index into ReportCatalogue::Variables())
    };
    std::vector<Segment> segments;
    bool IsEmpty() const { return segments.empty(); }
    bool IsLiteral() const { return segments.size() <= 1 && (segments.empty() || !segments[0].field); }
    QString Literal() const { return segments.empty() ? QString() : segments[0].text; }
};

enum class TplAlign { Left, Center, Right };

struct TplFont {
    double size = 0;  // pt; 0: the report's font size
    bool bold = false;
    bool italic = false;
};

struct TplColumn {
    QString caption;
    TplText value;
    double width = 0;  // mm; 0: a share of what the other columns leave
    TplAlign align = TplAlign::Left;
};

struct TplBand {
    enum Kind { Text, Fields, Table, Chart };
    Kind kind = Text;
    int line = 0;        // where the section starts (for messages)
    QString dataSet;     // empty: none
    TplFont font;
    double space = 1.5;  // mm below the band

    // Text
    std::vector<TplText> texts;
    TplAlign align = TplAlign::Left;
    // Fields
    std::vector<std::pair<TplText, TplText>> fieldLines;
    double labelWidth = 45;
    // Table
    std::vector<TplColumn> columns;
    bool across = false;
    QString groupField;
    TplText groupText;
    TplText emptyText;
    // Chart
    QString name;
    double height = 80;
    TplText title;
    bool autoSeries = true;
    QStringList seriesTitles;  // the template's own series (autoSeries false)
    TplText leftAuto;
    TplText leftMin;
    TplText leftMax;
};

struct TplPageText {
    TplText left, center, right;
    double fontSize = 0;
    bool IsEmpty() const { return left.IsEmpty() && center.IsEmpty() && right.IsEmpty(); }
};

struct ReportTemplate {
    QString title;
    QString description;
    QString pageSize = QStringLiteral("A4");  // A3, A4, A5, Letter
    bool landscape = false;
    double margins = 10;   // mm
    double fontSize = 9;   // pt
    QString required;      // data set that must have rows; empty: none
    TplPageText header, footer;
    std::vector<TplBand> bands;

    // The data sets the template reads (each once, in first-use order).
    QStringList UsedDataSets() const;
    const TplBand *FindChart(const QString &name) const;
};

struct TplParseResult {
    bool ok = false;
    int line = 0;      // 1-based line of the fault; 0 for the whole file
    QString error;     // English, for the log
    QString shown;     // the same in the interface's language, with its line
    // "line n: error" (or the error alone for line 0) in the interface's language.
    QString Message() const;
};

// The text of a language key with its fallback ({@Key|fallback}).
using TplLanguage = std::function<QString(const QString &key, const QString &fallback)>;
// The user's language: section "ReportTemplate" of the language file.
QString TplLanguageText(const QString &key, const QString &fallback);

// Parses a template; its language keys take their texts from language (the user's
// language when empty). Refuses text that is not UTF-8, files over 1 MB, more than 256
// body sections or 16 charts, unknown sections and keys, SQL, credentials, unknown data
// sets, fields and variables, bad numbers.
TplParseResult ParseReportTemplate(const QByteArray &text, ReportTemplate &out, const TplLanguage &language = {});

// Splits a text at its placeholders (language keys become literal text); false with a
// reason for unbalanced braces or a bad name.
bool ParseTplText(const QString &text, TplText &out, QString *error, const TplLanguage &language = {});

// The text of a new template (A4 portrait, 10 mm margins, a title and a table of values).
QString NewTemplateText();
