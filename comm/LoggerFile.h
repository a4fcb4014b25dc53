#pragma once

// The data-logger text file: one record per line, a date token, a time token and one
// token per channel of the device, separated by white space. A channel token is a
// number ("." or "," as decimal separator) or a device error "Er." + k. Lines end with
// CR, LF or CR LF, as editors and loggers write them; a UTF-8 byte-order mark at the
// start is no part of the first record.
//
// Parsing is split from storing: a line becomes a LoggerRecord (the stores it asks
// for, in file order), and ReadLoggerData streams a whole file through a sink that
// runs those stores (on the user-interface thread, in the import worker).

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

class QIODevice;

// How a logger writes its dates. Loggers write one fixed form whatever the desktop's
// locale, so the form is a device setting ("LoggerDateFormat"), never the locale's.
struct LoggerDateFormat {
    enum Order { DayMonthYear, MonthDayYear, YearMonthDay };
    Order order = DayMonthYear;
    char separator = '.';

    // From a pattern such as "dd.MM.yyyy", "MM/dd/yyyy" or "yyyy-MM-dd": the order of
    // the d, M and y fields and the one separator between them. False for anything else.
    static bool FromPattern(const QString &pattern, LoggerDateFormat &out);
};

inline const QString kDefaultLoggerDateFormat = QStringLiteral("dd.MM.yyyy");

// The device error code of an "Er." token's number: 0 gives 32767, 1 to 10 give
// 0x7FF1 to 0x7FFA; any other number gives 0 (nothing is stored for it).
uint16_t LoggerErrorCode(long long k);

// One store a record asks for.
struct LoggerOp {
    enum Kind { OpenError, CloseErrors, StoreValue };
    Kind kind;
    int channel;
    uint16_t code = 0;   // OpenError
    double value = 0;    // StoreValue
    // StoreValue: n for the n-th value of its channel at its time in the file (see
    // LoggerOccurrences).
    int occurrence = 1;
};

struct LoggerRecord {
    bool blank = false;        // nothing but white space: not a record
    bool formatError = false;  // the line is given up (stores before the fault still run)
    QString error;             // why, for the log
    QDateTime time;            // wall-clock time of the record (its fields, in UTC); invalid when it did not convert
    int channelsRead = 0;      // channel tokens taken for their channels
    std::vector<LoggerOp> ops; // in file order
};

// Parses one line (its line end may be present). saveToDb[j] says whether channel j
// saves values; its size is the channel count. A line with another number of tokens
// than 2 + channel count is one format error and stores nothing.
LoggerRecord ParseLoggerLine(QByteArrayView line, const std::vector<bool> &saveToDb,
                             const LoggerDateFormat &format);

// Date and time tokens of a record as a wall-clock time: its fields, in UTC, whatever the
// local zone did at that hour (a logger on standard time writes the hour a spring change
// skips). Invalid when they do not convert.
QDateTime ParseLoggerDateTime(QByteArrayView date, QByteArrayView time, const LoggerDateFormat &format);

// A number token: "." and "," both serve as the decimal separator. False when the token
// is not a finite number.
bool ParseLoggerValue(QByteArrayView token, double &value);

// What the files of one device that were let go after their import (emptied or deleted)
// held at the wall-clock times the local zone repeats: the autumn hour a logger on summer
// time writes twice may fall across two files, and the records of that hour in the later
// file come after those of the earlier one, not again. Only the repeated times are
// carried, and each only until a file let go reaches the end of its repeated span, so a
// clock set back by hand is numbered file by file.
struct LoggerCarry {
    struct Counts {
        qint64 spanEnd = 0;       // wall-clock ms at which the repeated span holding the time ends
        std::vector<int> values;  // values per channel at that time
        // Wall-clock ms of the import that carried these counts last, which bounds how long
        // they are kept (ImportCarry.h); 0 for counts of the file just read, not yet stamped.
        qint64 carriedAt = 0;
        bool operator==(const Counts &) const = default;
    };
    int channels = 0;
    std::map<qint64, Counts> times;  // wall-clock ms (the fields as UTC) -> counts
    bool Empty() const { return times.empty(); }
    bool operator==(const LoggerCarry &) const = default;
};

// The wall-clock times of a date that the local zone repeats (its clock put back), as
// [start, end) in wall-clock ms (the fields as UTC); false when it repeats none that day.
bool LocalRepeatedSpan(const QDate &date, qint64 &start, qint64 &end);

// A file may hold a channel's values at one time more than once: a logger that follows
// summer time writes the hour of the autumn change twice, and a clock set back repeats
// times. Each value store of a record gets its place among those of its channel
// and time so far (LoggerOp::occurrence), counting those that the files let go before it
// held at a repeated time (the seed), so that the n-th is stored unless the channel has
// n rows at that time already: every value of the file is stored, and the file imported
// again stores nothing twice.
class LoggerOccurrences {
public:
    explicit LoggerOccurrences(int channels, const LoggerCarry *seed = nullptr);
    void Number(LoggerRecord &record);
    // The seed with the counts of the records numbered so far: what is carried to the
    // next file once this one is let go.
    LoggerCarry Carried() const;

private:
    bool repeated(qint64 wallMs, qint64 &spanEnd) const;

    int channels_;
    const LoggerCarry *seed_;
    std::unordered_map<qint64, size_t> first_;  // wall-clock ms -> its first count in counts_
    std::vector<int> counts_;                   // channels_ counts per time
    qint64 newest_ = std::numeric_limits<qint64>::min();  // the latest wall-clock ms numbered
    // Julian day -> its repeated span ({0, 0}: none); asked once per date.
    mutable std::unordered_map<qint64, std::pair<qint64, qint64>> spans_;
};

// What ReadLoggerData hands out while it reads.
class LoggerRecordSink {
public:
    virtual ~LoggerRecordSink() = default;
    // Polled before each record: stop or cancel requested.
    virtual bool StopRequested() = 0;
    // After each record line: records read so far and the line count of the file.
    virtual void Progress(int lines, int totalLines) = 0;
    // Called for every record, after Progress, also for one that stores nothing. Runs the
    // record's stores in order; returns how many values were stored and sets failed when
    // a store did not succeed.
    virtual int Store(const LoggerRecord &record, bool &failed) = 0;
    // A line given up (lineNumber counts from 1).
    virtual void LineGivenUp(int lineNumber, const LoggerRecord &record) { (void)lineNumber; (void)record; }
    // Once when the reading ends (at the end of the file or on a stop): a sink that
    // holds records back stores them now. Returns and reports as Store.
    virtual int Flush(bool &failed) { (void)failed; return 0; }
};

struct LoggerReadResult {
    int stored = 0;          // values stored (the count shown)
    int present = 0;         // values whose record was stored already (not in stored); the importer's
    int lines = 0;           // records read (non-blank lines)
    int errorLines = 0;      // lines given up
    bool reachedEnd = false; // read to the end of the file (no stop, no cancel)
    bool storeFailed = false;// a store did not succeed
    qint64 bytesRead = 0;    // bytes of the file taken in
    LoggerCarry carry;       // to be carried to the device's next file if this one is let go
};

// Lines longer than this are given up without being held in memory.
inline constexpr int kLoggerMaxLine = 64 * 1024;

// Reads an open file from its start. Counts its line ends first (for the progress),
// then reads record by record; numbers the value stores (LoggerOccurrences) after what
// seed carries from the device's files let go before.
LoggerReadResult ReadLoggerData(QIODevice &file, const std::vector<bool> &saveToDb,
                                const LoggerDateFormat &format, LoggerRecordSink &sink,
                                const LoggerCarry *seed = nullptr);
