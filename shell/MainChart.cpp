/*
 * Draws logged channel values as time lines with Qt Charts. A TChartSeries holds one line's points
 * and look and reports each change to the TMainChart it is attached to. The chart keeps an Entry
 * per series that pairs it with the QLineSeries actually drawn, which ThinPoints fills with at
 * most four points per pixel column of the plot. Window loads run on a HistoryReader thread and
 * come back through loaded, which merges values stored meanwhile and may queue a catch-up read for
 * once the writer has stored what was pending. Chart looks are saved to and loaded from ini files
 * named per net, domain, device or channel.
 */
#include "shell/MainChart.h"
#include "shell/MainSection.h"
#include "core/ShownTime.h"
#include "config/PanelKit.h"
#include "core/HistoryReader.h"
#include "core/Db.h"
#include "core/SysVars.h"
#include "gui/ScreenFit.h"
#include "platform/IniFile.h"

#include <QChart>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QFontMetrics>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

// The section for chart-wide keys; each series has a section of its own, Series<i>.
const QString kChart = QStringLiteral("Chart");

bool lessX(const QPointF &a, const QPointF &b) { return a.x() < b.x(); }

void sortPoints(std::vector<QPointF> &p)
{
    // History rows arrive newest first; keep stable order for equal times.
    if (!std::is_sorted(p.begin(), p.end(), lessX))
        std::stable_sort(p.begin(), p.end(), lessX);
}

// Keeps a non-finite value read from the file off the axis; LoadChartLook falls back to 0 and 100.
double finiteOr(double v, double def) { return std::isfinite(v) ? v : def; }

}  // namespace

// Example: level 2 with domain 4 and device 7 gives SetChart_4_7.ini, and level 3 with channel 9
// gives SetChart_4_7_9.ini. Ids a level does not use are ignored. An unknown level gives an empty
// name, which ChartSettingsPathFor turns into an empty path.
QString ChartSettingsFileName(int level, int domainId, int deviceId, int channelId)
{
    const QString p = QStringLiteral("SetChart_");
    switch (level) {
    case 0: return QStringLiteral("SetChart_Net.ini");
    case 1: return p + QString::number(domainId) + QStringLiteral(".ini");
    case 2: return p + QString::number(domainId) + QLatin1Char('_') + QString::number(deviceId) + QStringLiteral(".ini");
    case 3:
        return p + QString::number(domainId) + QLatin1Char('_') + QString::number(deviceId) + QLatin1Char('_')
               + QString::number(channelId) + QStringLiteral(".ini");
    default: return QString();
    }
}

// An empty path returns false and writes nothing. Every section is erased first, so series
// sections left from a look with more lines do not survive. The result is that of UpdateFile.
bool SaveChartLook(const QString &path, const ChartLook &look)
{
    if (path.isEmpty())
        return false;
    IniFile ini(path);
    for (const QString &s : ini.ReadSections())
        ini.EraseSection(s);
    ini.WriteString(kChart, QStringLiteral("Title.Text"), look.title);
    ini.WriteBool(kChart, QStringLiteral("Legend.Visible"), look.legendVisible);
    ini.WriteBool(kChart, QStringLiteral("LeftAxis.Automatic"), look.leftAutomatic);
    ini.WriteFloat(kChart, QStringLiteral("LeftAxis.Minimum"), look.leftMinimum);
    ini.WriteFloat(kChart, QStringLiteral("LeftAxis.Maximum"), look.leftMaximum);
    ini.WriteString(kChart, QStringLiteral("LeftAxis.Title.Caption"), look.leftTitle);
    ini.WriteBool(kChart, QStringLiteral("BottomAxis.Automatic"), look.bottomAutomatic);
    ini.WriteInteger(kChart, QStringLiteral("SeriesCount"), int(look.series.size()));
    for (size_t i = 0; i < look.series.size(); ++i) {
        const auto &s = look.series[i];
        const QString sec = QStringLiteral("Series") + QString::number(i);
        ini.WriteString(sec, QStringLiteral("Title"), s.title);
        ini.WriteInteger(sec, QStringLiteral("Color"), s.color);
        ini.WriteInteger(sec, QStringLiteral("Pen.Width"), s.width);
        ini.WriteInteger(sec, QStringLiteral("Pen.Style"), s.style);
        ini.WriteBool(sec, QStringLiteral("Visible"), s.visible);
    }
    return ini.UpdateFile();
}

// A missing key keeps ChartLook's default, and a missing file or empty path returns the defaults
// unchanged. Reading series stops at the first missing section: with SeriesCount 5 and only
// Series0 to Series2 present, three series load.
ChartLook LoadChartLook(const QString &path)
{
    ChartLook look;
    if (path.isEmpty() || !QFile::exists(path))
        return look;
    IniFile ini(path);
    look.title = ini.ReadString(kChart, QStringLiteral("Title.Text"), look.title);
    look.legendVisible = ini.ReadBool(kChart, QStringLiteral("Legend.Visible"), look.legendVisible);
    look.leftAutomatic = ini.ReadBool(kChart, QStringLiteral("LeftAxis.Automatic"), look.leftAutomatic);
    look.leftMinimum = finiteOr(ini.ReadFloat(kChart, QStringLiteral("LeftAxis.Minimum"), look.leftMinimum), 0);
    look.leftMaximum = finiteOr(ini.ReadFloat(kChart, QStringLiteral("LeftAxis.Maximum"), look.leftMaximum), 100);
    look.leftTitle = ini.ReadString(kChart, QStringLiteral("LeftAxis.Title.Caption"), look.leftTitle);
    look.bottomAutomatic = ini.ReadBool(kChart, QStringLiteral("BottomAxis.Automatic"), look.bottomAutomatic);
    // A damaged count must not make us allocate or loop without end.
    const int count = std::clamp(ini.ReadInteger(kChart, QStringLiteral("SeriesCount"), 0), 0, 4096);
    for (int i = 0; i < count; ++i) {
        const QString sec = QStringLiteral("Series") + QString::number(i);
        if (!ini.SectionExists(sec))
            break;
        ChartLook::Series s;
        s.title = ini.ReadString(sec, QStringLiteral("Title"), s.title);
        // The colour is kept to 24 bits and the width to 1..20, the range of the editor's spin
        // box. The style is kept as stored; the editor and LinePenStyle read it where it is used.
        s.color = ini.ReadInteger(sec, QStringLiteral("Color"), s.color) & 0xFFFFFF;
        s.width = std::clamp(ini.ReadInteger(sec, QStringLiteral("Pen.Width"), s.width), 1, 20);
        s.style = ini.ReadInteger(sec, QStringLiteral("Pen.Style"), s.style);
        s.visible = ini.ReadBool(sec, QStringLiteral("Visible"), s.visible);
        look.series.push_back(s);
    }
    return look;
}

