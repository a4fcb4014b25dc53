#include "shell/report/ReportCsv.h"
#include "shell/report/ReportLayout.h"

#include <QIODevice>

QString CsvCell(const QString &text)
{
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString q = text;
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
