#pragma once

// The line a device tool talks over. Every dialogue (request and answer, or a raw
// request and its confirmation) runs inside Dialogue(), which holds the line for its
// whole length, so the serial worker and other links never talk on it meanwhile.

#include "comm/DeviceLink.h"

#include <cstdint>
#include <functional>
#include <mutex>

class KlDevice;

class ToolLine {
public:
    virtual ~ToolLine() = default;
    // Runs fn with the line held; false when no context can be had (fn not run) or fn
    // returned false.
    virtual bool Dialogue(const std::function<bool(modbus_t *ctx)> &fn) = 0;
    // Modbus TCP (a 7-byte header, no CRC) or RTU.
    virtual bool IsTcp() const = 0;
    // Bus address of the device (RTU slave, TCP unit identifier).
    virtual int Address() const = 0;
    // Delay before a request, milliseconds.
    virtual int RequestDelay() const = 0;
    // Answer time-out, milliseconds.
    virtual int AnswerTimeout() const = 0;

    // One read of count holding registers at address into words; false on no answer.
    bool ReadRegisters(int address, int count, uint16_t *words);
    // One write of a single register (function 6); false on no answer or refusal.
    bool WriteRegister(int address, uint16_t value);
};

// A line over a context the caller owns (tests, the device search's probe). The
// context's slave and time-out are set from Address() and AnswerTimeout() per dialogue.
class ContextLine : public ToolLine {
public:
    ContextLine(modbus_t *ctx, bool tcp, int address, int timeoutMs, std::recursive_mutex *lock = nullptr)
        : ctx_(ctx), tcp_(tcp), address_(address), timeout_(timeoutMs), lock_(lock) {}
    bool Dialogue(const std::function<bool(modbus_t *ctx)> &fn) override;
    bool IsTcp() const override { return tcp_; }
    int Address() const override { return address_; }
    int RequestDelay() const override { return delay_; }
    int AnswerTimeout() const override { return timeout_; }

private:
    modbus_t *ctx_;
    bool tcp_;
    int address_;
    int timeout_;
    int delay_ = 0;
    std::recursive_mutex *lock_;
};

// The direct link of a device (KlDevice::OpenConnection must have succeeded): each
// dialogue holds the port record's lock of a serial device.
class DeviceLine : public ToolLine {
public:
    explicit DeviceLine(KlDevice *device) : device_(device) {}
    bool Dialogue(const std::function<bool(modbus_t *ctx)> &fn) override;
    bool IsTcp() const override;
    int Address() const override;
    int RequestDelay() const override;
    int AnswerTimeout() const override;
    KlDevice *Device() const { return device_; }

private:
    KlDevice *device_;
};

// A tool's line on a thread of its own: a direct link made on the window's thread
// (comm/DeviceLink.h) with what was copied of its device.
class LinkLine : public ToolLine {
public:
    LinkLine(DirectLink &link, const DeviceLinkInfo &info) : link_(link), info_(info) {}
    bool Dialogue(const std::function<bool(modbus_t *ctx)> &fn) override;
    bool IsTcp() const override { return info_.Tcp; }
    int Address() const override { return info_.Address; }
    int RequestDelay() const override { return info_.RequestDelay; }
    int AnswerTimeout() const override { return info_.WaitInterval; }

private:
    DirectLink &link_;
    DeviceLinkInfo info_;
};
