#include "core/ComPort.h"
#include "core/Modbus.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "platform/SerialProbe.h"

#include <QDir>
#include <QFileInfo>

#include <modbus/modbus.h>
#include <modbus/modbus-rtu.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The contexts of the port records, for the calls the library makes right before each
// request goes out and right after (it has no room for a pointer of ours).
std::mutex contextsLock;
std::map<modbus_t *, lCP *> contexts;

void aroundSend(modbus_t *ctx, int on)
{
    lCP *port = nullptr;
    {
        std::lock_guard<std::mutex> hold(contextsLock);
        const auto found = contexts.find(ctx);
        port = found != contexts.end() ? found->second : nullptr;
    }
    if (!port)
        return;
    // The library also calls it when the context is set up (on = 0), with no request out.
    thread_local modbus_t *sending = nullptr;
    if (on) {
        sending = ctx;
        port->ReadAwayBeforeSend();
    } else if (sending == ctx) {
        sending = nullptr;
        port->AwaitAnswer();
    }
}

thread_local AnswerWaitStop *currentStop = nullptr;

enum class LineWait { Bytes, Quiet, Gone };

// Waits until fd has bytes to read (Bytes), until passes or this thread's wait stop says
// so (Quiet), or the line goes away (Gone). Bytes already there are found even when until
// has passed.
LineWait waitReadable(int fd, std::chrono::steady_clock::time_point until)
{
    using Clock = std::chrono::steady_clock;
    // A stop is looked at in short steps while nothing comes.
    constexpr std::chrono::milliseconds kStopStep(20);
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point end = std::max(now, until);
        if (AnswerWaitStop::Active())
            end = std::min(end, now + kStopStep);
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - now).count();
        const timespec wait{time_t(left / 1000000000), long(left % 1000000000)};
        pollfd pf{fd, POLLIN, 0};
        const int r = ::ppoll(&pf, 1, &wait, nullptr);
        if (r > 0)
            return (pf.revents & POLLIN) ? LineWait::Bytes : LineWait::Gone;
        if (r < 0 && errno != EINTR)
            return LineWait::Gone;
        if (AnswerWaitStop::Stopped() || Clock::now() >= until)
            return LineWait::Quiet;
    }
}

// The length of an RTU answer frame as the library reads it, from what of it has come
// (at least its address): its function code gives the fields after it, a read's byte
// count its data; the CRC ends it.
int answerLength(const uint8_t *frame, int have)
{
    if (have < 2)
        return 2;
    const int function = frame[1];
    int meta = 1;  // a byte count, or an exception code
    switch (function) {
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        meta = 4;
        break;
    case MODBUS_FC_MASK_WRITE_REGISTER:
        meta = 6;
        break;
    default:
        break;
    }
    if (have < 2 + meta)
        return 2 + meta;
    const bool counted = function <= MODBUS_FC_READ_INPUT_REGISTERS || function == MODBUS_FC_REPORT_SLAVE_ID
                         || function == MODBUS_FC_WRITE_AND_READ_REGISTERS;
    return std::min(2 + meta + (counted ? frame[2] : 0) + 2, MODBUS_RTU_MAX_ADU_LENGTH);
}

// The bytes end with the CRC of those before them: a whole frame.
bool crcEnds(const uint8_t *frame, int length)
{
    return length >= 4 && Crc16Modbus(frame, length - 2) == uint16_t(frame[length - 2] | (frame[length - 1] << 8));
}

}  // namespace

AnswerWaitStop::AnswerWaitStop(std::function<bool()> stopped) : stopped_(std::move(stopped)), outer_(currentStop)
{
    currentStop = this;
}

AnswerWaitStop::~AnswerWaitStop()
{
    currentStop = outer_;
}

bool AnswerWaitStop::Active()
{
    return currentStop && currentStop->stopped_;
}

bool AnswerWaitStop::Stopped()
{
    return Active() && currentStop->stopped_();
}

