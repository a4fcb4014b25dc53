/*
 * Shows MsgBox requests as modal QMessageBox windows. InstallWidgetMessageBoxes hands showBox to
 * MsgBox::SetHandler. Each request then maps the MsgBox icon and button set onto Qt's, runs the
 * box, and maps the pressed standard button back to a MsgBox id.
 */
#include "platform/gui/WidgetMessageBox.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace {

int showBox(MsgBox::Icon icon, MsgBox::Buttons buttons, const QString &caption, const QString &text)
{
    // The box is parented to the active window so it stays over it; with no active window it has
    // no parent.
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
    case MsgBox::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgBox::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgBox::Information: box.setIcon(QMessageBox::Information); break;
    case MsgBox::Question: box.setIcon(QMessageBox::Question); break;
    case MsgBox::NoIcon: box.setIcon(QMessageBox::NoIcon); break;
    }
    switch (buttons) {
    case MsgBox::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MsgBox::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case MsgBox::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MsgBox::YesNoCancel: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    case MsgBox::Abort: box.setStandardButtons(QMessageBox::Abort); break;
    case MsgBox::SaveDiscardCancel:
        box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    }
    box.exec();
    // Closing the box with its title bar counts as the escape button.
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return MsgBox::IdOk;
    // Save and Discard fold onto the yes and no ids, so a caller asking for SaveDiscardCancel
    // reads IdYes as save and IdNo as discard.
    case QMessageBox::Yes:
    case QMessageBox::Save: return MsgBox::IdYes;
    case QMessageBox::No:
    case QMessageBox::Discard: return MsgBox::IdNo;
    case QMessageBox::Abort: return MsgBox::IdAbort;
    case QMessageBox::Cancel: return MsgBox::IdCancel;
    default: break;
    }
    // No standard button of the set was taken, so each set falls back to one fixed answer: Ok for
    // Ok, No for YesNo, Abort for Abort, and Cancel for the rest.
    if (buttons == MsgBox::Ok)
        return MsgBox::IdOk;
    if (buttons == MsgBox::YesNo)
        return MsgBox::IdNo;
    return buttons == MsgBox::Abort ? MsgBox::IdAbort : MsgBox::IdCancel;
}

}  // namespace

void InstallWidgetMessageBoxes()
{
    MsgBox::SetHandler(showBox);
}
