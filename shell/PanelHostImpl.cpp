/*
 * Lets the property panels and dialogs drive the main window through two adapters. MainChartPanel
 * turns series and axis requests into calls on the main chart, and MainPanelHost passes settings,
 * modes, tree edits, monitor texts, history reads and port queries to the TZARVI_MAIN it wraps. A
 * channel's own line is reached by casting its Series to TChartSeries, and a tree node by casting
 * a TreeNodeView to TTreeNode; when a cast fails, the call does nothing or returns empty or null.
 * The host keeps a reference to the window and a chart adapter over the window's DBChartMain, so
 * the window must outlive the host.
 */
#include "shell/PanelHostImpl.h"
#include "shell/MainSection.h"

#include "comm/PollingControl.h"
#include "config/PanelKit.h"
#include "core/ComPort.h"
#include "core/Db.h"
#include "core/HistoryReader.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "gui/Language.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "scheme/SchemeFrame.h"
#include "shell/BaseForm.h"
#include "shell/CommandState.h"
#include "shell/MainChart.h"
#include "shell/MonitorFrame.h"
#include "shell/ServerReads.h"
#include "shell/TreeNode.h"

#include <QAction>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Null when the channel has no series or its series is of another type; every caller treats that
// as nothing to do.
TChartSeries *lineOf(const KlChannel &channel) { return dynamic_cast<TChartSeries *>(channel.Series.get()); }

// Null for a null view or one of another type, so the tree calls below do nothing on such nodes.
TTreeNode *nodeOf(TreeNodeView *view) { return dynamic_cast<TTreeNode *>(view); }

// The themes of the theme boxes, by index (config/PanelKit.h ChartThemeNames).
QChart::ChartTheme themeAt(int index)
{
    // The entry is picked through ChartThemeItem(index), and the order follows the theme names the
    // boxes list, so a change to one list must be matched in the other.
    static const QChart::ChartTheme themes[] = {
        QChart::ChartThemeLight,   QChart::ChartThemeBlueCerulean, QChart::ChartThemeDark,    QChart::ChartThemeBrownSand,
        QChart::ChartThemeBlueNcs, QChart::ChartThemeHighContrast, QChart::ChartThemeBlueIcy, QChart::ChartThemeQt};
    return themes[ChartThemeItem(index)];
}

}  // namespace

// ---- chart ------------------------------------------------------------------------------

void MainChartPanel::ClearSeries() { chart_.ClearSeries(); }

// The channel id is set on the line before it is attached, so that FindChannel in
// RemoveChannelSeries can find the line by that id later.
void MainChartPanel::AddChannelSeries(KlChannel &channel, const ChannelSeriesLook &look)
{
    TChartSeries *s = lineOf(channel);
    if (!s)
        return;
    s->SetChannelId(channel.ChannelIdx);
    s->SetTitle(look.Title);
    s->SetLook(look.Colour, look.Width, look.Style);
    s->SetMarks(look.Marks, look.Points);
    chart_.AttachSeries(s);
}

// Looks the line up by the channel id set on it when it was attached; when the lookup yields no
// series, nothing is detached.
void MainChartPanel::RemoveChannelSeries(int channelId)
{
    if (TChartSeries *s = chart_.SeriesAt(chart_.FindChannel(channelId)))
        chart_.DetachSeries(s);
}

// True only when the channel's line is attached to this chart, not merely when the line exists.
bool MainChartPanel::HasChannelSeries(const KlChannel &channel) const
{
    const TChartSeries *s = lineOf(channel);
    return s && chart_.HasSeries(s);
}

// Only a line already on the chart is filled. The id is set again so the loaded rows and the line
// name the channel's present ChannelIdx.
void MainChartPanel::LoadChannelSeries(KlChannel &channel, const QDateTime &from, const QDateTime &to)
{
    TChartSeries *s = lineOf(channel);
    if (!s || !chart_.HasSeries(s))
        return;
    s->SetChannelId(channel.ChannelIdx);
    chart_.LoadSeries(s, channel.ChannelIdx, from, to);
}

int MainChartPanel::SeriesCount() const { return chart_.SeriesCount(); }

QString MainChartPanel::SeriesTitle(int index) const
{
    const TChartSeries *s = chart_.SeriesAt(index);
    // The title is read back from the series data; an index with no series gives an empty string.
    return s ? s->Data().name : QString();
}

void MainChartPanel::SetSeriesTitle(int index, const QString &title)
{
    if (TChartSeries *s = chart_.SeriesAt(index))
        s->SetTitle(title);
}

