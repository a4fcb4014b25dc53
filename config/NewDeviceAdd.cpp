/*
 * Turns the new-device dialog's fields into a device of the model. The dispatcher first makes the
 * device and its row; finishDevice then gives it its fields and connection settings, stores its
 * and its channels' rows, adds its tree nodes and starts polling. When the database refuses the
 * row, the engine may still store it later. StoredDeviceCompletions keeps such devices by row key
 * and retries them, first on the next event-loop turn and then on a timer, until their fields and
 * rows are stored. The helpers in the anonymous namespace serve both paths, so a device completed
 * late gets the same fields, settings and nodes as one added at once.
 */
#include "config/NewDeviceAdd.h"

#include "config/PanelHost.h"
#include "config/PanelKit.h"
#include "core/ComPort.h"
#include "core/Db.h"
#include "core/DbMaintenance.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"

#include <algorithm>
#include <climits>
#include <mutex>

namespace {

// The steps of an add after the device's row: its fields, settings, channels and nodes.
KlDevice *finishDevice(PanelHost &host, KlDevice *d, KlDomain *domain, const TNDAForm::Fields &f, bool select);

}  // namespace

// Returns null when there is no dispatcher or domain, when the domain is being deleted, or when
// the dispatcher makes no device. The error box and the late-store registration appear only for a
// type id other than 0 and INT_MAX, because only then is the refusal the row's write.
KlDevice *AddNewDevice(PanelHost &host, KlDomain *domain, const TNDAForm::Fields &f, std::function<void(int key)> storedLate,
                       std::function<void(int key)> leftAtEnd)
{
    KlDispatcher *dispatcher = host.Dispatcher();
    if (!dispatcher || !domain)
        return nullptr;
    // The dialog waited for the person: the domain's deletion may have begun meanwhile.
    if (TreeRowsDeletionUnderWay(TreeRowsDeletion::Kind::Domain, domain->DomainIdx)) {
        MsgBox::Show(MsgBox::Warning, MsgBox::Ok, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                     LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgDeviceNotAddedDomainDeleted"),
                              QStringLiteral("Прибор не добавлен: домен удаляется")));
        return nullptr;
    }
    const ConnectKind kind = f.ConnectType;
    // Only a bus-line kind keeps the bus address. A file device given bus address 5, for example,
    // is made with 0.
    const int address = IsModbusLine(kind) ? f.BusAddress : 0;
    // Key 0 here; the completion path passes the stored row's key to this call instead.
    KlDevice *d = dispatcher->AddDevice(0, f.TypeId, uint16_t(address), domain, true);
    if (!d && f.TypeId != 0 && f.TypeId != INT_MAX) {
        // A type the dispatcher takes: what failed is the device's row.
        if (storedLate)
            TheDatabase.WhenLastWriteStoredLate(QStringLiteral("INSERT INTO DEVICE"), std::move(storedLate), std::move(leftAtEnd));
        // The engine's refusal text, when there is one, is added to the message after ". ".
        const QString refusal = TheDatabase.TakeWriteRefusal();
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                     LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgDeviceNotAdded"),
                              QStringLiteral("Прибор не добавлен: ошибка записи в базу данных"))
                         + (refusal.isEmpty() ? QString() : QStringLiteral(". ") + refusal));
    }
    if (!d)
        return nullptr;
    // Passing true makes the new device's node selected.
    return finishDevice(host, d, domain, f, true);
}

