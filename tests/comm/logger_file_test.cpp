#include "comm/LoggerFile.h"
#include "tests/support/ScopedTimeZone.h"

#include <QBuffer>
#include <QLocale>
#include <gtest/gtest.h>

namespace {

LoggerDateFormat dmy()
{
    LoggerDateFormat f;
    EXPECT_TRUE(LoggerDateFormat::FromPattern(kDefaultLoggerDateFormat, f));
    return f;
}

// Ops as text: "E0:32755" open error, "C1" close errors, "V1:12.5" value.
std::string opsText(const LoggerRecord &r)
{
    std::string s;
    for (const LoggerOp &op : r.ops) {
        if (!s.empty())
            s += ' ';
        switch (op.kind) {
        case LoggerOp::OpenError: s += "E" + std::to_string(op.channel) + ":" + std::to_string(op.code); break;
        case LoggerOp::CloseErrors: s += "C" + std::to_string(op.channel); break;
        case LoggerOp::StoreValue:
            s += "V" + std::to_string(op.channel) + ":" + QByteArray::number(op.value, 'g', 15).toStdString();
            if (op.occurrence != 1)
                s += "#" + std::to_string(op.occurrence);  // the n-th value of its channel and time
            break;
        }
    }
    return s;
}

} // namespace

TEST(LoggerDateFormat, Patterns)
{
    struct Case { const char *pattern; bool ok; LoggerDateFormat::Order order; char sep; };
    const Case cases[] = {
        {"dd.MM.yyyy", true, LoggerDateFormat::DayMonthYear, '.'},
        {"d.M.yyyy", true, LoggerDateFormat::DayMonthYear, '.'},
        {"MM/dd/yyyy", true, LoggerDateFormat::MonthDayYear, '/'},
        {"yyyy-MM-dd", true, LoggerDateFormat::YearMonthDay, '-'},
        {"dd.MM-yyyy", false, {}, 0},   // two separators
        {"dd.MM.yy.dd", false, {}, 0},  // field twice
        {"dd.yyyy", false, {}, 0},
        {"", false, {}, 0},
        {"ddMMyyyy", false, {}, 0},
        {"yyyy.dd.MM", false, {}, 0},   // no such form
    };
    for (const Case &c : cases) {
        LoggerDateFormat f;
        f.separator = '#';
        EXPECT_EQ(LoggerDateFormat::FromPattern(QString::fromLatin1(c.pattern), f), c.ok) << c.pattern;
        if (c.ok) {
            EXPECT_EQ(f.order, c.order) << c.pattern;
            EXPECT_EQ(f.separator, c.sep) << c.pattern;
        } else {
            EXPECT_EQ(f.separator, '#') << "unchanged on failure: " << c.pattern;
        }
    }
}

TEST(LoggerDateTime, FixedFormatNotLocale)
{
    // Whatever the process locale says, the logger's own form decides; whatever the zone,
    // a time is the logger's wall-clock reading (its fields, in UTC).
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const LoggerDateFormat f = dmy();
    struct Case { const char *date; const char *time; const char *expect; };
    const Case cases[] = {
        {"14.02.2024", "12:30:15", "2024-02-14T12:30:15Z"},
        {"1.2.2024", "7:05", "2024-02-01T07:05:00Z"},
        {"29.02.2024", "00:00:00", "2024-02-29T00:00:00Z"},
        // The hour a spring change skips in Kyiv, and the hour an autumn change repeats.
        {"29.03.2026", "03:00", "2026-03-29T03:00:00Z"},
        {"29.03.2026", "03:59:59", "2026-03-29T03:59:59Z"},
        {"25.10.2026", "03:30", "2026-10-25T03:30:00Z"},
        {"29.02.2023", "00:00:00", nullptr},  // no such day
        {"14.02.24", "12:30", nullptr},       // two-digit year
        {"14.02.20245", "12:30", nullptr},
        {"14/02/2024", "12:30", nullptr},     // other separator
        {"32.01.2024", "12:30", nullptr},
        {"14.13.2024", "12:30", nullptr},
        {"14.02.2024", "24:00", nullptr},
        {"14.02.2024", "12:60", nullptr},
        {"14.02.2024", "12", nullptr},
        {"14.02.2024", "12:30:15:01", nullptr},
        {"14.02.2024", "1a:30", nullptr},
        {"14..2024", "12:30", nullptr},
    };
    for (const char *zone : {"Europe/Kyiv", "UTC"}) {
        ScopedTimeZone tz(zone);
        for (const Case &c : cases) {
            const QDateTime t = ParseLoggerDateTime(c.date, c.time, f);
            if (c.expect) {
                EXPECT_EQ(t.toString(Qt::ISODate).toStdString(), c.expect) << zone << ' ' << c.date << ' ' << c.time;
            } else {
                EXPECT_FALSE(t.isValid()) << zone << ' ' << c.date << ' ' << c.time;
            }
        }
    }
    LoggerDateFormat us;
    ASSERT_TRUE(LoggerDateFormat::FromPattern("MM/dd/yyyy", us));
    EXPECT_EQ(ParseLoggerDateTime("02/14/2024", "1:02:03", us).toString(Qt::ISODate), "2024-02-14T01:02:03Z");
    EXPECT_FALSE(ParseLoggerDateTime("14/02/2024", "1:02:03", us).isValid());
    QLocale::setDefault(QLocale::c());
}

