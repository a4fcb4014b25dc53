/*
 * Tests of the global application log, the folder setup and the database globals it reads from
 * Settings.ini, and the language file that texts come from. The log fixture closes TheAppLog and
 * clears LogEvents before and after each test, since both are globals every test shares, and
 * points DataDir at a throw-away home through SetupFolders so that Log.txt lands there. Opening
 * the log writes a header block whatever LogEvents says, while entries are written only with
 * LogEvents on, as tab-separated ticks, time and message. The language tests write .lng files
 * under LangDir and read them through LangText, one of them from a second thread while the file is
 * opened again.
 */
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Reads DataDir at each call, so it names the test's file only once SetupFolders has run in SetUp.
QString logPath() { return DataDir + QStringLiteral("Log.txt"); }

struct LogFixture : ::testing::Test {
    TestHome home;
    void SetUp() override
    {
        // Closing before SetupFolders keeps a log left open by an earlier test, in another home,
        // from taking this test's header.
        TheAppLog.Close();
        LogEvents = false;
        SetupFolders(home.ProgramDir());
    }
    void TearDown() override
    {
        TheAppLog.Close();
        LogEvents = false;
    }
};

}  // namespace

TEST_F(LogFixture, HeaderIsWrittenEvenWithoutLogEventsAndOnlyOnce)
{
    // The first OpenLog returns 1 and writes the header; a second one while the log is open
    // returns 0 and adds no header, which the count of one "Begin log from:" checks.
    EXPECT_EQ(TheAppLog.OpenLog(), 1);
    EXPECT_EQ(TheAppLog.OpenLog(), 0);
    // LogEvents is still false, so this text is dropped.
    TheAppLog.WriteLog("not written");
    const QByteArray text = home.ReadFile(logPath());
    EXPECT_TRUE(text.startsWith("\n\nTicks\tTime\tMessage\t Begin log from:")) << text.constData();
    EXPECT_TRUE(text.endsWith("\n\n"));
    EXPECT_EQ(text.count("Begin log from:"), 1);
    EXPECT_FALSE(text.contains("not written"));
    // Lines end in a bare line feed.
    EXPECT_FALSE(text.contains('\r'));
}

TEST_F(LogFixture, EntriesHaveTicksTimeMessageAndKeepTabsAndLineFeeds)
{
    ASSERT_EQ(TheAppLog.OpenLog(), 1);
    LogEvents = true;
    TheAppLog.WriteLog(QStringLiteral("An exception occured during update device info."));
    TheAppLog.WriteLog(QStringLiteral("a\tb\nc Привіт"));
    const QList<QByteArray> lines = home.ReadFile(logPath()).split('\n');
    // "\n\nheader\n\n" then the entries: "", "", header, "", entry, entry...
    ASSERT_GE(lines.size(), 7);
    EXPECT_TRUE(lines[2].startsWith("Ticks\tTime\tMessage\t Begin log from:"));
    // Splitting an entry on tabs gives exactly three fields: ticks that parse as an integer, a
    // 19-character time, then the message.
    const QList<QByteArray> e = lines[4].split('\t');
    ASSERT_EQ(e.size(), 3);
    bool ok = false;
    e[0].toLongLong(&ok);
    EXPECT_TRUE(ok) << e[0].constData();
    EXPECT_EQ(e[1].size(), 19);  // dd.MM.yyyy HH:mm:ss
    EXPECT_EQ(e[2], "An exception occured during update device info.");
    // The message's own tab and line feed are written as they are: its line holds ticks, time, "a"
    // and "b", so the fields from the third on, joined again, give "a\tb", and the text after the
    // line feed stands alone on the next line in UTF-8, with no ticks or time before it.
    EXPECT_EQ(lines[5].split('\t').mid(2).join('\t'), "a\tb");
    EXPECT_EQ(lines[6], QStringLiteral("c Привіт").toUtf8());
}

