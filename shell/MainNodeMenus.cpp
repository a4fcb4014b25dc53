// The command state of the main window (menu items, actions and tool buttons by tree
// level and mode) and administrator mode.
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "shell/BaseForm.h"
#include "shell/CommandState.h"
#include "shell/PasswordAdmin.h"
#include "config/ChannelOptionsFrame.h"
#include "config/DeviceOptionsFrame.h"
#include "config/DomainOptionsFrame.h"
#include "config/NetOptionsFrame.h"
#include "scheme/SchemeFrame.h"
#include "shell/TreeNode.h"
#include "comm/WorkerFlags.h"

#include <QAction>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Reads the global mode flags and then the node. If there is no node, or the node has no
// TTreeNode, it returns early, and the level and node fields keep CommandInputs' defaults.
CommandInputs inputsFor(const TZARVI_MAIN *w, QTreeWidgetItem *node)
{
    CommandInputs in;
    in.admin = AdminMode.load();
    in.safe = SafeMode.load();
    in.exitOnlyAdmin = ExitOnlyAdmin;
    in.pollingRunning = w->PollingRuns();
    in.nodeSelected = node != nullptr;
    if (!node)
        return in;
    in.level = TZARVI_MAIN::Level(node);
    const TTreeNode *tn = TTreeNode::Of(node);
    if (!tn)
        return in;
    const KlDevice *device = nullptr;
    // Domain, device and channel are tested in that order, and each later match overwrites
    // nodeDoRequest. The most specific level of the node therefore decides.
    if (const KlDomain *d = tn->Domain())
        in.nodeDoRequest = d->DoRequest;
    if (const KlDevice *d = tn->Device()) {
        in.nodeDoRequest = d->DoRequest;
        device = d;
    }
    if (const KlChannel *c = tn->Channel()) {
        in.nodeDoRequest = c->DoRequest;
        device = c->Device;
    }
    // A channel supplies its owning device. A node that is only a domain leaves connectionKind and
    // massRequest at their defaults.
    if (device) {
        in.connectionKind = device->ConnectionKind;
        in.massRequest = device->MassRequest;
    }
    return in;
}

}  // namespace

// Always uses the selection as it is now. UpdateNodeMenus can instead be given a node that is not
// yet selected.
CommandInputs TZARVI_MAIN::CurrentCommandInputs() const { return inputsFor(this, SelectedNode()); }

void TZARVI_MAIN::UpdateNodeMenus(QTreeWidgetItem *node)
{
    const CommandState state = ComputeCommandState(inputsFor(this, node));
    ApplyCommandState(this, state);
    // Read before ApplySchemeFlags, because that call may switch scheme administrator mode off.
    // Comparing the old and new values detects that the mode has ended.
    const bool schemeAdmin = SchemeAdminMode;
    ApplySchemeFlags(state);
    // Commands given while administrator mode was on are never sent after it ends.
    if (schemeAdmin && !SchemeAdminMode && SchemeFrame)
        SchemeFrame->DropPendingCommands();
    // Leaving scheme edit mode hides both the palette and the splitter that holds it.
    if (state.endSchemeEditMode && SchemeFrame) {
        SchemeFrame->Panel_SchemePalette->hide();
        SchemeFrame->Splitter_SchemePalette->hide();
    }
}

// Each lambda captures this, so the returned steps are valid only while the window exists.
AdminModeSteps TZARVI_MAIN::AdminSteps()
{
    AdminModeSteps s;
    s.pollingRuns = [this] { return PollingRuns(); };
    s.setTreeDrag = [this](bool automatic) { SetTreeDragMode(automatic); };
    s.updateCaption = [this] { UpdateCaption(); };
    s.updateNodeMenus = [this] { UpdateNodeMenus(SelectedNode()); };
    s.nodeSelected = [this] { return SelectedNode() != nullptr; };
    // The handler is chosen by SelectedLevel: 0 net, 1 domain, 2 device, 3 channel. Any other
    // level does nothing.
    s.panelTabHandler = [this] {
        switch (SelectedLevel) {
        case 0: NetOptions->PageControlNetChange(); break;
        case 1: DomainOptions->PageControlDomChange(); break;
        case 2: DeviceOptions->PageControlDevChange(); break;
        case 3: ChanOptions->PageControlChange(); break;
        default: break;
        }
    };
    return s;
}

// Entering passes the window as well as the steps; exiting needs only the steps.
void TZARVI_MAIN::NAdminEnterClick() { ::NAdminEnterClick(this, AdminSteps()); }

void TZARVI_MAIN::NAdminExitClick() { ::NAdminExitClick(AdminSteps()); }
