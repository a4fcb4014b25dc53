// The main window's editing commands: administrator mode items, the main chart's menu
// items, adding and deleting tree nodes, deleting logged data, reordering by drag and
// drop, and the tree's expansion kept across starts.
#include "config/ChannelOptionsFrame.h"
#include "config/DeviceOptionsFrame.h"
#include "config/DomainOptionsFrame.h"
#include "config/NetOptionsFrame.h"
#include "config/NewDeviceAdd.h"
#include "config/NewDomainAddFrm.h"
#include "config/PollingSwitch.h"
#include "config/TextField.h"
#include "shell/PanelHostImpl.h"
#include "core/Db.h"
#include "core/DbMaintenance.h"
#include "core/StoreValue.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "scheme/SchemeFrame.h"
#include "shell/BaseForm.h"
#include "gui/Language.h"
#include "shell/CommandState.h"
#include "shell/MainChart.h"
#include "shell/MainSection.h"
#include "shell/PasswordAdmin.h"
#include "shell/TreeEditingWidgets.h"
#include "shell/TreeImages.h"
#include "shell/TreeNode.h"

#include <QAction>
#include <QLabel>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

namespace {

// Drag and drop inside the tree: the window decides what is accepted and does the move
// itself. The drop is reported as a copy, so the view never removes the dragged rows.
class TreeDragFilter : public QObject {
public:
    TreeDragFilter(TZARVI_MAIN *w, QTreeWidget *tree) : QObject(w), w_(w), tree_(tree) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto *e = static_cast<QDragEnterEvent *>(event);
            if (w_->TreeDragAutomatic && e->source() == tree_) {
                e->setDropAction(Qt::CopyAction);
                e->accept();
            } else {
                e->ignore();
            }
            return true;
        }
        case QEvent::DragMove: {
            auto *e = static_cast<QDragMoveEvent *>(event);
            if (e->source() == tree_ && w_->DevicesListDragOver(tree_->itemAt(e->position().toPoint()))) {
                e->setDropAction(Qt::CopyAction);
                e->accept();
            } else {
                e->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto *e = static_cast<QDropEvent *>(event);
            QTreeWidgetItem *target = tree_->itemAt(e->position().toPoint());
            if (e->source() == tree_ && w_->DevicesListDragOver(target)) {
                e->setDropAction(Qt::CopyAction);
                e->accept();
                w_->DevicesListDragDrop(target);
            } else {
                e->ignore();
            }
            return true;
        }
        default:
            return false;
        }
    }

private:
    TZARVI_MAIN *w_;
    QTreeWidget *tree_;
};

TTreeNode *selected(const TZARVI_MAIN *w) { return TTreeNode::Of(w->SelectedNode()); }

QString shortNameOf(const QTreeWidgetItem *item)
{
    auto *n = dynamic_cast<const TTreeNode *>(item);
    if (n && n->Device())
        return n->Device()->NameShort;
    return item ? item->text(0) : QString();
}

// Domain objects of the level-1 nodes, in tree order.
std::vector<KlDomain *> domainsInTreeOrder(QTreeWidget *tree)
{
    std::vector<KlDomain *> out;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (TreeLevel(*it) == 1)
            if (TTreeNode *n = TTreeNode::Of(*it); n && n->Domain())
                out.push_back(n->Domain());
    return out;
}

}  // namespace