// A text from outside that ends in its own full stop, set before the full stop of the
// sentence around it, leaves one; an ellipsis, a path's ".." and a lock file's name stay.
TEST_F(LogFixture, AnEntryEndsItsSentencesWithOneFullStop)
{
    ASSERT_EQ(TheAppLog.OpenLog(), 1);
    LogEvents = true;
    // Each pair is the text written and the message expected in its entry: a doubled full stop
    // becomes one, at the end or before the next sentence, while the three dots and the ".."
    // inside a path or a name are kept.
    const std::pair<const char *, const char *> cases[] = {
        {"Connection to the measurement database lost: Error reading data from the connection..",
         "Connection to the measurement database lost: Error reading data from the connection."},
        {"lost: Error reading data from the connection.. Until it is back nothing is stored.",
         "lost: Error reading data from the connection. Until it is back nothing is stored."},
        {"Searching files...", "Searching files..."},
        {"Import of ../Import/x.csv: no lock LCK..ttyUSB0 left.", "Import of ../Import/x.csv: no lock LCK..ttyUSB0 left."},
    };
    for (const auto &[written, kept] : cases)
        TheAppLog.WriteLog(QString::fromUtf8(written));
    const QList<QByteArray> lines = home.ReadFile(logPath()).split('\n');
    ASSERT_GE(lines.size(), 8);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[int(4 + i)].split('\t').value(2), QByteArray(cases[i].second));
}

TEST_F(LogFixture, EachRunAppendsItsHeaderToTheSameFile)
{
    ASSERT_EQ(TheAppLog.OpenLog(), 1);
    // Closing and opening again appends a second header to the same file rather than starting it
    // anew.
    TheAppLog.Close();
    ASSERT_EQ(TheAppLog.OpenLog(), 1);
    EXPECT_EQ(home.ReadFile(logPath()).count("Begin log from:"), 2);
}

// Eight threads write 200 entries each; every line that holds the payload must end with all 200
// x's and have exactly three fields, so no two entries are interleaved, and 1600 such lines must
// be found.
TEST_F(LogFixture, EntriesFromManyThreadsStayWhole)
{
    ASSERT_EQ(TheAppLog.OpenLog(), 1);
    LogEvents = true;
    const QString payload(200, QLatin1Char('x'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                TheAppLog.WriteLog(QStringLiteral("T%1 ").arg(t) + payload);
        });
    for (auto &th : threads)
        th.join();
    int entries = 0;
    for (const QByteArray &line : home.ReadFile(logPath()).split('\n')) {
        if (!line.contains(" xxx"))
            continue;
        ++entries;
        EXPECT_TRUE(line.endsWith(payload.toUtf8())) << line.constData();
        EXPECT_EQ(line.split('\t').size(), 3);
    }
    EXPECT_EQ(entries, 8 * 200);
}

TEST(AppLogWithoutFolder, MissingDataFolderLeavesLogClosed)
{
    TestHome home;
    TheAppLog.Close();
    // DataDir is set directly, not through SetupFolders, so the folder is never created and
    // OpenLog fails.
    DataDir = home.Root() + QStringLiteral("does/not/exist/");
    LogEvents = true;
    EXPECT_EQ(TheAppLog.OpenLog(), 0);
    EXPECT_FALSE(TheAppLog.IsOpen);
    // With LogEvents on but the log not open, the entry is dropped and no file appears.
    TheAppLog.WriteLog("nothing");  // must not crash
    EXPECT_FALSE(QFileInfo::exists(DataDir + QStringLiteral("Log.txt")));
    // No fixture restores LogEvents here, so the test clears it itself.
    LogEvents = false;
}

