#pragma once

// The report's data as CSV: the rows of each table of the template, cells as the table
// shows them, ";" between cells, UTF-8, numbers with a decimal point whatever the
// interface's language. Headers, footers, texts and charts are left out. A grouped table
// starts its rows with the group, which the table shows as a row of its own: the group
// text's leading words ("Channel" of "Channel: {CH_NAME}") head that column and the rest
// of it fills the cells; without a group text the field's name and value do. Rows are
// streamed to the device.

#include "shell/report/ReportData.h"
#include "shell/report/ReportTemplate.h"

#include <functional>

class QIODevice;

// One CSV cell: quoted when it holds ";", a quote or a line break; a text starting with
// "=", "+", "-" or "@" (not a number) gets a leading apostrophe, so that a spreadsheet
// shows it as text instead of running it as a formula.
QString CsvCell(const QString &text);

// Writes every table; false with the reason on a data or write error. progress, when
// given, hears the rows written so far every few thousand rows and once at the end; an
// answer false stops the writing (false, error "stopped").
bool WriteReportCsv(const ReportTemplate &tpl, ReportDataSource &data, const ReportVariables &vars, QIODevice &out,
                    QString *error, const std::function<bool(qint64 rows)> &progress = {});
