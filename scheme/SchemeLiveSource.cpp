#include "scheme/SchemeLiveSource.h"

#include "core/ComPort.h"
#include "core/Managers.h"
#include "core/ModelViews.h"
#include "core/StoreValue.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "scheme/SchemeBinding.h"
#include "scheme/Zarvi_Channel1.h"
#include "scheme/Zarvi_Fan1.h"
#include "scheme/Zarvi_Led1.h"
#include "scheme/Zarvi_Led2.h"
#include "scheme/Zarvi_Led3.h"
#include "scheme/Zarvi_Sensor1.h"
#include "scheme/Zarvi_Slider1.h"
#include "scheme/Zarvi_Switch1.h"
#include "scheme/Zarvi_Switch2.h"
#include "comm/WorkerFlags.h"

#include <algorithm>
#include <cstring>

namespace {

// The devices of the model at this moment. A widget's links are raw pointers into the
// model, which may have been changed since they were made: a device is found by the
// bound handle, which no other device ever gets (an address is reused by the next device
// made), and a register or channel link is used only once it is found among that
// device's own (nothing is read through a link before).
class LiveModel {
public:
    explicit LiveModel(const KlDispatcher *dispatcher) : dispatcher_(dispatcher) {}
    KlDevice *Device(const DeviceBinding &b) const
    {
        KlDevice *d = dispatcher_ && b.BoundHandle ? dispatcher_->FindDevice(b.BoundHandle) : nullptr;
        return d == b.BoundDevice ? d : nullptr;
    }
    static bool Holds(const KlDevice *d, const Register *r)
    {
        if (!d || !r || !d->Descriptor)
            return false;
        for (const auto &x : d->Descriptor->Registers)
            if (x.get() == r)
                return true;
        return false;
    }
    static bool Holds(const KlDevice *d, const KlChannel *c)
    {
        if (!d || !c)
            return false;
        for (const auto &x : d->Channels)
            if (x.get() == c)
                return true;
        return false;
    }

private:
    const KlDispatcher *dispatcher_;
};

SchemeDeviceLine lineOf(const KlDevice &d)
{
    SchemeDeviceLine l;
    l.Handle = d.Handle;
    l.Name = d.NameShort;
    l.Kind = d.ConnectionKind;
    l.Address = d.RsAddress;
    l.WaitInterval = d.WaitInterval;
    if (d.ConnectionKind == ConnectKind::Serial) {
        // A port name without a number of 1 or more has no link.
        const int n = d.ComPortNumber();
        if (n >= 1 && n < PortTable::Count)
            l.Port = d.Hooks && d.Hooks->PortRecord ? d.Hooks->PortRecord(n) : d.Port;
    } else if (d.ConnectionKind == ConnectKind::Ethernet) {
        bool ok = false;
        const int port = d.ETH_Port.trimmed().toInt(&ok);
        l.TcpPort = ok && port > 0 && port <= 65535 ? port : 0;
        l.Ip = d.ETH_IP.trimmed().toLatin1();
    }
    return l;
}

SchemeRegisterData dataOf(const Register &r)
{
    SchemeRegisterData s;
    s.Present = true;
    s.RegId = r.REG_ID;
    s.StoredType = r.StoredType;
    s.Divider = r.Divider;
    s.OrderHi = r.OrderHi;
    s.FormatIntel = r.FormatIntel;
    s.Size = r.Size;
    for (const auto &item : r.Items)
        s.ItemValues.push_back(item->ITEM_VALUE);
    return s;
}

SchemeReadItem readItem(QWidget *w, SchemeWidgetKind kind, const LiveModel &model)
{
    SchemeReadItem item;
    item.Kind = kind;
    KlDevice *d = model.Device(*dynamic_cast<DeviceBinding *>(w));
    if (!d)
        return item;
    const auto linkRegister = [&](int slot, const Register *r) {
        if (LiveModel::Holds(d, r))
            item.Regs[slot] = dataOf(*r);
    };
    switch (kind) {
    case SchemeWidgetKind::Channel: {
        KlChannel *ch = static_cast<TZarvi_Channel1 *>(w)->BoundChannel;
        if (!LiveModel::Holds(d, ch))
            return item;
        // The channel's register is the one whose address is the channel's.
        if (const Register *r = d->Descriptor ? d->Descriptor->FindRegister(ch->RegisterAddress) : nullptr)
            item.Regs[0] = dataOf(*r);
        item.RangeHi = ch->WorkingRangeHi;
        item.RangeLo = ch->WorkingRangeLo;
        break;
    }
    case SchemeWidgetKind::Fan: {
        auto *f = static_cast<TZarvi_Fan1 *>(w);
        linkRegister(0, f->BoundStateRegister);
        linkRegister(1, f->BoundStopRegister);
        linkRegister(2, f->BoundStartRegister);
        break;
    }
    case SchemeWidgetKind::Slider: {
        auto *s = static_cast<TZarvi_Slider1 *>(w);
        // The single register wins over the pair.
        linkRegister(0, s->BoundRegister ? s->BoundRegister : s->BoundReadRegister);
        break;
    }
    default:
        linkRegister(0, dynamic_cast<RegisterBinding *>(w)->BoundRegister);
        break;
    }
    item.Linked = true;
    item.Line = lineOf(*d);
    return item;
}

int itemValueAt(const Register *r, int index)
{
    const ValItem *v = r->GetItem(index);
    return v ? v->ITEM_VALUE : -1;
}

SchemeWriteItem writeItem(QWidget *w, SchemeWidgetKind kind, const PendingCommand::Command &cmd, const LiveModel &model)
{
    SchemeWriteItem item;
    item.CommandValue = cmd.Value;
    item.CommandPart = cmd.Part;
    KlDevice *d = model.Device(*dynamic_cast<DeviceBinding *>(w));
    const Register *r = nullptr;
    int32_t value = 0;
    switch (kind) {
    case SchemeWidgetKind::Switch1:
    case SchemeWidgetKind::Switch2:
        // The named value at the chosen position, -1 (0xFFFF) when there is none.
        r = dynamic_cast<RegisterBinding *>(w)->BoundRegister;
        if (LiveModel::Holds(d, r))
            value = itemValueAt(r, cmd.Value);
        break;
    case SchemeWidgetKind::Fan: {
        // The command's value is the index of the named value for the pressed button.
        auto *f = static_cast<TZarvi_Fan1 *>(w);
        r = cmd.Part == TZarvi_Fan1::StopPart ? f->BoundStopRegister
            : cmd.Part == TZarvi_Fan1::StartPart ? f->BoundStartRegister
                                                 : nullptr;
        if (LiveModel::Holds(d, r))
            value = itemValueAt(r, cmd.Value);
        break;
    }
    case SchemeWidgetKind::Slider: {
        // The position is what the slider shows: written as the register stores it.
        auto *s = static_cast<TZarvi_Slider1 *>(w);
        r = s->BoundRegister ? s->BoundRegister : s->BoundWriteRegister;
        value = cmd.Value;
        item.SetPoint = true;
        break;
    }
    default:
        return item;
    }
    if (!LiveModel::Holds(d, r))
        return item;
    if (item.SetPoint)
        item.Reg = dataOf(*r);
    item.Linked = true;
    item.Line = lineOf(*d);
    item.RegId = r->REG_ID;
    item.StoredType = r->StoredType;
    item.Value = value;
    item.Text = r->TextValue;
    return item;
}

}  // namespace

