#pragma once

// Serial-port records: one per port name "COM0".."COM255", holding the line settings
// of the port's settings section, the Modbus RTU context open on it and the lock that
// keeps two threads from talking on one line at once.

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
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

// The settings of one port's line as a whole (its settings section and device path).
struct ComLineSettings {
    ComPortSettings ComPort;
    bool KeepPortOpen = false;
    int ASDelay = 10;
    int BSDelay = 10;
    QString DevicePath;
    bool operator==(const ComLineSettings &o) const;
};

// What a line has seen of one device (bus address) on it.
struct LineUnitCounts {
    int64_t Refused = 0;    // answers refused by their checks against the request
    int64_t LateBytes = 0;  // bytes that came after a dialogue had ended
    int64_t LateTimes = 0;  // dialogues after which such bytes came
    bool LateWarned = false;  // said in the log, not yet taken back by answers in time
    // Frames from the device that came after it had answered in time (a device that
    // repeats its answers, or another master on the line): read away before a request.
    int64_t StrayBytes = 0;
    int64_t StrayTimes = 0;
    bool StrayWarned = false;  // said in the log
};

// How a dialogue with a device ended, from the errno of a failed Modbus call.
enum class DialogueEnd { Answered, TimedOut, Refused, Failed };
DialogueEnd DialogueEndOf(bool ok, int err);

// One record per port.
struct lCP {
public:
    lCP() = default;
    explicit lCP(int index) { SetIndex(index); }
    ~lCP();
    lCP(const lCP &) = delete;
    lCP &operator=(const lCP &) = delete;

    void SetIndex(int index);

    // The line as its holder uses it: the fields below are written under Lock by the
    // holder (or by an owner no other thread reaches yet); any other thread reads them
    // through Settings() and changes them through Change() or Reload().
    // Owned; null when none. From a request's send to the next use of the line it reads
    // the answer AwaitAnswer found, not the line (its descriptor is then no line's).
    modbus_t *Context = nullptr;
    ComPortSettings ComPort;
    bool Opened = false;           // Context is connected
    bool KeepPortOpen = false;     // leave the context open after an answer
    int ASDelay = 10;              // ms after an answer
    int BSDelay = 10;              // ms before a request
    QString DevicePath;            // from the port's "Device" key or the default mapping

    // Reads the port's section (current values as defaults) and the device path into the
    // fields. Callers hold Lock, or own the record alone.
    void LoadSettings(const QString &settingsPath);
    // Writes the seven values of the port's section (as Settings() gives them). Any thread.
    void SaveSettings(const QString &settingsPath) const;

    // Any thread, never waiting for the line: the settings as they are or will be once a
    // change waiting for the line's holder is applied.
    ComLineSettings Settings() const;
    // Any thread, never waiting for the line: the line takes these settings and is opened
    // anew with them by its next user. Applied at once when nobody holds the line, else
    // by its holder as the dialogue ends.
    void Change(const ComLineSettings &s);
    // Change() with the port's section read again (the current settings as defaults).
    void Reload(const QString &settingsPath);
    // Any thread, never waiting for the line: the context is closed (the line given up
    // for others) at once when nobody holds the line, else as its holder's dialogue ends.
    void CloseWhenFree();

    // Line parameters for modbus_new_rtu; false (with the reason) when the library cannot
    // make this line as set: no device path, a baud rate it cannot set, Mark/Space parity.
    bool LineParams(ModbusLineParams &out, QString *why = nullptr) const;
    // Closes and frees the context (its line given up for others); Opened false. Callers
    // hold Lock.
    void CloseContext();
    // Why OpenContext failed: the line cannot be made as set, the library gave no context,
    // or the line cannot be had (missing, not allowed, or held by another program).
    enum class OpenFailure { None, Line, Context, Connect };
    // Applies a change waiting for the line, then creates and connects the context when
    // the record is not open, taking the line for this program alone (a lock on it and its
    // exclusive mode): a line another program holds (its lock file, lock or exclusive mode)
    // is refused before it is touched. False on failure (the record is then left without a
    // context). Callers hold Lock.
    bool OpenContext(QString *why = nullptr, OpenFailure *failure = nullptr);

