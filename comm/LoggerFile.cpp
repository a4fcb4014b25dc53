/*
 * Turns a data-logger text file into records and runs them through a sink. LineReader cuts the
 * device's bytes into lines, ParseLoggerLine splits each line into tokens and turns the date, time
 * and channel tokens into an ordered list of LoggerOp stores, and ReadLoggerData drives the loop.
 * LoggerOccurrences gives each value store its place among the stores of the same channel and
 * wall-clock time, starting from the counts in a seed. Carried passes on only the times that the
 * local zone repeats, which LocalRepeatedSpan finds by a binary search on the UTC offset. The
 * device is read twice: once to count line ends, then from position 0 to parse.
 */
#include "comm/LoggerFile.h"

#include <QIODevice>
#include <charconv>
#include <iterator>
#include <cmath>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Any run of blanks separates tokens, and leading or trailing blanks give no empty token, so "
// a\tb\r\n" yields the two views "a" and "b". The views point into line, which must outlive them.
std::vector<QByteArrayView> splitTokens(QByteArrayView line)
{
    std::vector<QByteArrayView> tokens;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && isBlank(line[i]))
            ++i;
        const qsizetype start = i;
        while (i < n && !isBlank(line[i]))
            ++i;
        if (i > start)
            tokens.push_back(line.sliced(start, i - start));
    }
    return tokens;
}

