/*
 * Forwards each placeholder entry point, with its device argument and return value, to the device
 * tool of the same name in DeviceTools.
 */
#include "shell/Placeholders.h"
#include "shell/tools/ToolLaunchers.h"

namespace Placeholder {
int OpenParameterEditor(KlDevice *device) { return DeviceTools::OpenParameterEditor(device); }
int ShowMemoryReader(KlDevice *device) { return DeviceTools::ShowMemoryReader(device); }
void ExecuteDeviceSearch() { DeviceTools::ExecuteDeviceSearch(); }
void ReadRunState() { DeviceTools::ReadRunState(); }
}  // namespace Placeholder