TSchemeLiveSource::TSchemeLiveSource(std::function<std::vector<QWidget *>()> activeElements, QObject *parent)
    : QObject(parent), activeElements_(std::move(activeElements))
{
}

void TSchemeLiveSource::TakeSnapshot(SchemeSnapshot &out)
{
    widgets_.clear();
    dropsAtSnapshot_ = drops_;
    out.SettingsPath = SettingsIniPath;
    const bool admin = SchemeAdminMode;
    const LiveModel model(KlDispatcher::Current());
    for (QWidget *w : activeElements_()) {
        const std::optional<SchemeWidgetKind> kind = SchemeWidgetKindOf(w);
        if (!kind)
            continue;
        const uint64_t handle = ++nextHandle_;
        widgets_[handle] = w;
        if (PendingCommand *c = SchemeCommandOf(w))
            if (const auto cmd = c->Take(); cmd && admin) {
                out.Writes.push_back(writeItem(w, *kind, *cmd, model));
                out.Writes.back().Widget = handle;
            }
        out.Reads.push_back(readItem(w, *kind, model));
        out.Reads.back().Widget = handle;
    }
}

void TSchemeLiveSource::Show(const SchemeShow &show)
{
    const auto it = widgets_.find(show.Widget);
    if (it == widgets_.end() || !it->second)
        return;
    QWidget *w = it->second;
    if (show.Device) {
        // Read from a device deleted, or unbound from the widget, while the answer was on
        // its way: the answer is no longer the widget's.
        const KlDispatcher *disp = KlDispatcher::Current();
        const auto *b = dynamic_cast<const DeviceBinding *>(w);
        if (!b || b->BoundHandle != show.Device || !disp || !disp->FindDevice(show.Device))
            return;
    }
    const int state = show.State[0];
    switch (show.Kind) {
    case SchemeWidgetKind::Channel:
        if (auto *c = qobject_cast<TZarvi_Channel1 *>(w))
            c->SetValue(show.Text, state);
        break;
    case SchemeWidgetKind::Sensor:
        if (auto *s = qobject_cast<TZarvi_Sensor1 *>(w))
            s->SetValue(show.Text, state);
        break;
    case SchemeWidgetKind::Switch1:
        if (auto *s = qobject_cast<TZarvi_Switch1 *>(w))
            s->SetState(state);
        break;
    case SchemeWidgetKind::Switch2:
    case SchemeWidgetKind::Led3:
        if (auto *p = qobject_cast<TZarviPositionPanel *>(w))
            p->SetState(state);
        break;
    case SchemeWidgetKind::Led1:
        if (auto *l = qobject_cast<TZarvi_Led1 *>(w))
            l->SetState(state);
        break;
    case SchemeWidgetKind::Led2:
        if (auto *l = qobject_cast<TZarvi_Led2 *>(w))
            l->SetState(state);
        break;
    case SchemeWidgetKind::Fan:
        if (auto *f = qobject_cast<TZarvi_Fan1 *>(w)) {
            f->SetStateState(show.State[0]);
            f->SetStateStop(show.State[1]);
            f->SetStateStart(show.State[2]);
        }
        break;
    case SchemeWidgetKind::Slider:
        if (auto *s = qobject_cast<TZarvi_Slider1 *>(w))
            s->SetPos(state);
        break;
    }
}

