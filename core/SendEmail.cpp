/*
 * Builds alarm e-mails from the "AlarmEmail" settings and sends them over SMTP with libcurl.
 * BuildAlarmEmail checks the recipients, server and sender, then assembles the whole message:
 * Q-encoded headers and a base64 body wrapped into lines. The result is an EmailJob. SendEmailJob
 * delivers one job on the calling thread and logs the outcome. SendAlarmEmail runs it on a
 * detached thread. The shared counter pendingSends lets WaitForEmailSends and EmailSendsRunning
 * see how many of those threads have not yet finished.
 */
#include "core/SendEmail.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"

#include <QDateTime>
#include <QUuid>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Raised before a send thread starts and lowered only after its done callback returns, so a waiter
// never sees zero while a callback is still running.
std::atomic<int> pendingSends{0};

void initCurl()
{
    // curl_global_init is not safe to race with other threads' first use.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Printable ASCII except the three characters that have a meaning inside a Q-encoded word; a blank
// is handled separately by the caller.
bool isQSafe(unsigned char c)
{
    return c >= 0x21 && c <= 0x7E && c != '=' && c != '?' && c != '_';
}

// Q-encodes the UTF-8 bytes of one character. A blank becomes "_" and any unsafe byte becomes
// "=XX" in upper-case hex. For example, "é" (bytes C3 A9) gives "=C3=A9".
QByteArray qEncodeChar(const QByteArray &utf8)
{
    QByteArray out;
    for (unsigned char c : utf8) {
        if (c == 0x20)
            out += '_';
        else if (isQSafe(c))
            out += char(c);
        else
            out += '=' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
    }
    return out;
}

// A host name or address as it may stand in a URL: no scheme, user, path or blanks.
bool isPlainHost(const QString &host)
{
    // 253 characters is the upper bound. The colon is admitted so that IPv6 literals pass, and
    // SendEmailJob brackets them in the URL.
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (QChar ch : host) {
        const ushort c = ch.unicode();
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                        || c == '-' || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Turns the body lines into base64 text with CRLF line ends, cut into lines of at most 76
// characters.
QByteArray bodyBase64(const QStringList &body)
{
    // Lines may carry their own line feed (an empty line follows them in the mail).
    QString text = body.join(QStringLiteral("\n"));
    // Normalising to LF first keeps a line that already ends in CRLF from turning into CR CR LF in
    // the next step.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const QByteArray b64 = text.toUtf8().toBase64();
    QByteArray out;
    // For example, 100 bytes of text give 136 base64 characters, which become one line of 76 and
    // one of 60, each ending in CRLF.
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

// Read cursor that libcurl advances through the prepared message; data must outlive the transfer.
struct Upload {
    const QByteArray *data;
    qsizetype offset = 0;
};

// libcurl read callback: copies at most size*count bytes from the current offset. It returns 0
// once the message is used up, which ends the upload.
size_t readMessage(char *buffer, size_t size, size_t count, void *user)
{
    auto *up = static_cast<Upload *>(user);
    const qsizetype left = up->data->size() - up->offset;
    const qsizetype n = std::min<qsizetype>(left, qsizetype(size * count));
    if (n > 0) {
        std::memcpy(buffer, up->data->constData() + up->offset, size_t(n));
        up->offset += n;
    }
    return size_t(n);
}

// Server as "host:port", used only in log texts.
QString where(const SmtpAccount &a)
{
    return a.Host + QLatin1Char(':') + QString::number(a.Port);
}

// Logs a lost message with its recipients and, when an account is given, the server; the password
// never appears in the text.
void logFailure(const QStringList &recipients, const SmtpAccount *account, const QString &cause)
{
    QString text = QStringLiteral("SendAlarmEmail: message to ") + recipients.join(QStringLiteral(", "));
    if (account)
        text += QStringLiteral(" via ") + where(*account);
    TheAppLog.WriteLoss(text + QStringLiteral(" not sent: ") + cause);
}

}  // namespace

// Reads the account fresh from the settings file on every call, so changes saved by the options
// window apply to the next message.
SmtpAccount ReadSmtpAccount()
{
    const QString s = QStringLiteral("AlarmEmail");
    IniFile ini(SettingsIniPath);
    SmtpAccount a;
    a.Host = ini.ReadString(s, QStringLiteral("SMTP"), QString()).trimmed();
    a.Port = ini.ReadInteger(s, QStringLiteral("Port"), 25);
    a.UserName = ini.ReadString(s, QStringLiteral("UserName"), QString());
    a.Password = ini.ReadString(s, QStringLiteral("Password"), QString());
    a.Sender = ini.ReadString(s, QStringLiteral("EmailSender"), QString()).trimmed();
    const int ssl = ini.ReadInteger(s, QStringLiteral("SSL"), 0);
    // SSL 2 selects STARTTLS, any other non-zero value selects TLS from the first byte, and 0
    // selects none. For example, 3 also gives ImplicitTls.
    a.Security = ssl == 2 ? SmtpSecurity::StartTls : ssl != 0 ? SmtpSecurity::ImplicitTls : SmtpSecurity::None;
    return a;
}

QString EncodeHeaderQ(const QString &text)
{
    static const QByteArray head = "=?UTF-8?Q?";
    static const QByteArray tail = "?=";
    // 75 - 10 - 2 = 63 characters of encoded text fit in each word.
    const qsizetype room = 75 - head.size() - tail.size();
    QList<QByteArray> words;
    QByteArray word;
    // Walk whole characters (a surrogate pair stays together) so no word splits one.
    for (qsizetype i = 0; i < text.size();) {
        qsizetype n = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            n = 2;
        const QByteArray chunk = qEncodeChar(text.mid(i, n).toUtf8());
        // A word is closed only when it is non-empty, so a single character whose encoding exceeds
        // the room still lands in a word. For example, thirty "é" characters (6 encoded bytes
        // each) give words of 10, 10 and 10 characters, because adding an 11th would make 66.
        if (!word.isEmpty() && word.size() + chunk.size() > room) {
            words << word;
            word.clear();
        }
        word += chunk;
        i += n;
    }
    words << word;
    QByteArray out;
    for (qsizetype i = 0; i < words.size(); ++i) {
        // Folding between words: CRLF and a blank start a continuation line of the same header.
        if (i)
            out += "\r\n ";
        out += head + words[i] + tail;
    }
    return QString::fromLatin1(out);
}

// For example, "a@x; b@y,, " gives ["a@x", "b@y"]; empty pieces are dropped.
QStringList SplitAddresses(const QString &recipients)
{
    QString t = recipients;
    t.replace(QLatin1Char(';'), QLatin1Char(','));
    QStringList out;
    for (const QString &part : t.split(QLatin1Char(','))) {
        const QString a = part.trimmed();
        if (!a.isEmpty())
            out << a;
    }
    return out;
}

bool IsPlainAddress(const QString &address)
{
    if (address.size() > 254)
        return false;
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    // Exactly one "@", neither first nor last. For example, "@x", "a@" and "a@b@c" are all
    // rejected.
    if (at <= 0 || at != address.lastIndexOf(QLatin1Char('@')) || at == address.size() - 1)
        return false;
    for (QChar ch : address) {
        const ushort c = ch.unicode();
        if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>' || c == '"' || c == '(' || c == ')' || c == ','
            || c == ';' || c == ':' || c == '\\' || c == '[' || c == ']')
            return false;
    }
    // The domain may not start or end with a dot or hold two dots in a row, so "a@.x", "a@x." and
    // "a@x..y" fail.
    const QString domain = address.mid(at + 1);
    return !domain.startsWith(QLatin1Char('.')) && !domain.endsWith(QLatin1Char('.'))
           && !domain.contains(QStringLiteral(".."));
}

// Checks run in a fixed order and stop at the first failure. job is written only on success, so on
// false it keeps whatever it held.
bool BuildAlarmEmail(const SmtpAccount &account, const QString &recipients, const QString &subject,
                     const QStringList &body, EmailJob *job, QString *error)
{
    const QStringList to = SplitAddresses(recipients);
    auto fail = [&](const QString &cause) {
        if (error)
            *error = cause;
        return false;
    };
    if (to.isEmpty())
        return fail(QStringLiteral("no recipient address"));
    for (const QString &a : to)
        if (!IsPlainAddress(a))
            return fail(QStringLiteral("malformed recipient address \"%1\"").arg(a));
    if (account.Host.isEmpty())
        return fail(QStringLiteral("no SMTP server in the settings"));
    if (!isPlainHost(account.Host))
        return fail(QStringLiteral("malformed SMTP server name \"%1\"").arg(account.Host));
    if (account.Port <= 0 || account.Port > 65535)
        return fail(QStringLiteral("bad SMTP port %1").arg(account.Port));
    if (account.Sender.isEmpty())
        return fail(QStringLiteral("no sender address in the settings"));
    if (!IsPlainAddress(account.Sender))
        return fail(QStringLiteral("malformed sender address \"%1\"").arg(account.Sender));

    // Header values are converted with toLatin1, which matches the validation above that admits
    // only ASCII in addresses and host.
    QByteArray m;
    m += "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    m += "From: " + EncodeHeaderQ(QStringLiteral("KELMORA ZARVI")).toLatin1() + " <" + account.Sender.toLatin1()
         + ">\r\n";
    m += "To: " + to.join(QStringLiteral(", ")).toLatin1() + "\r\n";
    m += "Subject:" + EncodeHeaderQ(subject).toLatin1() + "\r\n";
    // The domain part of the sender, used to make the Message-ID unique per sending domain
    // alongside a random UUID.
    const QString domain = account.Sender.mid(account.Sender.indexOf(QLatin1Char('@')) + 1);
    m += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@' + domain.toLatin1()
         + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "\r\n";
    m += bodyBase64(body);

    job->Account = account;
    job->Recipients = to;
    job->Message = m;
    return true;
}

EmailResult SendEmailJob(const EmailJob &job)
{
    initCurl();
    const SmtpAccount &a = job.Account;
    EmailResult result;
    CURL *curl = curl_easy_init();
    if (!curl) {
        result.Error = QStringLiteral("the SMTP client cannot be created");
        logFailure(job.Recipients, &a, result.Error);
        return result;
    }
    char errbuf[CURL_ERROR_SIZE] = {};
    // A host containing ":" is an IPv6 literal and must stand in brackets, or its colons would be
    // read as the port separator.
    const QString host = a.Host.contains(QLatin1Char(':')) ? QLatin1Char('[') + a.Host + QLatin1Char(']') : a.Host;
    const QByteArray url = (a.Security == SmtpSecurity::ImplicitTls ? QByteArray("smtps://") : QByteArray("smtp://"))
                           + host.toLatin1() + ':' + QByteArray::number(a.Port);
    const QByteArray from = '<' + a.Sender.toLatin1() + '>';
    const QByteArray user = a.UserName.toUtf8();
    const QByteArray pass = a.Password.toUtf8();
    const QByteArray caFile = a.CaFile.toLocal8Bit();
    // Each envelope address goes in angle brackets; the list is freed after the transfer.
    curl_slist *rcpts = nullptr;
    for (const QString &r : job.Recipients)
        rcpts = curl_slist_append(rcpts, ('<' + r.toLatin1() + '>').constData());
    Upload up{&job.Message};

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for its timeouts, which matters because this runs on worker
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // Restricts the transfer to the two SMTP schemes built above.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpts);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, &up);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(a.ConnectTimeoutSec));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(a.TotalTimeoutSec));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // CURLUSESSL_ALL makes the transfer fail unless the STARTTLS upgrade succeeds, rather than
    // continuing in plain text.
    if (a.Security == SmtpSecurity::StartTls)
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    if (!a.UserName.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, pass.constData());
    }

    // Blocks for up to TotalTimeoutSec; the connect phase alone is limited to ConnectTimeoutSec.
    const CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) {
        result.Ok = true;
    } else {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        // The error buffer holds libcurl's detailed text when it wrote one; otherwise the generic
        // text for the code is used. A server reply code is appended when one was received.
        QString cause = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc));
        if (code > 0)
            cause += QStringLiteral(" (server reply %1)").arg(code);
        result.Error = cause;
    }
    curl_slist_free_all(rcpts);
    curl_easy_cleanup(curl);
    if (result.Ok)
        TheAppLog.WriteLog(QStringLiteral("SendAlarmEmail: message to ") + job.Recipients.join(QStringLiteral(", "))
                           + QStringLiteral(" sent via ") + where(a));
    else
        logFailure(job.Recipients, &a, result.Error);
    return result;
}

