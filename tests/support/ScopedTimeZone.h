#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>
#include <optional>

// The process's TZ for one scope (a zone name such as "Europe/Kyiv", a ":file", or unset
// with a null array); the previous value, set or unset, comes back at the end.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const QByteArray &tz) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ"))
    {
        set(tz.isNull() ? std::nullopt : std::optional<QByteArray>(tz));
    }
    ~ScopedTimeZone() { set(had_ ? std::optional<QByteArray>(old_) : std::nullopt); }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    static void set(const std::optional<QByteArray> &tz)
    {
        if (tz)
            qputenv("TZ", *tz);
        else
            qunsetenv("TZ");
        tzset();
    }
    bool had_;
    QByteArray old_;
};
