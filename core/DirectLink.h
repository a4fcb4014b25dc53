#pragma once

// Direct device links (KlDevice::OpenConnection / CloseConnection, defined in
// DirectLink.cpp) and the guard a tool holds for each dialogue over such a link.

#include <memory>
#include <mutex>

class KlDevice;
class LineHold;
struct _modbus;

// Holds the device's line for one dialogue (request and answer): the port record's lock
// for a serial device, so the serial worker and other links never talk on the line
// meanwhile, the device's LinkLock for an Ethernet device. Context() is the context to
// use for this dialogue: for a serial device the record's context, opened again without
// a message when someone closed it since, with the device's bus address and time-out
// applied; for an Ethernet device its own context. User-interface thread only (opening
// binds the device's port record); threads of their own use comm/DeviceLink.h.
class LineDialogue {
public:
    explicit LineDialogue(KlDevice *device);
    ~LineDialogue();
    LineDialogue(const LineDialogue &) = delete;
    LineDialogue &operator=(const LineDialogue &) = delete;

    _modbus *Context();

private:
    KlDevice *device_;
    std::unique_ptr<LineHold> hold_;  // a serial device's line
    std::unique_lock<std::recursive_mutex> line_;  // an Ethernet device's link
};
