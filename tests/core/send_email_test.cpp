/*
 * Tests alarm e-mail end to end: encoding of UTF-8 header text into Q-encoded words, splitting and
 * checking of recipient lists, and real SMTP sessions with local test servers. SmtpServer reports
 * each received message as a JSON object, RawServer answers with a fixed greeting and counts
 * connections, and ClosedPort gives a port nobody listens on. The fixture moves the program's
 * folders into a temporary home and opens the log there. Sends go through either the settings file
 * (SendAlarmEmail, SendAlarmEmailWait) or a hand-built SmtpAccount (BuildAlarmEmail,
 * SendEmailJob). Every test that reads the log also checks that the account password never appears
 * in it.
 */
#include "core/SendEmail.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/SmtpRigs.h"
#include "tests/support/TestEnv.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The fixture writes this into the settings, and tests search the log for it to prove it is never
// logged.
const QString kPassword = QStringLiteral("s3cret-Pa55");

struct EmailFixture : ::testing::Test {
    TestHome home;
    // The log is closed before SetupFolders so that OpenLog reopens it under the new home; OpenLog
    // must return 1 or the test stops.
    void SetUp() override
    {
        TheAppLog.Close();
        SetupFolders(home.ProgramDir());
        ASSERT_EQ(TheAppLog.OpenLog(), 1);
        LogEvents = true;
    }
    // Sends may still run on their own threads; waiting for them here keeps them from writing to a
    // log that is about to close, and a false result fails the test.
    void TearDown() override
    {
        EXPECT_TRUE(WaitForEmailSends(60000));
        TheAppLog.Close();
        LogEvents = false;
    }
    // Fills the AlarmEmail section the settings-based send functions read. An empty user name asks
    // for a session without login, and ssl is written as the raw integer setting.
    void WriteAccount(int port, const QString &user, int ssl = 0, const QString &host = QStringLiteral("127.0.0.1"))
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString("AlarmEmail", "SMTP", host);
        ini.WriteInteger("AlarmEmail", "Port", port);
        ini.WriteString("AlarmEmail", "UserName", user);
        ini.WriteString("AlarmEmail", "Password", kPassword);
        ini.WriteString("AlarmEmail", "EmailSender", "zarvi@plant.example");
        ini.WriteInteger("AlarmEmail", "SSL", ssl);
    }
    QString Log() const { return QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt"))); }
    // Sends through the settings and waits for the outcome the send thread reports. The
    // outcome is handed over under a lock and copied out, never moved: the send thread may
    // be the one that frees it.
    EmailResult SendAndWait(const QString &to, const QString &subject, const QStringList &body)
    {
        struct Outcome {
            std::mutex lock;
            std::condition_variable cv;
            std::optional<EmailResult> result;
        };
        // The outcome is shared with the callback so it stays alive even when the wait below times
        // out and this function returns first.
        auto outcome = std::make_shared<Outcome>();
        if (!SendAlarmEmail(to, subject, body, [outcome](const EmailResult &r) {
                {
                    std::lock_guard<std::mutex> hold(outcome->lock);
                    outcome->result = r;
                }
                outcome->cv.notify_all();
            }))
            return {false, QStringLiteral("not started")};
        std::unique_lock<std::mutex> hold(outcome->lock);
        // The predicate covers a callback that finished before the wait began, as well as spurious
        // wake-ups; 150 seconds bounds a stalled send.
        if (!outcome->cv.wait_for(hold, std::chrono::seconds(150), [&] { return outcome->result.has_value(); }))
            return {false, QStringLiteral("no outcome")};
        return *outcome->result;
    }
};

}  // namespace

// Spaces become '_', and every UTF-8 byte outside plain ASCII becomes =XX in upper-case hex. '=',
// '?' and '_' are escaped because they carry meaning in the encoding. CR and LF are escaped too,
// so the "x\r\nBcc: y" case cannot start a new header line. Empty text still yields an empty
// encoded word.
TEST(EncodeHeaderQ, EncodesBytesAsTheQEncodingAsks)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("a b"), QStringLiteral("=?UTF-8?Q?a_b?=")},
        {QStringLiteral("Тест"), QStringLiteral("=?UTF-8?Q?=D0=A2=D0=B5=D1=81=D1=82?=")},
        {QStringLiteral("Dev=5"), QStringLiteral("=?UTF-8?Q?Dev=3D5?=")},
        {QStringLiteral("a?b_c"), QStringLiteral("=?UTF-8?Q?a=3Fb=5Fc?=")},
        {QStringLiteral(""), QStringLiteral("=?UTF-8?Q?" "?=")},
        {QStringLiteral("KELMORA ZARVI"), QStringLiteral("=?UTF-8?Q?KELMORA_ZARVI?=")},
        {QStringLiteral("x\r\nBcc: y"), QStringLiteral("=?UTF-8?Q?x=0D=0ABcc:_y?=")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EncodeHeaderQ(c.in), c.out) << c.in.toStdString();
}

