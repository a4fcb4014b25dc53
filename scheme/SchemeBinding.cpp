/*
 * Links the nine scheme widgets to the device model. The widget's kind, found by qobject_cast,
 * picks the branch, and each branch sets the widget's bound pointers (domain, device, handle,
 * channel or registers), its stored names and ids, and its hint. ResolveSchemeWidget first puts a
 * widget into the not-connected state and then lets resolveOn link it on each device whose names
 * match. BindSchemeEntry and BindSchemeChannel write stored numbers and names taken from a
 * register list entry or from a channel, and DisconnectSchemeWidget clears them. Every widget kind
 * is also reached by dynamic_cast as a DeviceBinding, and that pointer is used without a null
 * check.
 */
#include "scheme/SchemeBinding.h"

#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "scheme/SchemeDat.h"
#include "scheme/Zarvi_Channel1.h"
#include "scheme/Zarvi_Fan1.h"
#include "scheme/Zarvi_Led1.h"
#include "scheme/Zarvi_Led2.h"
#include "scheme/Zarvi_Led3.h"
#include "scheme/Zarvi_Sensor1.h"
#include "scheme/Zarvi_Slider1.h"
#include "scheme/Zarvi_Switch1.h"
#include "scheme/Zarvi_Switch2.h"

// The first cast that succeeds decides the kind. A null pointer or any other widget gives nullopt,
// and callers treat that as "not a scheme widget" and leave the element alone.
std::optional<SchemeWidgetKind> SchemeWidgetKindOf(const QWidget *w)
{
    if (qobject_cast<const TZarvi_Channel1 *>(w))
        return SchemeWidgetKind::Channel;
    if (qobject_cast<const TZarvi_Sensor1 *>(w))
        return SchemeWidgetKind::Sensor;
    if (qobject_cast<const TZarvi_Switch1 *>(w))
        return SchemeWidgetKind::Switch1;
    if (qobject_cast<const TZarvi_Switch2 *>(w))
        return SchemeWidgetKind::Switch2;
    if (qobject_cast<const TZarvi_Led1 *>(w))
        return SchemeWidgetKind::Led1;
    if (qobject_cast<const TZarvi_Led2 *>(w))
        return SchemeWidgetKind::Led2;
    if (qobject_cast<const TZarvi_Led3 *>(w))
        return SchemeWidgetKind::Led3;
    if (qobject_cast<const TZarvi_Fan1 *>(w))
        return SchemeWidgetKind::Fan;
    if (qobject_cast<const TZarvi_Slider1 *>(w))
        return SchemeWidgetKind::Slider;
    return std::nullopt;
}

// Only the four kinds that write to a device carry a PendingCommand. The pointer is the address of
// the widget's own member, so it is valid only while the widget lives.
PendingCommand *SchemeCommandOf(QWidget *w)
{
    if (auto *s = qobject_cast<TZarvi_Switch1 *>(w))
        return &s->WritePending;
    if (auto *s = qobject_cast<TZarvi_Switch2 *>(w))
        return &s->WritePending;
    if (auto *f = qobject_cast<TZarvi_Fan1 *>(w))
        return &f->WritePending;
    if (auto *s = qobject_cast<TZarvi_Slider1 *>(w))
        return &s->WritePending;
    return nullptr;
}

