#pragma once

// The data of a report's charts: a series per checked channel, its points thinned while
// the values stream past (at most the lowest and the highest value of each of a fixed
// number of time slices), and the titles and axis of the "DBGraph" rules.

#include "shell/report/ReportData.h"
#include "shell/report/ReportTemplate.h"

#include <QPointF>
#include <unordered_map>
#include <vector>

// Keeps, per time slice of [start, end], the lowest and the highest point in time order.
// Times are wall-clock milliseconds (FbWallClock's), so a day that changes to or from
// daylight-saving time is sliced as its clock shows it.
class ChartThinner {
public:
    ChartThinner(qint64 startMs, qint64 endMs, int slices);
    void Add(qint64 ms, double value);
    // x: wall-clock milliseconds; in time order.
    std::vector<QPointF> Points() const;
    qint64 Values() const { return values_; }

private:
    struct Slice {
        qint64 tLow = 0, tHigh = 0;
        double low = 0, high = 0;
        bool used = false;
    };
    qint64 start_, span_;
    std::vector<Slice> slices_;
    qint64 values_ = 0;
};

struct ReportChartSeries {
    QString title;
    int width = 1;          // pen width in points
    std::vector<QPointF> points;
    qint64 values = 0;      // values before thinning
};

struct ReportChartData {
    int band = -1;          // the chart's band in the template
    QString name;
    QString title;
    std::vector<ReportChartSeries> series;
    bool leftAuto = true;
    double leftMin = 0, leftMax = 0;
    QDateTime start, end;
};

inline constexpr int kChartSlices = 1000;
// Points one chart holds at most: over many channels each series is thinned further, so
// that neither memory nor painting grows with the number of channels.
inline constexpr int kMaxChartPoints = 100000;
// The time slices of each series of a chart over that many channels.
int ReportChartSlices(size_t channels);

// Gathers the series of the charts from frxDS rows as they stream past (in whichever
// pass reads them), then builds the charts of a template.
class ReportChartCollector {
public:
    ReportChartCollector(std::vector<ReportChartChannel> channels, const QDateTime &start, const QDateTime &end);
    // One frxDS row.
    void Add(const ReportCursor &row);
    std::vector<ReportChartData> Charts(const ReportTemplate &tpl, const ReportVariables &vars) const;

private:
    std::vector<ReportChartChannel> channels_;
    QDateTime start_, end_;
    std::vector<ChartThinner> thin_;
    std::unordered_map<int, size_t> position_;
    int fieldT_, fieldV_, fieldChannel_;
    int lastChannel_ = -1;
    ChartThinner *current_ = nullptr;
};

bool HasReportChart(const ReportTemplate &tpl);

// Builds every chart of the template: series titles by the "DBGraph" rule (a chart with at
// least as many series as there are checked channels takes their names and a 2-point line;
// one with fewer keeps its own titles), each series fed by the channel at its position.
// Reads frxDS once, and only when the template has a chart.
bool CollectReportCharts(const ReportTemplate &tpl, ReportDataSource &data, const ReportVariables &vars,
                         const QDateTime &start, const QDateTime &end, std::vector<ReportChartData> &out,
                         QString *error);