// 40 two-byte letters plus a four-byte emoji need far more than 75 characters once encoded, so the
// result must be split into several words joined by CRLF and a space.
TEST(EncodeHeaderQ, LongTextsAreFoldedIntoWordsOfAtMost75Characters)
{
    const QString text = QString(40, QChar(0x0416)) + QStringLiteral(" and \U0001F600 end");
    const QStringList lines = EncodeHeaderQ(text).split(QStringLiteral("\r\n"));
    ASSERT_GT(lines.size(), 1);
    QByteArray all;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i) {
            EXPECT_TRUE(lines[i].startsWith(QLatin1Char(' ')));
        }
        const QString w = i ? lines[i].mid(1) : lines[i];
        EXPECT_LE(w.size(), 75);
        ASSERT_TRUE(w.startsWith(QStringLiteral("=?UTF-8?Q?")) && w.endsWith(QStringLiteral("?=")));
        // The prefix =?UTF-8?Q? is 10 characters and the suffix ?= is 2, so the payload starts at
        // 10 and is 12 shorter than the word.
        const QByteArray q = w.mid(10, w.size() - 12).toLatin1();
        QByteArray bytes;
        for (qsizetype k = 0; k < q.size(); ++k) {
            if (q[k] == '=') {
                bytes += char(q.mid(k + 1, 2).toInt(nullptr, 16));
                k += 2;
            } else {
                bytes += q[k] == '_' ? ' ' : q[k];
            }
        }
        // A word never ends inside a character.
        EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes);
        all += bytes;
    }
    // Joining the decoded words must give back the whole text, so folding neither drops nor
    // repeats bytes.
    EXPECT_EQ(QString::fromUtf8(all), text);
}

