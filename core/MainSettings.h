#pragma once

// Settings the main window loads at start and the options window edits: one
// process-wide value per key of Settings.ini. Colours are 0x00BBGGRR values.

#include <QString>

class IniFile;

// The six texts of a monitor tile, by marker index.
enum MonitorMarker {
    MarkerValue = 0,     // [Monitor] FontValue*
    MarkerMeas = 1,      // unit: FontMeas*, ActiveMeas
    MarkerParam = 2,     // kind: Font*Param, ActiveParam
    MarkerMeasTime = 3,  // time: FontMeasTime*, ActiveMeasTime
    MarkerTitle = 4,     // channel name: FontTitle*, ActiveChn
    MarkerDev = 5,       // device short name: Font*Dev, ActiveDev
    MarkerCount = 6
};

struct MonitorFontSetting {
    int Color = 0;
    QString Name;
    int Size = 10;
};

extern MonitorFontSetting MonitorFonts[MarkerCount];
// Whether a marker is shown; the value marker is always shown.
extern bool MonitorActive[MarkerCount];
extern bool MonitorGradient;
extern int MonitorStartColor;
extern int MonitorMidColor;
extern int MonitorEndColor;
extern bool MonitorShowSecond;
extern int MonitorDigit;
// Seconds.
extern int RefreshDB;
extern int RefreshScheme;
extern bool ExitCommit;
extern bool ExitOnlyAdmin;
extern bool CloseTray;

// Limits of the timer settings: a timer of 0 would spin, a huge one overflows the
// millisecond interval of a timer (the reservation period, up to the options window's
// 1000 hours, is waited for in steps).
constexpr int kMaxRefreshSeconds = 86400;
constexpr int kMaxReservationHours = 1000;
constexpr int kMaxMonitorDigits = 10;
int ClampRefreshSeconds(int seconds);
int ClampReservationHours(int hours);
int ClampMonitorDigit(int digits);

// The [Monitor] keys of the tiles and the two refresh periods, in the file's order.
void ReadMonitorSettings(const IniFile &ini);
void WriteMonitorSettings(IniFile &ini);
// Restores every value above (and the polling retry globals) to its default.
void ResetMainSettings();
