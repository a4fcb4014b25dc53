#pragma once

// The main chart DBChartMain: one line series per channel over a time window that ends
// now. It keeps every point it is given but draws a thinned copy (per pixel column the
// lowest and highest value), so a million logged values cost a few thousand drawn points
// and the look of the line stays the same.

#include <QChart>
#include <QChartView>
#include <QStringList>
#include <QDateTime>
#include <QPointF>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "core/Db.h"
#include "core/ModelViews.h"
#include "core/ZarviKlac.h"

class HistoryReader;
class QDateTimeAxis;
class QValueAxis;
class QLineSeries;
class QPrinter;
class QTimer;
class IniFile;

// One series as the chart receives it.
struct ChartSeriesData {
    QString name;
    int color = 0xFF;  // 0x00BBGGRR
    int width = 2;
    int style = 0;     // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, other solid
    bool visible = true;
    int channelId = 0;
    bool showMarks = false;   // value labels at the points
    bool showPoints = false;  // point markers
    // x: milliseconds since the epoch, y: the value; any order (kept sorted by x).
    std::vector<QPointF> points;
};

// The look of the chart that the settings files keep (never series data).
struct ChartLook {
    QString title;
    bool legendVisible = true;
    bool leftAutomatic = true;
    double leftMinimum = 0;
    double leftMaximum = 100;
    QString leftTitle;
    bool bottomAutomatic = false;
    struct Series {
        QString title;
        int color = 0xFF;
        int width = 2;
        int style = 0;
        bool visible = true;
    };
    std::vector<Series> series;
};

// Settings file name of a tree level: 0 "SetChart_Net.ini"; 1 "SetChart_<domain>.ini";
// 2 "SetChart_<domain>_<device>.ini"; 3 "SetChart_<domain>_<device>_<channel>.ini".
// Empty for another level.
QString ChartSettingsFileName(int level, int domainId, int deviceId, int channelId);
// Writes the look to path (UTF-8 ini, "." decimals); false when it cannot be written.
bool SaveChartLook(const QString &path, const ChartLook &look);
// Reads a look; a missing file or unreadable values give the defaults.
ChartLook LoadChartLook(const QString &path);

// Points from a channel's history rows (LOG_TIME, LOG_VALUE), whatever their order.
std::vector<QPointF> PointsFromLogRows(const std::vector<HistoryRow> &rows);

// QColor of a 0x00BBGGRR value.
QColor ChartColor(int bgr);
int ChartColorValue(const QColor &c);

class TMainChart;

// One line of the main chart. A channel owns one (KlChannel::Series, made through
// TMainChart::MakeSeries); the property panels attach it to the chart or detach it,
// the window fills it from the channel's history rows. It may outlive the chart and
// the chart it: each forgets the other.
class TChartSeries : public SeriesView {
public:
    explicit TChartSeries(const SeriesStyle &style = {});
    ~TChartSeries() override;
    void Clear() override;
    void AddPoint(const QDateTime &time, double value) override;
    int Count() const override { return int(data_.points.size()); }
    bool Shown() const override { return chart_ != nullptr; }
    void SetTitle(const QString &title) override;
    void SetPoints(std::vector<QPointF> points);
    void SetLook(int color, int width, int style);
    void SetMarks(bool marks, bool points);
    void SetChannelId(int id) { data_.channelId = id; }
    const ChartSeriesData &Data() const;
    TMainChart *Chart() const { return chart_; }

private:
    friend class TMainChart;
    void changed(bool points, bool now);
    mutable ChartSeriesData data_;
    mutable bool sorted_ = true;
    TMainChart *chart_ = nullptr;
    TMainChart *loader_ = nullptr;  // the chart whose read of this line's values runs
    int failedReads_ = 0;           // in a row: an outage is logged at its start and end
};

class TMainChart : public QChartView {
    Q_OBJECT
public:
    explicit TMainChart(QWidget *parent = nullptr);
    ~TMainChart() override;

    // A series for a channel, not yet on the chart (ModelServices::MakeSeries).
    static std::unique_ptr<SeriesView> MakeSeries(const SeriesStyle &style);
    // Puts a series made by MakeSeries on this chart (moving it from another chart);
    // false for another kind of series.
    bool AttachSeries(SeriesView *series);
    void DetachSeries(SeriesView *series);
    // The series belongs to this chart.
    bool HasSeries(const SeriesView *series) const;