namespace {

// What a probe of the line found, in the language's words.
QString lineStateText(SerialProbe::State state)
{
    using S = SerialProbe::State;
    const char *key = "MsgLineFree";
    switch (state) {
    case S::Free: key = "MsgLineFree"; break;
    case S::Busy: key = "MsgLineBusy"; break;
    case S::Missing: key = "MsgLineMissing"; break;
    case S::Denied: key = "MsgLineDenied"; break;
    case S::Left: key = "MsgLineLeft"; break;
    }
    return LangText(QStringLiteral("ComLine"), QString::fromLatin1(key), SerialProbe::Describe(state));
}

constexpr int kBauds[] = {110,    300,    600,    1200,   2400,   4800,   9600,   14400,  19200,  38400,
                          56000,  57600,  115200, 128000, 153600, 230400, 250000, 256000, 460800, 500000,
                          512000, 600000, 750000, 921600, 1000000, 1500000, 2000000, 3000000};

// The rates libmodbus 3.1 maps to a termios speed on Linux.
constexpr int kModbusBauds[] = {110,    300,    600,    1200,   2400,    4800,    9600,    19200,
                                38400,  57600,  115200, 230400, 460800,  500000,  576000,  921600,
                                1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

}  // namespace

const QStringList &ComPortSettings::BaudRateTexts()
{
    static const QStringList texts = [] {
        QStringList l{QStringLiteral("Custom")};
        for (int b : kBauds)
            l << QString::number(b);
        return l;
    }();
    return texts;
}

QString ComPortSettings::BaudRateText(int baud)
{
    for (int b : kBauds)
        if (b == baud)
            return QString::number(b);
    return QStringLiteral("Custom");
}

QString ComPortSettings::StopBitsText(StopBitsKind s)
{
    switch (s) {
    case StopBitsKind::OnePointFive: return QStringLiteral("1.5");
    case StopBitsKind::Two: return QStringLiteral("2");
    default: return QStringLiteral("1");
    }
}

QString ComPortSettings::ParityText(ParityKind p)
{
    switch (p) {
    case ParityKind::Odd: return QStringLiteral("Odd");
    case ParityKind::Even: return QStringLiteral("Even");
    case ParityKind::Mark: return QStringLiteral("Mark");
    case ParityKind::Space: return QStringLiteral("Space");
    default: return QStringLiteral("None");
    }
}

int ComPortSettings::BaudRateFromText(const QString &text)
{
    if (text.compare(QStringLiteral("Custom"), Qt::CaseInsensitive) == 0)
        return 57600;
    for (int b : kBauds)
        if (text.trimmed() == QString::number(b))
            return b;
    return 9600;
}

ComPortSettings::StopBitsKind ComPortSettings::StopBitsFromText(const QString &text)
{
    if (text == QLatin1String("1.5"))
        return StopBitsKind::OnePointFive;
    if (text == QLatin1String("2"))
        return StopBitsKind::Two;
    return StopBitsKind::One;
}

int ComPortSettings::DataBitsFromText(const QString &text)
{
    for (int d = 5; d <= 8; ++d)
        if (text == QString::number(d))
            return d;
    return 8;
}

ComPortSettings::ParityKind ComPortSettings::ParityFromText(const QString &text)
{
    for (ParityKind p : {ParityKind::None, ParityKind::Odd, ParityKind::Even, ParityKind::Mark, ParityKind::Space})
        if (text.compare(ParityText(p), Qt::CaseInsensitive) == 0)
            return p;
    return ParityKind::None;
}

bool ModbusCanSetBaud(int baud)
{
    for (int b : kModbusBauds)
        if (b == baud)
            return true;
    return false;
}

int ComPortNumberOf(const QString &portName)
{
    if (!portName.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return -1;
    const QString digits = portName.mid(3);
    if (digits.isEmpty())
        return 0;
    bool ok = false;
    const int n = digits.toInt(&ok);
    if (!ok || n < 0)
        return -1;
    return n;
}

namespace {

QString devicePathIn(const IniFile &ini, const QString &portName)
{
    const int n = ComPortNumberOf(portName);
    if (n < 0 || n >= PortTable::Count)
        return {};
    const QString section = QStringLiteral("COM%1").arg(n);
    const QString mapped = ini.ReadString(section, QStringLiteral("Device"), QString()).trimmed();
    if (!mapped.isEmpty())
        return mapped;
    if (n >= 1)
        return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    return {};
}

}  // namespace

QString ComPortDevicePath(const QString &settingsPath, const QString &portName)
{
    IniFile ini(settingsPath);
    return devicePathIn(ini, portName);
}

lCP::~lCP()
{
    CloseContext();
}

int64_t WaitIntervalTimeoutUs(int waitIntervalMs)
{
    if (waitIntervalMs > 0)
        return int64_t(waitIntervalMs) * 1000;
    // Read once from a context that was never connected: what the library gives.
    static const int64_t libraryDefault = [] {
        uint32_t sec = 0, usec = 500000;
        if (modbus_t *probe = modbus_new_tcp("127.0.0.1", 502)) {
            modbus_get_response_timeout(probe, &sec, &usec);
            modbus_free(probe);
        }
        return int64_t(sec) * 1000000 + usec;
    }();
    return libraryDefault;
}

bool SetWaitInterval(modbus_t *ctx, int waitIntervalMs)
{
    const int64_t us = WaitIntervalTimeoutUs(waitIntervalMs);
    return ctx && modbus_set_response_timeout(ctx, uint32_t(us / 1000000), uint32_t(us % 1000000)) != -1;
}

void lCP::SetIndex(int index)
{
    ComPort.Port = QStringLiteral("COM%1").arg(index);
}

namespace {

// The port's section read over base (its values the defaults).
bool readSection(const QString &settingsPath, ComLineSettings &line)
{
    try {
        IniFile ini(settingsPath);
        ComPortSettings &port = line.ComPort;
        const QString s = port.Port;
        const QString baud = ini.ReadString(s, QStringLiteral("BaudRate"), ComPortSettings::BaudRateText(port.BaudRate));
        port.BaudRate = ComPortSettings::BaudRateFromText(baud);
        const QString stop = ini.ReadString(s, QStringLiteral("StopBits"), ComPortSettings::StopBitsText(port.StopBits));
        // "1.5" stop bits cannot be set on the line; it is held as one stop bit.
        port.StopBits = stop == QLatin1String("1.5") ? ComPortSettings::StopBitsKind::One
                                                     : ComPortSettings::StopBitsFromText(stop);
        port.DataBits = ComPortSettings::DataBitsFromText(
            ini.ReadString(s, QStringLiteral("DataBits"), QString::number(port.DataBits)));
        port.Parity = ComPortSettings::ParityFromText(
            ini.ReadString(s, QStringLiteral("Parity"), ComPortSettings::ParityText(port.Parity)));
        line.KeepPortOpen = ini.ReadBool(s, QStringLiteral("KeepPortOpen"), line.KeepPortOpen);
        line.ASDelay = ini.ReadInteger(s, QStringLiteral("ASDelay"), line.ASDelay);
        line.BSDelay = ini.ReadInteger(s, QStringLiteral("BSDelay"), line.BSDelay);
        line.DevicePath = devicePathIn(ini, s);
        return true;
    } catch (const std::exception &) {
        TheAppLog.WriteLog(QStringLiteral("lCP::LoadSettings(). Unknown error."));
        return false;
    }
}

}  // namespace

bool ComLineSettings::operator==(const ComLineSettings &o) const
{
    return ComPort.Port == o.ComPort.Port && ComPort.BaudRate == o.ComPort.BaudRate && ComPort.DataBits == o.ComPort.DataBits
           && ComPort.StopBits == o.ComPort.StopBits && ComPort.Parity == o.ComPort.Parity && KeepPortOpen == o.KeepPortOpen
           && ASDelay == o.ASDelay && BSDelay == o.BSDelay && DevicePath == o.DevicePath;
}

ComLineSettings lCP::fields() const
{
    return {ComPort, KeepPortOpen, ASDelay, BSDelay, DevicePath};
}

void lCP::LoadSettings(const QString &settingsPath)
{
    ComLineSettings line = Settings();
    if (!readSection(settingsPath, line))
        return;
    std::lock_guard<std::mutex> hold(settingsLock_);
    pending_.reset();
    ComPort = line.ComPort;
    KeepPortOpen = line.KeepPortOpen;
    ASDelay = line.ASDelay;
    BSDelay = line.BSDelay;
    DevicePath = line.DevicePath;
}

ComLineSettings lCP::Settings() const
{
    std::lock_guard<std::mutex> hold(settingsLock_);
    return pending_ ? *pending_ : fields();
}

void lCP::Change(const ComLineSettings &s)
{
    {
        std::lock_guard<std::mutex> hold(settingsLock_);
        pending_ = std::make_unique<ComLineSettings>(s);
    }
    tryApplyPending();
}

void lCP::Reload(const QString &settingsPath)
{
    ComLineSettings line = Settings();
    if (readSection(settingsPath, line))
        Change(line);
}

void lCP::CloseWhenFree()
{
    closeAsked_.store(true);
    tryApplyPending();
}

void lCP::applyPending()
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(settingsLock_);
        if (pending_) {
            // The line is made anew only for settings that differ from its own.
            changed = !(*pending_ == fields());
            ComPort = pending_->ComPort;
            KeepPortOpen = pending_->KeepPortOpen;
            ASDelay = pending_->ASDelay;
            BSDelay = pending_->BSDelay;
            DevicePath = pending_->DevicePath;
            pending_.reset();
        }
    }
    if (closeAsked_.exchange(false) || changed)
        CloseContext();
}

