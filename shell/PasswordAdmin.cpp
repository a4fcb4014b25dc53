/*
 * Runs the administrator login and the mode changes around it. A fixed-size modal dialog reads a
 * masked password and checks it with AdminPassword::Matches; it closes with 1 on a match, closes
 * with 2 on cancel and stays open after a wrong entry. EnterAdminMode sets the global AdminMode
 * from that result, and NAdminEnterClick and NAdminExitClick wrap entering and leaving with the
 * window's steps. A step that is not set is skipped.
 */
#include "shell/PasswordAdmin.h"
#include "core/SysVars.h"
#include "platform/MessageBox.h"
#include "gui/Language.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString kPasswordAdminSection = QStringLiteral("TFormPwdAdmin");
}  // namespace

TFormPwdAdmin::TFormPwdAdmin(QWidget *owner) : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FormPwdAdmin"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *layout = new QVBoxLayout(this);
    Label_PwdAdmin1 = new QLabel(this);
    Label_PwdAdmin1->setObjectName(QStringLiteral("Label_PwdAdmin1"));
    Label_PwdAdmin2 = new QLabel(this);
    Label_PwdAdmin2->setObjectName(QStringLiteral("Label_PwdAdmin2"));
    iPwdInp = new QLineEdit(this);
    iPwdInp->setObjectName(QStringLiteral("iPwdInp"));
    iPwdInp->setEchoMode(QLineEdit::Password);
    iPwdInp->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // '*'
    RzBitBtn_Ok = new QPushButton(QStringLiteral("OK"), this);
    RzBitBtn_Ok->setObjectName(QStringLiteral("RzBitBtn_Ok"));
    RzBitBtn_Ok->setDefault(true);
    RzBitBtn_Cancel = new QPushButton(QStringLiteral("Отмена"), this);
    RzBitBtn_Cancel->setObjectName(QStringLiteral("RzBitBtn_Cancel"));
    layout->addWidget(Label_PwdAdmin1);
    layout->addWidget(iPwdInp);
    layout->addWidget(Label_PwdAdmin2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(RzBitBtn_Ok);
    buttons->addWidget(RzBitBtn_Cancel);
    layout->addLayout(buttons);
    // The fixed-size constraint keeps the dialog at the size its layout asks for, so the user
    // cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(RzBitBtn_Ok, &QPushButton::clicked, this, &TFormPwdAdmin::RzBitBtn_OkClick);
    connect(RzBitBtn_Cancel, &QPushButton::clicked, this, &TFormPwdAdmin::RzBitBtn_CancelClick);

    setWindowTitle(LangText(kPasswordAdminSection, QStringLiteral("MsgWindowFormPwdAdmin"), QStringLiteral("Администратор")));
    ApplyLanguage(this);
    // Puts back the OK caption when the language pass left it empty.
    if (RzBitBtn_Ok->text().isEmpty())
        RzBitBtn_Ok->setText(QStringLiteral("OK"));
    // Once a password of the user's own is set, nothing about it is shown.
    Label_PwdAdmin2->setVisible(!AdminPassword::IsSet());
}

int TFormPwdAdmin::ExecuteLogin()
{
    iPwdInp->setFocus();
    return exec();
}

void TFormPwdAdmin::RzBitBtn_OkClick()
{
    if (AdminPassword::Matches(iPwdInp->text())) {
        setWindowTitle(LangText(kPasswordAdminSection, QStringLiteral("MsgWindowFormPwdAdmin"), QStringLiteral("Администратор")));
        // 1 is the only result that EnterAdminMode counts as a login.
        done(1);
        return;
    }
    MsgBox::Show(MsgBox::Error, MsgBox::Ok, LangText(QStringLiteral("Common"), QStringLiteral("MsgError"), QStringLiteral("Ошибка")),
                 LangText(kPasswordAdminSection, QStringLiteral("MsgWrongPassword"), QStringLiteral("Неверный пароль")));
    // The dialog stays open for another try.
    iPwdInp->selectAll();
    iPwdInp->setFocus();
}

void TFormPwdAdmin::RzBitBtn_CancelClick()
{
    // 2 marks a cancel; closing the dialog in any other way gives a result that is not 1, so it
    // also counts as no login.
    done(2);
}

bool EnterAdminMode(QWidget *owner)
{
    // A fresh dialog for every login; it is freed when it returns.
    TFormPwdAdmin dlg(owner);
    const int result = dlg.ExecuteLogin();
    // Any result but 1 sets the mode off, so a failed login also ends an admin mode that was
    // already on.
    AdminMode = result == 1;
    return AdminMode;
}

void LeaveAdminMode()
{
    AdminMode = false;
}

namespace {
// Runs the caption step, then the node menus, then the tab handler only when a node is selected.
void afterModeChange(const AdminModeSteps &s)
{
    if (s.updateCaption)
        s.updateCaption();
    if (s.updateNodeMenus)
        s.updateNodeMenus();
    if (s.nodeSelected && s.nodeSelected() && s.panelTabHandler)
        s.panelTabHandler();
}
}  // namespace

bool NAdminEnterClick(QWidget *owner, const AdminModeSteps &steps)
{
    const bool admin = EnterAdminMode(owner);
    // Polling is checked after the login; a missing pollingRuns step counts as not polling.
    const bool polling = steps.pollingRuns && steps.pollingRuns();
    if (steps.setTreeDrag)
        steps.setTreeDrag(admin && !polling);
    afterModeChange(steps);
    return admin;
}

void NAdminExitClick(const AdminModeSteps &steps)
{
    // The mode goes off before the steps run, so they see the new state.
    LeaveAdminMode();
    if (steps.setTreeDrag)
        steps.setTreeDrag(false);
    afterModeChange(steps);
}
