#pragma once

// Small helpers shared by the windows of shell/, scheme/ and config/.

#include <QString>

#include <utility>

// A new widget W built from args (its parent last, as Qt's constructors take it), carrying
// the component name by which the language files address it.
template <class W, class... Args>
W *Named(const char *name, Args &&...args)
{
    auto *w = new W(std::forward<Args>(args)...);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}
