#pragma once

// The main chart DBChartMain: one line series per channel over a time window that ends
// now. It keeps every point it is given but draws a thinned copy (per pixel column the
// first, lowest, highest and last value), so a million logged values cost a few
// thousand drawn points and the look of the line stays the same.

#include <QChartView>
#include <QDateTime>
#include <QPointF>
#include <QString>
#include <vector>

class QDateTimeAxis;
class QValueAxis;
class QLineSeries;
class QPrinter;

// One series as the chart receives it.
struct ChartSeriesData {
    QString name;
    int color = 0xFF;  // 0x00BBGGRR
    int width = 2;
    int style = 0;     // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, other solid
    bool visible = true;
    int channelId = 0;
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

// Points from history rows (LOG_TIME, LOG_VALUE), whatever their order.
struct LogRow {
    QDateTime time;
    double value = 0;
};
std::vector<QPointF> PointsFromLogRows(const std::vector<LogRow> &rows);

// Line pen style of a StyleLineChartCh value.
Qt::PenStyle ChartPenStyle(int style);
// QColor of a 0x00BBGGRR value.
QColor ChartColor(int bgr);
int ChartColorValue(const QColor &c);

class TMainChart : public QChartView {
    Q_OBJECT
public:
    explicit TMainChart(QWidget *parent = nullptr);
    ~TMainChart() override;

    // Series list (the property panels rebuild it; the window re-binds the data).
    void SetSeries(std::vector<ChartSeriesData> series);
    void ClearSeries();
    int AddSeries(ChartSeriesData series);
    // Replaces the points of one series (a new history query result).
    void SetSeriesPoints(int index, std::vector<QPointF> points);
    int SeriesCount() const { return int(data_.size()); }
    const ChartSeriesData &SeriesData(int index) const { return data_.at(size_t(index)); }
    // Index of the series of a channel, -1 when none.
    int FindChannel(int channelId) const;
    QLineSeries *DrawnSeries(int index) const;

    // Bottom axis: [from, to], not automatic; or automatic (fit to the data).
    void SetTimeWindow(const QDateTime &from, const QDateTime &to);
    void SetTimeAutomatic();
    bool TimeAutomatic() const { return timeAuto_; }
    // The window [now - periodDays, now]; automatic when the start is not before now.
    void UpdateChartWindow(double periodDays, const QDateTime &now = QDateTime::currentDateTime());
    QDateTime TimeMin() const;
    QDateTime TimeMax() const;

    void SetLeftAxis(bool automatic, double minimum, double maximum);
    void SetLeftAxisTitle(const QString &title);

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
    int addSeries(ChartSeriesData series);
    void rebuildDrawn();
    void rebuildDrawn(int index);
    void styleSeries(int index);
    void updateLeftAxis();
    void wireLegend();
    int columns() const;

    std::vector<ChartSeriesData> data_;
    std::vector<QLineSeries *> drawn_;
    QDateTimeAxis *axisX_ = nullptr;
    QValueAxis *axisY_ = nullptr;
    bool timeAuto_ = true;
    qint64 from_ = 0, to_ = 0;
    bool leftAuto_ = true;
    double leftMin_ = 0, leftMax_ = 100;
    int lastColumns_ = 0;
};

// Thins sorted points to what a plot of the given width shows: the first, lowest,
// highest and last point of every column over [x0, x1], plus the neighbours just
// outside, so that lines run to the edges.
std::vector<QPointF> ThinPoints(const std::vector<QPointF> &sorted, double x0, double x1, int columns);