TEST(LoggerValue, PointAndComma)
{
    struct Case { const char *token; bool ok; double value; };
    const Case cases[] = {
        {"12.5", true, 12.5}, {"12,5", true, 12.5}, {"-0,25", true, -0.25}, {"+3", true, 3},
        {"7", true, 7}, {"1e3", true, 1000}, {"abc", false, 0}, {"1.2.3", false, 0},
        {"12,5x", false, 0}, {"", false, 0}, {"nan", false, 0}, {"inf", false, 0}, {"+-1", false, 0},
        {"--1", false, 0}, {"1e999", false, 0},
    };
    for (const Case &c : cases) {
        double v = -99;
        EXPECT_EQ(ParseLoggerValue(c.token, v), c.ok) << c.token;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.token;
        }
    }
}

TEST(LoggerLine, TableOfCases)
{
    const LoggerDateFormat f = dmy();
    struct Case {
        const char *line;
        std::vector<bool> save;
        bool error;
        int channelsRead;
        const char *ops;
    };
    const std::vector<bool> all3 = {true, true, true};
    const Case cases[] = {
        // Good records.
        {"14.02.2024 12:30:00 1.5 2,25 -3", all3, false, 3, "C0 V0:1.5 C1 V1:2.25 C2 V2:-3"},
        {"14.02.2024\t12:30\t1.5  2.5\t3\r", all3, false, 3, "C0 V0:1.5 C1 V1:2.5 C2 V2:3"},
        // Error tokens: Er.3, a value, Er.0.
        {"14.02.2024 12:30 Er.3 4.5 Er.0", all3, false, 3, "E0:32755 C1 V1:4.5 E2:32767"},
        {"14.02.2024 12:30 Er.10 Er.1 1", all3, false, 3, "E0:32762 E1:32753 C2 V2:1"},
        // Codes outside 0..10 are consumed, nothing stored, no error.
        {"14.02.2024 12:30 Er.11 Er.-1 Er.99999999999999999999", all3, false, 3, ""},
        // "Er." without an integer gives the rest of the line up.
        {"14.02.2024 12:30 1 Er.x 3", all3, true, 2, "C0 V0:1"},
        {"14.02.2024 12:30 Er. 2 3", all3, true, 1, ""},
        {"14.02.2024 12:30 er.1 2 3", all3, true, 1, "C0"},  // lower case is a value, and not a number
        // A bad value on channel 1 keeps channel 0's value.
        {"14.02.2024 12:30 1 x 3", all3, true, 2, "C0 V0:1 C1"},
        // A channel that does not save: intervals closed, the token never converted.
        {"14.02.2024 12:30 1 junk 3", {true, false, true}, false, 3, "C0 V0:1 C1 C2 V2:3"},
        // Wrong token counts: one fault, nothing stored.
        {"14.02.2024 12:30 1 2", all3, true, 0, ""},
        {"14.02.2024 12:30 1 2 3 4", all3, true, 0, ""},
        {"14.02.2024", all3, true, 0, ""},
        // Date and time that do not convert.
        {"14.02.24 12:30 1 2 3", all3, true, 0, ""},
        {"\x01\xff\x80 \xfe 1 2 3", all3, true, 0, ""},
        // Text that is not a number (Cyrillic bytes) on a saving channel gives the line
        // up; on a channel that does not save it is no error.
        {"14.02.2024 12:30 1 \xd0\x9e\xd0\xba 3", all3, true, 2, "C0 V0:1 C1"},
        {"14.02.2024 12:30 1 \xce\xea 3", {true, false, true}, false, 3, "C0 V0:1 C1 C2 V2:3"},
        // A device without channels: date and time only.
        {"14.02.2024 12:30", {}, false, 0, ""},
    };
    for (const Case &c : cases) {
        const LoggerRecord r = ParseLoggerLine(c.line, c.save, f);
        EXPECT_FALSE(r.blank) << c.line;
        EXPECT_EQ(r.formatError, c.error) << c.line << " / " << r.error.toStdString();
        EXPECT_EQ(r.channelsRead, c.channelsRead) << c.line;
        EXPECT_EQ(opsText(r), c.ops) << c.line;
        if (!c.error) {
            EXPECT_TRUE(r.time.isValid()) << c.line;
        }
    }
    EXPECT_TRUE(ParseLoggerLine(" \t\r", all3, f).blank);
    EXPECT_TRUE(ParseLoggerLine("", all3, f).blank);
}

