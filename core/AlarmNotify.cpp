/*
 * Turns a channel's or a device's alarm into a sound, an e-mail or an SMS. Output goes through an
 * AlarmOutputs, which is the program's own players and senders unless SetAlarmOutputs puts another
 * in place. The sound file comes from the settings ini under the key for the alarm code; a bare
 * name is looked for inside SoundsDir, and a missing file gives way to a generated tone. Texts are
 * built from a ChannelAlarmReport of plain values and formatted with the shown locale.
 */
#include "core/AlarmNotify.h"
#include "core/AlarmSound.h"
#include "core/SendEmail.h"
#include "core/ShownTime.h"
#include "core/StoreValue.h"
#include "core/SysVars.h"
#include "platform/Files.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>

namespace {

constexpr int kToneHz = 2500;
constexpr int kChannelToneMs = 500;
constexpr int kDeviceToneMs = 300;

class ProgramOutputs : public AlarmOutputs {
public:
    void PlaySound(const QString &path) override
    {
        // With no player set, the sound is silently skipped.
        if (SoundPlayer *p = TheSoundPlayer())
            p->PlayFile(path);
    }
    void Beep(int hz, int ms) override
    {
        // The tone is built in memory as a WAV by ToneWav and played like a file.
        if (SoundPlayer *p = TheSoundPlayer())
            p->PlayWav(ToneWav(hz, ms));
    }
    void SendEmail(const QString &recipients, const QString &subject, const QStringList &body) override
    {
        SendAlarmEmail(recipients, subject, body);
    }
    void SendSms(const TSMSMessage &message) override { QueueAlarmSms(message); }
};

ProgramOutputs programOutputs;
AlarmOutputs *outputs = nullptr;

const QString kRule = QString(44, QLatin1Char('-'));

// A sound setting, or the tone when the file is not there.
void playOrTone(const QString &setting, int toneMs, AlarmOutputs &out)
{
    const QString path = AlarmSoundPath(setting);
    // An empty setting, or a path that is not a regular file (missing, or a directory), falls back
    // to the tone.
    if (!path.isEmpty() && QFileInfo(path).isFile())
        out.PlaySound(path);
    else
        out.Beep(kToneHz, toneMs);
}

QString readSetting(const QString &section, const QString &key)
{
    // An empty key, as for a code without a sound, reads nothing, so the caller plays the tone.
    if (key.isEmpty())
        return QString();
    return IniFile(SettingsIniPath).ReadString(section, key, QString()).trimmed();
}

}  // namespace

AlarmOutputs &TheAlarmOutputs()
{
    // A null override means the program's own outputs.
    return outputs ? *outputs : programOutputs;
}

void SetAlarmOutputs(AlarmOutputs *o)
{
    outputs = o;
}

QString AlarmNumberText(double value)
{
    return GeneralFloatText(value);
}

QString AlarmNumberText(float value)
{
    // Seven significant digits match what a float holds, so 0.1f shows as "0.1" and not as its
    // longer double expansion.
    return ShownNumber(double(value), 'g', 7);
}

QString AlarmTimeText(const QDateTime &time)
{
    const QLocale l = ShownLocale();
    QString format = l.timeFormat(QLocale::LongFormat);
    // Drops the time-zone letter and then the space it leaves; for example, "HH:mm:ss t" becomes
    // "HH:mm:ss".
    format.remove(QLatin1Char('t'));
    format = format.trimmed();
    // An invalid time shows as midnight.
    return l.toString(time.isValid() ? time.time() : QTime(0, 0), format);
}

QString AlarmEmailSubject(const QString &channelName)
{
    return QStringLiteral("Alarm notifiation: Dev=") + channelName;
}

