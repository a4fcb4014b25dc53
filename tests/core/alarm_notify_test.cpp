/*
 * Tests the alarm notification helpers through recording fakes. NotifyOutputs captures sounds,
 * beeps, e-mails and SMS, and FakePlayer captures what the program's own outputs pass to the sound
 * player. AlarmFixture gives each test a temporary home, a fresh application log with event
 * logging on, and the fake outputs installed; TearDown undoes all of this. The tests check the
 * e-mail body and subject, the choice of sound by alarm code and settings section, one-shot timers
 * that report the state at the moment they fire, and the generated tone WAV.
 */
#include "core/AlarmNotify.h"
#include "core/AlarmSound.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTimer>
#include <QtEndian>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

struct NotifyOutputs : AlarmOutputs {
    struct Email {
        QString to, subject;
        QStringList body;
    };
    std::vector<QString> played;
    std::vector<std::pair<int, int>> beeps;
    std::vector<Email> emails;
    std::vector<TSMSMessage> sms;
    void PlaySound(const QString &path) override { played.push_back(path); }
    void Beep(int hz, int ms) override { beeps.emplace_back(hz, ms); }
    void SendEmail(const QString &to, const QString &subject, const QStringList &body) override
    {
        emails.push_back({to, subject, body});
    }
    void SendSms(const TSMSMessage &m) override { sms.push_back(m); }
};

// Both play methods record their argument and report success.
struct FakePlayer : SoundPlayer {
    std::vector<QString> files;
    std::vector<QByteArray> wavs;
    bool PlayFile(const QString &path) override
    {
        files.push_back(path);
        return true;
    }
    bool PlayWav(const QByteArray &wav) override
    {
        wavs.push_back(wav);
        return true;
    }
};

struct AlarmFixture : ::testing::Test {
    TestHome home;
    NotifyOutputs out;
    void SetUp() override
    {
        QLocale::setDefault(QLocale::c());
        // The log is closed and then reopened after SetupFolders; Log() later reads Log.txt from
        // DataDir.
        TheAppLog.Close();
        SetupFolders(home.ProgramDir());
        ASSERT_EQ(TheAppLog.OpenLog(), 1);
        LogEvents = true;
        SetAlarmOutputs(&out);
    }
    void TearDown() override
    {
        // These globals are reset after every test, so no later call reaches this fixture's
        // recorder.
        SetAlarmOutputs(nullptr);
        SetSoundPlayer(nullptr);
        TheAppLog.Close();
        LogEvents = false;
    }
    QString Log() const { return QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt"))); }
};

// The values show the number formatting. An upper limit of 0.1 prints as 0.1, 600.25 prints as is,
// and 1/3 prints as 0.333333333333333, which has fifteen significant digits.
ChannelAlarmReport sampleReport(int code, bool openErrors, const QString &status)
{
    ChannelAlarmReport r;
    r.AlarmCode = code;
    r.HasOpenErrors = openErrors;
    r.StatusText = status;
    r.Name = QStringLiteral("Тиск на вході");
    r.NameShort = QStringLiteral("P1");
    r.FactoryNumb = QStringLiteral("A-17");
    r.WorkingRangeLo = -50.0f;
    r.WorkingRangeHi = 0.1f;
    // Only the time of day appears in the body, as 13:05:09.
    r.LastRequestTime = QDateTime(QDate(2026, 12, 12), QTime(13, 5, 9));
    r.LastMeasuredValue = 600.25;
    r.LastDbTime = QDateTime(QDate(2026, 12, 12), QTime(13, 4, 0));
    r.LastDbValue = 1.0 / 3;
    r.DomainName = QStringLiteral("Котельня");
    r.DeviceNameShort = QStringLiteral("KL-1");
    r.DeviceFactoryName = QStringLiteral("Regulator");
    r.DeviceFactoryNumb = QStringLiteral("0042");
    return r;
}

}  // namespace

