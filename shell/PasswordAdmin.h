#pragma once

#include "core/AdminPassword.h"

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;


// The login dialog of administrator mode.
class TFormPwdAdmin : public QDialog {
    Q_OBJECT
public:
    explicit TFormPwdAdmin(QWidget *owner);
    // Shows the dialog modally: 1 (OK) when the password matched, 2 when cancelled.
    int ExecuteLogin();

    QLabel *Label_PwdAdmin1 = nullptr;
    QLabel *Label_PwdAdmin2 = nullptr;  // the first-start password hint, only while no password is set
    QLineEdit *iPwdInp = nullptr;
    QPushButton *RzBitBtn_Ok = nullptr;
    QPushButton *RzBitBtn_Cancel = nullptr;

public slots:
    void RzBitBtn_OkClick();
    void RzBitBtn_CancelClick();
};

// NAdminEnterClick: asks for the password and sets AdminMode (1 exactly when it
// matched). Returns the new mode. The caller then sets the tree's drag mode
// (Allowed(GuardedOp::TreeDrag, ...)), the caption, the command state and the panel's
// tab handler.
bool EnterAdminMode(QWidget *owner);
// NAdminExitClick: AdminMode off.
void LeaveAdminMode();

// What the main window does around entering and leaving the mode, in this order:
// the tree's drag mode, the caption, the command state for the selected node, and the
// tab handler of the property panel of the selected level (only with a selected node).
struct AdminModeSteps {
    std::function<bool()> pollingRuns;               // StartAutoRequest disabled
    std::function<void(bool automatic)> setTreeDrag; // DevicesList drag mode
    std::function<void()> updateCaption;             // TZARVI_MAIN::UpdateCaption
    std::function<void()> updateNodeMenus;           // TZARVI_MAIN::UpdateNodeMenus(selected node)
    std::function<bool()> nodeSelected;
    std::function<void()> panelTabHandler;           // PageControl...Change of the selected level's panel
};
// NAdminEnterClick: the login, then the steps; tree dragging only for an administrator
// while polling is stopped. Returns the new mode.
bool NAdminEnterClick(QWidget *owner, const AdminModeSteps &steps);
// NAdminExitClick: the mode off, manual drag mode, then the steps.
void NAdminExitClick(const AdminModeSteps &steps);
