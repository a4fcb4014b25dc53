/*
 * Paints a part as an optional flat fill, a two-tone edge for buttons and one centred text. Each
 * setter stores its value and asks for a repaint. The font setters go through the widget's own
 * font, so every later paint uses it.
 */
#include "scheme/ZarviPart.h"

#include "scheme/ZarviColor.h"

#include <QApplication>
#include <QPainter>
#include <algorithm>

namespace {
// Larger heights are refused by the font engine or cost seconds to render.
constexpr int kMaxFontPixels = 2000;
}

TZarviPart::TZarviPart(QWidget *owner, TLook look, const QString &name)
    : QWidget(owner), look_(look), backColor_(look == Button ? 0xF0F0F0 : kNoColor)
{
    setObjectName(name);
    setFocusPolicy(Qt::NoFocus);
}

void TZarviPart::SetText(const QString &value)
{
    // An unchanged text causes no repaint.
    if (text_ == value)
        return;
    text_ = value;
    update();
}

void TZarviPart::SetBackColor(int value)
{
    SetColors(value, fontColor_);
}

void TZarviPart::SetFontColor(int value)
{
    SetColors(backColor_, value);
}

void TZarviPart::SetColors(int back, int font)
{
    // Both colours are compared at once, so SetBackColor and SetFontColor repaint only on a real
    // change.
    if (back == backColor_ && font == fontColor_)
        return;
    backColor_ = back;
    fontColor_ = font;
    update();
}

void TZarviPart::SetBold(bool value)
{
    QFont f = font();
    f.setBold(value);
    setFont(f);
}

void TZarviPart::SetFontHeight(int pixels)
{
    QFont f = font();
    const QFont standard = QApplication::font();
    // A positive height is capped at kMaxFontPixels. Zero or below returns to the application
    // font, by pixel size when it has one and by point size otherwise.
    if (pixels > 0)
        f.setPixelSize(std::min(pixels, kMaxFontPixels));
    else if (standard.pixelSize() > 0)
        f.setPixelSize(standard.pixelSize());
    else
        f.setPointSizeF(standard.pointSizeF());
    setFont(f);
}

void TZarviPart::SetWordWrap(bool value)
{
    wordWrap_ = value;
    update();
}

void TZarviPart::Place(int left, int top, int width, int height)
{
    setGeometry(left, top, std::max(0, width), std::max(0, height));
}

void TZarviPart::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QRect r = rect();
    const QColor back = ZarviColor(backColor_);
    if (back.isValid())
        p.fillRect(r, back);
    // The edge is skipped on parts 2 pixels or smaller, where the edge lines would cover the face.
    if (look_ == Button && r.width() > 2 && r.height() > 2) {
        p.setPen(QColor(255, 255, 255));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(QColor(64, 64, 64));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        // The text area shrinks by the edge so the text never covers it.
        r.adjust(1, 1, -1, -1);
    }
    if (text_.isEmpty())
        return;
    const QColor text = ZarviColor(fontColor_);
    // A font colour that ZarviColor turns into an invalid colour hides the text but keeps the
    // background.
    if (!text.isValid())
        return;
    p.setPen(text);
    p.setClipRect(r);
    p.drawText(r, Qt::AlignCenter | (wordWrap_ ? Qt::TextWordWrap : 0), text_);
}