namespace {

// The add's fields, connection settings and channels' intervals given to the model's
// device; false when its settings section could not be written.
bool applyFields(PanelHost &host, KlDevice *d, const TNDAForm::Fields &f)
{
    const ConnectKind kind = f.ConnectType;
    const int address = IsModbusLine(kind) ? f.BusAddress : 0;
    d->ConnectionKind = kind;
    d->SetShortName(f.Name);
    d->SetDescription(f.Description);
    d->PeriodRequest = f.RequestInterval;
    d->Countdown = f.RequestInterval;
    d->RsAddress = address;
    d->WaitInterval = f.WaitInterval;
    d->SetSerial(f.Serial);

    {
        IniFile ini(SettingsIniPath);
        // All keys go to the device's own section. ConnectType is stored as the kind's index, and
        // each kind then writes only its own keys; the simulated kind writes no more.
        const QString s = d->SectionName();
        ini.WriteInteger(s, QStringLiteral("ConnectType"), ConnectKindIndex(kind));
        switch (kind) {
        case ConnectKind::Serial:
            d->PortName = f.Port;
            ini.WriteString(s, QStringLiteral("COM_Port"), f.Port);
            ini.WriteInteger(s, QStringLiteral("COM_Net"), address);
            break;
        case ConnectKind::Ethernet:
            d->ETH_IP = f.EthIp;
            d->ETH_Port = f.EthPort;
            ini.WriteString(s, QStringLiteral("ETH_IP"), f.EthIp);
            ini.WriteString(s, QStringLiteral("ETH_Port"), f.EthPort);
            ini.WriteInteger(s, QStringLiteral("COM_Net"), address);
            break;
        case ConnectKind::File:
            ini.WriteString(s, QStringLiteral("File_PathData"), f.FilePath);
            break;
        case ConnectKind::Ftp:
            ini.WriteString(s, QStringLiteral("FTP_IP"), f.FtpIp);
            ini.WriteString(s, QStringLiteral("FTP_Login"), f.FtpLogin);
            ini.WriteString(s, QStringLiteral("FTP_Password"), f.FtpPassword);
            ini.WriteString(s, QStringLiteral("FTP_Path"), f.FtpPath);
            break;
        case ConnectKind::Simulated:
            break;
        }
        // A failed write is logged and stops here: the port record, channel intervals, rows and
        // nodes are skipped. finishDevice still returns the device, while a completion waits and
        // tries again.
        if (!ini.UpdateFile()) {
            TheAppLog.WriteLog(QStringLiteral("Device %1: its connection settings could not be written.").arg(d->DeviceIdx));
            return false;
        }
    }
    // A serial device uses the record of its port, read again; the others record 0.
    d->Port = host.PortRecord(kind == ConnectKind::Serial ? std::max(d->ComPortNumber(), 0) : 0);
    if (kind == ConnectKind::Serial && d->Port) {
        d->Port->Reload(SettingsIniPath);
        d->Port->CloseWhenFree();
    }
    // A device polled by mass request leaves its channels' intervals as they are. Otherwise every
    // channel takes the device's period, countdown and wait.
    if (!d->MassRequest)
        for (int i = 0; i < d->ChannelCount(); ++i)
            if (KlChannel *c = d->GetChannel(i)) {
                c->RequestInterval = d->PeriodRequest;
                c->Countdown = d->PeriodRequest;
                c->WaitInterval = d->WaitInterval;
            }
    return true;
}

// The device's row and its channels' rows and settings written; true when all are stored.
bool storeRows(KlDevice *d)
{
    // Every channel is tried, even after a failure. The result is true only if the device and
    // every channel saved and each channel has a row key.
    bool ok = d->SaveSettings();
    for (int i = 0; i < d->ChannelCount(); ++i) {
        KlChannel *c = d->GetChannel(i);
        if (!c)
            continue;
        // An insert the engine kept and stored late has a row already: a second would be
        // another channel.
        if (c->ChannelIdx == 0)
            (void)TheDatabase.LoadChannel(c);
        // SaveSettings comes first in the && so that an earlier failure does not skip this
        // channel's save.
        ok = c->SaveSettings() && ok;
        // A channel that still has no row key counts as not stored.
        ok = ok && c->ChannelIdx != 0;
    }
    return ok;
}

// The device's node and its shown channels' nodes under its domain's, and its channels'
// chart colours.
void showNodes(PanelHost &host, KlDevice *d, KlDomain *domain, bool select)
{
    // With no domain node there are no device or channel nodes, but every channel still gets a
    // chart colour.
    TreeNodeView *domainNode = host.DomainNode(domain);
    TreeNodeView *deviceNode = domainNode ? host.AddChildNode(domainNode, d->NameShort) : nullptr;
    if (deviceNode) {
        d->BindNode(deviceNode);
        deviceNode->SetImage(2);
    }
    {
        IniFile ini(SettingsIniPath);
        for (int i = 0; i < d->ChannelCount(); ++i) {
            KlChannel *c = d->GetChannel(i);
            if (!c)
                continue;
            // A hidden channel gets no node but still gets a colour. All colours are written in
            // one update of the file.
            if (!c->GetHide() && deviceNode)
                if (TreeNodeView *node = host.AddChildNode(deviceNode, c->GetName()))
                    c->BindNode(node);
            ini.WriteInteger(c->SectionName(), QStringLiteral("ColorChartCh"), RandomChartColour());
        }
        ini.UpdateFile();
    }
    if (deviceNode && select)
        host.SelectNode(deviceNode, true);
}

// Only while polling runs. The device starts with a full countdown and state 0, and every queue
// flag is cleared, so it is not taken as already queued.
void startPolling(PanelHost &host, KlDevice *d)
{
    if (!host.PollingRuns())
        return;
    d->Countdown = d->PeriodRequest;
    d->SetState(0);
    d->InRtuQueue = false;
    d->InEthQueue = false;
    d->InImportQueue = false;
    // Channels carry only the serial and Ethernet flags; the import flag is kept on the device
    // alone.
    for (auto &c : d->Channels) {
        c->InRtuQueue = false;
        c->InEthQueue = false;
    }
    d->StartRequest();
}

// The device is returned whatever the steps give. If the fields fail, rows, nodes and polling are
// skipped; a failed row store still shows the nodes and starts polling.
KlDevice *finishDevice(PanelHost &host, KlDevice *d, KlDomain *domain, const TNDAForm::Fields &f, bool select)
{
    if (!applyFields(host, d, f))
        return d;
    (void)storeRows(d);
    showNodes(host, d, domain, select);
    startPolling(host, d);
    return d;
}

}  // namespace

