/*
 * Implements the decor widgets' drawing and the side effects of their properties. TImage scales
 * and places its picture by Stretch, Proportional and Center. TRzAnimator steps through its frames
 * on a QTimer whose interval lengthens on the last frame. TCaptionElement turns Alignment and
 * Layout into Qt text flags, which TRzLabel and TRzButton paint with. AnimationFrames draws the
 * impeller frames once and shares them, and SetPaletteLook sets the starting look of an element
 * dropped from the palette.
 */
#include "scheme/DecorElements.h"
#include "core/SysVars.h"
#include "scheme/PropertyValues.h"
#include "scheme/SchemeMode.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QTimer>
#include <cmath>

namespace Decor {

QFont TFontProps::ToFont() const
{
    QFont f(Name);
    // The size is raised to at least 1, as QFont ignores a point size of zero or less.
    f.setPointSize(std::max(1, Size));
    f.setBold(Bold);
    f.setItalic(Italic);
    f.setUnderline(Underline);
    f.setStrikeOut(StrikeOut);
    return f;
}

// ---- picture

TImage::TImage(QWidget *parent) : TDecorElement(parent)
{
    resize(105, 105);
}

void TImage::SetAutoSize(bool v)
{
    autoSize_ = v;
    // Turning AutoSize off keeps the current size, and a null picture never resizes the widget.
    if (autoSize_ && !picture_.isNull())
        resize(picture_.size());
    update();
}

void TImage::SetPicture(const QImage &p)
{
    picture_ = p;
    if (autoSize_ && !picture_.isNull())
        resize(picture_.size());
    update();
}

void TImage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (picture_.isNull()) {
        // An empty picture would be invisible: the editor outlines it so it can be found.
        if (SchemeEditMode) {
            p.setPen(QPen(Qt::black, 1, Qt::DashLine));
            p.drawRect(rect().adjusted(0, 0, -1, -1));
        }
        return;
    }
    QSize size = picture_.size();
    // Stretch fills the widget, keeping the aspect ratio when Proportional is on; without Stretch,
    // Proportional only shrinks a picture larger than the widget. For example, a 200 by 100
    // picture in the default 105 by 105 widget becomes 105 by 52 with Proportional on, and stays
    // 200 by 100 with it off.
    if (stretch_) {
        size = proportional_ ? picture_.size().scaled(this->size(), Qt::KeepAspectRatio) : this->size();
    } else if (proportional_ && (size.width() > width() || size.height() > height())) {
        size = picture_.size().scaled(this->size(), Qt::KeepAspectRatio);
    }
    QPoint at(0, 0);
    // A picture larger than the widget gets negative offsets here, so it is clipped on both sides.
    if (center_)
        at = QPoint((width() - size.width()) / 2, (height() - size.height()) / 2);
    // Smoothing is only paid for when the picture is actually scaled.
    p.setRenderHint(QPainter::SmoothPixmapTransform, size != picture_.size());
    p.drawImage(QRect(at, size), picture_);
}

// ---- animation

const QVector<QImage> &AnimationFrames()
{
    // Eight steps of a turning impeller.
    static const QVector<QImage> frames = [] {
        QVector<QImage> out;
        for (int i = 0; i < 8; ++i) {
            QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(20, 20);
            p.setPen(QPen(QColor(40, 40, 40), 1.5));
            p.setBrush(QColor(200, 200, 200));
            p.drawEllipse(QPointF(0, 0), 18, 18);
            // Each frame turns 15 degrees further. Because the three blades repeat every 120
            // degrees, frame 7 at 105 degrees leads straight back to frame 0, which looks the same
            // as 120.
            p.rotate(i * 15.0);
            p.setBrush(QColor(30, 110, 200));
            for (int b = 0; b < 3; ++b) {
                QPainterPath blade;
                blade.moveTo(0, 0);
                blade.cubicTo(6, -4, 10, -12, 2, -16);
                blade.cubicTo(-2, -10, -2, -4, 0, 0);
                p.drawPath(blade);
                p.rotate(120);
            }
            p.setBrush(QColor(40, 40, 40));
            p.drawEllipse(QPointF(0, 0), 3, 3);
            out.push_back(img);
        }
        return out;
    }();
    return frames;
}

TRzAnimator::TRzAnimator(QWidget *parent) : TDecorElement(parent)
{
    resize(40, 40);
    timer_ = new QTimer(this);
    timer_->setInterval(delay_);
    connect(timer_, &QTimer::timeout, this, &TRzAnimator::step);
}

void TRzAnimator::SetImageList(const QString &name, const QVector<QImage> &frames)
{
    listName_ = name;
    frames_ = frames;
    index_ = 0;
    // This is reapplied so that the timer starts once frames arrive, if Animate was already on.
    SetAnimate(animate_);
    update();
}

