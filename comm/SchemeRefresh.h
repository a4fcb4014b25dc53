#pragma once

// The scheme's live refresh on the serial worker's thread. The worker never touches a
// widget, a page or the model: in one blocking call per refresh it asks the scheme's
// page source (on the user-interface thread) for a snapshot of the active page (which
// widgets, what they are linked to, copies of the registers and device lines, and the
// operators' commands taken from the widgets), writes the commands, reads and decodes
// every widget's registers, and hands each widget's new look back in a queued call that
// the source applies only to a widget that still exists. Every call travels through the
// worker's hand-over: once the worker is released, no snapshot is taken any more (the
// commands stay with their widgets), and a command taken and not written that cannot go
// back to its widget is logged as not sent.

#include "comm/ModbusWorkers.h"
#include "comm/SchemeDecode.h"
#include "core/ConnectKind.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

struct lCP;
struct _modbus;

// What a request needs of a device, copied on the user-interface thread.
struct SchemeDeviceLine {
    uint64_t Handle = 0;    // KlDispatcher::FindDevice
    QString Name;           // NAME_SHORT, for the log
    std::optional<ConnectKind> Kind;  // none: no device
    lCP *Port = nullptr;    // serial: the port record (null: the port has no record)
    QByteArray Ip;          // Ethernet
    int TcpPort = 0;        // Ethernet; 0 when the device's port text is no port
    int Address = 0;        // bus address / unit identifier
    int WaitInterval = 0;   // answer time-out, ms
};

enum class SchemeWidgetKind { Channel, Sensor, Switch1, Switch2, Led1, Led2, Led3, Fan, Slider };

// One widget of the active page to read.
struct SchemeReadItem {
    uint64_t Widget = 0;  // the source's handle of the widget
    SchemeWidgetKind Kind = SchemeWidgetKind::Sensor;
    bool Linked = false;  // bound to a device of the model
    SchemeDeviceLine Line;
    // The channel's register, the one register, the slider's read register, or the
    // fan's state, stop and start registers.
    SchemeRegisterData Regs[3];
    float RangeHi = 500.0f;  // a channel's working range
    float RangeLo = -50.0f;
};

// One operator's command taken from a widget.
struct SchemeWriteItem {
    uint64_t Widget = 0;
    int CommandValue = 0;  // the command as taken, given back when the pass does not reach it
    int CommandPart = -1;
    bool Linked = false;   // there is a device and a register to write
    SchemeDeviceLine Line;
    int RegId = -1;
    int StoredType = 0;
    int32_t Value = 0;     // the register's new current value (written unless text); a set-point's position
    QString Text;          // a text register's text value (what a text register writes)
    // A slider's set-point: Value is written as Reg stores it (SchemeSetPointWords).
    bool SetPoint = false;
    SchemeRegisterData Reg;
};

struct SchemeSnapshot {
    std::vector<SchemeWriteItem> Writes;  // in the page's element order
    std::vector<SchemeReadItem> Reads;
    QString SettingsPath;                 // port settings, read again when a port opens
};

// A widget's new look.
struct SchemeShow {
    uint64_t Widget = 0;
    uint64_t Device = 0;           // the device it was read from (0: none linked)
    SchemeWidgetKind Kind = SchemeWidgetKind::Sensor;
    QString Text;                  // channel and sensor
    int State[3] = {-1, -1, -1};   // the state (the slider: its position; the fan: its three parts)
};

// What a register's read or write came to. The numbers are the ones the log shows.
enum class SchemeIoResult : int {
    Done = 0,
    NoLink = -1,       // no line to the device (no port record, no TCP port, not a Modbus device, ...)
    FailedTwice = -2,  // a request failed, and again when tried once more at once
    Refused = -3,      // nothing sent: a text too long for its register, a set-point it cannot hold
};

constexpr int SchemeIoResultNumber(SchemeIoResult r)
{
    return static_cast<int>(r);
}

// A write that was made (or tried).
struct SchemeWriteOutcome {
    uint64_t Widget = 0;
    uint64_t DeviceHandle = 0;
    int RegId = -1;
    int32_t Value = 0;
    std::vector<uint16_t> Words;  // what a set-point wrote (what the register now holds)
    SchemeIoResult Result = SchemeIoResult::Done;
};

// The scheme's side; every call on the user-interface thread.
class SchemePageSource {
public:
    virtual ~SchemePageSource() = default;
    // The active page; nothing when there is none. Takes the pending commands.
    virtual void TakeSnapshot(SchemeSnapshot &out) = 0;
    virtual void Show(const SchemeShow &show) = 0;
    virtual void WriteMade(const SchemeWriteOutcome &outcome) = 0;
    // End of a refresh: the commands it did not reach, to be pending again.
    virtual void RefreshEnded(const std::vector<SchemeWriteItem> &unreached) = 0;
};

// ---- device input and output (serial worker thread)

constexpr int kSchemeReadWords = 256;

// Reads the register's words from its address (function 3; a failure is tried once more
// at once) into words (kSchemeReadWords + 4, zero-filled past the answer): Done, NoLink
// or FailedTwice; why says what failed.
SchemeIoResult SchemeReadRegisterWords(const SchemeDeviceLine &line, const SchemeRegisterData &reg, const QString &settingsPath,
                            uint16_t *words, QString *why = nullptr);
// Writes words from address with function 6, one register at a time; a word that fails
// is tried once more at once, and a second failure ends the write: Done or FailedTwice.
SchemeIoResult SchemeWriteRegisterWords(_modbus *ctx, int address, const std::vector<uint16_t> &words, QString *why = nullptr);
// Writes a command's register: Done, NoLink, FailedTwice, or Refused (a text too long, a
// set-point its register cannot hold); words, when given, gets the words meant for it.
SchemeIoResult SchemeWriteRegisterValue(const SchemeWriteItem &item, const QString &settingsPath, QString *why = nullptr,
                                        std::vector<uint16_t> *words = nullptr);

// One refresh's reading and decoding of a widget. Keeps which registers failed, so the
// log tells when a widget's register starts failing (and why) without repeating it on
// every refresh.
class SchemeReadPass {
public:
    SchemeShow Read(const SchemeReadItem &item, const QString &settingsPath);

private:
    SchemeIoResult readOne(const SchemeDeviceLine &line, const SchemeRegisterData &reg, const QString &settingsPath);
    uint16_t words_[kSchemeReadWords + 4] = {};
    std::map<std::pair<uint64_t, int>, QString> failing_;
};

// The refresh the serial worker runs (SchemeRefresh::UpdateSchemeValues). Create and
// destroy it on the user-interface thread; destroy it only once the worker that calls
// it has ended or been given another.
class SchemeLiveRefresh : public SchemeRefresh {
public:
    SchemeLiveRefresh();
    ~SchemeLiveRefresh() override;
    SchemeLiveRefresh(const SchemeLiveRefresh &) = delete;
    SchemeLiveRefresh &operator=(const SchemeLiveRefresh &) = delete;

    // User-interface thread: the page source, alive as long as owner (null: none).
    void SetSource(QObject *owner, SchemePageSource *source);

    // Serial worker thread.
    void UpdateSchemeValues(HandOverGate &ui) override;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    SchemeReadPass pass_;
};

// The refresh stops between two widgets: the parameter editor holds the line, the main
// window closes, or the worker is ending.
bool SchemeRefreshStops();
