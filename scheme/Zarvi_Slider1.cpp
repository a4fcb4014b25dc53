/*
 * Lays out a caption label, a value label and a track bar inside the panel, and turns thumb
 * movement into a position and, when the operator drags, into a pending write. The track's
 * valueChanged signal drives TrackBarChange, which updates the digits, calls SetPos and marks the
 * command. programMove_ is raised around every programmatic setValue and setRange, so the signal
 * they emit never counts as the operator's.
 */
#include "scheme/Zarvi_Slider1.h"

#include "core/SysVars.h"
#include "scheme/ZarviColor.h"
#include "scheme/ZarviPart.h"
#include "scheme/SchemeMode.h"
#include "comm/WorkerFlags.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <climits>

TZarviTrackBar::TZarviTrackBar(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("TrackBar"));
    setFocusPolicy(Qt::NoFocus);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(5);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::black);  // the ticks
    setPalette(p);
}

void TZarviTrackBar::SetColor(int value)
{
    color_ = value;
    const QColor c = ZarviColor(value);
    // An invalid colour turns background filling off and keeps the old palette.
    setAutoFillBackground(c.isValid());
    if (c.isValid()) {
        QPalette p = palette();
        p.setColor(QPalette::Window, c);
        p.setColor(QPalette::Button, c);
        setPalette(p);
    }
    update();
}

void TZarviTrackBar::mousePressEvent(QMouseEvent *event)
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QStyle::SubControl hit =
        style()->hitTestComplexControl(QStyle::CC_Slider, &opt, event->position().toPoint(), this);
    if (hit != QStyle::SC_SliderHandle) {
        event->accept();  // the thumb only moves by dragging it
        return;
    }
    QSlider::mousePressEvent(event);
}

void TZarviTrackBar::wheelEvent(QWheelEvent *event)
{
    // Accepted and ignored, so the wheel neither moves the thumb nor reaches the parent.
    event->accept();
}

