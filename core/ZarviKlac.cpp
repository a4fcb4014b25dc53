#include "core/ZarviKlac.h"

#include "core/Db.h"
#include "core/DbMaintenance.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/Tools.h"
#include "platform/IniFile.h"

#include <algorithm>
#include <climits>

namespace {

KlDispatcher *currentDispatcher = nullptr;
IniFile *sharedSettings = nullptr;

}  // namespace

SettingsReadScope::SettingsReadScope() : previous_(sharedSettings)
{
    if (!sharedSettings) {
        own_ = std::make_unique<IniFile>(SettingsIniPath);
        sharedSettings = own_.get();
    }
}

SettingsReadScope::~SettingsReadScope()
{
    if (own_) {
        own_->UpdateFile();
        sharedSettings = previous_;
    }
}

IniFile *SettingsReadScope::Current() { return sharedSettings; }

// ---- domains -------------------------------------------------------------------------

KlDomain::KlDomain(int key, const QString &name, const QString &description, int treeOrder)
    : DomainIdx(key), TreeOrder(treeOrder), Name(name), Description(description)
{
}

KlDomain::~KlDomain()
{
    // Destruction never touches tree nodes: the tree may be gone already.
    Node = nullptr;
    std::vector<std::unique_ptr<KlDomain>> old;
    old.swap(Domains);
    for (auto &domain : old)
        dispose(std::move(domain), false);
}

bool KlDomain::LoadDomains()
{
    ClearDomains();
    auto query = TheDatabase.NewQuery(TheDatabase.ReadTransaction2.get());
    if (!query) {
        TheAppLog.WriteLog(QStringLiteral("Domains not loaded: the database is not open."));
        return false;
    }
    bool ok = query->Query(QStringLiteral("SELECT DOMAIN_IDX, NAME, DESCRIPTION, TREE_ORDER FROM DOMAINS ORDER BY TREE_ORDER"));
    if (ok) {
        while (query->Fetch())
            AddDomain(query->AsInt(0), TrimRight(query->AsText(1)), TrimRight(query->AsText(2)), query->AsInt(3));
    } else {
        TheAppLog.WriteLog(QStringLiteral("Domains not loaded: ") + query->LastError());
    }
    query.reset();
    // A snapshot transaction left active would hide later changes from the next load.
    if (TheDatabase.ReadTransaction2 && TheDatabase.ReadTransaction2->Active())
        TheDatabase.ReadTransaction2->Commit();
    return ok;
}

KlDomain *KlDomain::AddDomain(int key, const QString &name, const QString &description, int treeOrder)
{
    auto domain = std::make_unique<KlDomain>(key, name, description, treeOrder);
    domain->child_ = true;
    Domains.push_back(std::move(domain));
    return Domains.back().get();
}

void KlDomain::dispose(std::unique_ptr<KlDomain> domain, bool paint)
{
    if (KlDispatcher *d = KlDispatcher::Current())
        d->RemoveDomainDevices(domain.get(), paint);
    if (!paint)
        domain->Node = nullptr;
    if (domain->Node) {
        domain->Node->SetObject(NodeObject{});
        domain->Node = nullptr;
    }
    domain.reset();
}

bool KlDomain::RemoveDomain(int key)
{
    for (auto it = Domains.begin(); it != Domains.end(); ++it)
        if ((*it)->DomainIdx == key) {
            std::unique_ptr<KlDomain> domain = std::move(*it);
            Domains.erase(it);
            dispose(std::move(domain), true);
            return true;
        }
    return false;
}

void KlDomain::ClearDomains()
{
    std::vector<std::unique_ptr<KlDomain>> old;
    old.swap(Domains);
    for (auto &domain : old)
        dispose(std::move(domain), true);
}

KlDomain *KlDomain::FindDomain(int key) const
{
    if (key == 0)
        return nullptr;
    for (const auto &d : Domains)
        if (d->DomainIdx == key)
            return d.get();
    return nullptr;
}

QString KlDomain::SectionName() const { return QStringLiteral("DOMAIN_") + QString::number(DomainIdx); }

