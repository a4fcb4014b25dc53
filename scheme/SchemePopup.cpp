/*
 * Builds a scheme element's context menu and turns a click on one of its bind entries into a
 * binding. BuildElementPopup adds the fixed commands and then, for a scheme widget, a submenu for
 * each domain and for each device in it. Channel widgets get one action per channel, carrying the
 * device handle and channel index. Other widgets get the register list for the device's type: its
 * rows are appended to the table, while its actions are made only when the submenu opens, each
 * tagged with its row index. BindFromPopup reads these properties back, so the table must stay as
 * the last build left it until the click.
 */
#include "scheme/SchemePopup.h"

#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "scheme/SchemeBinding.h"
#include "scheme/SchemeDat.h"
#include "scheme/Zarvi_Channel1.h"
#include "scheme/Zarvi_Fan1.h"

#include <QAction>
#include <QMenu>

#include <map>

namespace {

// The caption comes from the language text under key, with def as the fallback. The Tag carries
// the command code that the click handler switches on.
QAction *command(QMenu *menu, const char *key, const char *def, int tag)
{
    QAction *a = menu->addAction(LangText(kSchemeSection, QLatin1String(key), QString::fromUtf8(def)));
    a->setProperty("Tag", tag);
    return a;
}

// The name an entry must have to be checked: the channel name or the register name.
QString boundName(QWidget *element)
{
    if (auto *c = qobject_cast<TZarvi_Channel1 *>(element))
        return c->ChnName();
    if (auto *f = qobject_cast<TZarvi_Fan1 *>(element))
        return f->RegName();
    if (auto *r = dynamic_cast<RegisterBinding *>(element))
        return r->RegName();
    return QString();
}

// Used on the matching entry and on its device and domain submenu actions, so the current binding
// can be followed down from the top menu.
void check(QAction *a)
{
    a->setCheckable(true);
    a->setChecked(true);
}

}  // namespace

