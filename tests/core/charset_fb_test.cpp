// Databases whose texts are stored in different ways: default character set UTF8,
// WIN1251, and NONE holding windows-1251 bytes (what older installations wrote). The
// databases are made and read back by isql-fb, so what the program stores is compared
// byte for byte with what another client sees.

#include "core/AlarmNotify.h"
#include "core/Db.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "db/DbSchema.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <map>

namespace {

// Alarm outputs that record instead of sending: sound and beep are dropped, each mail is kept as
// its subject and body lines, and each SMS as the whole message, for the test to inspect.
struct RecordingOutputs : AlarmOutputs {
    std::vector<TSMSMessage> sms;
    std::vector<std::pair<QString, QStringList>> mails;
    void PlaySound(const QString &) override {}
    void Beep(int, int) override {}
    void SendEmail(const QString &, const QString &subject, const QStringList &body) override { mails.push_back({subject, body}); }
    void SendSms(const TSMSMessage &m) override { sms.push_back(m); }
};

const QString kDomain = QStringLiteral("Котельня Північна");
const QString kDevice = QStringLiteral("Теплолічильник №2");
const QString kChannel = QStringLiteral("Температура подачі");
const QString kType = QStringLiteral("Лічильник тепла");
const QString kSecondSet = QStringLiteral("Зворотна");
const QString kNewDescription = QStringLiteral("Тиск, кПа");

// The stored bytes, written out by hand: windows-1251 and UTF-8.
struct Bytes {
    const char *cp1251;
    const char *utf8;
};
// Uppercase hex strings, in the form isql-fb prints an OCTETS column, so they compare directly
// with StoredBytes() values.
const std::map<QString, Bytes> kBytes = {
    {kDomain, {"CAEEF2E5EBFCEDFF20CFB3E2EDB3F7EDE0",
               "D09AD0BED182D0B5D0BBD18CD0BDD18F20D09FD196D0B2D0BDD196D187D0BDD0B0"}},
    {kDevice, {"D2E5EFEBEEEBB3F7E8EBFCEDE8EA20B932",
               "D0A2D0B5D0BFD0BBD0BED0BBD196D187D0B8D0BBD18CD0BDD0B8D0BA20E2849632"}},
    {kChannel, {"D2E5ECEFE5F0E0F2F3F0E020EFEEE4E0F7B3",
                "D0A2D0B5D0BCD0BFD0B5D180D0B0D182D183D180D0B020D0BFD0BED0B4D0B0D187D196"}},
    {kType, {"CBB3F7E8EBFCEDE8EA20F2E5EFEBE0", "D09BD196D187D0B8D0BBD18CD0BDD0B8D0BA20D182D0B5D0BFD0BBD0B0"}},
    {kSecondSet, {"C7E2EEF0EEF2EDE0", "D097D0B2D0BED180D0BED182D0BDD0B0"}},
    {kNewDescription, {"D2E8F1EA2C20EACFE0", "D0A2D0B8D181D0BA2C20D0BAD09FD0B0"}},
    {QStringLiteral("Температура"), {"D2E5ECEFE5F0E0F2F3F0E0", "D0A2D0B5D0BCD0BFD0B5D180D0B0D182D183D180D0B0"}},
};

// Used as DEVICES.ID_DEVICE in the descriptions database and as DEVICE.FACTORY_ID in the
// measurement database; this link is how the loaded device is expected to find kType as its
// factory name.
constexpr int kTypeId = 9301;

// One test parameter per database kind; a NONE database with utf8Bytes false holds windows-1251
// bytes.
struct Kind {
    const char *charset;  // the database's default character set
    bool utf8Bytes;       // texts stored as UTF-8, otherwise windows-1251
};
// gtest calls this to print the parameter in failure messages, showing only the character set
// name.
void PrintTo(const Kind &k, std::ostream *os) { *os << k.charset; }

struct CharsetFixture : ::testing::TestWithParam<Kind> {
    TestHome home;
    RecordingOutputs outputs;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        TheAppLog.Close();
        LogEvents = true;
        TheModelServices = ModelServices{};
        // outputs is a fixture member, so TearDown resets this pointer to null before the recorder
        // is destroyed.
        SetAlarmOutputs(&outputs);
    }
    void TearDown() override
    {
        SetAlarmOutputs(nullptr);
        // The test closes the database itself at its end; this close is only reached when a failed
        // ASSERT left the connection open.
        if (TheDatabase.Connected())
            TheDatabase.Close();
        TheModelServices = ModelServices{};
        TheAppLog.Close();
        LogEvents = false;
    }

