/*
 * Supplies the report's data from the measurement database. ProgramReportSource gathers the
 * database parameters and the error texts from the program's settings. FbReportData attaches in
 * Begin and starts one read-concurrency transaction shared by every later statement, then loads
 * the device facts and the checked channels. Open hands out cursors for three data sets: the
 * device facts held in memory, the values read channel by channel, and the error intervals. Begin
 * must succeed before ChartChannels or Open; the values cursor checks cancellation and reports
 * progress through the FbReportData it refers to.
 */
#include "shell/report/ReportData.h"
#include "core/ShownTime.h"
#include "core/Db.h"
#include "core/SysVars.h"

ReportSource ProgramReportSource()
{
    ReportSource s;
    s.database = Database::MeasurementParams();
    // Entry 0 of ErrorDescr is skipped. Blank texts are left out, so for those codes the ERR_CODES
    // text or a built-in text applies.
    for (size_t i = 1; i < TheDatabase.ErrorDescr.size(); ++i) {
        const TErrorDescr &e = TheDatabase.ErrorDescr[i];
        if (!e.Text.trimmed().isEmpty())
            s.errorTexts[e.Code] = e.Text.trimmed();
    }
    // These are the edge texts that ErrorText uses for codes 32764 and 32763 when neither the
    // settings nor ERR_CODES give a text.
    s.hiEdgeText = LangText(QStringLiteral("ZarviKlac"), QStringLiteral("MsgHiEdgeAlarm"),
                            QStringLiteral("Выход за верхнюю границу"));
    s.loEdgeText = LangText(QStringLiteral("ZarviKlac"), QStringLiteral("MsgLoEdgeAlarm"),
                            QStringLiteral("Выход за нижнюю границу"));
    s.setChartDir = SetChartDir;
    return s;
}

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <set>

// ---- chart settings file ---------------------------------------------------------------

ChartAxisSettings ParseChartAxisSettings(const QByteArray &text)
{
    // fileFound is set whenever there is text to parse, even if neither key is in it.
    ChartAxisSettings s;
    s.fileFound = true;
    // Blank-separated tokens; "=" is a token of its own also where the file writes
    // "key=value" without blanks.
    QList<QByteArray> tokens;
    QByteArray cur;
    auto push = [&] {
        if (!cur.isEmpty())
            tokens << cur;
        cur.clear();
    };
    // "LeftAxis.Minimum=5" yields the tokens LeftAxis.Minimum, = and 5, the same as when blanks
    // surround the "=".
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            push();
        } else if (c == '=') {
            push();
            tokens << QByteArray("=");
        } else {
            cur += c;
        }
    }
    push();
    // Takes the token two places after a key as its value, without checking that the middle token
    // is "=". The scan stops once both keys are found, so a repeated key overwrites the earlier
    // one only until the other key has also appeared.
    for (qsizetype i = 0; i < tokens.size() && !(s.minFound && s.maxFound); ++i) {
        const bool isMin = tokens[i] == "LeftAxis.Minimum";
        if (!isMin && tokens[i] != "LeftAxis.Maximum")
            continue;
        // A key among the last two tokens has no value and ends the scan.
        if (i + 2 >= tokens.size())
            break;
        bool ok = false;
        const double v = QLocale::c().toDouble(QString::fromLatin1(tokens[i + 2]), &ok);
        // A value must fit a float. An unparsable value, or one beyond ±3.0e38, still marks the
        // key found with value 0 and adds a problem line holding at most 40 bytes of the value.
        const bool good = ok && std::isfinite(v) && std::fabs(v) <= 3.0e38;
        if (!good)
            s.problems << QString::fromLatin1(tokens[i]) + QStringLiteral(" = ") + QString::fromUtf8(tokens[i + 2].left(40));
        (isMin ? s.minFound : s.maxFound) = true;
        (isMin ? s.minimum : s.maximum) = good ? float(v) : 0.0f;
        // Steps over the "=" and the value.
        i += 2;
    }
    return s;
}

