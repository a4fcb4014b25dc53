/*
 * Writes the template's table bands as semicolon-separated CSV. WriteReportCsv opens each table's
 * data set and writes a header line of captions, then one line per cursor row. Each cell goes
 * through CsvCell for the formula guard and quoting. A grouped table also gets a leading group
 * column, whose caption and cell text come from csvGroup. Output is collected in a buffer written
 * in chunks of about 64 KiB, and the progress callback is asked every 4096 rows and once at the
 * end.
 */
#include "shell/report/ReportCsv.h"
#include "shell/report/ReportLayout.h"
#include "platform/Files.h"

#include <QIODevice>
#include <QLocale>
#include <QRegularExpression>

namespace {

// A number as the report writes it (a decimal point, perhaps a sign and an exponent).
bool isNumber(const QString &text)
{
    // Matches forms such as -1, 2., .5 and 1e-3; a bare sign or a comma decimal does not match, so
    // a lone "-" still gets an apostrophe.
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"));
    return number.match(text).hasMatch();
}

}  // namespace

QString CsvCell(const QString &text)
{
    QString q = text;
    // A spreadsheet takes a cell starting with one of these for a formula: it is made a
    // text by a leading apostrophe (a number stays a number).
    if (!q.isEmpty() && QStringLiteral("=+-@").contains(q[0]) && !isNumber(q))
        q.prepend(QLatin1Char('\''));
    // Quoting uses ';' as the separator: inner quotes are doubled, so a;"b becomes "a;""b".
    if (!q.contains(QLatin1Char(';')) && !q.contains(QLatin1Char('"')) && !q.contains(QLatin1Char('\n')) &&
        !q.contains(QLatin1Char('\r')))
        return q;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

namespace {

// The group's column of a table: its caption and the text of its cells.
struct CsvGroup {
    QString caption;
    TplText text;  // empty: the group field's value
};

// Splits a group text whose first segment is literal words followed by at least one more segment:
// "Channel: " then {CH_NAME} gives caption "Channel" and the field alone as cell text. A leading
// field, a single segment, or words left empty after dropping the colon keep the group field's
// name as caption and the whole text.
CsvGroup csvGroup(const TplBand &b)
{
    CsvGroup g;
    g.caption = b.groupField;
    const auto &segments = b.groupText.segments;
    if (segments.empty())
        return g;
    g.text = b.groupText;
    if (segments.size() < 2 || segments[0].field)
        return g;
    QString words = segments[0].text.trimmed();
    if (words.endsWith(QLatin1Char(':')))
        words.chop(1);
    words = words.trimmed();
    if (words.isEmpty())
        return g;
    g.caption = words;
    g.text.segments.erase(g.text.segments.begin());
    return g;
}

}  // namespace

bool WriteReportCsv(const ReportTemplate &tpl, ReportDataSource &data, const ReportVariables &vars, QIODevice &out,
                    QString *error, const std::function<bool(qint64 rows)> &progress)
{
    // Files keep the decimal point.
    const QLocale numbers = QLocale::c();
    bool first = true;
    qint64 rows = 0;
    QByteArray buf;
    // Writes the buffer only once it reaches 64 KiB, or when forced at the end; a failed write
    // returns the device's error message.
    auto flush = [&](bool force) {
        if (!force && buf.size() < 64 * 1024)
            return true;
        if (!WriteWhole(out, buf)) {
            *error = out.errorString();
            return false;
        }
        buf.clear();
        return true;
    };
    auto told = [&] {
        if (!progress || progress(rows))
            return true;
        *error = QStringLiteral("stopped");
        return false;
    };
    for (const TplBand &b : tpl.bands) {
        if (b.kind != TplBand::Table)
            continue;
        auto cursor = data.Open(b.dataSet, error);
        if (!cursor)
            return false;
        // indexOf gives -1 for a group field the data set lacks, and then no group column is
        // written.
        const int group = b.groupField.isEmpty()
                              ? -1
                              : int(ReportCatalogue::FindDataSet(b.dataSet)->fields.indexOf(b.groupField));
        const CsvGroup g = csvGroup(b);
        // Tables after the first are separated by an empty line.
        if (!first)
            buf += "\r\n";
        first = false;
        QStringList head;
        if (group >= 0)
            head << CsvCell(g.caption);
        for (const TplColumn &c : b.columns)
            head << CsvCell(c.caption);
        buf += head.join(QLatin1Char(';')).toUtf8() + "\r\n";
        QString line;
        while (cursor->Next()) {
            line.clear();
            if (group >= 0)
                line += CsvCell(g.text.IsEmpty() ? FormatReportValue(cursor->Value(group), QString(), numbers)
                                                 : ExpandTplText(g.text, cursor.get(), vars, numbers)) +
                        QLatin1Char(';');
            for (size_t i = 0; i < b.columns.size(); ++i) {
                if (i)
                    line += QLatin1Char(';');
                line += CsvCell(ExpandTplText(b.columns[i].value, cursor.get(), vars, numbers));
            }
            buf += line.toUtf8();
            buf += "\r\n";
            if (!flush(false))
                return false;
            // Progress is asked after every 4096th row, counted across all tables, so rows keeps
            // growing from one table to the next.
            if ((++rows & 4095) == 0 && !told())
                return false;
        }
        if (!cursor->Error().isEmpty()) {
            *error = cursor->Error();
            return false;
        }
    }
    // The final flush comes first, then one last progress call with the total row count.
    return flush(true) && told();
}
