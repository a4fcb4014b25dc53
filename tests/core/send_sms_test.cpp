/*
 * Tests SMS alarms at three levels: building the PDUs the modem needs (number normalizing,
 * swapped-digit number fields, UCS-2 text, concatenated parts), TGsmSms dialogues with a simulated
 * modem whose device path goes into the settings, and the background queue (QueueAlarmSms,
 * PendingSms, StopSmsQueue). The modem records every line it receives, so tests compare commands
 * and PDUs byte for byte. The fixture points the program's folders and log at a temporary home,
 * and TearDown stops the queue before closing the log so no queued dialogue outlives the test.
 */
#include "core/SendSMS.h"
#include "core/AlarmNotify.h"
#include "core/SysVars.h"
#include "core/ComPort.h"
#include "platform/IniFile.h"
#include "tests/support/ModemSim.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct SmsFixture : ::testing::Test {
    TestHome home;
    void SetUp() override
    {
        TheAppLog.Close();
        SetupFolders(home.ProgramDir());
        ASSERT_EQ(TheAppLog.OpenLog(), 1);
        LogEvents = true;
    }
    void TearDown() override
    {
        StopSmsQueue();
        TheAppLog.Close();
        LogEvents = false;
    }
    // The AlarmSMS section names a port, COM7, and that port's own section names the device, so
    // both must be written. timeOut becomes the answer time-out in the settings.
    void UseModem(const QString &device, int timeOut = kAnswerMs)
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString("AlarmSMS", "AddressCOMport", "COM7");
        ini.WriteInteger("AlarmSMS", "TimeOut", timeOut);
        ini.WriteString("COM7", "Device", device);
    }
    QString Log() const { return QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt"))); }
};

// The PDU for "Тест" to +38(050)987-6543: SMS-SUBMIT without a header, a 12-digit international
// number as swapped digit pairs, UCS-2 coding, then 8 octets of text. It is 46 hex characters, and
// without the leading service-centre octet that gives (46 - 2) / 2 = 22 octets.
const QByteArray kTestPdu = "0011000C918350907856340008C1080422043504410442";

}  // namespace

TEST(SmsPdu, NumbersTextsAndPdusAsTheModemExpectsThem)
{
    const struct {
        const char *phone;
        const char *digits;
        const char *semi;
    } numbers[] = {
        {"+38(050)987-6543", "380509876543", "835090785634"},
        {"380509876543", "380509876543", "835090785634"},
        {"0509876543", "380509876543", "835090785634"},
        {"80509876543", "380509876543", "835090785634"},
        {"98765", "98765", "8967F5"},
        {"", "", ""},
        {"(+)--", "", ""},
    };
    for (const auto &n : numbers) {
        EXPECT_EQ(SmsNumberDigits(QString::fromLatin1(n.phone)), QLatin1String(n.digits)) << n.phone;
        EXPECT_EQ(SmsSemiOctets(QLatin1String(n.digits)), QLatin1String(n.semi)) << n.phone;
    }
    EXPECT_EQ(EncodeUcs2Hex(QStringLiteral("Тест")), "0422043504410442");
    EXPECT_EQ(EncodeUcs2Hex(QStringLiteral("A:1")), "0041003A0031");

    std::vector<SmsPdu> pdus;
    QString error;
    ASSERT_TRUE(BuildSmsPdus({QStringLiteral("+38(050)987-6543"), QStringLiteral("Тест")}, 0, &pdus, &error));
    ASSERT_EQ(pdus.size(), 1u);
    EXPECT_EQ(pdus[0].Hex.toLatin1(), kTestPdu);
    EXPECT_EQ(pdus[0].Octets, 22);
    ASSERT_TRUE(BuildSmsPdus({QStringLiteral("98765"), QString()}, 0, &pdus, &error));
    ASSERT_EQ(pdus.size(), 1u);
    // Empty text still gives a message with user-data length 00: 24 hex characters, so 11 octets.
    EXPECT_EQ(pdus[0].Hex, "00110005918967F50008C100");
    EXPECT_EQ(pdus[0].Octets, 11);
    ASSERT_TRUE(BuildSmsPdus({QStringLiteral("98765"), QString(kSmsMaxChars, QChar(0x0416))}, 0, &pdus, &error));
    ASSERT_EQ(pdus.size(), 1u);
    // With a 5-digit number the user-data length sits at hex offset 22. 70 characters of two
    // octets each give 0x8C = 140, the largest single message.
    EXPECT_EQ(pdus[0].Hex.mid(22, 2), "8C");  // 140 octets of user data
}