namespace {

QString text(const char *key, const char *def)
{
    return LangText(kSchemeSection, QLatin1String(key), QString::fromUtf8(def));
}

// One hint line: a blank, the language text, a blank and the value.
QString line(const char *key, const char *def, const QString &value)
{
    return QLatin1Char(' ') + text(key, def) + QLatin1Char(' ') + value;
}

QString domainLine(const DeviceBinding &b)
{
    return line("MsgDomain", "Домен:", b.DomName());
}

QString deviceLine(const DeviceBinding &b)
{
    return line("MsgDevice", "Прибор:", b.DevName());
}

QString regNameLine(const QString &regName)
{
    return line("MsgRegName", "Имя:", regName);
}

QString registerLine(int regId)
{
    return line("MsgRegister", "Регистр:", QString::number(regId));
}

QString registersLine(const QString &numbers)
{
    return line("MsgRegisters", "Регистры:", numbers);
}

// Every line ends in a blank before its line end and the hint ends in a blank, the same form
// registerHint gives for the popup.
QString channelHint(const TZarvi_Channel1 &w)
{
    return domainLine(w) + QStringLiteral(" \n") + deviceLine(w) + QStringLiteral(" \n")
           + line("MsgChannel", "Канал:", w.ChnName()) + QLatin1Char(' ');
}

// popup: the element popup's form, every line ended by a blank before its line end.
QString registerHint(const RegisterBinding &b, bool popup)
{
    // Neither form adds anything after the register line, unlike the channel, fan and slider
    // hints, which end with a blank.
    const QString end = popup ? QStringLiteral(" \n") : QStringLiteral("\n");
    return domainLine(b) + end + deviceLine(b) + end + regNameLine(b.RegName()) + end + registerLine(b.RegID());
}

QString fanHint(const TZarvi_Fan1 &w)
{
    // The three numbers are in state, stop, start order; for example, registers 12, 13 and 14 show
    // as "12,13,14".
    return domainLine(w) + QStringLiteral(" \n") + deviceLine(w) + QStringLiteral(" \n") + regNameLine(w.RegName())
           + QStringLiteral(" \n")
           + registersLine(QStringLiteral("%1,%2,%3").arg(w.RegID_State()).arg(w.RegID_Stop()).arg(w.RegID_Start()))
           + QLatin1Char(' ');
}

QString sliderHint(const TZarvi_Slider1 &w)
{
    const QString head = domainLine(w) + QStringLiteral(" \n") + deviceLine(w) + QStringLiteral(" \n")
                         + regNameLine(w.RegName()) + QStringLiteral(" \n");
    // The form follows the live link, not the stored numbers: a slider bound to a single register
    // shows that register, and any other slider shows its write and read pair. For example, with
    // RegWR 5 and RegRD 6 the pair shows as "5,6".
    if (w.BoundRegister)
        return head + registerLine(w.RegID()) + QLatin1Char(' ');
    return head + registersLine(QStringLiteral("%1,%2").arg(w.RegWR()).arg(w.RegRD())) + QLatin1Char(' ');
}

// Not-connected hints by class.
QString notConnectedHint(SchemeWidgetKind kind)
{
    switch (kind) {
    case SchemeWidgetKind::Channel: return text("MsgChannelNotConnected", "Не подключен канал!");
    case SchemeWidgetKind::Sensor: return text("MsgSensorNotConnected", "Не подключен датчик!");
    case SchemeWidgetKind::Switch1:
    case SchemeWidgetKind::Switch2: return text("MsgSwitchNotConnected", "Не подключен переключатель!");
    case SchemeWidgetKind::Led1:
    case SchemeWidgetKind::Led2:
    case SchemeWidgetKind::Led3: return text("MsgLedNotConnected", "Не подключен светодиод!");
    case SchemeWidgetKind::Fan: return text("MsgFanNotConnected", "Не подключен вентилятор!");
    case SchemeWidgetKind::Slider: return text("MsgSliderNotConnected", "Не подключен ползунок!");
    }
    // Reached only for a value outside the enum's listed kinds.
    return QString();
}

// Writes into the Register object the device's descriptor returns, so that register points at
// whichever device linked it last.
void linkRegister(Register *r, KlDevice *d)
{
    r->Device = d;
    r->Domain = d->Domain;
}

// The handle copied here is what FollowSchemeDevice later compares to find the widgets bound to a
// moved device.
void linkDevice(DeviceBinding &b, KlDevice *d)
{
    b.BoundDomain = d->Domain;
    b.BoundDevice = d;
    b.BoundHandle = d->Handle;
}

// -1 stands for no register.
Register *findRegister(const KlDevice *d, int regId)
{
    // A negative id or a device without a descriptor gives null without a lookup, so the -1 that
    // stored numbers use for "none" never matches a register.
    return regId >= 0 && d->Descriptor ? d->Descriptor->FindRegister(regId) : nullptr;
}

// The named values of the register become the widget's positions.
void showPositions(TZarviPositionPanel *w, const Register *r)
{
    // The count is set before Switch2 builds its buttons or Led3 its labels. Each part i then gets
    // the description of the register's item i.
    w->SetPositionCount(r->ItemCount());
    if (auto *s = qobject_cast<TZarvi_Switch2 *>(w))
        s->CreateButtons();
    else if (auto *l = qobject_cast<TZarvi_Led3 *>(w))
        l->CreateLabels();
    for (int i = 0; i < r->ItemCount(); ++i)
        w->SetPartText(i, r->GetItem(i)->description);
}

// Clears the links and gives the not-connected look and hint.
void reset(QWidget *element, SchemeWidgetKind kind)
{
    // The cast result is used without a check, so every element passed here must be a
    // DeviceBinding. The RegisterBinding part is optional, since the channel indicator and the fan
    // may not have one.
    auto *b = dynamic_cast<DeviceBinding *>(element);
    b->BoundDomain = nullptr;
    b->BoundDevice = nullptr;
    b->BoundHandle = 0;
    if (auto *rb = dynamic_cast<RegisterBinding *>(element))
        rb->BoundRegister = nullptr;
    switch (kind) {
    case SchemeWidgetKind::Channel: {
        auto *w = static_cast<TZarvi_Channel1 *>(element);
        w->BoundChannel = nullptr;
        // The marker text and value used for a channel that is not connected.
        // DisconnectSchemeWidget uses a different pair (empty text, -2).
        w->SetValue(QStringLiteral("!!!"), 65535);
        break;
    }
    case SchemeWidgetKind::Sensor:
        static_cast<TZarvi_Sensor1 *>(element)->SetValue(QStringLiteral("!!!"), 65535);
        break;
    case SchemeWidgetKind::Switch1:
        static_cast<TZarvi_Switch1 *>(element)->SetState(-1);
        break;
    case SchemeWidgetKind::Switch2:
    case SchemeWidgetKind::Led3:
        // Switch2 and Led3 share the position panel's SetState.
        static_cast<TZarviPositionPanel *>(element)->SetState(-1);
        break;
    case SchemeWidgetKind::Led1:
        static_cast<TZarvi_Led1 *>(element)->SetState(-1);
        break;
    case SchemeWidgetKind::Led2:
        static_cast<TZarvi_Led2 *>(element)->SetState(-1);
        break;
    case SchemeWidgetKind::Fan: {
        auto *w = static_cast<TZarvi_Fan1 *>(element);
        // For a fan, reset clears only its three register links. Its state display is set only by
        // DisconnectSchemeWidget.
        w->BoundStateRegister = w->BoundStopRegister = w->BoundStartRegister = nullptr;
        break;
    }
    case SchemeWidgetKind::Slider: {
        auto *w = static_cast<TZarvi_Slider1 *>(element);
        w->BoundWriteRegister = w->BoundReadRegister = nullptr;
        w->SetPos(-1);
        break;
    }
    }
    element->setToolTip(notConnectedHint(kind));
}

// The third name that must be set before a widget is resolved: the channel name for the indicator,
// the register name for the fan, and the RegisterBinding's register name for every other kind.
QString thirdName(QWidget *element, SchemeWidgetKind kind)
{
    if (kind == SchemeWidgetKind::Channel)
        return static_cast<TZarvi_Channel1 *>(element)->ChnName();
    if (kind == SchemeWidgetKind::Fan)
        return static_cast<TZarvi_Fan1 *>(element)->RegName();
    return dynamic_cast<RegisterBinding *>(element)->RegName();
}

// Links the widget to the device when the device has what the widget names; false
// (nothing changed) otherwise.
bool resolveOn(QWidget *element, SchemeWidgetKind kind, KlDevice *d)
{
    // Each branch looks up everything it needs before it writes anything. When it returns false,
    // the links left by reset or by an earlier device stay as they are.
    switch (kind) {
    case SchemeWidgetKind::Channel: {
        auto *w = static_cast<TZarvi_Channel1 *>(element);
        const int count = d->Descriptor ? d->Descriptor->ChannelCount() : 0;
        // Channels are searched by name in index order, and the first channel with the widget's
        // name wins on this device.
        for (int i = 0; i < count; ++i) {
            KlChannel *ch = d->GetChannel(i);
            if (ch && ch->GetName() == w->ChnName()) {
                linkDevice(*w, d);
                w->BoundChannel = ch;
                w->setToolTip(channelHint(*w));
                return true;
            }
        }
        return false;
    }
    case SchemeWidgetKind::Fan: {
        auto *w = static_cast<TZarvi_Fan1 *>(element);
        Register *state = findRegister(d, w->RegID_State());
        Register *stop = findRegister(d, w->RegID_Stop());
        Register *start = findRegister(d, w->RegID_Start());
        if (!state || !stop || !start)
            return false;
        // Linking happens only after all three registers were found, so a partial match changes no
        // register.
        for (Register *r : {state, stop, start})
            linkRegister(r, d);
        w->BoundStateRegister = state;
        w->BoundStopRegister = stop;
        w->BoundStartRegister = start;
        linkDevice(*w, d);
        w->setToolTip(fanHint(*w));
        return true;
    }
    case SchemeWidgetKind::Slider: {
        auto *w = static_cast<TZarvi_Slider1 *>(element);
        // The single register has priority. The pair is tried only when RegID finds nothing, which
        // includes RegID -1. For example, RegID -1, RegWR 5 and RegRD 6 links the pair 5 and 6.
        if (Register *r = findRegister(d, w->RegID())) {
            linkRegister(r, d);
            w->BoundRegister = r;
            w->BoundWriteRegister = w->BoundReadRegister = nullptr;
        } else {
            Register *wr = findRegister(d, w->RegWR());
            Register *rd = findRegister(d, w->RegRD());
            if (!wr || !rd)
                return false;
            linkRegister(wr, d);
            linkRegister(rd, d);
            w->BoundRegister = nullptr;
            w->BoundWriteRegister = wr;
            w->BoundReadRegister = rd;
        }
        linkDevice(*w, d);
        w->setToolTip(sliderHint(*w));
        return true;
    }
    default: {
        auto *rb = dynamic_cast<RegisterBinding *>(element);
        Register *r = findRegister(d, rb->RegID());
        if (!r)
            return false;
        linkRegister(r, d);
        rb->BoundRegister = r;
        linkDevice(*rb, d);
        // The non-popup form: lines end in a plain line end.
        element->setToolTip(registerHint(*rb, false));
        if (auto *p = qobject_cast<TZarviPositionPanel *>(element))
            showPositions(p, r);
        return true;
    }
    }
}

}  // namespace

