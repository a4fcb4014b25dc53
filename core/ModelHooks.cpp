// Timer ticks, queueing, failure counting and alarm timers of devices and channels:
// the request scheduling and the alarm notifiers install their behaviour in
// TheModelHooks; without it a tick does nothing.

#include "core/RequestPhase.h"
#include "core/ZarviKlac.h"

void KlDevice::OnRequestTimer()
{
    if (RequestTimer->interval() < kRequestTickMs)
        RequestTimer->setInterval(kRequestTickMs);  // the first tick: the period runs from here
    if (TheModelHooks.DeviceRequestTick)
        TheModelHooks.DeviceRequestTick(*this);
}

int KlDevice::QueueRtuRequest() { return TheModelHooks.DeviceQueueRtu ? TheModelHooks.DeviceQueueRtu(*this) : 0; }
int KlDevice::QueueEthRequest() { return TheModelHooks.DeviceQueueEth ? TheModelHooks.DeviceQueueEth(*this) : 0; }

int KlDevice::QueueFtpImport(int kind)
{
    return TheModelHooks.DeviceQueueFtp ? TheModelHooks.DeviceQueueFtp(*this, kind) : 0;
}

int KlDevice::QueueFileImport(int kind)
{
    return TheModelHooks.DeviceQueueFile ? TheModelHooks.DeviceQueueFile(*this, kind) : 0;
}

void KlDevice::RequestFailed()
{
    if (TheModelHooks.DeviceRequestFailed)
        TheModelHooks.DeviceRequestFailed(*this);
}

void KlDevice::OnAlarmSoundTimer()
{
    if (TheModelHooks.DeviceAlarmSound)
        TheModelHooks.DeviceAlarmSound(*this);
}

void KlChannel::OnRequestTimer()
{
    if (TheModelHooks.ChannelRequestTick)
        TheModelHooks.ChannelRequestTick(*this);
}

void KlChannel::QueueRtuRequest()
{
    if (TheModelHooks.ChannelQueueRtu)
        TheModelHooks.ChannelQueueRtu(*this);
}

void KlChannel::QueueEthRequest()
{
    if (TheModelHooks.ChannelQueueEth)
        TheModelHooks.ChannelQueueEth(*this);
}

void KlChannel::RequestFailed()
{
    if (TheModelHooks.ChannelRequestFailed)
        TheModelHooks.ChannelRequestFailed(*this);
}

void KlChannel::OnAlarmSoundTimer()
{
    if (TheModelHooks.ChannelAlarmSound)
        TheModelHooks.ChannelAlarmSound(*this);
}

void KlChannel::OnAlarmEmailTimer()
{
    if (TheModelHooks.ChannelAlarmEmail)
        TheModelHooks.ChannelAlarmEmail(*this);
}

void KlChannel::OnAlarmSmsTimer()
{
    if (TheModelHooks.ChannelAlarmSms)
        TheModelHooks.ChannelAlarmSms(*this);
}