void KlDomain::LoadSettings()
{
    // A new domain has no key yet; "DOMAIN_0" belongs to the root.
    if (child_ && DomainIdx == 0)
        return;
    SettingsReadScope scope;
    IniFile &ini = *SettingsReadScope::Current();
    const QString s = SectionName();
    SetDoRequest(ini.ReadBool(s, QStringLiteral("DoRequest"), true));
    Interval = ini.ReadInteger(s, QStringLiteral("Interval"), Interval);
    IntervalMeas = ini.ReadInteger(s, QStringLiteral("IntervalMeas"), IntervalMeas);
}

bool KlDomain::SaveSettings()
{
    if (child_ && DomainIdx == 0)
        return false;
    IniFile ini(SettingsIniPath);
    const QString s = SectionName();
    ini.WriteBool(s, QStringLiteral("DoRequest"), DoRequest);
    ini.WriteInteger(s, QStringLiteral("Interval"), Interval);
    ini.WriteInteger(s, QStringLiteral("IntervalMeas"), IntervalMeas);
    return ini.UpdateFile();
}

void KlDomain::SetDoRequest(bool on)
{
    if (!on) {
        StopDevices();
        SetState(4);
    }
    DoRequest = on;
}

void KlDomain::SetState(int state)
{
    State = state;
    if (!Node)
        return;
    Node->SetImage(1);
    Node->SetBold(true);
    Node->SetCut(state != 0);
}

void KlDomain::BindNode(TreeNodeView *node)
{
    if (Node && Node != node)
        Node->SetObject(NodeObject{});
    Node = node;
    if (node)
        node->SetObject(this);
}

// ---- dispatcher ----------------------------------------------------------------------

KlDispatcher::SafeModeError::SafeModeError(const QString &text)
    : std::runtime_error(text.toStdString()), Text(text)
{
}

KlDispatcher::KlDispatcher()
{
    TheAppLog.OpenLog();
    Devices.clear();
    WaitInterval = 200;
    EnumMode = 0;
    LoadSettings();
    SafeMode = false;
    if (!TheDatabase.Connected() && !TheDatabase.Open()) {
        SafeMode = true;
        throw SafeModeError(LangText(QStringLiteral("ZarviKlac"), QStringLiteral("MsgRunInSafeMode"),
                                     QStringLiteral("БД не открыта. Приложение будет работать в безопасном режиме")));
    }
    LoadChannelKinds();
    currentDispatcher = this;
}

KlDispatcher::~KlDispatcher()
{
    // Closed already (maintenance given up at the close, a reopen that failed): nothing
    // failed now, and its own log line said what did.
    if (TheDatabase.Connection && !KeepDatabase)
        TheDatabase.Close();
    SaveSettings();
    for (auto &device : Devices) {
        // Destruction never touches tree nodes: the tree may be gone already.
        device->Node = nullptr;
        for (auto &ch : device->Channels)
            ch->Node = nullptr;
        if (device->RequestTimer)
            device->StopRequest();
        device.reset();
    }
    Devices.clear();
    // The owner stops and joins the workers before the model goes.
    Parked.clear();
    if (currentDispatcher == this)
        currentDispatcher = nullptr;
}

KlDispatcher *KlDispatcher::Current() { return currentDispatcher; }

void KlDispatcher::LoadSettings()
{
    SettingsReadScope scope;
    IniFile &ini = *SettingsReadScope::Current();
    WaitInterval = ini.ReadInteger(QStringLiteral("Dispatcher"), QStringLiteral("WaitInterval"), WaitInterval);
    EnumMode = ini.ReadInteger(QStringLiteral("Dispatcher"), QStringLiteral("EnumMode"), EnumMode);
}

bool KlDispatcher::SaveSettings()
{
    IniFile ini(SettingsIniPath);
    ini.WriteInteger(QStringLiteral("Dispatcher"), QStringLiteral("WaitInterval"), WaitInterval);
    ini.WriteInteger(QStringLiteral("Dispatcher"), QStringLiteral("EnumMode"), EnumMode);
    return ini.UpdateFile();
}

