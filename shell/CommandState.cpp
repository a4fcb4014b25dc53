/*
 * Computes, without touching widgets, a by-name map of control states from the mode flags and the
 * selected tree level. It also answers whether a guarded operation may run by recomputing that
 * map. ComputeCommandState first writes a common part from the admin and exit flags, then, if a
 * node is selected, a part chosen by level 0 to 3. Only the fields it writes are set; unset fields
 * mean "leave as is". Allowed queries the same map through CommandState::Enabled, and
 * ApplySchemeFlags copies the scheme flags into the globals.
 */
#include "shell/CommandState.h"
#include "shell/MainSection.h"
#include "core/SysVars.h"
#include "scheme/SchemeMode.h"
#include "comm/WorkerFlags.h"

#include <QStringList>

namespace {

// The at method uses map operator[], so touching a name inserts an empty ControlState. Only the
// fields written afterwards become non-empty.
struct Builder {
    CommandState &s;
    ControlState &at(const char *name) { return s.controls[QString::fromLatin1(name)]; }
    void enable(const char *name, bool on) { at(name).enabled = on; }
    void show(const char *name, bool on) { at(name).visible = on; }
    void both(const char *name, bool on)
    {
        at(name).visible = on;
        at(name).enabled = on;
    }
    // The caption comes from the language table's main section under key, with def as the
    // fallback.
    void caption(const char *name, const char *key, const char *def)
    {
        at(name).caption = LangText(kMainSection, QString::fromLatin1(key), QString::fromUtf8(def));
    }
};

// Sets the caption of the polling switch from the node's current polling flag.
void pollingCaption(Builder &b, bool on)
{
    if (on)
        b.caption("NTreeEnable", "TreeRequestOn", "Опрос включен");
    else
        b.caption("NTreeEnable", "TreeRequestOff", "Опрос выключен");
}

}  // namespace

ControlState CommandState::Of(const QString &name) const
{
    const auto it = controls.find(name);
    // A name this pass never touched gives a state with every field empty.
    return it == controls.end() ? ControlState{} : it->second;
}

bool CommandState::Enabled(const QString &name) const
{
    const ControlState c = Of(name);
    // Enabled needs an explicit true, while a missing visible counts as shown. For example, at
    // level 0 with admin on, NTreeDel has enabled=true from the common part but visible=false, so
    // the result is false.
    return c.enabled.value_or(false) && c.visible.value_or(true);
}

CommandState ComputeCommandState(const CommandInputs &in)
{
    CommandState s;
    Builder b{s};
    const bool A = in.admin;

    // The device tools start disabled here; only level 2 enables them again.
    for (const char *n : {"NParamDev", "NDataLogger", "ButtonDevParam", "ButtonLogerImportData"})
        b.enable(n, false);
    for (const char *n : {"NParam", "NAdminExit", "NChartSetting", "NLine1", "NTreeEnable", "NTreeSearch", "NTreeAdd",
                          "NTreeDel", "AdjusterScheme"})
        b.enable(n, A);
    b.enable("NAdminEnter", !A);
    s.schemeAdminMode = A;
    // Without admin rights, scheme editing ends, its button is unchecked and disabled, and the
    // palette and its splitter are hidden.
    if (!A) {
        s.endSchemeEditMode = true;
        b.enable("AdjusterScheme", false);
        b.at("AdjusterScheme").checked = false;
        b.show("Panel_SchemePalette", false);
        b.show("Splitter_SchemePalette", false);
    }
    // For example, with exitOnlyAdmin set and admin off, NExit and EndWork are disabled.
    const bool mayExit = !in.exitOnlyAdmin || A;
    b.enable("NExit", mayExit);
    b.enable("EndWork", mayExit);
    // Without a node, only the common part is set. Level-only names such as MAddDev have no entry,
    // so Enabled reports false.
    if (!in.nodeSelected)
        return s;

    // A case of -1 or above 3 falls to default and keeps the common part alone.
    const bool devTools = A && !in.safe;
    switch (in.level) {
    case 0:
        b.enable("NChartSetting", true);
        b.at("NAddTreeNode").dropDown = false;
        b.enable("NAddTreeNode", A);
        b.enable("NDelTreeNode", false);
        b.enable("MAddDomain", A);
        for (const char *n : {"MDelDomain", "MAddDev", "MDelDev", "FAutoSearch"})
            b.enable(n, false);
        b.both("NTreeAdd", A);
        b.caption("NTreeAdd", "TreeAddDomen", "Добавить домен");
        for (const char *n : {"NTreeDel", "NTreeSearch", "NTreeDelData", "NLine1", "NTreeEnable"})
            b.show(n, false);
        b.enable("BtnStart", false);
        b.enable("BtnStop", false);
        break;
    case 1:
        b.enable("NChartSetting", true);
        b.at("NAddTreeNode").dropDown = true;
        b.enable("NAddTreeNode", A);
        b.enable("NDelTreeNode", A);
        b.enable("MAddDomain", false);
        b.enable("MDelDomain", A);
        b.enable("MAddDev", A);
        b.enable("MDelDev", false);
        b.enable("FAutoSearch", A);
        b.enable("NDataLogger", false);
        b.enable("NParamDev", false);
        b.both("NTreeAdd", A);
        b.caption("NTreeAdd", "TreeAddDevice", "Добавить прибор");
        b.both("NTreeDel", A);
        b.caption("NTreeDel", "TreeDelDomen", "Удалить домен");
        b.both("NTreeSearch", A);
        b.show("NTreeDelData", false);
        b.show("NLine1", false);
        b.show("NTreeEnable", true);
        b.enable("NTreeEnable", A);
        pollingCaption(b, in.nodeDoRequest);
        break;
    case 2:
        b.enable("NChartSetting", true);
        b.enable("NAddTreeNode", false);
        b.enable("NDelTreeNode", A);
        for (const char *n : {"MAddDomain", "MDelDomain", "MAddDev", "FAutoSearch"})
            b.enable(n, false);
        b.enable("MDelDev", A);
        if (!in.safe) {
            b.enable("NDataLogger", devTools);
            b.enable("NParamDev", devTools);
            b.enable("ButtonDevParam", devTools);
            // Import additionally needs IsModbusLine to accept the device's connection kind.
            b.enable("ButtonLogerImportData", A && IsModbusLine(in.connectionKind));
        }
        b.show("NTreeAdd", false);
        b.both("NTreeDel", A);
        b.caption("NTreeDel", "TreeDelDevice", "Удалить прибор");
        b.show("NTreeSearch", false);
        b.show("NTreeDelData", true);
        b.enable("NTreeDelData", A);
        b.show("NLine1", true);
        b.show("NTreeEnable", true);
        b.enable("NTreeEnable", A);
        pollingCaption(b, in.nodeDoRequest);
        break;
    case 3:
        b.enable("NChartSetting", true);
        b.at("NAddTreeNode").dropDown = false;
        b.enable("NAddTreeNode", false);
        b.enable("NDelTreeNode", false);
        for (const char *n : {"MAddDomain", "MDelDomain", "MAddDev", "MDelDev", "FAutoSearch"})
            b.enable(n, false);
        b.show("NTreeAdd", false);
        b.show("NTreeDel", false);
        b.show("NTreeDelData", true);
        b.enable("NTreeDelData", A);
        b.show("NLine1", false);
        b.show("NTreeEnable", true);
        // A channel's polling switch is disabled while its device is polled as a whole.
        b.enable("NTreeEnable", A && !in.massRequest);
        pollingCaption(b, in.nodeDoRequest);
        b.enable("BtnStart", false);
        b.enable("BtnStop", false);
        break;
    default:
        break;
    }
    return s;
}