TEST_F(AlarmFixture, EmailBodyLinesForStartEndAndDeviceErrors)
{
    // These lines are shared by every case. Several of them carry a trailing newline inside the
    // line itself.
    const QStringList tail{QStringLiteral("Domain name: Котельня\n"),
                           QStringLiteral("Device name: KL-1"),
                           QStringLiteral("Device Factory name: Regulator"),
                           QStringLiteral("Device Factory number: 0042\n"),
                           QStringLiteral("Channel Full name: Тиск на вході"),
                           QStringLiteral("Factory name: P1"),
                           QStringLiteral("Factory number: A-17\n"),
                           QStringLiteral("Last request time: 13:05:09"),
                           QStringLiteral("Last value: 600.25\n"),
                           QStringLiteral("Last time DB: 13:04:00"),
                           QStringLiteral("Last value DB: 0.333333333333333")};
    const QString rule(44, QLatin1Char('-'));
    // Every case passes the same status " Above (600.25 bar)", and the head repeats it as given.
    // Only kAlarmAboveRange and kAlarmBelowRange add the Work range line, and code 0 gives Error
    // ended.
    const struct {
        const char *name;
        int code;
        bool openErrors;
        QStringList head;
    } cases[] = {
        {"range alarm starts", kAlarmAboveRange, false,
         {"Error started", rule, " Above (600.25 bar)", "Work range: (-50;0.1)", rule}},
        {"below the range", kAlarmBelowRange, false,
         {"Error started", rule, " Above (600.25 bar)", "Work range: (-50;0.1)", rule}},
        {"range alarm ends", 0, false, {"Error ended", rule, " Above (600.25 bar)", rule}},
        {"device error starts", 32761, true, {"Error started", rule, " Above (600.25 bar)", rule}},
        {"device fault code", kAlarmDeviceFault, true, {"Error started", rule, " Above (600.25 bar)", rule}},
    };
    // Adding c.name to the expectation names the failing case.
    for (const auto &c : cases)
        EXPECT_EQ(AlarmEmailBody(sampleReport(c.code, c.openErrors, QStringLiteral(" Above (600.25 bar)"))),
                  c.head + tail)
            << c.name;
    EXPECT_EQ(AlarmEmailSubject(QStringLiteral("Тиск")), QStringLiteral("Alarm notifiation: Dev=Тиск"));
    EXPECT_EQ(AlarmSmsText(QStringLiteral("Котельня"), QStringLiteral("KL-1"), QStringLiteral("T1"), -3.5),
              QStringLiteral("ZARVI_Error::Котельня:KL-1:T1:-3.5"));
    // AlarmNumberText prints 1e20 in exponent form but prints 123456 as plain digits.
    EXPECT_EQ(AlarmNumberText(1e20), "1e+20");
    EXPECT_EQ(AlarmNumberText(123456.0), "123456");
}

