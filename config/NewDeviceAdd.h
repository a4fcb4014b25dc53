#pragma once

// Adding a device from the tree: what the new-device dialog gave becomes a device of the
// domain with its row, its settings section, its channels' settings and its tree nodes,
// and it starts when polling runs.

#include "config/NewDeviceAddForm.h"

class KlDevice;
class KlDomain;
class PanelHost;

// The device added (selected in the tree and expanded), or null when the model refused
// it (a type id of 0, no row); what was made before a failing step stays.
KlDevice *AddNewDevice(PanelHost &host, KlDomain *domain, const TNDAForm::Fields &fields);