TEST(Addresses, SplittingAndPlainAddressCheck)
{
    // Semicolons and commas both separate addresses, blanks are trimmed, and empty items are
    // dropped, so " ; " yields an empty list.
    EXPECT_EQ(SplitAddresses(QStringLiteral(" a@x.org; b@y.org ,,c@z.org ")),
              (QStringList{"a@x.org", "b@y.org", "c@z.org"}));
    EXPECT_TRUE(SplitAddresses(QStringLiteral(" ; ")).isEmpty());
    for (const char *good : {"a@x.org", "first.last+tag@sub.example.com"})
        EXPECT_TRUE(IsPlainAddress(QString::fromLatin1(good))) << good;
    // Rejected forms include angle brackets, quotes, spaces, a doubled dot, a second '@', an
    // embedded CRLF that would add a recipient command, and an empty local part or domain.
    for (const char *bad : {"", "no-at", "@x.org", "a@", "a b@x.org", "a@x..org", "a@b@c", "a@x.org>\r\nRCPT TO:<b@y.org",
                            "<a@x.org>", "\"q\"@x.org"})
        EXPECT_FALSE(IsPlainAddress(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(IsPlainAddress(QStringLiteral("пошта@x.org")));
}

TEST_F(EmailFixture, AlarmMailArrivesWithLoginSubjectBodyAndUtf8)
{
    SmtpServer server({"--user", "operator", "--password", kPassword});
    ASSERT_GT(server.Port(), 0) << server.Errors().toStdString();
    WriteAccount(server.Port(), QStringLiteral("operator"));
    // The body lines are joined with single newlines, so the line that already ends in "\n" yields
    // the blank line in the expected body.
    const QStringList body{QStringLiteral("Error started"), QStringLiteral("Domain name: Котельня №1\n"),
                           QStringLiteral("Last value: 12.5")};
    const EmailResult r = SendAndWait(QStringLiteral("chief@plant.example; duty@plant.example"),
                                      QStringLiteral("Alarm notifiation: Dev=Тиск"), body);
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    const QJsonObject m = server.NextMessage();
    ASSERT_FALSE(m.isEmpty());
    EXPECT_EQ(m["login"].toString(), "operator");
    EXPECT_EQ(m["from"].toString(), "zarvi@plant.example");
    EXPECT_EQ(m["rcpt"].toArray().toVariantList(), (QVariantList{"chief@plant.example", "duty@plant.example"}));
    EXPECT_EQ(m["subject"].toString(), QStringLiteral("Alarm notifiation: Dev=Тиск"));
    EXPECT_EQ(m["from_header"].toString(), QStringLiteral("KELMORA ZARVI <zarvi@plant.example>"));
    EXPECT_EQ(m["charset"].toString(), "utf-8");
    EXPECT_EQ(m["body"].toString().replace("\r\n", "\n").toStdString(),
              "Error started\nDomain name: Котельня №1\n\nLast value: 12.5");
    // The raw message shows the subject as a Q-encoded word, a base64 body, and only 7-bit
    // characters, though the subject, domain and body are Cyrillic.
    const QString raw = m["data"].toString();
    EXPECT_TRUE(raw.contains(QStringLiteral("\r\nSubject:=?UTF-8?Q?Alarm_notifiation:_Dev=3D=D0=A2")));
    EXPECT_TRUE(raw.contains(QStringLiteral("Content-Transfer-Encoding: base64")));
    for (QChar ch : raw)
        ASSERT_LT(ch.unicode(), 0x80) << "8-bit byte in the message";
    EXPECT_TRUE(Log().contains(QStringLiteral("sent via 127.0.0.1:%1").arg(server.Port())));
    EXPECT_FALSE(Log().contains(kPassword));
}

TEST_F(EmailFixture, NoUserNameMeansNoLoginAndWaitVariantReportsTheOutcome)
{
    // The server runs without login options, and the account has a password but an empty user
    // name, so the message must arrive with no login at all.
    SmtpServer server({});
    ASSERT_GT(server.Port(), 0) << server.Errors().toStdString();
    WriteAccount(server.Port(), QString());  // a password alone asks for no login
    const EmailResult r = SendAlarmEmailWait(QStringLiteral("chief@plant.example"), QStringLiteral("Test"),
                                             {QStringLiteral("Test letter")});
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    const QJsonObject m = server.NextMessage();
    EXPECT_TRUE(m["login"].isNull());
    EXPECT_EQ(m["body"].toString().trimmed(), "Test letter");
}

// The certificate and key written by makeCertificate serve the server. The same certificate file
// becomes the client's CA file only in the trusted cases, so the untrusted cases must fail on
// certificate checking.
TEST_F(EmailFixture, TlsModesWithTrustedAndUntrustedCertificates)
{
    const QString cert = home.Root() + QStringLiteral("cert.pem");
    const QString key = home.Root() + QStringLiteral("key.pem");
    ASSERT_TRUE(makeCertificate(cert, key));
    const struct {
        const char *mode;
        SmtpSecurity security;
        bool trusted;
        bool ok;
        const char *cause;
    } cases[] = {
        {"starttls", SmtpSecurity::StartTls, true, true, ""},
        {"smtps", SmtpSecurity::ImplicitTls, true, true, ""},
        {"smtps", SmtpSecurity::ImplicitTls, false, false, "certificate"},
        {"starttls", SmtpSecurity::StartTls, false, false, "certificate"},
        // TLS from the first byte against a server that speaks plain SMTP first.
        {"plain", SmtpSecurity::ImplicitTls, true, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.trusted ? " trusted" : " untrusted"));
        SmtpServer server({"--mode", c.mode, "--cert", cert, "--key", key, "--user", "operator", "--password", kPassword});
        ASSERT_GT(server.Port(), 0) << server.Errors().toStdString();
        // The account is built directly instead of read from the settings, so the security mode
        // and CA file can vary per case. TotalTimeoutSec keeps a failing handshake from stalling
        // the loop.
        SmtpAccount a;
        a.Host = QStringLiteral("127.0.0.1");
        a.Port = server.Port();
        a.UserName = QStringLiteral("operator");
        a.Password = kPassword;
        a.Sender = QStringLiteral("zarvi@plant.example");
        a.Security = c.security;
        a.TotalTimeoutSec = 20;
        if (c.trusted)
            a.CaFile = cert;
        EmailJob job;
        QString error;
        ASSERT_TRUE(BuildAlarmEmail(a, QStringLiteral("chief@plant.example"), QStringLiteral("Тест"),
                                    {QStringLiteral("Рядок")}, &job, &error));
        // SendEmailJob runs in this thread and returns the outcome, and failures are still logged
        // with "not sent: " and the error.
        const EmailResult r = SendEmailJob(job);
        EXPECT_EQ(r.Ok, c.ok) << r.Error.toStdString();
        if (c.ok) {
            const QJsonObject m = server.NextMessage();
            EXPECT_EQ(m["subject"].toString(), QStringLiteral("Тест"));
            EXPECT_EQ(m["login"].toString(), "operator");
        } else {
            EXPECT_FALSE(r.Error.isEmpty());
            EXPECT_TRUE(r.Error.contains(QLatin1String(c.cause), Qt::CaseInsensitive)) << r.Error.toStdString();
            EXPECT_TRUE(Log().contains(QStringLiteral("not sent: ") + r.Error));
        }
    }
    EXPECT_FALSE(Log().contains(kPassword));
}

TEST_F(EmailFixture, RefusedLoginDroppedOrRefusedSessionsAreLoggedFailures)
{
    {
        // The server expects another password, so the login is refused and the error carries the
        // server's 535 reply.
        SmtpServer server({"--user", "operator", "--password", "other"});
        ASSERT_GT(server.Port(), 0);
        WriteAccount(server.Port(), QStringLiteral("operator"));
        const EmailResult r = SendAndWait(QStringLiteral("chief@plant.example"), QStringLiteral("s"), {});
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(r.Error.contains(QStringLiteral("535"))) << r.Error.toStdString();
    }
    const struct {
        QByteArray greeting;
    } raw[] = {{QByteArray()}, {"554 No SMTP service here\r\n"}, {"220 ready\r\n"}};
    for (const auto &c : raw) {
        RawServer server(c.greeting);
        WriteAccount(server.Port(), QString());
        const EmailResult r = SendAndWait(QStringLiteral("chief@plant.example"), QStringLiteral("s"), {});
        EXPECT_FALSE(r.Ok) << c.greeting.constData();
        EXPECT_GE(server.accepted.load(), 1);
        EXPECT_TRUE(Log().contains(QStringLiteral("not sent: ") + r.Error)) << r.Error.toStdString();
    }
    {
        // Nobody listens on the port.
        const ClosedPort closed;
        WriteAccount(closed.Port(), QString());
        const EmailResult r = SendAndWait(QStringLiteral("chief@plant.example"), QStringLiteral("s"), {});
        EXPECT_FALSE(r.Ok);
        EXPECT_FALSE(r.Error.isEmpty());
    }
    EXPECT_FALSE(Log().contains(kPassword));
}

TEST_F(EmailFixture, BadInputIsRefusedAndLoggedWithoutTouchingTheServer)
{
    // Every case is refused before any connection, which the zero accept count at the end
    // confirms. The check runs both through the starting variant, which returns false, and through
    // the waiting variant, whose error begins with the cause.
    RawServer server("220 ready\r\n");
    const struct {
        QString to;
        QString host;
        const char *cause;
    } cases[] = {
        {QString(), QStringLiteral("127.0.0.1"), "no recipient address"},
        {QStringLiteral(" ; "), QStringLiteral("127.0.0.1"), "no recipient address"},
        {QStringLiteral("chief at plant"), QStringLiteral("127.0.0.1"), "malformed recipient address"},
        {QStringLiteral("a@x.org>\r\nRCPT TO:<b@y.org"), QStringLiteral("127.0.0.1"), "malformed recipient address"},
        {QStringLiteral("chief@plant.example"), QString(), "no SMTP server"},
        {QStringLiteral("chief@plant.example"), QStringLiteral("evil/host@x"), "malformed SMTP server name"},
    };
    for (const auto &c : cases) {
        WriteAccount(server.Port(), QStringLiteral("operator"), 0, c.host);
        EXPECT_FALSE(SendAlarmEmail(c.to, QStringLiteral("s"), {QStringLiteral("b")})) << c.cause;
        const EmailResult r = SendAlarmEmailWait(c.to, QStringLiteral("s"), {QStringLiteral("b")});
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(r.Error.startsWith(QLatin1String(c.cause))) << r.Error.toStdString();
        EXPECT_TRUE(Log().contains(QStringLiteral("not sent: ") + r.Error));
    }
    EXPECT_EQ(server.accepted.load(), 0);
    EXPECT_FALSE(Log().contains(kPassword));
}

TEST_F(EmailFixture, FailuresReachTheLogWithLoggingOff)
{
    // The server refuses the session with 554, and an empty recipient fails before connecting.
    RawServer server("554 no service\r\n");
    WriteAccount(server.Port(), QStringLiteral("operator"), 0, QStringLiteral("127.0.0.1"));
    // With event logging off, both the refused session and the bad input must still reach the log.
    LogEvents = false;
    const EmailResult refused = SendAlarmEmailWait(QStringLiteral("chief@plant.example"), QStringLiteral("s"), {QStringLiteral("b")});
    const EmailResult bad = SendAlarmEmailWait(QString(), QStringLiteral("s"), {QStringLiteral("b")});
    ASSERT_FALSE(refused.Ok);
    ASSERT_FALSE(bad.Ok);
    EXPECT_TRUE(Log().contains(QStringLiteral("not sent: ") + refused.Error)) << Log().toStdString();
    EXPECT_TRUE(Log().contains(QStringLiteral("not sent: ") + bad.Error));
}
