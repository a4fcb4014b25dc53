#pragma once

// Layout and pagination of a report: the bands of a template over the streamed rows of
// its data sets become pages of placed items (texts, lines, boxes, charts) in
// millimetres from the paper's top-left corner. One page at a time: nothing but the
// page being laid out is held.
//
// Text widths come through ReportMeasurer, so the layout knows no painting device and
// the tests measure with a fixed-width fake. A table row is as many lines high as its
// tallest cell: a cell text wider than its column is wrapped, never cut, so both passes
// format each row's cells.

#include "shell/report/ReportData.h"
#include "shell/report/ReportTemplate.h"

#include <QLocale>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <memory>
#include <vector>

class ReportMeasurer {
public:
    virtual ~ReportMeasurer() = default;
    virtual double LineHeight(double pointSize, bool bold) const = 0;  // mm
    virtual double Width(const QString &text, double pointSize, bool bold) const = 0;  // mm
    // No character is wider (mm): a text of n characters no wider than n times this fits
    // without being measured.
    virtual double WidestChar(double pointSize, bool bold) const { return Width(QStringLiteral("W"), pointSize, bold); }
    // Lines no wider than width: broken at blanks, a longer word broken where it must.
    // Takes time in proportion to the text; ends early, with the lines so far, once
    // stopped (may be empty) says so.
    QStringList Wrap(const QString &text, double pointSize, bool bold, double width,
                     const std::function<bool()> &stopped = {}) const;
};

struct PageItem {
    enum Kind { Text, Line, Box, Fill, Chart };
    Kind kind = Text;
    QRectF rect;        // mm; a Line runs from topLeft to bottomRight
    QString text;
    double size = 9;    // pt
    bool bold = false;
    bool italic = false;
    TplAlign align = TplAlign::Left;
    int chart = -1;     // the chart's band index (Chart)
};

struct ReportPage {
    int number = 0;  // from 1
    std::vector<PageItem> items;
};

// Paper size in mm of a template's page.
QSizeF ReportPaperSize(const ReportTemplate &t);

// A value as a report shows it: timestamps as the interface shows them (format "date" or
// "time" for one half), texts as they are, numbers in the form of numbers (the
// interface's for pages, QLocale::c() for files): with a format (a digit count) that
// many decimals, else every digit the value holds (the shortest text that reads back
// the same), in plain notation for the magnitudes a meter reaches. Null values give an
// empty text.
QString FormatReportValue(const QVariant &v, const QString &format, const QLocale &numbers);
// Expands a text's placeholders from a row (may be null) and the variables; an empty
// value gives the placeholder's fallback.
QString ExpandTplText(const TplText &t, const ReportCursor *row, const ReportVariables &vars, const QLocale &numbers);

class ReportLayout {
public:
    // paint false: only the page breaks are wanted (the first pass that counts pages);
    // pages then hold no items. numbers: the form of the numbers on the pages.
    ReportLayout(const ReportTemplate &tpl, ReportDataSource &data, const ReportVariables &vars,
                 const ReportMeasurer &measure, bool paint, const QLocale &numbers);
    ~ReportLayout();

    // Sets {PAGES} for the header and footer.
    void SetPageCount(int pages) { pageCount_ = pages; }
    // Lays out the next page; false when the report is done or on an error.
    bool NextPage(ReportPage &page);
    // Not empty after a data error, or "cancelled" once the data source is cancelled.
    const QString &Error() const { return error_; }
    // Rows read from data sets so far.
    qint64 RowsRead() const { return rowsRead_; }
    // Rows placed in tables so far (what the CSV export writes).
    qint64 TableRows() const { return tableRows_; }
    // Sees every row of the first table over frxDS (the charts gather their points there
    // instead of reading the values once more).
    std::function<void(const ReportCursor &)> ValuesRow;
    // True when the template has such a table.
    static bool HasValuesTable(const ReportTemplate &tpl);
    // The size (mm) of the chart of a chart band on its page.
    QSizeF ChartSize(size_t band) const;

private:
    struct BandState;
    bool layBand(ReportPage &page, double &y, bool topOfPage);
    bool layBlocks(ReportPage &page, double &y, bool topOfPage);
    bool layTable(ReportPage &page, double &y, bool topOfPage);
    bool layChart(ReportPage &page, double &y, bool topOfPage);
    void pageFrame(ReportPage &page);
    void text(ReportPage &page, const QRectF &r, const QString &s, double size, bool bold, bool italic, TplAlign a);
    double size(const TplFont &f) const { return f.size > 0 ? f.size : tpl_.fontSize; }
    bool firstRow(const QString &dataSet, std::unique_ptr<ReportCursor> &cursor);
    bool fail(const QString &e);
    // True, with the error set, once the report is cancelled.
    bool cancelled();
    QStringList wrap(const QString &text, double pointSize, bool bold, double width);
    // The pending row's cells, wrapped to their columns; its height in lines.
    bool cellLines();

    const ReportTemplate &tpl_;
    ReportDataSource &data_;
    ReportVariables vars_;
    const ReportMeasurer &measure_;
    bool paint_;
    QLocale numbers_;
    QSizeF paper_;
    double left_ = 0, right_ = 0, bodyTop_ = 0, bodyBottom_ = 0;
    int pageCount_ = 0;
    int pageNo_ = 0;
    size_t band_ = 0;
    std::unique_ptr<BandState> state_;
    QString error_;
    qint64 rowsRead_ = 0;
    qint64 tableRows_ = 0;
    bool done_ = false;
    size_t valuesTable_ = size_t(-1);
};