// Rows with an invalid time or a non-finite value are dropped. x is the time in milliseconds since
// the epoch, y the value, and the result is sorted by time.
std::vector<QPointF> PointsFromLogRows(const std::vector<HistoryRow> &rows)
{
    std::vector<QPointF> p;
    p.reserve(rows.size());
    for (const HistoryRow &r : rows) {
        if (r.Time.isValid() && std::isfinite(r.Value))
            p.emplace_back(double(r.Time.toMSecsSinceEpoch()), r.Value);
    }
    sortPoints(p);
    return p;
}

// The integer holds red in the low byte. Example: 0x0000FF gives pure red and 0xFF0000 pure blue.
// ChartColorValue packs the same way and drops alpha.
QColor ChartColor(int bgr)
{
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

int ChartColorValue(const QColor &c)
{
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}

// Takes points sorted by x and returns, in x order, the points needed to draw x0..x1 on the given
// number of pixel columns. Example: x0 0, x1 1000 and 100 columns give a column width of 10, so
// points at x 12, 15 and 18 all fall in column 1.
std::vector<QPointF> ThinPoints(const std::vector<QPointF> &sorted, double x0, double x1, int columns)
{
    std::vector<QPointF> out;
    if (sorted.empty())
        return out;
    auto lo = std::lower_bound(sorted.begin(), sorted.end(), QPointF(x0, 0), lessX);
    auto hi = std::upper_bound(sorted.begin(), sorted.end(), QPointF(x1, 0), lessX);
    // One neighbour on each side keeps the line running to the plot's edges.
    if (lo != sorted.begin())
        --lo;
    if (hi != sorted.end())
        ++hi;
    const qsizetype n = hi - lo;
    columns = std::max(columns, 1);
    // Sets of at most two points per column are returned whole; 300 points on 200 columns are not
    // thinned. A window of no length, or one with a NaN end, is not thinned either.
    if (n <= 2 * qsizetype(columns) || !(x1 > x0)) {
        out.assign(lo, hi);
        return out;
    }
    out.reserve(size_t(columns) * 2 + 4);
    const double width = (x1 - x0) / columns;
    const auto columnOf = [&](const QPointF &p) { return std::floor((p.x() - x0) / width); };
    auto it = lo;
    double before = 0;  // the column of the last run
    while (it != hi) {
        const double col = columnOf(*it);
        auto first = it, minIt = it, maxIt = it, last = it;
        for (++it; it != hi && columnOf(*it) == col; ++it) {
            if (it->y() < minIt->y())
                minIt = it;
            if (it->y() >= maxIt->y())  // the last of equal highs: a flat run keeps both its ends
                maxIt = it;
            last = it;
        }
        // A column's band is its lowest and highest value. Where the line starts, ends or
        // crosses empty columns it runs from and to the very points it has in full.
        const bool gapBefore = first == lo || col > before + 1;
        const bool gapAfter = it == hi || columnOf(*it) > col + 1;
        before = col;
        // The picks are iterators into the sorted points, so sorting them restores x order. A
        // point picked twice, such as a low that is also the first point, is written once because
        // equal neighbours are skipped.
        decltype(it) picks[4] = {gapBefore ? first : minIt, minIt, maxIt, gapAfter ? last : maxIt};
        std::sort(std::begin(picks), std::end(picks));
        for (int k = 0; k < 4; ++k) {
            if (k == 0 || picks[k] != picks[k - 1])
                out.push_back(*picks[k]);
        }
    }
    return out;
}

// The chart editor: the look of each series (colour, width, style, shown) and the
// legend. Other pages of the chart's look are not offered.
class TChartEditor : public QDialog {
public:
    // Edits a copy of the look; the caller reads Look() after exec. The row handlers keep
    // references into look_.series, which stay valid because the vector is never resized in this
    // class.
    TChartEditor(QWidget *parent, ChartLook look) : QDialog(parent), look_(std::move(look))
    {
        setObjectName(QStringLiteral("ChartEditor1"));
        setWindowTitle(LangText(kMainSection, QStringLiteral("ChartEditorTitle"), QStringLiteral("Настройка графика")));
        // A row per line: those of a device of many channels scroll on a low screen, the
        // legend and Close stay in view.
        auto *outer = new QVBoxLayout(this);
        auto *rows = new QWidget;
        auto *grid = new QGridLayout(rows);
        grid->setContentsMargins(0, 0, 0, 0);
        int row = 0;
        for (size_t i = 0; i < look_.series.size(); ++i, ++row) {
            auto &s = look_.series[i];
            auto *shown = new QCheckBox(s.title, rows);
            shown->setChecked(s.visible);
            connect(shown, &QCheckBox::toggled, this, [&s](bool on) { s.visible = on; });
            auto *colour = new QPushButton(rows);
            colour->setFixedWidth(48);
            const auto paint = [colour, &s] {
                colour->setStyleSheet(QStringLiteral("background-color: %1").arg(ChartColor(s.color).name()));
            };
            paint();
            connect(colour, &QPushButton::clicked, this, [this, &s, paint] {
                const QColor c = QColorDialog::getColor(ChartColor(s.color), this);
                if (c.isValid()) {
                    s.color = ChartColorValue(c);
                    paint();
                }
            });
            auto *width = new QSpinBox(rows);
            width->setRange(1, 20);
            width->setValue(s.width);
            connect(width, &QSpinBox::valueChanged, this, [&s](int v) { s.width = v; });
            auto *style = new QComboBox(rows);
            // An item's index is the stored style number, 0 to 4; any other stored value shows as
            // the first item.
            style->addItems({QStringLiteral("———"), QStringLiteral("– – –"), QStringLiteral("· · · ·"),
                             QStringLiteral("– · – ·"), QStringLiteral("– · · –")});
            style->setCurrentIndex(s.style >= 0 && s.style <= 4 ? s.style : 0);
            connect(style, &QComboBox::currentIndexChanged, this, [&s](int v) { s.style = v; });
            grid->addWidget(shown, row, 0);
            grid->addWidget(colour, row, 1);
            grid->addWidget(width, row, 2);
            grid->addWidget(style, row, 3);
        }
        auto *legend = new QCheckBox(this);
        legend->setObjectName(QStringLiteral("LegendVisible"));
        legend->setText(LangText(kMainSection, QStringLiteral("ChartEditorLegend"), QStringLiteral("Легенда")));
        legend->setChecked(look_.legendVisible);
        connect(legend, &QCheckBox::toggled, this, [this](bool on) { look_.legendVisible = on; });
        outer->addWidget(ScrolledWhenShort(rows, this), 1);
        outer->addWidget(legend);
        auto *box = new QDialogButtonBox(QDialogButtonBox::Close, this);
        connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
        outer->addWidget(box);
    }
    const ChartLook &Look() const { return look_; }

private:
    ChartLook look_;
};

// ---- series ------------------------------------------------------------------------

TChartSeries::TChartSeries(const SeriesStyle &style)
{
    // Only the line width is taken from the style here; the rest of data_ keeps its defaults.
    data_.width = style.LineWidth;
}

// A series destroyed while a load runs or while it is attached tells that chart, so no chart keeps
// a pointer to it. The two may be different charts.
TChartSeries::~TChartSeries()
{
    if (loader_)
        loader_->forgetLoad(this);
    if (chart_)
        chart_->detach(this);
}

// Sorting is deferred: AddPoint only notes a point out of time order, and the first reader sorts
// once. Because data_ and sorted_ change inside a const method, they must be mutable.
const ChartSeriesData &TChartSeries::Data() const
{
    if (!sorted_) {
        sortPoints(data_.points);
        sorted_ = true;
    }
    return data_;
}

void TChartSeries::Clear()
{
    data_.points.clear();
    sorted_ = true;
    changed(true, false);
}

// Invalid points are dropped. changed(true, false) asks for a queued redraw, so a run of added
// points draws once.
void TChartSeries::AddPoint(const QDateTime &time, double value)
{
    if (!time.isValid() || !std::isfinite(value))
        return;
    const QPointF p(double(time.toMSecsSinceEpoch()), value);
    if (!data_.points.empty() && p.x() < data_.points.back().x())
        sorted_ = false;
    data_.points.push_back(p);
    changed(true, false);
}

void TChartSeries::SetTitle(const QString &title)
{
    data_.name = title;
    changed(false, true);
}

// The points are sorted, and the line and its style are redrawn at once.
void TChartSeries::SetPoints(std::vector<QPointF> points)
{
    sortPoints(points);
    data_.points = std::move(points);
    sorted_ = true;
    changed(true, true);
}

void TChartSeries::SetLook(int color, int width, int style)
{
    data_.color = color & 0xFFFFFF;
    data_.width = width;
    data_.style = style;
    changed(false, true);
}

void TChartSeries::SetMarks(bool marks, bool points)
{
    data_.showMarks = marks;
    data_.showPoints = points;
    changed(false, true);
}

// points says whether the line must be thinned again or only restyled, and now whether that
// happens at once or through queueRefresh. A series on no chart reports nothing.
void TChartSeries::changed(bool points, bool now)
{
    if (chart_)
        chart_->seriesChanged(this, points, now);
}

// ---- chart -------------------------------------------------------------------------

TMainChart::TMainChart(QWidget *parent) : QChartView(new QChart, parent)
{
    // The chart is handed to the view in its constructor: a chart replaced later by
    // setChart() would be released by the view, not freed.
    setObjectName(QStringLiteral("DBChartMain"));
    // Smooth edges while the lines are sparse (fitSmoothing).
    setRenderHint(QPainter::Antialiasing, true);
    QChart *c = chart();
    c->setAnimationOptions(QChart::NoAnimation);
    c->legend()->setAlignment(Qt::AlignTop);
    c->legend()->setVisible(true);
    c->setBackgroundRoundness(0);
    // The first window is the last day. from_ and to_ hold it in milliseconds for rebuildDrawn.
    axisX_ = new QDateTimeAxis(c);
    axisX_->setTickCount(6);
    ApplyTimeFormat();
    axisY_ = new QValueAxis(c);
    c->addAxis(axisX_, Qt::AlignBottom);
    c->addAxis(axisY_, Qt::AlignLeft);
    const QDateTime now = QDateTime::currentDateTime();
    from_ = now.addDays(-1).toMSecsSinceEpoch();
    to_ = now.toMSecsSinceEpoch();
    axisX_->setRange(now.addDays(-1), now);
    updateLeftAxis();
    // The lines are thinned to the plot's columns: a plot that grows or shrinks without the
    // view (a wider axis label, the legend) gets them thinned again.
    connect(c, &QChart::plotAreaChanged, this, [this] {
        if (!entries_.empty() && columns() != lastColumns_)
            queueRefresh();
    });
}

// The date and the time are shown on two lines. fitTimeTicks runs again because the date format
// sets the width of a label.
void TMainChart::ApplyTimeFormat()
{
    axisX_->setFormat(ShownDateFormat() + QStringLiteral("<br>") + ShownTimeFormat());
    // The value axis writes its numbers as the tiles do.
    chart()->setLocalizeNumbers(true);
    chart()->setLocale(ShownLocale());
    fitTimeTicks();
}

// Example: a label 84 px wide plus 16 makes 100 px, so a plot 450 px wide gets 450 / 100 + 1 = 5
// ticks. A plot 120 px wide gets 2 and one 900 px wide gets 6, the clamp's ends. Before the plot
// is laid out, the view's width less 80 is used.
void TMainChart::fitTimeTicks()
{
    // As many time labels as fit side by side: fewer on a narrow chart, not cut ones.
    const QFontMetrics fm(axisX_->labelsFont());
    const int label = fm.horizontalAdvance(QDate(2000, 12, 28).toString(ShownDateFormat())) + 16;
    const int plot = int(chart()->plotArea().width());
    const int room = plot > 0 ? plot : width() - 80;
    axisX_->setTickCount(std::clamp(room / std::max(label, 1) + 1, 2, 6));
}

TMainChart::~TMainChart()
{
    // The reader's thread ends first: nothing it found is delivered any more.
    CancelReads();
    StopReads();
    reader_.reset();
    // Channels keep their series; they must not point here any more.
    for (Entry &e : entries_)
        e.series->chart_ = nullptr;
}

// At least 200 columns, taken from the plot's width or, before the plot is laid out, from the
// view's width less 80.
int TMainChart::columns() const
{
    const int w = int(chart()->plotArea().width());
    return std::max(w > 0 ? w : width() - 80, 200);
}

int TMainChart::indexOf(const TChartSeries *series) const
{
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].series == series)
            return int(i);
    return -1;
}