void TZARVI_MAIN::wireEditing()
{
    connect(NAdminEnter, &QAction::triggered, this, [this] { NAdminEnterClick(); });
    connect(NAdminExit, &QAction::triggered, this, [this] { NAdminExitClick(); });

    NChartPrint = action("NChartPrint", QStringLiteral("Печать графика"));
    NChartPreview = action("NChartPreview", QStringLiteral("Предварительный просмотр"));
    QAction *beforeExit = NExit;
    NFile->insertActions(beforeExit, {NChartPrint, NChartPreview});
    NFile->insertSeparator(beforeExit);
    connect(NChartPrint, &QAction::triggered, this, &TZARVI_MAIN::NChartPrintClick);
    connect(NChartPreview, &QAction::triggered, this, &TZARVI_MAIN::NChartPreviewClick);
    connect(NChartSetting, &QAction::triggered, this, &TZARVI_MAIN::NChartSettingClick);
    // Stored values move the time axis to the selected node's window ending now: a few
    // times a second, since each move relabels the axis, whatever the number of values.
    auto *followTime = new QTimer(this);
    followTime->setSingleShot(true);
    followTime->setInterval(TTreeNode::kTextRepaintMs);
    connect(followTime, &QTimer::timeout, this, [this] {
        UpdateChartPeriod();
        DBChartMain->FollowTime(ChartPeriod);
    });
    UpdateChartWindowHook = [followTime] {
        if (!followTime->isActive())
            followTime->start();
    };

    for (QAction *a : {MAddDomain, MAddDev, NTreeAdd})
        connect(a, &QAction::triggered, this, &TZARVI_MAIN::NAddTreeNodeClick);
    for (QAction *a : {MDelDomain, MDelDev, NTreeDel})
        connect(a, &QAction::triggered, this, &TZARVI_MAIN::NDelTreeNodeClick);
    connect(NTreeDelData, &QAction::triggered, this, &TZARVI_MAIN::NTreeDelDataClick);
    connect(NTreeEnable, &QAction::triggered, this, &TZARVI_MAIN::NTreeEnableClick);
    connect(NAddTreeNode, &QToolButton::clicked, this, &TZARVI_MAIN::NAddTreeNodeClick);
    connect(NDelTreeNode, &QToolButton::clicked, this, &TZARVI_MAIN::NDelTreeNodeClick);

    DevicesList->viewport()->installEventFilter(new TreeDragFilter(this, DevicesList));
}

// ---- main chart ----

void TZARVI_MAIN::NChartSettingClick()
{
    if (!Allowed(GuardedOp::ChartSettings, CurrentCommandInputs()))
        return;
    TTreeNode *n = selected(this);
    const int level = Level(SelectedNode());
    const KlChannel *channel = n ? n->Channel() : nullptr;
    DBChartMain->EditSettings(ChartSettingsPathFor(level, n ? n->Domain() : nullptr, n ? n->Device() : nullptr, channel));
}

void TZARVI_MAIN::UpdateChartPeriod()
{
    TTreeNode *n = selected(this);
    if (!n)
        return;
    ChartPeriod = ChartPeriodFor(Level(SelectedNode()), NetInterval, NetIntervalMeas, n->Domain(), n->Device(), n->Channel());
}

void TZARVI_MAIN::NChartPrintClick() { DBChartMain->PrintWithDialog(); }

void TZARVI_MAIN::NChartPreviewClick() { DBChartMain->Preview(); }

// ---- adding and deleting ----

