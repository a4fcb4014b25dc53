#pragma once

// Painting of laid-out report pages with QPainter: on a PDF writer, a printer or the
// print preview. Everything is drawn in a fixed unit (1/1200 inch) scaled to the device,
// and fonts are measured in that unit, so the pages break at the same rows on every
// device.

#include "shell/report/ReportChart.h"
#include "shell/report/ReportLayout.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPicture>
#include <map>
#include <memory>
#include <vector>

class QPainter;

class QtReportMeasurer : public ReportMeasurer {
public:
    QtReportMeasurer();
    ~QtReportMeasurer() override;
    double LineHeight(double pointSize, bool bold) const override;
    double Width(const QString &text, double pointSize, bool bold) const override;
    double WidestChar(double pointSize, bool bold) const override;

    // The font of a size in the painting unit, and its metrics.
    const QFont &Font(double pointSize, bool bold, bool italic) const;
    const QFontMetricsF &Metrics(double pointSize, bool bold, bool italic) const;

private:
    struct Entry {
        QFont font;
        std::unique_ptr<QFontMetricsF> metrics;
    };
    const Entry &entry(double pointSize, bool bold, bool italic) const;
    mutable std::map<std::tuple<int, bool, bool>, Entry> cache_;
};

// Painting unit: dots per inch of the page coordinates.
inline constexpr double kReportDotsPerInch = 1200.0;
inline constexpr double kReportDotsPerMm = kReportDotsPerInch / 25.4;

// The charts of a report drawn once, by band, in the painting unit from their top-left
// corner. Qt's charts are drawn on the window's thread only (they share text items
// among themselves); an output beside the window plays these back.
using ReportChartPictures = std::map<int, QPicture>;
// Draws a chart of size (mm) into a picture (the window's thread).
QPicture DrawReportChart(const ReportChartData &chart, const QSizeF &size, const QLocale &numbers);

// Paints one page. The painter's device resolution is dpi; the painter's origin is the
// paper's top-left corner. charts: the report's charts (by band), whose value axes write
// their numbers in the form of numbers. pictures: when given, the charts are played back
// from there instead of being drawn (any thread).
void PaintReportPage(QPainter &painter, double dpi, const ReportPage &page, const QtReportMeasurer &measure,
                     const std::vector<ReportChartData> &charts, const QLocale &numbers,
                     const ReportChartPictures *pictures = nullptr);
