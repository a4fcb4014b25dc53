#pragma once

// Binding of the live widgets to the object model: resolving the stored names and
// register numbers after a load or an undo step, and the element popup's disconnect and
// bind operations. User-interface thread only.

#include "comm/SchemeRefresh.h"

#include <optional>

class QWidget;
class KlDispatcher;
class KlDomain;
class KlDevice;
class KlChannel;
class PendingCommand;
struct SchemeDatEntry;

// The language section of the frame, its popup and the widgets' hints.
inline const QString kSchemeSection = QStringLiteral("TSchemeFrame");

// Which of the nine widgets an element is; nothing for any other element.
std::optional<SchemeWidgetKind> SchemeWidgetKindOf(const QWidget *element);
// The command a switch, fan or slider carries; null for other elements.
PendingCommand *SchemeCommandOf(QWidget *element);

// Resolves one element against the dispatcher's devices: every link cleared, the
// not-connected look and hint, then, when all names are set, the links of the last
// device whose domain name and short name match (byte for byte) and that has the
// channel or the registers. Elements that are not widgets are left alone.
void ResolveSchemeWidget(QWidget *element, const KlDispatcher *dispatcher);

// The element popup: disconnects a widget (ids and register numbers -1, names empty,
// links cleared, grey, the not-connected hint).
void DisconnectSchemeWidget(QWidget *element);
// Binds a channel indicator to a channel of the model.
void BindSchemeChannel(QWidget *element, KlChannel *channel);
// Binds a register widget to the registers an entry names in the device's description.
// False (nothing changed) when one of them is missing or the entry has none for the
// widget.
bool BindSchemeEntry(QWidget *element, const SchemeDatEntry &entry, KlDevice *device);

// The bound device moved to the domain: a widget bound to it takes the domain's name and
// id as its stored ones (and in its hint) and stays linked to the device. False, with
// nothing changed, for an element not bound to the device.
bool FollowSchemeDevice(QWidget *element, const KlDevice &device, KlDomain &domain);

// Takes every pending command of the elements without sending it (administrator mode
// ended).
void DropSchemeCommands(const std::vector<QWidget *> &elements);
