#include "platform/Files.h"
#include "platform/IniFile.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(IniFile, ReadsWindowsStyleFileCaseInsensitively)
{
    TestHome home;
    const QString path = home.WriteFile(QStringLiteral("a.ini"),
                                        "\xEF\xBB\xBF; comment\r\n[SysVAR]\r\nDBUserName = SYSDBA\r\nDBFilePath=C:\\x=y\r\n"
                                        "[Option]\nLogEvents=1\nCount=abc\nHex=0x10\nRatio=2,5\n[Текст]\nКлюч=Значення\n");
    IniFile ini(path);
    EXPECT_TRUE(ini.Exists());
    EXPECT_EQ(ini.ReadString("sysvar", "dbusername", "x"), "SYSDBA");
    EXPECT_EQ(ini.ReadString("SYSVAR", "DBFilePath", ""), "C:\\x=y");  // first '=' splits, value unescaped
    EXPECT_TRUE(ini.ReadBool("option", "LOGEVENTS", false));
    EXPECT_EQ(ini.ReadInteger("Option", "Count", 7), 7);  // not a number: default
    EXPECT_EQ(ini.ReadInteger("Option", "Hex", 0), 16);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Option", "Ratio", 0), 2.5);
    EXPECT_EQ(ini.ReadString("Missing", "Key", "def"), "def");
    EXPECT_EQ(ini.ReadString("текст", "Ключ", ""), QStringLiteral("Значення"));
    EXPECT_EQ(ini.ReadSections(), (QStringList{"SysVAR", "Option", QStringLiteral("Текст")}));
    EXPECT_EQ(ini.ReadSection("option"), (QStringList{"LogEvents", "Count", "Hex", "Ratio"}));
}

TEST(IniFile, WritesSaveAtomicallyWithPrivateModeAndRoundTrip)
{
    TestHome home;
    const QString path = home.Root() + QStringLiteral("Settings.ini");
    {
        IniFile ini(path);
        EXPECT_FALSE(ini.Exists());
        ini.WriteString("SysVAR", "DBUserPwd", "secret");
        ini.WriteInteger("Option", "CountReplyAnswer", 3);
        ini.WriteBool("Option", "LogEvents", true);
        ini.WriteFloat("Option", "Ratio", 0.1);
        ini.WriteString("Option", "Multi", "one\ntwo");
        EXPECT_TRUE(ini.UpdateFile());
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    IniFile again(path);
    EXPECT_EQ(again.ReadString("SysVAR", "DBUserPwd", ""), "secret");
    EXPECT_EQ(again.ReadInteger("Option", "CountReplyAnswer", 0), 3);
    EXPECT_TRUE(again.ReadBool("Option", "LogEvents", false));
    EXPECT_DOUBLE_EQ(again.ReadFloat("Option", "Ratio", 0), 0.1);
    EXPECT_EQ(again.ReadString("Option", "Multi", ""), "one two");  // a value never spans lines
    EXPECT_EQ(again.ReadInteger("option", "countreplyanswer", 0), 3);
}

TEST(IniFile, UnsavedChangesAreSavedOnDestructionAndDeletesStick)
{
    TestHome home;
    const QString path = home.WriteFile(QStringLiteral("b.ini"), "[A]\nx=1\ny=2\n[B]\nz=3\n");
    {
        IniFile ini(path);
        ini.DeleteKey("a", "X");
        ini.EraseSection("b");
        ini.WriteString("a", "Y", "20");  // existing key keeps its spelling
    }
    IniFile again(path);
    EXPECT_FALSE(again.ValueExists("A", "x"));
    EXPECT_FALSE(again.SectionExists("B"));
    EXPECT_EQ(again.ReadString("A", "y", ""), "20");
    EXPECT_TRUE(home.ReadFile(path).contains("y=20"));
}

TEST(IniFile, SaveIntoMissingFolderFailsWithoutCrash)
{
    TestHome home;
    IniFile ini(home.Root() + QStringLiteral("no/such/folder/x.ini"));
    ini.WriteString("A", "b", "c");
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_TRUE(ini.Modified());
}

TEST(Files, PlainFileNameKeepsOutsideNamesInsideTheirFolder)
{
    struct Case { const char *in; const char *out; };
    const Case cases[] = {
        {"data.txt", "data.txt"},
        {"../../etc/passwd", "passwd"},
        {"/abs/path/file.csv", "file.csv"},
        {"..\\..\\win\\file.txt", "file.txt"},
        {"..", ""},
        {".", ""},
        {"dir/", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlainFileName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    EXPECT_EQ(PathInside("/tmp/imp/", "../x.txt"), "/tmp/imp/x.txt");
    EXPECT_EQ(PathInside("/tmp/imp", ".."), "");
}