void TZARVI_MAIN::NAddTreeNodeClick()
{
    QTreeWidgetItem *node = SelectedNode();
    if (DevicesList->topLevelItemCount() == 0 || !node || !RootDomain())
        return;
    if (Level(node) == 0 && Allowed(GuardedOp::AddDomain, CurrentCommandInputs())) {
        const std::optional<TNewDomainForm::Fields> fields = TNewDomainForm::Execute(this);
        if (!fields)
            return;
        // A row the engine stores after the refusal was told: the domain joins the model
        // and the tree then, as the last domain, leaving the selection where it is.
        const auto storedLate = [window = QPointer<TZARVI_MAIN>(this), name = fields->name,
                                 description = fields->description](int key, int treeOrder) {
            KlDomain *root = window ? window->RootDomain() : nullptr;
            if (!root || key == 0 || root->FindDomain(key))
                return;
            TheAppLog.WriteLog(QStringLiteral("Domain %1 added after all: its row was stored when the database engine "
                                              "returned.")
                                   .arg(key));
            window->showNewDomain(root->AddDomain(key, name, description, treeOrder), false);
        };
        KlDomain *domain = AddNewDomain(CurrentCommandInputs(), *RootDomain(), domainsInTreeOrder(DevicesList), fields->name,
                                        fields->description, TheDatabase, storedLate);
        if (!domain)
            return;
        showNewDomain(domain, true);
    }
    if (Level(node) == 1 && Allowed(GuardedOp::AddDevice, CurrentCommandInputs())) {
        TTreeNode *n = TTreeNode::Of(node);
        const KlDomain *chosen = n ? n->Domain() : nullptr;
        if (chosen) {
            // The dialog waits for the person and for a device's answer, and the model
            // may be rebuilt or the domain deleted meanwhile: the domain is named by its
            // key and looked up again when the dialog ends.
            const int key = chosen->DomainIdx;
            const std::optional<TNDAForm::Fields> fields = TNDAForm::Execute(PanelHost.get(), this);
            KlDomain *domain = fields && RootDomain() ? RootDomain()->FindDomain(key) : nullptr;
            if (domain) {
                // A row the engine stores after the refusal was told: the device is made
                // whole then, unselected, by its key (a rebuild may have read it meanwhile);
                // what the end leaves undone is named.
                const auto storedLate = [window = QPointer<TZARVI_MAIN>(this), key, added = *fields](int device) {
                    if (window)
                        window->storedDevices()->Add(device, key, added);
                    else
                        StoredDeviceCompletions::NameLeftAtEnd(device, added);
                };
                const auto leftAtEnd = [added = *fields](int device) { StoredDeviceCompletions::NameLeftAtEnd(device, added); };
                AddNewDevice(*PanelHost, domain, *fields, storedLate, leftAtEnd);
            }
        }
    }
    UpdateNodeMenus(SelectedNode());
}

StoredDeviceCompletions *TZARVI_MAIN::storedDevices()
{
    if (auto *kept = findChild<StoredDeviceCompletions *>(QString(), Qt::FindDirectChildrenOnly))
        return kept;
    return new StoredDeviceCompletions(
        [window = QPointer<TZARVI_MAIN>(this)]() -> ::PanelHost * { return window && window->PanelHost ? window->PanelHost.get() : nullptr; },
        this);
}

void TZARVI_MAIN::showNewDomain(KlDomain *domain, bool select)
{
    QTreeWidgetItem *net = DevicesList->topLevelItem(0);
    if (!domain || !net)
        return;
    net->setText(0, NetworkName(IniFile(SettingsIniPath)));
    auto *child = new TTreeNode(net);
    child->SetText(domain->GetName());
    domain->BindNode(child);
    child->SetImage(1);
    child->SetBold(true);  // as the domain nodes of the built tree
    if (select)
        DevicesList->setCurrentItem(child);
}

void TZARVI_MAIN::NTreeEnableClick()
{
    TTreeNode *n = selected(this);
    const CommandInputs in = CurrentCommandInputs();
    if (!n || !Allowed(GuardedOp::TogglePolling, in))
        return;
    // The panel that shows the node flips its own box: the box follows the switch, and a
    // switch not saved goes back there with the reason on the panel's status line. Without
    // that panel the same steps run here, and a failed save goes to the log.
    const PollingSituation polling{PollingRuns(), ClientMode()};
    const auto saved = [](bool ok, const QString &what) {
        if (!ok)
            TheAppLog.WriteLog(QStringLiteral("Not saved: polling switch of ") + what);
        return ok;
    };
    if (KlDomain *d = in.level == 1 ? n->Domain() : nullptr) {
        const std::vector<KlDevice *> devices = Dispatcher() ? Dispatcher()->DevicesOf(d) : std::vector<KlDevice *>{};
        if (DomainOptions && DomainOptions->Domain == d)
            DomainOptions->FlipRequest();
        else
            SwitchDomainPolling(*d, !d->DoRequest, devices, polling,
                                [&] { return saved(d->SaveSettings(), QStringLiteral("[%1]").arg(d->SectionName())); });
        for (KlDevice *device : devices)
            if (device->DoRequest)
                device->SetState(d->State == 4 ? 4 : 0);
    } else if (KlDevice *d = in.level == 2 ? n->Device() : nullptr) {
        if (DeviceOptions && DeviceOptions->Device() == d)
            DeviceOptions->FlipRequest();
        else if (SwitchDevicePolling(*d, !d->DoRequest, polling, [&] { return saved(d->SaveSettings(), d->SectionName()); })
                 == PollingSwitched::NoDescription)
            ShowNoDescriptionBox();
    } else if (KlChannel *c = in.level == 3 ? n->Channel() : nullptr) {
        if (ChanOptions && ChanOptions->Channel() == c)
            ChanOptions->FlipRequest();
        else
            SwitchChannelPolling(*c, !c->DoRequest, [&] { return saved(c->SaveSettings(), c->SectionName()); });
    }
    // The item's caption shows the switch as it is now.
    UpdateNodeMenus(SelectedNode());
}

