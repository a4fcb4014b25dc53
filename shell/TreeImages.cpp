/*
 * Draws the tree and toolbar icons with QPainter instead of loading image files. TreeImage turns
 * an index into a 16-pixel picture and caches one icon per index. ActionImage draws a fresh
 * 24-pixel picture on each call. Tree indexes run 0 network, 1 domain, 2..6 device states, and
 * from 7 on groups of three channel images.
 */
#include "shell/TreeImages.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap canvas(int size)
{
    QPixmap pm(size, size);
    // A new QPixmap's contents are undefined; filling it with transparent leaves only the drawn
    // shapes visible.
    pm.fill(Qt::transparent);
    return pm;
}

// Device state colours: 0 normal, 1 answering with errors, 2 no description or failed,
// 3 queued, 4 polling off.
QColor deviceColour(int state)
{
    switch (state) {
    case 0: return QColor(0x2e, 0x8b, 0x57);
    case 1: return QColor(0xe0, 0xa0, 0x20);
    case 2: return QColor(0xc8, 0x30, 0x30);
    case 3: return QColor(0x30, 0x70, 0xd0);
    // The default covers state 4 and also any state above it.
    default: return QColor(0x90, 0x90, 0x90);
    }
}

QPixmap drawTree(int index)
{
    QPixmap pm = canvas(16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == 0) {  // network: a globe
        p.setPen(QPen(QColor(0x20, 0x50, 0x90), 1.2));
        p.setBrush(QColor(0x80, 0xb8, 0xf0));
        // Half-pixel coordinates put the one-pixel antialiased strokes on pixel centres.
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(8, 1.5), QPointF(8, 14.5));
        p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(4.5, 1.5, 7, 13));
    } else if (index == 1) {  // domain: a folder
        p.setPen(QPen(QColor(0x90, 0x6a, 0x10), 1));
        p.setBrush(QColor(0xf2, 0xc8, 0x4b));
        QPainterPath path;
        path.moveTo(1.5, 4);
        path.lineTo(6, 4);
        path.lineTo(7.5, 5.5);
        path.lineTo(14.5, 5.5);
        path.lineTo(14.5, 13.5);
        path.lineTo(1.5, 13.5);
        path.closeSubpath();
        p.drawPath(path);
    } else if (index >= 2 && index <= 6) {  // device: an instrument box with a lamp
        // The state is index minus 2; for example, index 5 is state 3, the blue lamp.
        const QColor c = deviceColour(index - 2);
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
        p.setBrush(QColor(0xe8, 0xe8, 0xe8));
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
        p.setBrush(QColor(0x30, 0x40, 0x50));
        p.drawRect(QRectF(3.5, 4.5, 6, 4));
        p.setBrush(c);
        p.drawEllipse(QRectF(10.5, 4.5, 3, 3));
        // The brush is still the state colour here, so the bar under the screen shows the state as
        // well.
        p.drawRect(QRectF(3.5, 10, 9, 1.5));
    } else {  // channel: a gauge dot coloured by state, marked by kind
        // The offset from 7 gives the kind by division and the state by remainder. Index 12 gives
        // 5, so k is 1 and r is 2: a red dot marked 'B'. The letters wrap after 26 kinds, so k =
        // 26 shows 'A' again.
        const int k = (index - 7) / 3;
        const int r = (index - 7) % 3;
        const QColor c = r == 0 ? QColor(0xa0, 0xa0, 0xa0) : r == 1 ? QColor(0x30, 0xa0, 0x40) : QColor(0xd0, 0x30, 0x30);
        // The outline is a darker shade of the fill, so grey, green and red dots each get a
        // matching rim.
        p.setPen(QPen(c.darker(150), 1));
        p.setBrush(c);
        p.drawEllipse(QRectF(2, 2, 12, 12));
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(9);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(2, 2, 12, 12), Qt::AlignCenter, QString(QChar(u'A' + (k % 26))));
    }
    return pm;
}