    // Before a request: reads away what waits on the line and what arrives until the line
    // has been quiet for quietMs (at least the silence that ends a frame). After a time-out
    // it waits for the late answer as well: until the frame silence after its bytes, or the
    // device's wait interval when nothing comes. Bytes found are counted against the device
    // their first byte names (NoteStray). Returns the bytes read away. Callers hold Lock;
    // does nothing without a context.
    int Drain(int quietMs = 0);
    // Sets the context's bus address and time-out for a dialogue with unit; false when the
    // library refuses either. Callers hold Lock.
    bool Address(int unit, int waitIntervalMs);
    // A dialogue with unit ended (ok, or the errno of its failure). After a time-out the
    // answer may still come, up to the device's wait interval later, and the next Drain
    // waits for it; an answer refused by its checks is counted; an answer in time takes
    // back a late warning once the device has answered in time for LateForgiven.
    DialogueEnd NoteDialogue(int unit, int waitIntervalMs, bool ok, int err);
    // After a time-out or a late answer the line is watched for what comes late (kept
    // open: a serial line closed meanwhile would drop those bytes unseen), until a
    // read-clear that follows no time-out finds it quiet. Callers hold Lock.
    bool WatchingForLate() const { return watching_; }
    // One dialogue with unit, holding the line (LineHold): opens the context when it is
    // closed, sets the bus address and time-out, reads away what waits on the line (quietMs
    // at least) and notes how fn's dialogue ended (fn's result with its errno). False when
    // no context can be had (fn is then not run) or fn's result.
    bool Dialogue(int unit, int waitIntervalMs, const std::function<bool(modbus_t *)> &fn, int quietMs = 0,
                  QString *why = nullptr);
    // The unit answers later than its wait interval (said in the log, not yet taken back).
    bool AnswersLate(int unit) const;
    LineUnitCounts Counts(int unit) const;
    // How long a device must answer in time before a late warning is said again.
    std::chrono::milliseconds LateForgiven{std::chrono::minutes(10)};
    // Bytes read away from the line, counted against the device at bus address unit (their
    // first byte): a late answer when its last dialogue timed out, else a stray frame.
    // Said once in the log per device and kind. Callers hold Lock.
    void NoteStray(int bytes, int unit);
    // Right before each request goes out (the context's send calls it): a frame that began
    // before the request is not its answer; it is read away to its end and counted
    // (NoteStray). Returns the bytes read away. Callers hold Lock.
    int ReadAwayBeforeSend();
    // Right after a request has gone out (the context's send calls it): waits for the
    // answer of the unit the context addresses, within the context's response time-out.
    // A whole frame (its CRC checks) of another unit that comes first is read away and
    // counted against its sender (NoteStray), and the wait goes on: a neighbour's copy of
    // its answer is never taken for this answer nor costs it its dialogue. The first frame
    // of the unit asked, or one that is not whole, is handed to the library to be checked
    // as it came. Callers hold Lock.
    void AwaitAnswer();
    // The silence that ends a frame on this line, microseconds: three and a half
    // characters, 1750 us above 19200 baud (as Modbus RTU keeps it).
    int QuietUs() const;

    // Held for each whole dialogue with a device on this line (request and answer):
    // by the serial worker for each job and by every direct link. Take it with LineHold,
    // which applies on release what another thread asked for meanwhile.
    std::recursive_mutex Lock;
    // The holder's release: applies a change or close asked for while it held the line.
    // Called with Lock held, just before it is let go.
    void Settle();

private:
    friend class LineHold;
    void applyPending();      // under Lock
    void tryApplyPending();   // takes Lock only when it is free
    // The context reads its line again (and its own time-outs) after AwaitAnswer handed it
    // a frame; what the library left of that frame is counted as bytes read away. Under Lock.
    void restoreLine();

    ComLineSettings fields() const;

    // Until when a late answer may still arrive (NoteDialogue); kept across a close and
    // reopen, since the answer may wait in the line's buffer. Under Lock.
    std::chrono::steady_clock::time_point lateUntil_{};
    bool watching_ = false;  // see WatchingForLate (under Lock)
    bool exclusive_ = false;  // the context's line is in exclusive mode by our hand
    // The line's descriptor while the context is open; the context's own descriptor is
    // the relay's read end from AwaitAnswer until restoreLine. Under Lock.
    int lineFd_ = -1;
    int relay_[2] = {-1, -1};  // a pipe: the answer AwaitAnswer found, as the library reads it
    bool relayed_ = false;
    uint32_t savedTimeOut_[2] = {0, 0};      // the context's response time-out (s, us) before the hand-over
    uint32_t savedByteTimeOut_[2] = {0, 0};  // and its byte time-out
    std::map<int, LineUnitCounts> units_;  // under countsLock_
    std::map<int, std::chrono::steady_clock::time_point> inTimeSince_;  // under countsLock_
    std::map<int, int> timedOutWaitMs_;  // devices whose last dialogue timed out -> wait ms (under countsLock_)
    mutable std::mutex countsLock_;
    // A change or close asked for from another thread, applied by the line's holder.
    mutable std::mutex settingsLock_;  // the fields' writes and pending_; never held for I/O
    std::unique_ptr<ComLineSettings> pending_;
    std::atomic<bool> closeAsked_{false};
};

// While it lives, a wait for an answer on a port record's line made by this thread
// (lCP::AwaitAnswer) ends as soon as stopped() says so: the answer is then taken as not
// come, as after its time-out. An empty function stops nothing.
class AnswerWaitStop {
public:
    explicit AnswerWaitStop(std::function<bool()> stopped);
    ~AnswerWaitStop();
    AnswerWaitStop(const AnswerWaitStop &) = delete;
    AnswerWaitStop &operator=(const AnswerWaitStop &) = delete;
    // This thread's innermost one has a function (Active), and it says stop (Stopped).
    static bool Active();
    static bool Stopped();

private:
    std::function<bool()> stopped_;
    AnswerWaitStop *outer_;
};

// Holds a port record's line for one dialogue; on release applies what another thread
// asked for meanwhile (lCP::Settle).
class LineHold {
public:
    explicit LineHold(lCP &port) : port_(port) { port_.Lock.lock(); }
    LineHold(lCP &port, std::adopt_lock_t) : port_(port) {}
    ~LineHold();
    LineHold(const LineHold &) = delete;
    LineHold &operator=(const LineHold &) = delete;

private:
    lCP &port_;
};

// The 256 port records, index = port number.
class PortTable {
public:
    PortTable();
    lCP &operator[](int index) { return ports_[size_t(index)]; }
    static constexpr int Count = 256;
    // Closes every open context, each at once or as its holder's dialogue ends
    // (lCP::CloseWhenFree): never waits for a line.
    void CloseAll();

private:
    std::array<lCP, Count> ports_;
};

// Names of the COM ports whose device path exists, in port-number order; false when the
// settings cannot be read (the list is empty then).
bool EnumComPorts(QStringList &list, const QString &settingsPath);
// Present USB and ACM serial devices of the given device folder, offered for mapping.
QStringList EnumSerialDevices(const QString &devDir = QStringLiteral("/dev"));
