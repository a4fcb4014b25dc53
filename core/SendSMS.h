#pragma once

// Alarm SMS through a GSM modem on a serial line: AT commands in PDU mode, the text in
// UCS-2 so that Cyrillic arrives intact. The modem's port and its answer time-out come
// from the section "AlarmSMS" of Settings.ini. A TGsmSms serves one message; callers
// on the user-interface thread or a polling worker hand messages to QueueAlarmSms,
// whose worker sends them one after another.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

struct TSMSMessage {
    QString Phone;  // as typed, e.g. +38(050)987-6543
    QString Text;
};

// At most this many UTF-16 units fit one UCS-2 SMS (140 octets of user data). A longer
// text goes out as a concatenated message: parts of at most kSmsPartChars units behind a
// user-data header of six octets, at most kSmsMaxParts of them.
constexpr int kSmsMaxChars = 70;
constexpr int kSmsPartChars = 67;
constexpr int kSmsMaxParts = 255;

// The destination digits of a typed number: "+" and other non-digits are skipped; a
// number typed from its leading 0, or from an 8 before that 0, gets the country code
// 380 in front: +38(050)987-6543, 0509876543 and 80509876543 all give 380509876543.
QString SmsNumberDigits(const QString &phone);
// Semi-octets of the digits: an "F" filler for an odd count, then each pair swapped.
QString SmsSemiOctets(const QString &digits);
// Each UTF-16 unit as four upper-case hex digits: Тест gives 0422043504410442.
QString EncodeUcs2Hex(const QString &text);

// One PDU as hex text (SMS-SUBMIT after an empty service-centre field) and the count of
// octets after that field, for AT+CMGS.
struct SmsPdu {
    QString Hex;
    int Octets = 0;
};
// The PDUs of a message: one for a text that fits one SMS, otherwise the parts in order,
// each with a header naming the 8-bit reference, the count of parts and its number. False
// with the cause when the message cannot be sent: no number, letters in it, a number too
// long, a text of more than kSmsMaxParts parts.
bool BuildSmsPdus(const TSMSMessage &message, int reference, std::vector<SmsPdu> *pdus, QString *error);
// The reference of the next concatenated message; it differs from the one before it.
int NextSmsReference();

// The system's serial port to the modem (POSIX termios): 9600 baud, 8N1, no flow
// control, DTR and RTS on, opened exclusively.
class TComPort {
public:
    TComPort();
    virtual ~TComPort();
    TComPort(const TComPort &) = delete;
    TComPort &operator=(const TComPort &) = delete;

    // Reads "AddressCOMport" and "TimeOut" of "AlarmSMS" and opens and sets up the port.
    bool OpenPort();
    void ClosePort();
    bool IsOpen() const { return Handle >= 0; }

    // Writes the command's bytes within TimeOut plus 10 ms per byte.
    bool SendCommand(const QByteArray &command);
    // How a wait for the modem ended.
    enum class Answer { Ok, Error, Prompt, TimedOut, Garbage, Failed };
    // Reads until a final result code (OK, ERROR, +CMS/+CME ERROR), or with
    // acceptPrompt the "> " prompt, or until waitMs pass; the bytes read go to *answer.
    Answer WaitAnswer(QByteArray *answer, int waitMs, bool acceptPrompt = false);
    // Reads until OK or another final result within TimeOut; true on OK.
    bool WaitOk(QByteArray *answer);
    // AT+CMGF=0.
    bool SetPduMode();
    // AT+CMGS with each PDU of the message after the modem's prompt, in order; stops at
    // the first part the modem refuses.
    bool SendSmsPdu(const TSMSMessage &message);

    // Dialogue trace lines; empty by default.
    std::function<void(const QString &)> OnLog;
    void Log(const QString &text);

    int Handle = -1;
    int TimeOut = 100;          // ms, from "TimeOut": the wait for each command's answer
    int SendTimeOut = 60000;    // ms: the wait for the network's acceptance of a message
    QString PortName;           // from "AddressCOMport"
    QString DevicePath;
    QString LastError;          // the cause of the last failure
    // Set when the program ends: a wait under way ends at once, failing with that reason.
    std::atomic<bool> *Abort = nullptr;

protected:
    bool fail(const QString &cause);
};

class TGSMComander : public TComPort {
public:
    ~TGSMComander() override = default;
};

// One SMS: Open, Send, Close. Failures are written to the application log with their
// cause and leave the cause in LastError.
class TGsmSms : public TGSMComander {
public:
    ~TGsmSms() override;
    bool Open();
    bool Send(const TSMSMessage &message);
    bool Close();
};

// Called once with the outcome, on the SMS worker thread.
using SmsDone = std::function<void(bool ok, const QString &error)>;

// Sends one message with Open, Send, Close on the SMS worker, after the messages queued
// before it. A message that cannot be sent (no phone number, letters in it, a text too long
// even for a concatenated message) is not queued: the skip is logged with its cause and false returned,
// without calling done. Otherwise done, when given, learns the outcome.
bool QueueAlarmSms(const TSMSMessage &message, SmsDone done = {});
// Messages queued or being sent whose outcome is not yet known.
int PendingSms();
// Stops the worker: the message being sent is cut short, the waiting ones are dropped
// (logged). Called when the program closes; QueueAlarmSms starts a new worker after it.
void StopSmsQueue();
