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
    if (d.Port) {
        std::lock_guard<std::recursive_mutex> line(d.Port->Lock);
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
    std::lock_guard<std::recursive_mutex> line(port->Lock);
    port->LoadSettings(SettingsIniPath);
    port->CloseContext();
    QString why;
    lCP::OpenFailure failure = lCP::OpenFailure::None;
    if (!port->OpenContext(&why, &failure)) {
        TheAppLog.WriteLog(QStringLiteral("Direct link: ") + why);
        // A line that cannot be had (missing, or held by another program) cannot be opened.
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
        if (Port) {
            std::lock_guard<std::recursive_mutex> line(Port->Lock);
            if (Port->Opened)
                Port->CloseContext();
        }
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
        line_ = std::unique_lock<std::recursive_mutex>(device_->Port->Lock);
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
    if (device_->OpenConnection(false) != 0)
        return nullptr;
    if (!line_.owns_lock() && device_->Port)  // the record was bound just now
        line_ = std::unique_lock<std::recursive_mutex>(device_->Port->Lock);
    return device_->ModbusContext;
}
