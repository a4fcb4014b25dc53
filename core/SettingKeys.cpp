/*
 * Date-times are read from and written to Settings.ini in one fixed pattern, whatever the locale,
 * so text that IniDateTimeText writes reads back through ReadIniDateTime.
 */
#include "core/SettingKeys.h"

namespace {

const QString kIniDateTime = QStringLiteral("yyyy-MM-dd hh:mm:ss");

}  // namespace

QDateTime ReadIniDateTime(const IniFile &ini, const QString &section, const QString &key, const QDateTime &def)
{
    const QString text = ini.ReadString(section, key, QString());
    if (text.isEmpty())
        return def;
    const QDateTime t = QDateTime::fromString(text, kIniDateTime);
    // A missing key, an empty value and text that does not match the pattern all give def.
    return t.isValid() ? t : def;
}

QString IniDateTimeText(const QDateTime &t) { return t.isValid() ? t.toString(kIniDateTime) : QString(); }
