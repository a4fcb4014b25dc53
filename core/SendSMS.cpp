/*
 * Sends alarm text messages through a GSM modem on a serial line using AT commands in PDU mode.
 * BuildSmsPdus turns a number and text into hex SMS-SUBMIT PDUs, encoded as UCS-2 and split into
 * concatenated parts when the text is long. TComPort opens the configured device, locks it
 * exclusively and puts it in raw mode. It then writes commands and reads until a final result
 * code, a prompt or a deadline. TGsmSms adds logging around opening and sending. One worker thread
 * in SmsQueue takes queued messages one at a time, opens the port for each, sends and closes.
 * StopSmsQueue aborts the running wait and drops what is left.
 */
#include "core/SendSMS.h"
#include "core/SysVars.h"
#include "core/ComPort.h"
#include "platform/IniFile.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Longest answer taken from a modem before it counts as garbage.
constexpr qsizetype kMaxAnswer = 4096;

// Two upper-case hex digits, for example 10 gives "0A"; used for PDU octets.
QString hex2(int v)
{
    return QString::number(v, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// The modem's bytes as a readable log text.
QString printable(const QByteArray &bytes)
{
    QString out;
    // At most 200 bytes are shown; CR and LF appear as escapes so a whole exchange fits on one log
    // line.
    for (unsigned char c : bytes.left(200)) {
        if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c >= 0x20 && c < 0x7F)
            out += QChar(c);
        else
            out += QStringLiteral("\\x") + hex2(c);
    }
    if (bytes.size() > 200)
        out += QStringLiteral("...");
    return out;
}

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

}  // namespace

// Keeps the characters from the first digit 0 to 9 onward. A leading "0" is replaced by "380" and
// a leading "8" by "38"; any other first digit is kept. After that only digits and "+" are kept.
// For example, "(050) 123-45-67" gives "380501234567".
QString SmsNumberDigits(const QString &phone)
{
    QString number;
    bool digits = false;
    for (QChar ch : phone) {
        const char16_t c = ch.unicode();
        if (!digits) {
            if (c == u'0') {
                number = QStringLiteral("380");
                digits = true;
            } else if (c == u'8') {
                number = QStringLiteral("38");
                digits = true;
            } else if (c >= u'1' && c <= u'9') {
                number += QChar(c);
                digits = true;
            }
        } else if (c == u'+' || (c >= u'0' && c <= u'9')) {
            number += QChar(c);
        }
    }
    return number;
}

// Pads an odd count with "F", then swaps each pair. For example, "12345" becomes "12345F" and then
// "2143F5".
QString SmsSemiOctets(const QString &digits)
{
    QString t = digits;
    if (t.size() % 2)
        t += QLatin1Char('F');
    for (qsizetype i = 0; i + 1 < t.size(); i += 2)
        std::swap(t[i], t[i + 1]);
    return t;
}

// Four hex digits per UTF-16 unit, for example "A" gives "0041". A character outside the basic
// plane therefore takes two units.
QString EncodeUcs2Hex(const QString &text)
{
    QString out;
    out.reserve(text.size() * 4);
    for (QChar c : text)
        out += QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
    return out;
}

