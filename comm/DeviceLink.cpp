/*
 * Builds the direct links a tool's thread uses to talk Modbus to one device, and runs their
 * dialogues. makeLink picks the link type from the device's connection kind. A serial device gets
 * a PortLink over its port record. An Ethernet device gets either a TcpLink with a context of its
 * own, connected on first use, or a DeviceContextLink that borrows the device's context under its
 * LinkLock. A simulated device gets a NoLine whose dialogues always fail. OpenDeviceLink and
 * OpenToolLink differ only in whether the serial record is opened first and in which Ethernet
 * variant they choose.
 */
#include "comm/DeviceLink.h"

#include "core/ComPort.h"
#include "core/ZarviKlac.h"

#include <modbus/modbus.h>

#include <cerrno>

namespace {

// Sets the response time-out first and the slave address only when that succeeded; true only when
// both succeed (modbus_set_slave signals failure with -1).
bool applyLine(modbus_t *ctx, int address, int waitMs)
{
    return SetWaitInterval(ctx, waitMs) && modbus_set_slave(ctx, address) != -1;
}

class NoLine : public DirectLink {
public:
    bool Dialogue(const std::function<bool(modbus_t *)> &) override { return false; }
};

}  // namespace

PortLink::PortLink(lCP *port, int rsAddress, int waitIntervalMs) : port_(port), address_(rsAddress), wait_(waitIntervalMs)
{
}

bool PortLink::Dialogue(const std::function<bool(modbus_t *)> &fn)
{
    // A null port record fails the dialogue without running fn.
    return port_ && port_->Dialogue(address_, wait_, fn);
}

TcpLink::TcpLink(const QByteArray &ip, int port, int unit, int waitIntervalMs)
    : ip_(ip), port_(port), unit_(unit), wait_(waitIntervalMs)
{
}

TcpLink::~TcpLink()
{
    drop();
}

void TcpLink::drop()
{
    if (ctx_) {
        modbus_close(ctx_);
        modbus_free(ctx_);
        ctx_ = nullptr;
    }
}

bool TcpLink::Dialogue(const std::function<bool(modbus_t *)> &fn)
{
    if (!ctx_) {
        ctx_ = modbus_new_tcp(ip_.constData(), port_);
        if (!ctx_)
            return false;
        // The response time-out also bounds the connect.
        if (!applyLine(ctx_, unit_, wait_) || modbus_connect(ctx_) == -1) {
            modbus_free(ctx_);
            ctx_ = nullptr;
            return false;
        }
    }
    // A failed fn keeps the context unless errno shows a lost socket: ECONNRESET, for example,
    // drops it so the next dialogue builds and connects a new one, while any other failure keeps
    // the connection.
    if (fn(ctx_))
        return true;
    // A connection the peer dropped would fail every later dialogue: the next one
    // connects again.
    if (errno == ECONNRESET || errno == EPIPE || errno == EBADF || errno == ECONNREFUSED)
        drop();
    return false;
}

DeviceContextLink::DeviceContextLink(KlDevice *device, int unit, int waitIntervalMs)
    : device_(device), unit_(unit), wait_(waitIntervalMs)
{
    // The count rises here and falls in the destructor; copying is deleted, so each link adds
    // exactly one.
    if (device_)
        device_->PendingJobs.fetch_add(1, std::memory_order_acq_rel);
}

DeviceContextLink::~DeviceContextLink()
{
    if (device_)
        device_->PendingJobs.fetch_sub(1, std::memory_order_acq_rel);
}

bool DeviceContextLink::Dialogue(const std::function<bool(modbus_t *)> &fn)
{
    if (!device_)
        return false;
    // The context is read only under the lock. Unit and time-out are set again on every dialogue
    // because the same context is shared with the device's other users.
    std::lock_guard<std::recursive_mutex> link(device_->LinkLock);
    modbus_t *ctx = device_->ModbusContext;
    return ctx && applyLine(ctx, unit_, wait_) && fn(ctx);
}

namespace {
DeviceLinkInfo infoOf(const KlDevice &d)
{
    DeviceLinkInfo i;
    i.Tcp = d.ConnectionKind == ConnectKind::Ethernet;
    i.Address = d.RsAddress;
    i.WaitInterval = d.WaitInterval;
    // Only a device with a port record has a request delay; otherwise it is 0.
    i.RequestDelay = d.Port ? d.Port->Settings().BSDelay : 0;
    return i;
}
}  // namespace

namespace {
// Both kinds of link; ownTcp: an Ethernet link with a connection of its own.
std::unique_ptr<DirectLink> makeLink(KlDevice &d, bool ownTcp, DeviceLinkInfo *info)
{
    std::unique_ptr<DirectLink> link;
    switch (d.ConnectionKind) {
    case ConnectKind::Serial:
        if (!d.Port)
            return nullptr;
        link = std::make_unique<PortLink>(d.Port, d.RsAddress, d.WaitInterval);
        break;
    case ConnectKind::Ethernet:
        if (ownTcp) {
            bool ok = false;
            // A port text such as " 502 " parses to 502; text that does not parse, 0, or anything
            // above 65535 yields no link.
            const int port = d.ETH_Port.trimmed().toInt(&ok);
            if (!ok || port <= 0 || port > 65535)
                return nullptr;
            link = std::make_unique<TcpLink>(d.ETH_IP.toLatin1(), port, d.RsAddress, d.WaitInterval);
        } else {
            link = std::make_unique<DeviceContextLink>(&d, d.RsAddress, d.WaitInterval);
        }
        break;
    case ConnectKind::Simulated:
        link = std::make_unique<NoLine>();
        break;
    default:
        return nullptr;
    }
    // info is written only when a link was made.
    if (info)
        *info = infoOf(d);
    return link;
}
}  // namespace

std::unique_ptr<DirectLink> OpenToolLink(KlDevice &d, DeviceLinkInfo *info)
{
    return makeLink(d, false, info);
}

std::unique_ptr<DirectLink> OpenDeviceLink(KlDevice &d, bool report, DeviceLinkInfo *info)
{
    // A serial device's record is bound and opened here, with the boxes when asked.
    if (d.ConnectionKind == ConnectKind::Serial && d.OpenConnection(report) != 0)
        return nullptr;
    return makeLink(d, true, info);
}