QStringList AlarmEmailBody(const ChannelAlarmReport &r)
{
    const bool range = r.AlarmCode == kAlarmBelowRange || r.AlarmCode == kAlarmAboveRange;
    QStringList b;
    // A range alarm always reads as started, even when the channel has no open errors.
    b << ((r.HasOpenErrors || range) ? QStringLiteral("Error started") : QStringLiteral("Error ended"));
    b << kRule;
    b << r.StatusText;
    // ';' keeps the limits apart whatever the decimal separator is.
    if (range)
        b << QStringLiteral("Work range: (") + AlarmNumberText(r.WorkingRangeLo) + QLatin1Char(';')
                 + AlarmNumberText(r.WorkingRangeHi) + QLatin1Char(')');
    b << kRule;
    b << QStringLiteral("Domain name: ") + r.DomainName + QLatin1Char('\n');
    b << QStringLiteral("Device name: ") + r.DeviceNameShort;
    b << QStringLiteral("Device Factory name: ") + r.DeviceFactoryName;
    b << QStringLiteral("Device Factory number: ") + r.DeviceFactoryNumb + QLatin1Char('\n');
    b << QStringLiteral("Channel Full name: ") + r.Name;
    b << QStringLiteral("Factory name: ") + r.NameShort;
    b << QStringLiteral("Factory number: ") + r.FactoryNumb + QLatin1Char('\n');
    b << QStringLiteral("Last request time: ") + AlarmTimeText(r.LastRequestTime);
    b << QStringLiteral("Last value: ") + AlarmNumberText(r.LastMeasuredValue) + QLatin1Char('\n');
    b << QStringLiteral("Last time DB: ") + AlarmTimeText(r.LastDbTime);
    b << QStringLiteral("Last value DB: ") + AlarmNumberText(r.LastDbValue);
    return b;
}

QString AlarmSmsText(const QString &domainName, const QString &deviceNameShort, const QString &channelName,
                     double lastMeasuredValue)
{
    // The SMS is one line of colon-separated fields ending with the last measured value.
    return QStringLiteral("ZARVI_Error::") + domainName + QLatin1Char(':') + deviceNameShort + QLatin1Char(':')
           + channelName + QLatin1Char(':') + AlarmNumberText(lastMeasuredValue);
}

QString ChannelAlarmSoundKey(int alarmCode)
{
    switch (alarmCode) {
    case kAlarmAboveRange:
        return QStringLiteral("AlarmHigh");
    case kAlarmBelowRange:
        return QStringLiteral("AlarmLow");
    case kAlarmDeviceFault:
        return QStringLiteral("AlarmDamage");
    default:
        return QString();
    }
}

QString AlarmSoundPath(const QString &setting)
{
    const QString s = setting.trimmed();
    if (s.isEmpty())
        return QString();
    // An absolute path is only normalised and is not moved into SoundsDir.
    if (QDir::isAbsolutePath(s))
        return QDir::cleanPath(s);
    return PathInside(SoundsDir, s);
}

void PlayChannelAlarmSound(const QString &section, int alarmCode, AlarmOutputs &out)
{
    const QString file = readSetting(section, ChannelAlarmSoundKey(alarmCode));
    playOrTone(file, kChannelToneMs, out);
}

void PlayDeviceAlarmSound(const QString &section, int alarmCode, AlarmOutputs &out)
{
    const QString file = readSetting(section, QStringLiteral("AlarmDamage"));
    // Without its own sound, a device beeps only for the no-answer code; every other code stays
    // silent.
    if (file.isEmpty()) {
        if (alarmCode == kAlarmNoAnswer)
            out.Beep(kToneHz, kDeviceToneMs);
        return;
    }
    playOrTone(file, kDeviceToneMs, out);
}

void StartAlarmTimer(QTimer *timer)
{
    // A pending timer is not restarted, so its original deadline holds; a null timer is ignored.
    if (timer && !timer->isActive())
        timer->start();
}

void SendChannelAlarmEmail(const QString &recipients, const ChannelAlarmReport &report, AlarmOutputs &out)
{
    out.SendEmail(recipients, AlarmEmailSubject(report.Name), AlarmEmailBody(report));
}

void SendChannelAlarmSms(const QString &phone, const ChannelAlarmReport &report, AlarmOutputs &out)
{
    TSMSMessage m;
    m.Phone = phone;
    m.Text = AlarmSmsText(report.DomainName, report.DeviceNameShort, report.Name, report.LastMeasuredValue);
    out.SendSms(m);
}
