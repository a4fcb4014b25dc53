// Object model build, device tree and the selection handler.
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "shell/BaseForm.h"
#include "shell/MonitorFrame.h"
#include "shell/Placeholders.h"
#include "shell/TreeImages.h"

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QFileInfo>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

namespace {
const QString kMain = QStringLiteral("TZARVI_MAIN");
}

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

void TZARVI_MAIN::freeModel()
{
    MonitorFrame = nullptr;
    Dispatcher = nullptr;
    RootDomain = nullptr;
}

void TZARVI_MAIN::BuildObjectModel()
{
    freeModel();
    FillDevicesTree(DevicesList, RootDomain, Dispatcher);
}

void TZARVI_MAIN::FillDevicesTree(QTreeWidget *tree, KlDomain *root, KlDispatcher *dispatcher)
{
    if (!tree || !root || !dispatcher)
        return;
}

void TZARVI_MAIN::DevicesListChange(QTreeWidgetItem *node)
{
    UpdateNodeMenus(node);
    if (!node || !SelectedNode())
        return;
    SelectedNodeIndex = AbsoluteIndex(node);
    SelectedLevel = Level(node);
}

void TZARVI_MAIN::UpdateNodeMenus(QTreeWidgetItem *) {}

void TZARVI_MAIN::ButtonDevParamClick() {}
void TZARVI_MAIN::ButtonLogerImportDataClick() {}
void TZARVI_MAIN::TimerReservationDBTimer() {}
void TZARVI_MAIN::LanguageChanged() {}

void TMonitorFrm::BuildMonitors(QTreeWidget *tree)
{
    if (!tree || tree->selectedItems().isEmpty())
        return;
}