TEST_F(AlarmFixture, SoundsByAlarmCodeWithTheToneWhenNoFileIsSet)
{
    const QString high = home.WriteFile(SoundsDir + QStringLiteral("high.wav"), ToneWav(440, 10));
    // This file lies outside the Sounds folder, so the settings refer to it by full path.
    const QString damage = home.WriteFile(home.Root() + QStringLiteral("elsewhere/damage.wav"), ToneWav(440, 10));
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString("CHANNEL_7", "AlarmHigh", high);
        ini.WriteString("CHANNEL_7", "AlarmLow", "missing.wav");
        ini.WriteString("CHANNEL_7", "AlarmDamage", "high.wav");  // a bare name lives in the Sounds folder
        ini.WriteString("DEVICE_3", "AlarmDamage", damage);
    }
    // A full path plays as given. For a channel, a missing file, the no-answer code, code 0 or an
    // empty section (CHANNEL_8) gives the 500 ms tone. For a device, code 0 plays the AlarmDamage
    // file, no answer beeps for 300 ms, and a fault with no file stays silent.
    const struct {
        const char *section;
        bool device;
        int code;
        QString file;
        int toneMs;  // 0: no tone
    } cases[] = {
        {"CHANNEL_7", false, kAlarmAboveRange, high, 0},
        {"CHANNEL_7", false, kAlarmBelowRange, QString(), 500},  // file not found: the default tone
        {"CHANNEL_7", false, kAlarmDeviceFault, SoundsDir + QStringLiteral("high.wav"), 0},
        {"CHANNEL_7", false, kAlarmNoAnswer, QString(), 500},
        {"CHANNEL_7", false, 0, QString(), 500},
        {"CHANNEL_8", false, kAlarmAboveRange, QString(), 500},
        {"DEVICE_3", true, 0, damage, 0},
        {"DEVICE_4", true, kAlarmNoAnswer, QString(), 300},
        {"DEVICE_4", true, kAlarmDeviceFault, QString(), 0},
    };
    for (const auto &c : cases) {
        // Each case starts with an empty recorder.
        out = NotifyOutputs();
        if (c.device)
            PlayDeviceAlarmSound(QLatin1String(c.section), c.code, out);
        else
            PlayChannelAlarmSound(QLatin1String(c.section), c.code, out);
        SCOPED_TRACE(std::string(c.section) + " " + std::to_string(c.code));
        using Beeps = std::vector<std::pair<int, int>>;
        const std::vector<QString> files = c.file.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.file};
        // The tone is always 2500 Hz; only its length varies by case.
        const Beeps beeps = c.toneMs ? Beeps{{2500, c.toneMs}} : Beeps{};
        EXPECT_EQ(out.played, files);
        EXPECT_EQ(out.beeps, beeps);
    }
}

TEST_F(AlarmFixture, OneShotTimersSendOnceWithWhatHoldsWhenTheyFire)
{
    // Timers set up as the model's: single-shot, 60 ms, handlers that read the report
    // when they fire.
    ChannelAlarmReport report = sampleReport(kAlarmAboveRange, false, QStringLiteral(" first"));
    QTimer email, sms;
    for (QTimer *t : {&email, &sms}) {
        t->setSingleShot(true);
        t->setInterval(60);
    }
    // Each handler stops its timer and reads report by reference, so it sends whatever report
    // holds when the timer fires.
    QObject::connect(&email, &QTimer::timeout, [&] {
        email.stop();
        SendChannelAlarmEmail(QStringLiteral("chief@plant.example"), report, out);
    });
    QObject::connect(&sms, &QTimer::timeout, [&] {
        sms.stop();
        SendChannelAlarmSms(QStringLiteral("+38(050)987-6543"), report, out);
    });
    StartAlarmTimer(&email);
    StartAlarmTimer(&sms);
    // A second store within the interval: still one message, with its texts.
    report.StatusText = QStringLiteral(" second");
    // 160 replaces 600.25 and shows up in the SMS text.
    report.LastMeasuredValue = 160;
    StartAlarmTimer(&email);
    StartAlarmTimer(&sms);
    ASSERT_TRUE(WaitUntil([&] { return !out.emails.empty() && !out.sms.empty(); }));
    // This lets a second message, if one were pending, arrive before the counts are checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(out.emails.size(), 1u);
    EXPECT_EQ(out.emails[0].to, "chief@plant.example");
    EXPECT_EQ(out.emails[0].subject, QStringLiteral("Alarm notifiation: Dev=Тиск на вході"));
    EXPECT_EQ(out.emails[0].body.mid(0, 4),
              (QStringList{"Error started", QString(44, '-'), " second", "Work range: (-50;0.1)"}));
    ASSERT_EQ(out.sms.size(), 1u);
    EXPECT_EQ(out.sms[0].Phone, "+38(050)987-6543");
    EXPECT_EQ(out.sms[0].Text, QStringLiteral("ZARVI_Error::Котельня:KL-1:Тиск на вході:160"));
    // The single-shot timer, stopped in its handler, is inactive after it fires.
    EXPECT_FALSE(email.isActive());

    // The end of the range alarm: a new message.
    report.AlarmCode = 0;
    // With AlarmCode 0, the next e-mail reads Error ended and has no Work range line.
    StartAlarmTimer(&email);
    ASSERT_TRUE(WaitUntil([&] { return out.emails.size() == 2; }));
    EXPECT_EQ(out.emails[1].body[0], "Error ended");
    EXPECT_FALSE(out.emails[1].body.join('|').contains("Work range"));
}

