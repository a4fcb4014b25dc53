#pragma once

// Direct links for threads of their own (the logger-memory import, the parameter
// editor's reads and writes). A link is made on the user-interface thread from its
// device; afterwards it never reads or writes the device, so the model's fields stay
// with the user-interface thread. A serial link talks over its port record under the
// record's lock for each whole dialogue (the serial worker and other links wait); an
// Ethernet link has a Modbus TCP context of its own, used and freed by its one thread.

#include <QByteArray>

#include <functional>
#include <memory>

struct _modbus;
typedef struct _modbus modbus_t;
struct lCP;
class KlDevice;

// One request and its answer on a device's direct link.
class DirectLink {
public:
    virtual ~DirectLink() = default;
    // Runs fn on the link's context while holding the line; false when no context can
    // be had (fn is then not run) or fn's result.
    virtual bool Dialogue(const std::function<bool(modbus_t *)> &fn) = 0;
};

// A serial link over a port record: every dialogue holds the record's lock, opens the
// record's context when it is closed (the serial worker may have closed it meanwhile),
// sets the device's bus address and response time-out and reads away what waits on the
// line first (a late answer to an earlier request).
class PortLink : public DirectLink {
public:
    PortLink(lCP *port, int rsAddress, int waitIntervalMs);
    bool Dialogue(const std::function<bool(modbus_t *)> &fn) override;

private:
    lCP *port_;
    int address_;
    int wait_;
};

// A Modbus TCP link with a context of its own: connected at the first dialogue (on the
// thread that uses the link, so no connect blocks the user-interface thread), again
// after a dialogue failed, and freed with the link.
class TcpLink : public DirectLink {
public:
    TcpLink(const QByteArray &ip, int port, int unit, int waitIntervalMs);
    ~TcpLink() override;
    TcpLink(const TcpLink &) = delete;
    TcpLink &operator=(const TcpLink &) = delete;
    bool Dialogue(const std::function<bool(modbus_t *)> &fn) override;

private:
    void drop();
    QByteArray ip_;
    int port_;
    int unit_;
    int wait_;
    modbus_t *ctx_ = nullptr;
};

// An Ethernet device's own context (KlDevice::ModbusContext) used from a tool's thread:
// each dialogue holds the device's LinkLock, under which the window's thread alone
// replaces or frees the context; a context closed meanwhile fails the dialogue. The link
// counts as a pending job of its device: a device deleted while the link lives is freed
// only after the link is gone (its owner ends the tool before the model goes).
class DeviceContextLink : public DirectLink {
public:
    DeviceContextLink(KlDevice *device, int unit, int waitIntervalMs);
    ~DeviceContextLink() override;
    DeviceContextLink(const DeviceContextLink &) = delete;
    DeviceContextLink &operator=(const DeviceContextLink &) = delete;
    bool Dialogue(const std::function<bool(modbus_t *)> &fn) override;

private:
    KlDevice *device_;
    int unit_;
    int wait_;
};

// What a tool shows or waits for of the linked device, copied with the link.
struct DeviceLinkInfo {
    bool Tcp = false;
    int Address = 0;       // bus address / unit identifier
    int WaitInterval = 0;  // answer time-out, ms
    int RequestDelay = 0;  // the port's delay before a request, ms
};

// User-interface thread: the device's link for another thread. A serial device's port
// record is bound and opened as KlDevice::OpenConnection does (its error boxes shown when
// report is set); an Ethernet device gets a TcpLink of its own; a simulated device a link
// without a line (its dialogues fail). Null when the device cannot be linked.
std::unique_ptr<DirectLink> OpenDeviceLink(KlDevice &device, bool report, DeviceLinkInfo *info = nullptr);
// User-interface thread: the link a tool's thread uses on a device whose link the tool
// opened (KlDevice::OpenConnection): a serial device's bound port record, an Ethernet
// device's own context (DeviceContextLink: one connection to the device, shared with
// the tool's dialogues on the window's thread), a simulated device a link without a
// line. Null when the device has no such link.
std::unique_ptr<DirectLink> OpenToolLink(KlDevice &device, DeviceLinkInfo *info = nullptr);
