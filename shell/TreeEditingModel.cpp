#include "shell/TreeEditing.h"
#include "shell/MainSection.h"
#include "core/Db.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/MessageBox.h"

// The tree operations on the object model and the database (kept apart from the
// widget-free rules so that those link without a database).

namespace {

void errorBox(const char *key, const char *def)
{
    MsgBox::Show(MsgBox::Error, MsgBox::Ok, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                 LangText(kMainSection, QString::fromLatin1(key), QString::fromUtf8(def)));
}

// Stops a device before it goes, so that the workers get no new job for it.
void quiesce(KlDevice *device)
{
    device->StopRequest();
    device->SetState(1);
    device->CloseConnection();
}

}  // namespace

bool RenumberDomains(const std::vector<KlDomain *> &inTreeOrder, Database &db, KlDomain **refused)
{
    std::vector<std::pair<KlDomain *, int>> saved;  // with its former order
    int order = 0;
    for (KlDomain *d : inTreeOrder) {
        if (!d)
            continue;
        const int former = d->TreeOrder;
        d->TreeOrder = order++;
        if (db.UpdateDomain(d)) {
            saved.emplace_back(d, former);
            continue;
        }
        // The domains are numbered in the tree's order as it was: the ones not reached keep
        // theirs, the refused one and those saved go back.
        d->TreeOrder = former;
        if (refused)
            *refused = d;
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            const int now = it->first->TreeOrder;
            it->first->TreeOrder = it->second;
            if (!db.UpdateDomain(it->first))
                it->first->TreeOrder = now;
        }
        return false;
    }
    return true;
}

DeviceMove MoveDevice(KlDevice *dragged, const KlDevice *target, const std::vector<KlDevice *> &targetDomainInNodeOrder,
                      Database &db)
{
    if (!dragged || !target)
        return DeviceMove::NotMoved;
    struct Former {
        KlDevice *device;
        int treeOrder;
    };
    std::vector<Former> former;
    for (KlDevice *d : targetDomainInNodeOrder)
        if (d)
            former.push_back({d, d->TreeOrder});
    KlDomain *const formerDomain = dragged->Domain;
    const QString formerDomainName = dragged->DomainName;
    const int formerDomainId = dragged->DomainId;
    const int formerOrder = dragged->TreeOrder;
    // The device belongs to the new domain in every respect, not only by DOMAIN_ID:
    // removing its former domain later must not take it along.
    dragged->Domain = target->Domain;
    dragged->SetDomainName(target->DomainName);
    dragged->SetDomainId(target->DomainId);
    int order = 0;
    for (const Former &f : former)
        f.device->TreeOrder = order++;
    // Its own row first: refused, the move is not made at all (the model, from which the
    // next save of any of these rows is made, must not hold it).
    if (!db.SaveDevice(dragged)) {
        dragged->Domain = formerDomain;
        dragged->SetDomainName(formerDomainName);
        dragged->SetDomainId(formerDomainId);
        for (const Former &f : former)
            f.device->TreeOrder = f.treeOrder;
        dragged->TreeOrder = formerOrder;
        return DeviceMove::NotMoved;
    }
    bool ok = true;
    for (const Former &f : former)
        if (f.device != dragged)
            ok = db.SaveDevice(f.device) && ok;
    return ok ? DeviceMove::Moved : DeviceMove::OrderNotSaved;
}

std::optional<TreeRowsDeletion> BeginDeleteDomain(const CommandInputs &in, KlDispatcher &dispatcher, KlDomain *domain)
{
    if (!domain || !Allowed(GuardedOp::DeleteDomain, in) || !ConfirmTreeDeletion())
        return std::nullopt;
    if (in.pollingRunning)
        for (KlDevice *device : dispatcher.DevicesOf(domain))
            quiesce(device);
    return TreeRowsDeletion{TreeRowsDeletion::Kind::Domain, domain->DomainIdx, {}, {}};
}

std::optional<TreeRowsDeletion> BeginDeleteDevice(const CommandInputs &in, KlDevice *device)
{
    if (!device || !Allowed(GuardedOp::DeleteDevice, in) || !ConfirmTreeDeletion())
        return std::nullopt;
    if (in.pollingRunning)
        quiesce(device);
    return TreeRowsDeletion{TreeRowsDeletion::Kind::Device, device->DeviceIdx, {}, {}};
}

