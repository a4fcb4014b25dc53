#pragma once

// Layout and pagination of a report: the bands of a template over the streamed rows of
// its data sets become pages of placed items (texts, lines, boxes, charts) in
// millimetres from the paper's top-left corner. One page at a time: nothing but the
// page being laid out is held.
//
// Text widths come through ReportMeasurer, so the layout knows no painting device and
// the tests measure with a fixed-width fake. Table rows are one line high (cell texts
// that do not fit are cut short by the painter), so counting pages reads the rows
// without formatting them.

#include "shell/report/ReportData.h"
#include "shell/report/ReportTemplate.h"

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
    // Lines no wider than width: broken at blanks, a longer word broken where it must.
    QStringList Wrap(const QString &text, double pointSize, bool bold, double width) const;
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
// "time" for one half), numbers with a decimal point (format: a digit count), texts
// as they are. Null values give an empty text.
QString FormatReportValue(const QVariant &v, const QString &format);
// Expands a text's placeholders from a row (may be null) and the variables; an empty
// value gives the placeholder's fallback.
QString ExpandTplText(const TplText &t, const ReportCursor *row, const ReportVariables &vars);

class ReportLayout {
public:
    // paint false: only the page breaks are wanted (the first pass that counts pages);
    // pages then hold no items.
    ReportLayout(const ReportTemplate &tpl, ReportDataSource &data, const ReportVariables &vars,
                 const ReportMeasurer &measure, bool paint);
    ~ReportLayout();

    // Sets {PAGES} for the header and footer.
    void SetPageCount(int pages) { pageCount_ = pages; }
    // Lays out the next page; false when the report is done or on an error.
    bool NextPage(ReportPage &page);
    // Not empty after a data error.
    const QString &Error() const { return error_; }
    // Rows read from data sets so far.
    qint64 RowsRead() const { return rowsRead_; }
    // Sees every row of the first table over frxDS (the charts gather their points there
    // instead of reading the values once more).
    std::function<void(const ReportCursor &)> ValuesRow;
    // True when the template has such a table.
    static bool HasValuesTable(const ReportTemplate &tpl);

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

    const ReportTemplate &tpl_;
    ReportDataSource &data_;
    ReportVariables vars_;
    const ReportMeasurer &measure_;
    bool paint_;
    QSizeF paper_;
    double left_ = 0, right_ = 0, bodyTop_ = 0, bodyBottom_ = 0;
    int pageCount_ = 0;
    int pageNo_ = 0;
    size_t band_ = 0;
    std::unique_ptr<BandState> state_;
    QString error_;
    qint64 rowsRead_ = 0;
    bool done_ = false;
    size_t valuesTable_ = size_t(-1);
};
