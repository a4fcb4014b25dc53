#pragma once

// Serial-port records: one per port name "COM0".."COM255", holding the line settings
// of the port's settings section, the Modbus RTU context open on it and the lock that
// keeps two threads from talking on one line at once.

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

struct _modbus;
typedef struct _modbus modbus_t;

// The line settings of one port in the text forms its settings section uses.
struct ComPortSettings {
    enum class StopBitsKind { One, OnePointFive, Two };
    enum class ParityKind { None, Odd, Even, Mark, Space };

    QString Port;                        // "COM" + index, also the settings section
    int BaudRate = 57600;                // a value of BaudRateTexts()
    int DataBits = 8;                    // 5..8
    StopBitsKind StopBits = StopBitsKind::One;
    ParityKind Parity = ParityKind::None;

    static const QStringList &BaudRateTexts();  // "Custom", "110" ... "3000000"
    static QString BaudRateText(int baud);
    static QString StopBitsText(StopBitsKind s);
    static QString ParityText(ParityKind p);
    // The fallbacks of unknown texts: 9600, one stop bit, 8 data bits, no parity.
    static int BaudRateFromText(const QString &text);
    static StopBitsKind StopBitsFromText(const QString &text);
    static int DataBitsFromText(const QString &text);
    static ParityKind ParityFromText(const QString &text);
};

// Parameters handed to modbus_new_rtu.
struct ModbusLineParams {
    QByteArray Device;  // device path
    int Baud = 0;
    char Parity = 'N';
    int DataBits = 8;
    int StopBits = 1;
};

// Baud rates the Modbus library can set on this system; any other would be replaced by
// a default rate without notice, so such a port is refused instead.
bool ModbusCanSetBaud(int baud);

// Sets the context's response time-out from a device's wait interval (milliseconds):
// the one place every Modbus dialogue of a device takes its time-out from. The library
// refuses a time-out of 0, and the shortest it takes (1 us) is over before any device can
// answer: a wait interval of 0 (or less, which the panels never give) means that the
// device asks for no time-out of its own, and the library's default applies (the
// time-out every new context starts with, 500 ms in libmodbus 3.1). False when the
// library refuses the value.
bool SetWaitInterval(modbus_t *ctx, int waitIntervalMs);
// The time-out SetWaitInterval gives a wait interval, in microseconds.
int64_t WaitIntervalTimeoutUs(int waitIntervalMs);

// Device path of a port name: the key "Device" of the port's own section of the given
// settings file; without it COMn (n >= 1) is /dev/ttyS<n-1>; COM0, names without a
// number and numbers above 255 have none (empty result).
QString ComPortDevicePath(const QString &settingsPath, const QString &portName);
// The number after "COM" (0 when there is none, -1 when the name is not a COM name).
int ComPortNumberOf(const QString &portName);

// One record per port.
struct lCP {
public:
    lCP() = default;
    explicit lCP(int index) { SetIndex(index); }
    ~lCP();
    lCP(const lCP &) = delete;
    lCP &operator=(const lCP &) = delete;

    void SetIndex(int index);

    modbus_t *Context = nullptr;   // owned; null when none
    ComPortSettings ComPort;
    bool Opened = false;           // Context is connected
    bool KeepPortOpen = false;     // leave the context open after an answer
    int ASDelay = 10;              // ms after an answer
    int BSDelay = 10;              // ms before a request
    QString DevicePath;            // from the port's "Device" key or the default mapping

    // Reads the port's section (current values as defaults) and the device path.
    void LoadSettings(const QString &settingsPath);
    // Writes the seven values of the port's section.
    void SaveSettings(const QString &settingsPath) const;

    // Line parameters for modbus_new_rtu; false (with the reason) when the library cannot
    // make this line as set: no device path, a baud rate it cannot set, Mark/Space parity.
    bool LineParams(ModbusLineParams &out, QString *why = nullptr) const;
    // Closes and frees the context (its line given up for others); Opened false. Callers
    // hold Lock.
    void CloseContext();
    // Why OpenContext failed: the line cannot be made as set, the library gave no context,
    // or the line cannot be had (missing, or held by another program).
    enum class OpenFailure { None, Line, Context, Connect };
    // Creates and connects the context when the record is not open, taking the line for
    // this program alone (a lock on it and its exclusive mode): a line another program
    // holds (its lock file, lock or exclusive mode) is refused before it is touched.
    // False on failure (the record is then left without a context). Callers hold Lock.
    bool OpenContext(QString *why = nullptr, OpenFailure *failure = nullptr);

    // Before a request: throws away what waits on the line and reads away what arrives
    // until the line has been quiet for quietMs (at least the silence that ends a frame),
    // and until a late answer to a failed dialogue can no longer come. Returns the bytes
    // read away. Callers hold Lock; does nothing without a context.
    int Drain(int quietMs = 0);
    // A dialogue failed (err: its errno). After a time-out the answer may still come, up
    // to the device's wait interval later, and the next Drain waits for it; an answer that
    // came wrong, or a request that never went out, leaves nothing to come.
    void NoteFailedDialogue(int waitIntervalMs, int err);
    // The silence that ends a frame on this line, microseconds: three and a half
    // characters, 1750 us above 19200 baud (as Modbus RTU keeps it).
    int QuietUs() const;

    // Held for each whole dialogue with a device on this line (request and answer):
    // by the serial worker for each job and by every direct link.
    std::recursive_mutex Lock;

private:
    // Until when a late answer may still arrive (NoteFailedDialogue); kept across a close
    // and reopen, since the answer may wait in the line's buffer. Under Lock.
    std::chrono::steady_clock::time_point lateUntil_{};
    bool exclusive_ = false;  // the context's line is in exclusive mode by our hand
};

// The 256 port records, index = port number.
class PortTable {
public:
    PortTable();
    lCP &operator[](int index) { return ports_[size_t(index)]; }
    static constexpr int Count = 256;
    // Closes every open context (each under its record's lock).
    void CloseAll();

private:
    std::array<lCP, Count> ports_;
};

// Names of the COM ports whose device path exists, in port-number order; false when the
// settings cannot be read (the list is empty then).
bool EnumComPorts(QStringList &list, const QString &settingsPath);
// Present USB and ACM serial devices of the given device folder, offered for mapping.
QStringList EnumSerialDevices(const QString &devDir = QStringLiteral("/dev"));
