#include "shell/report/ReportCsv.h"
#include "shell/report/ReportLayout.h"

#include <QIODevice>
#include <QRegularExpression>

namespace {

// A number as the report writes it (a decimal point, perhaps a sign and an exponent).
bool isNumber(const QString &text)
{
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
    if (!q.contains(QLatin1Char(';')) && !q.contains(QLatin1Char('"')) && !q.contains(QLatin1Char('\n')) &&
        !q.contains(QLatin1Char('\r')))
        return q;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

bool WriteReportCsv(const ReportTemplate &tpl, ReportDataSource &data, const ReportVariables &vars, QIODevice &out,
                    QString *error)
{
    bool first = true;
    QByteArray buf;
    auto flush = [&](bool force) {
        if (!force && buf.size() < 64 * 1024)
            return true;
        if (out.write(buf) != buf.size()) {
            *error = out.errorString();
            return false;
        }
        buf.clear();
        return true;
    };
    for (const TplBand &b : tpl.bands) {
        if (b.kind != TplBand::Table)
            continue;
        auto cursor = data.Open(b.dataSet, error);
        if (!cursor)
            return false;
        const int group = b.groupField.isEmpty()
                              ? -1
                              : int(ReportCatalogue::FindDataSet(b.dataSet)->fields.indexOf(b.groupField));
        if (!first)
            buf += "\r\n";
        first = false;
        QStringList head;
        if (group >= 0)
            head << CsvCell(b.groupField);
        for (const TplColumn &c : b.columns)
            head << CsvCell(c.caption);
        buf += head.join(QLatin1Char(';')).toUtf8() + "\r\n";
        QString line;
        while (cursor->Next()) {
            line.clear();
            if (group >= 0)
                line += CsvCell(FormatReportValue(cursor->Value(group), QString())) + QLatin1Char(';');
            for (size_t i = 0; i < b.columns.size(); ++i) {
                if (i)
                    line += QLatin1Char(';');
                line += CsvCell(ExpandTplText(b.columns[i].value, cursor.get(), vars));
            }
            buf += line.toUtf8();
            buf += "\r\n";
            if (!flush(false))
                return false;
        }
        if (!cursor->Error().isEmpty()) {
            *error = cursor->Error();
            return false;
        }
    }
    return flush(true);
}
