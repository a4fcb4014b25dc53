#pragma once

// A painted geometric shape (rectangle, square, rounded, ellipse, circle) with a pen for
// its outline and a brush for its inside, as the circular lamp is drawn.

#include "scheme/ZarviElement.h"

#include <QBrush>
#include <QPen>

class TZarviShape : public TZarviElement {
    Q_OBJECT
    Q_PROPERTY(QPen Pen READ Pen WRITE SetPen)
    Q_PROPERTY(QBrush Brush READ Brush WRITE SetBrush)
    Q_PROPERTY(TShapeType Shape READ Shape WRITE SetShape)

public:
    enum TShapeType : int { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };
    Q_ENUM(TShapeType)

    explicit TZarviShape(QWidget *parent = nullptr);

    QPen Pen() const { return pen_; }
    QBrush Brush() const { return brush_; }
    TShapeType Shape() const { return shape_; }
    void SetPen(const QPen &value);
    void SetBrush(const QBrush &value);
    void SetShape(TShapeType value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPen pen_;  // black, 1 pixel, solid
    QBrush brush_{Qt::white};
    TShapeType shape_ = stRectangle;
};