    // Gives the text's bytes in the kind's storage form. Isql() encodes whole scripts with it, so
    // the literals in a script reach isql-fb in the same character set that its SET NAMES line
    // declares.
    QByteArray Encoded(const QString &text) const
    {
        if (GetParam().utf8Bytes)
            return text.toUtf8();
        QStringEncoder cp1251("windows-1251");  // the system's converter, not the program's
        return cp1251(text);
    }
    QByteArray Expected(const QString &text) const
    {
        // at() throws std::out_of_range for a text with no kBytes entry, so every text passed to
        // Expected must be listed in the table.
        const Bytes &b = kBytes.at(text);
        // The const char* becomes a QByteArray of the hex text, not of raw bytes, matching what
        // StoredBytes() collects.
        return GetParam().utf8Bytes ? b.utf8 : b.cp1251;
    }

    // Runs an isql-fb script written in the kind's bytes; the output of the run.
    QByteArray Isql(const QString &script)
    {
        // The same script file is rewritten on each run; Truncate drops whatever a longer earlier
        // script left behind.
        const QString path = home.Root() + QStringLiteral("script.sql");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // SET NAMES comes first so isql-fb reads the encoded text that follows in the matching
        // character set: UTF8 for the UTF8 kind, WIN1251 for both the WIN1251 and NONE kinds.
        f.write(QByteArray(GetParam().utf8Bytes ? "SET NAMES UTF8;\n" : "SET NAMES WIN1251;\n") + Encoded(script));
        f.close();
        QProcess isql;
        // Merged channels put isql-fb's error messages into the same output, which is printed when
        // the exit code is not 0.
        isql.setProcessChannelMode(QProcess::MergedChannels);
        // -q drops the banner, -b stops at the first failing statement so the exit code shows it,
        // -i names the script file.
        isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-i"), path});
        // When isql-fb cannot be started, a failure is recorded and the output is empty;
        // StoredBytes then finds no DOMAIN_NAME, which the test's first ASSERT reports.
        if (!isql.waitForStarted(60000)) {
            ADD_FAILURE() << "isql-fb cannot be started: install firebird3.0-utils";
            return {};
        }
        EXPECT_TRUE(isql.waitForFinished(300000));
        const QByteArray out = isql.readAll();
        EXPECT_EQ(isql.exitCode(), 0) << out.constData();
        return out;
    }

    static QString Create(const QString &path, const char *charset)
    {
        // One arg() call with two strings fills %1 and %2 in a single pass, so a path containing
        // "%2" is not substituted again.
        return QStringLiteral("CREATE DATABASE '%1' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET %2;\n")
            .arg(path, QLatin1String(charset));
    }
    static QString Connect(const QString &path) { return QStringLiteral("CONNECT '%1' USER 'SYSDBA';\n").arg(path); }

