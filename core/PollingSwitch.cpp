/*
 * Applies the switching of polling on or off to a domain, a device or a channel. Each routine sets
 * the flag, saves it, sets the shown state and node texts, and starts or stops request timers only
 * while polling runs and the program is not a client. A device whose description cannot be loaded
 * is switched off, an error is shown and false is returned, whichever way it was being switched.
 */
#include "core/PollingSwitch.h"

#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/MessageBox.h"

namespace {

// Node texts lose the status behind the name.
void resetChannelTexts(KlDevice &device)
{
    for (auto &ch : device.Channels)
        if (ch && !ch->GetHide() && ch->Node)
            ch->Node->SetText(ch->Name);
}

}  // namespace

void SwitchDomainPolling(KlDomain &domain, bool on, const PollingSituation &polling)
{
    domain.SetDoRequest(on);
    domain.SetState(on ? 0 : 4);
    domain.SaveSettings();
    KlDispatcher *dispatcher = KlDispatcher::Current();
    if (!dispatcher)
        return;
    for (KlDevice *device : dispatcher->DevicesOf(&domain)) {
        // Without local polling no timer is touched, and setting the state to itself only repaints
        // the device.
        if (!polling.running || polling.clientMode) {
            device->SetState(device->State);  // the cut mark follows the domain
        } else if (on) {
            device->StartRequest();
        } else {
            device->StopRequest();
            if (device->Node)
                device->Node->SetText(device->NameShort);
        }
        // Channel node texts go back to the bare name whatever branch ran.
        resetChannelTexts(*device);
    }
}

bool SwitchDevicePolling(KlDevice &device, bool on, const PollingSituation &polling)
{
    // The description is read again: one added since the start lets the device be polled.
    if (!device.Descriptor || !device.Descriptor->LoadDescription(device.FactoryId())) {
        device.SetDoRequest(false);
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                     LangText(QStringLiteral("TComSettings"), QStringLiteral("MsgDevDescrNotFound"),
                              QStringLiteral("Запрещен опрос прибора с отсутствующим описателем")));
        return false;
    }
    device.SetDoRequest(on);
    device.SaveSettings();
    // State 0 only when switched on while polling runs; switching on while polling is stopped
    // gives 4.
    device.SetState(on && polling.running ? 0 : 4);
    if (device.Node)
        device.Node->SetText(device.NameShort);
    for (auto &ch : device.Channels)
        if (ch && !ch->GetHide()) {
            if (ch->Node)
                ch->Node->SetText(ch->Name);
            // Every visible channel is reset to state 1 whichever way the device was switched.
            ch->SetState(1);
        }
    if (polling.running && !polling.clientMode) {
        if (on)
            device.StartRequest();
        else
            device.StopRequest();
    }
    return true;
}

void SwitchChannelPolling(KlChannel &channel, bool on)
{
    channel.SetDoRequest(on);
    channel.SaveSettings();
    // Switching on leaves the channel's state as it is; only switching off resets it to 1.
    if (!on)
        channel.SetState(1);
    if (channel.Node)
        channel.Node->SetText(channel.Name);
}