void TZARVI_MAIN::NDelTreeNodeClick()
{
    QTreeWidgetItem *node = SelectedNode();
    TTreeNode *n = TTreeNode::Of(node);
    if (!n || !RootDomain() || !Dispatcher())
        return;
    // The panel shows the object that may go: what was typed into it is taken first.
    finishTypedEdits();
    const CommandInputs in = CurrentCommandInputs();
    std::optional<TreeRowsDeletion> what;
    QString named;
    if (in.level == 1 && n->Domain()) {
        named = QStringLiteral("domain \"%1\" (%2)").arg(n->Domain()->Name).arg(n->Domain()->DomainIdx);
        what = BeginDeleteDomain(in, *Dispatcher(), n->Domain());
    } else if (in.level == 2 && n->Device()) {
        named = QStringLiteral("device \"%1\" (%2)").arg(n->Device()->NameShort).arg(n->Device()->DeviceIdx);
        what = BeginDeleteDevice(in, n->Device());
    }
    if (!what)
        return;
    // Until the deletion is committed the node stays, and is not edited again.
    if (DevicesList->currentItem() == node && node->parent())
        DevicesList->setCurrentItem(node->parent());
    node->setDisabled(true);
    UpdateNodeMenus(SelectedNode());
    runTreeDeletion(*what, named);
}

void TZARVI_MAIN::NTreeDelDataClick()
{
    TTreeNode *n = selected(this);
    if (!n)
        return;
    const CommandInputs in = CurrentCommandInputs();
    const std::optional<TreeRowsDeletion> what = BeginDeleteLoggedData(in, n->Device(), n->Channel());
    if (!what)
        return;
    const QString named = in.level == 2 && n->Device()
                              ? QStringLiteral("the measurements of device \"%1\" (%2)").arg(n->Device()->NameShort).arg(n->Device()->DeviceIdx)
                              : QStringLiteral("the measurements of channel %1").arg(n->Channel()->ChannelIdx);
    runTreeDeletion(*what, named);
}

void TZARVI_MAIN::runTreeDeletion(const TreeRowsDeletion &what, const QString &named)
{
    using Kind = TreeRowsDeletion::Kind;
    const QString title = what.What == Kind::Domain   ? LangText(kMainSection, QStringLiteral("MsgWorkDeleteDomain"), QStringLiteral("Удаление домена"))
                          : what.What == Kind::Device ? LangText(kMainSection, QStringLiteral("MsgWorkDeleteDevice"), QStringLiteral("Удаление прибора"))
                                                      : LangText(kMainSection, QStringLiteral("MsgWorkDeleteData"), QStringLiteral("Удаление измерений"));
    if (RzStatusPaneDbWork->isHidden())
        showDbWork(title);
    // The window learns the end on its own thread and looks the objects up by their keys
    // then (the queue's stop drops that call).
    SubmitTreeDeletion(*maintenance_, title, what, named,
                       [this, what, named](bool ok, const QString &error) { treeDeletionDone(what, ok, error, named); });
}

