/*
 * Shows a register value as the caption of a large-font panel, coloured by state: SetValue picks
 * the normal colours, the accident colours, or grey.
 */
#include "scheme/Zarvi_Sensor1.h"

#include "scheme/ZarviColor.h"

TZarvi_Sensor1::TZarvi_Sensor1(QWidget *parent) : TZarviRegisterPanel(parent, -1)
{
    SetBorderOuter(fsFlatRounded);
    SetBorderInner(fsNone);
    SetBorderColor(kGreyColor);
    SetBorderHighlight(kNoColor);
    SetBorderShadow(kNoColor);
    SetBorderWidth(2);
    SetColor(0xC0C0C0);
    SetFontColor(0x00FFFF);
    QFont f = Font();
    f.setPointSize(18);
    SetFont(f);
    setToolTip(QStringLiteral("Не подключен датчик!"));
    resize(80, 45);
    // Starts grey, with the caption left as the base set it.
    SetValue(QString(), -1);
}

void TZarvi_Sensor1::SetBackColorNormal(int value)
{
    backColorNormal_ = value;
    // Each colour setter paints at once, whatever the state; SetValue repaints from the stored
    // pair.
    SetColor(value);
}

void TZarvi_Sensor1::SetBackColorAccident(int value)
{
    backColorAccident_ = value;
    SetColor(value);
}

void TZarvi_Sensor1::SetFontColorNormal(int value)
{
    fontColorNormal_ = value;
    SetFontColor(value);
}

void TZarvi_Sensor1::SetFontColorAccident(int value)
{
    fontColorAccident_ = value;
    SetFontColor(value);
}

void TZarvi_Sensor1::SetValue(const QString &text, int state)
{
    if (state == 0 || state == 1) {
        SetColor(state == 1 ? backColorNormal_ : backColorAccident_);
        SetFontColor(state == 1 ? fontColorNormal_ : fontColorAccident_);
        SetCaption(text);
        return;
    }
    SetColor(kGreyColor);
    SetFontColor(kBlackColor);
    // For -1 the last caption stays, so the last value remains visible, greyed.
    if (state != -1)
        SetCaption(QString());
}
