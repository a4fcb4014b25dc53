#pragma once

#include <optional>

// How a device is reached. The numbers are stored ("ConnectType" in Settings.ini) and are
// the item indices of the connection-kind boxes and pages: never renumber them.
enum class ConnectKind : int { Serial = 0, Ethernet = 1, File = 2, Ftp = 3, Simulated = 4 };

constexpr int ConnectKindIndex(ConnectKind kind)
{
    return static_cast<int>(kind);
}

// The kind of a stored number or box index; nothing for a number that names no kind.
constexpr std::optional<ConnectKind> ConnectKindOf(int index)
{
    if (index < ConnectKindIndex(ConnectKind::Serial) || index > ConnectKindIndex(ConnectKind::Simulated))
        return std::nullopt;
    return static_cast<ConnectKind>(index);
}

// Polled over a Modbus line (a serial port or TCP).
constexpr bool IsModbusLine(ConnectKind kind)
{
    return kind == ConnectKind::Serial || kind == ConnectKind::Ethernet;
}

// Read from a data logger's file (a folder or an FTP server).
constexpr bool IsLoggerFile(ConnectKind kind)
{
    return kind == ConnectKind::File || kind == ConnectKind::Ftp;
}