namespace {

struct Collector : LoggerRecordSink {
    std::vector<std::string> stored;   // "line:ops"
    std::vector<int> givenUp;
    std::vector<std::pair<int, int>> progress;
    int stopAfter = -1;                // records
    int failOnRecord = -1;             // the n-th Store call fails
    int calls = 0;
    bool StopRequested() override { return stopAfter >= 0 && int(progress.size()) >= stopAfter; }
    void Progress(int lines, int total) override { progress.emplace_back(lines, total); }
    int Store(const LoggerRecord &r, bool &failed) override
    {
        ++calls;
        stored.push_back(opsText(r));
        if (calls == failOnRecord) {
            failed = true;
            return 0;
        }
        int n = 0;
        for (const LoggerOp &op : r.ops)
            n += op.kind == LoggerOp::StoreValue;
        return n;
    }
    void LineGivenUp(int lineNumber, const LoggerRecord &) override { givenUp.push_back(lineNumber); }
};

LoggerReadResult readAll(const QByteArray &data, Collector &c, std::vector<bool> save = {true, true})
{
    QBuffer buf;
    buf.setData(data);
    buf.open(QIODevice::ReadOnly);
    return ReadLoggerData(buf, save, dmy(), c);
}

} // namespace

TEST(LoggerRead, ShortLineDoesNotShiftTheNext)
{
    Collector c;
    const QByteArray data = "14.02.2024 10:00 1 2\n"
                            "14.02.2024 10:01 3\n"          // short
                            "14.02.2024 10:02 4 5\n"
                            "\n"
                            "14.02.2024 10:03 6 7 8\r\n"    // long
                            "14.02.2024 10:04 Er.2 9\r\n";
    const LoggerReadResult r = readAll(data, c);
    EXPECT_EQ(r.lines, 5);
    EXPECT_EQ(r.errorLines, 2);
    EXPECT_EQ(r.stored, 5);
    EXPECT_TRUE(r.reachedEnd);
    EXPECT_FALSE(r.storeFailed);
    EXPECT_EQ(r.bytesRead, data.size());
    EXPECT_EQ(c.givenUp, (std::vector<int>{2, 5}));
    EXPECT_EQ(c.stored, (std::vector<std::string>{"C0 V0:1 C1 V1:2", "", "C0 V0:4 C1 V1:5", "", "E0:32754 C1 V1:9"}));
    ASSERT_EQ(c.progress.size(), 5u);
    EXPECT_EQ(c.progress.back(), std::make_pair(5, 6));
}

TEST(LoggerRead, EmptyGarbageUnterminatedAndOverlong)
{
    {
        Collector c;
        const LoggerReadResult r = readAll("", c);
        EXPECT_EQ(r.lines, 0);
        EXPECT_EQ(r.stored, 0);
        EXPECT_EQ(r.errorLines, 0);
        EXPECT_TRUE(r.reachedEnd);
    }
    {
        // The last record has no line end; an over-long line is one fault and is skipped.
        Collector c;
        QByteArray data = "14.02.2024 10:00 1 2\n";
        data += QByteArray(kLoggerMaxLine * 3, 'x') + "\n";
        data += "14.02.2024 10:02 3 4";
        const LoggerReadResult r = readAll(data, c);
        EXPECT_EQ(r.lines, 3);
        EXPECT_EQ(r.errorLines, 1);
        EXPECT_EQ(r.stored, 4);
        EXPECT_TRUE(r.reachedEnd);
    }
    {
        Collector c;
        QByteArray garbage;
        for (int i = 0; i < 5000; ++i)
            garbage += char((i * 7919) % 256);
        const LoggerReadResult r = readAll(garbage, c);
        EXPECT_EQ(r.stored, 0);
        EXPECT_EQ(r.errorLines, r.lines);
        EXPECT_TRUE(r.reachedEnd);
    }
}

