/*
 * Turns typed text into a finite double, accepting either decimal mark.
 */
#include "core/TypedNumber.h"

#include <QLocale>

#include <cmath>

bool ParseTypedNumber(const QString &text, double &out)
{
    QString t = text.trimmed();
    // With a comma turned into a point, "2,5" and "2.5" both give 2.5 under the C locale.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v))
        return false;
    out = v;
    return true;
}
