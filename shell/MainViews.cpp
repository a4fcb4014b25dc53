// The views beside the tree: view buttons and menu, splitter hot spots, monitor switch,
// scheme view, and the launchers that act on the selected node.
#include "core/MainSettings.h"
#include "shell/MainSection.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "shell/BaseForm.h"
#include "shell/CommandState.h"
#include "shell/tools/ToolLaunchers.h"
#include "shell/MainChart.h"
#include "shell/MonitorFrame.h"
#include "shell/TreeEditingWidgets.h"
#include "scheme/SchemeFrame.h"
#include "shell/ReporterFrm.h"
#include "scheme/SchemeMode.h"

#include <QAction>
#include <QChartView>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

namespace {

void refuse(const char *key, const char *def)
{
    MsgBox::Show(MsgBox::Information, MsgBox::Ok,
                 LangText(QStringLiteral("Common"), QStringLiteral("MsgAttention"), QStringLiteral("Внимание")),
                 LangText(kMainSection, QString::fromLatin1(key), QString::fromUtf8(def)));
}
}  // namespace

QTreeWidgetItem *TZARVI_MAIN::SelectedNode() const
{
    const QList<QTreeWidgetItem *> sel = DevicesList->selectedItems();
    return sel.isEmpty() ? nullptr : sel.first();
}

int TZARVI_MAIN::Level(QTreeWidgetItem *item)
{
    int level = 0;
    for (QTreeWidgetItem *p = item ? item->parent() : nullptr; p; p = p->parent())
        ++level;
    return level;
}

int TZARVI_MAIN::AbsoluteIndex(QTreeWidgetItem *item)
{
    if (!item || !item->treeWidget())
        return -1;
    int index = 0;
    QTreeWidgetItemIterator it(item->treeWidget());
    for (; *it; ++it, ++index)
        if (*it == item)
            return index;
    return -1;
}

QTreeWidgetItem *TZARVI_MAIN::ItemAtAbsoluteIndex(QTreeWidget *tree, int index)
{
    if (index < 0)
        return nullptr;
    QTreeWidgetItemIterator it(tree);
    for (int i = 0; *it; ++it, ++i)
        if (i == index)
            return *it;
    return nullptr;
}

void TZARVI_MAIN::RefreshSelectedNode(NodeShow why) { DevicesListChange(SelectedNode(), why); }

void TZARVI_MAIN::selectOwn(QTreeWidgetItem *node)
{
    {
        const QSignalBlocker quiet(DevicesList);
        DevicesList->setCurrentItem(node);
        if (node && DevicesList->currentItem() == node && !node->isSelected())
            node->setSelected(true);
    }
    DevicesListChange(node, NodeShow::Own);
}

void TZARVI_MAIN::takeNodeOut(QTreeWidgetItem *node)
{
    if (!node)
        return;
    // The selection leaves before the node is freed: the views never see it half gone.
    if (node->parent() && (NodeWithin(DevicesList->currentItem(), node) || NodeWithin(SelectedNode(), node)))
        selectOwn(node->parent());
    delete node;
}

void TZARVI_MAIN::TimerRefreshSeriesTimer()
{
    if (!SelectedNode()) {
        QTreeWidgetItem *top = DevicesList->itemAt(0, 0);
        if (!top)
            return;
        DevicesList->setCurrentItem(top);
    }
    TimerRefreshSeries->stop();
    // The timer's refresh (a client's every RefreshDB seconds, polling's start): the program's own.
    DevicesListChange(SelectedNode(), NodeShow::Own);
    if (ClientMode())
        TimerRefreshSeries->start();
}

