#pragma once

// Texts of the options window: its own section "TAppOptions" and the shared "Common".

#include "core/SysVars.h"

#include <QString>

inline const QString kOptionsSection = QStringLiteral("TAppOptions");

inline QString OptText(const char *key, const char *def)
{
    return LangText(kOptionsSection, QString::fromLatin1(key), QString::fromUtf8(def));
}

inline QString CommonText(const char *key, const char *def)
{
    return LangText(QStringLiteral("Common"), QString::fromLatin1(key), QString::fromUtf8(def));
}

// A text of the window followed by what it is about (a reason, a path) on a line of its
// own: the language file's texts lose their edge blanks.
inline QString OptDetail(const char *key, const char *def, const QString &detail)
{
    return OptText(key, def).trimmed() + QLatin1Char('\n') + detail;
}
