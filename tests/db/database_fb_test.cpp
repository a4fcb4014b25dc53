// Database: open and close, safe-mode cases, schema upgrade of an older database,
// error codes by language.

#include "tests/db/DbTestEnv.h"

#include "platform/IniFile.h"

#include <QFile>

namespace {

// The measurement schema as older installations have it: no TREE_ORDER columns, no
// short error text, narrower texts and the old coordinate columns of channels.
const char *kOldSchema = R"(
CREATE GENERATOR GEN_DOMAINS_ID;
CREATE GENERATOR GEN_DEVICE_ID;
CREATE GENERATOR GEN_CHANNELS_ID;
CREATE TABLE DOMAINS (DOMAIN_IDX INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(100), DESCRIPTION VARCHAR(255));
CREATE TABLE DEVICE (DEVICE_IDX INTEGER NOT NULL PRIMARY KEY, DOMAIN_ID INTEGER, NAME VARCHAR(100),
  NAME_SHORT CHAR(20), DESCRIPTION VARCHAR(255), FACTORY_NUMB CHAR(10), FACTORY_ID INTEGER, RS_ADDRESS INTEGER,
  COM_DOMAIN VARCHAR(20), PERIOD_REQUEST INTEGER, LAST_SESSION INTEGER, NUMB_CHANNEL INTEGER, LAST_ACTIVE TIMESTAMP);
CREATE TABLE MEASURE_UNIT (MEASURE_UNIT_IDX INTEGER NOT NULL PRIMARY KEY, MEASURE_UNIT VARCHAR(30),
  MEASURE_UNIT_DSCR VARCHAR(60));
CREATE TABLE CHANNELS (CHANNEL_IDX INTEGER NOT NULL PRIMARY KEY, DEVICE_ID INTEGER, DEV_CHANNEL INTEGER,
  NAME VARCHAR(100), NAME_SHORT VARCHAR(50), DESCRIPTION VARCHAR(255), FACTORY_NUMB CHAR(8), QUERY_PERIOD INTEGER,
  DIGITIZATION INTEGER, ACCURACY DOUBLE PRECISION, WORKING_RANGE_HI DOUBLE PRECISION,
  WORKING_RANGE_LO DOUBLE PRECISION, MEASURE_TYPE VARCHAR(60), MEASURE_UNIT_ID INTEGER, MEASURE_UNIT VARCHAR(30),
  MEASURE_UNIT_DSCR VARCHAR(60), COORDINATE_X DOUBLE PRECISION, COORDINATE_Y DOUBLE PRECISION,
  COORDINATE_Z DOUBLE PRECISION, DIG_ANALOG INTEGER);
CREATE TABLE LOG (CHANNEL_ID INTEGER NOT NULL, LOG_VALUE DOUBLE PRECISION, LOG_TIME TIMESTAMP NOT NULL);
CREATE TABLE ERRORS_LOG (ERRS_IDX INTEGER NOT NULL PRIMARY KEY, CHANNEL_ID INTEGER, ERR_START TIMESTAMP,
  ERR_END TIMESTAMP, ERR_CODE_ID INTEGER, VAL_SET DOUBLE PRECISION);
CREATE TABLE ERR_CODES (ERR_CODE INTEGER NOT NULL PRIMARY KEY, DESCRIPTION VARCHAR(120), DESCRIPTION_RU VARCHAR(120),
  DESCRIPTION_UA VARCHAR(120), DESCRIPTION_EN VARCHAR(120));
INSERT INTO DOMAINS VALUES (1, 'Котельня №1', 'old');
INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME_SHORT, FACTORY_NUMB) VALUES (1, 1, 'ZA-8', 'A-17');
INSERT INTO CHANNELS (CHANNEL_IDX, DEVICE_ID, DEV_CHANNEL, NAME, FACTORY_NUMB, COORDINATE_X) VALUES (1, 1, 0, 'T1', 'S1', 1.5);
INSERT INTO LOG VALUES (1, 21.5, '2024-01-01 10:00:00');
INSERT INTO ERR_CODES VALUES (32762, 'Fault', 'Авария', 'Аварія', 'Fault');
)";

struct Column {
    QString table, column;
};

bool hasColumn(const QString &table, const QString &column)
{
    return TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? "
                                               "AND RDB$FIELD_NAME = ?"),
                                {table, column}, -1)
           == 1;
}