// The fields of one part of a concatenated message to +38(050)987-6543, as the modem
// must receive them: UDHI set in the first octet, then a user-data header with the
// 8-bit reference, the count of parts and the part's number before the part's text.
QByteArray ConcatPart(int reference, int parts, int part, const QString &text)
{
    auto hex2 = [](int v) { return QByteArray::number(v, 16).toUpper().rightJustified(2, '0'); };
    // The user-data length counts the 6-octet header (05 00 03, reference, count, number) plus two
    // octets per UTF-16 unit, so 67 units give 6 + 134 = 140. First octet 51 is the single-message
    // 11 with the header flag added.
    return "00" "51" "00" "0C" "91" "835090785634" "00" "08" "C1" + hex2(6 + 2 * int(text.size())) + "050003"
           + hex2(reference) + hex2(parts) + hex2(part) + EncodeUcs2Hex(text).toLatin1();
}

// One message holds up to 70 UTF-16 units. Beyond that, each part carries 67, because the 6-octet
// header leaves 134 octets. So 71 units give 67 + 4, and 135 give 67 + 67 + 1.
TEST(SmsPdu, LongTextsSplitIntoConcatenatedPartsInOrder)
{
    const QString phone = QStringLiteral("+38(050)987-6543");
    const QString smile = QString::fromUcs4(U"\U0001F600");  // two UTF-16 units
    const struct {
        QString text;
        std::vector<int> partChars;
    } cases[] = {
        {QString(70, QChar(0x0416)), {70}},
        {QString(71, QChar(0x0416)), {67, 4}},
        {QString(134, QLatin1Char('a')), {67, 67}},
        {QString(135, QLatin1Char('a')), {67, 67, 1}},
        {QString(66, QLatin1Char('a')) + smile + QStringLiteral("bcd"), {66, 5}},  // a pair stays whole
        {QString(67 * 255, QLatin1Char('a')), std::vector<int>(255, 67)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.size());
        std::vector<SmsPdu> pdus;
        QString error;
        ASSERT_TRUE(BuildSmsPdus({phone, c.text}, 0x2A, &pdus, &error)) << error.toStdString();
        ASSERT_EQ(pdus.size(), c.partChars.size());
        if (pdus.size() == 1) {
            EXPECT_EQ(pdus[0].Hex.mid(2, 2), "11");  // a single message keeps its plain form
            continue;
        }
        qsizetype at = 0;
        for (size_t i = 0; i < pdus.size(); ++i) {
            const QString part = c.text.mid(at, c.partChars[i]);
            at += c.partChars[i];
            EXPECT_EQ(pdus[i].Hex.toLatin1(), ConcatPart(0x2A, int(pdus.size()), int(i) + 1, part)) << i;
            // Octets always excludes the leading service-centre octet, which is the count AT+CMGS
            // announces.
            EXPECT_EQ(pdus[i].Octets, (pdus[i].Hex.size() - 2) / 2);
        }
        EXPECT_EQ(at, c.text.size());
    }
}

