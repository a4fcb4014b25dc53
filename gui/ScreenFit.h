#pragma once

// Windows on small screens (800 x 600 and up): a window, its frame included, lies inside the
// available area of the screen it opens on. A window asks for the size it would like; where
// the screen is smaller it gets what the screen holds, and the content that does not fit is
// scrolled or shrinks with the window's layout.

#include <QMargins>
#include <QRect>
#include <QSize>

class QScrollArea;
class QWidget;

// The available area of the screen a window opens on: a window not placed yet opens over
// its parent, one placed on the screen its centre lies on; else the window's own screen,
// else the primary one.
QRect ScreenRoom(const QWidget *window);

// What the window manager's frame adds around a window's client area: the window's own
// frame once it has been shown, else the frame of a shown window of the program (its
// parent's first; one window manager frames them all alike), else a common title bar's
// and border's.
QMargins FrameRoom(const QWidget *window);

// The client size wanted, no larger than a window with that frame can have inside room.
QSize SizeWithinRoom(const QSize &wanted, const QMargins &frame, const QRect &room);

// The client size a window opening over its parent (or where it stands) can have: wanted,
// no larger than its screen's room holds with its frame. For windows of a fixed size.
QSize SizeOnScreen(const QWidget *window, const QSize &wanted);

// A client geometry moved, and made smaller where it must be, so that it and its frame lie
// inside room. A geometry that already lies inside is returned as it is.
QRect InsideRoom(QRect client, const QMargins &frame, const QRect &room);

// Brings a window's geometry inside its screen's room now (a stored geometry applied).
void KeepInsideScreen(QWidget *window);

// From now on every window of the program is brought inside its screen's room just before
// it appears: made no larger than the room holds (never below its minimum size), and a
// dialog placed over its parent's centre, or a window placed where it was put, moved
// inside. Qt's own placement keeps the frame's top-left on the screen but lets its right
// and bottom border pass the edge; a position stored for another screen may lie off this
// one. Installed once, on the application; later calls do nothing.
void KeepWindowsOnScreen();

// A scroll area around form, without a frame of its own, that shows the whole form where
// there is room and scroll bars where there is not. The form keeps its own layout and
// size hint; the area's size hint is the form's, so a window sized by its hint does not
// change on a large screen.
QScrollArea *ScrolledWhenShort(QWidget *form, QWidget *parent);
