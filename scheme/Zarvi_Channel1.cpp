/*
 * Shows a channel value in a value label, with an optional caption docked on one side. Property
 * setters store a value and update the matching label; the layout setters also rerun
 * ControlResize, which places the caption first and gives the value label what is left. SetValue
 * and SetBlink recolour the labels by state without touching the stored colours.
 */
#include "scheme/Zarvi_Channel1.h"

#include "scheme/ZarviColor.h"
#include "scheme/ZarviPart.h"

#include <algorithm>

TZarvi_Channel1::TZarvi_Channel1(QWidget *parent) : TZarviPanel(parent), DeviceBinding(-1)
{
    captionLabel_ = new TZarviPart(this, TZarviPart::Label, QStringLiteral("CaptionLabel"));
    // The caption starts hidden; ControlResize shows it only while CaptionShow is on.
    captionLabel_->hide();
    captionLabel_->SetText(captionText_);
    captionLabel_->SetColors(captionBackColor_, captionFontColor_);
    captionLabel_->SetFontHeight(captionFontHeight_);
    ForwardMouse(captionLabel_);
    valueLabel_ = new TZarviPart(this, TZarviPart::Label, QStringLiteral("ValueLabel"));
    valueLabel_->SetText(QStringLiteral("100"));
    valueLabel_->SetColors(valueBackColorNormal_, valueFontColorNormal_);
    valueLabel_->SetFontHeight(valueFontHeight_);
    ForwardMouse(valueLabel_);
    SetColor(valueBackColorNormal_);
    SetBorderOuter(fsFlatRounded);
    SetBorderInner(fsNone);
    SetBorderColor(kGreyColor);
    SetBorderHighlight(kNoColor);
    SetBorderShadow(kNoColor);
    SetBorderWidth(2);

    setToolTip(QStringLiteral("Не подключен канал!"));
    resize(98, 48);
    ControlResize();
    // State -1 greys both labels and keeps the placeholder text "100" until real values arrive.
    SetValue(valueLabel_->Text(), -1);
}

void TZarvi_Channel1::ControlResize()
{
    const QRect c = ClientRectangle();
    if (captionShow_) {
        // The caption row is its font height plus 2, such as 20 for 18; the 64-bit sum keeps the
        // largest int from overflowing before the clamp to the client height.
        const int h = int(std::clamp<qint64>(qint64(captionFontHeight_) + 2, 0, c.height()));
        const int w = std::clamp(captionWidth_, 0, c.width());
        switch (captionPosition_) {
        case lpAbove: dock_ = Dock::Top; captionLabel_->Place(c.left(), c.top(), c.width(), h); break;
        case lpBelow: dock_ = Dock::Bottom; captionLabel_->Place(c.left(), c.bottom() + 1 - h, c.width(), h); break;
        case lpLeft: dock_ = Dock::Left; captionLabel_->Place(c.left(), c.top(), w, c.height()); break;
        case lpRight: dock_ = Dock::Right; captionLabel_->Place(c.right() + 1 - w, c.top(), w, c.height()); break;
        // dock_ is left as it was, so the value area below still follows the caption's old side.
        default: break;  // an unknown position keeps the caption where it was
        }
        captionLabel_->show();
    } else {
        dock_ = Dock::None;
        captionLabel_->hide();
    }
    // The value label takes the client area minus the caption's current rectangle on the docked
    // side.
    const QRect cap = captionLabel_->geometry();
    QRect v = c;
    switch (dock_) {
    case Dock::Top: v.setTop(cap.bottom() + 1); break;
    case Dock::Bottom: v.setBottom(cap.top() - 1); break;
    case Dock::Left: v.setLeft(cap.right() + 1); break;
    case Dock::Right: v.setRight(cap.left() - 1); break;
    case Dock::None: break;
    }
    valueLabel_->Place(v.left(), v.top(), v.width(), v.height());
}

void TZarvi_Channel1::SetCaptionShow(bool value)
{
    captionShow_ = value;
    ControlResize();
}

void TZarvi_Channel1::SetCaptionPosition(TLabelPosition value)
{
    captionPosition_ = value;
    ControlResize();
}

void TZarvi_Channel1::SetCaptionWidth(int value)
{
    captionWidth_ = value;
    ControlResize();
}

void TZarvi_Channel1::SetCaptionText(const QString &value)
{
    captionText_ = value;
    captionLabel_->SetText(value);
    ControlResize();
}

void TZarvi_Channel1::SetCaptionBackColor(int value)
{
    captionBackColor_ = value;
    captionLabel_->SetBackColor(value);
    // The panel fill follows the caption background.
    SetColor(value);
}

void TZarvi_Channel1::SetCaptionFontColor(int value)
{
    captionFontColor_ = value;
    captionLabel_->SetFontColor(value);
}

void TZarvi_Channel1::SetCaptionFontHeight(int value)
{
    captionFontHeight_ = value;
    captionLabel_->SetFontHeight(value);
    ControlResize();
}

void TZarvi_Channel1::SetValueBackColorNormal(int value)
{
    valueBackColorNormal_ = value;
    valueLabel_->SetBackColor(value);
    // The panel fill follows the value background, normal or alarm, whichever was set last.
    SetColor(value);
}

void TZarvi_Channel1::SetValueBackColorAccident(int value)
{
    valueBackColorAccident_ = value;
    valueLabel_->SetBackColor(value);
    SetColor(value);
}

void TZarvi_Channel1::SetValueFontColorNormal(int value)
{
    valueFontColorNormal_ = value;
    valueLabel_->SetFontColor(value);
}

void TZarvi_Channel1::SetValueFontColorAccident(int value)
{
    valueFontColorAccident_ = value;
    valueLabel_->SetFontColor(value);
}

void TZarvi_Channel1::SetValueFontHeight(int value)
{
    valueFontHeight_ = value;
    valueLabel_->SetFontHeight(value);
}

void TZarvi_Channel1::SetValue(const QString &text, int state)
{
    DisplayState = state;
    // Alarm state greys the caption but shows the value in the alarm colours.
    if (state == 0) {
        valueLabel_->SetText(text);
        captionLabel_->SetColors(kGreyColor, kBlackColor);
        valueLabel_->SetColors(valueBackColorAccident_, valueFontColorAccident_);
    } else if (state == 1) {
        valueLabel_->SetText(text);
        captionLabel_->SetColors(captionBackColor_, captionFontColor_);
        valueLabel_->SetColors(valueBackColorNormal_, valueFontColorNormal_);
    } else {
        captionLabel_->SetColors(kGreyColor, kBlackColor);
        valueLabel_->SetColors(kGreyColor, kBlackColor);
    }
}

void TZarvi_Channel1::SetBlink()
{
    // Unsigned step: a counter left running for years wraps instead of overflowing.
    BlinkCount = int(unsigned(BlinkCount) + 1u);
    SetColor(valueBackColorAccident_);
    // On odd counts the text shows in the alarm font colour; on even counts it takes the
    // background colour and vanishes.
    valueLabel_->SetColors(valueBackColorAccident_, BlinkCount % 2 != 0 ? valueFontColorAccident_ : valueBackColorAccident_);
}
