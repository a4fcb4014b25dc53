#pragma once

// The report's data as CSV: the rows of each table of the template, cells as the table
// shows them, ";" between cells, UTF-8. Headers, footers, texts and charts are left out.
// A grouped table starts its rows with the group's value, which the table shows as a
// row of its own. Rows are streamed to the device.

#include "shell/report/ReportData.h"
#include "shell/report/ReportTemplate.h"

class QIODevice;

// One CSV cell: quoted when it holds ";", a quote or a line break; a text starting with
// "=", "+", "-" or "@" (not a number) gets a leading apostrophe, so that a spreadsheet
// shows it as text instead of running it as a formula.
QString CsvCell(const QString &text);

// Writes every table; false with the reason on a data or write error.
bool WriteReportCsv(const ReportTemplate &tpl, ReportDataSource &data, const ReportVariables &vars, QIODevice &out,
                    QString *error);
