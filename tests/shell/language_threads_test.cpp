// A switch of the interface language while other threads write numbers and times: the
// scheme refresh on the serial worker, alarm e-mail and SMS texts, the reservation copies'
// names read on the maintenance thread. Qt's default locale is not guarded by Qt; a switch
// that changed it under them freed it twice (AddressSanitizer reports that). Each thread
// writes in one language or the other, never garbage, and follows the last switch.

#include "comm/SchemeDecode.h"
#include "core/AlarmNotify.h"
#include "core/Reservation.h"
#include "core/ShownTime.h"
#include "core/StoreValue.h"
#include "gui/Language.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kSwitches = 20000;
constexpr int kWorkers = 3;

const QString kUkrainian = QStringLiteral("Український");
const QString kEnglish = QStringLiteral("English");

// What a switch does to numbers and times: the forms of the language file just opened
// and Qt's side of the language.
void switchTo(const QString &language)
{
    SetShownLanguage(language);
    ApplyQtLanguage(language);
}

struct Written {
    QString number, scheme, sms, mailTime;
    QDateTime copyTime;
};

Written writeOnce()
{
    Written w;
    w.number = GeneralFloatText(1018.5);
    SchemeRegisterData reg;
    reg.Present = true;
    reg.StoredType = 2;  // signed 16-bit
    reg.Divider = 10;
    const uint16_t words[4] = {215, 0, 0, 0};
    DecodedValue v;
    if (DecodeRegisterValue(reg, words, v) == DecodeOutcome::Number)
        w.scheme = v.Text;
    w.sms = AlarmSmsText(QStringLiteral("Котельня"), QStringLiteral("KL-1"), QStringLiteral("T1"), -3.5);
    w.mailTime = AlarmTimeText(QDateTime(QDate(2026, 12, 13), QTime(7, 52, 1)));
    w.copyTime = ReservationCopyTime(QStringLiteral("20261213 075201.fdb"));
    return w;
}

}  // namespace

TEST(LanguageSwitch, ThreadsWriteNumbersWhileTheLanguageChanges)
{
    // Before any thread: the start-up window's language.
    switchTo(kEnglish);
    const QLocale startDefault;
    std::atomic<bool> switching{true};
    std::atomic<int> bad{0};
    std::atomic<long> written{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.emplace_back([&] {
            while (switching.load()) {
                const Written w = writeOnce();
                const bool ok = (w.number == QStringLiteral("1018,5") || w.number == QStringLiteral("1018.5"))
                                && (w.scheme == QStringLiteral("21,5") || w.scheme == QStringLiteral("21.5"))
                                && (w.sms.endsWith(QStringLiteral(":-3,5")) || w.sms.endsWith(QStringLiteral(":-3.5")))
                                && w.mailTime.startsWith(QStringLiteral("07:52:01"))
                                && w.copyTime == QDateTime(QDate(2026, 12, 13), QTime(7, 52, 1));
                if (!ok)
                    ++bad;
                ++written;
            }
        });
    for (int i = 0; i < kSwitches; ++i)
        switchTo(i % 2 ? kEnglish : kUkrainian);
    switchTo(kUkrainian);
    switching = false;
    for (std::thread &t : workers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(written.load(), 0);

    // A thread started after the last switch writes in its language.
    Written after;
    std::thread([&] { after = writeOnce(); }).join();
    EXPECT_EQ(after.number, QStringLiteral("1018,5"));
    EXPECT_EQ(after.scheme, QStringLiteral("21,5"));
    EXPECT_EQ(after.sms, QStringLiteral("ZARVI_Error::Котельня:KL-1:T1:-3,5"));

    // The windows speak it, one opened after the switch too; Qt's default stayed.
    QWidget window;
    auto *field = new QDoubleSpinBox(&window);
    field->setDecimals(1);
    field->setValue(2.5);
    window.show();
    EXPECT_EQ(field->text(), QStringLiteral("2,5"));
    EXPECT_EQ(QLocale(), startDefault);
    switchTo(kEnglish);
    EXPECT_EQ(field->text(), QStringLiteral("2.5"));
}