void lCP::tryApplyPending()
{
    // The holder of the line applies it as its dialogue ends; whoever finds the line free
    // applies it now. The holder looks again after letting go, so a request made between
    // its look and its release is not left waiting for the next dialogue.
    if (Lock.try_lock()) {
        applyPending();
        Lock.unlock();
    }
}

void lCP::Settle()
{
    restoreLine();
    applyPending();
}

LineHold::~LineHold()
{
    port_.Settle();
    port_.Lock.unlock();
    // Asked for after Settle looked: applied now unless another holder took the line (it
    // applies it as it lets go).
    port_.tryApplyPending();
}

void lCP::SaveSettings(const QString &settingsPath) const
{
    try {
        IniFile ini(settingsPath);
        const ComLineSettings line = Settings();
        const ComPortSettings &port = line.ComPort;
        const QString s = port.Port;
        ini.WriteString(s, QStringLiteral("BaudRate"), ComPortSettings::BaudRateText(port.BaudRate));
        ini.WriteString(s, QStringLiteral("StopBits"), ComPortSettings::StopBitsText(port.StopBits));
        ini.WriteString(s, QStringLiteral("DataBits"), QString::number(port.DataBits));
        ini.WriteString(s, QStringLiteral("Parity"), ComPortSettings::ParityText(port.Parity));
        ini.WriteBool(s, QStringLiteral("KeepPortOpen"), line.KeepPortOpen);
        ini.WriteInteger(s, QStringLiteral("ASDelay"), line.ASDelay);
        ini.WriteInteger(s, QStringLiteral("BSDelay"), line.BSDelay);
        if (!ini.UpdateFile())
            TheAppLog.WriteLog(QStringLiteral("lCP::SaveSettings(). Unknown error."));
    } catch (const std::exception &) {
        TheAppLog.WriteLog(QStringLiteral("lCP::SaveSettings(). Unknown error."));
    }
}