void ResolveSchemeWidget(QWidget *element, const KlDispatcher *dispatcher)
{
    const std::optional<SchemeWidgetKind> kind = SchemeWidgetKindOf(element);
    if (!kind)
        return;
    // The reset comes before the name check, so an element with an empty name, or resolved without
    // a dispatcher, ends up in the not-connected state with its hint.
    reset(element, *kind);
    auto *b = dynamic_cast<DeviceBinding *>(element);
    if (b->DomName().isEmpty() || b->DevName().isEmpty() || thirdName(element, *kind).isEmpty() || !dispatcher)
        return;
    // Every matching device that has the channel or registers replaces the links of the
    // one before: the last in the list wins.
    for (const auto &device : dispatcher->Devices) {
        KlDevice *d = device.get();
        // The names compare as whole strings. A device that matches but lacks the channel or
        // registers makes resolveOn return false, and the links from an earlier match stay.
        if (d->DomainName == b->DomName() && d->NameShort == b->DevName())
            resolveOn(element, *kind, d);
    }
}

void DisconnectSchemeWidget(QWidget *element)
{
    const std::optional<SchemeWidgetKind> kind = SchemeWidgetKindOf(element);
    if (!kind)
        return;
    // A slider is handled only by InitComp, position -1 and the hint. The stored names, ids and
    // register numbers below are not touched for it here.
    if (*kind == SchemeWidgetKind::Slider) {
        auto *w = static_cast<TZarvi_Slider1 *>(element);
        w->InitComp();
        w->SetPos(-1);
        element->setToolTip(notConnectedHint(*kind));
        return;
    }
    auto *b = dynamic_cast<DeviceBinding *>(element);
    b->SetDBID_DOM(-1);
    b->SetDBID_DEV(-1);
    b->SetDomName(QString());
    b->SetDevName(QString());
    b->BoundDomain = nullptr;
    b->BoundDevice = nullptr;
    b->BoundHandle = 0;
    switch (*kind) {
    case SchemeWidgetKind::Channel: {
        auto *w = static_cast<TZarvi_Channel1 *>(element);
        w->SetDBID_CHN(-1);
        w->SetChnName(QString());
        w->BoundChannel = nullptr;
        // Channel and sensor get an empty text and -2, not reset's marker.
        w->SetValue(QString(), -2);
        break;
    }
    case SchemeWidgetKind::Fan: {
        auto *w = static_cast<TZarvi_Fan1 *>(element);
        w->SetRegID_State(-1);
        w->SetRegID_Stop(-1);
        w->SetRegID_Start(-1);
        w->SetRegName(QString());
        w->BoundStateRegister = w->BoundStopRegister = w->BoundStartRegister = nullptr;
        w->SetStateState(-1);
        w->SetStateStop(-1);
        w->SetStateStart(-1);
        break;
    }
    default: {
        auto *rb = dynamic_cast<RegisterBinding *>(element);
        rb->SetRegID(-1);
        rb->SetRegName(QString());
        rb->BoundRegister = nullptr;
        // Every other register kind goes through reset again, which clears the links once more and
        // sets state -1. The hint set after the switch replaces reset's hint with the same text.
        if (*kind == SchemeWidgetKind::Sensor)
            static_cast<TZarvi_Sensor1 *>(element)->SetValue(QString(), -2);
        else
            reset(element, *kind);
        break;
    }
    }
    element->setToolTip(notConnectedHint(*kind));
}

