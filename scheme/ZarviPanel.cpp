/*
 * Paints a panel in layers from the outside in: the background unless transparent, the outer
 * frame, a solid band BorderWidth pixels wide, the inner frame, and finally the caption clipped to
 * what is left. ClientRectangle() applies the same insets without painting, so the area a widget
 * lays its parts into ends where the painting stops. Setters that change how wide a frame is go
 * through bordersChanged(), which reruns ControlResize() before the repaint; setters for colours
 * and text only repaint.
 */
#include "scheme/ZarviPanel.h"

#include "scheme/ZarviColor.h"

#include <QPainter>
#include <algorithm>

namespace {

using Sides = TZarviPanel::TSides;

// Bevels wider than this draw nothing more worth seeing; the limit keeps a wild value
// from costing a paint loop per pixel.
constexpr int kMaxBevel = 64;

// Shrinks r by n on the sides in sides only and clamps a negative size to 0. Example: 0,0 100x20
// with all sides and n 15 becomes 15,15 70x-10, clamped to height 0.
QRect inset(QRect r, int n, Sides sides)
{
    if (n <= 0)
        return r;
    n = std::min(n, std::max(r.width(), r.height()));  // no coordinate overflow
    r.adjust(sides & TZarviPanel::sdLeft ? n : 0, sides & TZarviPanel::sdTop ? n : 0,
             sides & TZarviPanel::sdRight ? -n : 0, sides & TZarviPanel::sdBottom ? -n : 0);
    if (r.width() < 0)
        r.setWidth(0);
    if (r.height() < 0)
        r.setHeight(0);
    return r;
}

// Pixels one frame style takes per side. Bevelled styles take the bevel width clamped to 0..64;
// groove, bump and bold flat take 2; fsNone takes 0; every other style takes 1.
int frameWidth(TZarviPanel::TFrameStyle style, int bevel)
{
    switch (style) {
    case TZarviPanel::fsNone: return 0;
    case TZarviPanel::fsGroove:
    case TZarviPanel::fsBump:
    case TZarviPanel::fsFlatBold: return 2;
    case TZarviPanel::fsLowered:
    case TZarviPanel::fsButtonDown:
    case TZarviPanel::fsRaised:
    case TZarviPanel::fsButtonUp: return std::clamp(bevel, 0, kMaxBevel);
    default: return 1;
    }
}

// n nested one-pixel lines: top and left in tl, bottom and right in br; an invalid
// colour draws nothing. Rounded leaves out the outermost line's corner pixels.
QRect drawLines(QPainter &p, QRect r, int n, const QColor &tl, const QColor &br, Sides sides, bool rounded)
{
    // Each pass moves r in by one pixel on the enabled sides only, and the loop ends early once r
    // is empty, so a frame wider than the widget stops there.
    for (int i = 0; i < n && r.width() > 0 && r.height() > 0; ++i) {
        // Only the outermost line of a rounded frame is shortened by a pixel at each end.
        const int cut = rounded && i == 0 ? 1 : 0;
        if (tl.isValid()) {
            p.setPen(tl);
            if (sides & TZarviPanel::sdLeft)
                p.drawLine(r.left(), r.top() + cut, r.left(), r.bottom() - cut);
            if (sides & TZarviPanel::sdTop)
                p.drawLine(r.left() + cut, r.top(), r.right() - cut, r.top());
        }
        if (br.isValid()) {
            p.setPen(br);
            if (sides & TZarviPanel::sdRight)
                p.drawLine(r.right(), r.top() + cut, r.right(), r.bottom() - cut);
            if (sides & TZarviPanel::sdBottom)
                p.drawLine(r.left() + cut, r.bottom(), r.right() - cut, r.bottom());
        }
        r = inset(r, 1, sides);
    }
    return r;
}

}  // namespace

TZarviPanel::TZarviPanel(QWidget *parent) : TZarviElement(parent) {}

// ControlResize runs first, so the parts are laid out in the new ClientRectangle before the
// repaint.
void TZarviPanel::bordersChanged()
{
    ControlResize();
    update();
}

void TZarviPanel::SetAlignment(TAlignment value)
{
    alignment_ = value;
    update();
}

void TZarviPanel::SetAlignmentVertical(TAlignmentVertical value)
{
    alignmentVertical_ = value;
    update();
}

void TZarviPanel::SetBevelWidth(int value)
{
    bevelWidth_ = value;
    bordersChanged();
}

void TZarviPanel::SetBorderColor(int value)
{
    borderColor_ = value;
    update();
}

void TZarviPanel::SetBorderHighlight(int value)
{
    borderHighlight_ = value;
    update();
}

void TZarviPanel::SetBorderInner(TFrameStyle value)
{
    borderInner_ = value;
    bordersChanged();
}

void TZarviPanel::SetBorderOuter(TFrameStyle value)
{
    borderOuter_ = value;
    bordersChanged();
}

void TZarviPanel::SetBorderShadow(int value)
{
    borderShadow_ = value;
    update();
}

void TZarviPanel::SetBorderSides(TSides value)
{
    // Bits outside the four sides are dropped, so a value with extra bits reads back as its sides
    // alone.
    borderSides_ = value & TSides(sdLeft | sdTop | sdRight | sdBottom);
    bordersChanged();
}