// Applies the series' stored name, colour, width, style, marks and points to its drawn line and
// its legend marker, then checks whether smoothing still fits.
void TMainChart::styleSeries(int index)
{
    const ChartSeriesData &d = entries_[size_t(index)].series->data_;
    QLineSeries *s = entries_[size_t(index)].drawn;
    s->setName(d.name);
    // A switched-off series stays in the chart with a clear pen, so that its legend
    // entry stays to switch it on again; the entry is dimmed.
    QColor colour = ChartColor(d.color);
    QPen pen(d.visible ? colour : QColor(Qt::transparent));
    pen.setWidth(std::clamp(d.width, 1, 20));
    pen.setStyle(LinePenStyle(d.style));
    s->setPen(pen);
    s->setPointLabelsVisible(d.showMarks);
    s->setPointLabelsFormat(QStringLiteral("@yPoint"));
    s->setPointsVisible(d.showPoints);
    colour.setAlphaF(d.visible ? 1.0 : 0.35);
    for (QLegendMarker *m : chart()->legend()->markers(s)) {
        m->setLabelBrush(QBrush(colour));
        m->setBrush(QBrush(colour));
    }
    fitSmoothing();
}

// Runs after series are added, removed or restyled. disconnect(this) comes first, so calling this
// again on the same marker does not stack a second toggle. The click handler looks the entry up by
// its drawn line at click time, because indexes shift when series are detached.
void TMainChart::wireLegend()
{
    const auto markers = chart()->legend()->markers();
    for (QLegendMarker *m : markers) {
        auto *drawn = qobject_cast<QLineSeries *>(m->series());
        int index = -1;
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].drawn == drawn)
                index = int(i);
        if (index < 0)
            continue;
        // The legend entry switches its series on and off.
        m->disconnect(this);
        connect(m, &QLegendMarker::clicked, this, [this, drawn] {
            for (size_t i = 0; i < entries_.size(); ++i) {
                if (entries_[i].drawn == drawn) {
                    TChartSeries *s = entries_[i].series;
                    s->data_.visible = !s->data_.visible;
                    styleSeries(int(i));
                    updateLeftAxis();
                }
            }
        });
        styleSeries(index);
    }
}

