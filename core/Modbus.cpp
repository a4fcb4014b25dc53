/*
 * Computes the CRC-16 of RTU frames and writes one holding register by sending a raw function 6
 * request through libmodbus and then checking the reply against it byte by byte. The reply is
 * located by the context's header length, so the same offsets serve whatever backend the context
 * uses.
 */
#include "core/Modbus.h"

uint16_t Crc16Modbus(const uint8_t *data, int length)
{
    uint16_t crc = 0xFFFF;
    if (data == nullptr || length <= 0)
        return crc;
    for (int i = 0; i < length; ++i) {
        crc ^= data[i];
        // Each bit shifts the CRC right, and when the dropped bit was 1 the reflected polynomial
        // is folded in.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

bool CheckCrc16(const uint8_t *data, int length, uint16_t crc)
{
    return Crc16Modbus(data, length) == crc;
}

#include <modbus/modbus.h>

#include <cerrno>
#include <cstring>

int ModbusWriteRegister(modbus_t *ctx, int address, uint16_t value)
{
    if (!ctx || address < 0 || address > 0xFFFF) {
        errno = EINVAL;
        return -1;
    }
    const int unit = modbus_get_slave(ctx);
    // Unit, function 6, then address and value high byte first; address 0x0102 with value 0x00FF
    // gives 06 01 02 00 FF after the unit. libmodbus adds the header and checksum.
    const uint8_t req[] = {uint8_t(unit), 0x06, uint8_t(address >> 8), uint8_t(address & 0xFF), uint8_t(value >> 8),
                           uint8_t(value & 0xFF)};
    if (modbus_send_raw_request(ctx, req, int(sizeof req)) == -1)
        return -1;
    uint8_t rsp[MODBUS_MAX_ADU_LENGTH];
    const int got = modbus_receive_confirmation(ctx, rsp);
    if (got == -1)
        return -1;
    const int header = modbus_get_header_length(ctx);
    // The library gives 0 for an RTU frame of another unit; its bytes are there all the same.
    if (rsp[header - 1] != req[0]) {
        errno = EMBBADSLAVE;
        return -1;
    }
    // A frame too short to hold the function and one more byte is rejected before those bytes are
    // read.
    if (got > 0 && got < header + 2) {
        errno = EMBBADDATA;
        return -1;
    }
    // An exception answer sets the function's high bit, and its code is mapped into libmodbus's
    // error range: code 2 gives MODBUS_ENOBASE + 2.
    if (rsp[header] == (0x06 | 0x80)) {
        errno = int(MODBUS_ENOBASE) + rsp[header + 1];
        return -1;
    }
    // A normal answer echoes the request, so the four bytes after the function must equal
    // req[2..5].
    if (got < header + 5 || rsp[header] != 0x06 || std::memcmp(rsp + header + 1, req + 2, 4) != 0) {
        errno = EMBBADDATA;
        return -1;
    }
    return 1;
}
