/*
 * Turns laid-out report pages into QPainter drawing in a fixed unit of kReportDotsPerInch (1200
 * dots per inch). QtReportMeasurer keeps one font and its metrics per rounded size and style. The
 * layout measures with that measurer and PaintReportPage draws with the same fonts, so the texts
 * measured are the texts drawn. PaintReportPage scales the painter from that unit to the device's
 * dpi and walks the page's items in order. A chart is either played back from a picture recorded
 * before by DrawReportChart, or built on the spot by paintChart in a throwaway QGraphicsScene.
 */
#include "shell/report/ReportPaint.h"
#include "core/ShownTime.h"
#include "core/fb/FbLayer.h"

#include <QChart>
#include <QDateTimeAxis>
#include <QGraphicsScene>
#include <QLegend>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

const QString kFamily = QStringLiteral("DejaVu Sans");

// A point is 1/72 inch, so this is 1200 / 72 ≈ 16.67 dots; a 9 pt font gets a pixel size of 150
// dots.
double dotsPerPoint() { return kReportDotsPerInch / 72.0; }

// Millimetres to the painting unit, 1200 / 25.4 ≈ 47.24 dots per mm; a 10 mm wide rectangle
// becomes about 472 dots wide.
QRectF toDots(const QRectF &mm)
{
    return QRectF(mm.x() * kReportDotsPerMm, mm.y() * kReportDotsPerMm, mm.width() * kReportDotsPerMm,
                  mm.height() * kReportDotsPerMm);
}

// Only Center and Right have their own flag; Left and any other value draw left-aligned.
Qt::Alignment alignment(TplAlign a)
{
    switch (a) {
    case TplAlign::Center: return Qt::AlignHCenter;
    case TplAlign::Right: return Qt::AlignRight;
    default: return Qt::AlignLeft;
    }
}

// Builds a QChart with a time axis below and a value axis on the left, adds one line series per
// data series, and renders the scene into the rectangle dots on p.
void paintChart(QPainter &p, const QRectF &dots, const ReportChartData &c, const QLocale &numbers)
{
    // The chart is laid out at screen size (96 units per inch), where its fonts and
    // pens have their usual proportions, and scaled into its place.
    const double unitsPerDot = 96.0 / kReportDotsPerInch;
    // Example: a chart 4000 dots wide is laid out 4000 × 96 / 1200 = 320 units wide.
    const QSizeF size(dots.width() * unitsPerDot, dots.height() * unitsPerDot);
    QGraphicsScene scene;
    // Drawn once and thrown away, also on an output's thread: no index, whose upkeep
    // needs a timer of the thread.
    scene.setItemIndexMethod(QGraphicsScene::NoIndex);
    // The scene owns the chart once it is added, and the chart owns its axes and series, so
    // everything is freed with the scene when the function returns.
    auto *chart = new QChart;
    scene.addItem(chart);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->setTitle(c.title);
    chart->setLocalizeNumbers(true);
    chart->setLocale(numbers);
    chart->legend()->setAlignment(Qt::AlignBottom);
    auto *x = new QDateTimeAxis;
    const qint64 span = c.start.secsTo(c.end);
    // More than three days shows dates only, more than one day shows the date over the time,
    // anything shorter shows times only; a span of two days gets both.
    x->setFormat(span > 3 * 86400 ? ShownDateFormat()
                 : span > 86400   ? ShownDateFormat() + QStringLiteral("<br>") + ShownTimeFormat(false)
                                  : ShownTimeFormat(false));
    // A period ending at hh:mm:59 is drawn to the full minute, so that the ticks fall on
    // round times. The axis labels its ticks in local time: the report's wall-clock
    // times are placed where local time shows them.
    const QDateTime end = c.end.time().second() == 59 ? c.end.addSecs(1) : c.end;
    x->setRange(FbLocalTime(c.start), FbLocalTime(end));
    x->setTickCount(7);
    auto *y = new QValueAxis;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    double lo = 0, hi = 0;
    bool any = false;
    for (const ReportChartSeries &s : c.series) {
        auto *line = new QLineSeries;
        line->setName(s.title);
        QList<QPointF> points;
        points.reserve(qsizetype(s.points.size()));
        // Each point's x holds UTC milliseconds since the epoch and goes through FbLocalTime like
        // the axis range, so points and ticks share one time base.
        for (const QPointF &pt : s.points)
            points.append(QPointF(double(FbLocalTime(QDateTime::fromMSecsSinceEpoch(qint64(pt.x()), Qt::UTC))
                                             .toMSecsSinceEpoch()),
                                  pt.y()));
        line->replace(points);
        chart->addSeries(line);
        line->attachAxis(x);
        line->attachAxis(y);
        QPen pen = line->pen();
        pen.setWidthF(s.width);
        line->setPen(pen);
        // The minimum and maximum over all series feed the automatic range; any marks that a first
        // point has been seen.
        for (const QPointF &pt : s.points) {
            lo = any ? std::min(lo, pt.y()) : pt.y();
            hi = any ? std::max(hi, pt.y()) : pt.y();
            any = true;
        }
    }
    if (!c.leftAuto) {
        y->setRange(c.leftMin, c.leftMax);
    } else if (any) {
        // Pads 5% of the spread on each side; flat data gets 5% of its magnitude, at least 1: all
        // points at 200 give 190..210, all at 0 give -1..1, before applyNiceNumbers rounds them.
        const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(1.0, std::fabs(hi) * 0.05);
        y->setRange(lo - pad, hi + pad);
        y->applyNiceNumbers();
    } else {
        // Without any point the axis still needs a range, so it shows 0..1.
        y->setRange(0, 1);
    }
    chart->setGeometry(QRectF(QPointF(0, 0), size));
    scene.setSceneRect(QRectF(QPointF(0, 0), size));
    // The scene rectangle is the screen-size rectangle, and render maps it onto dots, which scales
    // it by 1 / unitsPerDot.
    scene.render(&p, dots, QRectF(QPointF(0, 0), size));
}

}  // namespace