// A series on another chart is moved here. A series already here keeps its index; in that case
// owned is not stored and is freed on return. Thinning and the legend are left to the caller.
int TMainChart::attach(TChartSeries *series, std::unique_ptr<TChartSeries> owned)
{
    if (series->chart_ && series->chart_ != this)
        series->chart_->detach(series);
    const int existing = indexOf(series);
    if (existing >= 0)
        return existing;
    series->chart_ = this;
    auto *drawn = new QLineSeries;
    entries_.push_back(Entry{series, std::move(owned), drawn});
    chart()->addSeries(drawn);
    drawn->attachAxis(axisX_);
    drawn->attachAxis(axisY_);
    const int index = int(entries_.size()) - 1;
    styleSeries(index);
    return index;
}

// The entry is moved out before it is erased, so the series it owns lives to the end of this
// method. With an automatic time axis the remaining lines are rebuilt, because the data range may
// have shrunk.
void TMainChart::detach(TChartSeries *series)
{
    const int index = indexOf(series);
    if (index < 0)
        return;
    Entry e = std::move(entries_[size_t(index)]);
    entries_.erase(entries_.begin() + index);
    series->chart_ = nullptr;
    chart()->removeSeries(e.drawn);
    delete e.drawn;
    // e.owned (the chart's own series) is freed here.
    if (timeAuto_)
        rebuildDrawn();
    fitSmoothing();
    wireLegend();
    updateLeftAxis();
}

// A style change restyles at once. A point change with now rebuilds every line under an automatic
// time axis, whose range spans all series, and only this line otherwise.
void TMainChart::seriesChanged(TChartSeries *series, bool points, bool now)
{
    const int index = indexOf(series);
    if (index < 0)
        return;
    if (!points) {
        styleSeries(index);
        return;
    }
    if (now) {
        if (timeAuto_)
            rebuildDrawn();
        else
            rebuildDrawn(index);
        updateLeftAxis();
        return;
    }
    // Point by point (a history query being read, values being stored): redraw once, from
    // the event loop.
    queueRefresh();
}