bool allDigits(QByteArrayView s)
{
    if (s.isEmpty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Callers pass only digit strings of at most four characters (smallField, the year), so the int
// cannot overflow.
int toInt(QByteArrayView s)
{
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

// Digits of one to two characters (day, month, hour, minute, second).
bool smallField(QByteArrayView s, int &v)
{
    if (s.size() < 1 || s.size() > 2 || !allDigits(s))
        return false;
    v = toInt(s);
    return true;
}

// An integer with an optional sign; huge numbers count as integers too (their code is
// none). False when the text is not an integer.
bool parseInteger(QByteArrayView s, long long &v)
{
    bool negative = false;
    if (!s.isEmpty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s = s.sliced(1);
    }
    if (!allDigits(s))
        return false;
    // A long long holds any 18-digit number. Longer ones get a value outside 1..10, which
    // LoggerErrorCode maps to 0, so no error is opened for them.
    if (s.size() > 18) {
        v = negative ? -1 : 1000;  // far outside 0..10
        return true;
    }
    v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    if (negative)
        v = -v;
    return true;
}

// The token is read as Latin-1, so each byte becomes one QChar and no decoding can fail. A 40-byte
// token shows as its first 32 bytes followed by "...".
QString shown(QByteArrayView token)
{
    // Tokens of a broken file may hold any bytes: show a bounded, printable excerpt.
    QString s = QString::fromLatin1(token.first(std::min<qsizetype>(token.size(), 32)));
    for (QChar &c : s)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F)
            c = QLatin1Char('?');
    return token.size() > 32 ? s + QStringLiteral("...") : s;
}

} // namespace

// For "dd.MM.yyyy", repeated letters collapse to give the order "dMy" with separator '.', and
// "d.M.y" gives the same result. "dd.MM.dd" fails because d reappears after another field, and
// "ddMMyyyy" fails because it has no separator.
bool LoggerDateFormat::FromPattern(const QString &pattern, LoggerDateFormat &out)
{
    QString p = pattern.trimmed();
    if (p.isEmpty())
        return false;
    QString order;
    QChar sep;
    QChar last;
    for (QChar c : p) {
        if (c == QLatin1Char('d') || c == QLatin1Char('M') || c == QLatin1Char('y')) {
            if (c != last) {
                if (order.contains(c))
                    return false;
                order += c;
            }
        } else {
            if (c.unicode() > 0x7E || c.isLetterOrNumber() || c.isSpace())
                return false;
            if (!sep.isNull() && c != sep)
                return false;
            sep = c;
        }
        last = c;
    }
    // Six orders of d, M and y are possible, but only the three below are accepted.
    if (sep.isNull() || order.size() != 3)
        return false;
    LoggerDateFormat f;
    if (order == QLatin1String("dMy"))
        f.order = DayMonthYear;
    else if (order == QLatin1String("Mdy"))
        f.order = MonthDayYear;
    else if (order == QLatin1String("yMd"))
        f.order = YearMonthDay;
    else
        return false;
    f.separator = char(sep.unicode());
    out = f;
    return true;
}

uint16_t LoggerErrorCode(long long k)
{
    if (k == 0)
        return 32767;
    // Negative numbers and the out-of-range value set by parseInteger fall through to 0.
    if (k >= 1 && k <= 10)
        return uint16_t(32752 + k);
    return 0;
}

QDateTime ParseLoggerDateTime(QByteArrayView date, QByteArrayView time, const LoggerDateFormat &format)
{
    QList<QByteArrayView> parts;
    qsizetype start = 0;
    // The loop runs up to i == size so that the last field is closed. "1.2.2024" gives three
    // parts. "1..2024" gives an empty middle part, which smallField rejects, and a trailing
    // separator makes four parts.
    for (qsizetype i = 0; i <= date.size(); ++i) {
        if (i == date.size() || date[i] == format.separator) {
            parts.append(date.sliced(start, i - start));
            start = i + 1;
        }
    }
    if (parts.size() != 3)
        return {};
    QByteArrayView d, m, y;
    switch (format.order) {
    case LoggerDateFormat::DayMonthYear: d = parts[0]; m = parts[1]; y = parts[2]; break;
    case LoggerDateFormat::MonthDayYear: m = parts[0]; d = parts[1]; y = parts[2]; break;
    case LoggerDateFormat::YearMonthDay: y = parts[0]; m = parts[1]; d = parts[2]; break;
    }
    int day, month;
    if (!smallField(d, day) || !smallField(m, month) || y.size() != 4 || !allDigits(y))
        return {};
    // QDate checks the day against its month and leap years, so 29.02.2023 is invalid. It also
    // rejects year 0, even though "0000" passes the four-digit check.
    const QDate qd(toInt(y), month, day);
    if (!qd.isValid())
        return {};

    QList<QByteArrayView> t;
    start = 0;
    for (qsizetype i = 0; i <= time.size(); ++i) {
        if (i == time.size() || time[i] == ':') {
            t.append(time.sliced(start, i - start));
            start = i + 1;
        }
    }
    // Seconds are optional: "12:30" gives s = 0, while "12:30:15:00" is rejected.
    if (t.size() < 2 || t.size() > 3)
        return {};
    int h, mi, s = 0;
    if (!smallField(t[0], h) || !smallField(t[1], mi) || (t.size() == 3 && !smallField(t[2], s)))
        return {};
    // QTime rejects hour 24, minute 60 and second 60.
    const QTime qt(h, mi, s);
    if (!qt.isValid())
        return {};
    // The fields are built in UTC, so no local daylight change can skip or merge an hour.
    return QDateTime(qd, qt, Qt::UTC);
}

bool ParseLoggerValue(QByteArrayView token, double &value)
{
    if (token.isEmpty() || token.size() > 64)
        return false;
    char buf[65];
    int n = 0;
    // The 64-character limit above lets every token fit in buf. A comma becomes a dot, so "-1,5"
    // reads as -1.5.
    for (char c : token)
        buf[n++] = c == ',' ? '.' : c;
    const char *first = buf;
    const char *end = buf + n;
    if (*first == '+')
        ++first;  // from_chars takes no plus sign
    // After one '+' is skipped, a second sign ("++1", "+-1") is refused. A '-' is accepted only as
    // the very first character of the token.
    if (first == end || *first == '+' || (*first == '-' && first != buf))
        return false;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(first, end, v, std::chars_format::general);
    // A ptr short of end rejects trailing text such as "1.5x" or "1,5,3". isfinite refuses "inf",
    // "nan" and values that overflow.
    if (ec != std::errc() || ptr != end || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

LoggerRecord ParseLoggerLine(QByteArrayView line, const std::vector<bool> &saveToDb, const LoggerDateFormat &format)
{
    LoggerRecord r;
    const std::vector<QByteArrayView> tokens = splitTokens(line);
    if (tokens.empty()) {
        r.blank = true;
        return r;
    }
    const int channels = int(saveToDb.size());
    if (int(tokens.size()) != 2 + channels) {
        // Counted as one fault; reading the tokens across the line end would shift every
        // following record.
        r.formatError = true;
        r.error = QStringLiteral("%1 tokens, %2 expected").arg(tokens.size()).arg(2 + channels);
        return r;
    }
    r.time = ParseLoggerDateTime(tokens[0], tokens[1], format);
    if (!r.time.isValid()) {
        r.formatError = true;
        r.error = QStringLiteral("bad date or time \"%1 %2\"").arg(shown(tokens[0]), shown(tokens[1]));
        return r;
    }
    // For saveToDb {true, false}, "01.02.2024 10:00 1,5 Er.2" gives CloseErrors 0, then StoreValue
    // 0 with 1.5, then OpenError 1 with 32754. A non-number on a channel that does not save values
    // closes its errors and is no fault.
    for (int j = 0; j < channels; ++j) {
        const QByteArrayView tok = tokens[size_t(2 + j)];
        // This counts the token being read, so after a fault it includes the failing channel.
        r.channelsRead = j + 1;
        if (tok.startsWith("Er.")) {
            long long k = 0;
            if (!parseInteger(tok.sliced(3), k)) {
                r.formatError = true;
                r.error = QStringLiteral("channel %1: bad error token \"%2\"").arg(j).arg(shown(tok));
                return r;
            }
            // A code of 0 adds no op at all, so the channel's error state is left as it was.
            if (const uint16_t code = LoggerErrorCode(k))
                r.ops.push_back({LoggerOp::OpenError, j, code, 0});
            continue;
        }
        r.ops.push_back({LoggerOp::CloseErrors, j, 0, 0});
        if (!saveToDb[size_t(j)])
            continue;
        double v = 0;
        if (!ParseLoggerValue(tok, v)) {
            r.formatError = true;
            r.error = QStringLiteral("channel %1: bad value \"%2\"").arg(j).arg(shown(tok));
            return r;
        }
        r.ops.push_back({LoggerOp::StoreValue, j, 0, v});
    }
    return r;
}

bool LocalRepeatedSpan(const QDate &date, qint64 &start, qint64 &end)
{
    const qint64 day = QDateTime(date, QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    const auto offset = [](qint64 s) { return qint64(QDateTime::fromSecsSinceEpoch(s, Qt::LocalTime).offsetFromUtc()); };
    // The instants from a day before the date to a day after it hold all its wall-clock
    // times, whatever the zone's offset.
    qint64 lo = day - 86400, hi = day + 2 * 86400;
    const qint64 before = offset(lo), after = offset(hi);
    if (before <= after)
        return false;
    // lo always has the old offset and hi never does, so the loop ends with hi at the first second
    // of the new offset. Each step halves the three-day window, so it takes about 18 steps.
    while (hi - lo > 1) {
        const qint64 mid = lo + (hi - lo) / 2;
        (offset(mid) == before ? lo : hi) = mid;
    }
    // Before the clock goes back at hi, wall-clock times run up to hi + before; after it
    // they start again at hi + after.
    start = (hi + after) * 1000;
    end = (hi + before) * 1000;
    // Example: offset 7200 before and 3600 after, with the change at 01:00 UTC. That gives the
    // span [02:00, 03:00) as wall-clock time, and it counts only if it overlaps this date.
    return end > day * 1000 && start < (day + 86400) * 1000;
}

LoggerOccurrences::LoggerOccurrences(int channels, const LoggerCarry *seed)
    : channels_(std::max(channels, 1)), seed_(seed && seed->channels == std::max(channels, 1) ? seed : nullptr)
{
}

bool LoggerOccurrences::repeated(qint64 wallMs, qint64 &spanEnd) const
{
    const QDate date = QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).date();
    // The UTC date of the fields is the wall-clock date. Each date is resolved once, and {0, 0}
    // contains no time.
    auto [it, added] = spans_.try_emplace(date.toJulianDay(), 0, 0);
    if (added && !LocalRepeatedSpan(date, it->second.first, it->second.second))
        it->second = {0, 0};
    spanEnd = it->second.second;
    return wallMs >= it->second.first && wallMs < it->second.second;
}

void LoggerOccurrences::Number(LoggerRecord &record)
{
    if (!record.time.isValid())
        return;
    const qint64 key = record.time.toMSecsSinceEpoch();
    newest_ = std::max(newest_, key);
    // Each new time gets channels_ consecutive counts starting at counts_.size(). If the seed
    // holds counts for that time, those become the starting values.
    auto [it, added] = first_.try_emplace(key, counts_.size());
    if (added) {
        counts_.resize(counts_.size() + size_t(channels_), 0);
        // The files let go before held values at this repeated time: these come after them.
        if (seed_) {
            const auto carried = seed_->times.find(key);
            if (carried != seed_->times.end() && carried->second.values.size() == size_t(channels_))
                std::copy(carried->second.values.begin(), carried->second.values.end(),
                          counts_.begin() + qsizetype(it->second));
        }
    }
    for (LoggerOp &op : record.ops) {
        if (op.kind != LoggerOp::StoreValue || op.channel < 0 || op.channel >= channels_)
            continue;
        // Example: if the seed holds 2 for channel 0 at 02:30, the first value in this file at
        // that time gets occurrence 3. Only StoreValue ops are counted, and their occurrence
        // defaults to 1. The count stops at INT32_MAX.
        int &n = counts_[it->second + size_t(op.channel)];
        if (n < INT32_MAX)
            ++n;
        op.occurrence = n;
    }
}

LoggerCarry LoggerOccurrences::Carried() const
{
    LoggerCarry c;
    c.channels = channels_;
    if (seed_)
        c.times = seed_->times;
    // This file's counts already include the seed's, so they replace its entries. Example: with a
    // span ending at 03:00, a file whose newest record is 03:10 carries nothing for it, while one
    // that ends at 02:45 carries it on.
    for (const auto &[key, at] : first_) {
        qint64 spanEnd = 0;
        if (!repeated(key, spanEnd))
            continue;
        LoggerCarry::Counts &e = c.times[key];
        e.spanEnd = spanEnd;
        e.carriedAt = 0;
        e.values.assign(counts_.begin() + qsizetype(at), counts_.begin() + qsizetype(at) + channels_);
    }
    // A span whose end the records reached was written whole: nothing of it is carried on.
    for (auto it = c.times.begin(); it != c.times.end();)
        it = it->second.spanEnd <= newest_ ? c.times.erase(it) : std::next(it);
    return c;
}

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Reads a file line by line in chunks: a line ends at CR, LF or CR LF. A UTF-8 byte-order
// mark at the start is skipped. Lines above kLoggerMaxLine are reported as over-long and
// skipped without being held.
class LineReader {
public:
    explicit LineReader(QIODevice &dev) : dev_(dev) {}

    // False at the end of the file. overlong is set for a line that was skipped.
    bool Next(QByteArray &line, bool &overlong)
    {
        line.clear();
        overlong = false;
        for (;;) {
            // At the end of the data, a last line without a line end is still returned, as is a
            // skipped over-long one. An empty remainder ends the reading.
            if (pos_ >= buf_.size() && !fill())
                return overlong || !line.isEmpty();
            // afterCr_ outlives fill(), so a CR at the end of one 64 KiB chunk and an LF at the
            // start of the next still make one line end.
            if (afterCr_) {
                // The LF of a CR LF ends the same line as its CR.
                afterCr_ = false;
                if (buf_[pos_] == '\n') {
                    ++pos_;
                    continue;
                }
            }
            const char *from = buf_.constData() + pos_;
            const qsizetype left = buf_.size() - pos_;
            qsizetype end = 0;
            while (end < left && from[end] != '\n' && from[end] != '\r')
                ++end;
            // A line that runs across chunks is appended piece by piece. Once it exceeds
            // kLoggerMaxLine, take() drops it and ignores the rest up to its line end.
            take(line, overlong, from, end);
            pos_ += end;
            if (end < left) {
                afterCr_ = from[end] == '\r';
                ++pos_;
                return true;
            }
        }
    }
    qint64 BytesRead() const { return read_; }

private:
    static void take(QByteArray &line, bool &overlong, const char *from, qsizetype n)
    {
        if (overlong)
            return;
        line.append(from, n);
        if (line.size() > kLoggerMaxLine) {
            overlong = true;
            line.clear();
        }
    }
    bool fill()
    {
        // The byte-order mark is looked for only in the first chunk of the device. A read error is
        // treated like the end of the file.
        const bool first = read_ == 0;
        buf_.resize(1 << 16);
        pos_ = 0;
        const qint64 n = dev_.read(buf_.data(), buf_.size());
        if (n <= 0) {
            buf_.clear();
            return false;
        }
        buf_.resize(n);
        read_ += n;
        if (first && buf_.startsWith(kByteOrderMark))
            pos_ = 3;
        return true;
    }

    QIODevice &dev_;
    QByteArray buf_;
    qsizetype pos_ = 0;
    qint64 read_ = 0;
    bool afterCr_ = false;
};

// Line ends of the whole file: LF, CR, and CR LF counted once.
int countLineEnds(QIODevice &file)
{
    // "a\r\nb\nc" gives 2: a CR counts, an LF counts only when it does not follow a CR, and a last
    // line with no line end is not counted. afterCr carries across chunks.
    qint64 count = 0;
    bool afterCr = false;
    QByteArray buf(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buf.data(), buf.size());
        if (n <= 0)
            break;
        for (qint64 i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\r' || (c == '\n' && !afterCr))
                ++count;
            afterCr = c == '\r';
        }
    }
    return int(std::min<qint64>(count, INT32_MAX));
}

} // namespace

LoggerReadResult ReadLoggerData(QIODevice &file, const std::vector<bool> &saveToDb, const LoggerDateFormat &format,
                                LoggerRecordSink &sink, const LoggerCarry *seed)
{
    LoggerReadResult res;
    const int total = countLineEnds(file);
    // Counting used up the device, so it is read again from position 0.
    file.seek(0);
    LineReader reader(file);
    LoggerOccurrences occurrences(int(saveToDb.size()), seed);
    QByteArray line;
    bool overlong = false;
    int lineNumber = 0;
    for (;;) {
        if (sink.StopRequested())
            break;
        if (!reader.Next(line, overlong)) {
            res.reachedEnd = true;
            break;
        }
        // Blank lines are counted here too, so LineGivenUp reports the file's own line numbers,
        // while res.lines counts only records.
        ++lineNumber;
        LoggerRecord rec;
        if (overlong) {
            rec.formatError = true;
            rec.error = QStringLiteral("line longer than %1 bytes").arg(kLoggerMaxLine);
        } else {
            rec = ParseLoggerLine(line, saveToDb, format);
            if (rec.blank)
                continue;
        }
        // A record given up is also numbered, because the stores parsed before its fault still
        // run.
        occurrences.Number(rec);
        if (res.lines < INT32_MAX)
            ++res.lines;
        sink.Progress(res.lines, total);
        // Every record goes to the sink, also one without stores: it carries the progress.
        bool failed = false;
        res.stored += sink.Store(rec, failed);
        if (failed)
            res.storeFailed = true;
        if (rec.formatError) {
            ++res.errorLines;
            sink.LineGivenUp(lineNumber, rec);
        }
    }
    bool failed = false;
    // Flush also runs after a stop, so records the sink holds back are stored, and the carry is
    // built even when reading stopped early.
    res.stored += sink.Flush(failed);
    if (failed)
        res.storeFailed = true;
    res.bytesRead = reader.BytesRead();
    res.carry = occurrences.Carried();
    return res;
}