TEST_F(AlarmFixture, ProgramOutputsPlayTonesAndSkipEmptyAddresses)
{
    // With the outputs reset to null, TheAlarmOutputs() returns the program's own implementation,
    // which passes sounds to the installed FakePlayer.
    SetAlarmOutputs(nullptr);
    FakePlayer player;
    SetSoundPlayer(&player);
    const QString file = home.WriteFile(SoundsDir + QStringLiteral("a.wav"), ToneWav(440, 10));
    IniFile(SettingsIniPath).WriteString("CHANNEL_1", "AlarmHigh", "a.wav");
    PlayChannelAlarmSound(QStringLiteral("CHANNEL_1"), kAlarmAboveRange, TheAlarmOutputs());
    // No file is set for no answer, so a 500 ms 2500 Hz tone is passed as WAV bytes to PlayWav.
    PlayChannelAlarmSound(QStringLiteral("CHANNEL_1"), kAlarmNoAnswer, TheAlarmOutputs());
    EXPECT_EQ(player.files, std::vector<QString>{file});
    ASSERT_EQ(player.wavs.size(), 1u);
    EXPECT_EQ(player.wavs[0], ToneWav(2500, 500));

    // An empty recipient and an empty phone number are not sent; a log line is written instead,
    // and the lines below check for it.
    TheAlarmOutputs().SendEmail(QString(), QStringLiteral("s"), {QStringLiteral("b")});
    TheAlarmOutputs().SendSms({QString(), QStringLiteral("t")});
    const QString log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("not sent: no recipient address"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("skipped: no phone number"))) << log.toStdString();
}

TEST(ToneWav, IsAPcmWaveOfTheAskedPitchAndLength)
{
    const QByteArray w = ToneWav(2500, 500);
    // The size is the 44-byte header plus 500 ms of 16-bit mono at 44100 Hz: 22050 samples of 2
    // bytes each, or 44100 data bytes.
    ASSERT_EQ(w.size(), 44 + 22050 * 2);
    EXPECT_EQ(w.left(4), "RIFF");
    EXPECT_EQ(w.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint16>(w.constData() + 22), 1);  // mono
    EXPECT_EQ(qFromLittleEndian<quint32>(w.constData() + 24), 44100u);
    EXPECT_EQ(qFromLittleEndian<quint16>(w.constData() + 34), 16);
    // The data chunk's size field holds the 44100 sample bytes.
    EXPECT_EQ(qFromLittleEndian<quint32>(w.constData() + 40), 44100u);
    // Counts sign changes between neighbouring samples and the largest amplitude.
    int crossings = 0, peak = 0;
    qint16 prev = 0;
    for (int i = 0; i < 22050; ++i) {
        const qint16 s = qFromLittleEndian<qint16>(w.constData() + 44 + 2 * i);
        if ((prev < 0) != (s < 0))
            ++crossings;
        peak = std::max(peak, std::abs(int(s)));
        prev = s;
    }
    // 2500 Hz over 0.5 s is 1250 periods, so about 2500 sign changes are expected, with 30 either
    // way allowed.
    EXPECT_NEAR(crossings, 2 * 2500 / 2, 30);  // two per period, half a second
    EXPECT_GT(peak, 10000);
    // A length of 0 gives just the header.
    EXPECT_EQ(ToneWav(2500, 0).size(), 44);
}