TEST(SmsPdu, MessagesThatCannotBeSentNameTheirCause)
{
    const struct {
        QString phone;
        QString text;
        const char *cause;
    } cases[] = {
        {QString(), QStringLiteral("x"), "no phone number"},
        {QStringLiteral("+38(05O)987-6543"), QStringLiteral("x"), "contains letters"},
        {QStringLiteral("Київ 0509876543"), QStringLiteral("x"), "contains letters"},
        {QStringLiteral("123456789012345678901"), QStringLiteral("x"), "more than 20 digits"},
        {QStringLiteral("12+34"), QStringLiteral("x"), "\"+\" inside"},
        {QStringLiteral("0509876543"), QString(67 * 255 + 1, QLatin1Char('a')), "more than 255 parts"},
    };
    for (const auto &c : cases) {
        std::vector<SmsPdu> pdus;
        QString error;
        EXPECT_FALSE(BuildSmsPdus({c.phone, c.text}, 0, &pdus, &error)) << c.cause;
        EXPECT_TRUE(error.contains(QLatin1String(c.cause))) << error.toStdString();
    }
}

TEST_F(SmsFixture, DialogueSendsTheExpectedCommandsAndPduByteForByte)
{
    // With an echoing modem, the dialogue must skip its own echoed commands and still send exactly
    // the same bytes.
    for (bool echo : {false, true}) {
        SCOPED_TRACE(echo ? "modem echoes" : "no echo");
        ModemSim modem(ModemSim::Normal, echo);
        ASSERT_FALSE(modem.Path().isEmpty());
        UseModem(modem.Path());
        std::vector<QString> trace;
        TGsmSms sms;
        sms.OnLog = [&](const QString &t) { trace.push_back(t); };
        ASSERT_TRUE(sms.Open()) << sms.LastError.toStdString();
        EXPECT_TRUE(sms.Send({QStringLiteral("+38(050)987-6543"), QStringLiteral("Тест")})) << sms.LastError.toStdString();
        EXPECT_TRUE(sms.Close());
        EXPECT_TRUE(sms.Close());  // already closed: traced, no failure
        // PDU mode first, then AT+CMGS with the 22 octets, then the PDU ended by Ctrl-Z (0x1A).
        const std::vector<QByteArray> expected{"AT+CMGF=0\r", "AT+CMGS=22\r", kTestPdu + '\x1A'};
        EXPECT_EQ(modem.Received(), expected);
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.front(), QStringLiteral(" OPEN ") + modem.Path() + QStringLiteral(": Success"));
        EXPECT_EQ(trace.back(), QStringLiteral("CLOSE: Error"));
    }
    EXPECT_TRUE(Log().contains(QStringLiteral("SendSMS: message to +38(050)987-6543 sent")));
}

TEST_F(SmsFixture, AlarmLongerThanOneMessageGoesOutAsConcatenatedPartsByteForByte)
{
    const QString text = AlarmSmsText(QStringLiteral("Котельня Північна"), QStringLiteral("Теплолічильник-2"),
                                      QStringLiteral("Температура подачі, контур 1"), 87.25);
    ASSERT_GT(text.size(), kSmsMaxChars);
    ASSERT_LE(text.size(), 2 * 67);
    ModemSim modem(ModemSim::Normal, true);
    UseModem(modem.Path());
    TGsmSms sms;
    ASSERT_TRUE(sms.Open()) << sms.LastError.toStdString();
    EXPECT_TRUE(sms.Send({QStringLiteral("+38(050)987-6543"), text})) << sms.LastError.toStdString();
    sms.Close();
    const std::vector<QByteArray> got = modem.Received();
    ASSERT_EQ(got.size(), 5u);
    // In the first part, hex offset 36 holds the reference: after 28 hex characters of fixed
    // fields, the length octet and 050003. The test cannot predict it, so it reads it and builds
    // the expected parts around it.
    const int reference = got[2].mid(36, 2).toInt(nullptr, 16);  // chosen by the sender
    const QByteArray first = ConcatPart(reference, 2, 1, text.left(67));
    const QByteArray second = ConcatPart(reference, 2, 2, text.mid(67));
    const std::vector<QByteArray> expected{"AT+CMGF=0\r",
                                           "AT+CMGS=" + QByteArray::number((first.size() - 2) / 2) + '\r',
                                           first + '\x1A',
                                           "AT+CMGS=" + QByteArray::number((second.size() - 2) / 2) + '\r',
                                           second + '\x1A'};
    EXPECT_EQ(got, expected);

    // The next message takes another reference, so a phone never mixes the parts of two.
    ModemSim again(ModemSim::Normal);
    UseModem(again.Path());
    TGsmSms next;
    ASSERT_TRUE(next.Open());
    EXPECT_TRUE(next.Send({QStringLiteral("+38(050)987-6543"), text}));
    ASSERT_EQ(again.Received().size(), 5u);
    // A fresh modem records only the new sender's lines, so index 2 is again the first part.
    EXPECT_NE(again.Received()[2].mid(36, 2).toInt(nullptr, 16), reference);
}