    // Series of the chart's own (plain data); they live until cleared.
    void SetSeries(std::vector<ChartSeriesData> series);
    // Takes every series off the chart; the chart's own are freed.
    void ClearSeries();
    int AddSeries(ChartSeriesData series);
    // Replaces the points of one series (a new history query result).
    void SetSeriesPoints(int index, std::vector<QPointF> points);
    int SeriesCount() const { return int(entries_.size()); }
    // The series at index (null outside the list).
    TChartSeries *SeriesAt(int index) const;
    const ChartSeriesData &SeriesData(int index) const { return entries_.at(size_t(index)).series->Data(); }
    // Index of the series of a channel, -1 when none.
    int FindChannel(int channelId) const;
    QLineSeries *DrawnSeries(int index) const;
    // Redraws series whose points changed point by point (AddPoint); otherwise done
    // from the event loop.
    void Refresh();

    // The channel's logged values from `from` on, for a series on this chart: read off the
    // window's thread through an attachment of the reader's own, thinned to what a chart
    // shows (of every slice of [from, to] the first, lowest, highest and last value), then
    // shown on the series together with the values stored meanwhile. Until then the series
    // keeps what it shows. A load of the same length already under way is kept; another
    // load of the series, CancelReads and the series' end give it up (nothing of it is
    // drawn). The series may leave the chart meanwhile: it still gets its own values.
    // Values that waited in the store writer when the load began are in neither the read
    // nor the line (it gathers what is polled from then on): once the writer has stored
    // them, the window is read again and merged (a catch-up).
    void LoadSeries(TChartSeries *series, int channelId, const QDateTime &from, const QDateTime &to);
    // Loads asked for and not shown yet.
    int PendingReads() const { return int(loads_.size()); }
    // Loads shown whose values waited in the store writer, not read again yet.
    int PendingCatchUps() const { return int(catchUps_.size()); }
    // Gives every load up (another node is shown).
    void CancelReads();
    // CancelReads, then waits until the reader holds no attachment (before the database
    // is closed or replaced; the read under way stops at its next look at its flag).
    void StopReads();
    // Of the loads shown so far: the values read and the reader's own time (figures for
    // the benchmark).
    qint64 RowsRead() const { return rowsRead_; }
    qint64 ReadTimeMs() const { return readTimeMs_; }
    // Slices of a loaded window: about one per pixel column of a wide chart (first, lowest,
    // highest and last value of each keep every peak); more would only cost the window's
    // thread the time to thin them to its columns.
    static constexpr int kHistorySlices = 1024;
    // How often waiting catch-ups ask whether the writer has stored what they wait for.
    static constexpr int kCatchUpCheckMs = 1000;

    // Bottom axis: [from, to], not automatic; or automatic (fit to the data).
    void SetTimeWindow(const QDateTime &from, const QDateTime &to);
    void SetTimeAutomatic();
    bool TimeAutomatic() const { return timeAuto_; }
    // The window [now - periodDays, now]; automatic when the start is not before now.
    void UpdateChartWindow(double periodDays, const QDateTime &now = QDateTime::currentDateTime());
    // The same window for a value just stored: the axis moves at once, the lines are drawn
    // again once per turn of the event loop however many values arrive in between.
    void FollowTime(double periodDays, const QDateTime &now = QDateTime::currentDateTime());
    QDateTime TimeMin() const;
    QDateTime TimeMax() const;
    // Time labels in the interface language's date and time forms, on two lines, and the
    // value axis with its decimal separator; again after a switch of language.
    void ApplyTimeFormat();

    void SetLeftAxis(bool automatic, double minimum, double maximum);
    void SetLeftAxisTitle(const QString &title);
    bool LeftAutomatic() const { return leftAuto_; }
    // The manual bounds of the left axis.
    double LeftMinimum() const { return leftMin_; }
    double LeftMaximum() const { return leftMax_; }
    // A chart theme; the series keep their own look. Afterwards the chart's background
    // is plain, its title hidden and its legend shown.
    void ApplyTheme(QChart::ChartTheme theme);
    // The chart's title lines (shown only while the title is shown).
    void SetTitleLines(const QStringList &lines);

    ChartLook Look() const;
    void ApplyLook(const ChartLook &look);

