// The file that keeps the import's carried counts of a repeated hour across a restart:
// what is saved comes back, long-past spans and devices gone from the model are left out,
// and a damaged or foreign file, or a line of nonsense, costs one log line, never a crash.

#include "comm/ImportCarry.h"
#include "core/SysVars.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

qint64 wall(int y, int mo, int d, int h, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC).toMSecsSinceEpoch();
}

LoggerCarry carry(int channels, std::initializer_list<std::pair<qint64, LoggerCarry::Counts>> times)
{
    LoggerCarry c;
    c.channels = channels;
    for (const auto &[t, counts] : times)
        c.times[t] = counts;
    return c;
}

struct ImportCarryFile : ::testing::Test {
    ScopedTimeZone zone{"Europe/Kyiv"};
    TestHome home;
    QString path;
    // The autumn change of 2026 in Kyiv: 03:00 to 04:00 comes twice on 25 October.
    const qint64 spanEnd = wall(2026, 10, 25, 4);
    const qint64 now = wall(2026, 10, 25, 5);
    const qint64 oldEnd = wall(2020, 10, 25, 4);

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        TheAppLog.Close();
        TheAppLog.OpenLog();
        path = ImportCarryPath();
    }
    void TearDown() override { TheAppLog.Close(); }
    void freshLog()
    {
        TheAppLog.Close();
        QFile::remove(DataDir + "Log.txt");
        TheAppLog.OpenLog();
    }
    int logLines() const { return int(home.ReadFile(DataDir + "Log.txt").count("Import carry")); }
};

} // namespace

TEST_F(ImportCarryFile, WhatIsSavedComesBackWithoutLongPastSpansAndDevicesGone)
{
    EXPECT_TRUE(path.startsWith(DataDir));
    ImportCarried carried;
    carried[7] = carry(2, {{wall(2026, 10, 25, 3), {spanEnd, {2, 0}}},
                           {wall(2026, 10, 25, 3, 30), {spanEnd, {1, 2147483647}}},
                           {wall(2020, 10, 25, 3, 30), {oldEnd, {1, 1}}}});
    carried[12] = carry(3, {{wall(2026, 10, 25, 3, 59), {spanEnd, {1, 1, 1}}}});
    carried[40] = carry(1, {{wall(2026, 10, 25, 3), {spanEnd, {1}}}});  // a device the model no longer has

    ASSERT_TRUE(SaveImportCarry(path, carried, {12, 7, 99}, now));
    ImportCarried expected = carried;
    expected[7].times.erase(wall(2020, 10, 25, 3, 30));
    expected.erase(40);
    EXPECT_EQ(LoadImportCarry(path, now), expected);
    // Still the day after and a month on; not once the span is long past.
    EXPECT_EQ(LoadImportCarry(path, wall(2026, 10, 26, 12)), expected);
    EXPECT_EQ(LoadImportCarry(path, spanEnd + kImportCarryKeptMs), expected);
    EXPECT_TRUE(LoadImportCarry(path, spanEnd + kImportCarryKeptMs + 1).empty());
    // Unknown devices (not told): all kept.
    ASSERT_TRUE(SaveImportCarry(path, carried, {}, now));
    EXPECT_EQ(LoadImportCarry(path, now).count(40), 1u);

    // Nothing left: no file.
    ASSERT_TRUE(SaveImportCarry(path, carried, {99}, now));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(LoadImportCarry(path, now).empty());
    ASSERT_TRUE(SaveImportCarry(path, {}, {}, now));
    EXPECT_EQ(logLines(), 0);
}

TEST_F(ImportCarryFile, LinesOfNonsenseAreDroppedWithOneLogLine)
{
    const QByteArray good = "7 2 2026-10-25T03:00:00.000 2026-10-25T04:00:00.000 2 1\n";
    const char *const nonsense[] = {
        "7 2 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000 1\n",      // a count short
        "7 2 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000 1 -1\n",   // a negative count
        "7 2 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000 1 x\n",    // no number
        "7 2 2026-10-25T04:30:00.000 2026-10-25T05:00:00.000 1 1\n",    // not a repeated time
        "7 2 2026-10-25T03:30:00.000 2026-10-25T04:30:00.000 1 1\n",    // not the span's end
        "7 2 2026-10-24T03:30:00.000 2026-10-24T04:00:00.000 1 1\n",    // a day without a change
        "7 2 2026-10-25 03:30 2026-10-25T04:00:00.000 1 1\n",           // another time form
        "7 1 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000 1\n",      // another channel count
        "7 2 2026-10-25T03:00:00.000 2026-10-25T04:00:00.000 5 5\n",    // the time again
        "0 1 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000 1\n",      // no device
        "9 0 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000\n",        // no channel
        "9 99999 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000 1\n",  // absurd channel count
        "7\n",
    };
    ImportCarried expected;
    expected[7] = carry(2, {{wall(2026, 10, 25, 3), {spanEnd, {2, 1}}}});
    for (const char *line : nonsense) {
        SCOPED_TRACE(line);
        freshLog();
        home.WriteFile(path, "ZARVI import carry 1\r\n" + good + "\n" + line);
        EXPECT_EQ(LoadImportCarry(path, now), expected);
        EXPECT_EQ(logLines(), 1);
    }
    // A long-past span is no nonsense: left out without a word.
    freshLog();
    home.WriteFile(path, "ZARVI import carry 1\n" + good + "7 2 2020-10-25T03:30:00.000 2020-10-25T04:00:00.000 1 1\n");
    EXPECT_EQ(LoadImportCarry(path, now), expected);
    EXPECT_EQ(logLines(), 0);
}

TEST_F(ImportCarryFile, ADamagedOrForeignFileIsIgnoredWithOneLogLine)
{
    const QByteArray good = "7 2 2026-10-25T03:00:00.000 2026-10-25T04:00:00.000 2 1\n";
    struct Case {
        const char *what;
        QByteArray data;
    };
    const Case cases[] = {
        {"binary", QByteArray("\x00\xff\x13\n\x01", 5) + good},
        {"another program's", "[Main]\nFirstStart=0\n" + good},
        {"a later form", "ZARVI import carry 2\n" + good},
        {"empty", ""},
        {"cut inside its first line", "ZARVI imp"},
        {"too large", "ZARVI import carry 1\n" + good + QByteArray(2 << 20, ' ')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        freshLog();
        home.WriteFile(path, c.data);
        EXPECT_TRUE(LoadImportCarry(path, now).empty());
        EXPECT_EQ(logLines(), 1);
    }
    // A folder in its place: ignored, and the next save says it cannot write.
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));
    freshLog();
    EXPECT_TRUE(LoadImportCarry(path, now).empty());
    EXPECT_EQ(logLines(), 1);
    ImportCarried carried;
    carried[7] = carry(1, {{wall(2026, 10, 25, 3), {spanEnd, {1}}}});
    EXPECT_FALSE(SaveImportCarry(path, carried, {}, now));
    EXPECT_EQ(logLines(), 2);
}
