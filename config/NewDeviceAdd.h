#pragma once

// Adding a device from the tree: what the new-device dialog gave becomes a device of the
// domain with its row, its settings section, its channels' settings and its tree nodes,
// and it starts when polling runs.

#include "config/NewDeviceAddForm.h"

#include <functional>

class KlDevice;
class KlDomain;
class PanelHost;

// The device added (selected in the tree and expanded), or null when the model refused
// it (a type id of 0, no row); what was made before a failing step stays.
// storedLate: registered for a row refused while the database engine still commits it
// (Database::WhenLastWriteStoredLate), with the row's key, if the engine stores it.
KlDevice *AddNewDevice(PanelHost &host, KlDomain *domain, const TNDAForm::Fields &fields,
                       std::function<void(int key)> storedLate = {});
// The device whose row an add refused and the database engine stored after all (key) made
// whole as the add would have made it (its settings, its channels' rows and settings, its
// tree nodes), in the domain of domainKey; not selected. Null when that domain or the
// device's type is gone, or the model has the device already.
KlDevice *AddStoredDevice(PanelHost &host, int key, int domainKey, const TNDAForm::Fields &fields);
