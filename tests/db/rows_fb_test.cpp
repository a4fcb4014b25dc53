// Measured values and error intervals.

#include "tests/db/DbTestEnv.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Fixed start time that every test offsets with addSecs, so the stored times and the bounds in the
// queries are known in advance.
const QDateTime kRowsT0(QDate(2024, 3, 10), QTime(12, 0, 0));

// Opens the measurement database before each test, and adds counts of ERRORS_LOG rows built on the
// fixture's Count.
struct RowsFixture : DbFixture {
    void SetUp() override
    {
        DbFixture::SetUp();
        // A failed open stops the test here and prints the log's text, so the cause shows instead
        // of a run of later failures.
        ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
    }
    // Counts the intervals of one code on one channel that are still open, meaning their ERR_END
    // is NULL. The closing tests use it to tell open intervals from closed ones.
    int64_t OpenCount(int channel, int code)
    {
        return Count("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = ? AND ERR_CODE_ID = ? AND ERR_END IS NULL",
                     {int32_t(channel), int32_t(code)});
    }
    // Counts every interval of a channel, open or closed, so a test can see whether a call added a
    // row.
    int64_t Rows(int channel)
    {
        return Count("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = ?", {int32_t(channel)});
    }
};

}  // namespace

TEST_F(RowsFixture, LogValuesAreStoredExactlyAndBadOnesCounted)
{
    EXPECT_EQ(TheDatabase.AddLogValue(5, kRowsT0, 12.5), 1);
    EXPECT_EQ(TheDatabase.AddLogValue(5, kRowsT0.addSecs(1), 7), 1);
    // 0.1f widened to double is not exactly 0.1, so the read-back below shows how a
    // single-precision value comes out of LOG.
    EXPECT_EQ(TheDatabase.AddLogValue(5, kRowsT0.addSecs(2), double(0.1f)), 1);
    // The counter may already be above zero when the test starts, so the checks are made relative
    // to this value: NaN and infinity each return 0 and add one, giving lost + 2.
    const int64_t lost = TheDatabase.LostValues;
    EXPECT_EQ(TheDatabase.AddLogValue(5, kRowsT0.addSecs(3), std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(TheDatabase.AddLogValue(5, kRowsT0.addSecs(4), std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(TheDatabase.LostValues, lost + 2);
    EXPECT_TRUE(LogText().contains("not a finite number"));
    // A channel without a row has key 0: its value would belong to no channel.
    EXPECT_EQ(TheDatabase.AddLogValue(0, kRowsT0.addSecs(5), 3.0), 0);
    EXPECT_EQ(TheDatabase.LostValues, lost + 3);
    // Shows that the value under key 0 wrote no row, and was not just counted as lost.
    EXPECT_EQ(TheDatabase.QueryInt("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 0", {}, -1), 0);

    auto q = TheDatabase.NewQuery();
    ASSERT_TRUE(q->Query("SELECT LOG_VALUE, LOG_TIME FROM LOG WHERE CHANNEL_ID = 5 ORDER BY LOG_TIME"));
    std::vector<double> values;
    while (q->Fetch())
        values.push_back(q->AsDouble(0));
    // Only the three finite values of channel 5 reached LOG.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], 12.5);
    EXPECT_EQ(values[1], 7.0);
    EXPECT_EQ(values[2], 0.100000001490116);  // single precision widened, 15 digits
    // The statement is released before the database is closed below.
    q.reset();

    ASSERT_TRUE(TheDatabase.Close());
    // Once the database is closed, a value returns 0 and is counted, which makes four since the
    // baseline.
    EXPECT_EQ(TheDatabase.AddLogValue(5, kRowsT0, 1.0), 0);
    EXPECT_EQ(TheDatabase.LostValues, lost + 4);
}

TEST_F(RowsFixture, IntervalOperationsRefuseAChannelWithoutARow)
{
    // An interval left under key 0 by an older program: no channel may close or extend it.
    Exec("INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID) VALUES (0, ?, NULL, 32763)", {kRowsT0});
    // Each entry pairs a name, used in the trace, with a call that takes only the channel key.
    const struct {
        const char *what;
        std::function<bool(int)> op;
    } ops[] = {
        {"AddError", [](int ch) { return TheDatabase.AddError(ch, 32764, kRowsT0.addSecs(10), 1.0f); }},
        {"AddErrorIfAbsent", [](int ch) { return TheDatabase.AddErrorIfAbsent(ch, 32762, kRowsT0.addSecs(10), 1.0f); }},
        {"CloseError", [](int ch) { return TheDatabase.CloseError(ch, 32763, kRowsT0.addSecs(20)); }},
        {"CloseErrorsUpTo", [](int ch) { return TheDatabase.CloseErrorsUpTo(ch, kRowsT0.addSecs(20)); }},
    };
    for (const auto &o : ops) {
        // Key 0 is the channel without a row. A negative key is refused as well, and the count
        // below confirms that no row with a negative channel was written.
        for (int key : {0, -3}) {
            SCOPED_TRACE(std::string(o.what) + " " + std::to_string(key));
            EXPECT_FALSE(o.op(key));
        }
    }
    // None of the four operations touched the row inserted under key 0: it is still there and
    // still open.
    EXPECT_EQ(Rows(0), 1);
    EXPECT_EQ(OpenCount(0, 32763), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID < 0"), 0);
    EXPECT_TRUE(LogText().contains("Error interval of a channel without a database row refused."));
    // A channel with a row still works.
    EXPECT_TRUE(TheDatabase.AddError(7, 32764, kRowsT0, 1.0f));
    EXPECT_TRUE(TheDatabase.CloseError(7, 32764, kRowsT0.addSecs(5)));
}

TEST_F(RowsFixture, AddErrorComparesOnlyTheNewestOpenInterval)
{
    // Codes are added one second apart on a fresh channel. For 32764, 32763, 32764, the third call
    // is compared only with the newest open interval (32763). It differs, so a third row is opened
    // even though an interval of 32764 is open.
    const struct {
        std::vector<int> codes;
        int rows;
    } cases[] = {
        {{32764, 32764}, 1},
        {{32764, 32763}, 2},
        {{32764, 32763, 32764}, 3},
    };
    int channel = 100;
    for (const auto &c : cases) {
        // Channels start at 101, one per case, so rows from one case never count toward another.
        ++channel;
        int s = 0;
        for (int code : c.codes)
            EXPECT_TRUE(TheDatabase.AddError(channel, uint16_t(code), kRowsT0.addSecs(s++), 1.0f));
        EXPECT_EQ(Rows(channel), c.rows) << "case of channel " << channel;
    }
    // The value that opened the interval: NULL for 0, else as given.
    EXPECT_TRUE(TheDatabase.AddError(200, 32764, kRowsT0, 0.0f));
    // The same time but a different code opens a second row, so the stored value of each row can
    // be checked on its own.
    EXPECT_TRUE(TheDatabase.AddError(200, 32763, kRowsT0, 512.75f));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = 200 AND VAL_SET IS NULL AND ERR_CODE_ID = 32764"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = 200 AND VAL_SET = 512.75"), 1);
}

TEST_F(RowsFixture, AddErrorIfAbsentLooksAtOpenAndCoveringIntervals)
{
    // A closed interval 12:00..12:10 of code 32755 on channel 1.
    ASSERT_TRUE(TheDatabase.AddError(1, 32755, kRowsT0, 0));
    ASSERT_TRUE(TheDatabase.CloseError(1, 32755, kRowsT0.addSecs(600)));
    // All cases run in order on channel 1, so rowsAfter keeps the rows opened by the earlier
    // cases.
    const struct {
        int offset;
        int code;
        int64_t rowsAfter;
    } cases[] = {
        {300, 32755, 1},   // inside: nothing
        {0, 32755, 1},     // equal to the start
        {600, 32755, 1},   // equal to the end
        {300, 32756, 2},   // another code: opened
        {900, 32755, 3},   // after the interval, none open: opened
        {1200, 32755, 3},  // one of the code is open now: nothing
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(TheDatabase.AddErrorIfAbsent(1, uint16_t(c.code), kRowsT0.addSecs(c.offset), 3.5f));
        EXPECT_EQ(Rows(1), c.rowsAfter) << "offset " << c.offset << " code " << c.code;
    }
}

TEST_F(RowsFixture, ClosingIntervals)
{
    ASSERT_TRUE(TheDatabase.AddError(2, 32753, kRowsT0, 0));
    ASSERT_TRUE(TheDatabase.AddError(2, 32764, kRowsT0, 0));
    // The newest open interval is 32764, so AddError opens a second interval of 32753 instead of
    // extending the first one.
    ASSERT_TRUE(TheDatabase.AddError(2, 32753, kRowsT0.addSecs(5), 0));  // a second open one of 32753
    ASSERT_EQ(OpenCount(2, 32753), 2);
    // Closes both open intervals of 32753 and leaves 32764 open.
    ASSERT_TRUE(TheDatabase.CloseError(2, 32753, kRowsT0.addSecs(10)));
    EXPECT_EQ(OpenCount(2, 32753), 0);
    EXPECT_EQ(OpenCount(2, 32764), 1);

    ASSERT_TRUE(TheDatabase.AddError(3, 32760, kRowsT0, 0));
    ASSERT_TRUE(TheDatabase.AddError(3, 32761, kRowsT0.addSecs(61), 0));  // begins one second after
    // Bound 12:01:00: the interval begun at 12:00 gets this ERR_END, while the one begun at
    // 12:01:01 stays open.
    ASSERT_TRUE(TheDatabase.CloseErrorsUpTo(3, kRowsT0.addSecs(60)));
    EXPECT_EQ(OpenCount(3, 32760), 0);
    EXPECT_EQ(OpenCount(3, 32761), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = 3 AND ERR_END = ?", {kRowsT0.addSecs(60)}), 1);
}

TEST_F(RowsFixture, TextsWithQuotesAndCyrillicRoundTrip)
{
    // The last name is written as SQL text. It reads back unchanged, and the LOG table is still
    // listed afterward.
    const QString names[] = {QStringLiteral("O'Neil's \"site\""), QStringLiteral("Котельня «Південна» ґ'є"),
                             QStringLiteral("'); DROP TABLE LOG; --")};
    for (const QString &n : names) {
        FbValue key;
        ASSERT_TRUE(TheDatabase.ExecWrite("INSERT INTO DOMAINS (NAME, DESCRIPTION) VALUES (?, ?) RETURNING DOMAIN_IDX",
                                          {n, n}, &key));
        auto q = TheDatabase.NewQuery();
        ASSERT_TRUE(q->Query("SELECT NAME, DESCRIPTION FROM DOMAINS WHERE DOMAIN_IDX = ?", {key}));
        ASSERT_TRUE(q->Fetch());
        EXPECT_EQ(q->AsText("NAME"), n);
        EXPECT_EQ(q->AsText("DESCRIPTION"), n);
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'LOG'"), 1);
}
