/*
 * Builds chart series from the report's values rows. CollectReportCharts first checks the template
 * for a chart band, then takes the checked channels from the data source and streams every values
 * row into a ReportChartCollector. The collector routes each row by its channel index to one
 * ChartThinner per channel. Each thinner keeps only the lowest and highest value of each time
 * slice, with fewer slices as the channel count grows so that a chart stays under kMaxChartPoints.
 * Charts then turns each chart band into a title, series and a left-axis range, so every row must
 * be added before it is called.
 */
#include "shell/report/ReportChart.h"
#include "shell/report/ReportLayout.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

// span_ is at least 1, so an empty or reversed period cannot divide by zero in Add; a slice count
// below one becomes a single slice.
ChartThinner::ChartThinner(qint64 startMs, qint64 endMs, int slices)
    : start_(startMs), span_(std::max<qint64>(1, endMs - startMs)), slices_(size_t(std::max(1, slices)))
{
}

void ChartThinner::Add(qint64 ms, double value)
{
    // NaN and infinities are dropped before counting, so Values() counts only the finite values
    // that reached a slice.
    if (!std::isfinite(value))
        return;
    ++values_;
    const qint64 n = qint64(slices_.size());
    // Maps the time linearly onto a slice: with start 0, span 1000 and 1000 slices, 499 ms lands
    // in slice 499. Times before start or after end are clamped into the first or last slice
    // rather than dropped.
    qint64 i = (ms - start_) * n / span_;
    i = std::clamp<qint64>(i, 0, n - 1);
    Slice &s = slices_[size_t(i)];
    // The first value of a slice sets both extremes; later values replace low or high only when
    // strictly beyond them, so a tie keeps the earlier time.
    if (!s.used) {
        s = {ms, ms, value, value, true};
        return;
    }
    if (value < s.low) {
        s.low = value;
        s.tLow = ms;
    }
    if (value > s.high) {
        s.high = value;
        s.tHigh = ms;
    }
}

std::vector<QPointF> ChartThinner::Points() const
{
    std::vector<QPointF> out;
    for (const Slice &s : slices_) {
        if (!s.used)
            continue;
        const QPointF low(double(s.tLow), s.low), high(double(s.tHigh), s.high);
        // A slice whose extremes are one point emits it once; otherwise low and high go out in
        // time order so the line never runs backwards, e.g. high at 10 ms and low at 20 ms give
        // high, then low.
        if (s.tLow == s.tHigh && s.low == s.high) {
            out.push_back(low);
        } else if (s.tLow <= s.tHigh) {
            out.push_back(low);
            out.push_back(high);
        } else {
            out.push_back(high);
            out.push_back(low);
        }
    }
    return out;
}

namespace {

// "1", "yes", "true" and an empty text give true (automatic); "0", "no", "false" false.
bool autoFlag(const QString &s)
{
    const QString v = s.trimmed().toLower();
    return !(v == QLatin1String("0") || v == QLatin1String("no") || v == QLatin1String("false"));
}

}  // namespace

// Shares kMaxChartPoints among the channels at two points per slice, capped at kChartSlices: 10
// channels give 100000/20 = 5000, capped to 1000; 200 channels give 100000/400 = 250. There is
// always at least one slice.
int ReportChartSlices(size_t channels)
{
    // Two points a slice at most.
    const size_t fit = size_t(kMaxChartPoints) / (2 * std::max<size_t>(1, channels));
    return int(std::clamp<size_t>(fit, 1, size_t(kChartSlices)));
}

bool HasReportChart(const ReportTemplate &tpl)
{
    for (const TplBand &b : tpl.bands)
        if (b.kind == TplBand::Chart)
            return true;
    return false;
}

// Both period ends pass through FbWallClock, as the row times in Add do, so slicing compares times
// on the same clock.
ReportChartCollector::ReportChartCollector(std::vector<ReportChartChannel> channels, const QDateTime &start,
                                           const QDateTime &end)
    : channels_(std::move(channels)), start_(FbWallClock(start)), end_(FbWallClock(end))
{
    const int slices = ReportChartSlices(channels_.size());
    for (size_t i = 0; i < channels_.size(); ++i) {
        thin_.emplace_back(start_.toMSecsSinceEpoch(), end_.toMSecsSinceEpoch(), slices);
        // position_ maps a channel index to the thinner at that channel's list position; if an
        // index is repeated, the later position wins.
        position_[channels_[i].channelIdx] = i;
    }
    const auto *ds = ReportCatalogue::FindDataSet(ReportCatalogue::kValues);
    fieldT_ = int(ds->fields.indexOf(QStringLiteral("T")));
    fieldV_ = int(ds->fields.indexOf(QStringLiteral("V")));
    fieldChannel_ = int(ds->fields.indexOf(QStringLiteral("CHANNEL_IDX")));
}

