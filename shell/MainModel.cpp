// Object model build, device tree, the selection handler and the monitor build.
#include "comm/ImportControl.h"
#include "shell/MainSection.h"
#include "comm/Session.h"
#include "comm/ModbusWorkers.h"
#include "core/Db.h"
#include "core/MaintenanceQueue.h"
#include "core/Reservation.h"
#include "core/MainSettings.h"
#include "core/Managers.h"
#include "core/StoreValue.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "shell/BaseForm.h"
#include "shell/Termination.h"
#include "gui/Language.h"
#include "comm/PollingControl.h"
#include "config/BackgroundTask.h"
#include "config/COM_settings_frm.h"
#include "config/HistoryTable.h"
#include "config/OptionsText.h"
#include "config/StoresWait.h"
#include "config/TextField.h"
#include "shell/MainPolling.h"
#include "shell/MainChart.h"
#include "shell/MonitorFrame.h"
#include "shell/ServerReads.h"
#include "config/ChannelOptionsFrame.h"
#include "config/DeviceOptionsFrame.h"
#include "config/DomainOptionsFrame.h"
#include "config/NetOptionsFrame.h"
#include "scheme/SchemeFrame.h"
#include "shell/TreeEditing.h"
#include "shell/TreeEditingWidgets.h"
#include "shell/TreeImages.h"
#include "shell/TreeNode.h"
#include "shell/tools/ToolHost.h"
#include "shell/tools/ToolLaunchers.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QScrollBar>
#include <QLocale>
#include <QMenuBar>
#include <QPointer>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// Lets the window repaint in the middle of an operation that must not find the program
// ended under it.
void processEventsHeld()
{
    const TerminationHold hold;
    QApplication::processEvents();
}

void refuse(const char *key, const char *def)
{
    MsgBox::Show(MsgBox::Information, MsgBox::Ok,
                 LangText(QStringLiteral("Common"), QStringLiteral("MsgAttention"), QStringLiteral("Внимание")),
                 LangText(kMainSection, QString::fromLatin1(key), QString::fromUtf8(def)));
}

bool monitorFlag(const KlChannel *c, int level)
{
    switch (level) {
    case 0: return c->GetMonitorNet();
    case 1: return c->GetMonitorDom();
    case 2: return c->GetMonitorDev();
    case 3: return c->GetMonitorCh();
    default: return false;
    }
}

bool chartFlag(const KlChannel *c, int level)
{
    switch (level) {
    case 0: return c->GetChartNet();
    case 1: return c->GetChartDom();
    case 2: return c->GetChartDev();
    default: return false;
    }
}

// Channel nodes under the device nodes under the given domain node, in tree order.
void channelsUnderDomainNode(QTreeWidgetItem *domainNode, std::vector<KlChannel *> &out)
{
    for (int d = 0; d < domainNode->childCount(); ++d) {
        QTreeWidgetItem *dev = domainNode->child(d);
        for (int c = 0; c < dev->childCount(); ++c)
            if (TTreeNode *n = TTreeNode::Of(dev->child(c)); n && n->Channel())
                out.push_back(n->Channel());
    }
}

// The channel nodes reached from the root domain's domains: their nodes, device nodes,
// channel nodes.
std::vector<KlChannel *> networkChannels(KlDomain *root)
{
    std::vector<KlChannel *> out;
    if (!root)
        return out;
    for (const auto &domain : root->Domains)
        if (domain && domain->Node)
            if (auto *node = dynamic_cast<TTreeNode *>(domain->Node))
                channelsUnderDomainNode(node, out);
    return out;
}
}  // namespace


void TZARVI_MAIN::wireModelServices()
{
    TheModelServices.Monitor = MonitorFrame;
    // Channels get their chart lines as the model is built.
    TheModelServices.MakeSeries = &TMainChart::MakeSeries;
    // The store's last-request and last-save times reach the channel panel.
    TheModelServices.ChanOptions = ChanOptions;
    TheModelServices.DeviceOptions = DeviceOptions;
}

// ---- model lifetime ----

QString TZARVI_MAIN::TrimText(const QString &text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && text.at(b).unicode() < 33)
        ++b;
    while (e > b && text.at(e - 1).unicode() < 33)
        --e;
    return text.mid(b, e - b);
}

