#pragma once

// The main window's section of the language files and of Settings.ini: its class name in
// the system's texts.

#include <QString>

inline const QString kMainSection = QStringLiteral("TZARVI_MAIN");