// On success *pdus holds one PDU per part; on failure *pdus is left unchanged and *error gets the
// cause.
bool BuildSmsPdus(const TSMSMessage &message, int reference, std::vector<SmsPdu> *pdus, QString *error)
{
    auto fail = [&](const QString &cause) {
        if (error)
            *error = cause;
        return false;
    };
    for (QChar c : message.Phone)
        if (c.isLetter())
            return fail(QStringLiteral("the phone number \"%1\" contains letters").arg(message.Phone));
    const QString number = SmsNumberDigits(message.Phone);
    if (number.isEmpty())
        return fail(QStringLiteral("no phone number"));
    // After the first digit a "+" stands in the number; it is no semi-octet.
    if (number.contains(QLatin1Char('+')))
        return fail(QStringLiteral("the phone number \"%1\" has a \"+\" inside").arg(message.Phone));
    if (number.size() > 20)
        return fail(QStringLiteral("the phone number \"%1\" has more than 20 digits").arg(message.Phone));

    // Parts never cut a surrogate pair, so each one shows on its own.
    QStringList parts;
    // A text within kSmsMaxChars goes as one PDU without a header; a longer one is cut into parts
    // of kSmsPartChars.
    if (message.Text.size() <= kSmsMaxChars) {
        parts << message.Text;
    } else {
        for (qsizetype at = 0; at < message.Text.size();) {
            qsizetype n = std::min<qsizetype>(kSmsPartChars, message.Text.size() - at);
            // If the part would end on a high surrogate and more text follows, the part is
            // shortened by one so the pair moves to the next part together.
            if (at + n < message.Text.size() && message.Text.at(at + n - 1).isHighSurrogate())
                --n;
            parts << message.Text.mid(at, n);
            at += n;
        }
        if (parts.size() > kSmsMaxParts)
            return fail(QStringLiteral("the text has %1 characters, more than %2 parts of %3")
                            .arg(message.Text.size())
                            .arg(kSmsMaxParts)
                            .arg(kSmsPartChars));
    }
    const bool concatenated = parts.size() > 1;
    // Address field: the digit count as one octet, the type octet 91, then the semi-octet digits.
    // For example, 12 digits give "0C91" followed by 12 swapped digits.
    const QString address = hex2(int(number.size())) + QStringLiteral("91") + SmsSemiOctets(number);
    std::vector<SmsPdu> out;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Header: information element 00 (concatenation, 8-bit reference) of three octets.
        const QString header = concatenated ? QStringLiteral("050003") + hex2(reference & 0xFF)
                                                  + hex2(int(parts.size())) + hex2(int(i) + 1)
                                            : QString();
        // The length octet counts octets of data. The 6-octet header (12 hex digits) plus 2 octets
        // per UTF-16 unit gives data.size()/2.
        const QString data = header + EncodeUcs2Hex(parts[i]);
        // First octet: SMS-SUBMIT with a relative validity period, 0x40 when a header leads the data.
        const QString p = QStringLiteral("00") + (concatenated ? QStringLiteral("51") : QStringLiteral("11"))
                          + QStringLiteral("00") + address + QStringLiteral("00") + QStringLiteral("08")
                          + QStringLiteral("C1") + hex2(int(data.size() / 2)) + data;
        // Octets leaves out the first "00" octet, as the length given with AT+CMGS requires.
        out.push_back({p, int((p.size() - 2) / 2)});
    }
    *pdus = std::move(out);
    return true;
}

int NextSmsReference()
{
    // Starts from the low byte of the clock so references differ between runs; each call takes the
    // next value, wrapping from 255 to 0.
    static std::atomic<int> next{int(QDateTime::currentMSecsSinceEpoch() & 0xFF)};
    return next.fetch_add(1) & 0xFF;
}

// ---------------------------------------------------------------------------------------

TComPort::TComPort() = default;

TComPort::~TComPort()
{
    if (Handle >= 0)
        ::close(Handle);
}

// Records the cause in LastError and returns false, so callers can write return fail(...).
bool TComPort::fail(const QString &cause)
{
    LastError = cause;
    return false;
}

void TComPort::Log(const QString &text)
{
    if (OnLog)
        OnLog(text);
}

// Reads the port name and timeout anew on each call; a timeout below 1 ms is raised to 1.
bool TComPort::OpenPort()
{
    {
        IniFile ini(SettingsIniPath);
        PortName = ini.ReadString(QStringLiteral("AlarmSMS"), QStringLiteral("AddressCOMport"), QString()).trimmed();
        TimeOut = ini.ReadInteger(QStringLiteral("AlarmSMS"), QStringLiteral("TimeOut"), 100);
    }
    if (TimeOut < 1)
        TimeOut = 1;
    if (Handle >= 0)
        ClosePort();
    if (PortName.isEmpty()) {
        Log(QStringLiteral("  OPEN : Error"));
        return fail(QStringLiteral("no modem port in the settings"));
    }
    DevicePath = ComPortDevicePath(SettingsIniPath, PortName);
    if (DevicePath.isEmpty()) {
        Log(QStringLiteral("  OPEN ") + PortName + QStringLiteral(": Error"));
        return fail(QStringLiteral("the port \"%1\" has no device").arg(PortName));
    }
    const QByteArray path = QFile::encodeName(DevicePath);
    // Non-blocking, so every read and write goes through poll with its own deadline and Abort
    // stays responsive.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        Log(QStringLiteral("  OPEN ") + DevicePath + QStringLiteral(": Error"));
        return fail(QStringLiteral("the port %1 (%2) cannot be opened: %3").arg(PortName, DevicePath, errnoText(e)));
    }
    // The modem is one line: nobody else may talk to it meanwhile.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !::isatty(fd)) {
        // errno is read before close. If flock succeeded but isatty failed, errno does not equal
        // EWOULDBLOCK, so the second message is chosen.
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        Log(QStringLiteral("  OPEN ") + DevicePath + QStringLiteral(": Error"));
        return fail(busy ? QStringLiteral("the port %1 (%2) is in use").arg(PortName, DevicePath)
                         : QStringLiteral("%1 (%2) is no serial port").arg(PortName, DevicePath));
    }
    // Raw 8-bit, no parity, one stop bit, 9600 baud, without hardware or software flow control.
    // VMIN and VTIME of 0 make a read return at once with whatever is buffered.
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
        tio.c_cc[VSTART] = 0x11;
        tio.c_cc[VSTOP] = 0x13;
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    // Raises DTR and RTS; a failure is ignored.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);  // not every line has modem-control wires (a pty has none)
    ::tcflush(fd, TCIOFLUSH);
    // Bytes left from earlier sessions have just been flushed, so the first answer read belongs to
    // the first command.
    Handle = fd;
    Log(QStringLiteral(" OPEN ") + DevicePath + QStringLiteral(": Success"));
    return true;
}

