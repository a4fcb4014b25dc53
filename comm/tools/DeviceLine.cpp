/*
 * Runs a tool's Modbus exchange with one device and reports that device's bus settings. Serial
 * devices go through their port; other kinds get a context from LineDialogue. Each accessor gives
 * false or 0 when there is no device.
 */
#include "comm/tools/ToolLine.h"
#include "core/ComPort.h"
#include "core/DirectLink.h"
#include "core/ZarviKlac.h"

#include <modbus/modbus.h>

bool DeviceLine::Dialogue(const std::function<bool(modbus_t *ctx)> &fn)
{
    if (!device_)
        return false;
    // A serial device hands its address and wait interval to the port's Dialogue. With no port, fn
    // is never called and the result is false.
    if (device_->ConnectionKind == ConnectKind::Serial)
        return device_->Port && device_->Port->Dialogue(device_->RsAddress, device_->WaitInterval, fn);
    LineDialogue line(device_);
    modbus_t *ctx = line.Context();
    if (!ctx)
        return false;
    // The serial worker may have set another slave on the shared context since.
    if (modbus_set_slave(ctx, device_->RsAddress) != 0)
        return false;
    SetWaitInterval(ctx, device_->WaitInterval);
    return fn(ctx);
}

bool DeviceLine::IsTcp() const
{
    return device_ && device_->ConnectionKind == ConnectKind::Ethernet;
}

int DeviceLine::Address() const
{
    return device_ ? device_->RsAddress : 0;
}

int DeviceLine::RequestDelay() const
{
    return device_ && device_->Port ? device_->Port->Settings().BSDelay : 0;
}

int DeviceLine::AnswerTimeout() const
{
    return device_ ? device_->WaitInterval : 0;
}
