#pragma once

// The alarm notifiers of channels and devices: sound by alarm code, the channel's alarm
// e-mail and SMS. The model's one-shot timers (KlChannel::AlarmSoundTimer,
// AlarmEmailTimer, AlarmSmsTimer, KlDevice::AlarmSoundTimer) call the handlers that
// AddAlarmNotifiers puts into the hooks main() hands the session; each reads what it reports from its
// channel or device when it fires. The texts are built from plain values so they can be
// checked without a model.

#include "core/SendSMS.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

class QTimer;
class KlChannel;
class KlDevice;
struct ModelHooks;

// Alarm codes of channels and devices.
constexpr int kAlarmDeviceFault = 32762;
constexpr int kAlarmBelowRange = 32763;
constexpr int kAlarmAboveRange = 32764;
constexpr int kAlarmNoAnswer = 32765;

// Where the notifiers' output goes. The program's outputs play through TheSoundPlayer and
// send through SendAlarmEmail and QueueAlarmSms; tests put a recording fake in their place.
class AlarmOutputs {
public:
    virtual ~AlarmOutputs() = default;
    virtual void PlaySound(const QString &path) = 0;
    virtual void Beep(int frequencyHz, int durationMs) = 0;
    virtual void SendEmail(const QString &recipients, const QString &subject, const QStringList &body) = 0;
    virtual void SendSms(const TSMSMessage &message) = 0;
};

// The outputs in use; SetAlarmOutputs(nullptr) restores the program's. Not owned.
AlarmOutputs &TheAlarmOutputs();
void SetAlarmOutputs(AlarmOutputs *outputs);

// What the channel's e-mail reports, read from the channel and its device when it fires.
struct ChannelAlarmReport {
    int AlarmCode = 0;
    QString Name;
    QString NameShort;
    QString FactoryNumb;
    QString StatusText;
    bool HasOpenErrors = false;
    float WorkingRangeLo = 0;
    float WorkingRangeHi = 0;
    QDateTime LastRequestTime;
    double LastMeasuredValue = 0;
    QDateTime LastDbTime;
    double LastDbValue = 0;
    QString DomainName;          // of the device
    QString DeviceNameShort;
    QString DeviceFactoryName;   // KlDevice::GetFactoryName
    QString DeviceFactoryNumb;
};

// A number in the general float format: up to 15 significant digits, the user's decimal
// separator, no group separators.
QString AlarmNumberText(double value);
// A single-precision field (the working range) with the digits a float holds.
QString AlarmNumberText(float value);
// The time of day in the user's long time format (without a zone name).
QString AlarmTimeText(const QDateTime &time);

QString AlarmEmailSubject(const QString &channelName);
QStringList AlarmEmailBody(const ChannelAlarmReport &report);
QString AlarmSmsText(const QString &domainName, const QString &deviceNameShort, const QString &channelName,
                     double lastMeasuredValue);

// The settings key of a channel's sound for an alarm code: "AlarmHigh", "AlarmLow",
// "AlarmDamage", or empty for any other code.
QString ChannelAlarmSoundKey(int alarmCode);
// The file a sound setting names: an absolute path as it stands (the panel's file
// dialog may pick one anywhere), a bare name inside SoundsDir.
QString AlarmSoundPath(const QString &setting);

// Sound of a channel's alarm: the file of its code from the section "CHANNEL_" + key, or
// a 2500 Hz tone for 500 ms when none is set. A file that cannot be found plays the
// tone instead.
void PlayChannelAlarmSound(const QString &section, int alarmCode, AlarmOutputs &out);
// Sound of a device's alarm: "AlarmDamage" of "DEVICE_" + key; without one a 2500 Hz
// tone for 300 ms when the code is 32765, otherwise silence.
void PlayDeviceAlarmSound(const QString &section, int alarmCode, AlarmOutputs &out);

// The channel's alarm e-mail (subject and body from the report) and SMS (the report's
// domain, device, channel and last value).
void SendChannelAlarmEmail(const QString &recipients, const ChannelAlarmReport &report, AlarmOutputs &out);
void SendChannelAlarmSms(const QString &phone, const ChannelAlarmReport &report, AlarmOutputs &out);

// Starts a one-shot notifier timer unless it is pending: a second start within the
// interval still gives one message, with what holds when it fires.
void StartAlarmTimer(QTimer *timer);

// The four handlers of the model's alarm timers (AlarmNotifiers.cpp).
ChannelAlarmReport ReportOf(const KlChannel &channel);
void OnChannelAlarmSound(KlChannel &channel);
void OnChannelAlarmEmail(KlChannel &channel);
void OnChannelAlarmSms(KlChannel &channel);
void OnDeviceAlarmSound(KlDevice &device);
// Puts the handlers into hooks (the set main() hands the session for its dispatchers).
void AddAlarmNotifiers(ModelHooks &hooks);
