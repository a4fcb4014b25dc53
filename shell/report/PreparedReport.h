#pragma once

// A report prepared from a template and a choice: its snapshot of the data, its
// variables, its charts and its page count. Preparing streams the data once to break the
// pages (and feed the charts); painting (preview, print, PDF) and the CSV export read it
// again in the same snapshot, so they show exactly the prepared pages.
//
// The report reads through an attachment of its own, so Prepare() and the CSV may be
// written on a thread of their own, as are the PDF, printing and the preview's pages; the
// object is then handed back (thread joined) before anything else is called. Cancel()
// and PrepareProgress() may be called from any thread meanwhile; Charts() and Template()
// stay as they are once prepared, so the window may read them while pages are laid out. Its pages write numbers in the interface's form as it was when the report
// was made; files keep the decimal point.

#include "shell/report/ReportChart.h"
#include "shell/report/ReportData.h"
#include "shell/report/ReportPaint.h"
#include "shell/report/ReportTemplate.h"

#include <atomic>
#include <functional>
#include <memory>

class QPagedPaintDevice;
class QIODevice;
class QPrinter;

class PreparedReport {
public:
    enum Result { Ok, NoData, Failed, Cancelled };

    PreparedReport(const ReportTemplate &tpl, const ReportChoice &choice, const ReportSource &source);
    ~PreparedReport();

    // NoData: the template's required data set has no rows (nothing to show). Nothing
    // is thrown: a failure of any kind (memory too) is Failed with its Error().
    Result Prepare();
    // Makes a running Prepare() end soon with Cancelled.
    void Cancel();
    // How far Prepare() got, in thousandths (the values read; 1000 when done).
    int PrepareProgress() const;
    const QString &Error() const { return error_; }
    // Notes that did not stop the report (a chart settings value that is no number).
    const QStringList &Warnings() const { return warnings_; }

    int PageCount() const { return pages_; }
    qint64 RowsRead() const { return rowsRead_; }
    // Rows of the report's tables: what the CSV holds.
    qint64 TableRows() const { return tableRows_; }
    const ReportTemplate &Template() const { return tpl_; }
    const ReportVariables &Variables() const { return vars_; }
    const std::vector<ReportChartData> &Charts() const { return charts_; }

    // Paints pages first..last (from 1) on a printer whose page layout ApplyPageLayout
    // set. False with Error() when the printer cannot start or fails.
    bool Print(QPrinter &printer, int first = 1, int last = -1);
    // Writes the whole report as PDF, replacing the file only when all went well.
    bool WritePdf(const QString &path);
    // The PDF into a device; the caller keeps or drops what was written.
    bool WritePdf(QIODevice &out);
    // Lays out pages first..last (from 1; -1: to the end) without drawing them, and hands
    // each to take, whose false stops. False with Error() on a data error or a stop.
    bool LayOutPages(int first, int last, const std::function<bool(ReportPage &&)> &take);
    // The form of the numbers on the pages.
    const QLocale &Numbers() const { return numbers_; }
    // Draws the charts once for the outputs that run beside the window (the window's
    // thread, before such an output starts); they then play them back.
    void DrawCharts();
    // The charts drawn by DrawCharts(); null before. A picture is played by one thread at
    // a time: the window's thread plays copies of its own.
    const ReportChartPictures *ChartPictures() const { return chartsDrawn_ ? &chartPictures_ : nullptr; }
    bool WriteCsv(const QString &path);
    // The CSV into a device (Progress hears the rows written of TableRows()); the caller
    // keeps or drops what was written.
    bool WriteCsv(QIODevice &out);
    // Paper and orientation of the template, no margins (the report draws its own).
    void ApplyPageLayout(QPrinter &printer) const;

    // Called after each painted page (page, pages), or every few thousand CSV rows (rows,
    // TableRows()); false stops the output.
    std::function<bool(qint64, qint64)> Progress;

private:
    Result prepare();
    bool render(QPagedPaintDevice &device, QPainter &painter, double dpi, int first, int last);
    bool saveTo(const QString &path, const std::function<bool(QIODevice &)> &write);

    ReportTemplate tpl_;
    ReportChoice choice_;
    ReportSource source_;
    // Made before Prepare() runs, so that Cancel() and Progress() always reach it.
    std::unique_ptr<FbReportData> data_;
    std::atomic<bool> done_{false};
    ReportVariables vars_;
    std::vector<ReportChartData> charts_;
    ReportChartPictures chartPictures_;
    bool chartsDrawn_ = false;
    QtReportMeasurer measure_;
    QLocale numbers_;
    QString error_;
    QStringList warnings_;
    int pages_ = 0;
    qint64 rowsRead_ = 0;
    qint64 tableRows_ = 0;
};