void TZARVI_MAIN::treeDeletionDone(const TreeRowsDeletion &what, bool ok, const QString &error, const QString &named)
{
    using Kind = TreeRowsDeletion::Kind;
    KlDomain *root = RootDomain();
    KlDispatcher *dispatcher = Dispatcher();
    // The node of what was to go, as the model has it now (null when it is gone).
    const auto nodeOf = [&]() -> QTreeWidgetItem * {
        TreeNodeView *view = nullptr;
        if (what.What == Kind::Domain && root)
            if (KlDomain *d = root->FindDomain(what.Key))
                view = d->Node;
        if (what.What == Kind::Device && dispatcher)
            if (KlDevice *d = dispatcher->FindDeviceByKey(what.Key))
                view = d->Node;
        return dynamic_cast<TTreeNode *>(view);
    };
    if (!ok) {
        TheAppLog.WriteLoss(QStringLiteral("Not deleted: %1: %2").arg(named, error));
        if (QTreeWidgetItem *node = nodeOf())
            node->setDisabled(false);
        if (root && dispatcher)
            ResumeAfterFailedDeletion(what, *root, *dispatcher);
        UpdateNodeMenus(SelectedNode());
        const char *key = what.What == Kind::Domain   ? "MsgDomainNotDeleted"
                          : what.What == Kind::Device ? "MsgDeviceNotDeleted"
                                                      : "MsgDataNotDeleted";
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                     LangText(kMainSection, QString::fromLatin1(key), QString()) + QLatin1Char('\n') + error);
        return;
    }
    if (what.What == Kind::ChannelData) {
        std::vector<KlChannel *> channels;
        if (dispatcher)
            for (const auto &d : dispatcher->Devices)
                for (int i = 0; d && i < d->ChannelCount(); ++i)
                    if (KlChannel *ch = d->GetChannel(i);
                        ch && std::find(what.Channels.begin(), what.Channels.end(), ch->ChannelIdx) != what.Channels.end())
                        channels.push_back(ch);
        MeasurementsDeleted(channels);
        return;
    }
    QTreeWidgetItem *node = nodeOf();
    if (!root || !dispatcher)
        return;
    // The end comes minutes after the command, whatever the person chose and typed since:
    // the selection stays where it is. Only what is being typed for an object that goes (a
    // rebuild meanwhile showed it again) is given up, while that object is still there.
    QTreeWidgetItem *const current = SelectedNode();
    const bool selectionGoes = node && (NodeWithin(current, node) || NodeWithin(DevicesList->currentItem(), node));
    if (selectionGoes)
        for (QWidget *p : {static_cast<QWidget *>(NetOptions), static_cast<QWidget *>(DomainOptions),
                           static_cast<QWidget *>(DeviceOptions), static_cast<QWidget *>(ChanOptions)})
            DropTypedEdits(p);
    // The rows are gone after a failed removal from the model too: the node goes as well.
    FinishTreeDeletion(what, *root, *dispatcher);
    SchemeFrame->UnbindRemovedDevices();
    if (!node)
        return;
    const bool shownAbove = !selectionGoes && NodeWithin(node, current);
    takeNodeOut(node);
    // A node above it showed the node's channels (tiles, lines): the program's own refresh,
    // which leaves an open edit as it is.
    if (shownAbove)
        RefreshSelectedNode(NodeShow::Own);
    UpdateNodeMenus(SelectedNode());
}

void TZARVI_MAIN::MeasurementsDeleted(const std::vector<KlChannel *> &channels)
{
    // A line's read keeps what the line holds beyond the values it finds (values stored
    // while it ran), so the lines of these channels forget theirs first; reads under way
    // may have found the deleted rows.
    DBChartMain->CancelReads();
    for (KlChannel *ch : channels)
        if (ch && ch->Series)
            ch->Series->Clear();
    // The deletion ends beside the window, whatever the person types meanwhile: the
    // program's own refresh, which leaves an open edit as it is.
    RefreshSelectedNode(NodeShow::Own);
}

// ---- expansion ----

