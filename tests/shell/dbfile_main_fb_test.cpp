// The measurement database file removed while the starter installation is polled: the
// main window's status bar shows it as an error, the log says it once, and what polling
// stores from then on is counted as not stored. The check is one stat() beside polling.
// A slow disk under polling shows there as well, and loses nothing.

#include "core/Db.h"
#include "core/SysVars.h"
#include "tests/shell/StarterStart.h"
#include "tests/support/StoreTally.h"
#include "tests/support/Typing.h"
#include "tests/support/Waiting.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

#include <unistd.h>

namespace {

constexpr int kBound = 60000;  // the module stores a value of each channel every 5 s

struct DbFileMain : StarterStart {
    void SetUp() override
    {
        // Checked often, so that the test need not wait a minute for it.
        TheDatabase.FileCheckIntervalMs = 100;
        StarterStart::SetUp();
    }
    void TearDown() override
    {
        StoreWriter::HoldGroupsForTests(0, 0);
        StarterStart::TearDown();
        TheDatabase.FileCheckIntervalMs = 60000;
        AdminMode = false;
        LogEvents = false;
    }
    static int storedValues()
    {
        auto q = TheDatabase.NewQuery();
        return q && q->Query(QStringLiteral("SELECT COUNT(*) FROM LOG")) && q->Fetch() ? q->AsInt(0) : -1;
    }
    QByteArray log() const { return home.ReadFile(DataDir + QStringLiteral("Log.txt")); }
};

}  // namespace

TEST_F(DbFileMain, RemovedDatabaseFileShowsInTheStatusBarAndWhatIsStoredCountsLost)
{
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = start();
    auto *pane = Part<QLabel>(m, "RzStatusPaneLostValues");
    ASSERT_TRUE(pane);
    AdminMode = true;  // polling is started by the administrator
    Part<QAction>(m, "StartAutoRequest")->trigger();
    ASSERT_TRUE(WaitUntil([] { return storedValues() > 0; }, kBound));
    EXPECT_FALSE(pane->isVisibleTo(m));
    EXPECT_EQ(TheDatabase.LostValues, 0);

    ASSERT_TRUE(QFile::remove(DatabasePath));
    ASSERT_TRUE(WaitUntil([&] { return pane->isVisibleTo(m); }, kBound));
    EXPECT_TRUE(pane->text().startsWith(
        QStringLiteral("The database file was removed or replaced; nothing is stored. Values not stored:")))
        << pane->text().toStdString();
    EXPECT_TRUE(pane->styleSheet().contains(QStringLiteral("red")));
    // Polling goes on, and its values are counted, many checks later still said once.
    ASSERT_TRUE(WaitUntil([] { return TheDatabase.LostValues >= 16; }, kBound));
    EXPECT_TRUE(pane->text().endsWith(QString::number(TheDatabase.LostValues))) << pane->text().toStdString();
    EXPECT_EQ(log().count("The measurement database file"), 1) << log().constData();
    EXPECT_TRUE(log().contains("was removed while the program runs")) << log().constData();
    EXPECT_TRUE(boxes.boxes.empty());

    Part<QAction>(m, "StopAutoRequest")->trigger();
    TheDatabase.FlushStores();
    const int64_t lost = TheDatabase.LostValues;
    end();
    EXPECT_TRUE(log().contains(QStringLiteral("Storing in the measurement database ends; %1 values were not stored since "
                                              "its file was removed or replaced")
                                   .arg(lost)
                                   .toUtf8()))
        << log().constData();
}

// A disk that stalls under polling for longer than the stall's bound: the status bar says
// in the language's words that values wait, polling goes on and its values wait in
// memory; when the disk moves again the pane goes, and every value is stored.
TEST_F(DbFileMain, AStalledDiskShowsInTheStatusBarAndLosesNothing)
{
    TheAppLog.Close();  // the model opens it in this test's folder
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = start();
    auto *pane = Part<QLabel>(m, "RzStatusPaneLostValues");
    ASSERT_TRUE(pane);
    AdminMode = true;  // polling is started by the administrator
    Part<QAction>(m, "StartAutoRequest")->trigger();
    ASSERT_TRUE(WaitUntil([] { return storedValues() > 0; }, kBound));
    const int64_t lost0 = TheDatabase.LostValues;  // the process's count

    StoreWriter::HoldGroupsForTests(1, 10 * kBound);
    const QString waits = LangText(QStringLiteral("TZARVI_MAIN"), QStringLiteral("MsgStoresStalled"), QString());
    ASSERT_FALSE(waits.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return pane->isVisibleTo(m) && pane->text().contains(waits); }, kBound))
        << pane->text().toStdString();
    // Polling goes on: more values wait behind the stalled group.
    const size_t waiting = TheDatabase.StoreBacklog();
    ASSERT_TRUE(WaitUntil([&] { return TheDatabase.StoreBacklog() > waiting; }, kBound));

    StoreWriter::HoldGroupsForTests(0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !pane->text().contains(waits); }, kBound)) << pane->text().toStdString();
    EXPECT_EQ(pane->isVisibleTo(m), lost0 > 0);
    Part<QAction>(m, "StopAutoRequest")->trigger();
    TheDatabase.FlushStores();
    EXPECT_EQ(TheDatabase.LostValues, lost0);
    end();
    EXPECT_EQ(log().count("Storing in the measurement database makes no progress"), 1) << log().constData();
    EXPECT_EQ(log().count("makes progress again"), 1) << log().constData();
    EXPECT_EQ(LoggedLostValues(QString::fromUtf8(log())), 0) << log().constData();
    EXPECT_TRUE(boxes.boxes.empty());
}