ChartAxisSettings ReadChartAxisSettings(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives the default settings without parsing anything.
    if (!f.open(QIODevice::ReadOnly))
        return ChartAxisSettings();
    // The file is a few lines; a damaged huge one is read only in its first part.
    return ParseChartAxisSettings(f.read(256 * 1024));
}

// ---- the choice ------------------------------------------------------------------------

QDateTime ReportPeriodEnd(const QDateTime &end)
{
    // Drops the milliseconds and adds one second, so an end of 23:59:59.400 gives 00:00:00 of the
    // next day. That exclusive bound keeps the whole last second inside the period.
    QDateTime next = end;
    next.setTime(QTime(end.time().hour(), end.time().minute(), end.time().second()));
    return next.addSecs(1);
}

QString ListedChannelName(const QString &number, const QString &name)
{
    // For example, " 3 " and " Temp " give "3 - Temp".
    return number.trimmed() + QStringLiteral(" - ") + name.trimmed();
}

// ---- variables -------------------------------------------------------------------------

QString ReportDateTimeText(const QDateTime &t)
{
    return ShownDateTime(t);
}

ReportVariables MakeReportVariables(const ReportChoice &choice, const ReportDeviceFacts &facts,
                                    const ChartAxisSettings &axis)
{
    using namespace ReportCatalogue;
    ReportVariables v;
    v.Set(DID, QString::number(choice.deviceId));
    // Date, two blanks, time.
    v.Set(StartReportTime, ShownDate(choice.start.date()) + QStringLiteral("  ") + ShownTime(choice.start.time()));
    v.Set(EndReportTime, ShownDate(choice.end.date()) + QStringLiteral("  ") + ShownTime(choice.end.time()));
    v.Set(DomainName, facts.domainName);
    v.Set(DomainDescription, facts.domainDescription);
    v.Set(DeviceName, facts.deviceName);
    v.Set(DeviceType, facts.deviceType);
    v.Set(DeviceDescription, facts.deviceDescription);
    // "0" tells the chart to use Start and End as fixed bounds; Charts still falls back to
    // automatic when these do not parse or Start is not below End.
    v.Set(ChartLeftAxisAuto, axis.fileFound ? QStringLiteral("0") : QStringLiteral("1"));
    if (axis.fileFound) {
        // Single precision, as the chart keeps them.
        v.Set(Start, QLocale::c().toString(double(axis.minimum), 'g', 7));
        v.Set(End, QLocale::c().toString(double(axis.maximum), 'g', 7));
    }
    return v;
}

// ---- cursors -----------------------------------------------------------------------------

namespace {

QString trimmed(const FbStatement &q, int i) { return q.AsText(i).trimmed(); }

// An invalid time becomes a null variant, which the chart collector skips and formatters see as
// empty.
QVariant dateValue(const QDateTime &t) { return t.isValid() ? QVariant(t) : QVariant(); }

// Rows held in memory: the one row of the device facts.
class ListCursor : public ReportCursor {
public:
    explicit ListCursor(std::vector<std::vector<QVariant>> rows) : rows_(std::move(rows)) {}
    // pos_ starts at size_t(-1), so the first Next wraps it to 0; before that, Value finds pos_
    // out of range and returns the null value.
    bool Next() override { return ++pos_ < rows_.size(); }
    const QVariant &Value(int field) const override
    {
        static const QVariant none;
        return pos_ < rows_.size() && field >= 0 && size_t(field) < rows_[pos_].size() ? rows_[pos_][size_t(field)] : none;
    }
    QString Error() const override { return QString(); }

private:
    std::vector<std::vector<QVariant>> rows_;
    size_t pos_ = size_t(-1);
};

// A statement's rows, converted by a row function; read errors end it with Error() set.
class StatementCursor : public ReportCursor {
public:
    // row_ is sized once to the data set's field count and reused for every row, so a reference
    // from Value holds the current row only until the next Next.
    StatementCursor(std::unique_ptr<FbStatement> q, int fields) : q_(std::move(q)), row_(size_t(fields)) {}
    const QVariant &Value(int field) const override
    {
        static const QVariant none;
        return field >= 0 && size_t(field) < row_.size() ? row_[size_t(field)] : none;
    }
    QString Error() const override { return error_; }

protected:
    // Fetches the next row of the open cursor; false at its end or on an error.
    bool fetch()
    {
        if (q_->Fetch())
            return true;
        // Only a message that differs from the one seen when the statement opened counts as an
        // error; Fetch returning false with that same message means the rows have ended.
        if (q_->LastError() != seenError_)
            error_ = q_->LastError();
        return false;
    }
    bool open(const FbParams &params)
    {
        if (q_->Open(params)) {
            // Remembers the message left after a successful open, so that fetch does not take it
            // for a new error.
            seenError_ = q_->LastError();
            return true;
        }
        error_ = q_->LastError();
        return false;
    }

