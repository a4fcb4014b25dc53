// Starting and stopping the request timers of devices, channels, domains and the whole
// installation. The timer ticks, queueing and failure counting are the request
// scheduling's (reached through the dispatcher's hooks, ModelHooks.cpp).

#include "core/RequestPhase.h"
#include "core/ZarviKlac.h"

#include <algorithm>
#include <cmath>

// Handle 1 with a 1000 ms period gives fraction 0.618, so 618 ms; handle 2 gives 1.236 mod 1 =
// 0.236, so 236 ms.
int RequestPhaseMs(uint64_t handle, int periodMs)
{
    // Steps of the golden ratio: consecutive handles land evenly over the period whatever
    // their count, and a device keeps its place across restarts.
    const double fraction = std::fmod(double(handle) * 0.6180339887498949, 1.0);
    // Handle 0 gives fraction 0, and the clamp raises it to 1 ms so the timer still gets a
    // positive first interval.
    return std::clamp(int(fraction * periodMs), 1, periodMs);
}

// A device outside running polling is stopped. A device with polling disabled only shows state 4.
// In mass mode a single device timer serves all channels and the channel timers stay off.
// Otherwise each visible polled channel gets its countdown reset and runs its own timer.
void KlDevice::StartRequest()
{
    if (!PollingRuns()) {
        StopRequest();
        return;
    }
    if (!DoRequest) {
        SetState(4);
        return;
    }
    SetState(0);
    if (MassRequest) {
        for (auto &ch : Channels)
            if (!ch->Hide)
                ch->RequestTimer->stop();
        if (RequestTimer) {
            // The phase is only the first interval: OnRequestTimer widens it to kRequestTickMs on
            // the first tick.
            RequestTimer->setInterval(RequestPhaseMs(Handle, kRequestTickMs));
            RequestTimer->start();
        }
    } else {
        for (auto &ch : Channels)
            if (!ch->Hide && ch->DoRequest) {
                ch->Countdown = ch->RequestInterval;
                ch->StartRequest();
            }
    }
    Requesting = true;
}

void KlDevice::StopRequest()
{
    for (auto &ch : Channels)
        if (!ch->Hide)
            ch->StopRequest();
    // The state goes back to 0 for a device still enabled and to 4 otherwise.
    SetState(DoRequest ? 0 : 4);
    if (RequestTimer)
        RequestTimer->stop();
    Requesting = false;
}

void KlDevice::SetDoRequest(bool on)
{
    // StopRequest runs while DoRequest still holds the old value, so the state it sets is then
    // overwritten with 4.
    if (!on) {
        StopRequest();
        SetState(4);
    }
    DoRequest = on;
}

void KlDevice::SetMassRequest(bool on)
{
    MassRequest = on;
    if (on) {
        for (auto &ch : Channels)
            if (!ch->Hide)
                ch->StopRequest();
        // A device that is already requesting restarts, so its single timer takes over from the
        // stopped channel timers.
        if (Requesting)
            StartRequest();
    } else {
        if (RequestTimer)
            RequestTimer->stop();
        // Channel timers resume only while the device is requesting.
        if (Requesting)
            for (auto &ch : Channels)
                if (!ch->Hide && ch->DoRequest)
                    ch->StartRequest();
    }
}

void KlChannel::StartRequest()
{
    if (!Device || !Device->PollingRuns()) {
        StopRequest();
        return;
    }
    if (!DoRequest)
        return;
    // The channel timer ticks every 1000 ms, and RequestInterval only seeds Countdown in
    // KlDevice::StartRequest.
    RequestTimer->setInterval(1000);
    RequestTimer->start();
}

void KlChannel::StopRequest()
{
    if (RequestTimer)
        RequestTimer->stop();
}

void KlChannel::SetDoRequest(bool on)
{
    DoRequest = on;
    if (on)
        StartRequest();
    else
        StopRequest();
}

void KlDomain::StopDevices()
{
    // Nothing is stopped when no dispatcher is current.
    if (KlDispatcher *d = KlDispatcher::Current())
        for (KlDevice *device : d->DevicesOf(this))
            device->StopRequest();
}

void KlDispatcher::StartAllRequests(KlDomain *root)
{
    if (!root)
        return;
    // Only domains directly under root that have DoRequest on are started, and each device's
    // countdown is reset to its period first.
    for (auto &domain : root->Domains)
        if (domain->DoRequest)
            for (KlDevice *device : DevicesOf(domain.get())) {
                device->Countdown = device->PeriodRequest;
                device->StartRequest();
            }
}

void KlDispatcher::StopAllRequests(KlDomain *root)
{
    if (!root)
        return;
    for (auto &domain : root->Domains)
        if (domain->DoRequest)
            for (KlDevice *device : DevicesOf(domain.get()))
                device->StopRequest();
}
