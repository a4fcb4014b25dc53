#pragma once

#include "scheme/SchemeMode.h"
#include "comm/WorkerFlags.h"

// The main window's command state: which menu items, actions and tool buttons are
// enabled and visible for the selected tree level and the modes. Computed without
// widgets, so that the window applies it in one pass and the privileged operations
// ask the same rules again before they act (a disabled control alone is not a guard).

#include "core/ConnectKind.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>

class QObject;

struct CommandInputs {
    bool admin = false;          // AdminMode
    bool safe = false;           // SafeMode
    bool exitOnlyAdmin = true;   // [Option] ExitOnlyAdmin
    bool pollingRunning = false; // StartAutoRequest disabled
    bool nodeSelected = false;   // a node is selected in the tree
    int level = -1;              // 0 network, 1 domain, 2 device, 3 channel
    // The node object's polling switch (domain, device or channel).
    bool nodeDoRequest = false;
    // The device of the node (device level) or of the channel (channel level).
    ConnectKind connectionKind = ConnectKind::Serial;
    bool massRequest = false;    // the device is polled as a whole
};

// One control's state; an empty field is left as it is.
struct ControlState {
    std::optional<bool> enabled;
    std::optional<bool> visible;
    std::optional<bool> checked;
    std::optional<QString> caption;
    std::optional<bool> dropDown;  // NAddTreeNode: drop-down button with PopupMenuAutoSearchDev
};

struct CommandState {
    std::map<QString, ControlState> controls;  // by component name
    bool schemeAdminMode = false;
    bool endSchemeEditMode = false;  // administrator mode is off: the scheme edit mode ends

    // The state of a control; an empty state when this pass leaves it alone.
    ControlState Of(const QString &name) const;
    bool Enabled(const QString &name) const;  // false when not set by this pass
};

CommandState ComputeCommandState(const CommandInputs &in);

// Applies the scheme flags (SchemeAdminMode, SchemeEditMode) of a computed state.
void ApplySchemeFlags(const CommandState &state);

// Sets the controls below root (QAction, QMenu, QAbstractButton, QWidget) whose
// objectName is in the state. NAddTreeNode's drop-down uses the menu named
// "PopupMenuAutoSearchDev" below root. Controls that do not exist are skipped.
void ApplyCommandState(QObject *root, const CommandState &state);

// Operations that check the mode themselves before they act.
enum class GuardedOp {
    AddDomain,       // network node
    AddDevice,       // domain node
    DeleteDomain,    // domain node
    DeleteDevice,    // device node
    DeleteData,      // logged data of a device or channel
    TogglePolling,   // polling switch of the node (tree menu)
    AutoSearch,      // device search on a domain
    DeviceParams,    // device parameter editor
    DataLogger,      // logger memory reader
    LoggerImport,    // tool button "read data" (serial and Ethernet devices)
    ChartSettings,
    Options,
    SchemeEdit,
    TreeDrag,        // reordering by drag and drop
    StartPolling,
    StopPolling,
    Exit,
};

// True when the operation may run for these inputs; the same rules as the controls.
bool Allowed(GuardedOp op, const CommandInputs &in);

// True when name is one of the present serial ports: each entry is cut at its first
// zero character; letter case is ignored.
bool IsPortPresent(const QString &name, const QStringList &presentPorts);