// Logs "CLOSE: Error" when nothing was open, but changes no state.
void TComPort::ClosePort()
{
    if (Handle >= 0) {
        ::close(Handle);  // also drops the lock
        Handle = -1;
        Log(QStringLiteral("CLOSE: Success"));
    } else {
        Log(QStringLiteral("CLOSE: Error"));
    }
}

// Writes the whole command, resuming after partial writes, and logs it with its outcome.
bool TComPort::SendCommand(const QByteArray &command)
{
    auto done = [&](bool ok) {
        Log((ok ? QStringLiteral("WRITE: ") : QStringLiteral("WRITE ERR: ")) + printable(command));
        return ok;
    };
    if (Handle < 0)
        return done(fail(QStringLiteral("the modem port is not open")));
    // The deadline grows with the command's length. For example, a TimeOut of 100 and a 40-byte
    // command give 500 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeOut + 10 * command.size());
    qsizetype sent = 0;
    while (sent < command.size()) {
        const ssize_t n = ::write(Handle, command.constData() + sent, size_t(command.size() - sent));
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return done(fail(QStringLiteral("writing to %1 failed: %2").arg(PortName, errnoText(errno))));
        if (Abort && Abort->load())
            return done(fail(QStringLiteral("writing to %1 was given up: the program is ending").arg(PortName)));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return done(fail(QStringLiteral("writing to %1 timed out").arg(PortName)));
        // Waits at most 50 ms at a time so Abort and the deadline are checked between waits.
        pollfd p{Handle, POLLOUT, 0};
        ::poll(&p, 1, int(std::min<long long>(left, 50)));
    }
    ::tcdrain(Handle);
    return done(true);
}

