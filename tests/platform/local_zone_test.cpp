// Local time with TZ naming the zone file: the same texts, offsets and instants as the C
// library gives when it finds the zone on its own, around both changes of daylight-saving
// time; a TZ the user set, or a missing zone file, is left alone.

#include "platform/LocalZone.h"
#include "tests/support/ScopedTimeZone.h"

#include <QDateTime>
#include <QFile>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const QByteArray kKyivFile = QByteArrayLiteral("/usr/share/zoneinfo/Europe/Kyiv");

struct Instant {
    const char *utc;    // the instant
    const char *local;  // the wall clock in Kyiv
    int offset;         // seconds east of UTC
};

// Kyiv in 2024: summer time from 31 March 01:00 UTC (03:00 becomes 04:00), back on
// 27 October 01:00 UTC (04:00 becomes 03:00, so 03:00 to 04:00 comes twice).
const Instant kInstants[] = {
    {"2024-01-15T10:20:30.999Z", "2024-01-15 12:20:30.999", 7200},
    {"2024-03-31T00:59:59.999Z", "2024-03-31 02:59:59.999", 7200},
    {"2024-03-31T01:00:00.000Z", "2024-03-31 04:00:00.000", 10800},
    {"2024-03-31T01:00:00.500Z", "2024-03-31 04:00:00.500", 10800},
    {"2024-07-01T12:00:00.000Z", "2024-07-01 15:00:00.000", 10800},
    {"2024-10-27T00:30:00.250Z", "2024-10-27 03:30:00.250", 10800},
    {"2024-10-27T00:59:59.999Z", "2024-10-27 03:59:59.999", 10800},
    {"2024-10-27T01:00:00.000Z", "2024-10-27 03:00:00.000", 7200},
    {"2024-10-27T01:30:00.750Z", "2024-10-27 03:30:00.750", 7200},
    {"2024-12-31T22:00:00.000Z", "2025-01-01 00:00:00.000", 7200},
};

// Each instant to local time and back, as the program converts its times.
void expectKyivTimes()
{
    for (const Instant &i : kInstants) {
        SCOPED_TRACE(i.utc);
        const qint64 ms = QDateTime::fromString(QString::fromLatin1(i.utc), Qt::ISODateWithMs).toMSecsSinceEpoch();
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
        EXPECT_EQ(local.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")), QString::fromLatin1(i.local));
        EXPECT_EQ(local.offsetFromUtc(), i.offset);
        EXPECT_EQ(local.toMSecsSinceEpoch(), ms);
    }
}

}  // namespace

TEST(LocalZone, PinnedZoneFileConvertsAsTheZoneItself)
{
    ASSERT_TRUE(QFile::exists(QString::fromLatin1(kKyivFile))) << "the tzdata package (Europe/Kyiv) is missing";
    {
        // The reference: the C library reading the zone by its name.
        ScopedTimeZone zone("Europe/Kyiv");
        expectKyivTimes();
    }
    ScopedTimeZone unset{QByteArray()};
    ASSERT_TRUE(PinLocalTimeZone(kKyivFile));
    EXPECT_EQ(qgetenv("TZ"), ":" + kKyivFile);
    expectKyivTimes();
}

TEST(LocalZone, UserZoneAndMissingFileAreLeftAlone)
{
    struct Case {
        const char *name;
        QByteArray tz;  // null: unset
        QByteArray file;
    };
    const Case cases[] = {
        {"TZ set by the user", "Asia/Kathmandu", kKyivFile},
        {"TZ set empty (UTC)", "", kKyivFile},
        {"no zone file", QByteArray(), "/nonexistent/zoneinfo/localtime"},
        {"a folder, not a zone file", QByteArray(), "/usr/share/zoneinfo"},
        {"no file named", QByteArray(), QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTimeZone zone(c.tz);
        EXPECT_FALSE(PinLocalTimeZone(c.file));
        EXPECT_EQ(qEnvironmentVariableIsSet("TZ"), !c.tz.isNull());
        EXPECT_EQ(qgetenv("TZ"), c.tz.isNull() ? QByteArray() : c.tz);
    }
}