StoredDeviceCompletions::StoredDeviceCompletions(std::function<PanelHost *()> host, QObject *parent)
    : QObject(parent), host_(std::move(host))
{
    // A retry every 250 ms. Add starts the timer, and tryAll stops it once no entry is left.
    retry_.setInterval(250);
    connect(&retry_, &QTimer::timeout, this, &StoredDeviceCompletions::tryAll);
}

// Each entry still pending at destruction is written to the log as a loss.
StoredDeviceCompletions::~StoredDeviceCompletions()
{
    for (const Entry &e : entries_)
        TheAppLog.WriteLoss(QStringLiteral("Device %1 (\"%2\"), stored after all, is left incomplete at the end: the name, "
                                           "settings and channels' rows given when it was added are not all stored.")
                                .arg(e.key)
                                .arg(e.fields.Name));
}

// Key 0 and a key already pending are ignored, so Add(17, …) twice keeps one entry.
void StoredDeviceCompletions::Add(int key, int domainKey, const TNDAForm::Fields &fields)
{
    if (key == 0 || Pending(key))
        return;
    entries_.push_back({key, domainKey, fields});
    // Not within the settling of the write that stored the row: these are writes too.
    QTimer::singleShot(0, this, &StoredDeviceCompletions::tryAll);
    retry_.start();
}

bool StoredDeviceCompletions::Pending(int key) const
{
    return std::any_of(entries_.begin(), entries_.end(), [key](const Entry &e) { return e.key == key; });
}

void StoredDeviceCompletions::NameLeftAtEnd(int key, const TNDAForm::Fields &fields)
{
    TheAppLog.WriteLoss(QStringLiteral("Device %1 (\"%2\") was stored after all as the database closed: the name, settings "
                                       "and channels' rows given when it was added are not stored.")
                            .arg(key)
                            .arg(fields.Name));
}

