/*
 * Builds a multi-position switch whose numbered position buttons are made by the base panel
 * through NewPart. A left click on a button selects that button's Tag as the state and marks it in
 * WritePending for sending.
 */
#include "scheme/Zarvi_Switch2.h"

#include "core/SysVars.h"
#include "scheme/ZarviPart.h"
#include "scheme/SchemeMode.h"
#include "comm/WorkerFlags.h"

TZarvi_Switch2::TZarvi_Switch2(QWidget *parent)
    : TZarviPositionPanel(parent, 5, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000000)
{
    setToolTip(QStringLiteral("Не подключен переключатель!"));
    CreateButtons();
    SetState(0);
}

TZarviPart *TZarvi_Switch2::NewPart(int index)
{
    auto *b = new TZarviPart(this, TZarviPart::Button);
    // The labels are one-based: index 0 shows "1".
    b->SetText(QString::number(index + 1));
    return b;
}

void TZarvi_Switch2::ControlMouseUp(QWidget *part, Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos)
{
    auto *b = static_cast<TZarviPart *>(part);
    // A click acts only with edit mode off and admin mode on; clicks on the caption never change
    // the state, and the base handler runs in every case.
    if (part != CaptionLabel() && button == Qt::LeftButton && !SchemeEditMode && SchemeAdminMode) {
        SetState(b->Tag);
        WritePending.Mark(State);
    }
    TZarviPositionPanel::ControlMouseUp(part, button, shift, pos);
}