void ReportChartCollector::Add(const ReportCursor &row)
{
    const int ch = row.Value(fieldChannel_).toInt();
    // Rows arrive channel after channel, so the map is searched only when the channel changes. A
    // channel missing from the list leaves current_ null and its rows are skipped.
    if (ch != lastChannel_) {
        const auto it = position_.find(ch);
        current_ = it == position_.end() ? nullptr : &thin_[it->second];
        lastChannel_ = ch;
    }
    const QVariant &v = row.Value(fieldV_);
    const QVariant &t = row.Value(fieldT_);
    // Rows with a null value or a null time are left out of the chart.
    if (current_ && !v.isNull() && !t.isNull())
        current_->Add(FbWallClock(t.toDateTime()).toMSecsSinceEpoch(), v.toDouble());
}

std::vector<ReportChartData> ReportChartCollector::Charts(const ReportTemplate &tpl, const ReportVariables &vars) const
{
    std::vector<ReportChartData> out;
    for (size_t bi = 0; bi < tpl.bands.size(); ++bi) {
        const TplBand &b = tpl.bands[bi];
        if (b.kind != TplBand::Chart)
            continue;
        ReportChartData c;
        c.band = int(bi);
        c.name = b.name;
        c.title = ExpandTplText(b.title, nullptr, vars, QLocale::c());
        c.start = start_;
        c.end = end_;
        const bool dbGraph = b.name.compare(QLatin1String("DBGraph"), Qt::CaseInsensitive) == 0;
        // An auto-series band gets one series per channel; otherwise it gets one per title in the
        // template, and series past the channel count get no points.
        const size_t count = b.autoSeries ? channels_.size() : size_t(b.seriesTitles.size());
        // The chart's own series take the channels' names when there are enough of them.
        const bool named = b.autoSeries || (dbGraph && count >= channels_.size());
        for (size_t i = 0; i < count; ++i) {
            ReportChartSeries s;
            // Named series take the channel's name and a 2-point pen. With 3 channels, a DBGraph
            // band with 4 titles names its first 3 series after the channels and keeps its own
            // fourth title.
            if (named && i < channels_.size()) {
                s.title = channels_[i].name;
                s.width = 2;
            } else {
                s.title = b.seriesTitles.value(qsizetype(i));
            }
            if (i < thin_.size()) {
                s.points = thin_[i].Points();
                s.values = thin_[i].Values();
            }
            c.series.push_back(std::move(s));
        }
        // The axis variables are written with a decimal point.
        c.leftAuto = autoFlag(ExpandTplText(b.leftAuto, nullptr, vars, QLocale::c()));
        // A fixed axis needs both bounds to parse and the minimum below the maximum. For example,
        // min 10 with max 5, or a blank bound, falls back to automatic.
        if (!c.leftAuto) {
            bool okMin = false, okMax = false;
            c.leftMin = QLocale::c().toDouble(ExpandTplText(b.leftMin, nullptr, vars, QLocale::c()).trimmed(), &okMin);
            c.leftMax = QLocale::c().toDouble(ExpandTplText(b.leftMax, nullptr, vars, QLocale::c()).trimmed(), &okMax);
            // An axis without a usable range is drawn automatic.
            if (!okMin || !okMax || !(c.leftMin < c.leftMax))
                c.leftAuto = true;
        }
        out.push_back(std::move(c));
    }
    return out;
}

bool CollectReportCharts(const ReportTemplate &tpl, ReportDataSource &data, const ReportVariables &vars,
                         const QDateTime &start, const QDateTime &end, std::vector<ReportChartData> &out,
                         QString *error)
{
    out.clear();
    // Without a chart band nothing is read, and the call succeeds with out empty.
    if (!HasReportChart(tpl))
        return true;
    std::vector<ReportChartChannel> channels;
    if (!data.ChartChannels(channels, error))
        return false;
    ReportChartCollector collect(std::move(channels), start, end);
    auto cursor = data.Open(ReportCatalogue::kValues, error);
    if (!cursor)
        return false;
    while (cursor->Next())
        collect.Add(*cursor);
    // A read error during streaming discards the partial charts and hands the cursor's message to
    // the caller.
    if (!cursor->Error().isEmpty()) {
        *error = cursor->Error();
        return false;
    }
    out = collect.Charts(tpl, vars);
    return true;
}