// SetLook takes colour, width and style together, so each of these three setters sends the other
// two values again, read from the series' current data.
void MainChartPanel::SetSeriesColour(int index, int colour)
{
    if (TChartSeries *s = chart_.SeriesAt(index))
        s->SetLook(colour, s->Data().width, s->Data().style);
}

void MainChartPanel::SetSeriesWidth(int index, int width)
{
    if (TChartSeries *s = chart_.SeriesAt(index))
        s->SetLook(s->Data().color, width, s->Data().style);
}

void MainChartPanel::SetSeriesStyle(int index, int style)
{
    if (TChartSeries *s = chart_.SeriesAt(index))
        s->SetLook(s->Data().color, s->Data().width, style);
}

// Marks and points are also set as a pair. Each loop keeps the other flag of each series, so
// SetMarks(true) leaves every series' points as they were.
void MainChartPanel::SetMarks(bool on)
{
    for (int i = 0; i < chart_.SeriesCount(); ++i)
        if (TChartSeries *s = chart_.SeriesAt(i))
            s->SetMarks(on, s->Data().showPoints);
}

void MainChartPanel::SetPoints(bool on)
{
    for (int i = 0; i < chart_.SeriesCount(); ++i)
        if (TChartSeries *s = chart_.SeriesAt(i))
            s->SetMarks(s->Data().showMarks, on);
}

// The axis is set as a whole (mode, minimum, maximum), so switching the mode keeps the present
// limits.
void MainChartPanel::SetLeftAutomatic(bool automatic)
{
    chart_.SetLeftAxis(automatic, chart_.LeftMinimum(), chart_.LeftMaximum());
}

double MainChartPanel::LeftMinimum() const { return chart_.LeftMinimum(); }

double MainChartPanel::LeftMaximum() const { return chart_.LeftMaximum(); }

// Setting one limit keeps the mode and the other limit.
void MainChartPanel::SetLeftMinimum(double value) { chart_.SetLeftAxis(chart_.LeftAutomatic(), value, chart_.LeftMaximum()); }

void MainChartPanel::SetLeftMaximum(double value) { chart_.SetLeftAxis(chart_.LeftAutomatic(), chart_.LeftMinimum(), value); }

void MainChartPanel::SetLeftTitle(const QString &title) { chart_.SetLeftAxisTitle(title); }

void MainChartPanel::SetTimeWindow(const QDateTime &from, const QDateTime &to) { chart_.SetTimeWindow(from, to); }

void MainChartPanel::ApplyTheme(int theme) { chart_.ApplyTheme(themeAt(theme)); }

void MainChartPanel::SetTitleLines(const QStringList &lines) { chart_.SetTitleLines(lines); }

bool MainChartPanel::IsVisible() const { return chart_.isVisible(); }

// ---- the window ---------------------------------------------------------------------------

MainPanelHost::MainPanelHost(TZARVI_MAIN &window) : w_(window), chart_(*window.DBChartMain) {}

MainPanelHost::~MainPanelHost() = default;

double MainPanelHost::ChartPeriod() const { return w_.ChartPeriod; }
void MainPanelHost::SetChartPeriod(double days) { w_.ChartPeriod = days; }
// Follows the chart toggle button's checked state, not the chart widget's visibility, which
// IsVisible reports.
bool MainPanelHost::ChartShown() const { return w_.BtnViewChart->isChecked(); }
PanelChart *MainPanelHost::Chart() { return &chart_; }
bool MainPanelHost::PollingRuns() const { return w_.PollingRuns(); }
bool MainPanelHost::ClientMode() const { return w_.ClientMode(); }
int MainPanelHost::PageNumbChannel() const { return w_.PageNumbChannel; }
void MainPanelHost::SetPageNumbChannel(int page) { w_.PageNumbChannel = page; }
int MainPanelHost::PageNumbDevice() const { return w_.PageNumbDevice; }
void MainPanelHost::SetPageNumbDevice(int page) { w_.PageNumbDevice = page; }
bool MainPanelHost::DeviceFrameBusy() const { return w_.DeviceFrameBusy; }
void MainPanelHost::SetDeviceFrameBusy(bool busy) { w_.DeviceFrameBusy = busy; }
int MainPanelHost::NetInterval() const { return w_.NetInterval; }
int MainPanelHost::NetIntervalMeas() const { return w_.NetIntervalMeas; }