void TSchemeLiveSource::WriteMade(const SchemeWriteOutcome &outcome)
{
    // A command the device did not take is not its value: the description keeps what it
    // had, and the widget shows what the device holds when the read pass reaches it.
    if (outcome.Result != SchemeIoResult::Done)
        return;
    const KlDispatcher *disp = KlDispatcher::Current();
    KlDevice *d = disp ? disp->FindDevice(outcome.DeviceHandle) : nullptr;
    Register *r = d && d->Descriptor ? d->Descriptor->FindRegister(outcome.RegId) : nullptr;
    if (!r)
        return;
    if (outcome.Words.empty()) {
        r->SetValue(outcome.Value);
        return;
    }
    // A set-point: the value of the register's type that the words written make.
    uint16_t w[4] = {};
    std::copy_n(outcome.Words.begin(), std::min<size_t>(outcome.Words.size(), 4), w);
    const uint64_t raw = RegisterDecode::Assemble(r->StoredType, r->OrderHi, r->FormatIntel, w);
    switch (r->StoredType) {
    case RegInt32:
        r->SetInt32Value(int32_t(uint32_t(raw)));
        break;
    case RegUInt32:
        r->SetUInt32Value(uint32_t(raw));
        break;
    case RegFloat: {
        const uint32_t bits = uint32_t(raw);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        r->SetFloatValue(f);
        break;
    }
    case RegDouble: {
        double x;
        std::memcpy(&x, &raw, sizeof x);
        r->SetDoubleValue(x);
        break;
    }
    default:
        r->SetValue(int32_t(uint16_t(raw)));
        break;
    }
}

void TSchemeLiveSource::RefreshEnded(const std::vector<SchemeWriteItem> &unreached)
{
    if (!SchemeAdminMode || drops_ != dropsAtSnapshot_)
        return;
    for (const SchemeWriteItem &item : unreached) {
        const auto it = widgets_.find(item.Widget);
        if (it == widgets_.end() || !it->second)
            continue;
        PendingCommand *c = SchemeCommandOf(it->second);
        if (c && !c->IsPending())
            c->Mark(item.CommandValue, item.CommandPart);
    }
}

void TSchemeLiveSource::DropCommands(const std::vector<QWidget *> &elements)
{
    ++drops_;
    DropSchemeCommands(elements);
}
