#pragma once

// Entry points of the device tools for the main window's commands (device-parameter
// command, logger-memory command, auto search, device selection). Each creates its
// window, runs it modally and frees it.

class KlDevice;

namespace DeviceTools {

// TADForm::OpenForDevice; 2 for a null device, -1 when not opened.
int OpenParameterEditor(KlDevice *device);
// TMemoryReader::ShowForDevice.
int ShowMemoryReader(KlDevice *device);
// TNewDeviceSearchForm::ExecuteSearch.
void ExecuteDeviceSearch();
// The regulator control's run-state read for the selected device (StatusRetries := 0
// first, as on a new selection).
void ReadRunState();

}  // namespace DeviceTools
