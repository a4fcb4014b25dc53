// Database: open and close, safe-mode cases, schema upgrade of an older database,
// error codes by language.

#include "tests/db/DbTestEnv.h"

#include "platform/IniFile.h"

#include <QFile>

TEST_F(DbFixture, OpenCloseAndTheirRefusals)
{
    // Open attaches both the measurement and the descriptions database.
    ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
    EXPECT_TRUE(TheDatabase.Connected());
    EXPECT_TRUE(TheDatabase.DescriptionsOpen());
    // A second Open while one is open returns false and leaves the connection as it was.
    EXPECT_FALSE(TheDatabase.Open());  // already open: nothing changes
    EXPECT_TRUE(TheDatabase.Connected());
    EXPECT_TRUE(TheDatabase.Close());
    EXPECT_EQ(TheDatabase.Connection, nullptr);
    EXPECT_EQ(TheDatabase.DescrConnection, nullptr);
    // Close with nothing open returns false and logs the exception sentence checked next.
    EXPECT_FALSE(TheDatabase.Close());
    EXPECT_TRUE(LogText().contains("An exception occured during close the database."));
    // The error-code table survives a close.
    EXPECT_EQ(TheDatabase.ErrorDescr.at(0).Code, 11);
    ASSERT_TRUE(TheDatabase.Open());  // again after maintenance
}

TEST_F(DbFixture, MissingOrBrokenFilesGiveFalseAndNoOpenConnection)
{
    // Kept to check that no failure writes the password into the log.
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
        // Each case calls TearDown and SetUp again with both files removed, so a fresh pair of
        // databases is made before only the one named is damaged.
        TearDown();
        QFile::remove(DatabasePath);
        QFile::remove(DescriptorsPath);
        SetUp();
        c.damage();
        EXPECT_FALSE(TheDatabase.Open());
        EXPECT_EQ(TheDatabase.Connection, nullptr);
        EXPECT_EQ(TheDatabase.DescrConnection, nullptr);
        EXPECT_FALSE(TheDatabase.Connected());
        // With no connection AddLogValue stores nothing and returns 0.
        EXPECT_EQ(TheDatabase.AddLogValue(1, QDateTime::currentDateTime(), 1.0), 0);
        EXPECT_TRUE(LogText().contains(c.sentence)) << LogText().constData();
        EXPECT_FALSE(LogText().contains(password));
    }
}

TEST_F(DbFixture, TestConnectionTouchesNoMember)
{
    // TestConnection is static: it reaches the given file on its own and leaves Connection null,
    // and it succeeds whether or not TheDatabase is open.
    EXPECT_TRUE(Database::TestConnection(DatabasePath, DatabaseUser, DatabasePassword));
    EXPECT_FALSE(Database::TestConnection(ProgramDataDir + "nothing.fdb", DatabaseUser, DatabasePassword));
    EXPECT_EQ(TheDatabase.Connection, nullptr);
    ASSERT_TRUE(TheDatabase.Open());
    EXPECT_TRUE(Database::TestConnection(DatabasePath, DatabaseUser, DatabasePassword));
    EXPECT_TRUE(TheDatabase.Connected());
}

TEST_F(DbFixture, OlderSchemaIsUpgradedOnceAndKeepsItsRows)
{
    CreateMeasurementFrom(QString::fromUtf8(kOldMeasurementSchema));
    ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
    ExpectOldSchemaUpgraded();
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
    // Each case writes its language to Settings.ini before LoadErrorCodes reads it; the table has
    // 12 rows, code 11 and then 0x7FF0 to 0x7FFA, which hold every code in the cases.
    ASSERT_TRUE(TheDatabase.Open());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        {
            IniFile ini(SettingsIniPath);
            ini.WriteString("TZARVI_MAIN", "Language", QString::fromUtf8(c.language));
        }
        // Deutsch has no texts of its own in the table, so its row gives the English ones, as the
        // case shows.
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
    // 0x7FFB is one past the last code: the call returns false and empties both texts it was
    // given.
    EXPECT_FALSE(TheDatabase.GetErrorDescription(0x7FFB, shortText, text));
    EXPECT_TRUE(shortText.isEmpty());
    EXPECT_TRUE(text.isEmpty());
}

TEST_F(DbFixture, ErrorTableWithoutTheChosenLanguageFailsTheOpen)
{
    // The error table has a column for Русский texts and none for English, so with English chosen
    // Open fails, and with Русский it succeeds.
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
