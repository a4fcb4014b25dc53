#include "core/Modbus.h"

uint16_t Crc16Modbus(const uint8_t *data, int length)
{
    uint16_t crc = 0xFFFF;
    if (data == nullptr || length <= 0)
        return crc;
    for (int i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

bool CheckCrc16(const uint8_t *data, int length, uint16_t crc)
{
    return Crc16Modbus(data, length) == crc;
}
