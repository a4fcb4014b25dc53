/*
 * Turns "COMn" port names into numbers and maps each to a device path. A "Device" key in the
 * port's settings section overrides the default /dev/ttyS path.
 */
#include "platform/ComPortDevice.h"
#include "platform/IniFile.h"

int ComPortNumber(const QString &portName)
{
    const QString t = portName.trimmed();
    // The length limit allows one to three digits, e.g. "com12" gives 12, while "COM" and
    // "COM1234" give -1.
    if (t.size() < 4 || t.size() > 6 || !t.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return -1;
    const QString digits = t.mid(3);
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    const int n = digits.toInt();
    return n <= 255 ? n : -1;
}

QString ComPortDevicePath(const QString &settingsPath, const QString &portName)
{
    const int n = ComPortNumber(portName);
    if (n < 0)
        return QString();
    const QString section = QStringLiteral("COM") + QString::number(n);
    const QString device = IniFile(settingsPath).ReadString(section, QStringLiteral("Device"), QString()).trimmed();
    if (!device.isEmpty())
        return device;
    // COM1 maps to /dev/ttyS0; COM0 has no default device.
    return n >= 1 ? QStringLiteral("/dev/ttyS") + QString::number(n - 1) : QString();
}
