/*
 * Switches polling for a domain, a device or a channel in one order: the new flag goes into the
 * object's DoRequest, the caller's save runs, and a refused save puts the old flag back and
 * returns at once. Only after a save succeeds are SetDoRequest, the state and the tree node texts
 * applied, and requests started or stopped. The device switch first checks that its type's
 * description loads, and the device and channel switches call SaveSettings again after a refused
 * save.
 */
#include "config/PollingSwitch.h"

#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/MessageBox.h"

bool SwitchDomainPolling(KlDomain &domain, bool on, const std::vector<KlDevice *> &devices,
                         const PollingSituation &polling, const PollingSave &save)
{
    // The domain's switch is kept in the settings file alone: a save refused changed nothing.
    const bool stored = domain.DoRequest;
    domain.DoRequest = on;
    if (!save()) {
        domain.DoRequest = stored;
        return false;
    }
    domain.SetDoRequest(on);
    domain.SetState(on ? 0 : 4);
    // Idle when polling is stopped or in client mode: devices then only get the cut mark,
    // otherwise each one starts or stops with the domain.
    const bool idle = !polling.running || polling.clientMode;
    for (KlDevice *d : devices) {
        if (!d)
            continue;
        if (idle) {
            if (d->Node)
                d->Node->SetCut(!domain.DoRequest);
        } else if (on) {
            d->StartRequest();
        } else {
            d->StopRequest();
            if (d->Node)
                d->Node->SetText(d->NameShort);
        }
        // Visible channels' texts are reset under every device, whichever branch ran.
        for (auto &c : d->Channels)
            if (c && !c->GetHide() && c->Node)
                c->Node->SetText(c->GetName());
    }
    return true;
}

PollingSwitched SwitchDevicePolling(KlDevice &device, bool on, const PollingSituation &polling, const PollingSave &save)
{
    // A throwaway probe only tests that the description loads; without one the switch goes off
    // with nothing saved.
    DDevice probe(0, false);
    if (!probe.LoadDescription(device.FactoryId())) {
        device.SetDoRequest(false);
        return PollingSwitched::NoDescription;
    }
    const bool stored = device.DoRequest;
    device.DoRequest = on;
    if (!save()) {
        // What of the save reached the settings file or the row is put back; the part that
        // refused it holds the stored switch still.
        device.DoRequest = stored;
        (void)device.SaveSettings();
        return PollingSwitched::NotSaved;
    }
    device.SetDoRequest(on);
    // State 0 only when switched on while polling runs, else 4.
    device.SetState(on && polling.running ? 0 : 4);
    if (device.Node)
        device.Node->SetText(device.NameShort);
    for (int i = 0; i < device.ChannelCount(); ++i)
        if (KlChannel *c = device.GetChannel(i); c && !c->GetHide()) {
            if (c->Node)
                c->Node->SetText(c->GetName());
            c->SetState(1);
        }
    if (polling.running && !polling.clientMode) {
        if (device.DoRequest)
            device.StartRequest();
        else
            device.StopRequest();
    }
    return PollingSwitched::Done;
}

void ShowNoDescriptionBox()
{
    MsgBox::Show(MsgBox::Error, MsgBox::Ok, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                 LangText(QStringLiteral("TComSettings"), QStringLiteral("MsgDevDescrNotFound"),
                          QStringLiteral("Запрещен опрос прибора с отсутствующим описателем")));
}

bool SwitchChannelPolling(KlChannel &channel, bool on, const PollingSave &save)
{
    const bool stored = channel.DoRequest;
    channel.DoRequest = on;
    if (!save()) {
        channel.DoRequest = stored;
        (void)channel.SaveSettings();
        return false;
    }
    channel.SetDoRequest(on);
    if (!on)
        channel.SetState(1);
    if (channel.Node)
        channel.Node->SetText(channel.GetName());
    return true;
}