// Many calls before the event loop runs give a single Refresh. refreshQueued_ stays set until
// Refresh runs, while refreshAll_ is what tells Refresh there is work to do.
void TMainChart::queueRefresh()
{
    refreshAll_ = true;
    if (!refreshQueued_) {
        refreshQueued_ = true;
        QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection);
    }
}

// Called directly with nothing pending, this returns without rebuilding.
void TMainChart::Refresh()
{
    refreshQueued_ = false;
    if (!refreshAll_)
        return;
    refreshAll_ = false;
    rebuildDrawn();
    updateLeftAxis();
}

// Ignores a series that is not on this chart. If the series already loads a window of the same
// length, within one second, that load is kept; reselecting a 24 h window 300 ms later starts
// nothing. waited marks what the database still had to store when the read starts, and it is
// cleared when that is already done, so such a load queues no catch-up.
void TMainChart::LoadSeries(TChartSeries *series, int channelId, const QDateTime &from, const QDateTime &to)
{
    if (!series || indexOf(series) < 0)
        return;
    const qint64 fromMs = from.toMSecsSinceEpoch();
    const qint64 toMs = to.toMSecsSinceEpoch();
    for (const Load &l : loads_) {
        // The same window a moment later (the selection handler run again): the read under
        // way serves it.
        if (l.series == series && std::llabs((l.toMs - l.fromMs) - (toMs - fromMs)) <= 1000)
            return;
    }
    // This load reads the window anew: an older catch-up of the channel is no longer due.
    catchUps_.erase(std::remove_if(catchUps_.begin(), catchUps_.end(),
                                   [channelId](const CatchUp &c) { return c.channelId == channelId; }),
                    catchUps_.end());
    Database::StoresMark waited = TheDatabase.MarkStores();
    if (TheDatabase.StoresDone(waited))
        waited = {};
    startLoad(series, channelId, from, to, waited);
}

// Any earlier load of the series is cancelled first. The shared Cancelled flag identifies this
// load in loaded and lets the reader thread see a cancel. The callback captures the flag, not the
// series, so a result for a forgotten load finds no entry and is dropped.
void TMainChart::startLoad(TChartSeries *series, int channelId, const QDateTime &from, const QDateTime &to,
                           const Database::StoresMark &waited)
{
    forgetLoad(series);
    if (!reader_)
        reader_ = std::make_unique<HistoryReader>();
    HistoryReader::Request rq;
    rq.Database = Database::MeasurementParams();
    rq.Channel = channelId;
    rq.From = from;
    rq.To = to;
    rq.Slices = kHistorySlices;
    rq.Cancelled = std::make_shared<std::atomic<bool>>(false);
    loads_.push_back(Load{series, rq.Cancelled, from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch(), waited});
    series->loader_ = this;
    auto flag = rq.Cancelled;
    reader_->Read(std::move(rq), [this, flag](HistoryReader::Result &r) {
        loaded(flag, r.Points, r.Ok, r.Error, r.Rows, r.ReadMs);
    });
}

// Due catch-ups are taken out of the list before any load starts, and the timer stops once the
// list is empty. A catch-up reads from its old start to now with an empty wait mark, so it queues
// no further catch-up. A series that is gone, or already loading, is skipped.
void TMainChart::checkCatchUps()
{
    std::vector<CatchUp> due;
    for (auto it = catchUps_.begin(); it != catchUps_.end();) {
        if (TheDatabase.StoresDone(it->waited)) {
            due.push_back(*it);
            it = catchUps_.erase(it);
        } else {
            ++it;
        }
    }
    if (catchUps_.empty())
        catchUpCheck_->stop();
    for (const CatchUp &c : due) {
        // A line that left the chart reads its window anew when it is shown again.
        TChartSeries *series = SeriesAt(FindChannel(c.channelId));
        if (!series || series->loader_)
            continue;
        startLoad(series, c.channelId, QDateTime::fromMSecsSinceEpoch(c.fromMs), QDateTime::currentDateTime(), {});
    }
}

// Cancels every load of the series and removes it from loads_; a result that still arrives is then
// dropped by loaded.
void TMainChart::forgetLoad(TChartSeries *series)
{
    for (auto it = loads_.begin(); it != loads_.end();) {
        if (it->series == series) {
            it->cancelled->store(true);
            it = loads_.erase(it);
        } else {
            ++it;
        }
    }
    series->loader_ = nullptr;
}

// Every running read is cancelled and every pending catch-up dropped; results that still arrive
// find no load and are ignored.
void TMainChart::CancelReads()
{
    for (Load &l : loads_) {
        l.cancelled->store(true);
        l.series->loader_ = nullptr;
    }
    loads_.clear();
    catchUps_.clear();
}

void TMainChart::StopReads()
{
    CancelReads();
    // A read that did not stop is left with its reader: its thread may still reach it. The
    // next read has a reader of its own.
    if (reader_ && !reader_->Drain())
        (void)reader_.release();
}