TEST(LoggerRead, StopAndStoreFailure)
{
    QByteArray data;
    for (int i = 0; i < 10; ++i)
        data += "14.02.2024 10:0" + QByteArray::number(i) + " " + QByteArray::number(i) + " 1\n";
    {
        Collector c;
        c.stopAfter = 4;
        const LoggerReadResult r = readAll(data, c);
        EXPECT_FALSE(r.reachedEnd);
        EXPECT_EQ(r.lines, 4);
        EXPECT_EQ(r.stored, 8);
    }
    {
        // A record whose store failed is not counted, and the result says so.
        Collector c;
        c.failOnRecord = 3;
        const LoggerReadResult r = readAll(data, c);
        EXPECT_TRUE(r.reachedEnd);
        EXPECT_TRUE(r.storeFailed);
        EXPECT_EQ(r.stored, 18);
    }
}

// Line ends as editors and loggers write them (LF, CR LF, CR alone, mixed), with or
// without a UTF-8 byte-order mark: the same records, the same lines given up.
TEST(LoggerRead, LineEndsAndAByteOrderMark)
{
    const QList<QByteArray> lines = {"14.02.2024 10:00 1 2", "14.02.2024 10:01 3", "14.02.2024 10:02 4 5"};
    struct Case {
        const char *name;
        QByteArray data;
        int lineEnds;  // the progress bar's total
    };
    auto joined = [&](const QByteArray &end) { return lines.join(end) + end; };
    const Case cases[] = {
        {"LF", joined("\n"), 3},
        {"CR LF", joined("\r\n"), 3},
        {"CR", joined("\r"), 3},
        {"mixed", lines[0] + "\r" + lines[1] + "\r\n" + lines[2] + "\n", 3},
        {"mark, LF", "\xEF\xBB\xBF" + joined("\n"), 3},
        {"mark, CR", "\xEF\xBB\xBF" + joined("\r"), 3},
        {"mark, no line end", "\xEF\xBB\xBF" + lines.join("\r"), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Collector col;
        const LoggerReadResult r = readAll(c.data, col);
        EXPECT_EQ(r.lines, 3);
        EXPECT_EQ(r.errorLines, 1);
        EXPECT_EQ(r.stored, 4);
        EXPECT_EQ(r.bytesRead, c.data.size());
        EXPECT_EQ(col.givenUp, std::vector<int>{2});
        EXPECT_EQ(col.stored, (std::vector<std::string>{"C0 V0:1 C1 V1:2", "", "C0 V0:4 C1 V1:5"}));
        ASSERT_EQ(col.progress.size(), 3u);
        EXPECT_EQ(col.progress.back(), std::make_pair(3, c.lineEnds));
    }

    // A CR LF split between two reads of the file is one line end.
    Collector col;
    QByteArray first = "14.02.2024 10:00 1 2";
    first += QByteArray((1 << 16) - 1 - first.size(), ' ') + "\r";
    const LoggerReadResult r = readAll(first + "\n" + "14.02.2024 10:01 3\r\n14.02.2024 10:02 4 5\r\n", col);
    EXPECT_EQ(r.lines, 3);
    EXPECT_EQ(col.givenUp, std::vector<int>{2});
    EXPECT_EQ(col.progress.back(), std::make_pair(3, 3));
}

// A time the file repeats (the hour an autumn change repeats, a clock set back): each
// value of a channel at a time gets its place among that channel's values at that time.
TEST(LoggerRead, RepeatedTimesAreNumbered)
{
    Collector c;
    const QByteArray data = "25.10.2026 03:00 1 2\n"
                            "25.10.2026 03:30 3 Er.1\n"
                            "25.10.2026 03:00 5 6\n"  // the hour again
                            "25.10.2026 03:30 7 8\n"
                            "25.10.2026 03:00:00 9 x\n"  // a third time, given up after channel 0
                            "25.10.2026 04:00 11 12\n";
    const LoggerReadResult r = readAll(data, c);
    EXPECT_EQ(r.stored, 10);
    EXPECT_EQ(c.stored, (std::vector<std::string>{"C0 V0:1 C1 V1:2", "C0 V0:3 E1:32753", "C0 V0:5#2 C1 V1:6#2",
                                                  "C0 V0:7#2 C1 V1:8", "C0 V0:9#3 C1", "C0 V0:11 C1 V1:12"}));
}

namespace {

LoggerReadResult readAfter(const QByteArray &data, Collector &c, const LoggerCarry *seed)
{
    QBuffer buf;
    buf.setData(data);
    buf.open(QIODevice::ReadOnly);
    return ReadLoggerData(buf, {true, true}, dmy(), c, seed);
}

} // namespace

// The repeated autumn hour split between two files, the first let go after its import: the
// second file's records of that hour come after the first's where the local zone repeats
// it (Kyiv), and nowhere else; a clock set back by hand, and a span the records went past,
// are not carried on.
TEST(LoggerRead, TheRepeatedHourIsCarriedToTheNextFile)
{
    struct Case {
        const char *zone;
        QByteArray first, second;
        std::vector<std::string> stored;  // of the second file
        size_t carriedOn;                 // times carried after the second file
    };
    const Case cases[] = {
        {"Europe/Kyiv", "25.10.2026 02:30 1 2\n25.10.2026 03:00 3 4\n25.10.2026 03:30 5 Er.1\n",
         "25.10.2026 03:00 7 8\n25.10.2026 03:30 9 10\n25.10.2026 03:45 11 12\n",
         {"C0 V0:7#2 C1 V1:8#2", "C0 V0:9#2 C1 V1:10", "C0 V0:11 C1 V1:12"}, 3},
        // The first pass goes on in the second file before the hour comes again.
        {"Europe/Kyiv", "25.10.2026 03:00 1 2\n",
         "25.10.2026 03:30 3 4\n25.10.2026 03:00 5 6\n25.10.2026 03:30 7 8\n25.10.2026 04:00 9 10\n",
         {"C0 V0:3 C1 V1:4", "C0 V0:5#2 C1 V1:6#2", "C0 V0:7#2 C1 V1:8#2", "C0 V0:9 C1 V1:10"}, 0},
        {"UTC", "25.10.2026 03:00 1 2\n", "25.10.2026 03:00 5 6\n", {"C0 V0:5 C1 V1:6"}, 0},
        {"Europe/Kyiv", "02.05.2024 10:00 1 2\n02.05.2024 10:01 3 4\n", "02.05.2024 10:01 5 6\n",
         {"C0 V0:5 C1 V1:6"}, 0},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.zone + (" " + t.second.toStdString()));
        ScopedTimeZone zone(t.zone);
        Collector first, second;
        const LoggerReadResult a = readAfter(t.first, first, nullptr);
        const LoggerReadResult b = readAfter(t.second, second, &a.carry);
        EXPECT_EQ(second.stored, t.stored);
        EXPECT_EQ(b.carry.times.size(), t.carriedOn);
        // The file that stays is read again with the same seed: the same places.
        Collector again;
        readAfter(t.second, again, &a.carry);
        EXPECT_EQ(again.stored, t.stored);
    }
}

TEST(LoggerRead, LocalRepeatedSpan)
{
    qint64 start = 0, end = 0;
    {
        ScopedTimeZone zone("Europe/Kyiv");
        ASSERT_TRUE(LocalRepeatedSpan(QDate(2026, 10, 25), start, end));
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(start, Qt::UTC), QDateTime(QDate(2026, 10, 25), QTime(3, 0), Qt::UTC));
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(end, Qt::UTC), QDateTime(QDate(2026, 10, 25), QTime(4, 0), Qt::UTC));
        EXPECT_FALSE(LocalRepeatedSpan(QDate(2026, 10, 24), start, end));
        EXPECT_FALSE(LocalRepeatedSpan(QDate(2026, 3, 29), start, end));
    }
    ScopedTimeZone zone("UTC");
    EXPECT_FALSE(LocalRepeatedSpan(QDate(2026, 10, 25), start, end));
}
