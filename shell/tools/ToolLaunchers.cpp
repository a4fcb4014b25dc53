#include "shell/tools/ToolLaunchers.h"
#include "shell/tools/AdditionalParamsLoader.h"
#include "shell/tools/MemoryReaderFrm.h"
#include "shell/tools/NewDeviceSearch.h"
#include "shell/tools/RegulatorControl.h"
#include "shell/tools/ToolHost.h"

#include <memory>

namespace DeviceTools {

int OpenParameterEditor(KlDevice *device)
{
    auto form = std::make_unique<TADForm>(TheToolHost.MainWindow);
    return form->OpenForDevice(device);
}

int ShowMemoryReader(KlDevice *device)
{
    auto reader = std::make_unique<TMemoryReader>(TheToolHost.MainWindow);
    return reader->ShowForDevice(device);
}

void ExecuteDeviceSearch()
{
    auto search = std::make_unique<TNewDeviceSearchForm>(TheToolHost.MainWindow);
    search->ExecuteSearch();
}

void ReadRunState()
{
    if (!TheRegulator)
        new RegulatorControl(TheToolHost.MainWindow);
    TheRegulator->StatusRetries = 0;
    TheRegulator->ReadRunState();
}

}  // namespace DeviceTools
