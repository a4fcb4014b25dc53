#pragma once

#include <cstdint>

// CRC-16/MODBUS (poly 0xA001 reflected, init 0xFFFF, no final XOR). In an RTU frame it
// follows the bytes it covers, low byte first. Null data or length 0 gives 0xFFFF.
uint16_t Crc16Modbus(const uint8_t *data, int length);
bool CheckCrc16(const uint8_t *data, int length, uint16_t crc);

struct _modbus;

// Writes one holding register (function 6) and takes the answer only when it is the echo
// of this request: the unit, the function, the address and the value. The library itself
// checks no more than the function and the length, so a late answer to a write of another
// register would pass. Returns 1, or -1 with errno set (EMBBADSLAVE, EMBBADDATA for an
// answer that is not the echo, an exception's code, or the library's error).
int ModbusWriteRegister(_modbus *ctx, int address, uint16_t value);
