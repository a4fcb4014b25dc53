#pragma once

// Moving and resizing an element with the mouse: which corner grip a point over the
// element offers, and what a drag step does to the element's rectangle.

#include <QRect>

// The grip at (x, y) inside an element of size w by h: 0 move, 1 top-left, 2 top-right,
// 3 bottom-right, 4 bottom-left. A coordinate is near an edge 3 to 7 pixels from it; the
// left edge is tested before the right and the top before the bottom.
int GripAt(int x, int y, int w, int h);

// The rectangle after a drag step of (dx, dy) with a grip. Width and height never drop
// below 1 pixel: the edge opposite the grip stays where it is.
QRect DragStep(const QRect &r, int grip, int dx, int dy);