void MainPanelHost::SetNetIntervals(int interval, int intervalMeas)
{
    w_.NetInterval = interval;
    w_.NetIntervalMeas = intervalMeas;
}

// Reads both intervals from the settings file straight into the window's fields.
void MainPanelHost::LoadNetIntervals()
{
    const IniFile ini(SettingsIniPath);
    ::LoadNetIntervals(ini, w_.NetInterval, w_.NetIntervalMeas);
}

// Writes both intervals and returns whether the file update succeeded; the window's values are
// left as they were either way.
bool MainPanelHost::SaveNetIntervals()
{
    IniFile ini(SettingsIniPath);
    ::SaveNetIntervals(ini, w_.NetInterval, w_.NetIntervalMeas);
    return ini.UpdateFile();
}

KlDomain *MainPanelHost::RootDomain() const { return w_.RootDomain(); }
KlDispatcher *MainPanelHost::Dispatcher() const { return w_.Dispatcher(); }
void MainPanelHost::SetTreeEnableCaption(const QString &caption) { w_.NTreeEnable->setText(caption); }

// Ignored when there is no monitor frame or the index is negative; only the lower bound is checked
// here.
void MainPanelHost::SetIndicatorTexts(int index, const QString &device, const QString &unit, const QString &param,
                                      const QString &channel)
{
    if (w_.MonitorFrame && index >= 0)
        w_.MonitorFrame->SetIndicatorTexts(index, device, unit, param, channel);
}

bool MainPanelHost::HasMonitor() const { return w_.MonitorFrame != nullptr; }
void MainPanelHost::SetMonitorView(int code) { w_.SetMonitorView(code); }
// Shows the selected node again, as if the user had asked for it.
void MainPanelHost::RefreshSelection() { w_.DevicesListChange(w_.SelectedNode(), TZARVI_MAIN::NodeShow::Asked); }

// The network text is the first column of the tree's first top-level item; when the tree is empty,
// nothing changes.
void MainPanelHost::SetNetworkText(const QString &text)
{
    if (QTreeWidgetItem *root = w_.DevicesList->topLevelItem(0))
        root->setText(0, text);
}

// Walks only the direct children of the domain's node and keeps those bound to a device, in tree
// order. A null domain or an unbound node gives an empty list.
std::vector<KlDevice *> MainPanelHost::DomainDevices(const KlDomain *domain) const
{
    std::vector<KlDevice *> r;
    TTreeNode *node = domain ? nodeOf(domain->Node) : nullptr;
    for (int i = 0; node && i < node->childCount(); ++i)
        if (TTreeNode *n = TTreeNode::Of(node->child(i)); n && n->Device())
            r.push_back(n->Device());
    return r;
}

// Works like DomainDevices, one level lower: the direct children of the device's node that are
// bound to a channel.
std::vector<KlChannel *> MainPanelHost::DeviceChannels(const KlDevice *device) const
{
    std::vector<KlChannel *> r;
    TTreeNode *node = device ? nodeOf(device->Node) : nullptr;
    for (int i = 0; node && i < node->childCount(); ++i)
        if (TTreeNode *n = TTreeNode::Of(node->child(i)); n && n->Channel())
            r.push_back(n->Channel());
    return r;
}

void MainPanelHost::StoreTreeExpand(bool save) { w_.StoreTreeExpand(save); }

// The node is built with the parent as its parent item and has no text until SetText; an unknown
// parent gives null.
TreeNodeView *MainPanelHost::AddChildNode(TreeNodeView *parent, const QString &text)
{
    TTreeNode *p = nodeOf(parent);
    if (!p)
        return nullptr;
    auto *node = new TTreeNode(p);
    node->SetText(text);
    return node;
}

// A node already bound to the domain is reused. Otherwise a new child of the root is made, with
// image 1, and becomes the current item; that new node is not bound to the domain here.
TreeNodeView *MainPanelHost::DomainNode(KlDomain *domain)
{
    QTreeWidgetItem *root = w_.DevicesList->topLevelItem(0);
    if (!domain || !root)
        return nullptr;
    // The domain's own node: of two domains of one name, each has its own.
    if (TTreeNode *bound = nodeOf(domain->Node))
        return bound;
    auto *node = new TTreeNode(root);
    node->SetText(domain->GetName());
    node->SetImage(1);
    w_.DevicesList->setCurrentItem(node);
    return node;
}