// This can only end edit mode; it never turns edit mode on.
void ApplySchemeFlags(const CommandState &state)
{
    SchemeAdminMode = state.schemeAdminMode;
    if (state.endSchemeEditMode)
        SchemeEditMode = false;
}

bool Allowed(GuardedOp op, const CommandInputs &in)
{
    // Each query recomputes the whole state from in.
    const auto control = [&](const char *name) { return ComputeCommandState(in).Enabled(QString::fromLatin1(name)); };
    // Commands on a node need one; the common part alone enables some of their controls.
    const auto onNode = [&](const char *name) { return in.nodeSelected && in.level >= 0 && in.level <= 3 && control(name); };
    switch (op) {
    case GuardedOp::AddDomain: return onNode("MAddDomain");
    case GuardedOp::AddDevice: return onNode("MAddDev");
    case GuardedOp::DeleteDomain: return onNode("MDelDomain");
    case GuardedOp::DeleteDevice: return onNode("MDelDev");
    case GuardedOp::DeleteData: return onNode("NTreeDelData");
    case GuardedOp::TogglePolling: return onNode("NTreeEnable");
    case GuardedOp::AutoSearch: return onNode("FAutoSearch");
    case GuardedOp::DeviceParams: return onNode("NParamDev");
    case GuardedOp::DataLogger: return onNode("NDataLogger");
    case GuardedOp::LoggerImport: return onNode("ButtonLogerImportData");
    case GuardedOp::ChartSettings: return control("NChartSetting");
    case GuardedOp::Options: return control("NParam");
    case GuardedOp::SchemeEdit: return control("AdjusterScheme");
    // Drag, start and stop depend on flags only, not on any control entry.
    case GuardedOp::TreeDrag: return in.admin && !in.pollingRunning;
    case GuardedOp::StartPolling: return !in.safe && !in.pollingRunning;
    case GuardedOp::StopPolling: return in.pollingRunning;
    case GuardedOp::Exit: return control("NExit");
    }
    // Reached only by a GuardedOp value outside the listed cases.
    return false;
}

bool IsPortPresent(const QString &name, const QStringList &presentPorts)
{
    // The entry is taken by value, so truncating it leaves presentPorts unchanged. For example,
    // "COM3" followed by a zero character and "x" becomes "COM3" and matches "com3".
    for (QString entry : presentPorts) {
        const qsizetype zero = entry.indexOf(QChar(0));
        if (zero >= 0)
            entry.truncate(zero);
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
