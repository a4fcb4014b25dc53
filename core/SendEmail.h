#pragma once

// Alarm e-mail over SMTP (libcurl). A message is prepared on the caller's thread from
// the section "AlarmEmail" of Settings.ini and sent by a short-lived thread of its own,
// so the user-interface thread never waits for the network. Every failure is written
// to the application log with its cause (never with the password).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// How the connection to the server is secured: the key "SSL" of "AlarmEmail".
// 0 and 1 are the values the options window has always written (no TLS, TLS from the
// first byte); 2 asks for plain SMTP upgraded by STARTTLS, which the session must reach.
enum class SmtpSecurity { None = 0, ImplicitTls = 1, StartTls = 2 };

// The SMTP account of "AlarmEmail".
struct SmtpAccount {
    QString Host;          // "SMTP"
    int Port = 25;         // "Port"
    QString UserName;      // "UserName": empty means no authentication
    QString Password;      // "Password"
    QString Sender;        // "EmailSender"
    SmtpSecurity Security = SmtpSecurity::None;  // "SSL"
    // Extra trust anchors (PEM) for the server certificate beside the system's; empty
    // in the program, set by tests that run their own TLS server.
    QString CaFile;
    int ConnectTimeoutSec = 30;
    int TotalTimeoutSec = 120;
};

// One message ready to go: the account, the envelope and the whole RFC 5322 text.
struct EmailJob {
    SmtpAccount Account;
    QStringList Recipients;  // plain addresses
    QByteArray Message;      // headers and base64 body, CRLF line ends
};

struct EmailResult {
    bool Ok = false;
    QString Error;  // the cause when Ok is false
};

// Called once with the real outcome, on the send thread.
using EmailDone = std::function<void(const EmailResult &)>;

// Reads "AlarmEmail" from SettingsIniPath.
SmtpAccount ReadSmtpAccount();

// The text as RFC 2047 encoded words (Q encoding, UTF-8): a blank becomes "_",
// printable ASCII other than "=", "?" and "_" stands as itself, every other byte is
// "=XX". Words are cut at character boundaries to stay within 75 characters each and
// joined by a folded line break (CRLF and a blank), so long texts never break the
// header line limit.
QString EncodeHeaderQ(const QString &text);

// The recipients text split into addresses (',' or ';' separate them, blanks around
// them are dropped).
QStringList SplitAddresses(const QString &recipients);
// A plain address local@domain without blanks, angle brackets, quotes or control characters.
bool IsPlainAddress(const QString &address);

// Builds the message; false with the cause in *error when the input cannot make one
// (no recipient, a malformed address, no server).
bool BuildAlarmEmail(const SmtpAccount &account, const QString &recipients, const QString &subject,
                     const QStringList &body, EmailJob *job, QString *error);

// Connects, sends and disconnects on the calling thread; the outcome, logged on failure.
EmailResult SendEmailJob(const EmailJob &job);

// Sends one alarm e-mail through the account of the settings. Returns true when the
// message could be built and its send thread was started; false (logged) when it could
// not, for example without recipients, and then nothing is sent. Delivery is reported
// to the log and, when given, to done on the send thread.
bool SendAlarmEmail(const QString &recipients, const QString &subject, const QStringList &body,
                    EmailDone done = {});

// The same, waiting for the outcome (for the options window's test message, which runs
// it away from the user-interface thread).
EmailResult SendAlarmEmailWait(const QString &recipients, const QString &subject, const QStringList &body);

// Waits up to ms for the running send threads to end (the program's end calls it; those
// still running then are left to the process's end, core/WorkLeft.h); false when some
// still run.
bool WaitForEmailSends(int ms);
// The send threads of SendAlarmEmail still running (any thread).
int EmailSendsRunning();
