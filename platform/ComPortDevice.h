#pragma once

#include <QString>

// Serial ports keep their "COMn" names (they are stored in the database and the
// settings). Each name maps to a device through the key "Device" of its own section of
// the settings file; without it COMn (n >= 1) is /dev/ttyS<n-1>.

// n of "COMn" (letters in any case, n from 0 to 255), or -1.
int ComPortNumber(const QString &portName);

// The device path of portName, or an empty text when the name is no COM port or has no
// device (COM0 without a "Device" key).
QString ComPortDevicePath(const QString &settingsPath, const QString &portName);