void BuildElementPopup(QMenu *menu, QWidget *element, const KlDomain *root, const KlDispatcher *dispatcher,
                       std::vector<PopupBindEntry> &table, SchemeDatCache &lists)
{
    // The submenus of the last popup are the menu's children, which clearing its actions
    // leaves behind.
    qDeleteAll(menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly));
    // Clearing the table restarts tag numbering at row 0 for this popup.
    menu->clear();
    table.clear();
    const bool widget = SchemeWidgetKindOf(element).has_value();
    if (widget)
        command(menu, "MsgDisconnect", "Отсоединить", PopupDisconnect);
    command(menu, "MsgRemove", "Удалить", PopupRemove);
    command(menu, "MsgDuplicate", "Дублировать", PopupDuplicate);
    menu->addSeparator();
    command(menu, "MsgBringToFront", "На передний план", PopupToFront);
    command(menu, "MsgSendToBack", "На задний план", PopupToBack);
    // Elements that are not scheme widgets get only the five fixed commands.
    if (!widget)
        return;
    menu->addSeparator();
    if (!root)
        return;
    const bool channels = qobject_cast<TZarvi_Channel1 *>(element) != nullptr;
    const QString type = SchemeDatTypeOf(element);
    const auto *binding = dynamic_cast<const DeviceBinding *>(element);
    const QString third = boundName(element);
    // Each type's list is looked at once per popup, however many devices of it there are.
    std::map<QString, std::shared_ptr<const SchemeDatOffer>> offers;
    // Every domain gets a submenu, even when there is no dispatcher or no device in it.
    for (const auto &domain : root->Domains) {
        QMenu *dm = menu->addMenu(domain->Name);
        if (!dispatcher)
            continue;
        for (const auto &device : dispatcher->Devices) {
            KlDevice *d = device.get();
            // Listed under the domain whose name equals the device's copy of it.
            if (d->DomainName != domain->Name)
                continue;
            const int typeId = d->FactoryId();
            QMenu *vm = dm->addMenu(QStringLiteral("%1 (%2)").arg(d->NameShort).arg(typeId));
            const bool here = binding->DomName() == domain->Name && binding->DevName() == d->NameShort;
            const auto entry = [&](const QString &caption, const QString &name) {
                QAction *a = vm->addAction(caption);
                if (here && name == third) {
                    check(a);
                    check(vm->menuAction());
                    check(dm->menuAction());
                }
                return a;
            };
            // Channel actions carry Tag 0 plus the device handle and channel index. Captions count
            // from 1, so channel index 0 shows as "(1)". The continue skips the register lists for
            // these elements.
            if (channels) {
                const int count = d->Descriptor ? d->Descriptor->ChannelCount() : 0;
                for (int i = 0; i < count; ++i) {
                    const KlChannel *ch = d->GetChannel(i);
                    if (!ch)
                        continue;
                    QAction *a = entry(QStringLiteral("%1 (%2)").arg(ch->GetName()).arg(i + 1), ch->GetName());
                    a->setProperty("Tag", 0);
                    a->setProperty("Device", QVariant::fromValue<qulonglong>(d->Handle));
                    a->setProperty("Channel", i);
                }
                continue;
            }
            const QString path = SchemeDatPath(typeId);
            auto found = offers.find(path);
            // A null offer is cached too, so a type without a list is not looked up again for each
            // device.
            if (found == offers.end())
                found = offers.emplace(path, lists.Offer(path, type)).first;
            const std::shared_ptr<const SchemeDatOffer> offer = found->second;
            if (!offer || offer->Entries.empty())
                continue;  // no register list: the device item stays empty
            // Because entries are only created on opening, the device and domain are checked here
            // so the current binding shows before any submenu is opened.
            if (here && offer->Names.contains(third)) {
                check(vm->menuAction());
                check(dm->menuAction());
            }
            // Thousands of entries under each of many devices: only the submenu that is
            // opened gets its actions.
            const int first = int(table.size());
            for (const SchemeDatEntry &e : offer->Entries)
                table.push_back({path, e.Section, d->Handle});
            QObject::connect(vm, &QMenu::aboutToShow, vm, [vm, offer, first, here, third] {
                // aboutToShow fires on every opening, and the empty check adds the actions only
                // the first time. The lambda holds the shared offer, so the captions outlive the
                // local map.
                if (!vm->isEmpty())
                    return;
                for (size_t i = 0; i < offer->Entries.size(); ++i) {
                    QAction *a = vm->addAction(offer->Captions[i]);
                    a->setProperty("Tag", first + int(i));
                    if (here && offer->Entries[i].Name == third)
                        check(a);
                }
            });
        }
    }
}

bool BindFromPopup(const QAction *action, QWidget *element, const std::vector<PopupBindEntry> &table,
                   const KlDispatcher *dispatcher)
{
    if (!action || !dispatcher)
        return false;
    const QVariant tag = action->property("Tag");
    if (!tag.isValid() || tag.toInt() < 0)
        return false;
    // The Channel property is tested before the table lookup because a channel action's Tag 0
    // would otherwise be read as table row 0.
    if (action->property("Channel").isValid()) {
        KlDevice *d = dispatcher->FindDevice(action->property("Device").toULongLong());
        KlChannel *ch = d ? d->GetChannel(action->property("Channel").toInt()) : nullptr;
        if (!ch || !qobject_cast<TZarvi_Channel1 *>(element))
            return false;
        BindSchemeChannel(element, ch);
        return true;
    }
    const size_t i = size_t(tag.toInt());
    if (i >= table.size())
        return false;
    // If the device was deleted since the popup was built, its handle is no longer found and
    // nothing is bound.
    KlDevice *d = dispatcher->FindDevice(table[i].DeviceHandle);
    SchemeDatEntry e;
    // The file is read again: what counts is what it says at the click.
    if (!d || !ReadSchemeDatSection(table[i].FilePath, table[i].Section, e))
        return false;
    return BindSchemeEntry(element, e, d);
}