TEST(SetupFolders, FirstStartCreatesTheFoldersAndReadsDatabaseSettings)
{
    TestHome home;
    // XDG_DATA_HOME names a folder that does not exist yet; SetupFolders puts DataDir under it and
    // creates it with its sub-folders.
    qputenv("XDG_DATA_HOME", (home.Root() + "fresh/share").toUtf8());  // not there yet
    SetupFolders(home.ProgramDir());
    const QString data = home.Root() + "fresh/share/ZARVI/";
    EXPECT_EQ(DataDir, data);
    for (const char *sub : {"", "SetChart", "Scheme", "SetParam", "Sounds", "Import"})
        EXPECT_TRUE(QFileInfo(data + sub).isDir()) << sub;
    for (const char *sub : {"Data/BACKUP", "Data/Report", "Data/Lang", "Export", "Help"})
        EXPECT_TRUE(QFileInfo(home.ProgramDir() + sub).isDir()) << sub;
    EXPECT_EQ(SettingsIniPath, data + "Settings.ini");
    EXPECT_EQ(SetPosIniPath, data + "SetPos.ini");
    // With no Settings.ini yet, the database user, password, paths and language take their
    // built-in values.
    EXPECT_EQ(DatabaseUser, "SYSDBA");
    EXPECT_EQ(DatabasePassword, "plumbtiny");
    EXPECT_EQ(DatabasePath, home.ProgramDir() + "Data/KLDBase.fdb");
    EXPECT_EQ(DescriptorsPath, home.ProgramDir() + "Data/Descriptors.fdb");
    EXPECT_EQ(LanguageName, "English");

    {
        // The block ends the IniFile before SetupFolders reads Settings.ini again.
        IniFile ini(SettingsIniPath);
        ini.WriteString("SysVAR", "DBUserName", "OPERATOR");
        ini.WriteString("SysVAR", "DBFilePath", "server:/srv/kl.fdb");
    }
    SetupFolders(home.ProgramDir());
    EXPECT_EQ(DatabaseUser, "OPERATOR");
    EXPECT_EQ(DatabasePath, "server:/srv/kl.fdb");
    EXPECT_EQ(DescriptorsPath, home.ProgramDir() + "Data/Descriptors.fdb");  // never from the settings
}

TEST(LanguageFile, LookupsAndStatusWordsComeFromTheOpenFile)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    home.WriteFile(LangDir + QStringLiteral("English.lng"),
                   "[LANG]\nName=English\n[ZarviKlac]\nMsgPoll=Poll\n[common]\nMsgFrom=of\n");
    OpenLanguageFile();
    LoadStatusWords();
    // MsgPoll is read from the file, RePollText falls back to its default, and FromText comes from
    // a section written as "common".
    EXPECT_EQ(PollText, "Poll");
    EXPECT_EQ(RePollText, QStringLiteral("Повторный опрос"));  // missing key: built-in default
    EXPECT_EQ(FromText, "of");
    // The lookup asks for "Common" and finds the section written "common".
    EXPECT_EQ(LangText("Common", "MsgFrom", "x"), "of");
    // No file exists for this name, so after opening again every lookup returns the default it is
    // given; resetting LanguageFile has the same effect.
    LanguageName = QStringLiteral("Missing");
    OpenLanguageFile();
    EXPECT_EQ(LangText("Common", "MsgFrom", "x"), "x");
    LanguageFile.reset();
    EXPECT_EQ(LangText("Common", "MsgFrom", "y"), "y");
}

// The window opens the language file again (a switch, and each window that takes its
// texts) while other threads read texts from it: the serial line's log lines of stray
// frames and of a line that cannot be had are written on the line's worker. Each text read
// is of one language or the other, never of a file freed under the reader.
TEST(LanguageFile, TextsReadOnAnotherThreadWhileTheFileIsOpenedAgain)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    const QString first = QStringLiteral("first"), second = QStringLiteral("second");
    home.WriteFile(LangDir + QStringLiteral("One.lng"), "[ComLine]\nMsgLineBusy=first\n");
    home.WriteFile(LangDir + QStringLiteral("Two.lng"), "[ComLine]\nMsgLineBusy=second\n");
    LanguageName = QStringLiteral("One");
    OpenLanguageFile();
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, reads{0};
    std::thread worker([&] {
        while (!done.load()) {
            const QString t = LangText(QStringLiteral("ComLine"), QStringLiteral("MsgLineBusy"), QStringLiteral("none"));
            if (t != first && t != second)
                ++wrong;
            ++reads;
        }
    });
    // Runs at least 2000 reopenings, alternating Two and One, and keeps going until the worker has
    // read 2000 times, so reads overlap reopenings even if the worker starts late.
    for (int i = 0; i < 2000 || reads.load() < 2000; ++i) {
        LanguageName = i % 2 ? QStringLiteral("One") : QStringLiteral("Two");
        OpenLanguageFile();
    }
    done = true;
    worker.join();
    EXPECT_EQ(wrong.load(), 0);
    // Frees the file so that later tests do not read these texts.
    LanguageFile.reset();
}
