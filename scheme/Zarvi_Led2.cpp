/*
 * Paints a circular lamp's brush from the state or from a colour just set; colours go through
 * ZarviColor, and BrushColor converts them back.
 */
#include "scheme/Zarvi_Led2.h"

#include "scheme/ZarviColor.h"

TZarvi_Led2::TZarvi_Led2(QWidget *parent) : TZarviShape(parent), RegisterBinding(0)
{
    SetShape(stCircle);
    setToolTip(QStringLiteral("Не подключен светодиод!"));
    resize(20, 20);
    SetState(-1);
}

void TZarvi_Led2::setBrushColor(int value)
{
    const QColor c = ZarviColor(value);
    // A value that ZarviColor cannot make valid leaves the circle unfilled.
    SetBrush(c.isValid() ? QBrush(c) : QBrush(Qt::NoBrush));
}

int TZarvi_Led2::BrushColor() const
{
    // So an unfilled circle reads back as kNoColor.
    return Brush().style() == Qt::NoBrush ? kNoColor : ZarviColorValue(Brush().color());
}

void TZarvi_Led2::SetState(int state)
{
    state_ = state;
    setBrushColor(state == 1 ? backColorOn_ : state == 0 ? backColorOff_ : kGreyColor);
}

void TZarvi_Led2::SetBackColorOn(int value)
{
    backColorOn_ = value;
    setBrushColor(value);
}

void TZarvi_Led2::SetBackColorOff(int value)
{
    backColorOff_ = value;
    setBrushColor(value);
}