    // Builds two databases in the kind's character set: descriptions with one device type and two
    // sets, and measurements with one domain, one device, one unit and a channel for set 9301
    // only. The set 9302 has no channel row; the program is expected to add one, so CHANNEL_ROWS
    // goes from 1 to 2.
    void MakeDatabases()
    {
        const char *cs = GetParam().charset;
        // arg(kTypeId) fills every %1, then arg(kType, kSecondSet) fills %2 and %3; Cyrillic
        // written directly in the SQL is encoded the same way as the placeholders.
        Isql(Create(DescriptorsPath, cs) + DbSchema::DescriptionsSql() + QStringLiteral(R"(
INSERT INTO DEVICES (ID_DEVICE, DEVDESCR, BUFFSIZE, MANUALRUN) VALUES (%1, '%2', 64, 0);
INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, FUNCRD, FUNCWR, ORDERHI,
  FORMATINTEL, DESCRIPTION, ACCSESS, SIZE) VALUES (9301, %1, 1, 100, 2, 1, 3, 6, 0, 0, 'r', 0, 2);
INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, FUNCRD, FUNCWR, ORDERHI,
  FORMATINTEL, DESCRIPTION, ACCSESS, SIZE) VALUES (9302, %1, 2, 101, 2, 1, 3, 6, 0, 0, 'r', 0, 2);
INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) VALUES (9301, %1, 'Подача', 'c', 3);
INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) VALUES (9302, %1, '%3', 'c', 3);
INSERT INTO REGISTERSET (ID_REGISTERSET, INDEX_SETS, REGISTER, ITEM_ORDER) VALUES (9301, 9301, 100, 1);
INSERT INTO REGISTERSET (ID_REGISTERSET, INDEX_SETS, REGISTER, ITEM_ORDER) VALUES (9302, 9302, 101, 1);
COMMIT;
)").arg(kTypeId).arg(kType, kSecondSet));
        // DEVICE takes MAX(DOMAIN_IDX) and the channel MAX(DEVICE_IDX), so keys generated by the
        // database are picked up without knowing their values; the chained arg() calls fill %1 and
        // %2, then %3, then %4.
        Isql(Create(DatabasePath, cs) + DbSchema::MeasurementSql() + QStringLiteral(R"(
INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES ('%1', 'д', 1);
INSERT INTO DEVICE (DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, RS_ADDRESS, COM_DOMAIN,
  PERIOD_REQUEST, LAST_SESSION, NUMB_CHANNEL, TREE_ORDER)
  SELECT MAX(DOMAIN_IDX), 'x', '%2', '', '№5', %3, 1, 'DEMO', 60, 1, 2, 1 FROM DOMAINS;
INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES ('°C', 'Температура');
INSERT INTO CHANNELS (DEVICE_ID, DEV_CHANNEL, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, QUERY_PERIOD, DIGITIZATION,
  ACCURACY, WORKING_RANGE_HI, WORKING_RANGE_LO, MEASURE_TYPE, MEASURE_UNIT_ID, MEASURE_UNIT, MEASURE_UNIT_DSCR, TREE_ORDER)
  SELECT MAX(DEVICE_IDX), 1, '%4', '', 'опис', '', 5, 12, 0.5, 150, -20, '', (SELECT MAX(MEASURE_UNIT_IDX) FROM MEASURE_UNIT),
  '°C', 'Температура', 1 FROM DEVICE;
COMMIT;
)").arg(kDomain, kDevice).arg(kTypeId).arg(kChannel));
    }

    // The stored bytes of each named value as isql-fb shows them (hex of OCTETS).
    std::map<QString, QByteArray> StoredBytes()
    {
        // Every text is cast to OCTETS so isql-fb prints the raw stored bytes as hex whatever the
        // connection character set; TRIM removes padding first. SET LIST ON prints one "NAME
        // value" line per column, which the pattern below parses.
        const QByteArray out = Isql(Connect(DatabasePath) + QStringLiteral(R"(
SET LIST ON;
SELECT CAST(TRIM(NAME) AS VARCHAR(800) CHARACTER SET OCTETS) AS DOMAIN_NAME FROM DOMAINS;
SELECT CAST(TRIM(NAME_SHORT) AS VARCHAR(800) CHARACTER SET OCTETS) AS DEVICE_SHORT,
       CAST(TRIM(NAME) AS VARCHAR(800) CHARACTER SET OCTETS) AS DEVICE_TYPE FROM DEVICE;
SELECT CAST(TRIM(NAME) AS VARCHAR(800) CHARACTER SET OCTETS) AS CHANNEL_ONE,
       CAST(TRIM(DESCRIPTION) AS VARCHAR(800) CHARACTER SET OCTETS) AS CHANNEL_ONE_DESCRIPTION,
       CAST(TRIM(MEASURE_UNIT_DSCR) AS VARCHAR(800) CHARACTER SET OCTETS) AS CHANNEL_ONE_UNIT FROM CHANNELS WHERE DEV_CHANNEL = 1;
SELECT CAST(TRIM(NAME) AS VARCHAR(800) CHARACTER SET OCTETS) AS CHANNEL_TWO FROM CHANNELS WHERE DEV_CHANNEL = 2;
SELECT COUNT(*) AS UNITS FROM MEASURE_UNIT WHERE MEASURE_UNIT = '°C' AND MEASURE_UNIT_DSCR = 'Температура';
SELECT COUNT(*) AS CHANNEL_ROWS FROM CHANNELS;
)"));
        std::map<QString, QByteArray> values;
        // A line matches only with an uppercase name and a single value without spaces; a later
        // match for the same name overwrites an earlier one.
        static const QRegularExpression line(QStringLiteral("^([A-Z_]+)\\s+(\\S+)\\s*$"), QRegularExpression::MultilineOption);
        // Latin-1 keeps each output byte as one character and toLatin1 gives the same bytes back,
        // so hex texts and counts pass through unchanged.
        for (auto it = line.globalMatch(QString::fromLatin1(out)); it.hasNext();) {
            const auto m = it.next();
            values[m.captured(1)] = m.captured(2).toLatin1();
        }
        return values;
    }
};

}  // namespace