bool lCP::LineParams(ModbusLineParams &out, QString *why) const
{
    auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    const ComLineSettings line = Settings();
    const ComPortSettings &ComPort = line.ComPort;
    out.Device = line.DevicePath.toLocal8Bit();
    out.Baud = ComPort.BaudRate;
    out.DataBits = ComPort.DataBits;
    out.StopBits = ComPort.StopBits == ComPortSettings::StopBitsKind::Two ? 2 : 1;
    out.Parity = ComPortSettings::ParityText(ComPort.Parity).at(0).toLatin1();
    if (out.Device.isEmpty())
        return refuse(QStringLiteral("%1 has no device").arg(ComPort.Port));
    if (!ModbusCanSetBaud(out.Baud))
        return refuse(QStringLiteral("%1: baud rate %2 cannot be set").arg(ComPort.Port).arg(out.Baud));
    if (out.Parity != 'N' && out.Parity != 'E' && out.Parity != 'O')
        return refuse(QStringLiteral("%1: parity %2 cannot be set").arg(ComPort.Port, ComPortSettings::ParityText(ComPort.Parity)));
    return true;
}

void lCP::CloseContext()
{
    if (Context) {
        restoreLine();  // the context closes its line, not the relay
        // The exclusive mode belongs to the line, not to our descriptor: left set, it would
        // shut everyone else out after we are gone (a pseudo-terminal outlives us).
        if (exclusive_ && lineFd_ >= 0)
            ::ioctl(lineFd_, TIOCNXCL);
        {
            std::lock_guard<std::mutex> hold(contextsLock);
            contexts.erase(Context);
        }
        modbus_close(Context);  // closing the descriptor drops our lock on the line
        modbus_free(Context);
        Context = nullptr;
    }
    for (int &end : relay_) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
    relayed_ = false;
    lineFd_ = -1;
    exclusive_ = false;
    Opened = false;
}

