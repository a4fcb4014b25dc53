#pragma once

// The data of a report: the data sets a template may name (ReportCatalogue), read by
// bound SQL through an attachment of the report's own, and the variables of the choice.
//
// Rows are streamed: a cursor hands out one row at a time and a month of one-second
// values is never held as a list. All reads of one prepared report run in one snapshot
// transaction, so the pagination pass and every later painting of the same report see
// the same rows.

#include "core/fb/FbLayer.h"
#include "shell/report/ReportTemplate.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// What the operator chose in the report window.
struct ReportChoice {
    int deviceId = 0;
    int domainId = 0;
    // The checked channels; nullopt: every channel of the device (no filter yet).
    std::optional<std::vector<int>> channelIds;
    // Wall-clock times, as the database holds them (see FbWallClock): their date and time
    // fields count, not their zone.
    QDateTime start;
    QDateTime end;  // included, with the whole of its last second
};

// The first moment after a period that ends at end: the end's second is wholly in the
// period (times are stored with milliseconds, the period's end has whole seconds).
QDateTime ReportPeriodEnd(const QDateTime &end);

// What a report reads besides the choice. It is taken on the window's thread, so that
// the report can be prepared on a thread of its own: the measurement database's
// connection settings (the report reads through an attachment of its own), the error
// codes' texts in the user's language and the folder of the chart settings files.
struct ReportSource {
    FbConnectParams database;
    std::map<int, QString> errorTexts;  // ERR_CODES in the user's language
    QString hiEdgeText, loEdgeText;     // the working-range alarms' names
    QString setChartDir;
};
// The program's: the database settings, the loaded error codes, the language, SetChartDir.
ReportSource ProgramReportSource();

// The two left-axis values of a chart settings file "SetChart_".
struct ChartAxisSettings {
    bool fileFound = false;
    bool minFound = false, maxFound = false;
    float minimum = 0, maximum = 0;
    QStringList problems;  // values that are not numbers (taken as missing)
};

// Reads the file as tokens separated by blanks (and around "="): after
// "LeftAxis.Minimum" one token (the "=") is skipped and the next read as a number with a
// decimal point whatever the locale; "LeftAxis.Maximum" likewise. Stops when both are
// found. A missing file gives fileFound false.
ChartAxisSettings ReadChartAxisSettings(const QString &path);
ChartAxisSettings ParseChartAxisSettings(const QByteArray &text);

// The device facts of the choice (frxPriborInfo's one row).
struct ReportDeviceFacts {
    bool found = false;
    QString domainName, domainDescription, deviceType, deviceName, deviceDescription, factoryNumber, comDomain;
    int rsAddress = 0;
    QDateTime lastActive;
    int deviceIdx = 0, domainIdx = 0;
};

// The variables of a report (ReportCatalogue::Variables order). A missing one (the
// chart axis without a settings file) expands to the placeholder's fallback text.
struct ReportVariables {
    std::array<QString, ReportCatalogue::VariableCount> values;
    std::array<bool, ReportCatalogue::VariableCount> present{};
    void Set(int id, const QString &v)
    {
        values[size_t(id)] = v;
        present[size_t(id)] = true;
    }
};

// Date and time in the interface language's forms (core/ShownTime.h).
QString ReportDateTimeText(const QDateTime &t);
ReportVariables MakeReportVariables(const ReportChoice &choice, const ReportDeviceFacts &facts,
                                    const ChartAxisSettings &axis);

// One row at a time of a data set; fields in ReportCatalogue order.
class ReportCursor {
public:
    virtual ~ReportCursor() = default;
    // Moves to the next row; false at the end or on a read error (Error() says which).
    virtual bool Next() = 0;
    virtual const QVariant &Value(int field) const = 0;
    virtual QString Error() const = 0;
};

// A channel as the report window lists it and the report names it: its number on the
// device, " - " and its name ("1 - Temperature"), so that channels of one name are told
// apart.
QString ListedChannelName(const QString &number, const QString &name);

// A chart series of the choice: a checked channel (CHANNEL_IDX order).
struct ReportChartChannel {
    int channelIdx = 0;
    QString name;  // ListedChannelName
    QString unit;
};

class ReportDataSource {
public:
    virtual ~ReportDataSource() = default;
    // A new cursor before the first row of a data set; null with the reason on failure.
    virtual std::unique_ptr<ReportCursor> Open(const QString &dataSet, QString *error) = 0;
    // The chart titles: the checked channels of the device by CHANNEL_IDX.
    virtual bool ChartChannels(std::vector<ReportChartChannel> &out, QString *error) = 0;
    // True once the report is cancelled: its layout stops soon after.
    virtual bool Cancelled() const { return false; }
};

// The data sets on the measurement database, read through an attachment of their own.
// Begin() attaches and starts the snapshot transaction; cursors must not outlive this
// object. One thread at a time uses it; Cancel() and Progress() may come from any.
class FbReportData : public ReportDataSource {
public:
    FbReportData(const ReportSource &source, const ReportChoice &choice);
    ~FbReportData() override;

    // Attaches, starts the snapshot and reads the device facts and the channels of the choice.
    bool Begin(QString *error);
    const ReportDeviceFacts &Facts() const { return facts_; }

    std::unique_ptr<ReportCursor> Open(const QString &dataSet, QString *error) override;
    bool ChartChannels(std::vector<ReportChartChannel> &out, QString *error) override;

    // The error code's text: the user's language, else the table's own, else the range
    // alarm's name, else the number.
    QString ErrorText(int code, const QString &tableText) const;

    // Cursors stop soon after it (with the error "cancelled").
    void Cancel() { cancelled_ = true; }
    bool Cancelled() const override { return cancelled_; }
    // How far the values have been read, in thousandths: channel after channel, each by
    // the time of its rows in the period.
    int Progress() const { return progress_; }
    void NoteProgress(int permille);

private:
    std::unique_ptr<FbStatement> statement(QString *error);

    ReportSource source_;
    ReportChoice choice_;
    std::unique_ptr<FbAttachment> att_;
    std::unique_ptr<FbTransaction> snapshot_;
    ReportDeviceFacts facts_;
    std::vector<ReportChartChannel> channels_;
    std::atomic<bool> cancelled_{false};
    std::atomic<int> progress_{0};
};