void TZARVI_MAIN::releaseModel()
{
    // The panels' edits reach the objects they were typed for while those are there.
    finishTypedEdits();
    // The monitor and the views let go of the model; a running logger-memory import and
    // the device tools end (they hold the device they talk to).
    if (MonitorFrame) {
        delete MonitorFrame;
        MonitorFrame = nullptr;
    }
    TheModelServices.Monitor = nullptr;
    if (ChanOptions)
        ChanOptions->Forget();
    if (DomainOptions)
        DomainOptions->Forget();
    if (DeviceOptions)
        DeviceOptions->ForgetDevice();
    DeviceTools::ForgetModel();
    // The scheme's pages stay; their widgets let go of the model's objects.
    if (SchemeFrame)
        SchemeFrame->ReleaseModel();
    // The chart's and the tiles' reads end before the database may be closed or replaced.
    DBChartMain->StopReads();
    serverReads_->Forget();
    chartNode_ = nullptr;
    // What the person chose in the tree is taken while the nodes still have their keys.
    if (treeShowsModel_) {
        keptTree_ = KeptTree{true, KeyedTreeExpansion(DevicesList, TreeNodeKey), DevicesList->verticalScrollBar()->value(),
                             DevicesList->horizontalScrollBar()->value()};
        treeShowsModel_ = false;
    }
    // Nodes forget their objects: the objects do not clear their nodes when freed.
    for (QTreeWidgetItemIterator it(DevicesList); *it; ++it)
        if (TTreeNode *n = TTreeNode::Of(*it))
            n->SetObject(NodeObject{});
}

void TZARVI_MAIN::BuildObjectModel()
{
    // The window starts nothing while a rebuild waits for the stores; a call that comes
    // anyway is refused.
    if (storesWait_->Running()) {
        TheAppLog.WriteLog(QStringLiteral("Object model not rebuilt: a rebuild is under way"));
        return;
    }
    // A rebuild stops polling and the timers before anything is freed.
    if (Dispatcher() && PollingRuns())
        StopPolling();
    // The expansion as it is now (or as the model's nodes left it), for the tree built anew.
    if (Dispatcher())
        StoreTreeExpand(true);
    MonitorFrame = nullptr;
    // The session frees the old model in its order (the views let go through
    // releaseModel) and builds the new one; a database that cannot be opened throws.
    if (!session_->BuildModel([this] { return awaitStoresBeforeRebuild(); }))
        return;
    // The model read anew shows what a change kept by the engine left stored.
    RzStatusPaneLateWrite->hide();
    // The tree is filled from the model below: a termination signal waits for it.
    processEventsHeld();

    DevicesList->hide();
    DevicesList->setUpdatesEnabled(false);
    {
        const QSignalBlocker block(DevicesList);
        DevicesList->clear();
    }
    DeviceFrameBusy = false;
    FillDevicesTree(DevicesList, RootDomain(), Dispatcher());
    if (keptTree_.valid)
        ApplyStoredTreeExpansion(DevicesList, keptTree_.expansion, TreeNodeKey);
    else
        StoreTreeExpand(false);
    treeShowsModel_ = true;
    // Without a selection the commands still follow the mode.
    UpdateNodeMenus(SelectedNode());
    DevicesList->show();
    DevicesList->setUpdatesEnabled(true);
    if (keptTree_.valid) {
        // The rows are laid out first: the scroll bars' ranges are those of the new rows.
        DevicesList->doItemsLayout();
        DevicesList->verticalScrollBar()->setValue(keptTree_.vertical);
        DevicesList->horizontalScrollBar()->setValue(keptTree_.horizontal);
    }
    processEventsHeld();

    // A rebuild (a device moved, maintenance, Rescan) keeps the scheme as it is shown,
    // saved or not, and binds it to the new model by its stored names: nothing edited
    // is lost and nothing has to be asked, also where the rebuild cannot be undone. The
    // remembered scheme is loaded only into a frame that shows none yet.
    if (SchemeFrame->PageCount() > 0 || SchemeFrame->Modified()) {
        SchemeFrame->BindSchemePages();
        return;
    }
    QString name;
    {
        IniFile ini(SettingsIniPath);
        name = TrimText(ini.ReadString(QStringLiteral("Scheme"), QStringLiteral("File"), QString()));
    }
    SchemeFrame->ClearSchemePages();
    // The stored name is reduced to a plain file name inside the scheme folder.
    const QString path = name.isEmpty() ? QString() : PathInside(SchemeDir, name);
    if (!path.isEmpty() && QFileInfo(path).isFile() && SchemeFrame->LoadSchemeFile(path))
        SchemeFrame->BindSchemePages();
}

bool TZARVI_MAIN::awaitStoresBeforeRebuild()
{
    // The old model stays meanwhile, its workers ended: polling, a tool or a panel started
    // now would meet them. The status bar stays readable; the focus goes back where it was.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    std::vector<QPointer<QWidget>> locked;
    for (QWidget *part : {centralWidget(), static_cast<QWidget *>(menuBar()), static_cast<QWidget *>(ToolBarMain)})
        if (part && part->isEnabled()) {
            part->setEnabled(false);
            locked.emplace_back(part);
        }
    const bool stored = AwaitStoresBeforeClose(*storesWait_, QStringLiteral("a rebuild of the model"));
    for (const QPointer<QWidget> &part : locked)
        if (part)
            part->setEnabled(true);
    if (focused && focused->isEnabled() && focused->isVisible())
        focused->setFocus(Qt::OtherFocusReason);
    return stored;
}