    std::unique_ptr<FbStatement> q_;
    std::vector<QVariant> row_;
    QString error_;
    QString seenError_;
};

// frxDS: the values of the checked channels, channel after channel (CHANNEL_IDX order),
// each by LOG_TIME over the index (CHANNEL_ID, LOG_TIME): no sort of the whole period.
// after: the first moment after the period.
class ValuesCursor : public StatementCursor {
public:
    // Fields 0 to 4 hold the device facts, set once here; fields 5, 8 and 9 are set per channel,
    // and fields 6 and 7 per row.
    ValuesCursor(std::unique_ptr<FbStatement> q, FbReportData &data, std::vector<ReportChartChannel> channels,
                 const ReportDeviceFacts &facts, const QDateTime &start, const QDateTime &after)
        : StatementCursor(std::move(q), 10), data_(data), channels_(std::move(channels)), start_(start), end_(after),
          startMs_(start.toMSecsSinceEpoch()), spanMs_(std::max<qint64>(1, start.msecsTo(after)))
    {
        row_[0] = facts.domainName;
        row_[1] = facts.domainDescription;
        row_[2] = facts.deviceType;
        row_[3] = facts.deviceName;
        row_[4] = facts.deviceDescription;
    }
    bool Next() override
    {
        // Every 256th call checks for cancellation and notes progress.
        if ((++rows_ & 255) == 0 && !checkpoint())
            return false;
        while (error_.isEmpty()) {
            // Until the first channel is opened, channel_ is size_t(-1), which fails the size test
            // and skips the fetch; the loop then advances to the next channel, opens its query and
            // fetches again.
            if (channel_ < channels_.size() && fetch()) {
                row_[6] = dateValue(q_->AsDateTime(0));
                row_[7] = q_->IsNull(1) ? QVariant() : QVariant(q_->AsDouble(1));
                return true;
            }
            if (!error_.isEmpty())
                return false;
            ++channel_;  // size_t(-1) + 1 == 0 at the start
            if (channel_ >= channels_.size())
                return false;
            if (!checkpoint())
                return false;
            const ReportChartChannel &c = channels_[channel_];
            row_[5] = c.name;
            row_[8] = c.channelIdx;
            row_[9] = c.unit;
            // The parameters are the channel index, the period's start and the exclusive bound
            // just after its end.
            if (!open({int32_t(c.channelIdx), start_, end_}))
                return false;
        }
        return false;
    }

private:
    // Notes how far the reading got; false (with the error) once the report is cancelled.
    bool checkpoint()
    {
        if (data_.Cancelled()) {
            error_ = QStringLiteral("cancelled");
            return false;
        }
        // With no channels, or past the last one, only cancellation is checked.
        if (channels_.empty() || channel_ >= channels_.size())
            return true;
        double part = 0;
        if (row_[6].isValid())
            part = std::clamp(double(row_[6].toDateTime().toMSecsSinceEpoch() - startMs_) / double(spanMs_), 0.0, 1.0);
        data_.NoteProgress(int(1000.0 * (double(channel_) + part) / double(channels_.size())));
        return true;
    }