// The load is found by its flag, so a load that was cancelled or replaced finds nothing and its
// result is dropped. On failure the line keeps its old points.
void TMainChart::loaded(const std::shared_ptr<std::atomic<bool>> &flag, const std::vector<QPointF> &points, bool ok,
                        const QString &error, qint64 rows, qint64 ms)
{
    auto it = std::find_if(loads_.begin(), loads_.end(), [&](const Load &l) { return l.cancelled == flag; });
    if (it == loads_.end())
        return;
    const Load load = *it;
    loads_.erase(it);
    TChartSeries *series = load.series;
    series->loader_ = nullptr;
    // Each refresh reads again: a database that stays away is logged once, not at every read.
    if (!ok) {
        if (series->failedReads_++ == 0)
            TheAppLog.WriteLog(QStringLiteral("The logged values of channel %1 could not be read for the chart: %2")
                                   .arg(series->data_.channelId)
                                   .arg(error));
        return;
    }
    if (series->failedReads_ > 0) {
        TheAppLog.WriteLog(QStringLiteral("The logged values of channel %1 are read for the chart again (%2 reads failed).")
                               .arg(series->data_.channelId)
                               .arg(series->failedReads_));
        series->failedReads_ = 0;
    }
    rowsRead_ += rows;
    readTimeMs_ += ms;
    // Values stored while the read ran (newer than what it found) stay on the line. A row
    // keeps its value's time in whole seconds: a point of the line within the second of
    // the last row read is that row.
    std::vector<QPointF> merged = points;
    // Example: the last row read is at 5.000 s. A line point at 5.700 s floors to 5 s, is not
    // newer and is dropped as that row; one at 6.200 s floors to 6 s and is kept. With no rows,
    // last is the window's start less one ms. Points before the window are never kept.
    const double last = points.empty() ? double(load.fromMs) - 1 : points.back().x();
    for (const QPointF &p : series->Data().points)
        if (std::floor(p.x() / 1000.0) * 1000.0 > last && p.x() >= double(load.fromMs))
            merged.push_back(p);
    series->SetPoints(std::move(merged));
    if (load.waited.Writer) {
        // Read again once the writer has stored what waited: asked once a second, never per
        // value.
        catchUps_.push_back(CatchUp{series->data_.channelId, load.fromMs, load.waited});
        if (!catchUpCheck_) {
            catchUpCheck_ = new QTimer(this);
            catchUpCheck_->setInterval(kCatchUpCheckMs);
            connect(catchUpCheck_, &QTimer::timeout, this, &TMainChart::checkCatchUps);
        }
        if (!catchUpCheck_->isActive())
            catchUpCheck_->start();
    }
}

// Returns a series not yet attached to any chart; the caller owns it.
std::unique_ptr<SeriesView> TMainChart::MakeSeries(const SeriesStyle &style)
{
    return std::make_unique<TChartSeries>(style);
}

// Only a TChartSeries is accepted. It stays owned by the caller, since attach gets no owner.
bool TMainChart::AttachSeries(SeriesView *series)
{
    auto *s = dynamic_cast<TChartSeries *>(series);
    if (!s)
        return false;
    const int index = attach(s, nullptr);
    if (timeAuto_)
        rebuildDrawn();
    else
        rebuildDrawn(index);
    wireLegend();
    updateLeftAxis();
    return true;
}

void TMainChart::DetachSeries(SeriesView *series)
{
    if (auto *s = dynamic_cast<TChartSeries *>(series))
        detach(s);
}

bool TMainChart::HasSeries(const SeriesView *series) const
{
    const auto *s = dynamic_cast<const TChartSeries *>(series);
    return s && indexOf(s) >= 0;
}

// Series owned by the chart are freed with entries_. Series owned elsewhere are only unhooked and
// keep their data.
void TMainChart::ClearSeries()
{
    for (Entry &e : entries_) {
        e.series->chart_ = nullptr;
        chart()->removeSeries(e.drawn);
        delete e.drawn;
    }
    entries_.clear();
    fitSmoothing();
    updateLeftAxis();
}

// Points are sorted before each series is attached, and every line is thinned once after all of
// them are in.
void TMainChart::SetSeries(std::vector<ChartSeriesData> series)
{
    ClearSeries();
    for (auto &d : series) {
        auto own = std::make_unique<TChartSeries>();
        sortPoints(d.points);
        own->data_ = std::move(d);
        TChartSeries *raw = own.get();
        attach(raw, std::move(own));
    }
    rebuildDrawn();
    wireLegend();
    updateLeftAxis();
}

int TMainChart::AddSeries(ChartSeriesData series)
{
    auto own = std::make_unique<TChartSeries>();
    sortPoints(series.points);
    own->data_ = std::move(series);
    TChartSeries *raw = own.get();
    const int index = attach(raw, std::move(own));
    if (timeAuto_)
        rebuildDrawn();  // the automatic axis spans every series
    else
        rebuildDrawn(index);
    wireLegend();
    updateLeftAxis();
    return index;
}

void TMainChart::SetSeriesPoints(int index, std::vector<QPointF> points)
{
    if (index < 0 || index >= SeriesCount())
        return;
    entries_[size_t(index)].series->SetPoints(std::move(points));
}

// Returns the index of the first series with that channel, or -1.
int TMainChart::FindChannel(int channelId) const
{
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].series->data_.channelId == channelId)
            return int(i);
    return -1;
}

QLineSeries *TMainChart::DrawnSeries(int index) const
{
    return index >= 0 && index < SeriesCount() ? entries_[size_t(index)].drawn : nullptr;
}

TChartSeries *TMainChart::SeriesAt(int index) const
{
    return index >= 0 && index < SeriesCount() ? entries_[size_t(index)].series : nullptr;
}

// After the theme is set, each series gets its stored look again, the legend is rewired, and the
// title is cleared and hidden.
void TMainChart::ApplyTheme(QChart::ChartTheme theme)
{
    QChart *c = chart();
    c->setTheme(theme);
    c->setBackgroundRoundness(0);
    c->setDropShadowEnabled(false);
    c->legend()->setVisible(true);
    titleShown_ = false;
    c->setTitle(QString());
    for (int i = 0; i < SeriesCount(); ++i)
        styleSeries(i);
    wireLegend();
}

// The lines are kept even while the title is hidden.
void TMainChart::SetTitleLines(const QStringList &lines)
{
    titleLines_ = lines;
    chart()->setTitle(titleShown_ ? lines.join(QStringLiteral("<br>")) : QString());
}

qsizetype TMainChart::DrawnPointCount() const
{
    qsizetype n = 0;
    for (const Entry &e : entries_)
        n += e.drawn->count();
    return n;
}