void TZarviTrackBar::paintEvent(QPaintEvent *event)
{
    QSlider::paintEvent(event);
    // A status frame: shadow on the top and left, light on the bottom and right.
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.setPen(QColor(128, 128, 128));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(QColor(255, 255, 255));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

TZarvi_Slider1::TZarvi_Slider1(QWidget *parent) : TZarviRegisterPanel(parent, -1)
{
    captionLabel_ = new TZarviPart(this, TZarviPart::Label, QStringLiteral("CaptionLabel"));
    captionLabel_->SetText(QStringLiteral("Caption"));
    ForwardMouse(captionLabel_);
    valueLabel_ = new TZarviPart(this, TZarviPart::Label, QStringLiteral("ValueLabel"));
    ForwardMouse(valueLabel_);
    trackBar_ = new TZarviTrackBar(this);
    ForwardMouse(trackBar_, false);
    // Fires for program and operator moves alike; TrackBarChange tells them apart.
    connect(trackBar_, &QSlider::valueChanged, this, [this] { TrackBarChange(); });

    SetBorderColor(kGreyColor);
    SetBorderHighlight(kNoColor);
    SetBorderShadow(kNoColor);
    SetBorderInner(fsNone);
    SetBorderOuter(fsFlatRounded);
    SetBorderWidth(0);
    SetShowCaption(false);

    // Font heights are set before ControlResize, which sizes the caption row from
    // captionFontHeight_.
    captionLabel_->SetFontHeight(captionFontHeight_);
    valueLabel_->SetFontHeight(valueFontHeight_);
    trackBar_->SetColor(trackBarColor_);
    resize(150, 80);
    ControlResize();
    SetMin(0);
    SetMax(100);
    SetPos(50);
    InitComp();
    // SetPos(50) set LinkState to 1, so a new slider still reports not connected.
    LinkState = -1;
}

void TZarvi_Slider1::InitComp()
{
    BoundDomain = nullptr;
    BoundDevice = nullptr;
    BoundHandle = 0;
    BoundRegister = nullptr;
    BoundWriteRegister = nullptr;
    BoundReadRegister = nullptr;
    SetDBID_DOM(-1);
    SetDBID_DEV(-1);
    SetRegID(-1);
    regWR_ = -1;
    regRD_ = -1;
    SetDomName(QString());
    SetDevName(QString());
    SetRegName(QString());
    setToolTip(QStringLiteral("Не подключен ползунок!"));
}

void TZarvi_Slider1::ControlResize()
{
    const QRect c = ClientRectangle();
    // The caption row is the font height plus 4, widened so a huge height cannot overflow, then
    // held within the client height. Example: client height 76 and font height 16 give a caption
    // row of 20, a track of 36 and a value label of 20.
    const int captionH = int(std::clamp<qint64>(qint64(captionFontHeight_) + 4, 0, c.height()));
    const int trackH = std::clamp(trackBarHeight_, 0, c.height() - captionH);
    captionLabel_->Place(c.left(), c.top(), c.width(), captionH);
    // Bottom-aligned: QRect's bottom is top plus height minus one, so the track's last row is the
    // client's last row.
    trackBar_->setGeometry(c.left(), c.bottom() + 1 - trackH, c.width(), trackH);
    valueLabel_->Place(c.left(), c.top() + captionH, c.width(), c.height() - captionH - trackH);
}

void TZarvi_Slider1::SetPos(int position)
{
    pos_ = position;
    // Returns before touching the thumb or the digits, and Pos keeps the negative value.
    if (position < 0) {
        LinkState = -1;
        captionLabel_->SetColors(kGreyColor, kBlackColor);
        valueLabel_->SetColors(kGreyColor, kBlackColor);
        trackBar_->SetColor(kGreyColor);
        return;
    }
    LinkState = 1;
    captionLabel_->SetColors(captionBackColor_, captionFontColor_);
    valueLabel_->SetColors(valueBackColor_, valueFontColor_);
    trackBar_->SetColor(trackBarColor_);
    // Saved and restored rather than cleared, so a SetPos reached from TrackBarChange leaves the
    // outer flag as it was.
    const bool was = programMove_;
    programMove_ = true;
    // Can emit valueChanged, which re-enters TrackBarChange and SetPos with the flag raised; the
    // inner setValue then gets the same value and stops.
    trackBar_->setValue(position);
    programMove_ = was;
    // Outside the track the thumb stops at the nearer end; Pos is what it shows.
    pos_ = trackBar_->value();
}

void TZarvi_Slider1::TrackBarChange()
{
    // An operator move is a change while the thumb is held and no program move is under way.
    const bool byOperator = !programMove_ && trackBar_->isSliderDown();
    valueLabel_->SetText(QString::number(trackBar_->value()));
    // Every change, including one made while greyed, restores the normal look and LinkState 1.
    SetPos(trackBar_->value());
    if (byOperator && !SchemeEditMode && SchemeAdminMode)
        WritePending.Mark(pos_);
}

void TZarvi_Slider1::applyRange()
{
    // The track follows from the stored pair alone, whichever bound was set last: a
    // reader that sets them back in any order gets the track the slider was saved with.
    // A minimum at or above the maximum yields to it.
    long long lo = min_;
    long long hi = max_;
    // Example: Min 10 and Max 10 give a track from 9 to 10; Min 5 and Max INT_MIN give INT_MIN to
    // INT_MIN + 1, computed in long long so hi - 1 cannot overflow.
    if (lo >= hi)
        lo = hi - 1;
    // At the ends of the integer range the pair moves inward instead of overflowing.
    if (lo < INT_MIN) {
        lo = INT_MIN;
        hi = lo + 1;
    }
    if (hi > INT_MAX) {
        hi = INT_MAX;
        lo = hi - 1;
    }
    const bool was = programMove_;
    // setRange can pull the thumb into the new range and emit valueChanged; the raised flag keeps
    // that from becoming a command.
    programMove_ = true;
    trackBar_->setRange(int(lo), int(hi));
    programMove_ = was;
}

void TZarvi_Slider1::SetMin(int value)
{
    min_ = value;
    applyRange();
}

void TZarvi_Slider1::SetMax(int value)
{
    max_ = value;
    applyRange();
}

void TZarvi_Slider1::SetCaptionText(const QString &value)
{
    captionText_ = value;
    // An empty caption shows the placeholder, as a new slider does: the page records
    // store the empty text, and what was shown before saving comes back.
    captionLabel_->SetText(value.isEmpty() ? QStringLiteral("Caption") : value);
}

void TZarvi_Slider1::SetCaptionBackColor(int value)
{
    captionBackColor_ = value;
    captionLabel_->SetBackColor(value);
    // The panel colour follows whichever of the caption or value background colours was set last.
    SetColor(value);
}

void TZarvi_Slider1::SetCaptionFontColor(int value)
{
    captionFontColor_ = value;
    captionLabel_->SetFontColor(value);
}

void TZarvi_Slider1::SetCaptionFontHeight(int value)
{
    captionFontHeight_ = value;
    captionLabel_->SetFontHeight(value);
    // The caption row's height depends on this value, so the layout is redone.
    ControlResize();
}

void TZarvi_Slider1::SetValueBackColor(int value)
{
    valueBackColor_ = value;
    valueLabel_->SetBackColor(value);
    SetColor(value);
}

void TZarvi_Slider1::SetValueFontColor(int value)
{
    valueFontColor_ = value;
    valueLabel_->SetFontColor(value);
}

void TZarvi_Slider1::SetValueFontHeight(int value)
{
    valueFontHeight_ = value;
    valueLabel_->SetFontHeight(value);
    ControlResize();
}

void TZarvi_Slider1::SetTrackBarColor(int value)
{
    trackBarColor_ = value;
    trackBar_->SetColor(value);
}

void TZarvi_Slider1::SetTrackBarHeight(int value)
{
    trackBarHeight_ = value;
    ControlResize();
}
