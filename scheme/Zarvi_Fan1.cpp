/*
 * Builds the fan panel's three parts, lays them out from the panel's size, and repaints each part
 * from its look_ entry when a colour, caption or state changes. A part's tag plus one indexes
 * look_. A mouse release on any part clears the pending command's part, may mark a new command,
 * and then goes on to the panel base.
 */
#include "scheme/Zarvi_Fan1.h"

#include "core/SysVars.h"
#include "scheme/ZarviColor.h"
#include "scheme/ZarviPart.h"
#include "scheme/SchemeMode.h"
#include "comm/WorkerFlags.h"

TZarvi_Fan1::TZarvi_Fan1(QWidget *parent) : TZarviPanel(parent), DeviceBinding(0)
{
    static const char *const names[3] = {"StateLabel", "StopButton", "StartButton"};
    for (int i = 0; i < 3; ++i) {
        PartLook &l = look_[i];
        l.part = new TZarviPart(this, i == 0 ? TZarviPart::Label : TZarviPart::Button, QString::fromLatin1(names[i]));
        // Tags -1, 0 and 1 match StatePart, StopPart and StartPart.
        l.part->Tag = i - 1;
        l.part->SetText(l.caption);
        ForwardMouse(l.part);
    }
    SetShowCaption(false);
    SetBorderInner(fsNone);
    SetBorderOuter(fsFlatRounded);
    setToolTip(QStringLiteral("Не подключен вентилятор!"));
    resize(100, 50);
    ControlResize();
    // All three parts start grey until a register state arrives.
    for (int i = 0; i < 3; ++i)
        showState(i, -1);
    WritePending.SetPart(-1);
}

void TZarvi_Fan1::ControlResize()
{
    const int w = Width();
    const int h = Height();
    // Example: at the default 100 by 50, the label is 96 by 21 at (2, 2), stop is 48 by 23 at (2,
    // 25) and start is 48 by 23 at (51, 25).
    StateLabel()->Place(2, 2, w - 4, h / 2 - 4);
    StopButton()->Place(2, h / 2, w / 2 - 2, h / 2 - 2);
    StartButton()->Place(w / 2 + 1, h / 2, w / 2 - 2, h / 2 - 2);
}

void TZarvi_Fan1::SetPanelBackColor(int value)
{
    panelBackColor_ = value;
    SetColor(value);
}

void TZarvi_Fan1::setBack(int i, bool on, int value)
{
    (on ? look_[i].backOn : look_[i].backOff) = value;
    look_[i].part->SetBackColor(value);
}

void TZarvi_Fan1::setFont(int i, bool on, int value)
{
    (on ? look_[i].fontOn : look_[i].fontOff) = value;
    look_[i].part->SetFontColor(value);
}

void TZarvi_Fan1::setCaption(int i, const QString &value)
{
    look_[i].caption = value;
    look_[i].part->SetText(value);
}

void TZarvi_Fan1::showState(int i, int state)
{
    PartLook &l = look_[i];
    l.state = state;
    if (state == 0)
        l.part->SetColors(l.backOff, l.fontOff);
    else if (state == 1)
        l.part->SetColors(l.backOn, l.fontOn);
    else if (state == -1)
        l.part->SetColors(kGreyColor, kBlackColor);
}

void TZarvi_Fan1::ControlMouseUp(QWidget *part, Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos)
{
    // Cleared on every release, so a click anywhere but a permitted button leaves no part marked.
    WritePending.SetPart(-1);
    const int tag = static_cast<TZarviPart *>(part)->Tag;
    if ((tag == StopPart || tag == StartPart) && button == Qt::LeftButton && !SchemeEditMode && SchemeAdminMode)
        WritePending.Mark(look_[tag + 1].state == 0 ? 1 : 0, tag);
    TZarviPanel::ControlMouseUp(part, button, shift, pos);
}