bool KlDispatcher::LoadDevices(KlDomain *root)
{
    auto query = TheDatabase.NewQuery();
    ClearDevices();
    if (!query || !root) {
        TheAppLog.WriteLog(QStringLiteral("Devices not loaded: the database is not open."));
        return false;
    }
    if (!query->Query(QStringLiteral("SELECT DESCRIPTION,FACTORY_ID,RS_ADDRESS,COM_DOMAIN,LAST_SESSION,PERIOD_REQUEST,FACTORY_NUMB,"
                                     " NAME,NAME_SHORT,DEVICE_IDX,DOMAIN_ID,TREE_ORDER FROM DEVICE ORDER BY TREE_ORDER, DEVICE_IDX"))) {
        TheAppLog.WriteLog(QStringLiteral("Devices not loaded: ") + query->LastError());
        return false;
    }
    SettingsReadScope scope;
    StatementReuseScope statements(TheDatabase);
    // Read once: a type's description and a device's channel rows.
    DescriptionReadScope descriptions;
    ChannelRowsScope channelRows;
    CutByEnd = false;
    while (query->Fetch()) {
        // Each device may write its new channel rows: on a slow disk thousands of them would
        // hold the end. The devices built are whole; the rest come at the next start.
        if (Hooks.EndAsked && Hooks.EndAsked()) {
            TheAppLog.WriteLog(QStringLiteral("The model build stops: the end of the program has begun (%1 devices "
                                              "built)")
                                   .arg(Devices.size()));
            CutByEnd = true;
            break;
        }
        const int key = query->AsInt(QStringLiteral("DEVICE_IDX"));
        const int domainId = query->AsInt(QStringLiteral("DOMAIN_ID"));
        KlDomain *domain = root->FindDomain(domainId);
        if (!domain) {
            TheAppLog.WriteLog(QStringLiteral("Device %1 skipped: its domain %2 is not loaded.").arg(key).arg(domainId));
            continue;
        }
        const uint16_t address = uint16_t(query->AsInt64(QStringLiteral("RS_ADDRESS")) & 0xFFFF);
        const int typeId = query->AsInt(QStringLiteral("FACTORY_ID"));
        KlDevice *device = AddDevice(key, typeId, address, domain, false);
        if (!device) {
            TheAppLog.WriteLog(QStringLiteral("Device %1 skipped: device type %2 is not valid.").arg(key).arg(typeId));
            continue;
        }
        ReadDeviceRow(*query, device);
        // The order the administrator gave it in its domain: every save writes it back.
        device->TreeOrder = query->AsInt(QStringLiteral("TREE_ORDER"));
        if (device->Port && Hooks.ResetPortOpened)
            Hooks.ResetPortOpened(device->Port);
    }
    return true;
}

KlDevice *KlDispatcher::AddDevice(int key, int typeId, uint16_t address, KlDomain *domain, bool save)
{
    if (typeId == 0 || typeId == INT_MAX)
        return nullptr;
    if (!domain) {
        TheAppLog.WriteLog(QStringLiteral("Device %1 not created: it has no domain.").arg(key));
        return nullptr;
    }
    // The domain's deletion would take a new row under it along when it commits.
    if (save && TreeRowsDeletionUnderWay(TreeRowsDeletion::Kind::Domain, domain->DomainIdx)) {
        TheAppLog.WriteLog(QStringLiteral("New device of type %1 not added: domain %2 is being deleted.")
                               .arg(typeId)
                               .arg(domain->DomainIdx));
        return nullptr;
    }
    auto device = std::make_unique<KlDevice>(key, typeId, address, domain, save);
    device->Hooks = &Hooks;
    // A new device comes last in its domain, now and at the next start.
    if (save)
        device->TreeOrder = NextTreeOrder(domain);
    // A device takes the first port record when it joins the polling's dispatcher; its
    // connection names its own later.
    device->Port = device->PortRecord(0);
    if (save && typeId > 0) {
        // The insert already wrote every column; this is the update the row always gets.
        // An insert refused is not tried again: its refusal is what the caller tells, and
        // one the engine still commits may be stored yet (a second try would add a row).
        if (device->DeviceIdx != 0)
            TheDatabase.SaveDevice(device.get());
        if (device->DeviceIdx == 0) {
            // Without a row the device would share the settings of key 0 with every
            // other unsaved device; it is not added.
            TheAppLog.WriteLog(QStringLiteral("New device of type %1 not added: its row could not be stored.").arg(typeId));
            return nullptr;
        }
    }
    Devices.push_back(std::move(device));
    return Devices.back().get();
}

