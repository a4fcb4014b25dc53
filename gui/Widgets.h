#pragma once

// Small helpers shared by the windows of shell/, scheme/ and config/.

#include <QString>

// The widget, carrying the component name by which the language files address it.
template <class W>
W *Named(W *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
