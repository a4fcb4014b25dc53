#pragma once

// Least forms of the windows that later work fills in (options window, device tools):
// the main window calls them through these entry points. The property panels are
// config/ (NetOptionsFrame.h, DomainOptionsFrame.h, DeviceOptionsFrame.h,
// ChannelOptionsFrame.h), the scheme frame scheme/SchemeFrame.h.

#include "config/ChannelOptionsFrame.h"
#include "config/DeviceOptionsFrame.h"
#include "config/DomainOptionsFrame.h"
#include "config/NetOptionsFrame.h"
#include "scheme/SchemeFrame.h"

class KlDevice;

// Launchers of the device tools.
namespace Placeholder {
int OpenParameterEditor(KlDevice *device);
int ShowMemoryReader(KlDevice *device);
void ExecuteDeviceSearch();
void ReadRunState();
}  // namespace Placeholder