QtReportMeasurer::QtReportMeasurer() = default;
QtReportMeasurer::~QtReportMeasurer() = default;

const QtReportMeasurer::Entry &QtReportMeasurer::entry(double pointSize, bool bold, bool italic) const
{
    // The size is rounded to hundredths of a point, so 9.001 pt and 9 pt share one entry;
    // references handed out stay valid because std::map nodes never move when others are inserted.
    const auto key = std::make_tuple(int(std::lround(pointSize * 100)), bold, italic);
    auto it = cache_.find(key);
    if (it != cache_.end())
        return it->second;
    Entry e;
    e.font = QFont(kFamily);
    // The pixel size is counted in the painting unit and is at least 1; hinting and kerning are
    // turned off so that measured advances do not follow one device's pixel grid.
    e.font.setPixelSize(std::max(1, int(std::lround(pointSize * dotsPerPoint()))));
    e.font.setBold(bold);
    e.font.setItalic(italic);
    e.font.setHintingPreference(QFont::PreferNoHinting);
    e.font.setKerning(false);
    e.metrics = std::make_unique<QFontMetricsF>(e.font);
    return cache_.emplace(key, std::move(e)).first->second;
}

const QFont &QtReportMeasurer::Font(double pointSize, bool bold, bool italic) const
{
    return entry(pointSize, bold, italic).font;
}

const QFontMetricsF &QtReportMeasurer::Metrics(double pointSize, bool bold, bool italic) const
{
    return *entry(pointSize, bold, italic).metrics;
}

double QtReportMeasurer::LineHeight(double pointSize, bool bold) const
{
    // Italic is never measured here, because the layout's measurer has no italic parameter.
    return Metrics(pointSize, bold, false).lineSpacing() / kReportDotsPerMm;
}

double QtReportMeasurer::Width(const QString &text, double pointSize, bool bold) const
{
    return Metrics(pointSize, bold, false).horizontalAdvance(text) / kReportDotsPerMm;
}

double QtReportMeasurer::WidestChar(double pointSize, bool bold) const
{
    // maxWidth is the font's widest glyph, which is what WidestChar promises.
    return Metrics(pointSize, bold, false).maxWidth() / kReportDotsPerMm;
}

QPicture DrawReportChart(const ReportChartData &chart, const QSizeF &size, const QLocale &numbers)
{
    QPicture picture;
    QPainter p(&picture);
    // The size in mm becomes dots with the origin at the top-left corner; p.end() closes the
    // recording before the picture is returned.
    paintChart(p, QRectF(QPointF(0, 0), size * kReportDotsPerMm), chart, numbers);
    p.end();
    return picture;
}

void PaintReportPage(QPainter &p, double dpi, const ReportPage &page, const QtReportMeasurer &measure,
                     const std::vector<ReportChartData> &charts, const QLocale &numbers,
                     const ReportChartPictures *pictures)
{
    p.save();
    // Example: a preview at 96 dpi gets a factor of 96 / 1200 = 0.08.
    p.scale(dpi / kReportDotsPerInch, dpi / kReportDotsPerInch);
    QPen thin(Qt::black);
    // 0.2 mm is about 9.45 dots; lines and boxes are drawn with this pen.
    thin.setWidthF(0.2 * kReportDotsPerMm);
    p.setPen(thin);
    p.setBrush(Qt::NoBrush);
    for (const PageItem &it : page.items) {
        const QRectF r = toDots(it.rect);
        switch (it.kind) {
        case PageItem::Text: {
            const QFontMetricsF &fm = measure.Metrics(it.size, it.bold, it.italic);
            p.setFont(measure.Font(it.size, it.bold, it.italic));
            // The layout wrapped what it measured too wide; a text it let through is drawn
            // whole (rounding of the rectangle never costs a digit).
            const bool fits = fm.horizontalAdvance(it.text) <= r.width() + kReportDotsPerMm * 0.2;
            p.drawText(r, int(alignment(it.align) | Qt::AlignVCenter | Qt::TextSingleLine),
                       fits ? it.text : fm.elidedText(it.text, Qt::ElideRight, r.width()));
            break;
        }
        case PageItem::Line: p.drawLine(r.topLeft(), r.bottomRight()); break;
        case PageItem::Box: p.drawRect(r); break;
        case PageItem::Fill: p.fillRect(r, QColor(0xE6, 0xE6, 0xE6)); break;
        case PageItem::Chart:
            // A band without a recorded picture draws nothing; without pictures, every chart data
            // of the item's band is drawn directly.
            if (pictures) {
                const auto drawn = pictures->find(it.chart);
                if (drawn != pictures->end()) {
                    // Playback may change the painter's state, so it is saved around the picture.
                    p.save();
                    p.drawPicture(r.topLeft(), drawn->second);
                    p.restore();
                }
            } else {
                for (const ReportChartData &c : charts)
                    if (c.band == it.chart)
                        paintChart(p, r, c, numbers);
            }
            // Drawing a chart may leave another pen behind, and the items after it expect the thin
            // black one.
            p.setPen(thin);
            break;
        }
    }
    p.restore();
}
