/*
 * Paints the palette's tool icons into a transparent 32 by 32 image. A switch on the palette tag
 * picks a small sketch for each decor element and widget, built from three helpers for bordered
 * panels, centred text and lamps. A tag with no case gives a fully transparent icon. The animation
 * tool's icon is the first frame of the decor animation, so it changes with
 * Decor::AnimationFrames.
 */
#include "scheme/PaletteIcons.h"
#include "scheme/DecorElements.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// Draws a grey outline with rounded corners, filled with the given colour. Each helper sets its
// own pen and brush, because the helpers called before it leave theirs on the painter.
void drawPanel(QPainter &p, const QRect &r, const QColor &fill)
{
    p.setPen(QPen(QColor(90, 90, 90), 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(r, 3, 3);
}

// Leaves its font and pen on the painter for whatever is drawn next; the text is centred in r both
// ways.
void drawText(QPainter &p, const QRect &r, const QString &t, int size, const QColor &c = Qt::black, bool bold = true)
{
    QFont f = p.font();
    f.setPixelSize(size);
    f.setBold(bold);
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignCenter, t);
}

// Draws a circle of radius r around c with a dark grey outline.
void lamp(QPainter &p, const QPointF &c, double r, const QColor &fill)
{
    p.setPen(QPen(QColor(60, 60, 60), 1.2));
    p.setBrush(fill);
    p.drawEllipse(c, r, r);
}

}  // namespace

QIcon PaletteIcon(int tag)
{
    // The ARGB format with a transparent fill keeps every pixel outside the sketch see-through.
    QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor green(0, 160, 60), red(210, 40, 40), sky(166, 202, 240), grey(128, 128, 128);
    switch (tag) {
    // The sun is drawn before the hill so the hill covers it where they meet. Neither has an
    // outline, because the pen is off.
    case 0: {  // picture: a landscape in a frame
        drawPanel(p, QRect(2, 5, 28, 22), QColor(200, 225, 250));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(240, 200, 40));
        p.drawEllipse(QPointF(22, 11), 3, 3);
        QPainterPath hill;
        hill.moveTo(3, 26);
        hill.lineTo(12, 14);
        hill.lineTo(18, 21);
        hill.lineTo(22, 17);
        hill.lineTo(29, 26);
        hill.closeSubpath();
        p.setBrush(QColor(60, 140, 60));
        p.drawPath(hill);
        break;
    }
    case 1:  // animation: a frame of the impeller
        // The frame is scaled to the whole square, whatever its own size.
        p.drawImage(QRect(0, 0, 32, 32), Decor::AnimationFrames().front());
        break;
    case 2:  // shape
        p.setPen(QPen(Qt::black, 1.5));
        p.setBrush(QColor(250, 250, 250));
        p.drawRect(3, 5, 17, 14);
        p.setBrush(QColor(120, 170, 230));
        p.drawEllipse(QPointF(20, 20), 9, 9);
        break;
    case 3:  // label
        drawText(p, QRect(0, 0, 32, 32), QStringLiteral("Aa"), 18, QColor(30, 30, 30));
        break;
    case 4:  // button
        drawPanel(p, QRect(2, 8, 28, 16), QColor(235, 235, 235));
        drawText(p, QRect(2, 8, 28, 16), QStringLiteral("OK"), 10);
        break;
    case 100:  // channel indicator: caption and value
        drawPanel(p, QRect(1, 7, 30, 18), QColor(192, 220, 192));
        // The left part is painted sky blue as the caption, and the value sits in green to its
        // right.
        p.fillRect(QRect(2, 8, 10, 16), sky);
        drawText(p, QRect(12, 7, 19, 18), QStringLiteral("100"), 9, QColor(0, 128, 0));
        break;
    case 101:  // sensor
        drawPanel(p, QRect(2, 7, 28, 18), QColor(192, 192, 192));
        drawText(p, QRect(2, 7, 28, 18), QStringLiteral("25.4"), 10, QColor(0, 200, 0));
        break;
    case 102:  // on/off switch
        drawPanel(p, QRect(2, 8, 28, 16), QColor(220, 220, 220));
        p.fillRect(QRect(17, 10, 11, 12), green);
        drawText(p, QRect(17, 10, 11, 12), QStringLiteral("I"), 9, Qt::white);
        break;
    case 103:  // lamp panel
        drawPanel(p, QRect(5, 5, 22, 22), green);
        break;
    case 104:  // lamp
        lamp(p, QPointF(16, 16), 10, red);
        break;
    case 105:  // fan: state lamp, stop and start
        drawPanel(p, QRect(1, 6, 30, 20), QColor(220, 220, 220));
        lamp(p, QPointF(8, 16), 5, green);
        // Two 6 by 12 blocks sit to the right of the state lamp: red first, then green.
        p.fillRect(QRect(15, 10, 6, 12), red);
        p.fillRect(QRect(23, 10, 6, 12), green);
        break;
    case 106:  // slider
        drawPanel(p, QRect(1, 6, 30, 20), QColor(235, 235, 235));
        p.setPen(QPen(grey, 2));
        p.drawLine(5, 20, 27, 20);
        p.setPen(Qt::black);
        p.setBrush(QColor(60, 110, 200));
        p.drawPolygon(QPolygon({QPoint(14, 14), QPoint(20, 14), QPoint(17, 22)}));
        drawText(p, QRect(1, 5, 30, 10), QStringLiteral("50"), 7);
        break;
    case 107:  // multi-position switch
        drawPanel(p, QRect(6, 1, 20, 30), QColor(220, 220, 220));
        // Three positions start at y 4, 9 pixels apart; the middle one is green and the others
        // grey.
        for (int i = 0; i < 3; ++i) {
            const QRect r(9, 4 + i * 9, 14, 7);
            p.fillRect(r, i == 1 ? green : QColor(180, 180, 180));
            drawText(p, r, QString::number(i + 1), 6);
        }
        break;
    case 108:  // multi-position lamp panel
        drawPanel(p, QRect(6, 1, 20, 30), QColor(220, 220, 220));
        // Three lamps start at y 7, 9 pixels apart; the top one is green and the others grey.
        for (int i = 0; i < 3; ++i)
            lamp(p, QPointF(16, 7 + i * 9), 3.5, i == 0 ? green : QColor(180, 180, 180));
        break;
    default:
        break;
    }
    // Painting ends before the image becomes a pixmap, so every stroke is in it.
    p.end();
    return QIcon(QPixmap::fromImage(img));
}