    FbReportData &data_;
    std::vector<ReportChartChannel> channels_;
    size_t channel_ = size_t(-1);
    QDateTime start_, end_;
    qint64 startMs_, spanMs_;
    quint64 rows_ = 0;
};

class ErrorsCursor : public StatementCursor {
public:
    // When channels is set, only rows of those channel indices are returned; when it is unset,
    // every channel of the device is kept.
    ErrorsCursor(std::unique_ptr<FbStatement> q, const FbReportData &data, std::optional<std::set<int>> channels)
        : StatementCursor(std::move(q), 16), data_(data), channels_(std::move(channels))
    {
    }
    bool Start(const FbParams &params) { return open(params); }
    bool Next() override
    {
        if (data_.Cancelled()) {
            error_ = QStringLiteral("cancelled");
            return false;
        }
        while (fetch()) {
            // The channel filter is applied here on column 16, CHANNELS.CHANNEL_IDX, rather than
            // in the SQL text.
            if (channels_ && !channels_->count(q_->AsInt(16)))
                continue;
            const int code = q_->AsInt(2);
            row_[0] = dateValue(q_->AsDateTime(0));
            row_[1] = dateValue(q_->AsDateTime(1));
            row_[2] = code;
            // The ERR_CODES description is replaced by the text ErrorText resolves for the code.
            row_[3] = data_.ErrorText(code, trimmed(*q_, 3));
            for (int i = 4; i <= 9; ++i)
                row_[size_t(i)] = trimmed(*q_, i);
            row_[10] = q_->IsNull(10) ? QVariant() : QVariant(q_->AsInt(10));
            // The channel's short name; its name where that is blank.
            const QString shortName = trimmed(*q_, 11);
            row_[11] = shortName.isEmpty() ? trimmed(*q_, 17) : shortName;
            row_[12] = q_->IsNull(12) ? QVariant() : QVariant(q_->AsInt(12));
            row_[13] = trimmed(*q_, 13);
            row_[14] = dateValue(q_->AsDateTime(14));
            row_[15] = q_->AsInt(15);
            return true;
        }
        return false;
    }

private:
    const FbReportData &data_;
    std::optional<std::set<int>> channels_;
};

}  // namespace

// ---- the data source -------------------------------------------------------------------

FbReportData::FbReportData(const ReportSource &source, const ReportChoice &choice) : source_(source), choice_(choice)
{
    // The period bounds are converted to wall clock once here; the values and errors queries and
    // the chart slicing all use these converted times.
    choice_.start = FbWallClock(choice.start);
    choice_.end = FbWallClock(choice.end);
}

FbReportData::~FbReportData()
{
    // The transaction goes before its attachment.
    snapshot_.reset();
    att_.reset();
}

void FbReportData::NoteProgress(int permille)
{
    // Several passes read the values: the bar does not go back.
    int seen = progress_.load(std::memory_order_relaxed);
    // Only raises progress_: a smaller permille from a later pass leaves it as it is. On failure
    // compare_exchange_weak reloads seen, so the loop ends once the stored value is at least
    // permille.
    while (permille > seen && !progress_.compare_exchange_weak(seen, permille, std::memory_order_relaxed)) {
    }
}

std::unique_ptr<FbStatement> FbReportData::statement(QString *error)
{
    // Every statement runs in the one transaction, so all data sets read the same snapshot.
    if (!snapshot_ || !att_ || !att_->IsOpen()) {
        *error = QStringLiteral("the database is not open");
        return nullptr;
    }
    return std::make_unique<FbStatement>(att_.get(), snapshot_.get());
}