int charLength(const QString &table, const QString &column)
{
    return int(TheDatabase.QueryInt(
        QStringLiteral("SELECT F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
                       "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = ? AND RF.RDB$FIELD_NAME = ?"),
        {table, column}, -1));
}

}  // namespace

TEST_F(DbFixture, OpenCloseAndTheirRefusals)
{
    ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
    EXPECT_TRUE(TheDatabase.Connected());
    EXPECT_TRUE(TheDatabase.DescriptionsOpen());
    EXPECT_FALSE(TheDatabase.Open());  // already open: nothing changes
    EXPECT_TRUE(TheDatabase.Connected());
    EXPECT_TRUE(TheDatabase.Close());
    EXPECT_EQ(TheDatabase.Connection, nullptr);
    EXPECT_EQ(TheDatabase.DescrConnection, nullptr);
    EXPECT_FALSE(TheDatabase.Close());
    EXPECT_TRUE(LogText().contains("An exception occured during close the database."));
    // The error-code table survives a close.
    EXPECT_EQ(TheDatabase.ErrorDescr.at(0).Code, 11);
    ASSERT_TRUE(TheDatabase.Open());  // again after maintenance
}

TEST_F(DbFixture, MissingOrBrokenFilesGiveFalseAndNoOpenConnection)
{
    const QByteArray password = DatabasePassword.toUtf8();
    struct Case {
        const char *what;
        std::function<void()> damage;
        const char *sentence;
    } cases[] = {
        {"descriptions missing", [] { QFile::remove(DescriptorsPath); },
         "An exception occured during open database Descriptions."},
        {"measurement missing", [] { QFile::remove(DatabasePath); }, "An exception occured during open database."},
        {"measurement corrupt",
         [this] { QFile::remove(DatabasePath); home.WriteFile(DatabasePath, QByteArray(16384, 'x')); },
         "An exception occured during open database."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        QFile::remove(DatabasePath);
        QFile::remove(DescriptorsPath);
        SetUp();
        c.damage();
        EXPECT_FALSE(TheDatabase.Open());
        EXPECT_EQ(TheDatabase.Connection, nullptr);
        EXPECT_EQ(TheDatabase.DescrConnection, nullptr);
        EXPECT_FALSE(TheDatabase.Connected());
        EXPECT_EQ(TheDatabase.AddLogValue(1, QDateTime::currentDateTime(), 1.0), 0);
        EXPECT_TRUE(LogText().contains(c.sentence)) << LogText().constData();
        EXPECT_FALSE(LogText().contains(password));
    }
}

TEST_F(DbFixture, TestConnectionTouchesNoMember)
{
    EXPECT_TRUE(Database::TestConnection(DatabasePath, DatabaseUser, DatabasePassword));
    EXPECT_FALSE(Database::TestConnection(ProgramDataDir + "nothing.fdb", DatabaseUser, DatabasePassword));
    EXPECT_EQ(TheDatabase.Connection, nullptr);
    ASSERT_TRUE(TheDatabase.Open());
    EXPECT_TRUE(Database::TestConnection(DatabasePath, DatabaseUser, DatabasePassword));
    EXPECT_TRUE(TheDatabase.Connected());
}

TEST_F(DbFixture, OlderSchemaIsUpgradedOnceAndKeepsItsRows)
{
    CreateMeasurementFrom(QString::fromUtf8(kOldSchema));
    ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
    for (const Column &c : {Column{"DOMAINS", "TREE_ORDER"}, Column{"DEVICE", "TREE_ORDER"},
                            Column{"CHANNELS", "TREE_ORDER"}, Column{"ERR_CODES", "DESCRIPTION_SHORT"}})
        EXPECT_TRUE(hasColumn(c.table, c.column)) << c.table.toStdString() << "." << c.column.toStdString();
    for (const char *c : {"COORDINATE_X", "COORDINATE_Y", "COORDINATE_Z", "DIG_ANALOG"})
        EXPECT_FALSE(hasColumn("CHANNELS", c)) << c;
    EXPECT_EQ(charLength("DEVICE", "NAME_SHORT"), 50);
    EXPECT_EQ(charLength("DEVICE", "FACTORY_NUMB"), 20);
    EXPECT_EQ(charLength("CHANNELS", "FACTORY_NUMB"), 20);
    // The rows are all still there.
    auto q = TheDatabase.NewQuery();
    ASSERT_TRUE(q->Query("SELECT D.NAME, V.NAME_SHORT, V.FACTORY_NUMB, C.NAME, L.LOG_VALUE FROM DOMAINS D "
                         "JOIN DEVICE V ON V.DOMAIN_ID = D.DOMAIN_IDX JOIN CHANNELS C ON C.DEVICE_ID = V.DEVICE_IDX "
                         "JOIN LOG L ON L.CHANNEL_ID = C.CHANNEL_IDX"));
    ASSERT_TRUE(q->Fetch());
    EXPECT_EQ(q->AsText(0), QStringLiteral("Котельня №1"));
    EXPECT_EQ(q->AsText(1).trimmed(), QStringLiteral("ZA-8"));
    EXPECT_EQ(q->AsText(2).trimmed(), QStringLiteral("A-17"));
    EXPECT_EQ(q->AsDouble(4), 21.5);
    q.reset();
    // The upgraded error table is read (short text empty, since the column is new).
    QString shortText, text;
    EXPECT_TRUE(TheDatabase.GetErrorDescription(32762, shortText, text));
    EXPECT_EQ(text, QStringLiteral("Аварія"));  // default language: Ukrainian
    ASSERT_TRUE(TheDatabase.Close());

    // An up-to-date database runs no upgrade statement at all.
    TheAppLog.Close();
    QFile::remove(DataDir + "Log.txt");
    TheAppLog.OpenLog();
    ASSERT_TRUE(TheDatabase.Open());
    EXPECT_FALSE(LogText().contains("Schema upgrade failed")) << LogText().constData();
    EXPECT_FALSE(LogText().contains("An exception")) << LogText().constData();
}

TEST_F(DbFixture, ErrorCodesInTheChosenLanguage)
{
    const struct {
        const char *language;
        int code;
        const char *text;
        const char *shortText;
    } cases[] = {
        {"Русский", 32762, "Неисправность прибора", "Device fault"},
        {"Український", 32753, "Обрив кола датчика", "Sensor break"},
        {"English", 32756, "Above the measuring range", "Above range"},
        {"Deutsch", 32752, "Measurement not ready", "Not ready"},
    };
    ASSERT_TRUE(TheDatabase.Open());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        {
            IniFile ini(SettingsIniPath);
            ini.WriteString("TZARVI_MAIN", "Language", QString::fromUtf8(c.language));
        }
        ASSERT_TRUE(TheDatabase.LoadErrorCodes());
        ASSERT_EQ(TheDatabase.ErrorDescr.size(), 12u);
        EXPECT_EQ(TheDatabase.ErrorDescr[0].Code, 11);
        EXPECT_EQ(TheDatabase.ErrorDescr[1].Code, 0x7FF0);
        EXPECT_EQ(TheDatabase.ErrorDescr[11].Code, 0x7FFA);
        QString shortText, text;
        EXPECT_TRUE(TheDatabase.GetErrorDescription(c.code, shortText, text));
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        EXPECT_EQ(shortText, QString::fromUtf8(c.shortText));  // trailing blanks removed
    }
    QString shortText = "x", text = "y";
    EXPECT_FALSE(TheDatabase.GetErrorDescription(0x7FFB, shortText, text));
    EXPECT_TRUE(shortText.isEmpty());
    EXPECT_TRUE(text.isEmpty());
}

TEST_F(DbFixture, ErrorTableWithoutTheChosenLanguageFailsTheOpen)
{
    CreateMeasurementFrom(QStringLiteral(
        "CREATE TABLE ERR_CODES (ERR_CODE INTEGER NOT NULL, DESCRIPTION VARCHAR(120), "
        "DESCRIPTION_SHORT CHAR(20), DESCRIPTION_RU VARCHAR(120));"));
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString("TZARVI_MAIN", "Language", "English");
    }
    EXPECT_FALSE(TheDatabase.Open());
    EXPECT_EQ(TheDatabase.Connection, nullptr);
    EXPECT_TRUE(LogText().contains("An exception occured during open database.")) << LogText().constData();
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString("TZARVI_MAIN", "Language", "Русский");
    }
    EXPECT_TRUE(TheDatabase.Open());
}