void BindSchemeChannel(QWidget *element, KlChannel *channel)
{
    auto *w = qobject_cast<TZarvi_Channel1 *>(element);
    // A widget that is not a channel indicator, a null channel, or a channel without a device
    // returns without any change.
    if (!w || !channel || !channel->Device)
        return;
    KlDevice *d = channel->Device;
    KlDomain *domain = d->Domain;
    // A device without a domain leaves the domain name empty and its id -1.
    w->SetDomName(domain ? domain->Name : QString());
    w->SetDevName(d->NameShort);
    w->SetChnName(channel->GetName());
    linkDevice(*w, d);
    w->BoundChannel = channel;
    // The hint is built after the three names are set, so it shows the new names.
    w->setToolTip(channelHint(*w));
    w->SetDBID_DOM(domain ? domain->DomainIdx : -1);
    w->SetDBID_DEV(d->DeviceIdx);
    w->SetDBID_CHN(channel->ChannelIdx);
}

// The entry's port numbers are looked up in the device. The widget stores the found register's
// REG_ID, not the entry's number. The device links, ids and names are written only after every
// lookup has succeeded, so a false result leaves the widget unchanged.
bool BindSchemeEntry(QWidget *element, const SchemeDatEntry &entry, KlDevice *d)
{
    const std::optional<SchemeWidgetKind> kind = SchemeWidgetKindOf(element);
    if (!kind || *kind == SchemeWidgetKind::Channel || !d)
        return false;
    auto *b = dynamic_cast<DeviceBinding *>(element);
    if (*kind == SchemeWidgetKind::Fan) {
        auto *w = static_cast<TZarvi_Fan1 *>(element);
        Register *state = findRegister(d, entry.PortState);
        Register *stop = findRegister(d, entry.PortStop);
        Register *start = findRegister(d, entry.PortStart);
        if (!state || !stop || !start)
            return false;
        for (Register *r : {state, stop, start})
            linkRegister(r, d);
        w->BoundStateRegister = state;
        w->BoundStopRegister = stop;
        w->BoundStartRegister = start;
        w->SetRegID_State(state->REG_ID);
        w->SetRegID_Stop(stop->REG_ID);
        w->SetRegID_Start(start->REG_ID);
        w->SetRegName(entry.Name);
    } else if (*kind == SchemeWidgetKind::Slider) {
        auto *w = static_cast<TZarvi_Slider1 *>(element);
        // One kind of link at a time: a single register clears a pair and a pair the
        // single register, so the choice made here is the one that counts.
        if (entry.Port != -1) {
            Register *r = findRegister(d, entry.Port);
            if (!r)
                return false;
            linkRegister(r, d);
            w->BoundRegister = r;
            w->BoundWriteRegister = w->BoundReadRegister = nullptr;
            w->SetRegID(r->REG_ID);
            w->SetRegWR(-1);
            w->SetRegRD(-1);
        } else {
            // findRegister would also reject -1. The explicit check gives a pair with a missing
            // half the same false result before any lookup.
            if (entry.PortWR == -1 || entry.PortRD == -1)
                return false;
            Register *wr = findRegister(d, entry.PortWR);
            Register *rd = findRegister(d, entry.PortRD);
            if (!wr || !rd)
                return false;
            linkRegister(wr, d);
            linkRegister(rd, d);
            w->BoundRegister = nullptr;
            w->BoundWriteRegister = wr;
            w->BoundReadRegister = rd;
            w->SetRegID(-1);
            w->SetRegWR(wr->REG_ID);
            w->SetRegRD(rd->REG_ID);
        }
        w->SetRegName(entry.Name);
    } else {
        Register *r = findRegister(d, entry.Port);
        if (!r)
            return false;
        linkRegister(r, d);
        auto *rb = dynamic_cast<RegisterBinding *>(element);
        rb->BoundRegister = r;
        rb->SetRegID(r->REG_ID);
        rb->SetRegName(entry.Name);
        // A position panel takes the entry's name as its caption and rebuilds its positions from
        // the register's items.
        if (auto *p = qobject_cast<TZarviPositionPanel *>(element)) {
            p->SetCaptionText(entry.Name);
            showPositions(p, r);
        }
    }
    linkDevice(*b, d);
    KlDomain *domain = d->Domain;
    b->SetDBID_DOM(domain ? domain->DomainIdx : -1);
    b->SetDBID_DEV(d->DeviceIdx);
    b->SetDomName(domain ? domain->Name : QString());
    b->SetDevName(d->NameShort);
    // Hints made here use the popup's line form, unlike resolveOn's.
    switch (*kind) {
    case SchemeWidgetKind::Fan: element->setToolTip(fanHint(*static_cast<TZarvi_Fan1 *>(element))); break;
    case SchemeWidgetKind::Slider: element->setToolTip(sliderHint(*static_cast<TZarvi_Slider1 *>(element))); break;
    default: element->setToolTip(registerHint(*dynamic_cast<RegisterBinding *>(element), true)); break;
    }
    return true;
}