bool FbReportData::Begin(QString *error)
{
    // Begin can run again: the old transaction is dropped before the attachment it belongs to is
    // replaced.
    snapshot_.reset();
    facts_ = ReportDeviceFacts();
    channels_.clear();
    att_ = std::make_unique<FbAttachment>();
    if (!Database::Attach(*att_, source_.database)) {
        *error = att_->LastError();
        return false;
    }
    snapshot_ = std::make_unique<FbTransaction>(att_.get(), FbTransaction::Kind::ConcurrencyRead);
    if (!snapshot_->Start()) {
        *error = snapshot_->LastError();
        return false;
    }
    auto q = statement(error);
    if (!q->Query(QStringLiteral("SELECT DOMAINS.NAME, DOMAINS.DESCRIPTION, DEVICE.NAME, DEVICE.NAME_SHORT, "
                                 "DEVICE.DESCRIPTION, DEVICE.FACTORY_NUMB, DEVICE.RS_ADDRESS, DEVICE.COM_DOMAIN, "
                                 "DEVICE.LAST_ACTIVE, DEVICE.DEVICE_IDX, DEVICE.DOMAIN_ID FROM DEVICE "
                                 "LEFT JOIN DOMAINS ON DEVICE.DOMAIN_ID = DOMAINS.DOMAIN_IDX WHERE DEVICE.DEVICE_IDX = ?"),
                  {int32_t(choice_.deviceId)})) {
        *error = q->LastError();
        return false;
    }
    // When no device row is found, facts_.found stays false and the device data set has no rows.
    if (q->Fetch()) {
        facts_.found = true;
        facts_.domainName = trimmed(*q, 0);
        facts_.domainDescription = trimmed(*q, 1);
        facts_.deviceType = trimmed(*q, 2);
        facts_.deviceName = trimmed(*q, 3);
        facts_.deviceDescription = trimmed(*q, 4);
        facts_.factoryNumber = trimmed(*q, 5);
        facts_.rsAddress = q->AsInt(6);
        facts_.comDomain = trimmed(*q, 7);
        facts_.lastActive = q->AsDateTime(8);
        facts_.deviceIdx = q->AsInt(9);
        facts_.domainIdx = q->AsInt(10);
    }
    // The chart-title query, which also orders the values by channel: it selects what
    // it orders by. The checked channels are a list of ids applied here, never SQL text.
    if (!q->Query(QStringLiteral("SELECT DISTINCT CHANNEL_IDX, TRIM(NAME) AS CH_NAME, TRIM(MEASURE_UNIT), DEV_CHANNEL "
                                 "FROM CHANNELS WHERE DEVICE_ID = ? ORDER BY CHANNEL_IDX"),
                  {int32_t(choice_.deviceId)})) {
        *error = q->LastError();
        return false;
    }
    std::set<int> wanted;
    if (choice_.channelIds)
        wanted.insert(choice_.channelIds->begin(), choice_.channelIds->end());
    // Without a choice of channels, every channel of the device is kept; chosen ids that the
    // device lacks are ignored.
    while (q->Fetch()) {
        const int id = q->AsInt(0);
        if (!choice_.channelIds || wanted.count(id))
            channels_.push_back({id, ListedChannelName(q->AsText(3), q->AsText(1)), q->AsText(2)});
    }
    // Fetch returning false with an error message means a read error rather than the end of the
    // rows.
    if (!q->LastError().isEmpty()) {
        *error = q->LastError();
        return false;
    }
    return true;
}

bool FbReportData::ChartChannels(std::vector<ReportChartChannel> &out, QString *error)
{
    if (!snapshot_) {
        *error = QStringLiteral("the database is not open");
        return false;
    }
    // The caller gets a copy of the list Begin built.
    out = channels_;
    return true;
}