// With the periodic check a minute away, the file removed between two runs of polling is
// noticed at the first store's commit: nothing goes into the old file, what polling stores
// is counted as not stored, and an edit of the device's description is refused with the
// panel's failure mark and one line in the log, the row in the old file as it was.
TEST_F(DbFileMain, NothingGoesIntoARemovedFileAndPanelEditsAreRefused)
{
    TheDatabase.FileCheckIntervalMs = 60000;
    TheAppLog.Close();  // the model opens it in this test's folder
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = start();
    auto *pane = Part<QLabel>(m, "RzStatusPaneLostValues");
    ASSERT_TRUE(pane);
    AdminMode = true;
    Part<QAction>(m, "StartAutoRequest")->trigger();
    ASSERT_TRUE(WaitUntil([] { return storedValues() > 0; }, kBound));
    Part<QAction>(m, "StopAutoRequest")->trigger();
    TheDatabase.FlushStores();
    const int stored = storedValues();
    const int64_t lost0 = TheDatabase.LostValues;

    // The old file stays readable under a second name.
    const QString old = DatabasePath + QStringLiteral(".old");
    ASSERT_EQ(::link(QFile::encodeName(DatabasePath).constData(), QFile::encodeName(old).constData()), 0);
    ASSERT_TRUE(QFile::remove(DatabasePath));
    Part<QAction>(m, "StartAutoRequest")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return pane->isVisibleTo(m) && pane->styleSheet().contains(QStringLiteral("red")); },
                          kBound));
    ASSERT_TRUE(WaitUntil([&] { return TheDatabase.LostValues - lost0 >= 16; }, kBound));
    Part<QAction>(m, "StopAutoRequest")->trigger();
    TheDatabase.FlushStores();

    TreeOf(m)->setCurrentItem(moduleNode());
    LogEvents = true;  // the panel's failed saves are events
    auto *description = Part<QPlainTextEdit>(m, "DevDscr");
    ASSERT_TRUE(description);
    const QString before = description->toPlainText();
    description->moveCursor(QTextCursor::End);
    QTest::keyClicks(description, QStringLiteral(" (moved)"));
    LeaveField(description);
    EXPECT_TRUE(description->property("zarviSaveFailed").toBool());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(log().count("The measurement database file"), 1) << log().constData();
    // The refusal is said once, in true words: no exception occurred.
    EXPECT_EQ(log().count("Not saved: DEVICE row"), 1) << log().constData();
    EXPECT_FALSE(log().contains("An exception occured during update")) << log().constData();

    const int64_t lost = TheDatabase.LostValues - lost0;
    end();
    EXPECT_TRUE(log().contains(QStringLiteral("Storing in the measurement database ends; %1 values were not stored since "
                                              "its file was removed or replaced")
                                   .arg(lost)
                                   .toUtf8()))
        << log().constData();
    // The old file holds what was stored before the removal and the row as it was.
    FbConnectParams params = Database::MeasurementParams();
    params.Path = old;
    FbAttachment att;
    ASSERT_TRUE(att.Open(params)) << att.LastError().toStdString();
    FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
    FbStatement q(&att, &tr);
    ASSERT_TRUE(q.Query(QStringLiteral("SELECT (SELECT COUNT(*) FROM LOG), (SELECT COUNT(*) FROM DEVICE WHERE DESCRIPTION "
                                       "LIKE '%(moved)%') FROM RDB$DATABASE")));
    ASSERT_TRUE(q.Fetch());
    EXPECT_EQ(q.AsInt(0), stored);
    EXPECT_EQ(q.AsInt(1), 0);
    EXPECT_FALSE(before.contains(QStringLiteral("(moved)")));
    tr.Commit();
    att.Close();
}
