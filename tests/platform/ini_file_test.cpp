/*
 * Tests of the settings-file reader and writer and of the file-name helpers. Each case writes a
 * file through TestHome, opens it with IniFile, then reads or edits values. It saves either with
 * UpdateFile or by letting the object go out of scope, and compares what is read, or the bytes the
 * file then holds. Sections and keys are matched without regard to case, while each one's first
 * spelling and place are kept on save. The benchmark runs only on request.
 */
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "tests/support/TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>

TEST(IniFile, ReadsWindowsStyleFileCaseInsensitively)
{
    TestHome home;
    // The text begins with a UTF-8 byte order mark, mixes CRLF and LF line ends, and has a comment
    // line, spaces around '=' and a non-ASCII section and key; the reads below pass only if all of
    // these are parsed.
    const QString path = home.WriteFile(QStringLiteral("a.ini"),
                                        "\xEF\xBB\xBF; comment\r\n[SysVAR]\r\nDBUserName = SYSDBA\r\nDBFilePath=C:\\x=y\r\n"
                                        "[Option]\nLogEvents=1\nCount=abc\nHex=0x10\nRatio=2,5\n[Текст]\nКлюч=Значення\n");
    IniFile ini(path);
    EXPECT_TRUE(ini.Exists());
    EXPECT_EQ(ini.ReadString("sysvar", "dbusername", "x"), "SYSDBA");
    EXPECT_EQ(ini.ReadString("SYSVAR", "DBFilePath", ""), "C:\\x=y");  // first '=' splits, value unescaped
    EXPECT_TRUE(ini.ReadBool("option", "LOGEVENTS", false));
    EXPECT_EQ(ini.ReadInteger("Option", "Count", 7), 7);  // not a number: default
    // The 0x prefix is taken as hexadecimal, so 0x10 reads as 16.
    EXPECT_EQ(ini.ReadInteger("Option", "Hex", 0), 16);
    // A comma is accepted as the decimal separator, so "2,5" reads as 2.5.
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Option", "Ratio", 0), 2.5);
    EXPECT_EQ(ini.ReadString("Missing", "Key", "def"), "def");
    EXPECT_EQ(ini.ReadString("текст", "Ключ", ""), QStringLiteral("Значення"));
    // Sections come back in file order and spelled as written, whatever case the lookups used.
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
    // Masked with 0777, the mode must be exactly 0600: read and write for the owner, nothing for
    // group or others.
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
        // None of these edits calls UpdateFile; they reach the file only because the destructor at
        // the end of this block saves them.
        IniFile ini(path);
        ini.DeleteKey("a", "X");
        ini.EraseSection("b");
        ini.WriteString("a", "Y", "20");  // existing key keeps its spelling
    }
    IniFile again(path);
    EXPECT_FALSE(again.ValueExists("A", "x"));
    EXPECT_FALSE(again.SectionExists("B"));
    EXPECT_EQ(again.ReadString("A", "y", ""), "20");
    // The raw bytes show the key still spelled "y", although the write used "Y".
    EXPECT_TRUE(home.ReadFile(path).contains("y=20"));
}