    // Renders the chart onto a printer's page.
    bool Print(QPrinter *printer);
    // NChartPrintClick: the print dialog, then the chart.
    void PrintWithDialog();
    // NChartPreviewClick: the print preview, titled [TZARVI_MAIN] MsgPreview.
    void Preview();
    // NChartSettingClick + ChartEditor1Close: the editor, then the look is written to
    // settingsPath (nothing written when settingsPath is empty).
    void EditSettings(const QString &settingsPath);

    // Drawn points of every series together (for the size of what the chart holds).
    qsizetype DrawnPointCount() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class TChartSeries;
    struct Entry {
        TChartSeries *series = nullptr;
        std::unique_ptr<TChartSeries> owned;  // the chart's own
        QLineSeries *drawn = nullptr;
    };
    int attach(TChartSeries *series, std::unique_ptr<TChartSeries> owned);
    void detach(TChartSeries *series);
    void seriesChanged(TChartSeries *series, bool points, bool now);
    void queueRefresh();
    int indexOf(const TChartSeries *series) const;
    void rebuildDrawn();
    void rebuildDrawn(int index);
    void fitSmoothing();
    void dataRange(double &x0, double &x1) const;
    void styleSeries(int index);
    void updateLeftAxis();
    void fitTimeTicks();
    void wireLegend();
    int columns() const;

    struct Load {
        TChartSeries *series = nullptr;
        std::shared_ptr<std::atomic<bool>> cancelled;
        qint64 fromMs = 0, toMs = 0;
        // Stores handed over when the load began; none when nothing waited, or when the
        // load is itself a catch-up (the line has gathered everything since).
        Database::StoresMark waited;
    };
    // A channel whose shown load missed values that waited in the writer: found again by
    // its id (its line may have left the chart or be another one by then).
    struct CatchUp {
        int channelId = 0;
        qint64 fromMs = 0;
        Database::StoresMark waited;
    };
    void startLoad(TChartSeries *series, int channelId, const QDateTime &from, const QDateTime &to,
                   const Database::StoresMark &waited);
    void checkCatchUps();
    void forgetLoad(TChartSeries *series);
    void loaded(const std::shared_ptr<std::atomic<bool>> &flag, const std::vector<QPointF> &points, bool ok,
                const QString &error, qint64 rows, qint64 ms);

    std::vector<Entry> entries_;
    std::vector<Load> loads_;
    std::vector<CatchUp> catchUps_;
    QTimer *catchUpCheck_ = nullptr;  // runs while catch-ups wait for the writer
    std::unique_ptr<HistoryReader> reader_;
    qint64 rowsRead_ = 0, readTimeMs_ = 0;
    QDateTimeAxis *axisX_ = nullptr;
    QValueAxis *axisY_ = nullptr;
    bool timeAuto_ = true;
    qint64 from_ = 0, to_ = 0;
    bool leftAuto_ = true;
    double leftMin_ = 0, leftMax_ = 100;
    int lastColumns_ = 0;
    bool refreshQueued_ = false;
    bool refreshAll_ = false;
    bool titleShown_ = true;
    QStringList titleLines_;
};

// Thins sorted points to what a plot of the given width shows: the lowest and highest
// point of every column over [x0, x1] in their order (so every spike stays), plus the
// neighbours just outside, so that lines run to the edges; where the line starts, ends or
// crosses empty columns it keeps the points on either side. At most about two points a
// column; a range of no more points than that is returned whole.
std::vector<QPointF> ThinPoints(const std::vector<QPointF> &sorted, double x0, double x1, int columns);

// The chart settings file of the selected node: SetChartDir + the name of its level;
// empty (nothing is written) for a domain or device node without its object or a channel
// without a device.
QString ChartSettingsPathFor(int level, const KlDomain *domain, const KlDevice *device, const KlChannel *channel);

// TZARVI_MAIN::ChartPeriod for the selected level (days): 0 the network window
// (SpanOf(netIntervalMeas, netInterval)), 1 the domain's, 2 the device's, 3 the channel's
// history span; 0 without the object.
double ChartPeriodFor(int level, int netInterval, int netIntervalMeas, const KlDomain *domain, const KlDevice *device,
                      const KlChannel *channel);

// [GLOBAL_NET] "Interval" (1) and "IntervalMeas" (2): the network node's window.
void LoadNetIntervals(const IniFile &settings, int &interval, int &intervalMeas);
void SaveNetIntervals(IniFile &settings, int interval, int intervalMeas);
