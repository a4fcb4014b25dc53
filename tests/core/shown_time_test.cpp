// Dates and times as the interface shows them: one form per interface language, the
// same whatever the machine's locale, in local time (a zone with daylight saving too).

#include "core/ShownTime.h"
#include "tests/support/ScopedTimeZone.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

struct ShownForms : ::testing::Test {
    void TearDown() override
    {
        SetShownLanguage(QStringLiteral("Український"));
        QLocale::setDefault(QLocale::c());
    }
};

}  // namespace

TEST_F(ShownForms, OneFormPerLanguageWhateverTheLocale)
{
    const QDateTime t(QDate(2026, 12, 13), QTime(7, 52, 1));
    const struct {
        const char *language;
        const char *date, *dateTime, *minutes;
    } cases[] = {
        {"Український", "13.12.2026", "13.12.2026 07:52:01", "07:52"},
        {"Русский", "13.12.2026", "13.12.2026 07:52:01", "07:52"},
        {"English", "13/12/2026", "13/12/2026 07:52:01", "07:52"},
        {"Deutsch", "13.12.2026", "13.12.2026 07:52:01", "07:52"},  // a language of the user's own
    };
    for (const char *locale : {"en_US", "de_DE", "uk_UA", "C"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + c.language);
            SetShownLanguage(QString::fromUtf8(c.language));
            EXPECT_EQ(ShownDate(t.date()), QString::fromLatin1(c.date));
            EXPECT_EQ(ShownDateTime(t), QString::fromLatin1(c.dateTime));
            EXPECT_EQ(ShownTime(t.time(), false), QString::fromLatin1(c.minutes));
            EXPECT_EQ(t.toString(ShownDateFormat() + QLatin1Char(' ') + ShownTimeFormat()), ShownDateTime(t));
        }
    }
    // Nothing to show for no time.
    EXPECT_EQ(ShownDateTime(QDateTime()), QString());
    EXPECT_EQ(ShownDate(QDate()), QString());
}

TEST_F(ShownForms, LocalTimeAcrossTheChangesOfDaylightSaving)
{
    const ScopedTimeZone kyiv("Europe/Kyiv");
    SetShownLanguage(QStringLiteral("Український"));
    const struct {
        const char *utc, *shown;
    } cases[] = {
        {"2026-03-29T00:59:59Z", "29.03.2026 02:59:59"},
        {"2026-03-29T01:00:00Z", "29.03.2026 04:00:00"},
        {"2026-10-25T00:30:00Z", "25.10.2026 03:30:00"},
        {"2026-10-25T01:30:00Z", "25.10.2026 03:30:00"},
        {"2026-12-31T22:00:00Z", "01.01.2027 00:00:00"},
    };
    for (const auto &c : cases) {
        const QDateTime utc = QDateTime::fromString(QString::fromLatin1(c.utc), Qt::ISODate);
        ASSERT_TRUE(utc.isValid()) << c.utc;
        EXPECT_EQ(ShownDateTime(utc.toLocalTime()), QString::fromLatin1(c.shown)) << c.utc;
    }
}
