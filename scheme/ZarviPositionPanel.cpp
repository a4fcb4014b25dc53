/*
 * Lays out a caption and a column of position parts, and colours them by state. CreateParts builds
 * the parts from PositionCount through the subclass's NewPart, then ControlResize places them.
 * SetState and SetPartColour recolour the existing parts, so they must run after CreateParts to be
 * seen. The four part colours live in colours_, indexed by the Colour enum.
 */
#include "scheme/ZarviPositionPanel.h"

#include "core/SysVars.h"
#include "scheme/ZarviColor.h"
#include "scheme/ZarviPart.h"

#include <algorithm>

namespace {
constexpr int kCaptionHeight = 28;
}

TZarviPositionPanel::TZarviPositionPanel(QWidget *parent, int positionCount, int onBack, int offBack, int onFont,
                                         int offFont)
    : TZarviRegisterPanel(parent, -1), positionCount_(positionCount), colours_{onBack, offBack, onFont, offFont}
{
    captionLabel_ = new TZarviPart(this, TZarviPart::Label, QStringLiteral("CaptionLabel"));
    captionLabel_->SetBold(true);
    captionLabel_->SetText(captionText_);
    captionLabel_->SetColors(captionBackColor_, captionFontColor_);
    ForwardMouse(captionLabel_);

    SetBorderColor(kBlackColor);
    SetBorderInner(fsNone);
    SetBorderOuter(fsFlatRounded);
    SetBorderHighlight(kNoColor);
    SetBorderShadow(kNoColor);
    SetBorderWidth(1);
    // The panel is filled in the caption background, so the strips between parts match the
    // caption.
    SetColor(captionBackColor_);
    SetShowCaption(false);
    resize(141, 80);
}

int TZarviPositionPanel::PartColour(Colour which) const
{
    return colours_[int(which)];
}

void TZarviPositionPanel::SetPartColour(Colour which, int value)
{
    colours_[int(which)] = value;
    const bool on = which == Colour::OnBack || which == Colour::OnFont;
    const bool back = which == Colour::OnBack || which == Colour::OffBack;
    for (int i = 0; i < kMaxPositions; ++i) {
        TZarviPart *p = parts_[size_t(i)];
        // A part takes an on colour only when it is the part at State, and an off colour only when
        // it is not. While State is -1, on colours reach no part.
        if (!p || (i == State) != on)
            continue;
        if (back)
            p->SetBackColor(value);
        else
            p->SetFontColor(value);
    }
}

void TZarviPositionPanel::SetCaptionText(const QString &value)
{
    captionText_ = value;
    captionLabel_->SetText(value);
}

void TZarviPositionPanel::SetCaptionBackColor(int value)
{
    captionBackColor_ = value;
    captionLabel_->SetBackColor(value);
    SetColor(value);
}

void TZarviPositionPanel::SetCaptionFontColor(int value)
{
    captionFontColor_ = value;
    captionLabel_->SetFontColor(value);
}

int TZarviPositionPanel::SetState(int index)
{
    State = index;
    // Greying overrides the caption's and the parts' own colours; the stored colours stay, so the
    // next non-negative index restores them.
    if (index == -1) {
        SetColor(kGreyColor);
        captionLabel_->SetColors(kGreyColor, kBlackColor);
        for (TZarviPart *p : parts_)
            if (p)
                p->SetColors(kGreyColor, kBlackColor);
        return State;
    }
    SetColor(captionBackColor_);
    captionLabel_->SetColors(captionBackColor_, captionFontColor_);
    for (TZarviPart *p : parts_)
        if (p)
            p->SetColors(PartColour(Colour::OffBack), PartColour(Colour::OffFont));
    // An index with no part, such as 12, leaves every part off while State still records it.
    if (TZarviPart *lit = Part(index))
        lit->SetColors(PartColour(Colour::OnBack), PartColour(Colour::OnFont));
    return State;
}

void TZarviPositionPanel::SetPositionCount(int count)
{
    // Only the warning depends on the excess. Negative counts become 0 without a log entry. No
    // parts are made here; CreateParts must follow.
    if (count > kMaxPositions)
        TheAppLog.WriteLog(QStringLiteral("Scheme: the register \"%1\" has %2 named values; %3 shows the first %4.")
                               .arg(RegName())
                               .arg(count)
                               .arg(QString::fromLatin1(metaObject()->className()))
                               .arg(kMaxPositions));
    positionCount_ = std::clamp(count, 0, kMaxPositions);
}

TZarviPart *TZarviPositionPanel::Part(int index) const
{
    return index >= 0 && index < kMaxPositions ? parts_[size_t(index)] : nullptr;
}

void TZarviPositionPanel::SetPartText(int index, const QString &text)
{
    if (TZarviPart *p = Part(index))
        p->SetText(text);
}

void TZarviPositionPanel::DeleteParts()
{
    for (TZarviPart *&p : parts_) {
        // Every slot is freed and cleared, including slots past the current PositionCount.
        FreePart(p);
        p = nullptr;
    }
}

void TZarviPositionPanel::CreateParts()
{
    DeleteParts();
    for (int i = 0; i < positionCount_; ++i) {
        TZarviPart *p = NewPart(i);
        p->Tag = i;
        p->SetBold(true);
        // New parts start off whatever State holds; the caller runs SetState to light one.
        p->SetColors(PartColour(Colour::OffBack), PartColour(Colour::OffFont));
        ForwardMouse(p);
        p->show();
        parts_[size_t(i)] = p;
    }
    // The parts get their geometry only here, so they appear in place once created.
    ControlResize();
}

void TZarviPositionPanel::ControlResize()
{
    const QRect c = ClientRectangle();
    captionLabel_->Place(c.left(), c.top(), c.width(), kCaptionHeight);
    // With no positions only the caption is placed, which also avoids dividing by zero.
    if (positionCount_ == 0)
        return;
    const int b = BorderPixels();
    // The height under the caption is split evenly. For example, Height() 80, BorderPixels() 1 and
    // 2 positions give (80 - 28 - 2) / 2 = 25, so the parts start at y 28 and 53.
    const int step = (Height() - kCaptionHeight - 2 * b) / positionCount_;
    for (int i = 0; i < positionCount_; ++i)
        if (TZarviPart *p = parts_[size_t(i)])
            p->Place(b + 2, kCaptionHeight + i * step, captionLabel_->width(), step);
}
