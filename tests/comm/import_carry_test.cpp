// The file that keeps the import's carried counts of a repeated hour across a restart:
// what is saved comes back for a bound counted from the import that carried it, whatever
// the hour; devices gone from the model are left out; a damaged or foreign file, or a line
// of nonsense, costs one log line once (the file is written anew), never a crash; the
// file's first form is still read.

#include "comm/ImportCarry.h"
#include "core/SysVars.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>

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

// The counts as they come back after a save at `at`: those not yet stamped carried then.
ImportCarried stamped(ImportCarried carried, qint64 at)
{
    for (auto &[device, c] : carried)
        StampImportCarry(c, at);
    return carried;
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

TEST_F(ImportCarryFile, WhatIsSavedComesBackForABoundFromItsImportWithoutDevicesGone)
{
    EXPECT_TRUE(path.startsWith(DataDir));
    ImportCarried carried;
    // An hour of six years ago imported now is carried like this year's.
    carried[7] = carry(2, {{wall(2026, 10, 25, 3), {spanEnd, {2, 0}}},
                           {wall(2026, 10, 25, 3, 30), {spanEnd, {1, 2147483647}}},
                           {wall(2020, 10, 25, 3, 30), {oldEnd, {1, 1}}}});
    carried[12] = carry(3, {{wall(2026, 10, 25, 3, 59), {spanEnd, {1, 1, 1}}}});
    carried[40] = carry(1, {{wall(2026, 10, 25, 3), {spanEnd, {1}}}});  // a device the model no longer has
    // Carried by an import long before now: its bound is over, whatever its hour.
    carried[99] = carry(1, {{wall(2026, 10, 25, 3), {spanEnd, {1}, now - kImportCarryKeptMs - 1}}});

    ASSERT_TRUE(SaveImportCarry(path, carried, {12, 7, 99}, now));
    ImportCarried expected = stamped(carried, now);
    expected.erase(40);
    expected.erase(99);
    EXPECT_EQ(LoadImportCarry(path, now), expected);
    // Still the day after and to the bound after the import; not once it is over.
    EXPECT_EQ(LoadImportCarry(path, wall(2026, 10, 26, 12)), expected);
    EXPECT_EQ(LoadImportCarry(path, now + kImportCarryKeptMs), expected);
    EXPECT_TRUE(LoadImportCarry(path, now + kImportCarryKeptMs + 1).empty());
    // Saved again later, a stamp stays that of the import that carried the counts.
    ASSERT_TRUE(SaveImportCarry(path, expected, {}, now + 1000));
    EXPECT_EQ(LoadImportCarry(path, now + 1000), expected);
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

// The first form (no time of the carrying import) counts as carried when it was written.
TEST_F(ImportCarryFile, TheFirstFormIsReadAsCarriedWhenItWasWritten)
{
    const QByteArray lines = "7 2 2026-10-25T03:00:00.000 2026-10-25T04:00:00.000 2 1\n"
                             "7 2 2020-10-25T03:30:00.000 2020-10-25T04:00:00.000 1 1\n";
    home.WriteFile(path, "ZARVI import carry 1\n" + lines);
    // Written at `now` by the zone's clock (the wall-clock fields as local time).
    const QDateTime written = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(written.date(), written.time()), QFileDevice::FileModificationTime));
    }
    ImportCarried expected;
    expected[7] = carry(2, {{wall(2026, 10, 25, 3), {spanEnd, {2, 1}, now}},
                            {wall(2020, 10, 25, 3, 30), {oldEnd, {1, 1}, now}}});
    EXPECT_EQ(LoadImportCarry(path, now + 3600000), expected);
    EXPECT_EQ(LoadImportCarry(path, now + kImportCarryKeptMs), expected);
    EXPECT_TRUE(LoadImportCarry(path, now + kImportCarryKeptMs + 1).empty());
    // Saved again, it takes the second form with the same bound.
    ASSERT_TRUE(SaveImportCarry(path, expected, {}, now + 3600000));
    EXPECT_TRUE(home.ReadFile(path).startsWith("ZARVI import carry 2\n"));
    EXPECT_EQ(LoadImportCarry(path, now + kImportCarryKeptMs), expected);
    EXPECT_EQ(logLines(), 0);
}