void TZARVI_MAIN::FillDevicesTree(QTreeWidget *tree, KlDomain *root, KlDispatcher *dispatcher)
{
    if (!tree || !root || !dispatcher)
        return;
    SettingsReadScope scope;
    const QString netName = NetworkName(*SettingsReadScope::Current());
    TTreeNode *rootNode = TTreeNode::Of(tree->topLevelItem(0));
    if (!rootNode) {
        const QSignalBlocker block(tree);
        rootNode = new TTreeNode(tree);
        rootNode->SetText(netName);
        rootNode->SetBold(true);
    }
    if (dispatcher->Devices.empty() && root->Domains.empty()) {
        rootNode->SetText(LangText(kMainSection, QStringLiteral("MsgDeviceNotFound"), QStringLiteral("Приборы не найдены...")));
        rootNode->SetImage(0);
        return;
    }
    rootNode->SetText(netName);
    tree->setEnabled(true);
    if (PollingRuns())
        StopPolling();
    rootNode->SetImage(0);

    {
        const QSignalBlocker block(tree);
        // One node per domain row, whatever its name: two domains of one name are two
        // sites, each polled and each to be seen and stopped.
        for (const auto &domain : root->Domains) {
            if (!domain)
                continue;
            auto *node = new TTreeNode(rootNode);
            node->SetText(domain->GetName());
            domain->BindNode(node);
            domain->LoadSettings();
            domain->SetState(domain->DoRequest ? 0 : 4);
        }
        for (const auto &device : dispatcher->Devices) {
            if (!device)
                continue;
            // A device's domain is the one of its DOMAIN_ID, not the first of its name.
            TTreeNode *domainNode = device->Domain ? dynamic_cast<TTreeNode *>(device->Domain->Node) : nullptr;
            // A device without a domain of the model gets a node of its domain's name.
            for (int i = 0; !domainNode && i < rootNode->childCount(); ++i)
                if (TTreeNode *n = TTreeNode::Of(rootNode->child(i)); n && !n->Domain() && n->text(0) == device->DomainName)
                    domainNode = n;
            if (!domainNode) {
                domainNode = new TTreeNode(rootNode);
                domainNode->SetText(device->DomainName);
                domainNode->SetImage(2);
            }
            domainNode->setExpanded(true);
            if (device->Node)
                continue;
            auto *node = new TTreeNode(domainNode);
            node->SetText(device->NameShort);
            device->BindNode(node);
            device->SetState(device->DoRequest ? 0 : 4);
            node->SetCut(device->Domain && device->Domain->State == 4);
            for (int i = 0; i < device->ChannelCount(); ++i) {
                KlChannel *ch = device->GetChannel(i);
                if (!ch || ch->GetHide())
                    continue;
                auto *cn = new TTreeNode(node);
                cn->SetText(ch->GetName());
                ch->BindNode(cn);
            }
        }
        rootNode->setExpanded(true);
    }

    // The node remembered, wherever a move or a new order put it; one that is gone (another
    // station deleted it, a restored copy lacks it) gives way to its nearest ancestor left.
    QTreeWidgetItem *select = nullptr;
    if (!SelectedNodeKey.isEmpty()) {
        for (const QString &key : QStringList{SelectedNodeKey} + selectedAncestors_)
            if ((select = FindTreeNode(tree, key, TreeNodeKey)))
                break;
    } else if (SelectedNodeIndex != 0) {
        select = ItemAtAbsoluteIndex(tree, SelectedNodeIndex);
    }
    if (!select)
        select = rootNode;
    try {
        if (tree == DevicesList)
            selectOwn(select);
        else
            tree->setCurrentItem(select);
    } catch (const std::exception &e) {
        // The selection's views failed to fill; the rebuilt tree stays usable.
        TheAppLog.WriteLog(QStringLiteral("Tree selection not restored: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        TheAppLog.WriteLog(QStringLiteral("Tree selection not restored: unknown error"));
    }
}

// ---- selection ----

void TZARVI_MAIN::DevicesListChange(QTreeWidgetItem *node, NodeShow why)
{
    UpdateNodeMenus(node);
    // The channel panel's grid lets go of its query; the channel panel binds it again.
    // A person's choice of another node starts its data tab afresh; the program's own
    // refresh of the same node keeps the row chosen there.
    if (ChanOptions) {
        ChanOptions->History->SetChannel(nullptr);
        if (!node || TreeNodeKey(node) != SelectedNodeKey)
            ChanOptions->ForgetChosenRow();
    }
    if (!node || !SelectedNode())
        return;
    // Another node: what the chart was reading for the last one is not wanted any more.
    // The same node again (the client's refresh) keeps the reads under way.
    if (node != chartNode_) {
        chartNode_ = node;
        DBChartMain->CancelReads();
    }
    // Hiding and showing the monitor pane would let the splitter hand it its size hint;
    // the split the user chose stays.
    const QList<int> topSplit = RzSplitterTop->sizes();
    struct RestoreSplit {
        QSplitter *s;
        QList<int> sizes;
        ~RestoreSplit()
        {
            if (sizes.size() == 2 && sizes[0] > 0 && sizes[1] > 0 && s->widget(0)->isVisible() && s->widget(1)->isVisible())
                s->setSizes(sizes);
        }
    } restoreSplit{RzSplitterTop, topSplit};
    // Another node, or a person's refresh: what was typed is taken first, as Enter would.
    // The program's own refresh of the same node leaves its panel up (the focus stays in
    // the field) and gives each field being typed in its edit back after the fill.
    const QString key = TreeNodeKey(node);
    const bool sameNode = key == SelectedNodeKey;
    if (why == NodeShow::Asked || !sameNode)
        finishTypedEdits();
    SelectedNodeIndex = AbsoluteIndex(node);
    SelectedNodeKey = key;
    selectedAncestors_.clear();
    for (const QTreeWidgetItem *p = node->parent(); p; p = p->parent())
        selectedAncestors_ << TreeNodeKey(p);
    const int level = Level(node);
    QWidget *const panels[] = {NetOptions, DomainOptions, DeviceOptions, ChanOptions};
    QWidget *stays = why == NodeShow::Own && sameNode && level >= 0 && level < 4 && panels[level]->isVisible()
                         ? panels[level]
                         : nullptr;
    for (QWidget *p : panels)
        if (p != stays)
            p->hide();
    std::optional<TypedEditsKept> typing;
    if (stays)
        typing.emplace(stays);
    SelectedLevel = level;
    TTreeNode *tn = TTreeNode::Of(node);
    const bool monitorDown = BtnViewMonitor->isChecked();
    const bool chartDown = BtnViewChart->isChecked();
    auto monitorPane = [this, monitorDown] { setPaneVisible(RzSplitterTop, 1, monitorDown); };

    // The panel of the level fills itself and puts the channels it shows on the chart;
    // the channels fed below show their newest rows on the monitor and the chart.
    std::vector<KlChannel *> feed;
    KlChannel *selectedChannel = nullptr;
    switch (level) {
    case 0:
        NetOptions->ShowRootOptions(RzPanelRight);
        monitorPane();
        ChartPeriod = SpanOf(NetIntervalMeas, NetInterval);
        if (RootDomain() && !RootDomain()->Domains.empty() && monitorDown)
            SetMonitorView(0x8088);
        else
            clearMonitor();
        feed = networkChannels(RootDomain());
        break;
    case 1: {
        KlDomain *domain = tn ? tn->Domain() : nullptr;
        if (!domain)
            break;
        DomainOptions->ShowDomain(RzPanelRight, domain);
        monitorPane();
        ChartPeriod = domain->HistorySpan();
        if (node->childCount() > 0 && monitorDown)
            SetMonitorView(0x8088);
        else
            clearMonitor();
        channelsUnderDomainNode(node, feed);
        break;
    }
    case 2: {
        KlDevice *device = tn ? tn->Device() : nullptr;
        BtnStart->setEnabled(false);
        BtnStop->setEnabled(false);
        if (device && device->Descriptor && device->Descriptor->ManualRun != 0)
            ReadRunState();
        monitorPane();
        // During a fill the panel keeps this one and fills it after the running one.
        DeviceOptions->ShowDevice(RzPanelRight, device);
        if (device)
            ChartPeriod = device->HistorySpan();
        if (monitorDown)
            SetMonitorView(0x8088);
        for (int c = 0; c < node->childCount(); ++c)
            if (TTreeNode *n = TTreeNode::Of(node->child(c)); n && n->Channel())
                feed.push_back(n->Channel());
        break;
    }
    case 3: {
        selectedChannel = tn ? tn->Channel() : nullptr;
        monitorPane();
        ChanOptions->ShowChannel(RzPanelRight, selectedChannel);
        if (selectedChannel)
            ChartPeriod = selectedChannel->HistorySpan();
        if (monitorDown)
            SetMonitorView(0x8088);
        if (QTreeWidgetItem *dev = node->parent())
            for (int c = 0; c < dev->childCount(); ++c)
                if (TTreeNode *n = TTreeNode::Of(dev->child(c)); n && n->Channel())
                    feed.push_back(n->Channel());
        break;
    }
    default:
        break;
    }
    typing.reset();
    for (KlChannel *ch : feed) {
        if (!ch)
            continue;
        const bool chart = level == 3 ? ch == selectedChannel : chartFlag(ch, level);
        if ((monitorDown && monitorFlag(ch, level)) || (chartDown && chart))
            RefreshChannelView(level, level, ch);
    }
    const QDateTime now = QDateTime::currentDateTime();
    DBChartMain->SetTimeWindow(now.addMSecs(-qint64(ChartPeriod * 86400000.0)), now);
}

void TZARVI_MAIN::RefreshChannelView(int level, int flagLevel, KlChannel *ch)
{
    if (!ch)
        return;
    // The monitor's value is read here; the chart's lines read their window themselves
    // (the panel of the level loads them).
    if (!BtnViewMonitor->isChecked() || level < 0)
        return;
    // The newest row of the window alone: the window's rows stay unread (a year of values
    // would hold the window for seconds); the chart and the data tab read theirs.
    const QDateTime from = QDateTime::currentDateTime().addMSecs(qint64(-ChartPeriod * 86400000.0));
    // A server may stop answering: its reads run beside the window, bounded.
    if (FbPathHasHost(Database::MeasurementParams().Path)) {
        serverReads_->Ask(ch, flagLevel, from);
        return;
    }
    // Beside the channel's history query: the data tab may show its rows.
    ch->ReadOpenError();
    TileRead t;
    t.Read = true;
    t.Any = ch->ReadNewestRow(from);
    t.ErrorCode = ch->LastErrorCode;
    t.ErrorTime = ch->LastErrorTime;
    t.RowTime = ch->LastDbTime;
    t.RowValue = ch->LastDbValue;
    showTile(ch, flagLevel, t);
}

void TZARVI_MAIN::showTile(KlChannel *ch, int flagLevel, const TileRead &t)
{
    if (!BtnViewMonitor->isChecked() || ch->GetHide() || ch->MonitorRow < 0 || !monitorFlag(ch, flagLevel) || !MonitorFrame)
        return;
    // Nothing could be read: no value, and no alarm of a read before.
    if (!t.Read) {
        MonitorFrame->ShowValue(ch->MonitorRow, QStringLiteral("---"), MonitorFonts[MarkerValue].Color, QDateTime(),
                                QString());
        return;
    }
    int code = TMonitorFrm::ShownErrorCode(t.ErrorCode);
    QString shortText;
    QString fullText;
    if (code != 0)
        TheDatabase.GetErrorDescription(code, shortText, fullText);
    QString value;
    if (code == 0 || code == 32755 || code == 32756) {
        if (!t.Any) {
            value = QStringLiteral("---");
        } else if (TMonitorFrm::IsStateKind(ch->GetMeasureUnitDscr())) {
            if (float(t.RowValue) == ch->Accuracy)
                value = QStringLiteral("On");
            else if (t.RowValue == double(ch->Digitization))
                value = QStringLiteral("Off");
            else
                value = QStringLiteral("-");
        } else {
            value = GeneralFloatText(t.RowValue);
            code = 0;
        }
    }
    if (code == 0)
        MonitorFrame->ShowValue(ch->MonitorRow, value, MonitorFonts[MarkerValue].Color, t.RowTime, value);
    else
        MonitorFrame->ShowValue(ch->MonitorRow, shortText, 255, t.ErrorTime, fullText);
}

QString TZARVI_MAIN::serverStateText(DbServerState s)
{
    switch (s) {
    case DbServerState::Answers: return QString();
    case DbServerState::Silent:
        return LangText(kMainSection, QStringLiteral("MsgServerSilent"), QStringLiteral("Сервер БД не отвечает"));
    case DbServerState::Unreachable: break;
    }
    return LangText(kMainSection, QStringLiteral("MsgServerUnreachable"), QStringLiteral("Нет связи с сервером БД"));
}

void TZARVI_MAIN::showServerState(DbServerState s)
{
    RzStatusPaneServer->setVisible(s != DbServerState::Answers);
    RzStatusPaneServer->setText(serverStateText(s));
}

void TZARVI_MAIN::showHistoryRead(KlChannel *ch, bool more, DbServerState s)
{
    if (ChanOptions)
        ChanOptions->HistoryRead(ch, more, s);
}

// ---- monitor build ----

void TMonitorFrm::BuildMonitors(QTreeWidget *tree, QWidget *host)
{
    if (!tree || tree->selectedItems().isEmpty() || !ZARVI_MAIN)
        return;
    tiles_.clear();
    KlDomain *root = ZARVI_MAIN->RootDomain();
    for (KlChannel *c : networkChannels(root))
        c->MonitorRow = -1;
    QTreeWidgetItem *node = tree->selectedItems().first();
    const int level = TZARVI_MAIN::Level(node);
    TTreeNode *tn = TTreeNode::Of(node);
    std::vector<KlChannel *> candidates;
    switch (level) {
    case 0:
        candidates = networkChannels(root);
        break;
    case 1:
        channelsUnderDomainNode(node, candidates);
        break;
    case 2:
    case 3: {
        KlDevice *device = level == 2 ? (tn ? tn->Device() : nullptr)
                                      : (tn && tn->Channel() ? tn->Channel()->Device : nullptr);
        if (device)
            for (int i = 0; i < device->ChannelCount(); ++i)
                if (KlChannel *c = device->GetChannel(i))
                    candidates.push_back(c);
        break;
    }
    default:
        return;
    }
    std::vector<KlChannel *> chosen;
    for (KlChannel *c : candidates)
        if (c && !c->GetHide() && monitorFlag(c, level))
            chosen.push_back(c);
    std::vector<MonitorTileInit> inits;
    inits.reserve(chosen.size());
    for (KlChannel *c : chosen) {
        MonitorTileInit init;
        init.Channel = c->GetName();
        init.Device = c->Device ? c->Device->NameShort : QString();
        init.Unit = c->GetMeasureUnit();
        init.Param = c->GetMeasureUnitDscr();
        init.Value = InitialValueText(init.Param, c->LastMeasuredValue, c->Accuracy, c->Digitization, level);
        init.SetMonFile = SetChartDir + QStringLiteral("SetMon_%1_%2.ini")
                                            .arg(c->Device ? c->Device->DeviceIdx : 0)
                                            .arg(c->ChannelIdx);
        inits.push_back(init);
    }
    BuildGrid(host, inits);
    for (size_t i = 0; i < chosen.size(); ++i)
        chosen[i]->MonitorRow = int(i);
    TheModelServices.Monitor = this;
}

// ---- launchers on the selected device ----

namespace {
KlDevice *selectedDevice(TZARVI_MAIN *w)
{
    QTreeWidgetItem *n = w->SelectedNode();
    if (!n || TZARVI_MAIN::Level(n) != 2)
        return nullptr;
    TTreeNode *tn = TTreeNode::Of(n);
    return tn ? tn->Device() : nullptr;
}
}  // namespace

void TZARVI_MAIN::ButtonDevParamClick()
{
    KlDevice *device = selectedDevice(this);
    if (!device || !Allowed(GuardedOp::DeviceParams, CurrentCommandInputs()))
        return;
    finishTypedEdits();
    if (PollingRuns() && device->DoRequest) {
        refuse("MsgParameter", "Считывание параметров прибора не доступно в автоматическом опросе");
        return;
    }
    DeviceTools::OpenParameterEditor(device);
}

void TZARVI_MAIN::ButtonLogerImportDataClick()
{
    KlDevice *device = selectedDevice(this);
    // The menu item's rule; the tool button's stricter one (serial and Ethernet only) is
    // the button's enabled state.
    if (!device || !Allowed(GuardedOp::DataLogger, CurrentCommandInputs()))
        return;
    finishTypedEdits();
    if (PollingRuns()) {
        refuse("MsgLogger", "Считывание данных логгера не доступно в автоматическом опросе");
        return;
    }
    DeviceTools::ShowMemoryReader(device);
}

void TZARVI_MAIN::ReadRunState() { DeviceTools::ReadRunState(); }

void TZARVI_MAIN::wireDeviceTools()
{
    // The import worker runs on polling's import ring from now on: FTP and file devices
    // are imported by their timers while polling runs and by hand from the device panel.
    // An import's end (a timer's import, a logger job's end): the program's own refresh.
    Import()->RefreshSelectedNode = [this] { RefreshSelectedNode(NodeShow::Own); };
    DeviceOptions->BindImport(&Import()->Panel);

    DeviceTools::Install(this, BtnStart, BtnStop);
    TheToolHost.SelectedDevice = [this] { return selectedDevice(this); };
    TheToolHost.SelectedDomain = [this]() -> KlDomain * {
        QTreeWidgetItem *n = SelectedNode();
        TTreeNode *tn = n && Level(n) == 1 ? TTreeNode::Of(n) : nullptr;
        return tn ? tn->Domain() : nullptr;
    };
    TheToolHost.DomainByKey = [this](int key) -> KlDomain * {
        KlDomain *root = RootDomain();
        return root ? root->FindDomain(key) : nullptr;
    };
    TheToolHost.LampTx = [this] {
        SetLed(ShapeTxLed, true);
        TimerTxLed->start();
    };
    TheToolHost.LampRx = [this] {
        SetLed(ShapeRxLed, true);
        TimerRxLed->start();
    };
    TheToolHost.DomainNode = [this](KlDomain *domain) -> TreeNodeView * {
        QTreeWidgetItem *root = DevicesList->topLevelItem(0);
        if (!domain || !root)
            return nullptr;
        if (auto *bound = dynamic_cast<TTreeNode *>(domain->Node))
            return bound;
        auto *node = new TTreeNode(root);
        node->SetText(domain->GetName());
        node->SetImage(1);
        DevicesList->setCurrentItem(node);
        return node;
    };
    TheToolHost.AddChildNode = [](TreeNodeView *parent, const QString &text, int image) -> TreeNodeView * {
        auto *p = dynamic_cast<TTreeNode *>(parent);
        if (!p)
            return nullptr;
        auto *node = new TTreeNode(p);
        node->SetText(text);
        node->SetImage(image);
        return node;
    };
    TheToolHost.ExpandNode = [](TreeNodeView *node) {
        if (auto *n = dynamic_cast<TTreeNode *>(node))
            n->setExpanded(true);
    };
    TheToolHost.EditPortSettings = [this](lCP *port) {
        TCOMSettings dialog(this);
        dialog.COMPort->setEnabled(false);
        dialog.Execute(port);
        return dialog.result() == 1;
    };
}

std::shared_ptr<MaintenanceQueue::Job> TZARVI_MAIN::queueReservationCopy(bool report, std::function<void()> snapshotTaken)
{
    // The database of this run, and the count kept as it is now.
    const FbConnectParams params = Database::MeasurementParams();
    const QString folder = ReservationFolder();
    const int keep = CountCopiesReservationDB;
    auto error = std::make_shared<QString>();
    auto fault = std::make_shared<MaintenanceFault>();
    const std::shared_ptr<ReservationFailures> failures = copyFailures_;
    // The copy at start runs before the model opens the log: its failure is written all the same.
    TheAppLog.OpenLog();
    const QString title = LangText(kMainSection, QStringLiteral("MsgWorkCopy"), QStringLiteral("Резервное копирование БД"));
    // Shown from the request on; the queue's reports follow.
    if (RzStatusPaneDbWork->isHidden())
        showDbWork(title);
    return maintenance_->Submit(
        title,
        [params, folder, keep, report, error, fault, failures, snapshotTaken](WorkControl &c) {
            QString copy;
            // Only a measurement database is copied (MakeReservationCopy checks it).
            const bool ok = MakeReservationCopy(params, folder, QDateTime::currentDateTime(), &copy, error.get(), c.Watch(),
                                                snapshotTaken, fault.get());
            if (snapshotTaken)
                snapshotTaken();
            // Said here: a copy given up when the window closes is logged too. The copy by
            // hand says its failure in a box; the automatic ones are logged once a kind.
            if (report) {
                if (!ok)
                    TheAppLog.WriteLog(QStringLiteral("Reservation copy not made: ") + *error);
            } else if (ok) {
                failures->Made();
            } else {
                failures->Failed(*fault);
            }
            // Only a good copy makes room: a failed one never costs a copy that is there.
            // The copy made by hand is kept whatever the count: only the timer's prune.
            if (ok && !report && !c.GiveUp())
                PruneReservationCopies(folder, keep);
            return ok;
        },
        [this, report, fault](bool ok) {
            if (!report) {
                showCopiesFailing();
                return;
            }
            if (ok)
                MsgBox::Show(MsgBox::Information, MsgBox::Ok, LangText(kMainSection, QStringLiteral("MsgMessage"), QStringLiteral("Сообщение")),
                             LangText(kMainSection, QStringLiteral("MsgRestartProgram"), QStringLiteral("Операция завершена")));
            else
                MsgBox::Show(MsgBox::Error, MsgBox::Ok,
                             LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                             LangText(kMainSection, QStringLiteral("MsgReservationFailed"), QStringLiteral("Резервная копия базы данных не создана"))
                                 + QStringLiteral(": ") + FaultLine(*fault)
                                 + (fault->Detail.isEmpty() ? QString() : QStringLiteral("\n") + fault->Detail));
        });
}

bool TZARVI_MAIN::automaticCopyRefused()
{
    TheAppLog.OpenLog();
    MaintenanceFault why;
    // A server's database is copied on the server; safe mode runs on no database of this
    // program (the file at the path is not one, or it cannot be opened).
    if (FbPathHasHost(Database::MeasurementParams().Path))
        why = MaintenanceFault{MaintenanceFault::Kind::ServerDatabase, Database::MeasurementParams().Path, QString()};
    else if (SafeMode.load() || !Dispatcher())
        why = MaintenanceFault{MaintenanceFault::Kind::SafeMode, Database::MeasurementParams().Path, QString()};
    else
        return false;
    copyFailures_->Failed(why);
    // By design no copy of a server's database is made here: nothing is failing.
    if (why.What != MaintenanceFault::Kind::ServerDatabase)
        showCopiesFailing();
    return true;
}

void TZARVI_MAIN::showOtherStations(const QStringList &others)
{
    otherStations_ = others;
    RzStatusPaneStations->setVisible(!others.isEmpty());
    RzStatusPaneStations->setText(LangText(kMainSection, QStringLiteral("MsgOtherPollingStation"),
                                           QStringLiteral("Эту БД опрашивает ещё одна станция:"))
                                      .trimmed()
                                  + QLatin1Char(' ') + others.join(QStringLiteral(", ")));
}

void TZARVI_MAIN::showCopiesFailing()
{
    RzStatusPaneCopies->setVisible(copyFailures_->Failing() && !FbPathHasHost(Database::MeasurementParams().Path));
    RzStatusPaneCopies->setText(LangText(kMainSection, QStringLiteral("MsgCopiesFailing"), QStringLiteral("Резервные копии БД не создаются")));
}

bool TZARVI_MAIN::BackupDatabase(bool report)
{
    // A "host:path" is refused at once: the copy would land on the server's disk.
    if (FbPathHasHost(Database::MeasurementParams().Path)) {
        TheAppLog.WriteLog(QStringLiteral("Reservation copy not made: the database lies on a database server"));
        if (report)
            MsgBox::Show(MsgBox::Warning, MsgBox::Ok, LangText(kMainSection, QStringLiteral("MsgMessage"), QStringLiteral("Сообщение")),
                         LangText(kMainSection, QStringLiteral("MsgBackupServerDB"),
                                  QStringLiteral("Резервная копия не создана: база данных находится на сервере Firebird, и "
                                                 "копия оказалась бы на диске сервера. Делайте копии на сервере.")));
        return false;
    }
    queueReservationCopy(report, {});
    return true;
}

void TZARVI_MAIN::TimerReservationDBTimer()
{
    if (automaticCopyRefused())
        return;
    queueReservationCopy(false, {});
}

void TZARVI_MAIN::startReservationCopy()
{
    // Safe mode is not known yet: the copy checks the file it is to copy.
    if (FbPathHasHost(Database::MeasurementParams().Path)) {
        automaticCopyRefused();
        return;
    }
    // The copy at start holds the database as it was before this start opened it (an
    // older schema before its upgrade): the start goes on once the backup's transaction
    // has begun, and the copy is made beside the rest of the start. Nothing else of the
    // queue runs before it, and the queue is stopped only on this thread.
    struct Barrier {
        std::mutex lock;
        std::condition_variable cv;
        bool taken = false;
    };
    auto barrier = std::make_shared<Barrier>();
    queueReservationCopy(false, [barrier] {
        {
            std::lock_guard<std::mutex> g(barrier->lock);
            barrier->taken = true;
        }
        barrier->cv.notify_all();
    });
    // Bounded: on a disk so slow that the copy has not begun its transaction by then, the
    // start goes on beside it (and a termination signal is heard), the copy may then hold
    // what this start changes.
    std::unique_lock<std::mutex> g(barrier->lock);
    if (!barrier->cv.wait_for(g, std::chrono::seconds(kStartCopyWaitSeconds), [&] { return barrier->taken; }))
        TheAppLog.WriteLog(QStringLiteral("The reservation copy at start has not begun its transaction within %1 s; the "
                                          "start goes on beside it")
                               .arg(kStartCopyWaitSeconds));
}

void TZARVI_MAIN::showDbWork(const QString &title)
{
    // The work's title in the interface language; the engine's own lines are the log's.
    RzStatusPaneDbWork->setVisible(!title.isEmpty());
    RzStatusPaneDbWork->setText(title);
}

void TZARVI_MAIN::LanguageChanged()
{
    // In the language just chosen: the choice is stored only after this.
    if (TheDatabase.Connected())
        TheDatabase.LoadErrorCodes(LanguageName);
    // What the window shows goes over to the new language at once, not at the next
    // start: the network node (a name the user left alone is the language's own), the
    // status texts, the time axis, and the panel and views of the selected node, which
    // are filled again (filling writes nothing).
    if (TTreeNode *root = TTreeNode::Of(DevicesList->topLevelItem(0))) {
        const bool empty = Dispatcher() && RootDomain() && Dispatcher()->Devices.empty() && RootDomain()->Domains.empty();
        root->SetText(empty ? LangText(kMainSection, QStringLiteral("MsgDeviceNotFound"), QStringLiteral("Приборы не найдены..."))
                            : NetworkName(IniFile(SettingsIniPath)));
    }
    ShowLostValues(TheDatabase.LostValues);
    showServerState(serverReads_->State());
    showCopiesFailing();
    showOtherStations(otherStations_);
    DBChartMain->ApplyTimeFormat();
    RefreshSelectedNode(NodeShow::Asked);
}
