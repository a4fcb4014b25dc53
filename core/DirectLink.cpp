#include "core/DirectLink.h"
#include "core/ComPort.h"
#include "core/SysVars.h"
#include "core/Tools.h"
#include "core/ZarviKlac.h"

#include <modbus/modbus.h>

namespace {

void applyDevice(modbus_t *ctx, const KlDevice &d)
{
    modbus_set_slave(ctx, d.RsAddress);
    SetWaitInterval(ctx, d.WaitInterval);
}

void box(bool report, const char *key)
{
    if (report)
        ShowLangMessage(QStringLiteral("MemoryReader"), QString::fromLatin1(key), 1);
}

int openRtu(KlDevice &d, bool report)
{
    // A record already bound serves as it is when it is open, or in a dialogue of ours
    // (the window does not wait for that one to end).
    if (d.Port) {
        if (!d.Port->Lock.try_lock())
            return 0;
        LineHold line(*d.Port, std::adopt_lock);
        if (d.Port->Opened && d.Port->Context) {
            applyDevice(d.Port->Context, d);
            return 0;
        }
    }
    const int n = d.ComPortNumber();
    lCP *port = n > 0 && n < PortTable::Count ? d.PortRecord(n) : nullptr;
    if (!port) {
        box(report, "MsgPortNumberError");
        return -1;
    }
    d.Port = port;
    // The window's thread never waits for the line: the settings read again reach it at
    // once when it is free, else as its holder's dialogue ends.
    port->Reload(SettingsIniPath);
    if (!port->Lock.try_lock())
        return 0;  // in a dialogue of ours, so it opens; each dialogue of the link opens it when needed
    LineHold line(*port, std::adopt_lock);
    QString why;
    lCP::OpenFailure failure = lCP::OpenFailure::None;
    if (!port->OpenContext(&why, &failure)) {
        TheAppLog.WriteLog(QStringLiteral("Direct link: ") + why);
        // A line that cannot be had (missing, not allowed, or held by another program)
        // cannot be opened.
        box(report, failure == lCP::OpenFailure::Connect ? "MsgErrorOpeningPort" : "MMsgPortContextError");
        return -1;
    }
    applyDevice(port->Context, d);
    return 0;
}

int openTcp(KlDevice &d)
{
    // A tool's thread may be in a dialogue on the context: it ends first.
    std::lock_guard<std::recursive_mutex> link(d.LinkLock);
    if (d.ModbusContext) {
        modbus_close(d.ModbusContext);
        modbus_free(d.ModbusContext);
        d.ModbusContext = nullptr;
    }
    bool ok = false;
    const int tcpPort = d.ETH_Port.trimmed().toInt(&ok);
    if (!ok || tcpPort <= 0 || tcpPort > 65535)
        return -1;
    const QByteArray ip = d.ETH_IP.toLatin1();
    modbus_t *ctx = modbus_new_tcp(ip.constData(), tcpPort);
    if (!ctx)
        return -1;
    applyDevice(ctx, d);
    if (modbus_connect(ctx) == -1) {
        modbus_free(ctx);
        return -1;
    }
    d.ModbusContext = ctx;
    return 0;
}

}  // namespace

int KlDevice::OpenConnection(bool report)
{
    switch (ConnectionKind) {
    case ConnectKind::Serial: {
        if (openRtu(*this, report) != 0)
            return -1;
        if (Port)
            ModbusContext = Port->Context;
        return 0;
    }
    case ConnectKind::Ethernet:
        return openTcp(*this);
    case ConnectKind::Simulated:
        return 0;
    default:
        return -1;
    }
}

void KlDevice::CloseConnection()
{
    if (ConnectionKind == ConnectKind::Serial) {
        // Closed at once, or as the dialogue on the line ends: the window never waits for it.
        if (Port)
            Port->CloseWhenFree();
    } else if (ConnectionKind == ConnectKind::Ethernet) {
        std::lock_guard<std::recursive_mutex> link(LinkLock);
        if (ModbusContext) {
            modbus_close(ModbusContext);
            modbus_free(ModbusContext);
        }
        ModbusContext = nullptr;
        return;
    }
    ModbusContext = nullptr;
}

bool KlDispatcher::EnumComPorts(QStringList &list)
{
    return ::EnumComPorts(list, SettingsIniPath);
}

LineDialogue::LineDialogue(KlDevice *device) : device_(device)
{
    if (device_ && device_->ConnectionKind == ConnectKind::Serial && device_->Port)
        hold_ = std::make_unique<LineHold>(*device_->Port);
    else if (device_ && device_->ConnectionKind == ConnectKind::Ethernet)
        line_ = std::unique_lock<std::recursive_mutex>(device_->LinkLock);
}

LineDialogue::~LineDialogue() = default;

_modbus *LineDialogue::Context()
{
    if (!device_)
        return nullptr;
    if (device_->ConnectionKind != ConnectKind::Serial)
        return device_->ModbusContext;
    if (!hold_) {  // the record is bound just now
        if (device_->OpenConnection(false) != 0 || !device_->Port)
            return nullptr;
        hold_ = std::make_unique<LineHold>(*device_->Port);
    }
    lCP *port = device_->Port;
    if (!port->OpenContext() || !port->Address(device_->RsAddress, device_->WaitInterval))
        return nullptr;
    device_->ModbusContext = port->Context;
    // Only an answer to this dialogue's request may be taken.
    port->Drain();
    return port->Context;
}
