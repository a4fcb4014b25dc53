/*
 * Supplies the shared fixture of the database tests and a check on an upgraded old measurement
 * file. SetUp points the program folders at a test home, reopens the log there and creates any
 * missing databases. TearDown closes the connection and the log. Exec and Count wrap writes and
 * integer queries of the global database in test assertions. CreateMeasurementFrom rebuilds the
 * measurement file from a script such as kOldMeasurementSchema, and ExpectOldSchemaUpgraded then
 * reads the open database's system tables and rows to confirm the new columns, the wider texts,
 * the kept data, the LOG index and the error lookup.
 */
#include "tests/db/DbTestEnv.h"

// The measurement schema as older installations have it: no TREE_ORDER columns, no
// short error text, narrower texts and the old coordinate columns of channels.
const char *const kOldMeasurementSchema = R"(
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
INSERT INTO LOG VALUES (1, 21.5, '2024-01-01 10:00:00');
INSERT INTO ERR_CODES VALUES (32762, 'Fault', 'Авария', 'Аварія', 'Fault');
)";


void DbFixture::SetUp()
{
    // The log is closed before the folders change so that OpenLog starts it again under the test
    // home's folders, where LogText reads it.
    TheAppLog.Close();
    SetupFolders(home.ProgramDir());
    LogEvents = true;
    TheAppLog.OpenLog();
    QStringList messages;
    // On failure the messages CreateMissing gathered are printed, one per line.
    ASSERT_TRUE(TestDatabases::CreateMissing(ProgramDataDir, DatabaseUser, DatabasePassword, &messages))
        << messages.join('\n').toStdString();
}

void DbFixture::TearDown()
{
    // Only a test that opened the database has a connection to close.
    if (TheDatabase.Connection)
        TheDatabase.Close();
    TheAppLog.Close();
    LogEvents = false;
}

void DbFixture::Exec(const QString &sql, const FbParams &params)
{
    // ASSERT here ends only this helper, not the calling test, and prints the engine's last error.
    ASSERT_TRUE(TheDatabase.ExecWrite(sql, params)) << TheDatabase.Connection->LastError().toStdString();
}

int64_t DbFixture::Count(const QString &sql, const FbParams &params)
{
    bool ok = false;
    // Count uses EXPECT rather than ASSERT because it must return a value. A failed query is
    // reported with its text.
    const int64_t n = TheDatabase.QueryInt(sql, params, -1, &ok);
    EXPECT_TRUE(ok) << sql.toStdString();
    return n;
}

QByteArray DbFixture::LogText() const
{
    return home.ReadFile(DataDir + QStringLiteral("Log.txt"));
}

void DbFixture::CreateMeasurementFrom(const QString &script)
{
    // Any earlier file is removed so the script runs on a newly created, empty database.
    QFile::remove(DatabasePath);
    FbAttachment att;
    FbConnectParams p = Database::MeasurementParams();
    ASSERT_TRUE(att.Create(p)) << att.LastError().toStdString();
    ASSERT_TRUE(att.ExecuteScript(script)) << att.LastError().toStdString();
    att.Close();
}

namespace {

struct Column {
    QString table, column;
};

bool hasColumn(const QString &table, const QString &column)
{
    // Unquoted names are kept in upper case by the engine, so callers pass upper-case names. A
    // failed query gives -1, which reads as a missing column.
    return TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? "
                                               "AND RDB$FIELD_NAME = ?"),
                                {table, column}, -1)
           == 1;
}

int charLength(const QString &table, const QString &column)
{
    // The length comes from the column's underlying field domain through RDB$FIELD_SOURCE; -1
    // means the query failed.
    return int(TheDatabase.QueryInt(
        QStringLiteral("SELECT F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
                       "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = ? AND RF.RDB$FIELD_NAME = ?"),
        {table, column}, -1));
}

}  // namespace