TEST_F(ImportCarryFile, LinesOfNonsenseAreDroppedWithOneLogLineOnce)
{
    const QByteArray at = " 2026-10-25T05:00:00.000 ";
    const QByteArray good = "7 2 2026-10-25T03:00:00.000 2026-10-25T04:00:00.000" + at + "2 1\n";
    const QByteArray nonsense[] = {
        "7 2 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000" + at + "1\n",      // a count short
        "7 2 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000" + at + "1 -1\n",   // a negative count
        "7 2 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000" + at + "1 x\n",    // no number
        "7 2 2026-10-25T04:30:00.000 2026-10-25T05:00:00.000" + at + "1 1\n",    // not a repeated time
        "7 2 2026-10-25T03:30:00.000 2026-10-25T04:30:00.000" + at + "1 1\n",    // not the span's end
        "7 2 2026-10-24T03:30:00.000 2026-10-24T04:00:00.000" + at + "1 1\n",    // a day without a change
        "7 2 2026-10-25 03:30 2026-10-25T04:00:00.000" + at + "1 1\n",           // another time form
        "7 2 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000 1 1\n",             // the first form's line
        "7 2 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000 2026-10-25 1 1\n",  // no carrying time
        "7 2 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000 2036-10-25T05:00:00.000 1 1\n",  // carried in ten years
        "7 1 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000" + at + "1\n",      // another channel count
        "7 2 2026-10-25T03:00:00.000 2026-10-25T04:00:00.000" + at + "5 5\n",    // the time again
        "0 1 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000" + at + "1\n",      // no device
        "9 0 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000" + at + "\n",       // no channel
        "9 99999 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000" + at + "1\n",  // absurd channel count
        "7\n",
    };
    ImportCarried expected;
    expected[7] = carry(2, {{wall(2026, 10, 25, 3), {spanEnd, {2, 1}, now}}});
    for (const QByteArray &line : nonsense) {
        SCOPED_TRACE(line.toStdString());
        freshLog();
        home.WriteFile(path, "ZARVI import carry 2\r\n" + good + "\n" + line);
        EXPECT_EQ(LoadImportCarry(path, now), expected);
        EXPECT_EQ(logLines(), 1);
        // Written anew with what is sound: the next start has nothing to say.
        EXPECT_EQ(LoadImportCarry(path, now), expected);
        EXPECT_EQ(logLines(), 1);
    }
    // Carried long before now is no nonsense: left out without a word.
    freshLog();
    home.WriteFile(path, "ZARVI import carry 2\n" + good
                             + "7 2 2026-10-25T03:30:00.000 2026-10-25T04:00:00.000 2026-07-01T00:00:00.000 1 1\n");
    EXPECT_EQ(LoadImportCarry(path, now), expected);
    EXPECT_EQ(logLines(), 0);
}

TEST_F(ImportCarryFile, ADamagedOrForeignFileIsIgnoredWithOneLogLineOnce)
{
    const QByteArray good = "7 2 2026-10-25T03:00:00.000 2026-10-25T04:00:00.000 2 1\n";
    struct Case {
        const char *what;
        QByteArray data;
    };
    const Case cases[] = {
        {"binary", QByteArray("\x00\xff\x13\n\x01", 5) + good},
        {"another program's", "[Main]\nFirstStart=0\n" + good},
        {"a later form", "ZARVI import carry 3\n" + good},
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
        // Written anew (nothing sound: no file), so the next start says nothing.
        EXPECT_FALSE(QFile::exists(path));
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
    // A named pipe in its place (no writer): read, it would hold the start for ever.
    ASSERT_TRUE(QDir().rmdir(path));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    freshLog();
    {
        HangGuard guard("reading a pipe in the carry file's place", 60000);
        EXPECT_TRUE(LoadImportCarry(path, now).empty());
    }
    EXPECT_EQ(logLines(), 1);
}