TEST_F(SmsFixture, PartRefusedByTheModemFailsTheMessageAndSaysWhichPart)
{
    const QString text = QString(67 * 2 + 10, QChar(0x0416));  // three parts
    // The modem refuses the second of three parts, so the send must stop after that part's reply.
    ModemSim modem(ModemSim::Normal, false, 1);
    UseModem(modem.Path());
    TGsmSms sms;
    ASSERT_TRUE(sms.Open());
    EXPECT_FALSE(sms.Send({QStringLiteral("0509876543"), text}));
    sms.Close();
    EXPECT_TRUE(sms.LastError.contains(QStringLiteral("part 2 of 3"))) << sms.LastError.toStdString();
    EXPECT_TRUE(sms.LastError.contains(QStringLiteral("+CMS ERROR: 500"))) << sms.LastError.toStdString();
    EXPECT_TRUE(Log().contains(sms.LastError));
    // Nothing after the refused part: a phone cannot assemble the message anyway.
    const std::vector<QByteArray> got = modem.Received();
    // PDU mode, then command and PDU for parts 1 and 2: five lines, and no third part.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_TRUE(got[2].endsWith('\x1A'));
    // Offset 38 holds the part count and part number, so "0301" is part 1 of 3 and "0302" part 2.
    EXPECT_EQ(got[2].mid(38, 4), "0301");
    EXPECT_EQ(got[4].mid(38, 4), "0302");
}

TEST_F(SmsFixture, ModemFailuresAreLoggedWithTheirCause)
{
    // The time-out is waited out where the modem keeps silent (the first answer, or the
    // prompt that never comes after the modem's OK); elsewhere it is ample.
    const struct {
        ModemSim::Mode mode;
        int timeOut;
        bool opens;
        const char *cause;
    } cases[] = {
        {ModemSim::Silent, 300, false, "no answer from the modem within 300 ms"},
        {ModemSim::ErrorAll, kAnswerMs, false, "the modem answered ERROR"},
        {ModemSim::Garbage, kAnswerMs, false, "garbage"},
        {ModemSim::CmsError, kAnswerMs, true, "the modem answered +CMS ERROR: 500"},
        {ModemSim::NoPrompt, 3000, true, "no prompt for the message"},
    };
    // Silent, ERROR and garbage answers already fail Open, which sets PDU mode; the other cases
    // open and fail in Send. The cause is taken from Open's error when Open failed, since Send
    // then fails as well.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cause);
        ModemSim modem(c.mode);
        UseModem(modem.Path(), c.timeOut);
        TGsmSms sms;
        sms.SendTimeOut = kAnswerMs;
        EXPECT_EQ(sms.Open(), c.opens) << sms.LastError.toStdString();
        const QString openError = sms.LastError;
        const bool sent = sms.Send({QStringLiteral("0509876543"), QStringLiteral("Alarm")});
        EXPECT_FALSE(sent);
        const QString cause = c.opens ? sms.LastError : openError;
        EXPECT_TRUE(cause.contains(QLatin1String(c.cause))) << cause.toStdString();
        EXPECT_TRUE(Log().contains(cause));
        sms.Close();
    }
}