void TZARVI_MAIN::StoreTreeExpand(bool save)
{
    try {
        // Kept by what each node stands for, not by its place: a node moved, added or
        // put in another order keeps its own.
        IniFile ini(SettingsIniPath);
        const QString section = QStringLiteral("StructureTree");
        const QString key = QStringLiteral("Expand");
        QString text;
        if (save) {
            // Nodes that have let go of their objects have no keys: the expansion is the
            // one taken as they did; with none taken (a start without a model) the stored
            // one stays.
            if (!treeShowsModel_ && !keptTree_.valid)
                return;
            // A model the end cut short shows part of the tree: the stored expansion stays.
            if (treeShowsModel_ && Dispatcher() && Dispatcher()->CutByEnd)
                return;
            text = treeShowsModel_ ? KeyedTreeExpansion(DevicesList, TreeNodeKey) : keptTree_.expansion;
            ini.WriteString(section, key, text);
            ini.UpdateFile();
        } else {
            text = ini.ReadString(section, key, QString());
            ApplyStoredTreeExpansion(DevicesList, text, TreeNodeKey);
        }
        TreeExpand = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    } catch (const std::exception &e) {
        // The tree stays as it is; the expansion is not worth stopping the caller for.
        TheAppLog.WriteLog((save ? QStringLiteral("Tree expansion not saved: ") : QStringLiteral("Tree expansion not restored: "))
                           + QString::fromUtf8(e.what()));
    } catch (...) {
        TheAppLog.WriteLog(save ? QStringLiteral("Tree expansion not saved: unknown error")
                                : QStringLiteral("Tree expansion not restored: unknown error"));
    }
}

// ---- drag and drop ----

