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
// The model goes (Session::ModelGoingAway): the tools stop their repeated reads and
// end their own threads; no tool keeps a device.
void ForgetModel();

}  // namespace DeviceTools

class QAbstractButton;
class QWidget;

namespace DeviceTools {

// Binds the tools to the main window: the host window, its Start and Stop tool-bar
// buttons (their clicks run the regulator control; the tools set their enabled
// states). The caller fills the other members of TheToolHost (selection, lamps, tree).
void Install(QWidget *mainWindow, QAbstractButton *btnStart, QAbstractButton *btnStop);

}  // namespace DeviceTools