std::unique_ptr<ReportCursor> FbReportData::Open(const QString &dataSet, QString *error)
{
    auto q = statement(error);
    if (!q)
        return nullptr;
    if (dataSet == ReportCatalogue::kDevice) {
        std::vector<std::vector<QVariant>> rows;
        // Holds one row when the device was found and none otherwise.
        if (facts_.found)
            rows.push_back({facts_.domainName, facts_.domainDescription, facts_.deviceType, facts_.deviceName,
                            facts_.deviceDescription, facts_.factoryNumber, facts_.rsAddress, facts_.comDomain,
                            dateValue(facts_.lastActive), facts_.deviceIdx, facts_.domainIdx});
        return std::make_unique<ListCursor>(std::move(rows));
    }
    if (dataSet == ReportCatalogue::kValues) {
        // The end's whole second belongs to the period: a value stored at 23:59:59.600 is
        // in the day that ends at 23:59:59.
        if (!q->Prepare(QStringLiteral("SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME >= ? "
                                       "AND LOG_TIME < ? ORDER BY LOG_TIME"))) {
            *error = q->LastError();
            return nullptr;
        }
        // The cursor gets its own copy of the channel list and refers back to this object for
        // cancellation and progress.
        return std::make_unique<ValuesCursor>(std::move(q), *this, channels_, facts_, choice_.start,
                                              ReportPeriodEnd(choice_.end));
    }
    if (dataSet == ReportCatalogue::kErrors) {
        // An interval belongs to the period when the two overlap: it began before the
        // period's end (its last second included) and either began in the period or ended
        // after its start or is still open. Intervals whose code has no row in ERR_CODES
        // (the working-range alarms) are kept.
        if (!q->Prepare(QStringLiteral(
                "SELECT ERRORS_LOG.ERR_START, ERRORS_LOG.ERR_END, ERRORS_LOG.ERR_CODE_ID, ERR_CODES.DESCRIPTION, "
                "DOMAINS.NAME, DOMAINS.DESCRIPTION, DEVICE.NAME, DEVICE.NAME_SHORT, DEVICE.DESCRIPTION, "
                "DEVICE.FACTORY_NUMB, CHANNELS.DEV_CHANNEL, CHANNELS.NAME_SHORT, DEVICE.RS_ADDRESS, DEVICE.COM_DOMAIN, "
                "DEVICE.LAST_ACTIVE, DEVICE.DEVICE_IDX, CHANNELS.CHANNEL_IDX, CHANNELS.NAME, ERRORS_LOG.ERRS_IDX "
                "FROM CHANNELS INNER JOIN DEVICE ON CHANNELS.DEVICE_ID = DEVICE.DEVICE_IDX "
                "INNER JOIN DOMAINS ON DEVICE.DOMAIN_ID = DOMAINS.DOMAIN_IDX "
                "INNER JOIN ERRORS_LOG ON ERRORS_LOG.CHANNEL_ID = CHANNELS.CHANNEL_IDX "
                "LEFT JOIN ERR_CODES ON ERRORS_LOG.ERR_CODE_ID = ERR_CODES.ERR_CODE "
                "WHERE DEVICE.DEVICE_IDX = ? AND ERRORS_LOG.ERR_START < ? "
                "AND (ERRORS_LOG.ERR_START >= ? OR ERRORS_LOG.ERR_END > ? OR ERRORS_LOG.ERR_END IS NULL) "
                "ORDER BY ERRORS_LOG.ERR_START, ERRORS_LOG.ERRS_IDX"))) {
            *error = q->LastError();
            return nullptr;
        }
        std::optional<std::set<int>> channels;
        if (choice_.channelIds)
            channels.emplace(choice_.channelIds->begin(), choice_.channelIds->end());
        auto c = std::make_unique<ErrorsCursor>(std::move(q), *this, std::move(channels));
        // The parameters are the device, the exclusive end, and the start twice, once for each of
        // the two start tests.
        if (!c->Start({int32_t(choice_.deviceId), ReportPeriodEnd(choice_.end), choice_.start, choice_.start})) {
            *error = c->Error();
            return nullptr;
        }
        return c;
    }
    *error = QStringLiteral("unknown data set \"%1\"").arg(dataSet);
    return nullptr;
}

QString FbReportData::ErrorText(int code, const QString &tableText) const
{
    // Lookup order: the program's settings, then the ERR_CODES text, then the built-in edge texts
    // for codes 32764 and 32763, and finally the code number itself.
    const auto it = source_.errorTexts.find(code);
    if (it != source_.errorTexts.end())
        return it->second;
    if (!tableText.isEmpty())
        return tableText;
    if (code == 32764 && !source_.hiEdgeText.isEmpty())
        return source_.hiEdgeText;
    if (code == 32763 && !source_.loEdgeText.isEmpty())
        return source_.loEdgeText;
    return QString::number(code);
}