// Selects the node and can expand it, but never collapses it.
void MainPanelHost::SelectNode(TreeNodeView *node, bool expand)
{
    if (TTreeNode *n = nodeOf(node)) {
        w_.DevicesList->setCurrentItem(n);
        if (expand)
            n->setExpanded(true);
    }
}

void MainPanelHost::DeleteNode(TreeNodeView *node) { w_.takeNodeOut(nodeOf(node)); }

// Refused for null nodes, for top-level items (no parent) and when the node already sits under
// that parent.
void MainPanelHost::MoveNodeUnder(TreeNodeView *node, TreeNodeView *parent)
{
    TTreeNode *n = nodeOf(node);
    TTreeNode *p = nodeOf(parent);
    if (!n || !p || !n->parent() || n->parent() == p)
        return;
    QTreeWidget *tree = w_.DevicesList;
    QTreeWidgetItem *current = tree->currentItem();
    // The views never hear of it: the node taken out and put back is the one they show.
    const QSignalBlocker quiet(tree);
    // Taking an item out and adding it again can reset its expansion, so the state is saved first
    // and set again after the move.
    const bool expanded = n->isExpanded();
    n->parent()->removeChild(n);
    p->addChild(n);
    n->setExpanded(expanded);
    // The item that was current before the move is made current and selected again, since removing
    // the item may have changed the selection.
    if (current) {
        tree->setCurrentItem(current);
        if (!current->isSelected())
            current->setSelected(true);
    }
}

void MainPanelHost::DeviceMoved(KlDevice &device, KlDomain &domain)
{
    // Passed on only when a scheme frame exists.
    if (SchemeFrame)
        SchemeFrame->DeviceMoved(device, domain);
}

void MainPanelHost::BuildObjectModel()
{
    // A panel's rebuild would free the running model and find no database to read the
    // new one from: the station would be left in safe mode. It is refused and said.
    if (!TheDatabase.KeepsModel()) {
        TheAppLog.WriteLog(QStringLiteral("Object model not rebuilt: the database is not open or its file is gone"));
        MsgBox::Show(MsgBox::Error, MsgBox::Ok, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                     LangText(kMainSection, QStringLiteral("MsgRebuildNoDatabase"),
                              QStringLiteral("Дерево не перестроено: база данных недоступна")));
        return;
    }
    // Reached only when the database still keeps the model.
    w_.RebuildObjectModel();
}

// True means a read was asked of the window's server reads; false means no read was asked.
bool MainPanelHost::ReadHistoryBeside(KlChannel &channel, bool more)
{
    // The rest of rows read beside waits in the reader's cursor.
    if (more) {
        // A follow-up read is asked only while the channel says rows are still waiting in the
        // reader elsewhere.
        if (!channel.RowsWaitElsewhere())
            return false;
        w_.serverReads_->AskMoreRows(&channel);
        return true;
    }
    // The tiles' rule: a server may stop answering, a file of the embedded engine may not.
    // A channel without the history query (a device not stored) reads nothing anywhere.
    if (!FbPathHasHost(Database::MeasurementParams().Path) || channel.GetQueryText() != HistoryRowsSql(true))
        return false;
    // Reached only for a database path with a host and a channel whose query is the history query.
    w_.serverReads_->AskRows(&channel);
    return true;
}

QString MainPanelHost::ServerStateText(DbServerState state) const { return TZARVI_MAIN::serverStateText(state); }

// Null when there is no polling control or the number is outside 0 to PortTable::Count - 1; the
// pointer goes into the polling control's Ports table.
lCP *MainPanelHost::PortRecord(int number)
{
    PollingControl *p = w_.Polling();
    return p && number >= 0 && number < PortTable::Count ? &p->Ports[number] : nullptr;
}

::PanelHost &TZARVI_MAIN::Panels() const { return *PanelHost; }

QStringList MainPanelHost::PresentPorts() const { return w_.PresentPorts(); }

bool MainPanelHost::IsPortPresent(const QString &name) const { return w_.IsPortPresent(name); }

// With a dispatcher, the ports come from it; without one, they are listed with the settings file's
// help.
QStringList TZARVI_MAIN::PresentPorts() const
{
    QStringList list;
    if (KlDispatcher *d = Dispatcher())
        d->EnumComPorts(list);
    else
        ::EnumComPorts(list, SettingsIniPath);
    return list;
}

// Checks against a list built afresh on each call.
bool TZARVI_MAIN::IsPortPresent(const QString &name) const { return ::IsPortPresent(name, PresentPorts()); }
