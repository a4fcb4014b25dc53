/*
 * Holds the process-wide monitor, refresh and exit settings, and moves the [Monitor] ones to and
 * from an IniFile. Two key tables drive the transfer: kFontKeys gives each tile text's colour,
 * font name and size keys with their defaults, and kActiveKeys the show flags. A static object
 * resets every value to its default when this file's statics are initialised. Reading clamps the
 * digit count and the refresh periods into their limits; writing stores the values as they stand.
 */
#include "core/MainSettings.h"
#include "platform/IniFile.h"

#include <algorithm>

// Default-constructed here. The real defaults come from ResetMainSettings, which g_defaults runs
// below.
MonitorFontSetting MonitorFonts[MarkerCount];
bool MonitorActive[MarkerCount];
bool MonitorGradient = true;
int MonitorStartColor = 8563370;
int MonitorMidColor = 13163483;
int MonitorEndColor = 8563370;
bool MonitorShowSecond = true;
int MonitorDigit = 1;
int RefreshDB = 10;
int RefreshScheme = 10;
bool ExitCommit = true;
bool ExitOnlyAdmin = true;
bool CloseTray = false;

namespace {

const QString kMonitor = QStringLiteral("Monitor");

struct FontKeys {
    MonitorMarker marker;
    const char *color;
    const char *name;
    const char *size;
    int defColor;
    int defSize;
};

// The file's order: device, title, value, parameter, unit, time.
const FontKeys kFontKeys[] = {
    {MarkerDev, "FontColorDev", "FontNameDev", "FontSizeDev", 32768, 11},
    {MarkerTitle, "FontTitleColor", "FontTitleName", "FontTitleSize", 16711680, 10},
    {MarkerValue, "FontValueColor", "FontValueName", "FontValueSize", 0, 25},
    {MarkerParam, "FontColorParam", "FontNameParam", "FontSizeParam", 0, 9},
    {MarkerMeas, "FontMeasColor", "FontMeasName", "FontMeasSize", 0, 10},
    {MarkerMeasTime, "FontMeasTimeColor", "FontMeasTimeName", "FontMeasTimeSize", 0, 9},
};

struct ActiveKey {
    MonitorMarker marker;
    const char *key;
};
const ActiveKey kActiveKeys[] = {
    {MarkerDev, "ActiveDev"}, {MarkerTitle, "ActiveChn"}, {MarkerParam, "ActiveParam"},
    {MarkerMeas, "ActiveMeas"}, {MarkerMeasTime, "ActiveMeasTime"},
};

// Turns a table's Latin-1 key text into the QString the IniFile calls take.
QString k(const char *key) { return QString::fromLatin1(key); }

// Defined after the globals and tables above. Statics in one file are built in order, so
// ResetMainSettings finds kFontKeys ready, and no later initialiser overwrites its values.
struct Defaults {
    Defaults() { ResetMainSettings(); }
} g_defaults;

}  // namespace

// 0 seconds becomes 1 and 100000 becomes 86400. Reservation hours may be 0, and digits run from 0
// to 10.
int ClampRefreshSeconds(int seconds) { return std::clamp(seconds, 1, kMaxRefreshSeconds); }
int ClampReservationHours(int hours) { return std::clamp(hours, 0, kMaxReservationHours); }
int ClampMonitorDigit(int digits) { return std::clamp(digits, 0, kMaxMonitorDigits); }

void ResetMainSettings()
{
    // Every marker gets Arial with its table colour and size, and all six show flags are set.
    for (const FontKeys &f : kFontKeys)
        MonitorFonts[f.marker] = {f.defColor, QStringLiteral("Arial"), f.defSize};
    for (bool &a : MonitorActive)
        a = true;
    MonitorGradient = true;
    MonitorStartColor = 8563370;
    MonitorMidColor = 13163483;
    MonitorEndColor = 8563370;
    MonitorShowSecond = true;
    MonitorDigit = 1;
    RefreshDB = 10;
    RefreshScheme = 10;
    ExitCommit = true;
    ExitOnlyAdmin = true;
    CloseTray = false;
}

void ReadMonitorSettings(const IniFile &ini)
{
    for (const FontKeys &f : kFontKeys) {
        MonitorFontSetting &s = MonitorFonts[f.marker];
        s.Color = ini.ReadInteger(kMonitor, k(f.color), f.defColor);
        s.Name = ini.ReadString(kMonitor, k(f.name), QStringLiteral("Arial"));
        s.Size = ini.ReadInteger(kMonitor, k(f.size), f.defSize);
    }
    for (const ActiveKey &a : kActiveKeys)
        MonitorActive[a.marker] = ini.ReadBool(kMonitor, k(a.key), true);
    // There is no key for the value marker, so it is forced on after the loop.
    MonitorActive[MarkerValue] = true;
    MonitorGradient = ini.ReadBool(kMonitor, QStringLiteral("MonitorGradient"), true);
    MonitorStartColor = ini.ReadInteger(kMonitor, QStringLiteral("MonitorStartColor"), 8563370);
    MonitorMidColor = ini.ReadInteger(kMonitor, QStringLiteral("MonitorMidColor"), 13163483);
    MonitorEndColor = ini.ReadInteger(kMonitor, QStringLiteral("MonitorEndColor"), 8563370);
    MonitorShowSecond = ini.ReadBool(kMonitor, QStringLiteral("MonitorShowSecond"), true);
    // A digit count of 15 read from the file becomes 10, and -1 becomes 0.
    MonitorDigit = ClampMonitorDigit(ini.ReadInteger(kMonitor, QStringLiteral("MonitorDigit"), 1));
    RefreshDB = ClampRefreshSeconds(ini.ReadInteger(kMonitor, QStringLiteral("RefreshDB"), 10));
    RefreshScheme = ClampRefreshSeconds(ini.ReadInteger(kMonitor, QStringLiteral("RefreshScheme"), 10));
}

// Uses the same keys in the same order as ReadMonitorSettings. The value marker's flag,
// ExitCommit, ExitOnlyAdmin and CloseTray are not written here, and values are written unclamped.
void WriteMonitorSettings(IniFile &ini)
{
    for (const FontKeys &f : kFontKeys) {
        const MonitorFontSetting &s = MonitorFonts[f.marker];
        ini.WriteInteger(kMonitor, k(f.color), s.Color);
        ini.WriteString(kMonitor, k(f.name), s.Name);
        ini.WriteInteger(kMonitor, k(f.size), s.Size);
    }
    for (const ActiveKey &a : kActiveKeys)
        ini.WriteBool(kMonitor, k(a.key), MonitorActive[a.marker]);
    ini.WriteBool(kMonitor, QStringLiteral("MonitorGradient"), MonitorGradient);
    ini.WriteInteger(kMonitor, QStringLiteral("MonitorStartColor"), MonitorStartColor);
    ini.WriteInteger(kMonitor, QStringLiteral("MonitorMidColor"), MonitorMidColor);
    ini.WriteInteger(kMonitor, QStringLiteral("MonitorEndColor"), MonitorEndColor);
    ini.WriteBool(kMonitor, QStringLiteral("MonitorShowSecond"), MonitorShowSecond);
    ini.WriteInteger(kMonitor, QStringLiteral("MonitorDigit"), MonitorDigit);
    ini.WriteInteger(kMonitor, QStringLiteral("RefreshDB"), RefreshDB);
    ini.WriteInteger(kMonitor, QStringLiteral("RefreshScheme"), RefreshScheme);
}