// Data() sorts, so front and back are each line's first and last times. With no points at all, x0
// stays above x1, which callers test for.
void TMainChart::dataRange(double &x0, double &x1) const
{
    x0 = std::numeric_limits<double>::max();
    x1 = std::numeric_limits<double>::lowest();
    for (const Entry &e : entries_) {
        const auto &p = e.series->Data().points;
        if (!p.empty()) {
            x0 = std::min(x0, p.front().x());
            x1 = std::max(x1, p.back().x());
        }
    }
}

// Thins one line to the fixed window, or under an automatic axis to the span of all series' data.
// When no series has points, the window is 0..0 and ThinPoints returns the line whole.
void TMainChart::rebuildDrawn(int index)
{
    const auto &pts = entries_[size_t(index)].series->Data().points;
    double x0 = double(from_), x1 = double(to_);
    if (timeAuto_) {
        dataRange(x0, x1);
        if (x0 > x1)
            x0 = x1 = 0;
    }
    const std::vector<QPointF> thin = ThinPoints(pts, x0, x1, columns());
    entries_[size_t(index)].drawn->replace(QList<QPointF>(thin.begin(), thin.end()));
    fitSmoothing();
}

void TMainChart::fitSmoothing()
{
    // A line with a point or more in every pixel column is drawn as its band, which looks
    // the same with smooth edges or without; smoothing a wide pen costs several times its
    // ink (a year of eight such lines paints in about a third of the time without). Sparse
    // lines keep their smooth edges.
    qsizetype drawn = 0;
    qsizetype lines = 0;
    for (const Entry &e : entries_)
        if (e.series->data_.visible) {
            drawn += e.drawn->count();
            ++lines;
        }
    // Example: two visible lines on 800 columns stay smooth while they draw at most 1600 points in
    // all.
    const bool smooth = drawn <= qsizetype(columns()) * std::max<qsizetype>(lines, 1);
    if (renderHints().testFlag(QPainter::Antialiasing) != smooth)
        setRenderHint(QPainter::Antialiasing, smooth);
}

// lastColumns_ is recorded so that resizeEvent and plotAreaChanged rebuild only when the column
// count changes. Under an automatic axis the time range spans the data, and a single instant gets
// one second.
void TMainChart::rebuildDrawn()
{
    lastColumns_ = columns();
    for (int i = 0; i < SeriesCount(); ++i)
        rebuildDrawn(i);
    if (timeAuto_) {
        double x0, x1;
        dataRange(x0, x1);
        if (x0 <= x1) {
            if (x0 == x1)
                x1 = x0 + 1000;
            axisX_->setRange(QDateTime::fromMSecsSinceEpoch(qint64(x0)), QDateTime::fromMSecsSinceEpoch(qint64(x1)));
        }
    }
}

void TMainChart::SetTimeWindow(const QDateTime &from, const QDateTime &to)
{
    timeAuto_ = false;
    from_ = from.toMSecsSinceEpoch();
    to_ = to.toMSecsSinceEpoch();
    // A window of no length still shows a (one-second) axis.
    axisX_->setRange(from, to > from ? to : from.addMSecs(1000));
    rebuildDrawn();
    updateLeftAxis();
}

void TMainChart::SetTimeAutomatic()
{
    timeAuto_ = true;
    rebuildDrawn();
    updateLeftAxis();
}

// Example: periodDays 0.5 puts the start 43,200,000 ms, or 12 h, before now. Zero or a negative
// period switches to the automatic axis.
void TMainChart::UpdateChartWindow(double periodDays, const QDateTime &now)
{
    const QDateTime start = now.addMSecs(qint64(std::llround(periodDays * 86400000.0)) * -1);
    if (start < now)
        SetTimeWindow(start, now);
    else
        SetTimeAutomatic();
}

// Like UpdateChartWindow, but the rebuild and the value axis are left to a queued Refresh, so
// calls repeated before the event loop runs redraw once.
void TMainChart::FollowTime(double periodDays, const QDateTime &now)
{
    const QDateTime start = now.addMSecs(qint64(std::llround(periodDays * 86400000.0)) * -1);
    timeAuto_ = !(start < now);
    if (!timeAuto_) {
        from_ = start.toMSecsSinceEpoch();
        to_ = now.toMSecsSinceEpoch();
        axisX_->setRange(start, now);
    }
    queueRefresh();
}

QDateTime TMainChart::TimeMin() const { return axisX_->min(); }
QDateTime TMainChart::TimeMax() const { return axisX_->max(); }

// Bounds given in reverse order are swapped. Non-finite bounds keep the earlier ones, while the
// automatic flag is always taken.
void TMainChart::SetLeftAxis(bool automatic, double minimum, double maximum)
{
    leftAuto_ = automatic;
    if (std::isfinite(minimum) && std::isfinite(maximum)) {
        leftMin_ = std::min(minimum, maximum);
        leftMax_ = std::max(minimum, maximum);
    }
    updateLeftAxis();
}

void TMainChart::SetLeftAxisTitle(const QString &title)
{
    axisY_->setTitleText(title);
}

// A manual range whose maximum is not above its minimum is drawn one unit wide. An automatic range
// spans the drawn points of visible lines; thinning keeps each column's low and high, so the
// extremes of the window survive.
void TMainChart::updateLeftAxis()
{
    if (!leftAuto_) {
        axisY_->setRange(leftMin_, leftMax_ > leftMin_ ? leftMax_ : leftMin_ + 1);
        return;
    }
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    for (const Entry &e : entries_) {
        if (!e.series->data_.visible)
            continue;
        for (const QPointF &p : e.drawn->points()) {
            lo = std::min(lo, p.y());
            hi = std::max(hi, p.y());
        }
    }
    if (lo > hi) {
        axisY_->setRange(0, 1);
        return;
    }
    // Example: values from 10 to 20 give a pad of 0.5 and the range 9.5..20.5. A flat 50 gives
    // 47.5..52.5 and a flat 0 gives -1..1.
    const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(std::abs(hi) * 0.05, 1.0);
    axisY_->setRange(lo - pad, hi + pad);
}