void ExpectOldSchemaUpgraded()
{
    for (const Column &c : {Column{"DOMAINS", "TREE_ORDER"}, Column{"DEVICE", "TREE_ORDER"},
                            Column{"CHANNELS", "TREE_ORDER"}, Column{"ERR_CODES", "DESCRIPTION_SHORT"}})
        EXPECT_TRUE(hasColumn(c.table, c.column)) << c.table.toStdString() << "." << c.column.toStdString();
    // The old coordinate columns and DIG_ANALOG must be gone from CHANNELS.
    for (const char *c : {"COORDINATE_X", "COORDINATE_Y", "COORDINATE_Z", "DIG_ANALOG"})
        EXPECT_FALSE(hasColumn("CHANNELS", c)) << c;
    // Each of these widths is larger than in the old schema: 20 to 50, 10 to 20 and 8 to 20.
    EXPECT_EQ(charLength("DEVICE", "NAME_SHORT"), 50);
    EXPECT_EQ(charLength("DEVICE", "FACTORY_NUMB"), 20);
    EXPECT_EQ(charLength("CHANNELS", "FACTORY_NUMB"), 20);
    // The rows are all still there.
    auto q = TheDatabase.NewQuery();
    // A single join across all four tables shows that the domain, device, channel and log links
    // still match. Only the first row is read, although the duplicated LOG row makes two.
    ASSERT_TRUE(q->Query("SELECT D.NAME, V.NAME_SHORT, V.FACTORY_NUMB, C.NAME, L.LOG_VALUE FROM DOMAINS D "
                         "JOIN DEVICE V ON V.DOMAIN_ID = D.DOMAIN_IDX JOIN CHANNELS C ON C.DEVICE_ID = V.DEVICE_IDX "
                         "JOIN LOG L ON L.CHANNEL_ID = C.CHANNEL_IDX"));
    ASSERT_TRUE(q->Fetch());
    EXPECT_EQ(q->AsText(0), QStringLiteral("Котельня №1"));
    // CHAR columns come back padded with spaces, hence trimmed.
    EXPECT_EQ(q->AsText(1).trimmed(), QStringLiteral("ZA-8"));
    EXPECT_EQ(q->AsText(2).trimmed(), QStringLiteral("A-17"));
    EXPECT_EQ(q->AsDouble(4), 21.5);
    q.reset();
    // LOG gets an index of channel and time, not unique: the row held twice stays twice,
    // and a logger's record at that time adds none.
    EXPECT_EQ(TheDatabase.QueryInt(QStringLiteral(
                  "SELECT COUNT(*) FROM RDB$INDICES I JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
                  "WHERE I.RDB$RELATION_NAME = 'LOG' AND COALESCE(I.RDB$UNIQUE_FLAG, 0) = 0 AND "
                  "((S.RDB$FIELD_NAME = 'CHANNEL_ID' AND S.RDB$FIELD_POSITION = 0) OR "
                  "(S.RDB$FIELD_NAME = 'LOG_TIME' AND S.RDB$FIELD_POSITION = 1))"),
                                   {}, -1),
              2);
    // This is the time of the two identical LOG rows in the old script.
    const QDateTime held(QDate(2024, 1, 1), QTime(10, 0));
    EXPECT_EQ(TheDatabase.AddLogRecord(1, held, 22.5), 1);
    EXPECT_EQ(TheDatabase.AddLogRecord(1, held.addSecs(60), 22.5), 1);
    // The added records are flushed first so the counts below see them.
    TheDatabase.FlushStores();
    EXPECT_EQ(TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE LOG_TIME = ?"), {held}, -1), 2);
    // Worked count: 2 old rows, plus none at held, plus 1 a minute later, gives 3.
    EXPECT_EQ(TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM LOG"), {}, -1), 3);
    // The upgraded error table is read (short text empty, since the column is new).
    QString shortText, text;
    EXPECT_TRUE(TheDatabase.GetErrorDescription(32762, shortText, text));
    EXPECT_EQ(text, QStringLiteral("Аварія"));  // default language: Ukrainian
}