bool FollowSchemeDevice(QWidget *element, const KlDevice &device, KlDomain &domain)
{
    const std::optional<SchemeWidgetKind> kind = SchemeWidgetKindOf(element);
    // A non-widget gives a null b and returns false before the *kind below is used.
    auto *b = kind ? dynamic_cast<DeviceBinding *>(element) : nullptr;
    // Widgets are matched by the handle stored at link time. The device and register links stay as
    // they are, and only the domain pointer, name and id follow the device.
    if (!b || b->BoundHandle != device.Handle)
        return false;
    b->SetDomName(domain.Name);
    b->SetDBID_DOM(domain.DomainIdx);
    b->BoundDomain = &domain;
    // The hint is rebuilt because it shows the domain name just changed.
    switch (*kind) {
    case SchemeWidgetKind::Channel: element->setToolTip(channelHint(*static_cast<TZarvi_Channel1 *>(element))); break;
    case SchemeWidgetKind::Fan: element->setToolTip(fanHint(*static_cast<TZarvi_Fan1 *>(element))); break;
    case SchemeWidgetKind::Slider: element->setToolTip(sliderHint(*static_cast<TZarvi_Slider1 *>(element))); break;
    default: element->setToolTip(registerHint(*dynamic_cast<RegisterBinding *>(element), false)); break;
    }
    return true;
}

void DropSchemeCommands(const std::vector<QWidget *> &elements)
{
    // Elements without a command are skipped. What Take returns is discarded, so nothing is sent.
    for (QWidget *w : elements)
        if (PendingCommand *c = SchemeCommandOf(w))
            c->Take();
}