bool lCP::OpenContext(QString *why, OpenFailure *failure)
{
    auto fail = [&](OpenFailure f, const QString &reason) {
        if (why)
            *why = reason;
        if (failure)
            *failure = f;
        return false;
    };
    if (failure)
        *failure = OpenFailure::None;
    applyPending();
    if (Opened && Context)
        return true;
    CloseContext();
    ModbusLineParams p;
    QString reason;
    if (!LineParams(p, &reason))
        return fail(OpenFailure::Line, reason);
    const auto refused = [&](SerialProbe::State state) {
        return fail(OpenFailure::Connect,
                    QStringLiteral("%1 (%2) %3").arg(ComPort.Port, DevicePath, lineStateText(state)));
    };
    // Asked before the line is opened: opening sets its speed and framing under the feet
    // of the program that holds it.
    const SerialProbe::State state = SerialProbe::Probe(DevicePath);
    if (state != SerialProbe::State::Free)
        return refused(state);
    Context = modbus_new_rtu(p.Device.constData(), p.Baud, p.Parity, p.DataBits, p.StopBits);
    if (!Context)
        return fail(OpenFailure::Context, QStringLiteral("%1: no Modbus context (%2)")
                                              .arg(ComPort.Port, QString::fromLocal8Bit(modbus_strerror(errno))));
    if (modbus_connect(Context) == -1) {
        const int err = errno;
        modbus_free(Context);
        Context = nullptr;
        return refused(SerialProbe::RefusedOpen(DevicePath, err));
    }
    // Taken for this program alone; a holder that came between the probe and the open
    // keeps its line.
    lineFd_ = modbus_get_socket(Context);
    const int fd = lineFd_;
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        CloseContext();
        return refused(SerialProbe::State::Busy);
    }
    exclusive_ = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0;
    // The library's calls around each send (meant for the RTS line, which it then leaves
    // alone) read away what began before the request, and after it wait for the answer of
    // the unit asked, past frames of other units.
    {
        std::lock_guard<std::mutex> hold(contextsLock);
        contexts[Context] = this;
    }
    if (::pipe2(relay_, O_CLOEXEC | O_NONBLOCK) != 0) {
        relay_[0] = relay_[1] = -1;
        TheAppLog.WriteLog(LangText(QStringLiteral("ComLine"), QStringLiteral("MsgNoAnswerPipe"),
                                    QStringLiteral("%1: no pipe for the answers (%2): a frame of another device "
                                                   "during a dialogue is refused as its answer"))
                               .arg(ComPort.Port, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (modbus_rtu_set_custom_rts(Context, aroundSend) == -1 || modbus_rtu_set_rts_delay(Context, 0) == -1
        || modbus_rtu_set_rts(Context, MODBUS_RTU_RTS_UP) == -1)
        TheAppLog.WriteLog(LangText(QStringLiteral("ComLine"), QStringLiteral("MsgNoSendCalls"),
                                    QStringLiteral("%1: no calls around a request (%2): a frame begun before it is "
                                                   "read away only by the pause before it, and a frame of another "
                                                   "device during a dialogue is refused as its answer"))
                               .arg(ComPort.Port, QString::fromLocal8Bit(modbus_strerror(errno))));
    Opened = true;
    return true;
}

int lCP::QuietUs() const
{
    const int baud = std::max(ComPort.BaudRate, 1);
    if (baud > 19200)
        return 1750;
    // A character of 8 data bits takes at most 11 bit times (start, parity, two stops).
    return int(std::ceil(3.5 * 11 * 1e6 / baud));
}

int lCP::Drain(int quietMs)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::microseconds;
    if (!Context)
        return 0;
    restoreLine();
    const int fd = lineFd_;
    const bool afterTimeOut = lateUntil_ != std::chrono::steady_clock::time_point{};
    int drained = 0;
    int first = -1;
    if (fd >= 0) {
        const microseconds quiet(std::max<int64_t>(int64_t(quietMs) * 1000, QuietUs()));
        const microseconds frameQuiet(QuietUs());
        const Clock::time_point start = Clock::now();
        // A line that never falls quiet (noise on it) is not waited on for ever: the
        // request then goes out and its answer is judged by its checks.
        const Clock::time_point giveUp = std::max(start, lateUntil_) + std::chrono::seconds(1);
        Clock::time_point last = start;
        unsigned char scratch[256];
        for (;;) {
            const Clock::time_point now = Clock::now();
            // Nothing came yet: the late answer may still come until the device's wait
            // interval is over. Once its bytes came, the silence that ends a frame says it
            // is whole.
            const Clock::time_point until =
                std::min(drained > 0 ? std::max(last + frameQuiet, start + quiet) : std::max(last + quiet, lateUntil_), giveUp);
            if (now >= until)
                break;
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
            const timespec wait{time_t(left / 1000000000), long(left % 1000000000)};
            pollfd pf{fd, POLLIN, 0};
            const int r = ::ppoll(&pf, 1, &wait, nullptr);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (r == 0)
                continue;  // quiet so far
            if (!(pf.revents & POLLIN))
                break;  // the line went away: nothing more comes
            const ssize_t n = ::read(fd, scratch, sizeof scratch);
            if (n > 0) {
                if (drained == 0)
                    first = scratch[0];
                drained += int(n);
                last = Clock::now();
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                break;
            }
        }
    }
    lateUntil_ = {};
    if (drained > 0)
        NoteStray(drained, first);
    else if (!afterTimeOut)
        watching_ = false;
    return drained;
}

int lCP::ReadAwayBeforeSend()
{
    using Clock = std::chrono::steady_clock;
    restoreLine();  // the request goes out on the line
    const int fd = Context ? lineFd_ : -1;
    if (fd < 0)
        return 0;
    const std::chrono::microseconds frameQuiet(QuietUs());
    // Bounded as Drain is: a line that never falls quiet does not hold the request back.
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(1);
    unsigned char scratch[256];
    int read = 0;
    int first = -1;
    for (;;) {
        // Nothing waits: the request goes out at once. Once bytes came, the frame they
        // began is read to its end (the silence that ends a frame).
        const Clock::time_point now = Clock::now();
        if (read > 0 && now >= giveUp)
            break;
        const auto left = read > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(frameQuiet).count() : 0;
        const timespec wait{time_t(left / 1000000000), long(left % 1000000000)};
        pollfd pf{fd, POLLIN, 0};
        const int r = ::ppoll(&pf, 1, &wait, nullptr);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || !(pf.revents & POLLIN))
            break;
        const ssize_t n = ::read(fd, scratch, sizeof scratch);
        if (n > 0) {
            if (read == 0)
                first = scratch[0];
            read += int(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    if (read > 0)
        NoteStray(read, first);
    return read;
}

void lCP::AwaitAnswer()
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::microseconds;
    using std::chrono::seconds;
    if (!Context || lineFd_ < 0 || relay_[0] < 0 || relayed_)
        return;
    const int asked = modbus_get_slave(Context);
    uint32_t sec = 0, usec = 0, byteSec = 0, byteUsec = 0;
    modbus_get_response_timeout(Context, &sec, &usec);
    modbus_get_byte_timeout(Context, &byteSec, &byteUsec);
    const Clock::time_point deadline = Clock::now() + seconds(sec) + microseconds(usec);
    const microseconds frameQuiet(QuietUs());
    // Each byte of a frame comes within the library's byte time-out of the one before;
    // without one the frame has until the answer's time-out.
    const auto byteGapEnd = [&] {
        return byteSec || byteUsec ? Clock::now() + seconds(byteSec) + microseconds(byteUsec) : deadline;
    };
    uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
    int len = 0;
    // Reads until the frame holds want bytes; Quiet when the gap after a byte passed first.
    // gapEnd gives the end of the wait for the next byte from what has come.
    const auto readTo = [&](int want, const std::function<Clock::time_point()> &gapEnd) {
        while (len < want) {
            const LineWait w = waitReadable(lineFd_, gapEnd());
            if (w != LineWait::Bytes)
                return w;
            const ssize_t n = ::read(lineFd_, frame + len, size_t(want - len));
            if (n > 0)
                len += int(n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                return LineWait::Gone;
        }
        return LineWait::Bytes;
    };
    bool handOver = false;
    for (;;) {
        const LineWait first = waitReadable(lineFd_, deadline);
        if (first == LineWait::Gone)
            return;  // the library meets the line's end itself
        if (first == LineWait::Quiet)
            break;  // no answer in time
        len = 0;
        // Read as the library reads a frame; one of another unit may also end earlier, when
        // its bytes so far are whole and the line falls quiet (another master's request,
        // shorter than an answer of its function).
        const bool any = asked == MODBUS_BROADCAST_ADDRESS;
        const auto gap = [&] {
            const bool foreign = !any && len > 0 && frame[0] != asked;
            return foreign && crcEnds(frame, len) ? Clock::now() + frameQuiet : byteGapEnd();
        };
        LineWait w = LineWait::Bytes;
        for (int want = answerLength(frame, len); len < want && w == LineWait::Bytes; want = answerLength(frame, len))
            w = readTo(want, gap);
        if (w == LineWait::Gone)
            return;
        if (any || frame[0] == asked) {
            handOver = true;
            break;
        }
        if (!crcEnds(frame, len) && len == answerLength(frame, len)) {
            // Not whole at the length its function gives: a frame of another kind, read to
            // the silence that ends it.
            if (readTo(MODBUS_RTU_MAX_ADU_LENGTH, [&] { return Clock::now() + frameQuiet; }) == LineWait::Gone)
                return;
        }
        if (!crcEnds(frame, len)) {
            handOver = true;  // nobody's whole frame: judged by the library as it came
            break;
        }
        NoteStray(len, frame[0]);
    }
    if (handOver && ::write(relay_[1], frame, size_t(len)) != len)
        return;  // cannot happen to an empty pipe: the library reads the line as it is
    // The library reads the answer found (or, when none came in time, finds none) at once.
    modbus_get_response_timeout(Context, &savedTimeOut_[0], &savedTimeOut_[1]);
    modbus_get_byte_timeout(Context, &savedByteTimeOut_[0], &savedByteTimeOut_[1]);
    modbus_set_socket(Context, relay_[0]);
    modbus_set_response_timeout(Context, 0, 1);
    modbus_set_byte_timeout(Context, 0, 1);
    relayed_ = true;
}

void lCP::restoreLine()
{
    if (!relayed_)
        return;
    relayed_ = false;
    unsigned char rest[MODBUS_RTU_MAX_ADU_LENGTH];
    int left = 0;
    int first = -1;
    for (;;) {
        const ssize_t n = ::read(relay_[0], rest, sizeof rest);
        if (n <= 0)
            break;
        if (left == 0)
            first = rest[0];
        left += int(n);
    }
    if (Context) {
        modbus_set_socket(Context, lineFd_);
        // A time-out the caller set meanwhile is its own.
        uint32_t sec = 0, usec = 0;
        modbus_get_response_timeout(Context, &sec, &usec);
        if (sec == 0 && usec == 1)
            modbus_set_response_timeout(Context, savedTimeOut_[0], savedTimeOut_[1]);
        modbus_get_byte_timeout(Context, &sec, &usec);
        if (sec == 0 && usec == 1)
            modbus_set_byte_timeout(Context, savedByteTimeOut_[0], savedByteTimeOut_[1]);
    }
    if (left > 0)
        NoteStray(left, first);
}

bool lCP::Address(int unit, int waitIntervalMs)
{
    return Context && SetWaitInterval(Context, waitIntervalMs) && modbus_set_slave(Context, unit) != -1;
}

DialogueEnd DialogueEndOf(bool ok, int err)
{
    if (ok)
        return DialogueEnd::Answered;
    switch (err) {
    case ETIMEDOUT:
        return DialogueEnd::TimedOut;
    case EMBBADCRC:
    case EMBBADDATA:
    case EMBBADSLAVE:
    case EMBBADEXC:
        return DialogueEnd::Refused;
    default:
        return DialogueEnd::Failed;
    }
}

void lCP::NoteStray(int bytes, int unit)
{
    watching_ = true;
    // A first byte that is no bus address names nobody (noise).
    if (unit < 1 || unit > 247)
        return;
    bool late = false, say = false;
    int waitMs = 0;
    {
        std::lock_guard<std::mutex> hold(countsLock_);
        LineUnitCounts &c = units_[unit];
        const auto timedOut = timedOutWaitMs_.find(unit);
        late = timedOut != timedOutWaitMs_.end();
        if (late) {
            waitMs = timedOut->second;
            c.LateBytes += bytes;
            ++c.LateTimes;
            inTimeSince_.erase(unit);
            say = !c.LateWarned;
            c.LateWarned = true;
        } else {
            c.StrayBytes += bytes;
            ++c.StrayTimes;
            say = !c.StrayWarned;
            c.StrayWarned = true;
        }
    }
    if (!say)
        return;
    // A late answer is mended by a longer wait interval; a frame after an answer in time
    // is not (a device that repeats its answers, another master): a copy that comes
    // before the next request is read away, so the pause before a request helps there.
    if (late)
        TheAppLog.WriteLoss(LangText(QStringLiteral("ComLine"), QStringLiteral("MsgLateBytes"),
                                     QStringLiteral("%1: the device at bus address %2 answers later than its wait "
                                                    "interval (%3 ms); its values may be read wrongly, or under "
                                                    "another register, until the wait interval is raised"))
                                .arg(ComPort.Port)
                                .arg(unit)
                                .arg(waitMs));
    else
        TheAppLog.WriteLoss(LangText(QStringLiteral("ComLine"), QStringLiteral("MsgStrayFrame"),
                                     QStringLiteral("%1: the device at bus address %2 sent a frame after it had "
                                                    "answered; it was read away. A device that repeats its answers "
                                                    "cannot always be told from its next answer: its values may "
                                                    "land under another register. Raise the port's \"Wait before "
                                                    "sending, ms\" above the time from an answer to its copy; a "
                                                    "longer wait interval does not help"))
                                .arg(ComPort.Port)
                                .arg(unit));
}

DialogueEnd lCP::NoteDialogue(int unit, int waitIntervalMs, bool ok, int err)
{
    const DialogueEnd end = DialogueEndOf(ok, err);
    std::lock_guard<std::mutex> hold(countsLock_);
    if (end == DialogueEnd::TimedOut)
        timedOutWaitMs_[unit] = int(WaitIntervalTimeoutUs(waitIntervalMs) / 1000);
    else if (end != DialogueEnd::Failed)
        timedOutWaitMs_.erase(unit);
    switch (end) {
    case DialogueEnd::TimedOut: {
        // Only an answer not yet come may still come: a wrong one (an exception, a bad
        // check) came whole, and a request the library refused never went out.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::microseconds(WaitIntervalTimeoutUs(waitIntervalMs));
        lateUntil_ = std::max(lateUntil_, until);
        watching_ = true;
        inTimeSince_.erase(unit);
        break;
    }
    case DialogueEnd::Refused:
        ++units_[unit].Refused;
        inTimeSince_.erase(unit);
        break;
    case DialogueEnd::Answered: {
        // A late warning is taken back once the device has answered in time for a while.
        const auto now = std::chrono::steady_clock::now();
        const auto since = inTimeSince_.emplace(unit, now).first->second;
        auto found = units_.find(unit);
        if (found != units_.end() && found->second.LateWarned && now - since >= LateForgiven) {
            found->second.LateWarned = false;
            inTimeSince_.erase(unit);
        }
        break;
    }
    case DialogueEnd::Failed:
        break;
    }
    return end;
}

bool lCP::Dialogue(int unit, int waitIntervalMs, const std::function<bool(modbus_t *)> &fn, int quietMs, QString *why)
{
    LineHold line(*this);
    if (!OpenContext(why) || !Address(unit, waitIntervalMs))
        return false;
    // Only an answer to this dialogue's request may be taken.
    Drain(quietMs);
    errno = 0;
    const bool ok = fn(Context);
    NoteDialogue(unit, waitIntervalMs, ok, errno);
    return ok;
}

bool lCP::AnswersLate(int unit) const
{
    std::lock_guard<std::mutex> hold(countsLock_);
    const auto found = units_.find(unit);
    return found != units_.end() && found->second.LateWarned;
}

LineUnitCounts lCP::Counts(int unit) const
{
    std::lock_guard<std::mutex> hold(countsLock_);
    const auto found = units_.find(unit);
    return found != units_.end() ? found->second : LineUnitCounts{};
}

PortTable::PortTable()
{
    for (int i = 0; i < Count; ++i)
        ports_[size_t(i)].SetIndex(i);
}

void PortTable::CloseAll()
{
    for (lCP &p : ports_)
        p.CloseWhenFree();
}

bool EnumComPorts(QStringList &list, const QString &settingsPath)
{
    list.clear();
    IniFile ini(settingsPath);
    for (int n = 0; n < PortTable::Count; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        const QString path = devicePathIn(ini, name);
        if (!path.isEmpty() && QFileInfo::exists(path))
            list << name;
    }
    return true;
}

QStringList EnumSerialDevices(const QString &devDir)
{
    QStringList out;
    const QDir dir(devDir);
    const QStringList names = dir.entryList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")},
                                            QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &n : names)
        out << dir.absoluteFilePath(n);
    return out;
}