// With an automatic value axis, the range shown at this moment is saved as the minimum and
// maximum.
ChartLook TMainChart::Look() const
{
    ChartLook look;
    look.title = chart()->title();
    look.legendVisible = chart()->legend()->isVisible();
    look.leftAutomatic = leftAuto_;
    look.leftMinimum = leftAuto_ ? axisY_->min() : leftMin_;
    look.leftMaximum = leftAuto_ ? axisY_->max() : leftMax_;
    look.leftTitle = axisY_->titleText();
    look.bottomAutomatic = timeAuto_;
    for (const Entry &e : entries_) {
        const ChartSeriesData &d = e.series->data_;
        look.series.push_back({d.name, d.color, d.width, d.style, d.visible});
    }
    return look;
}

// Series are matched by position; extra entries on either side are ignored. Names are not taken
// from the look.
void TMainChart::ApplyLook(const ChartLook &look)
{
    chart()->setTitle(look.title);
    chart()->legend()->setVisible(look.legendVisible);
    axisY_->setTitleText(look.leftTitle);
    for (size_t i = 0; i < look.series.size() && i < entries_.size(); ++i) {
        auto &d = entries_[i].series->data_;
        d.color = look.series[i].color;
        d.width = look.series[i].width;
        d.style = look.series[i].style;
        d.visible = look.series[i].visible;
        styleSeries(int(i));
    }
    wireLegend();
    updateLeftAxis();
}

// The time ticks are fitted on every resize, and the lines are thinned again only when the column
// count changed.
void TMainChart::resizeEvent(QResizeEvent *event)
{
    QChartView::resizeEvent(event);
    fitTimeTicks();
    if (!entries_.empty() && columns() != lastColumns_)
        rebuildDrawn();
}

// Example: a printable area of 2000 by 1400 lays the chart out at 1200 by 840 before scaling it
// onto the page. The screen size and the thinning are restored afterwards.
bool TMainChart::Print(QPrinter *printer)
{
    QPainter painter;
    if (!printer || !painter.begin(printer))
        return false;
    const QRectF page = printer->pageLayout().paintRectPixels(printer->resolution());
    const QRectF target(0, 0, page.width(), page.height());
    // Lay the chart out at the page's shape on screen scale, then scale it onto the page.
    const QSizeF screen(1200, 1200 * target.height() / std::max(target.width(), 1.0));
    const QSizeF chartSize = chart()->size();
    chart()->resize(screen);
    rebuildDrawn();
    chart()->scene()->render(&painter, target, QRectF(QPointF(0, 0), screen));
    chart()->resize(chartSize);
    rebuildDrawn();
    return painter.end();
}

void TMainChart::PrintWithDialog()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dlg(&printer, this);
    if (dlg.exec() == QDialog::Accepted)
        Print(&printer);
}

void TMainChart::Preview()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintPreviewDialog dlg(&printer, this);
    dlg.setObjectName(QStringLiteral("ChartPreviewer1"));
    dlg.setWindowTitle(LangText(kMainSection, QStringLiteral("MsgPreview"), QStringLiteral("Предварительный просмотр")));
    connect(&dlg, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter *p) { Print(p); });
    dlg.exec();
}

// The editor has only Close, so the edited look is always applied. It is saved when a path is
// given, and a failed write is logged.
void TMainChart::EditSettings(const QString &settingsPath)
{
    TChartEditor editor(this, Look());
    editor.exec();
    ApplyLook(editor.Look());
    if (!settingsPath.isEmpty() && !SaveChartLook(settingsPath, Look()))
        TheAppLog.WriteLog(QStringLiteral("The chart settings could not be written to ") + settingsPath);
}

// A missing domain, device or channel gives an empty path, as does an unknown level; otherwise the
// file name is placed in SetChartDir.
QString ChartSettingsPathFor(int level, const KlDomain *domain, const KlDevice *device, const KlChannel *channel)
{
    QString name;
    switch (level) {
    case 0: name = ChartSettingsFileName(0, 0, 0, 0); break;
    case 1:
        if (domain)
            name = ChartSettingsFileName(1, domain->DomainIdx, 0, 0);
        break;
    case 2:
        if (device)
            name = ChartSettingsFileName(2, device->DomainId, device->DeviceIdx, 0);
        break;
    case 3:
        if (channel && channel->Device)
            name = ChartSettingsFileName(3, channel->Device->DomainId, channel->Device->DeviceIdx, channel->ChannelIdx);
        break;
    default: break;
    }
    return name.isEmpty() ? QString() : SetChartDir + name;
}

// A missing object or an unknown level gives 0, which UpdateChartWindow turns into the automatic
// time axis.
double ChartPeriodFor(int level, int netInterval, int netIntervalMeas, const KlDomain *domain, const KlDevice *device,
                      const KlChannel *channel)
{
    switch (level) {
    case 0: return SpanOf(netIntervalMeas, netInterval);
    case 1: return domain ? domain->HistorySpan() : 0;
    case 2: return device ? device->HistorySpan() : 0;
    case 3: return channel ? channel->HistorySpan() : 0;
    default: return 0;
    }
}

// Defaults are 1 and 2 when the keys are missing.
void LoadNetIntervals(const IniFile &settings, int &interval, int &intervalMeas)
{
    interval = settings.ReadInteger(QStringLiteral("GLOBAL_NET"), QStringLiteral("Interval"), 1);
    intervalMeas = settings.ReadInteger(QStringLiteral("GLOBAL_NET"), QStringLiteral("IntervalMeas"), 2);
}

// The file is saved at once.
void SaveNetIntervals(IniFile &settings, int interval, int intervalMeas)
{
    settings.WriteInteger(QStringLiteral("GLOBAL_NET"), QStringLiteral("Interval"), interval);
    settings.WriteInteger(QStringLiteral("GLOBAL_NET"), QStringLiteral("IntervalMeas"), intervalMeas);
    settings.UpdateFile();
}
