/*
 * Paints one outline-and-fill shape inside the widget. The pen width is fitted to the widget
 * before each paint, and setters only store the value and repaint.
 */
#include "scheme/ZarviShape.h"

#include <QPainter>
#include <algorithm>

TZarviShape::TZarviShape(QWidget *parent) : TZarviElement(parent) {}

void TZarviShape::SetPen(const QPen &value)
{
    pen_ = value;
    update();
}

void TZarviShape::SetBrush(const QBrush &value)
{
    brush_ = value;
    update();
}

void TZarviShape::SetShape(TShapeType value)
{
    shape_ = value;
    update();
}

void TZarviShape::paintEvent(QPaintEvent *)
{
    // The outline lies inside the control: half the pen on each side of the path.
    const int pw = std::clamp(pen_.width(), 0, std::max(0, std::min(width(), height()) / 2));
    QRectF r = QRectF(rect()).adjusted(pw / 2.0, pw / 2.0, -pw / 2.0, -pw / 2.0);
    // A zero-width pen shrinks the rectangle by one pixel at the right and bottom, so a fill ends
    // on the last pixel inside the widget.
    if (pw == 0)
        r.adjust(0, 0, -1, -1);
    if (shape_ == stSquare || shape_ == stRoundSquare || shape_ == stCircle) {
        // Square, round square and circle use the shorter side, centred in the longer one.
        const qreal side = std::min(r.width(), r.height());
        r = QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
    }
    if (r.width() <= 0 || r.height() <= 0)
        return;
    QPainter p(this);
    // Only rounded and elliptic shapes, the enum values from stRoundRect on, are antialiased.
    p.setRenderHint(QPainter::Antialiasing, shape_ >= stRoundRect);
    QPen pen = pen_;
    pen.setWidth(pw);
    p.setPen(pw > 0 ? pen : QPen(Qt::NoPen));
    p.setBrush(brush_);
    // The corner radius is a quarter of the shorter side.
    const qreal radius = std::min(r.width(), r.height()) / 4;
    switch (shape_) {
    case stRoundRect:
    case stRoundSquare: p.drawRoundedRect(r, radius, radius); break;
    case stEllipse:
    case stCircle: p.drawEllipse(r); break;
    default: p.drawRect(r); break;
    }
}