void KlDispatcher::dispose(std::unique_ptr<KlDevice> device, bool paint)
{
    if (!paint) {
        device->Node = nullptr;
        for (auto &ch : device->Channels)
            ch->Node = nullptr;
    }
    // No new job may be queued for it, and its nodes are about to go.
    if (device->RequestTimer)
        device->StopRequest();
    for (auto &ch : device->Channels)
        if (ch->Node) {
            ch->Node->SetObject(NodeObject{});
            ch->Node = nullptr;
        }
    if (device->Node) {
        device->Node->SetObject(NodeObject{});
        device->Node = nullptr;
    }
    device->Domain = nullptr;
    if (device->Idle())
        device.reset();
    else
        Parked.push_back(std::move(device));
}

bool KlDispatcher::RemoveDevice(int key)
{
    ReleaseParked();
    for (auto it = Devices.begin(); it != Devices.end(); ++it)
        if ((*it)->DeviceIdx == key) {
            std::unique_ptr<KlDevice> device = std::move(*it);
            Devices.erase(it);
            dispose(std::move(device));
            return true;
        }
    return false;
}

bool KlDispatcher::RemoveDevice(KlDevice *device)
{
    ReleaseParked();
    for (auto it = Devices.begin(); it != Devices.end(); ++it)
        if (it->get() == device) {
            std::unique_ptr<KlDevice> d = std::move(*it);
            Devices.erase(it);
            dispose(std::move(d));
            return true;
        }
    return false;
}

void KlDispatcher::ClearDevices()
{
    ReleaseParked();
    std::vector<std::unique_ptr<KlDevice>> old;
    old.swap(Devices);
    for (auto &device : old)
        dispose(std::move(device));
}

int KlDispatcher::RemoveDomainDevices(const KlDomain *domain, bool paint)
{
    int removed = 0;
    for (auto it = Devices.begin(); it != Devices.end();) {
        if ((*it)->Domain == domain) {
            std::unique_ptr<KlDevice> device = std::move(*it);
            it = Devices.erase(it);
            dispose(std::move(device), paint);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

int KlDispatcher::NextTreeOrder(const KlDomain *domain) const
{
    int next = 0;
    for (const auto &d : Devices)
        if (d->Domain == domain)
            next = std::max(next, d->TreeOrder + 1);
    return next;
}

std::vector<KlDevice *> KlDispatcher::DevicesOf(const KlDomain *domain) const
{
    std::vector<KlDevice *> r;
    for (const auto &d : Devices)
        if (d->Domain == domain)
            r.push_back(d.get());
    return r;
}

KlDevice *KlDispatcher::FindDevice(uint64_t handle) const
{
    // Every delivered job looks its device up. Devices join the list as they are made,
    // so handles ascend and a binary search finds one among thousands; a miss (a removed
    // device's late job) walks the list in case it was ever filled out of order.
    const auto it = std::lower_bound(Devices.begin(), Devices.end(), handle,
                                     [](const std::unique_ptr<KlDevice> &d, uint64_t h) { return d->Handle < h; });
    if (it != Devices.end() && (*it)->Handle == handle)
        return it->get();
    for (const auto &d : Devices)
        if (d->Handle == handle)
            return d.get();
    return nullptr;
}

KlDevice *KlDispatcher::FindDeviceByKey(int key) const
{
    for (const auto &d : Devices)
        if (d->DeviceIdx == key)
            return d.get();
    return nullptr;
}

int KlDispatcher::ReleaseParked(bool force)
{
    for (auto it = Parked.begin(); it != Parked.end();) {
        if (force || (*it)->Idle())
            it = Parked.erase(it);
        else
            ++it;
    }
    return int(Parked.size());
}