// The account is read and the message built on the caller's thread; only the network exchange runs
// on the new thread.
bool SendAlarmEmail(const QString &recipients, const QString &subject, const QStringList &body, EmailDone done)
{
    EmailJob job;
    QString error;
    if (!BuildAlarmEmail(ReadSmtpAccount(), recipients, subject, body, &job, &error)) {
        logFailure(SplitAddresses(recipients), nullptr, error);
        return false;
    }
    initCurl();
    // Copies for the failure log, taken before job is moved into the thread.
    const QStringList to = job.Recipients;
    const SmtpAccount account = job.Account;
    // Counted before the thread exists so WaitForEmailSends cannot miss a send that is about to
    // start.
    ++pendingSends;
    try {
        std::thread([job = std::move(job), done = std::move(done)] {
            const EmailResult r = SendEmailJob(job);
            if (done)
                done(r);
            --pendingSends;
        }).detach();
    } catch (const std::system_error &e) {
        --pendingSends;
        logFailure(to, &account, QStringLiteral("no send thread: ") + QString::fromLocal8Bit(e.what()));
        return false;
    }
    return true;
}

// Same validation and logging as SendAlarmEmail, but delivery happens on the caller's thread and
// the result is returned directly.
EmailResult SendAlarmEmailWait(const QString &recipients, const QString &subject, const QStringList &body)
{
    EmailJob job;
    EmailResult r;
    if (!BuildAlarmEmail(ReadSmtpAccount(), recipients, subject, body, &job, &r.Error)) {
        logFailure(SplitAddresses(recipients), nullptr, r.Error);
        return r;
    }
    return SendEmailJob(job);
}

// Polls every 20 ms until no send thread is left or ms has passed. With ms = 0 it returns true
// only if none is running at that moment.
bool WaitForEmailSends(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (pendingSends.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int EmailSendsRunning()
{
    return pendingSends.load();
}
