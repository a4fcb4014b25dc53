#include "gui/ScreenFit.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// A title bar and borders as the common window managers draw them, for a window whose
// frame is not known yet (nothing of the program has been shown).
const QMargins kUsualFrame(8, 32, 8, 8);

bool framed(const QWidget *w)
{
    return w && w->isWindow() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip &&
           w->windowType() != Qt::SplashScreen && !w->windowFlags().testFlag(Qt::FramelessWindowHint);
}

// The frame of a window shown now; nothing when it is not shown or not framed.
QMargins shownFrame(const QWidget *w)
{
    if (!framed(w) || !w->isVisible() || !w->windowHandle())
        return {};
    return w->windowHandle()->frameMargins();
}

// The form's whole size as its hint: Qt's scroll area caps its hint at a few dozen lines,
// which would make a window sized by its hint smaller on every screen.
class FormScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        const QWidget *form = widget();
        const int f = 2 * frameWidth();
        return form ? form->sizeHint() + QSize(f, f) : QScrollArea::sizeHint();
    }
    // Never narrower than the form beside a scroll bar down: a form that is only too low
    // scrolls down, not across as well for the width the bar takes.
    QSize minimumSizeHint() const override
    {
        const QWidget *form = widget();
        const QSize least = QScrollArea::minimumSizeHint();
        if (!form || verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
            return least;
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        return QSize(std::max(least.width(), form->minimumSizeHint().width() + bar + 2 * frameWidth()), least.height());
    }
};

QWidget *widgetOf(const QWindow *window)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->windowHandle() == window)
            return w;
    return nullptr;
}

void keep(QWidget *w, bool placedByProgram)
{
    // Menus, pop-ups and tool tips are placed by Qt on the screen already.
    if (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
        return;
    if (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    const QRect g = w->geometry();
    const QMargins frame = FrameRoom(w);
    const QRect room = ScreenRoom(w);
    QRect in = InsideRoom(g, frame, room);
    // Never below the smallest size its content takes: such a window starts at the room's
    // top left, its title bar in view.
    if (in.width() < w->minimumWidth())
        in = QRect(room.left() + frame.left(), in.top(), w->minimumWidth(), in.height());
    if (in.height() < w->minimumHeight())
        in = QRect(in.left(), room.top() + frame.top(), in.width(), w->minimumHeight());
    // A window placed by nobody: the window manager chooses where; only its size is kept.
    if (!placedByProgram)
        in.moveTopLeft(g.topLeft());
    if (in != g)
        w->setGeometry(in);
}

class ScreenKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The native window's show: after the widget's own show (where a dialog centres
        // itself over its parent and a message box takes its size), before it appears.
        if (event->type() == QEvent::Show && watched->isWindowType())
            if (QWidget *w = widgetOf(static_cast<QWindow *>(watched)))
                keep(w, w->testAttribute(Qt::WA_Moved) || qobject_cast<QDialog *>(w));
        return false;
    }
};

}  // namespace

QRect ScreenRoom(const QWidget *window)
{
    const QWidget *parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    const bool placed = window->isVisible() || window->testAttribute(Qt::WA_Moved);
    const QScreen *screen = placed ? QGuiApplication::screenAt(window->geometry().center())
                                   : parent ? parent->screen() : nullptr;
    if (!screen)
        screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

QMargins FrameRoom(const QWidget *window)
{
    const QMargins own = shownFrame(window);
    if (!own.isNull() || !framed(window))
        return own;
    const QWidget *parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (parent && parent->isVisible() && framed(parent))
        return shownFrame(parent);
    for (const QWidget *w : QApplication::topLevelWidgets())
        if (w != window && framed(w) && w->isVisible())
            return shownFrame(w);
    return kUsualFrame;
}

QSize SizeWithinRoom(const QSize &wanted, const QMargins &frame, const QRect &room)
{
    const QSize most(room.width() - frame.left() - frame.right(), room.height() - frame.top() - frame.bottom());
    return wanted.boundedTo(most);
}

QSize SizeOnScreen(const QWidget *window, const QSize &wanted)
{
    return SizeWithinRoom(wanted, FrameRoom(window), ScreenRoom(window));
}

QRect InsideRoom(QRect client, const QMargins &frame, const QRect &room)
{
    client.setSize(SizeWithinRoom(client.size(), frame, room));
    QRect outer = client.marginsAdded(frame);
    if (outer.right() > room.right())
        outer.moveRight(room.right());
    if (outer.bottom() > room.bottom())
        outer.moveBottom(room.bottom());
    if (outer.left() < room.left())
        outer.moveLeft(room.left());
    if (outer.top() < room.top())
        outer.moveTop(room.top());
    return outer.marginsRemoved(frame);
}

void KeepInsideScreen(QWidget *window)
{
    keep(window, true);
}

void KeepWindowsOnScreen()
{
    auto *app = QCoreApplication::instance();
    const QString name = QStringLiteral("zarviScreenKeeper");
    if (!app || app->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return;
    auto *keeper = new ScreenKeeper(app);
    keeper->setObjectName(name);
    app->installEventFilter(keeper);
}

QScrollArea *ScrolledWhenShort(QWidget *form, QWidget *parent)
{
    auto *area = new FormScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(form);
    return area;
}
