#include "tests/db/DbTestEnv.h"

void DbFixture::SetUp()
{
    TheAppLog.Close();
    SetupFolders(home.ProgramDir());
    LogEvents = true;
    TheAppLog.OpenLog();
    QStringList messages;
    ASSERT_TRUE(DbSchema::CreateMissing(ProgramDataDir, DatabaseUser, DatabasePassword, &messages))
        << messages.join('\n').toStdString();
}

void DbFixture::TearDown()
{
    if (TheDatabase.Connection)
        TheDatabase.Close();
    TheAppLog.Close();
    LogEvents = false;
}

void DbFixture::Exec(const QString &sql, const FbParams &params)
{
    ASSERT_TRUE(TheDatabase.ExecWrite(sql, params)) << TheDatabase.Connection->LastError().toStdString();
}

int64_t DbFixture::Count(const QString &sql, const FbParams &params)
{
    bool ok = false;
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
    QFile::remove(DatabasePath);
    FbAttachment att;
    FbConnectParams p = Database::MeasurementParams();
    ASSERT_TRUE(att.Create(p)) << att.LastError().toStdString();
    ASSERT_TRUE(att.ExecuteScript(script)) << att.LastError().toStdString();
    att.Close();
}
