#pragma once

// The element popup of the scheme editor: the command items for the element it opens on
// and, for a widget, the bind tree of domains, devices and their entries (channels, or
// the register list sections of the widget's kind). User-interface thread only.

#include "scheme/SchemeDat.h"

#include <QString>

#include <cstdint>
#include <vector>

class QAction;
class QMenu;
class QWidget;
class KlDomain;
class KlDispatcher;

// One register entry the popup offers: where it was read and under which device. The
// device is looked up again by its handle when the entry is chosen.
struct PopupBindEntry {
    QString FilePath;
    int Section = -1;
    uint64_t DeviceHandle = 0;
};

// The command items' Tags.
enum PopupCommand {
    PopupDisconnect = -1,
    PopupRemove = -2,
    PopupToFront = -3,
    PopupToBack = -4,
    PopupDuplicate = -5,
};

// Empties the menu and the table and fills both for the element. Every command and
// entry action carries the property "Tag": a command's number, or for a register entry
// its index in the table; a channel entry carries "Device" (handle) and "Channel" (index)
// as well, with Tag 0. The register lists come from lists; a device's register entries
// become actions when its submenu is first shown (the table and the check marks are
// complete at once).
void BuildElementPopup(QMenu *menu, QWidget *element, const KlDomain *root, const KlDispatcher *dispatcher,
                       std::vector<PopupBindEntry> &table, SchemeDatCache &lists);

// Binds the element by a bind tree entry chosen in the popup; false when the action is
// no entry, its device or file is gone, or a register it names is missing (nothing
// changes then).
bool BindFromPopup(const QAction *action, QWidget *element, const std::vector<PopupBindEntry> &table,
                   const KlDispatcher *dispatcher);
