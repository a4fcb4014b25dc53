/*
 * Shows one register state as a square panel. SetState picks the stored on or off colours, or grey
 * for any other state. Each colour setter stores its value and paints it at once, whatever the
 * current state, until the next SetState.
 */
#include "scheme/Zarvi_Led1.h"

#include "scheme/ZarviColor.h"

TZarvi_Led1::TZarvi_Led1(QWidget *parent) : TZarviRegisterPanel(parent, 0)
{
    SetCaption(QStringLiteral("LED"));
    SetBorderInner(fsNone);
    SetBorderOuter(fsFlatRounded);
    setToolTip(QStringLiteral("Не подключен светодиод!"));
    resize(40, 40);
    // Starts grey until a state arrives.
    SetState(-1);
}

void TZarvi_Led1::SetState(int state)
{
    state_ = state;
    if (state == 1) {
        SetColor(backColorOn_);
        SetFontColor(fontColorOn_);
    } else if (state == 0) {
        SetColor(backColorOff_);
        SetFontColor(fontColorOff_);
    } else {
        SetColor(kGreyColor);
        SetFontColor(kBlackColor);
    }
}

void TZarvi_Led1::SetBackColorOn(int value)
{
    backColorOn_ = value;
    SetColor(value);
}

void TZarvi_Led1::SetBackColorOff(int value)
{
    backColorOff_ = value;
    SetColor(value);
}

void TZarvi_Led1::SetFontColorOn(int value)
{
    fontColorOn_ = value;
    SetFontColor(value);
}

void TZarvi_Led1::SetFontColorOff(int value)
{
    fontColorOff_ = value;
    SetFontColor(value);
}

void TZarvi_Led1::SetValueInt(int value)
{
    // Only the caption changes; the colours stay.
    SetCaption(QString::number(value));
}
