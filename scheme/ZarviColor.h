#pragma once

// Colours as the page files and the widgets' properties hold them: 0x00BBGGRR, red in the
// low byte, with 0x1FFFFFFF for "no colour". Bits above the 24 colour bits carry nothing
// else here: a value with them set (other than "none") paints with its low 24 bits.

#include <QColor>

inline constexpr int kNoColor = 0x1FFFFFFF;
inline constexpr int kGreyColor = 0x808080;   // a part that is not connected
inline constexpr int kBlackColor = 0x000000;

// An invalid QColor for "no colour": callers paint nothing with it.
inline QColor ZarviColor(int value)
{
    if (value == kNoColor)
        return QColor();
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

inline int ZarviColorValue(const QColor &c)
{
    if (!c.isValid())
        return kNoColor;
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}
