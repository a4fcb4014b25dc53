// The alarm handlers on the model's own timers.

#include "core/AlarmNotify.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

// Records every alarm output instead of playing, mailing or texting it, so the test can count and
// inspect them. The e-mail subject is discarded.
struct FakeOutputs : AlarmOutputs {
    std::vector<QString> played;
    std::vector<std::pair<int, int>> beeps;
    std::vector<std::pair<QString, QStringList>> emails;
    std::vector<TSMSMessage> sms;
    void PlaySound(const QString &path) override { played.push_back(path); }
    void Beep(int hz, int ms) override { beeps.emplace_back(hz, ms); }
    void SendEmail(const QString &to, const QString &, const QStringList &body) override { emails.emplace_back(to, body); }
    void SendSms(const TSMSMessage &m) override { sms.push_back(m); }
};

}  // namespace

TEST(AlarmModel, ChannelAndDeviceTimersRunTheNotifiers)
{
    TestHome home;
    QLocale::setDefault(QLocale::c());
    SetupFolders(home.ProgramDir());
    const QString high = home.WriteFile(SoundsDir + QStringLiteral("high.wav"), "RIFF");
    // The high-alarm sound is a bare file name that the notifier looks up in the Sounds folder,
    // where high.wav was just written.
    IniFile(SettingsIniPath).WriteString("CHANNEL_7", "AlarmHigh", "high.wav");
    FakeOutputs out;
    // out is local, so the outputs are reset to null at the end of the test.
    SetAlarmOutputs(&out);
    ModelHooks hooks;
    AddAlarmNotifiers(hooks);

    KlDevice device;  // bare: no row, no description, no timers
    device.Hooks = &hooks;
    device.DeviceIdx = 3;
    device.DomainName = QStringLiteral("Котельня");
    device.NameShort = QStringLiteral("KL-1");
    {
        // The channel lives in an inner scope, so it and its timers are destroyed before the
        // device alarm is checked.
        KlChannel channel(0, 100, &device);
        channel.ChannelIdx = 7;
        channel.Name = QStringLiteral("T1");
        channel.AlarmNotificationAddrEmail = QStringLiteral("chief@plant.example");
        channel.AlarmNotificationAddrSMS = QStringLiteral("0509876543");
        channel.WorkingRangeLo = 0;
        channel.WorkingRangeHi = 100;
        channel.AlarmCode = kAlarmAboveRange;
        channel.LastMeasuredValue = 150;
        channel.StatusText = QStringLiteral(" first");
        for (QTimer *t : {channel.AlarmSoundTimer.get(), channel.AlarmEmailTimer.get(), channel.AlarmSmsTimer.get()})
            StartAlarmTimer(t);
        // Changing the status and restarting the e-mail timer before it fires still gives a single
        // e-mail, and that e-mail carries " second".
        channel.StatusText = QStringLiteral(" second");
        StartAlarmTimer(channel.AlarmEmailTimer.get());
        ASSERT_TRUE(WaitUntil([&] { return !out.emails.empty() && !out.sms.empty() && !out.played.empty(); }));
        // This gives a second e-mail, if one were queued, a chance to arrive before the count is
        // checked.
        QCoreApplication::processEvents();
        ASSERT_EQ(out.emails.size(), 1u);
        EXPECT_EQ(out.emails[0].first, "chief@plant.example");
        EXPECT_EQ(out.emails[0].second.mid(0, 4),
                  (QStringList{"Error started", QString(44, '-'), " second", "Work range: (0;100)"}));
        // The bare device has no description, so its factory name falls back to the unknown-device
        // text.
        EXPECT_TRUE(out.emails[0].second.contains(QStringLiteral("Device Factory name: Неизвестный прибор (Нет описания)")));
        ASSERT_EQ(out.sms.size(), 1u);
        EXPECT_EQ(out.sms[0].Text, QStringLiteral("ZARVI_Error::Котельня:KL-1:T1:150"));
        EXPECT_EQ(out.played, std::vector<QString>{high});
    }
    // A no-answer device alarm with no sound file set produces the 300 ms tone at 2500 Hz.
    device.AlarmCode = kAlarmNoAnswer;
    device.OnAlarmSoundTimer();
    EXPECT_EQ(out.beeps, (std::vector<std::pair<int, int>>{{2500, 300}}));
    SetAlarmOutputs(nullptr);
}