// Keys given twice, in any case, and edits after deletes: what is read, and what the
// file holds after a save (the order of keys and sections kept, each key's first
// spelling and place, the last value of a key given twice).
TEST(IniFile, DuplicatesAndEditsKeepOrderSpellingAndLastValue)
{
    // A read expects "-" for a missing key because the loop passes "-" as the default. An empty
    // saved value means no save is expected: Modified must stay false and the file must come back
    // byte for byte.
    struct Case {
        const char *name;
        QByteArray file;
        std::function<void(IniFile &)> edit;
        std::vector<std::array<QString, 3>> reads;  // section, key, value ("-": missing)
        QByteArray saved;  // empty: nothing to save
    };
    // A section of many keys k0=0 .. k<n-1>=<n-1>, with more lines after them.
    auto many = [](int n, const QByteArray &more) {
        // For example, many(3, "x=y\n") gives "[Big]\nk0=0\nk1=1\nk2=2\nx=y\n".
        QByteArray text = "[Big]\n";
        for (int i = 0; i < n; ++i)
            text += "k" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\n";
        return text + more;
    };
    // Each expected saved text ends every section with an empty line. A key given twice is written
    // once, at its first place and in its first spelling, so "K=3" in the third case is dropped
    // and the new 9 lands on the "k" line.
    const Case cases[] = {
        {"a key twice: first place and spelling, last value",
         "[A]\nKey=1\nother=2\nKEY=3\n", nullptr,
         {{{"a", "key", "3"}, {"A", "Other", "2"}}}, ""},
        {"a section twice is one section",
         "[A]\nx=1\n[B]\ny=2\n[a]\nz=3\nX=4\n", nullptr,
         {{{"A", "x", "4"}, {"A", "z", "3"}, {"b", "Y", "2"}}}, ""},
        {"a rewrite of a key given twice keeps its first place",
         "[A]\nk=1\nm=2\nK=3\n", [](IniFile &i) { i.WriteString("A", "K", "9"); },
         {{{"A", "k", "9"}}}, "[A]\nk=9\nm=2\n\n"},
        {"keys after a deleted one are still found and written in place",
         "[A]\na=1\nb=2\nc=3\nd=4\n",
         [](IniFile &i) {
             i.DeleteKey("A", "b");
             i.WriteString("A", "C", "30");
             i.WriteString("A", "e", "5");
         },
         {{{"A", "a", "1"}, {"A", "b", "-"}, {"A", "c", "30"}, {"A", "d", "4"}, {"A", "e", "5"}}},
         "[A]\na=1\nc=30\nd=4\ne=5\n\n"},
        {"a deleted key written again goes to the end",
         "[A]\na=1\nb=2\nc=3\n",
         [](IniFile &i) {
             i.DeleteKey("a", "A");
             i.WriteString("A", "A", "7");
             i.DeleteKey("A", "c");
         },
         {{{"A", "b", "2"}, {"A", "a", "7"}, {"A", "c", "-"}}}, "[A]\nb=2\nA=7\n\n"},
        {"sections after an erased one are still found and written in place",
         "[A]\nx=1\n[B]\ny=2\n[C]\nz=3\n",
         [](IniFile &i) {
             i.EraseSection("b");
             i.WriteString("C", "z", "30");
             i.WriteString("B", "y", "20");
         },
         {{{"A", "x", "1"}, {"C", "z", "30"}, {"B", "y", "20"}}}, "[A]\nx=1\n\n[C]\nz=30\n\n[B]\ny=20\n\n"},
        {"a write of the same value changes nothing",
         "[A]\nk=1\n", [](IniFile &i) { i.WriteString("a", "K", "1"); }, {{{"A", "k", "1"}}}, ""},
        {"many keys: one given twice, then a delete, a rewrite and a new key",
         many(12, "K5=five\n"),
         [](IniFile &i) {
             i.DeleteKey("big", "k3");
             i.WriteString("Big", "K10", "ten");
             i.WriteString("Big", "k12", "12");
         },
         {{{"Big", "k2", "2"}, {"Big", "k3", "-"}, {"big", "K4", "4"}, {"Big", "k5", "five"}, {"Big", "k10", "ten"},
           {"Big", "k11", "11"}, {"Big", "k12", "12"}}},
         QByteArray(many(12, "")).replace("k3=3\n", "").replace("k5=5", "k5=five").replace("k10=10", "k10=ten")
             + "k12=12\n\n"},
        {"many keys written one by one, every one found again",
         "",
         [](IniFile &i) {
             // The file starts empty, so the section is created by the first write and the keys
             // are saved in write order, matching many(20, "\n") with its k0 line removed.
             for (int k = 0; k < 20; ++k)
                 i.WriteInteger("Big", "k" + QString::number(k), k);
             i.DeleteKey("Big", "k0");
         },
         {{{"big", "K1", "1"}, {"Big", "k0", "-"}, {"Big", "k9", "9"}, {"Big", "k19", "19"}}},
         QByteArray(many(20, "\n")).replace("k0=0\n", "")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        const QString path = home.WriteFile(QStringLiteral("d.ini"), c.file);
        {
            IniFile ini(path);
            if (c.edit)
                c.edit(ini);
            for (const auto &[section, key, value] : c.reads)
                EXPECT_EQ(ini.ReadString(section, key, "-"), value) << section.toStdString() << "/" << key.toStdString();
            // Modified must be true exactly where a save is expected; the same-value write in one
            // case leaves it false.
            EXPECT_EQ(ini.Modified(), !c.saved.isEmpty());
            EXPECT_TRUE(ini.UpdateFile());
        }
        // With no edit, the file must be left exactly as it was given.
        EXPECT_EQ(home.ReadFile(path), c.saved.isEmpty() ? c.file : c.saved);
    }
}

// Reading and saving files of many keys in one section, and of many sections; run with
// ZARVI_BENCH=1 (the figures go to docs/performance.md).
TEST(IniFile, Benchmark)
{
    // The timings are long and only printed, so the test is skipped unless ZARVI_BENCH is "1".
    if (qgetenv("ZARVI_BENCH") != "1")
        GTEST_SKIP() << "set ZARVI_BENCH=1 to run";
    TestHome home;
    for (const int keys : {10000, 100000}) {
        QByteArray one, many;
        one += "[Registers]\n";
        for (int i = 0; i < keys; ++i) {
            one += "Reg" + QByteArray::number(i) + "=Value of register " + QByteArray::number(i) + "\n";
            many += "[CHANNEL_" + QByteArray::number(i) + "]\nColorChartCh=" + QByteArray::number(i) + "\n";
        }
        // The same number of keys comes in two shapes: all of them in one section, or one key in
        // each of that many sections.
        for (const auto &[name, data] : {std::pair{"one section", one}, std::pair{"one key per section", many}}) {
            const QString path = home.WriteFile(QStringLiteral("bench.ini"), data);
            QElapsedTimer t;
            t.start();
            IniFile ini(path);
            // This figure covers opening and parsing the whole file in the constructor.
            const qint64 read = t.elapsed();
            // Every key read back once, then one more key written and the file saved.
            t.restart();
            int found = 0;
            for (int i = 0; i < keys; ++i)
                found += std::strcmp(name, "one section") == 0
                             ? ini.ValueExists("registers", "REG" + QString::number(i))
                             : ini.ValueExists("channel_" + QString::number(i), "colorchartch");
            const qint64 lookups = t.elapsed();
            t.restart();
            // In the many-sections shape "Registers" does not exist yet, so the write adds a new
            // section before the save.
            ini.WriteString("Registers", "Added", "1");
            ASSERT_TRUE(ini.UpdateFile());
            const qint64 saved = t.elapsed();
            EXPECT_EQ(found, keys);
            std::printf("BENCH ini %s keys=%d bytes=%lld read_ms=%lld lookups_ms=%lld save_ms=%lld\n", name, keys,
                        static_cast<long long>(data.size()), static_cast<long long>(read),
                        static_cast<long long>(lookups), static_cast<long long>(saved));
        }
    }
}

TEST(IniFile, SaveIntoMissingFolderFailsWithoutCrash)
{
    TestHome home;
    IniFile ini(home.Root() + QStringLiteral("no/such/folder/x.ini"));
    ini.WriteString("A", "b", "c");
    // The folder is never created, so the save must fail and report false rather than crash.
    EXPECT_FALSE(ini.UpdateFile());
    // The failed save leaves the edits counted as unsaved.
    EXPECT_TRUE(ini.Modified());
}

TEST(Files, PlainFileNameKeepsOutsideNamesInsideTheirFolder)
{
    struct Case { const char *in; const char *out; };
    // Only the last name is kept, split on either slash. "..", "." and a name ending in a
    // separator all give an empty result, so no name can point outside its folder.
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
    // Given "../x.txt", the leading ".." is dropped and only x.txt is joined to the folder. Given
    // "..", nothing is left and the result is empty.
    EXPECT_EQ(PathInside("/tmp/imp/", "../x.txt"), "/tmp/imp/x.txt");
    EXPECT_EQ(PathInside("/tmp/imp", ".."), "");
}

TEST(IniFile, LinesOfATextComeBackWhole)
{
    TestHome home;
    const QString path = home.Root() + QStringLiteral("Settings.ini");
    // Each text is written with WriteLines and read back with ReadLines through a fresh IniFile
    // after the save.
    const struct {
        const char *what;
        QString text;
    } cases[] = {
        {"one line", QStringLiteral("Глобальная сеть")},
        {"lines", QStringLiteral("North\nsouth\r\nwest\n")},
        {"shaped like a section and a key", QStringLiteral("x\n[Evil]\nInjected=1")},
        {"backslashes and escapes as typed", QStringLiteral("C:\\new\\\\n \\r \\")},
        {"empty", QString()},
    };
    for (const auto &c : cases) {
        {
            IniFile ini(path);
            ini.WriteLines("Net", "NetDscr", c.text);
            ASSERT_TRUE(ini.UpdateFile());
        }
        const IniFile ini(path);
        // An empty text must come back empty rather than as the default "def", so an empty value
        // still counts as present.
        EXPECT_EQ(ini.ReadLines("Net", "NetDscr", "def"), c.text) << c.what;
        // Line breaks in the value must not become file lines; otherwise "[Evil]" would be parsed
        // as a section of its own.
        EXPECT_FALSE(ini.SectionExists("Evil")) << c.what;
    }
    // A value written as plain text reads as it was, but for the pairs that stand for a
    // line end or a backslash.
    home.WriteFile(path, "[Net]\nNetDscr=Plant C:\\data \\x\n");
    // A backslash that starts none of the escape pairs, such as in "\data" or "\x", is read back
    // as typed.
    EXPECT_EQ(IniFile(path).ReadLines("Net", "NetDscr", ""), QStringLiteral("Plant C:\\data \\x"));
    // A key absent from an existing section gives the default.
    EXPECT_EQ(IniFile(path).ReadLines("Net", "Missing", "def"), QStringLiteral("def"));
}