void TZARVI_MAIN::clearMonitor()
{
    RzPanelMonitor->hide();
    for (QWidget *w : RzPanelMonitor->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        delete w;
    MonitorFrame = nullptr;
}

void TZARVI_MAIN::ForgetMonitor(const TMonitorFrm *frame)
{
    if (MonitorFrame == frame)
        MonitorFrame = nullptr;
}

void TZARVI_MAIN::SetMonitorView(int code)
{
    if (code == 0x8000) {
        if (MonitorFrame) {
            delete MonitorFrame;
            MonitorFrame = nullptr;
        }
    } else if (code == 0x8088) {
        // The previous grid belongs to the monitor panel; the build below frees it.
        MonitorFrame = nullptr;
        auto *frame = new TMonitorFrm(nullptr);
        MonitorFrame = frame;
        frame->BuildMonitors(DevicesList, RzPanelMonitor);
        if (MonitorFrame == frame)
            frame->show();
    }
}

void TZARVI_MAIN::BtnViewMonitorClick()
{
    if (!SelectedNode())
        return;
    // A person's view change: what is typed is taken first, as Enter would, whether the
    // node is shown again below or not (polling running).
    finishTypedEdits();
    const bool down = BtnViewMonitor->isChecked();
    setPaneVisible(RzSplitterTop, 1, down);
    {
        IniFile ini(SettingsIniPath);
        ini.WriteBool(QStringLiteral("Monitor"), QStringLiteral("StartMonitor"), down);
    }
    SetMonitorView(down ? 0x8088 : 0x8000);
    if (!StopAutoRequest->isEnabled())
        DevicesListChange(SelectedNode(), NodeShow::Asked);
    NMonitor->setChecked(down);
}

void TZARVI_MAIN::BtnViewChartClick()
{
    const bool down = BtnViewChart->isChecked();
    DBChartMain->setVisible(down);
    setPaneVisible(RzSplitterTop, 0, down);
    NChart->setChecked(down);
    {
        IniFile ini(SettingsIniPath);
        ini.WriteBool(QStringLiteral("Chart"), QStringLiteral("StartChart"), down);
    }
    // The first time the chart is switched on it is fed for the selected node.
    static bool fed = false;
    if (down && !fed) {
        fed = true;
        DevicesListChange(SelectedNode(), NodeShow::Asked);
    }
}

void TZARVI_MAIN::BtnViewTreeClick()
{
    if (!BtnViewTree->isChecked()) {
        collapsePane(SplitterLeft, 0, true);
    } else if (splitterPosition(SplitterLeft) <= 10) {
        // Opened to the width it had; an open tree keeps the width it has.
        collapsePane(SplitterLeft, 0, false);
        if (splitterPosition(SplitterLeft) <= 10)
            setSplitterPosition(SplitterLeft, 214);
    }
    keepViewsRoom();
    NStructure->setChecked(BtnViewTree->isChecked());
}

void TZARVI_MAIN::BtnViewInfoClick()
{
    if (!BtnViewInfo->isChecked()) {
        // The panels' pane goes out of view: what is typed there is taken first, as Enter
        // would (the button takes no focus from the field).
        finishTypedEdits();
        collapsePane(SplitterRight, 1, true);
    } else if (splitterPercent(SplitterRight) > 94) {
        collapsePane(SplitterRight, 1, false);
        if (splitterPercent(SplitterRight) > 94)
            setSplitterPosition(SplitterRight, SplitterRight->width() - SplitterRight->handleWidth() - 248);
    }
    keepViewsRoom();
    NInfo->setChecked(BtnViewInfo->isChecked());
}

void TZARVI_MAIN::RzSplittrLeftHotSpotClick()
{
    BtnViewTree->setChecked(!BtnViewTree->isChecked());
    BtnViewTreeClick();
}

void TZARVI_MAIN::SplitterRightHotSpotClick()
{
    BtnViewInfo->setChecked(!BtnViewInfo->isChecked());
    BtnViewInfoClick();
}

void TZARVI_MAIN::BtnViewSchemeClick()
{
    const bool down = BtnViewScheme->isChecked();
    if (down) {
        // The panels' pane hides (a hidden panel drops what is typed): the edit is taken
        // first, as Enter would.
        finishTypedEdits();
        schemeChartWasVisible_ = RzSplitterTop->widget(0)->isVisible();
        schemeMonitorWasVisible_ = RzSplitterTop->widget(1)->isVisible();
        setPaneVisible(SplitterLeft, 0, false);
        setPaneVisible(SplitterRight, 1, false);
        RzSplitterTop->hide();
    } else {
        RzSplitterTop->show();
        setPaneVisible(RzSplitterTop, 0, schemeChartWasVisible_);
        setPaneVisible(RzSplitterTop, 1, schemeMonitorWasVisible_);
        setPaneVisible(SplitterLeft, 0, true);
        setPaneVisible(SplitterRight, 1, true);
        if (BtnViewInfo->isChecked()) {
            IniFile ini(SettingsIniPath);
            setSplitterPosition(SplitterRight, ini.ReadInteger(QStringLiteral("SplitterRight"), QStringLiteral("Position"),
                                                               splitterPosition(SplitterRight)));
        } else {
            setSplitterPercent(SplitterRight, 100);
        }
        // The panes come back as their buttons show them, whatever the stored position
        // or the split the splitter gave the shown panes.
        BtnViewTreeClick();
        BtnViewInfoClick();
    }
    for (QToolButton *b : {BtnViewChart, BtnViewMonitor, BtnViewTree, BtnViewInfo})
        b->setEnabled(!down);
    for (QAction *a : {NChart, NMonitor, NStructure, NInfo})
        a->setEnabled(!down);
    SchemeFrame->setVisible(down);
    NScheme->setChecked(down);
}

namespace {
void toggle(QToolButton *b, QAction *item, void (TZARVI_MAIN::*handler)(), TZARVI_MAIN *w)
{
    b->setChecked(!b->isChecked());
    (w->*handler)();
    item->setChecked(b->isChecked());
}
}  // namespace

void TZARVI_MAIN::NStructureClick() { toggle(BtnViewTree, NStructure, &TZARVI_MAIN::BtnViewTreeClick, this); }
void TZARVI_MAIN::NChartClick() { toggle(BtnViewChart, NChart, &TZARVI_MAIN::BtnViewChartClick, this); }
void TZARVI_MAIN::NMonitorClick() { toggle(BtnViewMonitor, NMonitor, &TZARVI_MAIN::BtnViewMonitorClick, this); }
void TZARVI_MAIN::NSchemeClick() { toggle(BtnViewScheme, NScheme, &TZARVI_MAIN::BtnViewSchemeClick, this); }
void TZARVI_MAIN::NInfoClick() { toggle(BtnViewInfo, NInfo, &TZARVI_MAIN::BtnViewInfoClick, this); }

void TZARVI_MAIN::AdjusterSchemeClick()
{
    // The item's own check mark has toggled already when the menu runs this.
    if (!Allowed(GuardedOp::SchemeEdit, CurrentCommandInputs())) {
        AdjusterScheme->setChecked(false);
        return;
    }
    SchemeFrame->ResetJournal();
    const bool checked = AdjusterScheme->isChecked();
    SchemeEditMode = checked;
    SchemeFrame->Panel_SchemePalette->setVisible(checked);
    SchemeFrame->Splitter_SchemePalette->setVisible(checked);
}

void TZARVI_MAIN::N20Click() { ExecuteReporterWindow(this); }

void TZARVI_MAIN::FAutoSearchClick()
{
    if (!Allowed(GuardedOp::AutoSearch, CurrentCommandInputs()))
        return;
    finishTypedEdits();
    if (PollingRuns()) {
        refuse("MsgParameter", "Считывание параметров прибора не доступно в автоматическом опросе");
        return;
    }
    DeviceTools::ExecuteDeviceSearch();
}
