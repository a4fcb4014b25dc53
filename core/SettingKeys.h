/*
 * A SettingKey table maps keys to member pointers of T. LoadSettingKeys reads each loadable entry
 * into its field, and SaveSettingKeys writes every entry. Both use std::visit on the member
 * pointer, so the field's type picks the IniFile read or write call.
 */
#pragma once

// A settings section bound to an object's fields: each key is spelled once, in one table
// that serves loading (the field's current value is the default of a missing key) and
// saving (in table order).

#include "platform/IniFile.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <span>
#include <type_traits>
#include <variant>

// Date-times in Settings.ini: a fixed form, never the locale's; empty for none.
QDateTime ReadIniDateTime(const IniFile &ini, const QString &section, const QString &key, const QDateTime &def);
QString IniDateTimeText(const QDateTime &t);

template <class T>
struct SettingKey {
    // SaveOnly entries are written but skipped on load, so loading keeps the field's current
    // value.
    enum Use { LoadAndSave, SaveOnly };
    const char *key;
    // The active alternative picks the read and write call; a field of any other type cannot go in
    // a table.
    std::variant<bool T::*, std::atomic<bool> T::*, int T::*, float T::*, double T::*, QString T::*, QDateTime T::*> field;
    Use use = LoadAndSave;
};

template <class T>
void LoadSettingKeys(const IniFile &ini, const QString &section, T &object, std::span<const SettingKey<T>> keys)
{
    for (const SettingKey<T> &k : keys) {
        if (k.use == SettingKey<T>::SaveOnly)
            continue;
        const QString key = QString::fromLatin1(k.key);
        std::visit(
            [&](auto member) {
                // Dereferencing the member gives a reference; decay_t strips it so that the
                // is_same tests compare the plain field type.
                auto &value = object.*member;
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, bool>)
                    value = ini.ReadBool(section, key, value);
                else if constexpr (std::is_same_v<V, std::atomic<bool>>)
                    value = ini.ReadBool(section, key, value.load());
                else if constexpr (std::is_same_v<V, int>)
                    value = ini.ReadInteger(section, key, value);
                else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>)
                    value = V(ini.ReadFloat(section, key, double(value)));
                else if constexpr (std::is_same_v<V, QString>)
                    value = ini.ReadString(section, key, value);
                else
                    value = ReadIniDateTime(ini, section, key, value);
            },
            k.field);
    }
}

template <class T>
void SaveSettingKeys(IniFile &ini, const QString &section, const T &object, std::span<const SettingKey<T>> keys)
{
    // SaveOnly entries are written too, in table order.
    for (const SettingKey<T> &k : keys) {
        const QString key = QString::fromLatin1(k.key);
        std::visit(
            [&](auto member) {
                const auto &value = object.*member;
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, bool>)
                    ini.WriteBool(section, key, value);
                else if constexpr (std::is_same_v<V, std::atomic<bool>>)
                    ini.WriteBool(section, key, value.load());
                else if constexpr (std::is_same_v<V, int>)
                    ini.WriteInteger(section, key, value);
                else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>)
                    ini.WriteFloat(section, key, double(value));
                else if constexpr (std::is_same_v<V, QString>)
                    ini.WriteString(section, key, value);
                else
                    ini.WriteString(section, key, IniDateTimeText(value));
            },
            k.field);
    }
}
