#include "scheme/ZarviElement.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>

namespace {

// Marks a forwarded part; the value says whether the part keeps its events too.
const char kForwardKeep[] = "zarviForwardKeep";

}  // namespace

TZarviElement::TZarviElement(QWidget *parent) : QWidget(parent)
{
    // The frame finds the resize corners from moves without a button held.
    setMouseTracking(true);
}

void TZarviElement::SetLeft(int value)
{
    move(value, y());
}

void TZarviElement::SetTop(int value)
{
    move(x(), value);
}

void TZarviElement::SetWidth(int value)
{
    resize(std::max(0, value), height());
    ControlResize();  // a hidden widget gets its resize event only when shown
}

void TZarviElement::SetHeight(int value)
{
    resize(width(), std::max(0, value));
    ControlResize();
}

void TZarviElement::SetAlign(TAlign value)
{
    if (value < alNone || value > alCustom)
        value = alNone;
    align_ = value;
    watchParent();
    applyAlign();
}

void TZarviElement::watchParent()
{
    QWidget *p = align_ == alNone || align_ == alCustom ? nullptr : parentWidget();
    if (p == watchedParent_)
        return;
    if (watchedParent_)
        watchedParent_->removeEventFilter(this);
    watchedParent_ = p;
    if (watchedParent_)
        watchedParent_->installEventFilter(this);
}

void TZarviElement::applyAlign()
{
    QWidget *p = parentWidget();
    if (!p || align_ == alNone || align_ == alCustom)
        return;
    const QRect r = p->contentsRect();
    QRect g = geometry();
    switch (align_) {
    case alTop: g = QRect(r.left(), r.top(), r.width(), g.height()); break;
    case alBottom: g = QRect(r.left(), r.bottom() + 1 - g.height(), r.width(), g.height()); break;
    case alLeft: g = QRect(r.left(), r.top(), g.width(), r.height()); break;
    case alRight: g = QRect(r.right() + 1 - g.width(), r.top(), g.width(), r.height()); break;
    case alClient: g = r; break;
    default: break;
    }
    if (g != geometry()) {
        setGeometry(g);
        ControlResize();
    }
}

void TZarviElement::ForwardMouse(QWidget *part, bool consume)
{
    part->setProperty(kForwardKeep, !consume);
    part->setMouseTracking(true);
    // A part that keeps its events must not pass the ones it ignores up to the widget:
    // the widget would report them a second time, in its own coordinates.
    part->setAttribute(Qt::WA_NoMousePropagation);
    part->installEventFilter(this);
}

void TZarviElement::ControlMouseDown(QWidget *, Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos)
{
    emit MouseDown(this, button, shift, pos);
}

void TZarviElement::ControlMouseMove(QWidget *, Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, QPoint pos)
{
    emit MouseMove(this, buttons, shift, pos);
}

void TZarviElement::ControlMouseUp(QWidget *, Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos)
{
    emit MouseUp(this, button, shift, pos);
}

bool TZarviElement::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == watchedParent_) {
        if (event->type() == QEvent::Resize)
            applyAlign();
        return false;
    }
    const QEvent::Type t = event->type();
    if (t == QEvent::ContextMenu && watched->property(kForwardKeep).isValid()) {
        // A part stops its mouse events from reaching the widget, this one too: it is
        // passed on so that the widget's menu opens wherever the widget is clicked.
        auto *part = static_cast<QWidget *>(watched);
        auto *e = static_cast<QContextMenuEvent *>(event);
        QContextMenuEvent own(e->reason(), part->mapTo(this, e->pos()), e->globalPos(), e->modifiers());
        QCoreApplication::sendEvent(this, &own);
        return true;
    }
    if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease && t != QEvent::MouseMove
        && t != QEvent::MouseButtonDblClick)
        return false;
    const QVariant keep = watched->property(kForwardKeep);
    if (!keep.isValid())
        return false;
    auto *part = static_cast<QWidget *>(watched);
    auto *e = static_cast<QMouseEvent *>(event);
    const QPoint pos = e->position().toPoint();
    // The handlers may free the part (a rebinding recreates the buttons): a freed part
    // must not get the event it was watched for.
    const QPointer<QWidget> alive(part);
    QWidget *const outer = partInEvent_;
    partInEvent_ = part;
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        ControlMouseDown(part, e->button(), e->modifiers(), pos);
        break;
    case QEvent::MouseMove: ControlMouseMove(part, e->buttons(), e->modifiers(), pos); break;
    default: ControlMouseUp(part, e->button(), e->modifiers(), pos); break;
    }
    partInEvent_ = outer;
    return !alive || !keep.toBool();
}

void TZarviElement::FreePart(QWidget *part)
{
    if (!part)
        return;
    if (part == partInEvent_) {
        part->hide();
        part->deleteLater();
    } else {
        delete part;
    }
}

bool TZarviElement::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange) {
        watchParent();
        applyAlign();
    }
    return QWidget::event(event);
}

void TZarviElement::mousePressEvent(QMouseEvent *event)
{
    emit MouseDown(this, event->button(), event->modifiers(), event->position().toPoint());
}

void TZarviElement::mouseMoveEvent(QMouseEvent *event)
{
    emit MouseMove(this, event->buttons(), event->modifiers(), event->position().toPoint());
}

void TZarviElement::mouseReleaseEvent(QMouseEvent *event)
{
    emit MouseUp(this, event->button(), event->modifiers(), event->position().toPoint());
}

void TZarviElement::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    ControlResize();
}
