/*
 * Builds a two-position switch from two labels on a register panel: a bold caption strip across
 * the top and a button label that fills half the width below it. SetState is the one place that
 * moves the button and paints both labels from the stored caption and colour fields. Each button
 * property setter stores its value and then calls SetState for the side the value belongs to, so
 * setting an "on" property leaves the switch shown on, with State 1. SetToggle flips State and
 * records the new value in WritePending.
 */
#include "scheme/Zarvi_Switch1.h"

#include "scheme/ZarviColor.h"
#include "scheme/ZarviPart.h"

#include <algorithm>

namespace {
// Height in pixels of the caption strip; ControlResize derives the button's top edge and height
// from it.
constexpr int kCaptionHeight = 26;
}

TZarvi_Switch1::TZarvi_Switch1(QWidget *parent) : TZarviRegisterPanel(parent, -1)
{
    captionLabel_ = new TZarviPart(this, TZarviPart::Label, QStringLiteral("CaptionLabel"));
    captionLabel_->SetBold(true);
    captionLabel_->SetText(captionText_);
    ForwardMouse(captionLabel_);
    buttonLabel_ = new TZarviPart(this, TZarviPart::Label, QStringLiteral("ButtonLabel"));
    buttonLabel_->SetBold(true);
    ForwardMouse(buttonLabel_);

    SetShowCaption(false);
    SetBorderColor(kBlackColor);
    SetBorderInner(fsNone);
    SetBorderOuter(fsNone);
    SetBorderHighlight(kNoColor);
    SetBorderShadow(kNoColor);
    SetBorderWidth(1);
    SetColor(captionBackColor_);
    setToolTip(QStringLiteral("Не подключен переключатель!"));
    resize(80, 56);
    // Geometry comes before SetState(0), because SetState keeps the button's y and changes only
    // its x.
    ControlResize();
    SetState(0);
}

void TZarvi_Switch1::ControlResize()
{
    const int b = BorderPixels();
    const int w = Width();
    // Example with a border of 1 pixel at the 80x56 size: the caption gets (1, 1, 78, 26); the
    // button gets y 29, width 78/2-1 = 38 and height 56-26-2-4 = 24, and keeps its current x.
    captionLabel_->Place(b, b, w - 2 * b, kCaptionHeight);
    buttonLabel_->Place(buttonLabel_->x(), kCaptionHeight + b + 2, (w - 2 * b) / 2 - b,
                        Height() - kCaptionHeight - 2 * b - 4);
}

int TZarvi_Switch1::SetState(int state)
{
    State = state;
    // The caption colours are restored on every call, so a switch greyed by an unknown state
    // recovers once a 0 or 1 arrives.
    captionLabel_->SetColors(captionBackColor_, captionFontColor_);
    const int b = BorderPixels();
    if (state == 0) {
        SetColor(captionBackColor_);
        // Off sits at the left edge, 2 pixels inside the border.
        buttonLabel_->move(b + 2, buttonLabel_->y());
        buttonLabel_->SetText(buttonCaptionOff_);
        buttonLabel_->SetColors(buttonBackColorOff_, buttonFontColorOff_);
    } else if (state == 1) {
        SetColor(captionBackColor_);
        // On starts at the middle of the inner width: x is 39 for width 80 and a 1-pixel border.
        buttonLabel_->move((Width() - 2 * b) / 2, buttonLabel_->y());
        buttonLabel_->SetText(buttonCaptionOn_);
        buttonLabel_->SetColors(buttonBackColorOn_, buttonFontColorOn_);
    } else {
        SetColor(kGreyColor);
        captionLabel_->SetColors(kGreyColor, kBlackColor);
        buttonLabel_->SetColors(kGreyColor, kBlackColor);
    }
    return State;
}

int TZarvi_Switch1::SetToggle()
{
    // Every non-zero State, a greyed one included, toggles to 0; only 0 goes to 1.
    SetState(State == 0 ? 1 : 0);
    WritePending.Mark(State);
    return State;
}

void TZarvi_Switch1::SetCaptionText(const QString &value)
{
    captionText_ = value;
    captionLabel_->SetText(value);
}

void TZarvi_Switch1::SetCaptionBackColor(int value)
{
    captionBackColor_ = value;
    captionLabel_->SetBackColor(value);
    // The panel background follows the caption colour as well.
    SetColor(value);
}

void TZarvi_Switch1::SetCaptionFontColor(int value)
{
    captionFontColor_ = value;
    captionLabel_->SetFontColor(value);
}

void TZarvi_Switch1::SetButtonCaptionOn(const QString &value)
{
    buttonCaptionOn_ = value;
    buttonLabel_->SetText(value);
    // SetState(1) repaints the button from the stored on fields, so the switch shows the on side
    // and State becomes 1.
    SetState(1);
}

void TZarvi_Switch1::SetButtonCaptionOff(const QString &value)
{
    buttonCaptionOff_ = value;
    buttonLabel_->SetText(value);
    SetState(0);
}

void TZarvi_Switch1::SetButtonBackColorOn(int value)
{
    buttonBackColorOn_ = value;
    buttonLabel_->SetBackColor(value);
    SetState(1);
}

void TZarvi_Switch1::SetButtonBackColorOff(int value)
{
    buttonBackColorOff_ = value;
    buttonLabel_->SetBackColor(value);
    SetState(0);
}

void TZarvi_Switch1::SetButtonFontColorOn(int value)
{
    buttonFontColorOn_ = value;
    buttonLabel_->SetFontColor(value);
    SetState(1);
}

void TZarvi_Switch1::SetButtonFontColorOff(int value)
{
    buttonFontColorOff_ = value;
    buttonLabel_->SetFontColor(value);
    SetState(0);
}
