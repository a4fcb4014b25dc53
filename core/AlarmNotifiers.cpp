// The alarm handlers of the object model's timers (kept apart from the texts and sounds
// of AlarmNotify.cpp, which need no model).

#include "core/AlarmNotify.h"
#include "core/ZarviKlac.h"

#include <QTimer>

// Copies, at the moment the timer fires, everything the e-mail and SMS report; a channel without a
// device leaves the device fields empty.
ChannelAlarmReport ReportOf(const KlChannel &c)
{
    ChannelAlarmReport r;
    r.AlarmCode = c.AlarmCode;
    r.Name = c.Name;
    r.NameShort = c.NameShort;
    r.FactoryNumb = c.FactoryNumb;
    r.StatusText = c.StatusText;
    r.HasOpenErrors = !c.OpenErrors.isEmpty();
    r.WorkingRangeLo = c.WorkingRangeLo;
    r.WorkingRangeHi = c.WorkingRangeHi;
    r.LastRequestTime = c.LastRequestTime;
    r.LastMeasuredValue = c.LastMeasuredValue;
    r.LastDbTime = c.LastDbTime;
    r.LastDbValue = c.LastDbValue;
    if (const KlDevice *d = c.Device) {
        r.DomainName = d->DomainName;
        r.DeviceNameShort = d->NameShort;
        r.DeviceFactoryName = d->GetFactoryName();
        r.DeviceFactoryNumb = d->FactoryNumb;
    }
    return r;
}

void OnChannelAlarmSound(KlChannel &c)
{
    // The timer is stopped before notifying, so StartAlarmTimer finds it idle and can arm it again
    // for the next alarm.
    if (c.AlarmSoundTimer)
        c.AlarmSoundTimer->stop();
    PlayChannelAlarmSound(c.SectionName(), c.AlarmCode, TheAlarmOutputs());
}

void OnChannelAlarmEmail(KlChannel &c)
{
    if (c.AlarmEmailTimer)
        c.AlarmEmailTimer->stop();
    // The recipients come from the channel's own notification address, read when the timer fires.
    SendChannelAlarmEmail(c.AlarmNotificationAddrEmail, ReportOf(c), TheAlarmOutputs());
}

void OnChannelAlarmSms(KlChannel &c)
{
    if (c.AlarmSmsTimer)
        c.AlarmSmsTimer->stop();
    SendChannelAlarmSms(c.AlarmNotificationAddrSMS, ReportOf(c), TheAlarmOutputs());
}

void OnDeviceAlarmSound(KlDevice &d)
{
    if (d.AlarmSoundTimer)
        d.AlarmSoundTimer->stop();
    PlayDeviceAlarmSound(d.SectionName(), d.AlarmCode, TheAlarmOutputs());
}

// Each hook gets a plain function, which the model's timers call with their own channel or device.
void AddAlarmNotifiers(ModelHooks &hooks)
{
    hooks.ChannelAlarmSound = OnChannelAlarmSound;
    hooks.ChannelAlarmEmail = OnChannelAlarmEmail;
    hooks.ChannelAlarmSms = OnChannelAlarmSms;
    hooks.DeviceAlarmSound = OnDeviceAlarmSound;
}
