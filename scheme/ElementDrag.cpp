/*
 * Turns a mouse point over an element into a grip number and applies one drag step for a grip to
 * the element's rectangle. A caller picks the grip with GripAt and passes it to DragStep.
 */
#include "scheme/ElementDrag.h"

#include <algorithm>

namespace {
bool nearEdge(int distance) { return distance >= 3 && distance <= 7; }
}  // namespace

int GripAt(int x, int y, int w, int h)
{
    if (nearEdge(x)) {
        if (nearEdge(y))
            return 1;
        // In a 100 by 50 element, the point (5, 45) gives 4: x is 5 from the left edge and y is 5
        // from the bottom edge.
        if (nearEdge(h - y))
            return 4;
        // Near the left edge but at neither corner height, the point is a plain move, and the
        // right edge is not tried.
        return 0;
    }
    if (nearEdge(w - x)) {
        if (nearEdge(y))
            return 2;
        if (nearEdge(h - y))
            return 3;
    }
    return 0;
}

QRect DragStep(const QRect &r, int grip, int dx, int dy)
{
    int left = r.x(), top = r.y(), width = r.width(), height = r.height();
    // A step that would leave less than 1 pixel is cut short at 1 pixel.
    auto shrinkFromStart = [](int &pos, int &size, int d) {
        // Width 10 with dx 15: d is cut to 9, the left edge moves 9 and the width ends at 1, so
        // the right edge stays put.
        d = std::min(d, size - 1);
        pos += d;
        size -= d;
    };
    auto growAtEnd = [](int &size, int d) { size = std::max(1, size + d); };
    switch (grip) {
    case 1:
        shrinkFromStart(left, width, dx);
        shrinkFromStart(top, height, dy);
        break;
    case 2:
        shrinkFromStart(top, height, dy);
        growAtEnd(width, dx);
        break;
    case 3:
        growAtEnd(width, dx);
        growAtEnd(height, dy);
        break;
    case 4:
        shrinkFromStart(left, width, dx);
        growAtEnd(height, dy);
        break;
    default:
        left += dx;
        top += dy;
    }
    return QRect(left, top, width, height);
}