// Builds the databases, reads their raw bytes, loads them through the program, fires both alarms,
// reconnects, saves back, and compares the bytes with the table.
TEST_P(CharsetFixture, CyrillicNamesLoadShowGoIntoAlarmsAndSaveBackUnchanged)
{
    MakeDatabases();
    const auto before = StoredBytes();
    // Checking the count first turns an unparsed isql-fb output into one clear failure instead of
    // an exception from at().
    ASSERT_EQ(before.count(QStringLiteral("DOMAIN_NAME")), 1u) << "isql-fb output not understood";
    // Checks that the fixture itself stored the table's bytes before the program touches the
    // database.
    ASSERT_EQ(before.at(QStringLiteral("DOMAIN_NAME")), Expected(kDomain));  // the fixture itself
    ASSERT_EQ(before.at(QStringLiteral("CHANNEL_ROWS")), "1");
    ASSERT_EQ(before.at(QStringLiteral("UNITS")), "1");

    {
        KlDispatcher dispatcher;
        KlDomain root(0, QStringLiteral(" "), QStringLiteral(" "), 0);
        ASSERT_TRUE(root.LoadDomains());
        ASSERT_TRUE(dispatcher.LoadDevices(&root));
        ASSERT_EQ(root.Domains.size(), 1u);
        ASSERT_EQ(dispatcher.Devices.size(), 1u);
        KlDomain *domain = root.Domains[0].get();
        KlDevice *device = dispatcher.Devices[0].get();
        ASSERT_EQ(device->ChannelCount(), 2);
        KlChannel *first = device->GetChannel(0);
        KlChannel *second = device->GetChannel(1);

        EXPECT_EQ(domain->GetName(), kDomain);
        EXPECT_EQ(device->DomainName, kDomain);
        EXPECT_EQ(device->NameShort, kDevice);
        EXPECT_EQ(device->FactoryNumb, QStringLiteral("№5"));
        EXPECT_EQ(device->GetFactoryName(), kType);  // from the descriptions database
        EXPECT_EQ(first->Name, kChannel);
        EXPECT_EQ(first->MeasureUnit, QStringLiteral("°C"));
        EXPECT_EQ(first->MeasureUnitDscr, QStringLiteral("Температура"));
        // The second channel has no row of its own yet, so its name comes from the set 9302 in the
        // descriptions database.
        EXPECT_EQ(second->Name, kSecondSet);  // a new row, named by its set

        // A measured value and both addresses are needed for the alarm handlers to produce a
        // message that the recorder collects.
        first->LastMeasuredValue = 87.25;
        first->AlarmNotificationAddrSMS = QStringLiteral("0509876543");
        first->AlarmNotificationAddrEmail = QStringLiteral("op@example.org");
        OnChannelAlarmSms(*first);
        OnChannelAlarmEmail(*first);
        ASSERT_EQ(outputs.sms.size(), 1u);
        // Compared with AlarmSmsText built from the expected texts, so the SMS must carry the
        // names exactly as decoded from the database.
        EXPECT_EQ(outputs.sms[0].Text, AlarmSmsText(kDomain, kDevice, kChannel, 87.25));
        ASSERT_EQ(outputs.mails.size(), 1u);
        EXPECT_TRUE(outputs.mails[0].first.contains(kChannel)) << outputs.mails[0].first.toStdString();
        // The body lines are joined so that the type name may appear on any of them.
        EXPECT_TRUE(outputs.mails[0].second.join(QLatin1Char('\n')).contains(kType));

        // A connection attached anew (as after a server outage) keeps the character set
        // chosen at the start.
        const QString charset = TheDatabase.Connection->Charset();
        // A NONE database is expected to be read through a WIN1251 connection, and UTF8 and
        // WIN1251 databases through UTF8; for example Kind{"WIN1251", false} expects "UTF8".
        EXPECT_EQ(charset, QLatin1String(QByteArray(GetParam().charset) == "NONE" ? "WIN1251" : "UTF8"));
        ASSERT_TRUE(TheDatabase.Connection->Reconnect()) << TheDatabase.Connection->LastError().toStdString();
        EXPECT_EQ(TheDatabase.Connection->Charset(), charset);
        // A text in the statement itself arrives in the connection's character set.
        bool ok = false;
        // The literal has five Cyrillic letters, one byte each in WIN1251 and two each in UTF8,
        // giving 5 or 10. -1 is returned if the query fails, and ok reports whether it succeeded.
        EXPECT_EQ(TheDatabase.QueryInt(QStringLiteral("SELECT OCTET_LENGTH('Котел') FROM RDB$DATABASE"), {}, -1, &ok),
                  charset == QLatin1String("WIN1251") ? 5 : 10)
            << TheDatabase.Connection->LastError().toStdString();
        EXPECT_TRUE(ok);

        // Saved back: the same bytes, the known unit found again, a new text in the
        // database's own form.
        EXPECT_TRUE(TheDatabase.UpdateDomain(domain));
        EXPECT_TRUE(device->SaveSettings());
        first->SetDescription(kNewDescription);
        EXPECT_TRUE(first->SaveSettings());
        EXPECT_TRUE(second->SaveSettings());
        // Closed inside the scope, before isql-fb reads the stored bytes again.
        TheDatabase.Close();
    }

    const auto after = StoredBytes();
    // The domain is compared with its bytes from before; the other texts are compared with the
    // hand-written table.
    EXPECT_EQ(after.at(QStringLiteral("DOMAIN_NAME")), before.at(QStringLiteral("DOMAIN_NAME")));
    EXPECT_EQ(after.at(QStringLiteral("DEVICE_SHORT")), Expected(kDevice));
    EXPECT_EQ(after.at(QStringLiteral("DEVICE_TYPE")), Expected(kType));
    EXPECT_EQ(after.at(QStringLiteral("CHANNEL_ONE")), Expected(kChannel));
    EXPECT_EQ(after.at(QStringLiteral("CHANNEL_ONE_DESCRIPTION")), Expected(kNewDescription));
    EXPECT_EQ(after.at(QStringLiteral("CHANNEL_ONE_UNIT")), Expected(QStringLiteral("Температура")));
    EXPECT_EQ(after.at(QStringLiteral("CHANNEL_TWO")), Expected(kSecondSet));
    // Still one unit row: saving the channel found the existing unit instead of adding a
    // duplicate.
    EXPECT_EQ(after.at(QStringLiteral("UNITS")), "1");
    EXPECT_EQ(after.at(QStringLiteral("CHANNEL_ROWS")), "2");
}

// The name generator makes the test names end in /UTF8, /WIN1251 and /NONE.
INSTANTIATE_TEST_SUITE_P(DefaultCharacterSets, CharsetFixture,
                         ::testing::Values(Kind{"UTF8", true}, Kind{"WIN1251", false}, Kind{"NONE", false}),
                         [](const auto &info) { return std::string(info.param.charset); });

// All 256 byte values must decode exactly as Qt's windows-1251 decoder decodes them, and encoding
// that text back must return the same 256 bytes.
TEST(Win1251, EveryByteAsTheSystemConverterReadsItAndBack)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    QStringDecoder system("windows-1251");
    // Stops the test here if this Qt build does not know the encoding name, rather than comparing
    // with an invalid decoder.
    ASSERT_TRUE(system.isValid());
    const QString text = FbWin1251ToText(all);
    EXPECT_EQ(text, system(all));
    EXPECT_EQ(FbTextToWin1251(text), all);
    // Characters without a byte: one "?" each, a surrogate pair included.
    EXPECT_EQ(FbTextToWin1251(QStringLiteral("a€ü") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("я")),
              QByteArray("a\x88?\x3F\xFF"));
}
