#pragma once

#include <cstdint>

// CRC-16/MODBUS (poly 0xA001 reflected, init 0xFFFF, no final XOR). In an RTU frame it
// follows the bytes it covers, low byte first. Null data or length 0 gives 0xFFFF.
uint16_t Crc16Modbus(const uint8_t *data, int length);
bool CheckCrc16(const uint8_t *data, int length, uint16_t crc);