QPixmap drawAction(ActionImageId id)
{
    QPixmap pm = canvas(24);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.2));
    // No case matches an id outside the enumeration; such an id gets a blank transparent picture.
    switch (id) {
    case ActionStart:
    case ActionRun: {
        // Start and Run share the triangle and differ only in fill.
        p.setBrush(id == ActionStart ? QColor(0x30, 0xa0, 0x40) : QColor(0x40, 0x90, 0xd0));
        QPolygonF tri({QPointF(6, 4), QPointF(20, 12), QPointF(6, 20)});
        p.drawPolygon(tri);
        break;
    }
    case ActionStop:
    case ActionHalt:
        // Stop and Halt share the rounded square and differ only in fill.
        p.setBrush(id == ActionStop ? QColor(0xd0, 0x30, 0x30) : QColor(0xe0, 0x90, 0x20));
        p.drawRoundedRect(QRectF(5, 5, 14, 14), 2, 2);
        break;
    case ActionAdd:
        p.setBrush(QColor(0x30, 0xa0, 0x40));
        p.drawRect(QRectF(10, 4, 4, 16));
        p.drawRect(QRectF(4, 10, 16, 4));
        break;
    case ActionDelete:
        p.setBrush(QColor(0xd0, 0x30, 0x30));
        p.drawRect(QRectF(4, 10, 16, 4));
        break;
    case ActionParams:
        p.setBrush(QColor(0x90, 0x90, 0xa0));
        p.drawEllipse(QRectF(4, 4, 16, 16));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(9, 9, 6, 6));
        break;
    case ActionLogger:
        p.setBrush(QColor(0x50, 0x70, 0xb0));
        p.drawRect(QRectF(5, 3, 14, 18));
        p.setPen(Qt::white);
        // Draws three lines, at y 7, 11 and 15; the next step, 19, passes 17.
        for (int y = 7; y <= 17; y += 4)
            p.drawLine(8, y, 16, y);
        break;
    case ActionReport:
        p.setBrush(Qt::white);
        p.drawRect(QRectF(5, 3, 14, 18));
        p.setBrush(QColor(0x30, 0x80, 0xc0));
        p.drawRect(QRectF(8, 13, 2, 5));
        p.drawRect(QRectF(11, 10, 2, 8));
        p.drawRect(QRectF(14, 7, 2, 11));
        break;
    case ActionViewTree:
        p.setBrush(QColor(0xf2, 0xc8, 0x4b));
        p.drawRect(QRectF(3, 3, 7, 5));
        p.drawRect(QRectF(12, 10, 8, 4));
        p.drawRect(QRectF(12, 17, 8, 4));
        p.drawLine(6, 8, 6, 19);
        p.drawLine(6, 12, 12, 12);
        p.drawLine(6, 19, 12, 19);
        break;
    case ActionViewChart:
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3, 3, 18, 18));
        p.setPen(QPen(QColor(0xd0, 0x30, 0x30), 2));
        p.drawPolyline(QPolygonF({QPointF(5, 17), QPointF(9, 11), QPointF(13, 14), QPointF(19, 6)}));
        break;
    case ActionViewMonitor:
        p.setBrush(QColor(0x82, 0xaa, 0xaa));
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y)
                p.drawRoundedRect(QRectF(3 + x * 10, 3 + y * 10, 8, 8), 1.5, 1.5);
        break;
    case ActionViewScheme:
        p.setBrush(QColor(0xe0, 0xe8, 0xf0));
        p.drawRect(QRectF(3, 3, 18, 18));
        p.setBrush(QColor(0x30, 0xa0, 0x40));
        p.drawEllipse(QRectF(6, 6, 5, 5));
        p.setBrush(QColor(0x30, 0x70, 0xd0));
        p.drawRect(QRectF(13, 13, 5, 5));
        p.drawLine(11, 9, 15, 13);
        break;
    case ActionViewInfo:
        p.setBrush(QColor(0x30, 0x70, 0xd0));
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.setPen(Qt::white);
        {
            QFont f = p.font();
            f.setPixelSize(13);
            f.setBold(true);
            p.setFont(f);
            p.drawText(QRectF(3, 3, 18, 18), Qt::AlignCenter, QStringLiteral("i"));
        }
        break;
    }
    return pm;
}

}  // namespace

QIcon TreeImage(int index)
{
    // A function-local cache shared by every tree: each index is drawn once, on its first request.
    static QHash<int, QIcon> cache;
    // A negative index gives a null icon and is never cached.
    if (index < 0)
        return QIcon();
    auto it = cache.find(index);
    if (it != cache.end())
        return *it;
    QIcon icon(drawTree(index));
    cache.insert(index, icon);
    return icon;
}

QIcon ActionImage(ActionImageId id)
{
    // Nothing is cached here, so each call paints a new pixmap.
    return QIcon(drawAction(id));
}