// Without a host, every entry waits. Done and Dropped entries are removed, and each waiting entry
// is logged once, the first time it waits.
void StoredDeviceCompletions::tryAll()
{
    PanelHost *host = host_ ? host_() : nullptr;
    for (auto it = entries_.begin(); it != entries_.end();) {
        const Outcome outcome = host ? complete(*host, *it) : Outcome::Waiting;
        if (outcome == Outcome::Waiting) {
            if (!it->toldWaiting) {
                it->toldWaiting = true;
                TheAppLog.WriteLog(QStringLiteral("Device %1, stored after all, is not complete yet: its name, settings and "
                                                  "channels' rows are written when the database engine takes writes again.")
                                       .arg(it->key));
            }
            ++it;
        } else {
            it = entries_.erase(it);
        }
    }
    if (entries_.empty())
        retry_.stop();
}

// The checks run in order: no dispatcher or root means wait; a missing or deleting domain means
// drop; an engine taking no writes means wait. Then the device is found or made, given its fields
// once, and its rows are stored.
StoredDeviceCompletions::Outcome StoredDeviceCompletions::complete(PanelHost &host, Entry &e)
{
    KlDispatcher *dispatcher = host.Dispatcher();
    // The domain is looked up before the root is checked, but a null root gives a null domain, and
    // the next check returns Waiting before the domain is used.
    KlDomain *domain = host.RootDomain() ? host.RootDomain()->FindDomain(e.domainKey) : nullptr;
    if (!dispatcher || !host.RootDomain())
        return Outcome::Waiting;
    if (!domain) {
        TheAppLog.WriteLog(QStringLiteral("Device %1, stored after all, not completed: its domain %2 is gone.").arg(e.key).arg(e.domainKey));
        return Outcome::Dropped;
    }
    // The domain's deletion under way takes the row along when it commits.
    if (TreeRowsDeletionUnderWay(TreeRowsDeletion::Kind::Domain, e.domainKey)) {
        TheAppLog.WriteLog(QStringLiteral("Device %1, stored after all, not shown: domain %2 is being deleted.").arg(e.key).arg(e.domainKey));
        return Outcome::Dropped;
    }
    // Every write would be refused until the engine returns.
    if (TheDatabase.WriteLeftWithEngine())
        return Outcome::Waiting;
    // The device may already exist, read in by a rebuild that took the row as the add first wrote
    // it.
    KlDevice *d = dispatcher->FindDeviceByKey(e.key);
    bool made = false;
    if (!d) {
        const int address = IsModbusLine(e.fields.ConnectType) ? e.fields.BusAddress : 0;
        // Last in its domain, as the add would have put it.
        const int order = dispatcher->NextTreeOrder(domain);
        // A device made here by the completion is added with the row's own key.
        d = dispatcher->AddDevice(e.key, e.fields.TypeId, uint16_t(address), domain, false);
        if (!d) {
            TheAppLog.WriteLog(QStringLiteral("Device %1, stored after all, not completed: device type %2 is not valid.")
                                   .arg(e.key)
                                   .arg(e.fields.TypeId));
            return Outcome::Dropped;
        }
        d->TreeOrder = order;
        made = true;
        TheAppLog.WriteLog(QStringLiteral("Device %1 added after all: its row was stored when the database engine returned.").arg(e.key));
    }
    // A rebuild meanwhile read the row as the add first wrote it: that device is made whole
    // in place. The fields go once to each device object, so that an edit made since is kept.
    if (d != e.madeOn) {
        // If the fields fail, madeOn stays unset, so the next try gives them again.
        if (!applyFields(host, d, e.fields))
            return Outcome::Waiting;
        e.madeOn = d;
        // Only a device made here needs nodes and polling; its node is not selected. A device from
        // a rebuild already has a node, so only its text is refreshed with the new short name and
        // its status.
        if (made) {
            showNodes(host, d, domain, false);
            startPolling(host, d);
        } else if (d->Node) {
            d->Node->SetText(d->NameShort + d->StatusText);
        }
    }
    // Rows are tried on each pass until every one is stored.
    if (!storeRows(d))
        return Outcome::Waiting;
    if (e.toldWaiting)
        TheAppLog.WriteLog(QStringLiteral("Device %1, stored after all, is complete now.").arg(e.key));
    return Outcome::Done;
}