// Appends incoming bytes to *answer and scans only whole lines not yet checked. A tail after the
// last line feed is checked for the ">" prompt only when acceptPrompt is set. Returns Ok, Error,
// Prompt, Garbage, TimedOut or Failed; every result except Ok and Prompt also sets LastError.
TComPort::Answer TComPort::WaitAnswer(QByteArray *answer, int waitMs, bool acceptPrompt)
{
    if (Handle < 0) {
        fail(QStringLiteral("the modem port is not open"));
        return Answer::Failed;
    }
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::milliseconds(waitMs);
    // Lets each poll round skip the lines already tested, so earlier echo lines are not scanned
    // again.
    qsizetype checked = 0;  // lines before this offset are done
    for (;;) {
        // Final result codes stand on lines of their own; an echo of the command or of
        // the PDU (hex digits only) never looks like one.
        for (;;) {
            const qsizetype end = answer->indexOf('\n', checked);
            if (end < 0)
                break;
            const QByteArray line = answer->mid(checked, end - checked).trimmed();
            checked = end + 1;
            if (line == "OK") {
                Log(QStringLiteral("  READ: ") + printable(*answer));
                return Answer::Ok;
            }
            if (line == "ERROR" || line.startsWith("+CMS ERROR") || line.startsWith("+CME ERROR")) {
                Log(QStringLiteral("  READ: ") + printable(*answer));
                fail(QStringLiteral("the modem answered %1").arg(QString::fromLatin1(line)));
                return Answer::Error;
            }
        }
        if (acceptPrompt && answer->mid(checked).trimmed().startsWith('>')) {
            Log(QStringLiteral("  READ: ") + printable(*answer));
            return Answer::Prompt;
        }
        // More than 4096 bytes without a final result is treated as noise on the line.
        if (answer->size() > kMaxAnswer) {
            fail(QStringLiteral("the modem answered garbage: \"%1\"").arg(printable(*answer)));
            return Answer::Garbage;
        }
        if (Abort && Abort->load()) {
            const QString heard = answer->isEmpty() ? QString() : QStringLiteral(" (heard: \"%1\")").arg(printable(*answer));
            fail(QStringLiteral("the wait for the modem's answer was given up after %1 s: the program is ending%2")
                     .arg(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count())
                     .arg(heard));
            // An abort reports TimedOut and includes the time waited and what was heard.
            return Answer::TimedOut;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            fail(answer->isEmpty() ? QStringLiteral("no answer from the modem within %1 ms").arg(waitMs)
                                   : QStringLiteral("no final answer from the modem within %1 ms: \"%2\"")
                                         .arg(waitMs)
                                         .arg(printable(*answer)));
            return Answer::TimedOut;
        }
        pollfd p{Handle, POLLIN, 0};
        const int r = ::poll(&p, 1, int(std::min<long long>(left, 50)));
        if (r < 0 && errno != EINTR) {
            fail(QStringLiteral("reading from %1 failed: %2").arg(PortName, errnoText(errno)));
            return Answer::Failed;
        }
        if (r > 0) {
            char buf[256];
            const ssize_t n = ::read(Handle, buf, sizeof buf);
            if (n > 0) {
                answer->append(buf, n);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                fail(QStringLiteral("the modem line %1 was closed").arg(PortName));
                return Answer::Failed;
            }
        }
    }
}

bool TComPort::WaitOk(QByteArray *answer)
{
    return WaitAnswer(answer, TimeOut) == Answer::Ok;
}

bool TComPort::SetPduMode()
{
    if (!SendCommand("AT+CMGF=0\r"))
        return false;
    QByteArray answer;
    return WaitOk(&answer);
}

// Every part of one message shares a single reference number, so the receiver can join them.
// Sending stops at the first failing part, and parts already sent stay sent.
bool TComPort::SendSmsPdu(const TSMSMessage &message)
{
    std::vector<SmsPdu> pdus;
    QString error;
    if (!BuildSmsPdus(message, NextSmsReference(), &pdus, &error))
        return fail(error);
    const size_t parts = pdus.size();
    for (size_t i = 0; i < parts; ++i) {
        auto partFailed = [&] {
            if (parts > 1)
                LastError = QStringLiteral("part %1 of %2: ").arg(i + 1).arg(parts) + LastError;
            return false;
        };
        if (!SendCommand("AT+CMGS=" + QByteArray::number(pdus[i].Octets) + '\r'))
            return partFailed();
        QByteArray answer;
        // The PDU may follow only the modem's prompt; bytes sent earlier can be lost.
        const Answer prompt = WaitAnswer(&answer, TimeOut, true);
        if (prompt != Answer::Prompt) {
            // After a timeout or noise the modem may already be taking text, so ESC is sent to
            // leave that state; the result of that write is not checked.
            if (prompt == Answer::TimedOut || prompt == Answer::Garbage)
                SendCommand(QByteArray(1, '\x1B'));  // leave the text input, should it have begun
            LastError = QStringLiteral("no prompt for the message: ") + LastError;
            return partFailed();
        }
        // Ctrl-Z (0x1A) ends the PDU and asks the modem to send it.
        if (!SendCommand(pdus[i].Hex.toLatin1() + '\x1A'))
            return partFailed();
        answer.clear();
        // Delivery to the network can take longer than an ordinary command, so the wait uses the
        // larger of the two timeouts.
        if (WaitAnswer(&answer, std::max(SendTimeOut, TimeOut)) != Answer::Ok)
            return partFailed();
    }
    return true;
}

// ---------------------------------------------------------------------------------------

TGsmSms::~TGsmSms()
{
    if (Handle >= 0)
        ClosePort();
}

// Clears LastError first so that a logged cause belongs to this attempt; "?" stands in the log
// when no port name was configured.
bool TGsmSms::Open()
{
    LastError.clear();
    bool ok = OpenPort() && SetPduMode();
    if (!ok)
        TheAppLog.WriteLoss(QStringLiteral("SendSMS: modem on %1 not ready: %2")
                               .arg(PortName.isEmpty() ? QStringLiteral("?") : PortName, LastError));
    return ok;
}