void TRzAnimator::SetAnimate(bool v)
{
    animate_ = v;
    // With no frames the timer stays stopped, even while Animate is on.
    if (animate_ && !frames_.isEmpty())
        timer_->start(delay_);
    else
        timer_->stop();
}

void TRzAnimator::SetDelay(int v)
{
    delay_ = std::max(1, v);
    timer_->setInterval(delay_);
}

void TRzAnimator::step()
{
    if (frames_.isEmpty())
        return;
    // The index wraps to 0 after the last frame. For example, with 8 frames, Delay 100 and
    // DelayUntilRepeat 500, stepping onto frame 7 sets a 600 ms wait, and stepping to frame 0 sets
    // 100 ms again.
    index_ = (index_ + 1) % int(frames_.size());
    // The last frame waits DelayUntilRepeat longer before the cycle starts again.
    timer_->setInterval(index_ == int(frames_.size()) - 1 ? delay_ + delayUntilRepeat_ : delay_);
    update();
}

void TRzAnimator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!transparent_)
        p.fillRect(rect(), palette().window());
    if (frames_.isEmpty())
        return;
    const QImage &f = frames_[std::clamp(index_, 0, int(frames_.size()) - 1)];
    p.drawImage(QPoint(spacing_, spacing_), f);
}


// ---- shape

TShape::TShape(QWidget *parent) : TZarviShape(parent)
{
    resize(65, 65);
}

// ---- label and button

TCaptionElement::TCaptionElement(QWidget *parent, int colour) : TDecorElement(parent), colour_(colour) {}

void TCaptionElement::SetPaletteLook()
{
    resize(100, 30);
    // Only the shared state is set here; each subclass sets its own caption text after calling
    // this.
    alignment_ = taCenter;
    font_.Size = 18;
    update();
}

int TCaptionElement::textFlags() const
{
    int f = 0;
    // Any alignment other than right or centre falls to left, and any layout other than centre or
    // bottom falls to top.
    switch (alignment_) {
    case taRightJustify: f |= Qt::AlignRight; break;
    case taCenter: f |= Qt::AlignHCenter; break;
    default: f |= Qt::AlignLeft;
    }
    switch (layout_) {
    case tlCenter: f |= Qt::AlignVCenter; break;
    case tlBottom: f |= Qt::AlignBottom; break;
    default: f |= Qt::AlignTop;
    }
    return f;
}

void TCaptionElement::drawCaption(QPainter &p, const QRect &r, bool wrap) const
{
    p.setFont(font_.ToFont());
    p.setPen(ColourFromValue(font_.Color));
    p.drawText(r, textFlags() | (wrap ? Qt::TextWordWrap : 0), caption_);
}

TRzLabel::TRzLabel(QWidget *parent) : TCaptionElement(parent, 0xF0F0F0)
{
    resize(40, 13);
}

void TRzLabel::SetPaletteLook()
{
    TCaptionElement::SetPaletteLook();
    caption_ = QStringLiteral("Label");
    layout_ = tlCenter;
    wordWrap_ = true;
    // 100 by 30 holds the caption in 18 points at 96 dots per inch; where fonts come out
    // larger (a screen of large fonts, a taller face in place of Tahoma) the label grows
    // to hold it whole.
    const QRect need = QFontMetrics(font_.ToFont(), this)
                           .boundingRect(QRect(0, 0, width(), height()), textFlags() | Qt::TextWordWrap, caption_);
    // The +2 leaves a pixel on each side of the text, and the label never becomes smaller than 100
    // by 30.
    resize(std::max(width(), need.width() + 2), std::max(height(), need.height() + 2));
}

void TRzLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!transparent_)
        p.fillRect(rect(), ColourFromValue(colour_));
    drawCaption(p, rect(), wordWrap_);
}

TRzButton::TRzButton(QWidget *parent) : TCaptionElement(parent, 0xF0F0F0)
{
    resize(75, 25);
    // A button centres its caption vertically from the start, while a label starts at the top.
    layout_ = tlCenter;
}

void TRzButton::SetPaletteLook()
{
    TCaptionElement::SetPaletteLook();
    caption_ = QStringLiteral("Button");
}

void TRzButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QStyleOptionButton opt;
    opt.initFrom(this);
    opt.rect = rect();
    // The panel uses colour_ as its button colour; the fill beneath it is skipped when Transparent
    // is on.
    opt.palette.setColor(QPalette::Button, ColourFromValue(colour_));
    if (!transparent_)
        p.fillRect(rect(), ColourFromValue(colour_));
    style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &opt, &p, this);
    // The caption sits 4 pixels in from the sides and 2 from the top and bottom, clear of the
    // panel's edge, and never wraps.
    drawCaption(p, rect().adjusted(4, 2, -4, -2), false);
}

}  // namespace Decor
