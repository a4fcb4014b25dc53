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

struct TSMSMessage {
    QString Phone;  // as typed, e.g. +38(050)987-6543
    QString Text;
};

// At most this many UTF-16 units fit one UCS-2 SMS (140 octets of user data).
constexpr int kSmsMaxChars = 70;

// The destination digits of a typed number: "+" and other non-digits are skipped; a
// number typed from its leading 0, or from an 8 before that 0, gets the country code
// 380 in front: +38(050)987-6543, 0509876543 and 80509876543 all give 380509876543.
QString SmsNumberDigits(const QString &phone);
// Semi-octets of the digits: an "F" filler for an odd count, then each pair swapped.
QString SmsSemiOctets(const QString &digits);
// Each UTF-16 unit as four upper-case hex digits: Тест gives 0422043504410442.
QString EncodeUcs2Hex(const QString &text);

// The PDU (hex text, SMS-SUBMIT after an empty service-centre field) and the count of
// octets after that field, for AT+CMGS. False with the cause when the message cannot be
// sent: no number, letters in it, a number too long, a text longer than one SMS.
bool BuildSmsPdu(const TSMSMessage &message, QString *pdu, int *tpduOctets, QString *error);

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
    // AT+CMGS with the message's PDU after the modem's prompt.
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
    std::atomic<bool> *Abort = nullptr;  // set from outside to cut waits short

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
// before it. A message that cannot be sent (no phone number, letters in it, a text longer
// than one SMS) is not queued: the skip is logged with its cause and false returned,
// without calling done. Otherwise done, when given, learns the outcome.
bool QueueAlarmSms(const TSMSMessage &message, SmsDone done = {});
// Messages queued or being sent whose outcome is not yet known.
int PendingSms();
// Stops the worker: the message being sent is cut short, the waiting ones are dropped
// (logged). Called when the program closes; QueueAlarmSms starts a new worker after it.
void StopSmsQueue();