std::optional<TreeRowsDeletion> BeginDeleteLoggedData(const CommandInputs &in, KlDevice *device, KlChannel *channel)
{
    if (!Allowed(GuardedOp::DeleteData, in) || (in.level == 2 && !device) || (in.level == 3 && !channel))
        return std::nullopt;
    if (in.level != 2 && in.level != 3)
        return std::nullopt;
    if (!ConfirmTreeDeletion())
        return std::nullopt;
    // What is polled from the answer on stays.
    TreeRowsDeletion what{TreeRowsDeletion::Kind::ChannelData, 0, {}, QDateTime::currentDateTime()};
    if (in.level == 2) {
        for (int i = 0; i < device->ChannelCount(); ++i)
            if (KlChannel *ch = device->GetChannel(i))
                what.Channels.push_back(ch->ChannelIdx);
    } else {
        what.Channels.push_back(channel->ChannelIdx);
    }
    return what;
}

TreeEditResult FinishTreeDeletion(const TreeRowsDeletion &what, KlDomain &root, KlDispatcher &dispatcher)
{
    using Kind = TreeRowsDeletion::Kind;
    if (what.What == Kind::Domain && root.FindDomain(what.Key) && !root.RemoveDomain(what.Key)) {
        errorBox("MsgDomainError", "Ошибка удаления домена. Перезапустите программу");
        return TreeEditResult::Failed;
    }
    if (what.What == Kind::Device)
        if (KlDevice *device = dispatcher.FindDeviceByKey(what.Key); device && !dispatcher.RemoveDevice(device)) {
            errorBox("MsgDeviceError", "Ошибка удаления прибора. Перезапустите программу");
            return TreeEditResult::Failed;
        }
    return TreeEditResult::Done;
}

void ResumeAfterFailedDeletion(const TreeRowsDeletion &what, KlDomain &root, KlDispatcher &dispatcher)
{
    using Kind = TreeRowsDeletion::Kind;
    std::vector<KlDevice *> devices;
    if (what.What == Kind::Device) {
        if (KlDevice *device = dispatcher.FindDeviceByKey(what.Key); device && (!device->Domain || device->Domain->DoRequest))
            devices.push_back(device);
    } else if (what.What == Kind::Domain) {
        if (KlDomain *domain = root.FindDomain(what.Key); domain && domain->DoRequest)
            devices = dispatcher.DevicesOf(domain);
    }
    // StartRequest keeps a device whose polling is off (or all polling stopped) still.
    for (KlDevice *device : devices) {
        device->Countdown = device->PeriodRequest;
        device->StartRequest();
    }
}

KlDomain *AddNewDomain(const CommandInputs &in, KlDomain &root, const std::vector<KlDomain *> &inTreeOrder,
                       const QString &name, const QString &description, Database &db,
                       std::function<void(int key, int treeOrder)> storedLate)
{
    if (!Allowed(GuardedOp::AddDomain, in))
        return nullptr;
    int n = 0;
    for (KlDomain *d : inTreeOrder)
        if (d)
            d->TreeOrder = n++;
    KlDomain *domain = root.AddDomain(0, name, description, n);
    if (!domain)
        return nullptr;
    if (!db.AddDomain(domain) || domain->DomainIdx == 0) {
        // Without its row the domain would vanish at the next start and its id would
        // name no settings section: it does not stay in the model either.
        root.RemoveDomain(domain->DomainIdx);
        if (storedLate)
            db.WhenLastWriteStoredLate(QStringLiteral("INSERT INTO DOMAINS"),
                                       [storedLate = std::move(storedLate), n](int key) { storedLate(key, n); });
        const QString refusal = db.TakeWriteRefusal();
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                     LangText(kMainSection, QStringLiteral("MsgDomainNotAdded"),
                              QStringLiteral("Домен не добавлен: ошибка записи в базу данных"))
                         + (refusal.isEmpty() ? QString() : QStringLiteral(". ") + refusal));
        return nullptr;
    }
    return domain;
}
