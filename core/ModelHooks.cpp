// Timer ticks, queueing, failure counting, alarm timers and port records of devices and
// channels: the request scheduling, the alarm notifiers and the polling reach them through
// the hooks the session handed the dispatcher (KlDevice::Hooks); without them a tick does
// nothing.

#include "core/RequestPhase.h"
#include "core/ZarviKlac.h"

namespace {
const ModelHooks kNoHooks;

const ModelHooks &hooksOf(const KlDevice &d) { return d.Hooks ? *d.Hooks : kNoHooks; }
const ModelHooks &hooksOf(const KlChannel &c) { return c.Device ? hooksOf(*c.Device) : kNoHooks; }
}  // namespace

lCP *KlDevice::PortRecord(int number) const
{
    return hooksOf(*this).PortRecord ? hooksOf(*this).PortRecord(number) : nullptr;
}

bool KlDevice::PollingRuns() const { return hooksOf(*this).PollingRuns && hooksOf(*this).PollingRuns(); }

void KlDevice::OnRequestTimer()
{
    if (RequestTimer->interval() < kRequestTickMs)
        RequestTimer->setInterval(kRequestTickMs);  // the first tick: the period runs from here
    if (hooksOf(*this).DeviceRequestTick)
        hooksOf(*this).DeviceRequestTick(*this);
}

int KlDevice::QueueRtuRequest() { return hooksOf(*this).DeviceQueueRtu ? hooksOf(*this).DeviceQueueRtu(*this) : 0; }
int KlDevice::QueueEthRequest() { return hooksOf(*this).DeviceQueueEth ? hooksOf(*this).DeviceQueueEth(*this) : 0; }

int KlDevice::QueueFtpImport(int kind)
{
    return hooksOf(*this).DeviceQueueFtp ? hooksOf(*this).DeviceQueueFtp(*this, kind) : 0;
}

int KlDevice::QueueFileImport(int kind)
{
    return hooksOf(*this).DeviceQueueFile ? hooksOf(*this).DeviceQueueFile(*this, kind) : 0;
}

void KlDevice::RequestFailed()
{
    if (hooksOf(*this).DeviceRequestFailed)
        hooksOf(*this).DeviceRequestFailed(*this);
}

void KlDevice::OnAlarmSoundTimer()
{
    if (hooksOf(*this).DeviceAlarmSound)
        hooksOf(*this).DeviceAlarmSound(*this);
}

void KlChannel::OnRequestTimer()
{
    if (hooksOf(*this).ChannelRequestTick)
        hooksOf(*this).ChannelRequestTick(*this);
}

void KlChannel::QueueRtuRequest()
{
    if (hooksOf(*this).ChannelQueueRtu)
        hooksOf(*this).ChannelQueueRtu(*this);
}

void KlChannel::QueueEthRequest()
{
    if (hooksOf(*this).ChannelQueueEth)
        hooksOf(*this).ChannelQueueEth(*this);
}

void KlChannel::RequestFailed()
{
    if (hooksOf(*this).ChannelRequestFailed)
        hooksOf(*this).ChannelRequestFailed(*this);
}

void KlChannel::OnAlarmSoundTimer()
{
    if (hooksOf(*this).ChannelAlarmSound)
        hooksOf(*this).ChannelAlarmSound(*this);
}

void KlChannel::OnAlarmEmailTimer()
{
    if (hooksOf(*this).ChannelAlarmEmail)
        hooksOf(*this).ChannelAlarmEmail(*this);
}

void KlChannel::OnAlarmSmsTimer()
{
    if (hooksOf(*this).ChannelAlarmSms)
        hooksOf(*this).ChannelAlarmSms(*this);
}