void TZARVI_MAIN::SetTreeDragMode(bool automatic)
{
    TreeDragAutomatic = automatic;
    DevicesList->setDragEnabled(automatic);
    DevicesList->setAcceptDrops(automatic);
    DevicesList->setDragDropMode(automatic ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
}

bool TZARVI_MAIN::DevicesListDragOver(QTreeWidgetItem *target)
{
    if (!Allowed(GuardedOp::TreeDrag, CurrentCommandInputs()))
        return false;
    // A device dropped among the devices of a domain being deleted would go with them.
    if (TTreeNode *t = TTreeNode::Of(target); t && t->Device() && t->Device()->Domain
        && TreeRowsDeletionUnderWay(TreeRowsDeletion::Kind::Domain, t->Device()->Domain->DomainIdx))
        return false;
    return AcceptTreeDrop(DropCheckFor(SelectedNode(), target, shortNameOf));
}

void TZARVI_MAIN::DevicesListDragDrop(QTreeWidgetItem *target)
{
    QTreeWidgetItem *dragged = SelectedNode();
    if (!DevicesListDragOver(target))
        return;
    TTreeNode *d = TTreeNode::Of(dragged);
    TTreeNode *t = TTreeNode::Of(target);
    const int level = Level(target);
    QTreeWidgetItem *const formerParent = dragged ? dragged->parent() : nullptr;
    const int formerIndex = formerParent ? formerParent->indexOfChild(dragged) : -1;
    {
        const QSignalBlocker block(DevicesList);
        MoveNodeBefore(dragged, target);
        DevicesList->setCurrentItem(dragged);
    }
    // A move the database refused: the node goes back where it was, still selected.
    const auto putBack = [this, dragged, formerParent, formerIndex] {
        if (!formerParent || formerIndex < 0 || !dragged->parent())
            return;
        const QSignalBlocker block(DevicesList);
        const bool expanded = dragged->isExpanded();
        dragged->parent()->removeChild(dragged);
        formerParent->insertChild(std::min(formerIndex, formerParent->childCount()), dragged);
        dragged->setExpanded(expanded);
        DevicesList->setCurrentItem(dragged);
    };
    const auto tellNotSaved = [](const QString &key, const QString &fallback) {
        const QString refusal = TheDatabase.TakeWriteRefusal();
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                     LangText(kMainSection, key, fallback) + (refusal.isEmpty() ? QString() : QStringLiteral(". ") + refusal));
    };
    if (level == 1) {
        if (d) {
            d->SetBold(true);
            if (d->Domain())
                d->SetCut(!d->Domain()->DoRequest);
        }
        KlDomain *refused = nullptr;
        const std::vector<KlDomain *> inOrder = domainsInTreeOrder(DevicesList);
        if (!RenumberDomains(inOrder, TheDatabase, &refused)) {
            // A row the engine stores after all holds the new order: the domain takes it then.
            if (refused)
                TheDatabase.WhenLastWriteStoredLate(
                    QStringLiteral("UPDATE DOMAINS"),
                    [self = QPointer<TZARVI_MAIN>(this), row = refused->DomainIdx,
                     order = int(std::find(inOrder.begin(), inOrder.end(), refused) - inOrder.begin())](int key) {
                        if (KlDomain *late = key == row && self && self->RootDomain() ? self->RootDomain()->FindDomain(key)
                                                                                      : nullptr)
                            late->TreeOrder = order;
                    });
            putBack();
            TheAppLog.WriteLog(QStringLiteral("Domain order not saved: the database cannot take it"));
            tellNotSaved(QStringLiteral("MsgDragDomainsNotSaved"),
                         QStringLiteral("Порядок доменов не сохранён: база данных недоступна для записи"));
            DevicesListChange(dragged, NodeShow::Asked);
            return;
        }
    } else if (level == 2 && d && t && d->Device() && t->Device()) {
        std::vector<KlDevice *> devices;
        if (QTreeWidgetItem *domainNode = target->parent())
            for (int i = 0; i < domainNode->childCount(); ++i)
                if (TTreeNode *c = TTreeNode::Of(domainNode->child(i)); c && c->Device())
                    devices.push_back(c->Device());
        KlDomain *from = d->Device()->Domain;
        const DeviceMove moved = MoveDevice(d->Device(), t->Device(), devices, TheDatabase);
        if (moved == DeviceMove::NotMoved) {
            KlDevice &device = *d->Device();
            // A row the engine stores after all names the new domain and order: the device
            // takes them then, and its node moves there (the selection stays where it is).
            if (KlDomain *to = t->Device()->Domain)
                TheDatabase.WhenLastWriteStoredLate(
                    QStringLiteral("UPDATE DEVICE"),
                    [self = QPointer<TZARVI_MAIN>(this), row = device.DeviceIdx, toKey = to->DomainIdx,
                     order = int(std::find(devices.begin(), devices.end(), &device) - devices.begin())](int key) {
                        KlDevice *late = key == row && self && self->Dispatcher() ? self->Dispatcher()->FindDeviceByKey(key)
                                                                                  : nullptr;
                        KlDomain *target = late && self->RootDomain() ? self->RootDomain()->FindDomain(toKey) : nullptr;
                        if (!target)
                            return;
                        late->TreeOrder = order;
                        if (late->DomainId == toKey)
                            return;
                        late->Domain = target;
                        late->SetDomainName(target->Name);
                        late->SetDomainId(toKey);
                        if (target->Node && late->Node)
                            self->PanelHost->MoveNodeUnder(late->Node, self->PanelHost->DomainNode(target));
                        self->PanelHost->DeviceMoved(*late, *target);
                    });
            putBack();
            TheAppLog.WriteLog(QStringLiteral("Device %1 not moved to domain %2: the database cannot take it")
                                   .arg(device.DeviceIdx)
                                   .arg(t->Device()->DomainId));
            tellNotSaved(QStringLiteral("MsgDragDeviceNotSaved"),
                         QStringLiteral("Прибор не перемещён: база данных недоступна для записи"));
            DevicesListChange(dragged, NodeShow::Asked);
            return;
        }
        if (moved == DeviceMove::OrderNotSaved) {
            TheAppLog.WriteLog(QStringLiteral("Device order not saved completely"));
            tellNotSaved(QStringLiteral("MsgDragOrderNotSaved"),
                         QStringLiteral("Порядок приборов сохранён не полностью: база данных недоступна для записи"));
        }
        if (d->Device()->Domain && d->Device()->Domain != from)
            SchemeFrame->DeviceMoved(*d->Device(), *d->Device()->Domain);
    }
    DevicesListChange(dragged, NodeShow::Asked);
}