TEST_F(SmsFixture, MissingOrBusyPortFailsToOpen)
{
    // A device that does not exist, a port left empty in the settings, and a device already held
    // by another TGsmSms each refuse to open, each with its own error.
    UseModem(home.Root() + QStringLiteral("no-such-tty"));
    TGsmSms missing;
    EXPECT_FALSE(missing.Open());
    EXPECT_TRUE(missing.LastError.contains(QStringLiteral("cannot be opened"))) << missing.LastError.toStdString();
    EXPECT_FALSE(missing.Send({QStringLiteral("0509876543"), QStringLiteral("x")}));

    IniFile(SettingsIniPath).WriteString("AlarmSMS", "AddressCOMport", "");
    TGsmSms unset;
    EXPECT_FALSE(unset.Open());
    EXPECT_EQ(unset.LastError, "no modem port in the settings");

    ModemSim modem(ModemSim::Normal);
    UseModem(modem.Path());
    TGsmSms first, second;
    ASSERT_TRUE(first.Open());
    EXPECT_FALSE(second.Open());
    EXPECT_TRUE(second.LastError.contains(QStringLiteral("in use"))) << second.LastError.toStdString();
    EXPECT_TRUE(Log().contains(second.LastError));
}

TEST_F(SmsFixture, QueuedMessagesGoOutInOrderAndBadOnesNeverOpenTheLine)
{
    ModemSim modem(ModemSim::Normal, true);
    UseModem(modem.Path());
    std::vector<std::future<std::pair<bool, QString>>> outcomes;
    for (int i = 0; i < 3; ++i) {
        // Each callback fulfils a promise, so the test waits for all three outcomes without
        // polling the queue.
        auto p = std::make_shared<std::promise<std::pair<bool, QString>>>();
        outcomes.push_back(p->get_future());
        ASSERT_TRUE(QueueAlarmSms({QStringLiteral("0509876543"), QStringLiteral("M%1").arg(i)},
                                  [p](bool ok, const QString &e) { p->set_value({ok, e}); }));
    }
    // Bad numbers are refused at queue time and logged as skipped, so they never reach the modem.
    EXPECT_FALSE(QueueAlarmSms({QString(), QStringLiteral("no number")}));
    EXPECT_FALSE(QueueAlarmSms({QStringLiteral("operator"), QStringLiteral("letters")}));
    for (auto &f : outcomes) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto [ok, error] = f.get();
        EXPECT_TRUE(ok) << error.toStdString();
    }
    EXPECT_EQ(PendingSms(), 0);
    std::vector<QByteArray> pdus;
    for (const QByteArray &r : modem.Received())
        if (r.endsWith('\x1A'))
            pdus.push_back(r);
    ASSERT_EQ(pdus.size(), 3u);
    for (int i = 0; i < 3; ++i)  // user data "M" + digit in UCS-2, in queue order
        EXPECT_TRUE(pdus[i].endsWith("004D003" + QByteArray::number(i) + '\x1A')) << pdus[i].constData();
    const QString log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("skipped: no phone number")));
    EXPECT_TRUE(log.contains(QStringLiteral("skipped: the phone number \"operator\" contains letters")));
    // Each queued message runs its own dialogue of three lines (PDU mode, AT+CMGS, PDU), so 3 × 3
    // = 9.
    EXPECT_EQ(modem.Received().size(), 9u);  // three dialogues, nothing for the skipped ones
}

