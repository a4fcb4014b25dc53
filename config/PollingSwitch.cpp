#include "config/PollingSwitch.h"

#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/MessageBox.h"

void SwitchDomainPolling(KlDomain &domain, bool on, const std::vector<KlDevice *> &devices,
                         const PollingSituation &polling, const PollingSave &save)
{
    domain.SetDoRequest(on);
    domain.SetState(on ? 0 : 4);
    save();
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
        for (auto &c : d->Channels)
            if (c && !c->GetHide() && c->Node)
                c->Node->SetText(c->GetName());
    }
}

bool SwitchDevicePolling(KlDevice &device, bool on, const PollingSituation &polling, const PollingSave &save)
{
    DDevice probe(0, false);
    if (!probe.LoadDescription(device.FactoryId())) {
        device.SetDoRequest(false);
        return false;
    }
    device.SetDoRequest(on);
    save();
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
    return true;
}

void ShowNoDescriptionBox()
{
    MsgBox::Show(MsgBox::Error, MsgBox::Ok, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                 LangText(QStringLiteral("TComSettings"), QStringLiteral("MsgDevDescrNotFound"),
                          QStringLiteral("Запрещен опрос прибора с отсутствующим описателем")));
}

void SwitchChannelPolling(KlChannel &channel, bool on, const PollingSave &save)
{
    channel.SetDoRequest(on);
    save();
    if (!on)
        channel.SetState(1);
    if (channel.Node)
        channel.Node->SetText(channel.GetName());
}
