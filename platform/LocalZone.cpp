#include "platform/LocalZone.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

bool PinLocalTimeZone(const QByteArray &zoneFile)
{
    if (std::getenv("TZ"))
        return false;
    struct stat st{};
    // Without the file the C library falls back to UTC either way.
    if (zoneFile.isEmpty() || ::stat(zoneFile.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // The leading colon: a file, as the C library and Qt read it (Qt takes
    // ":/etc/localtime" as the system's own zone).
    if (::setenv("TZ", (QByteArrayLiteral(":") + zoneFile).constData(), 1) != 0)
        return false;
    ::tzset();
    return true;
}