TEST_F(SmsFixture, StopCutsTheWaitShortAndDropsWaitingMessages)
{
    ModemSim modem(ModemSim::Silent);
    // A silent modem and a ten-minute answer time-out keep the first dialogue waiting until
    // StopSmsQueue cuts it short.
    UseModem(modem.Path(), 600000);  // would wait ten minutes per answer
    std::atomic<int> failed{0};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(QueueAlarmSms({QStringLiteral("0509876543"), QStringLiteral("x")},
                                  [&](bool ok, const QString &) { failed += ok ? 0 : 1; }));
    ASSERT_TRUE(WaitUntil([&] { return !modem.Received().empty(); }));  // the first dialogue waits
    StopSmsQueue();
    // All three callbacks report failure: the one in progress, and the two still waiting, which
    // are dropped with "the program is closing".
    EXPECT_EQ(failed.load(), 3);
    EXPECT_EQ(PendingSms(), 0);
    const QString log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("not sent: the program is closing")));
    // The wait cut short says so, not that the modem's time-out passed.
    EXPECT_EQ(log.count(QStringLiteral("not sent: the wait for the modem's answer was given up after ")), 1)
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("within 600000 ms"))) << log.toStdString();
}

// A message whose dialogue waits on the modem when the program ends (the options window's
// test message, given up at the end): the failure names that end and how long the wait
// lasted, never the time-out it did not reach.
TEST_F(SmsFixture, AWaitGivenUpAtTheEndSaysSo)
{
    const struct {
        const char *name;
        ModemSim::Mode mode;
        // Unaccepted waits after PDU mode, AT+CMGS and the PDU (three lines); NoPrompt waits after
        // PDU mode and AT+CMGS (two).
        int received;  // the modem's lines once the wait has begun
        const char *why;
    } cases[] = {
        {"the network's acceptance", ModemSim::Unaccepted, 3, "not sent: the wait for the modem's answer was given up after "},
        {"the prompt", ModemSim::NoPrompt, 2, "not sent: no prompt for the message: the wait for the modem's answer was given up after "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModemSim modem(c.mode);
        UseModem(modem.Path(), 600000);
        std::atomic<bool> end{false};
        TGsmSms sms;
        sms.Abort = &end;
        sms.SendTimeOut = 600000;
        ASSERT_TRUE(sms.Open()) << sms.LastError.toStdString();
        // A second thread raises the abort flag only once the modem has received the lines that
        // show the wait has begun.
        std::thread ending([&] {
            if (WaitUntil([&] { return int(modem.Received().size()) >= c.received; }))
                end = true;
        });
        {
            // The guard bounds Send at 120 seconds, so a wait that ignores the abort flag fails
            // the test instead of hanging it.
            HangGuard guard("a send whose wait is given up", 120000);
            EXPECT_FALSE(sms.Send({QStringLiteral("0509876543"), QStringLiteral("Test")}));
        }
        ending.join();
        sms.Close();
        EXPECT_TRUE(sms.LastError.contains(QStringLiteral("s: the program is ending"))) << sms.LastError.toStdString();
        const QString log = Log();
        EXPECT_EQ(log.count(QLatin1String(c.why)), 1) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("600000 ms"))) << log.toStdString();
    }
}

TEST_F(SmsFixture, FailuresReachTheLogWithLoggingOffSuccessesDoNot)
{
    // With event logging off, the successful send must leave no " sent" line, while the +CMS
    // refusal and the skipped message without a number must still be logged.
    LogEvents = false;
    {
        ModemSim modem(ModemSim::Normal);
        UseModem(modem.Path());
        TGsmSms sms;
        ASSERT_TRUE(sms.Open());
        EXPECT_TRUE(sms.Send({QStringLiteral("0509876543"), QStringLiteral("ok")}));
    }
    ModemSim refusing(ModemSim::CmsError);
    UseModem(refusing.Path());
    TGsmSms sms;
    ASSERT_TRUE(sms.Open());
    EXPECT_FALSE(sms.Send({QStringLiteral("0509876543"), QStringLiteral("lost")}));
    EXPECT_FALSE(QueueAlarmSms({QString(), QStringLiteral("no number")}));
    const QString log = Log();
    EXPECT_FALSE(log.contains(QStringLiteral(" sent\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("not sent: the modem answered +CMS ERROR: 500"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("skipped: no phone number")));
}
