#pragma once

#include <QIcon>

// The 32 by 32 icon of a palette tool.
QIcon PaletteIcon(int tag);
