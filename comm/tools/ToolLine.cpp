/*
 * Builds register reads and writes on top of each line's Dialogue, and implements Dialogue for a
 * caller-owned context and for a direct link.
 */
#include "comm/tools/ToolLine.h"
#include "core/ComPort.h"
#include "core/Modbus.h"

#include <modbus/modbus.h>

bool ToolLine::ReadRegisters(int address, int count, uint16_t *words)
{
    // Out-of-range arguments return false without touching the line.
    if (address < 0 || address > 0xFFFF || count < 1 || count > MODBUS_MAX_READ_REGISTERS)
        return false;
    // The read counts only when all count registers come back.
    return Dialogue([&](modbus_t *ctx) { return modbus_read_registers(ctx, address, count, words) == count; });
}

bool ToolLine::WriteRegister(int address, uint16_t value)
{
    if (address < 0 || address > 0xFFFF)
        return false;
    return Dialogue([&](modbus_t *ctx) { return ModbusWriteRegister(ctx, address, value) == 1; });
}

bool ContextLine::Dialogue(const std::function<bool(modbus_t *ctx)> &fn)
{
    if (!ctx_)
        return false;
    std::unique_lock<std::recursive_mutex> held;
    // The lock is optional; when given, it is held until return, fn included.
    if (lock_)
        held = std::unique_lock<std::recursive_mutex>(*lock_);
    // The slave is set on every dialogue because the context may be shared with other addresses.
    if (modbus_set_slave(ctx_, address_) != 0)
        return false;
    SetWaitInterval(ctx_, timeout_);
    return fn(ctx_);
}

bool LinkLine::Dialogue(const std::function<bool(modbus_t *ctx)> &fn)
{
    // The link sets the device's bus address and time-out for each dialogue.
    return link_.Dialogue(fn);
}
