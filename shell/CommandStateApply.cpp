/*
 * Applies a CommandState to a widget tree. For each named control in the state, every descendant
 * of root with that object name gets the fields the state holds a value for, and fields left unset
 * keep what the control already shows. Actions, menus and plain widgets are told apart by cast,
 * because each takes the same fields through different setters.
 */
#include "shell/CommandState.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QToolButton>
#include <QWidget>

namespace {

// Only fields holding a value are applied. A QMenu is also a QWidget, so it is caught before the
// widget case and shown or enabled through its menuAction; a menu takes no checked state here.
void applyTo(QObject *root, QObject *o, const ControlState &c)
{
    if (auto *a = qobject_cast<QAction *>(o)) {
        if (c.enabled)
            a->setEnabled(*c.enabled);
        if (c.visible)
            a->setVisible(*c.visible);
        if (c.checked)
            a->setChecked(*c.checked);
        if (c.caption)
            a->setText(*c.caption);
        return;
    }
    if (auto *m = qobject_cast<QMenu *>(o)) {
        if (c.enabled)
            m->menuAction()->setEnabled(*c.enabled);
        if (c.visible)
            m->menuAction()->setVisible(*c.visible);
        if (c.caption)
            m->setTitle(*c.caption);
        return;
    }
    auto *w = qobject_cast<QWidget *>(o);
    if (!w)
        return;
    if (c.enabled)
        w->setEnabled(*c.enabled);
    if (c.visible)
        w->setVisible(*c.visible);
    if (auto *b = qobject_cast<QAbstractButton *>(w)) {
        if (c.checked)
            b->setChecked(*c.checked);
        if (c.caption)
            b->setText(*c.caption);
    }
    // Drop-down on attaches the menu of that object name found under root and uses
    // MenuButtonPopup. Off removes the menu and goes back to DelayedPopup.
    if (auto *t = qobject_cast<QToolButton *>(w); t && c.dropDown) {
        if (*c.dropDown) {
            t->setMenu(root->findChild<QMenu *>(QStringLiteral("PopupMenuAutoSearchDev")));
            t->setPopupMode(QToolButton::MenuButtonPopup);
        } else {
            t->setMenu(nullptr);
            t->setPopupMode(QToolButton::DelayedPopup);
        }
    }
}

}  // namespace

void ApplyCommandState(QObject *root, const CommandState &state)
{
    if (!root)
        return;
    for (const auto &[name, c] : state.controls) {
        // A tool bar may show an action and a button of the same name: set every match.
        for (QObject *o : root->findChildren<QObject *>(name))
            applyTo(root, o, c);
    }
}