bool TGsmSms::Send(const TSMSMessage &message)
{
    LastError.clear();
    const bool ok = SendSmsPdu(message);
    if (ok)
        TheAppLog.WriteLog(QStringLiteral("SendSMS: message to %1 sent").arg(message.Phone));
    else
        TheAppLog.WriteLoss(QStringLiteral("SendSMS: message to %1 not sent: %2").arg(message.Phone, LastError));
    return ok;
}

bool TGsmSms::Close()
{
    // Closing a port that never opened is no failure; the open already said why.
    ClosePort();
    return true;
}

// ---------------------------------------------------------------------------------------

namespace {

// One queued message and its callback, which runs on the worker thread.
struct SmsJob {
    TSMSMessage message;
    SmsDone done;
};

class SmsQueue {
public:
    ~SmsQueue() { Stop(); }

    // Starts the worker on the first push, and again on a push after Stop, because Stop joins the
    // thread and leaves it not joinable. The flags are reset before that new thread starts.
    void Push(SmsJob job)
    {
        std::lock_guard<std::mutex> g(lock_);
        jobs_.push_back(std::move(job));
        ++pending_;
        if (!worker_.joinable()) {
            abort_ = false;
            stop_ = false;
            worker_ = std::thread([this] { run(); });
        }
        wake_.notify_one();
    }

    // Setting abort_ makes the job in progress give up its wait soon. Queued jobs are taken out
    // under the lock and reported only after the join, so their callbacks run without holding
    // lock_.
    void Stop()
    {
        std::deque<SmsJob> dropped;
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
            abort_ = true;
            dropped.swap(jobs_);
            wake_.notify_one();
        }
        if (worker_.joinable())
            worker_.join();
        for (SmsJob &j : dropped) {
            const QString cause = QStringLiteral("the program is closing");
            TheAppLog.WriteLoss(QStringLiteral("SendSMS: message to %1 not sent: %2").arg(j.message.Phone, cause));
            // pending_ counts queued jobs plus the one in progress, so every dropped job lowers it
            // here.
            --pending_;
            if (j.done)
                j.done(false, cause);
        }
    }

    int Pending() const { return pending_.load(); }

private:
    void run()
    {
        for (;;) {
            SmsJob job;
            {
                std::unique_lock<std::mutex> g(lock_);
                wake_.wait(g, [this] { return stop_ || !jobs_.empty(); });
                // Stop is checked before taking a job, so after Stop no further job is started.
                if (stop_)
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Each job gets a fresh modem object, so the port is opened, locked and closed around
            // every message and is free between them.
            TGsmSms sms;
            sms.Abort = &abort_;
            bool ok = sms.Open();
            if (ok)
                ok = sms.Send(job.message);
            else
                TheAppLog.WriteLoss(QStringLiteral("SendSMS: message to %1 not sent: %2").arg(job.message.Phone, sms.LastError));
            const QString error = sms.LastError;
            sms.Close();
            // The count is lowered before the callback runs, so a callback that reads PendingSms
            // sees its own job as finished.
            --pending_;
            if (job.done)
                job.done(ok, ok ? QString() : error);
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<SmsJob> jobs_;
    std::thread worker_;
    bool stop_ = false;
    std::atomic<bool> abort_{false};
    std::atomic<int> pending_{0};
};

SmsQueue &theQueue()
{
    // Built on first use; at program end its destructor calls Stop, which joins the worker.
    static SmsQueue queue;
    return queue;
}

}  // namespace

bool QueueAlarmSms(const TSMSMessage &message, SmsDone done)
{
    // A message that cannot go out never opens the line.
    std::vector<SmsPdu> pdus;
    QString error;
    // Reference 0 only matters for this check; the PDUs are built again with a real reference when
    // the job is sent.
    if (!BuildSmsPdus(message, 0, &pdus, &error)) {
        TheAppLog.WriteLoss(QStringLiteral("SendSMS: message to \"%1\" skipped: %2").arg(message.Phone, error));
        return false;
    }
    theQueue().Push({message, std::move(done)});
    return true;
}

int PendingSms()
{
    return theQueue().Pending();
}

void StopSmsQueue()
{
    theQueue().Stop();
}