void TZarviPanel::SetBorderWidth(int value)
{
    borderWidth_ = value;
    bordersChanged();
}

void TZarviPanel::SetCaption(const QString &value)
{
    caption_ = value;
    update();
}

void TZarviPanel::SetFont(const QFont &value)
{
    font_ = value;
    update();
}

void TZarviPanel::SetTransparent(bool value)
{
    transparent_ = value;
    update();
}

void TZarviPanel::SetWordWrap(bool value)
{
    wordWrap_ = value;
    update();
}

void TZarviPanel::SetColor(int value)
{
    color_ = value;
    update();
}

void TZarviPanel::SetFontColor(int value)
{
    fontColor_ = value;
    update();
}

void TZarviPanel::SetShowCaption(bool value)
{
    showCaption_ = value;
    update();
}

int TZarviPanel::BorderPixels() const
{
    // A negative border width counts as no band.
    return std::clamp(borderWidth_, 0, 65535);
}

QRect TZarviPanel::ClientRectangle() const
{
    // Applies the three insets paintEvent applies, in the same order. Example: bevel 1, outer
    // raised, inner none, border width 2 and all sides on a 100x40 panel give 3,3 94x34.
    const int band = BorderPixels();
    QRect r = inset(rect(), frameWidth(borderOuter_, bevelWidth_), borderSides_);
    r = inset(r, band, borderSides_);
    return inset(r, frameWidth(borderInner_, bevelWidth_), borderSides_);
}

namespace {

// Chooses the line colours for the style and returns the rectangle left inside the frame. Lowered,
// button-down and status put the shadow top-left; raised, button-up and unlisted styles reverse
// that; groove and bump draw two single lines with the colours swapped.
QRect drawFrame(QPainter &p, QRect r, TZarviPanel::TFrameStyle style, const TZarviPanel &panel)
{
    const QColor flat = ZarviColor(panel.BorderColor());
    const QColor hi = ZarviColor(panel.BorderHighlight());
    const QColor sh = ZarviColor(panel.BorderShadow());
    const Sides sides = panel.BorderSides();
    const int n = frameWidth(style, panel.BevelWidth());
    switch (style) {
    case TZarviPanel::fsNone: return r;
    case TZarviPanel::fsFlat:
    case TZarviPanel::fsFlatBold: return drawLines(p, r, n, flat, flat, sides, false);
    case TZarviPanel::fsFlatRounded: return drawLines(p, r, n, flat, flat, sides, true);
    case TZarviPanel::fsGroove: return drawLines(p, drawLines(p, r, 1, sh, hi, sides, false), 1, hi, sh, sides, false);
    case TZarviPanel::fsBump: return drawLines(p, drawLines(p, r, 1, hi, sh, sides, false), 1, sh, hi, sides, false);
    case TZarviPanel::fsLowered:
    case TZarviPanel::fsButtonDown:
    case TZarviPanel::fsStatus: return drawLines(p, r, n, sh, hi, sides, false);
    default: return drawLines(p, r, n, hi, sh, sides, false);
    }
}

}  // namespace

void TZarviPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QRect r = rect();
    const QColor back = ZarviColor(color_);
    // Nothing is filled when the panel is transparent or its colour is "no colour".
    if (!transparent_ && back.isValid())
        p.fillRect(r, back);
    r = drawFrame(p, r, borderOuter_, *this);
    const int band = BorderPixels();
    const QColor bandColor = ZarviColor(borderColor_);
    // A side that is off gets no strip: on that edge in and r coincide, so its rectangle has zero
    // size.
    if (band > 0) {
        const QRect in = inset(r, band, borderSides_);
        if (bandColor.isValid()) {
            // The band is the ring between r and in.
            p.fillRect(QRect(r.left(), r.top(), r.width(), in.top() - r.top()), bandColor);
            p.fillRect(QRect(r.left(), in.bottom() + 1, r.width(), r.bottom() - in.bottom()), bandColor);
            p.fillRect(QRect(r.left(), in.top(), in.left() - r.left(), in.height()), bandColor);
            p.fillRect(QRect(in.right() + 1, in.top(), r.right() - in.right(), in.height()), bandColor);
        }
        // r moves in even when the band colour is "no colour", so the inner frame and the caption
        // keep their place.
        r = in;
    }
    r = drawFrame(p, r, borderInner_, *this);
    if (!showCaption_ || caption_.isEmpty() || r.isEmpty())
        return;
    // taLeftJustify and taRightJustify map to Qt's left and right; any other value centres the
    // text.
    int flags = alignment_ == taLeftJustify ? Qt::AlignLeft : alignment_ == taRightJustify ? Qt::AlignRight : Qt::AlignHCenter;
    flags |= alignmentVertical_ == avTop ? Qt::AlignTop : alignmentVertical_ == avBottom ? Qt::AlignBottom : Qt::AlignVCenter;
    if (wordWrap_)
        flags |= Qt::TextWordWrap;
    const QColor text = ZarviColor(fontColor_);
    p.setFont(font_);
    // Without a font colour the caption falls back to black.
    p.setPen(text.isValid() ? text : QColor(Qt::black));
    // Keeps wrapped or long text from spilling over the frames and the band.
    p.setClipRect(r);
    p.drawText(r, flags, caption_);
}
