// Deletions from the tree through the main window over real database files: the rows go
// beside the window while its loop turns and the other devices' values are stored; the
// node goes only once the deletion is committed; a deletion the database refuses keeps
// the object, its node and its rows and says so; and the end of the program during a
// deletion does not wait for it: the log names it, nothing of it is committed and the
// file validates.

#include "config/OptionsFrm.h"
#include "core/Db.h"
#include "core/DbMaintenance.h"
#include "core/MainSettings.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "gui/Language.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "shell/BaseForm.h"
#include "shell/Termination.h"
#include "shell/TreeNode.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/MainStart.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Dialogs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QAction>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kBoundMs = 120000;

// The tests' hold of the deletions, released whatever a test does.
struct Hold {
    Hold() { HoldTreeRowsDeletionsForTests(true); }
    ~Hold() { HoldTreeRowsDeletionsForTests(false); }
};

struct TreeDeletion : ::testing::Test, MainSystem {
    TestHome home;
    ModelTestDb::Installation inst;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        TheAppLog.Close();  // the model opens it in this test's folder
        ResetMainSettings();
        SafeMode = false;
        AdminMode = false;
        const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/");
        for (const QString &f : QDir(built).entryList({QStringLiteral("*.lng")}, QDir::Files))
            QFile::copy(built + f, LangDir + f);
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        inst = ModelTestDb::FillInstallation(SettingsIniPath);
        IniFile ini(SettingsIniPath);
        ini.WriteBool("RestoreDB", "RestorePointOnStart", false);
        ini.WriteBool("Main", "FirstStart", false);
        ASSERT_TRUE(ini.UpdateFile());
    }
    void TearDown() override
    {
        end();
        TheDatabase.Close();
        TheAppLog.Close();
        ResetMainSettings();
        AdminMode = false;
        MainWindowClosing = false;
    }
    void startAsAdmin()
    {
        AdminMode = true;
        // The start opens the database itself, with the store writer, as the program does.
        TheDatabase.Close();
        start();
        ASSERT_TRUE(w->Dispatcher());
        w->UpdateNodeMenus(w->SelectedNode());
    }
    KlDevice *device(const char *name) const
    {
        for (const auto &d : w->Dispatcher()->Devices)
            if (d && d->NameShort == QLatin1String(name))
                return d.get();
        return nullptr;
    }
    static int deviceKey(const char *name) { return ModelTestDb::DeviceKey(name); }
    static int64_t count(const QString &sql, const FbParams &params)
    {
        FbAttachment a;
        if (!a.Open(Database::MeasurementParams()))
            return -1;
        FbTransaction t(&a, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&a, &t);
        return q.Query(sql, params) && q.Fetch() ? q.AsInt64(0) : -1;
    }
    static int64_t deviceRows(int key) { return count(QStringLiteral("SELECT COUNT(*) FROM DEVICE WHERE DEVICE_IDX = ?"), {int32_t(key)}); }
    static int64_t domainRows(int key) { return count(QStringLiteral("SELECT COUNT(*) FROM DOMAINS WHERE DOMAIN_IDX = ?"), {int32_t(key)}); }
    static int64_t valuesOf(int deviceKey)
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM LOG L JOIN CHANNELS C ON C.CHANNEL_IDX = L.CHANNEL_ID "
                                    "WHERE C.DEVICE_ID = ?"),
                     {int32_t(deviceKey)});
    }
    // Many values of each channel of the device, one a second.
    static void addValues(int deviceKey, int perChannel)
    {
        FbAttachment a;
        ASSERT_TRUE(a.Open(Database::MeasurementParams())) << a.LastError().toStdString();
        ASSERT_TRUE(a.ExecuteImmediate(QStringLiteral(
            "EXECUTE BLOCK AS DECLARE c INTEGER; DECLARE i INTEGER; BEGIN "
            "FOR SELECT CHANNEL_IDX FROM CHANNELS WHERE DEVICE_ID = %1 INTO :c DO BEGIN i = 0; "
            "WHILE (i < %2) DO BEGIN INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (:c, :i, "
            "DATEADD(:i SECOND TO TIMESTAMP '2024-01-01 00:00:00')); i = i + 1; END "
            "INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID) VALUES (:c, "
            "TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP '2024-01-01 00:10:00', 32765); END END")
                                               .arg(deviceKey)
                                               .arg(perChannel)))
            << a.LastError().toStdString();
    }
    // Values of one channel, one a second from 2024-01-01.
    static void addChannelValues(int channel, int count)
    {
        FbAttachment a;
        ASSERT_TRUE(a.Open(Database::MeasurementParams())) << a.LastError().toStdString();
        ASSERT_TRUE(a.ExecuteImmediate(QStringLiteral(
            "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < %1) DO BEGIN INSERT INTO LOG (CHANNEL_ID, "
            "LOG_VALUE, LOG_TIME) VALUES (%2, :i, DATEADD(:i SECOND TO TIMESTAMP '2024-01-01 00:00:00')); i = i + 1; END END")
                                           .arg(count)
                                           .arg(channel)))
            << a.LastError().toStdString();
    }
    // A time as the database holds it: wall clock, whole seconds.
    static QDateTime stored(const QDateTime &t)
    {
        return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute(), t.time().second()), Qt::UTC);
    }
    // The Demo device polled every second.
    void pollDemoEverySecond()
    {
        FbAttachment a;
        ASSERT_TRUE(a.Open(Database::MeasurementParams()));
        ASSERT_TRUE(a.ExecuteImmediate(QStringLiteral("UPDATE DEVICE SET PERIOD_REQUEST = 1 WHERE NAME_SHORT = 'Demo'")));
        IniFile ini(SettingsIniPath);
        ini.WriteBool(QStringLiteral("DOMAIN_") + QString::number(inst.pumpId), QStringLiteral("DoRequest"), true);
        ASSERT_TRUE(ini.UpdateFile());
    }
    // Runs the program's loop: begin runs first, then a termination signal comes once
    // ready() holds; false when the program did not end.
    bool endBySignalWhen(const std::function<void()> &begin, const std::function<bool()> &ready)
    {
        w->QuitApplication = EndApplication;
        WatchTerminationSignals(EndProgramBySignal);
        // Watched from the start: begin may open a modal window.
        auto *poll = new QTimer(w.get());
        QObject::connect(poll, &QTimer::timeout, w.get(), [&, poll] {
            if (!ready())
                return;
            poll->stop();
            ::kill(::getpid(), SIGTERM);
        });
        poll->start(10);
        QTimer::singleShot(0, w.get(), begin);
        bool stuck = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            stuck = true;
            QCoreApplication::exit(1);
        });
        watchdog.start(kBoundMs);
        const int rc = QCoreApplication::exec();
        return !stuck && rc == 0;
    }
    QTreeWidgetItem *nodeOf(TreeNodeView *view) const { return dynamic_cast<TTreeNode *>(view); }
    bool nodeShown(const QString &text) const
    {
        return !TreeOf(w)->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).isEmpty();
    }
    QString log() const { return QString::fromUtf8(home.ReadFile(DataDir + QStringLiteral("Log.txt"))); }
    static QString text(const char *key) { return LangText(QStringLiteral("TZARVI_MAIN"), QString::fromLatin1(key), QString()); }
    // The database file after the program: gfix's full validation finds nothing.
    static QString validation()
    {
        // A peer started by fork and exec, as the thread sanitizer's tests need.
        ChildProcess gfix;
        if (!gfix.Start(QStringLiteral("gfix"), {QStringLiteral("-v"), QStringLiteral("-full"), QStringLiteral("-user"),
                                                 QStringLiteral("SYSDBA"), DatabasePath}))
            return QStringLiteral("gfix did not start");
        QByteArray said;
        while (const std::optional<QByteArray> line = gfix.ReadLine(kBoundMs))
            said += *line + '\n';
        int code = -1;
        if (!gfix.WaitForFinished(kBoundMs, &code))
            return QStringLiteral("gfix did not end");
        const QString out = QString::fromLocal8Bit(said).trimmed();
        return code == 0 && out.isEmpty() ? QString() : QStringLiteral("gfix: %1 %2").arg(code).arg(out);
    }
};

}  // namespace

// A device with many values deleted while polling runs: the window's loop turns and the
// simulated device's values are stored while the deletion is held inside its transaction;
// the device, its node and its rows stay until the commit, then all go together.
TEST_F(TreeDeletion, ADeviceGoesOnlyOnceItsDeletionIsCommittedWhileTheWindowAndPollingGoOn)
{
    addValues(deviceKey("Serial"), 200000);
    const int serial = deviceKey("Serial"), demo = deviceKey("Demo");
    const int64_t serialValues = valuesOf(serial);
    ASSERT_GE(serialValues, 200000);
    ASSERT_NO_FATAL_FAILURE(pollDemoEverySecond());
    startAsAdmin();
    w->StartPolling();
    ASSERT_TRUE(w->PollingRuns());
    FakeMessageBoxes boxes(MsgBox::IdYes);
    Hold hold;
    TreeOf(w)->setCurrentItem(nodeOf(device("Serial")->Node));
    Part<QAction>(w, "MDelDev")->trigger();
    ASSERT_TRUE(WaitUntil([] { return TreeRowsDeletionHeld(); }, kBoundMs));

    // Held: the window's timers fire, the other device's values are stored, and the
    // device is still there, its node not to be edited.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    const int64_t demoBefore = valuesOf(demo);
    EXPECT_TRUE(WaitUntil([&] { return ticks >= 3 && valuesOf(demo) > demoBefore; }, kBoundMs));
    ASSERT_NE(device("Serial"), nullptr);
    EXPECT_TRUE(nodeOf(device("Serial")->Node)->isDisabled());
    EXPECT_EQ(deviceRows(serial), 1);
    EXPECT_EQ(valuesOf(serial), serialValues);
    EXPECT_TRUE(Part<QLabel>(w, "RzStatusPaneDbWork")->isVisible());
    EXPECT_EQ(Part<QLabel>(w, "RzStatusPaneDbWork")->text(), text("MsgWorkDeleteDevice"));

    HoldTreeRowsDeletionsForTests(false);
    ASSERT_TRUE(WaitUntil([&] { return device("Serial") == nullptr; }, kBoundMs));
    EXPECT_FALSE(nodeShown(QStringLiteral("Serial")));
    // What was stored under its channels meanwhile goes after it (the engine collecting the
    // deleted rows' versions as it looks for them: a while on a slow machine).
    ASSERT_TRUE(WaitUntil([&] { return w->Maintenance().Pending() == 0; }, 10 * kBoundMs));
    EXPECT_EQ(deviceRows(serial), 0);
    EXPECT_EQ(valuesOf(serial), 0);
    for (const char *table : {"LOG", "ERRORS_LOG"})
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CHANNEL_ID NOT IN (SELECT CHANNEL_IDX FROM CHANNELS)")
                            .arg(QLatin1String(table)),
                        {}),
                  0)
            << table;
    EXPECT_EQ(boxes.boxes.size(), 2u) << "only the two questions";
    // Polling goes on after it.
    const int64_t demoAfter = valuesOf(demo);
    EXPECT_TRUE(WaitUntil([&] { return valuesOf(demo) > demoAfter; }, kBoundMs));
    EXPECT_NE(device("Demo"), nullptr);
}

// The measurements of a channel whose polling goes on, its range alarms coming and going
// every second and its intervals opened and closed by the store writer while the deletion
// runs: the deletion succeeds, and takes what was measured before it began and the
// intervals that had ended by then; what was polled since stays, the intervals open when
// it began (closed since, or not yet) and those opened since as well.
TEST_F(TreeDeletion, APolledChannelsMeasurementsGoWhileItsAlarmsComeAndGo)
{
    ASSERT_NO_FATAL_FAILURE(pollDemoEverySecond());
    // The Demo's channel whose simulated values vary (its second one reads 0 throughout).
    const int channel = int(count(QStringLiteral("SELECT CHANNEL_IDX FROM CHANNELS WHERE NAME = ?"), {QStringLiteral("First by order")}));
    ASSERT_GT(channel, 0);
    // The simulated values, 0 to 999, cross the range's top at every other reading.
    {
        FbAttachment a;
        ASSERT_TRUE(a.Open(Database::MeasurementParams()));
        ASSERT_TRUE(a.ExecuteImmediate(QStringLiteral("UPDATE CHANNELS SET WORKING_RANGE_HI = 500, WORKING_RANGE_LO = 0 "
                                                      "WHERE CHANNEL_IDX = %1")
                                           .arg(channel)));
    }
    ASSERT_NO_FATAL_FAILURE(addChannelValues(channel, 100000));
    const auto intervals = [&](const char *where, const FbParams &params = {}) {
        FbParams p{int32_t(channel)};
        p.insert(p.end(), params.begin(), params.end());
        return count(QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = ? AND %1").arg(QLatin1String(where)), p);
    };
    const auto values = [&](const char *where, const FbParams &params) {
        FbParams p{int32_t(channel)};
        p.insert(p.end(), params.begin(), params.end());
        return count(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ? AND %1").arg(QLatin1String(where)), p);
    };
    // Codes the range checks never use: an interval long over, and one open for an hour.
    constexpr int kOver = 32755, kOpen = 32756, kOpenedMeanwhile = 32757;
    const QDateTime now = QDateTime::currentDateTime();
    {
        FbAttachment a;
        ASSERT_TRUE(a.Open(Database::MeasurementParams()));
        FbTransaction t(&a, FbTransaction::Kind::ConcurrencyWrite);
        FbStatement q(&a, &t);
        ASSERT_TRUE(q.Exec(QStringLiteral("INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID) VALUES (?, "
                                          "TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP '2024-01-01 00:10:00', ?)"),
                           {int32_t(channel), int32_t(kOver)}));
        ASSERT_TRUE(q.Exec(QStringLiteral("INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_CODE_ID) VALUES (?, ?, ?)"),
                           {int32_t(channel), stored(now.addSecs(-3600)), int32_t(kOpen)}));
        ASSERT_TRUE(t.Commit());
    }
    startAsAdmin();
    ASSERT_TRUE(TheDatabase.StoresThreaded());
    w->StartPolling();
    ASSERT_TRUE(w->PollingRuns());
    // The polling's own intervals open and close.
    ASSERT_TRUE(WaitUntil([&] { return intervals("ERR_CODE_ID = 32764 AND ERR_END IS NOT NULL") > 0; }, kBoundMs));

    FakeMessageBoxes boxes(MsgBox::IdYes);
    Hold hold;
    KlChannel *ch = nullptr;
    for (int i = 0; !ch && i < device("Demo")->ChannelCount(); ++i)
        if (device("Demo")->GetChannel(i) && device("Demo")->GetChannel(i)->ChannelIdx == channel)
            ch = device("Demo")->GetChannel(i);
    ASSERT_NE(ch, nullptr);
    TreeOf(w)->setCurrentItem(nodeOf(ch->Node));
    w->UpdateNodeMenus(w->SelectedNode());
    const QDateTime began = QDateTime::currentDateTime();
    Part<QAction>(w, "NTreeDelData")->trigger();
    const QDateTime asked = QDateTime::currentDateTime();
    ASSERT_TRUE(WaitUntil([] { return TreeRowsDeletionHeld(); }, kBoundMs));

    // Inside the deletion: the writer closes the interval open when it began and opens
    // another; the polling stores values and its range intervals come and go.
    const int64_t rangeClosedBefore = intervals("ERR_CODE_ID = 32764 AND ERR_END IS NOT NULL");
    ASSERT_TRUE(TheDatabase.CloseError(channel, kOpen, QDateTime::currentDateTime()));
    ASSERT_TRUE(TheDatabase.AddError(channel, kOpenedMeanwhile, QDateTime::currentDateTime(), 0));
    TheDatabase.FlushStores();
    ASSERT_TRUE(WaitUntil([&] { return intervals("ERR_CODE_ID = ? AND ERR_END IS NOT NULL", {int32_t(kOpen)}) == 1; },
                          kBoundMs));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return values("LOG_TIME > ?", {stored(asked).addSecs(1)}) >= 2
                   && intervals("ERR_CODE_ID = 32764 AND ERR_END IS NOT NULL") > rangeClosedBefore + 1;
        },
        kBoundMs));

    HoldTreeRowsDeletionsForTests(false);
    // Its end told to the window: the status line goes after it.
    ASSERT_TRUE(WaitUntil([&] { return w->Maintenance().Pending() == 0 && Part<QLabel>(w, "RzStatusPaneDbWork")->isHidden(); },
                          kBoundMs));
    EXPECT_EQ(boxes.boxes.size(), 2u) << (boxes.boxes.size() > 2 ? boxes.boxes[2].text.toStdString() : std::string());
    EXPECT_FALSE(log().contains(QStringLiteral("Not deleted"))) << log().toStdString();
    // Gone: what was measured before it began, and the interval over by then.
    EXPECT_EQ(values("LOG_TIME < ?", {stored(began)}), 0);
    EXPECT_EQ(intervals("ERR_END < ?", {stored(began)}), 0);
    EXPECT_EQ(intervals("ERR_CODE_ID = ?", {int32_t(kOver)}), 0);
    // Kept: what was polled since, the interval open then (closed since), the one opened
    // since, and the range intervals that ended since.
    EXPECT_GE(values("LOG_TIME > ?", {stored(asked).addSecs(1)}), 2);
    EXPECT_EQ(intervals("ERR_CODE_ID = ? AND ERR_START = ? AND ERR_END IS NOT NULL", {int32_t(kOpen), stored(now.addSecs(-3600))}),
              1);
    EXPECT_EQ(intervals("ERR_CODE_ID = ? AND ERR_END IS NULL", {int32_t(kOpenedMeanwhile)}), 1);
    EXPECT_GT(intervals("ERR_CODE_ID = 32764 AND ERR_END > ?", {stored(asked).addSecs(1)}), 0);
    // The polling goes on storing into what is left.
    const int64_t polled = values("LOG_TIME >= ?", {stored(began)});
    EXPECT_TRUE(WaitUntil([&] { return values("LOG_TIME >= ?", {stored(began)}) > polled; }, kBoundMs));
}

// Values of the device still in the store writer's hands, its disk stalled: the deletion
// waits beside the window for them to be stored and takes them along; none comes back
// under the channel's key once the device is gone.
TEST_F(TreeDeletion, ValuesHeldByAStalledWriterDoNotComeBackAfterTheirDeviceIsDeleted)
{
    startAsAdmin();
    ASSERT_TRUE(TheDatabase.StoresThreaded());
    const int serial = deviceKey("Serial");
    KlDevice *dev = device("Serial");
    ASSERT_TRUE(dev && dev->ChannelCount() > 0 && dev->GetChannel(0));
    const int channel = dev->GetChannel(0)->ChannelIdx;
    struct Release {
        ~Release() { StoreWriter::HoldGroupsForTests(0, 0); }
    } release;
    StoreWriter::HoldGroupsForTests(1, 10 * kBoundMs);
    const QDateTime t0(QDate(2024, 3, 1), QTime(8, 0));
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(TheDatabase.AddLogValue(channel, t0.addSecs(i), i), 1);
    TheDatabase.FlushStores();  // returns once the writer is stalled
    ASSERT_TRUE(WaitUntil([] { return TheDatabase.StoresStalled(); }, kBoundMs));

    FakeMessageBoxes boxes(MsgBox::IdYes);
    TreeOf(w)->setCurrentItem(nodeOf(dev->Node));
    Part<QAction>(w, "MDelDev")->trigger();
    // The deletion either waits for the held values or (wrongly) went without them.
    ASSERT_TRUE(WaitUntil([&] { return TheDatabase.StoresAwaitedBeside() || device("Serial") == nullptr; }, kBoundMs));
    StoreWriter::HoldGroupsForTests(0, 0);
    ASSERT_TRUE(WaitUntil([&] { return device("Serial") == nullptr && w->Maintenance().Pending() == 0; }, 5 * kBoundMs));
    ASSERT_TRUE(WaitUntil([] { return !TheDatabase.StoresStalled() && TheDatabase.StoreBacklog() == 0; }, kBoundMs));
    EXPECT_EQ(deviceRows(serial), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?"), {int32_t(channel)}), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID NOT IN (SELECT CHANNEL_IDX FROM CHANNELS)"), {}), 0);
}

// A deletion the database refuses (a trigger raises): the object keeps its node, its rows
// and its model object, the node can be edited again and the user is told.
TEST_F(TreeDeletion, ADeletionTheDatabaseRefusesKeepsTheObjectAndSaysSo)
{
    {
        FbAttachment a;
        ASSERT_TRUE(a.Open(Database::MeasurementParams()));
        ASSERT_TRUE(a.ExecuteImmediate(QStringLiteral("CREATE EXCEPTION E_KEPT 'kept by the test'")));
        ASSERT_TRUE(a.ExecuteImmediate(QStringLiteral(
            "CREATE TRIGGER DEVICE_KEPT FOR DEVICE ACTIVE BEFORE DELETE AS BEGIN EXCEPTION E_KEPT; END")));
        ASSERT_TRUE(a.ExecuteImmediate(QStringLiteral(
            "CREATE TRIGGER DOMAINS_KEPT FOR DOMAINS ACTIVE BEFORE DELETE AS BEGIN EXCEPTION E_KEPT; END")));
    }
    addValues(deviceKey("Serial"), 1000);
    const int64_t serialValues = valuesOf(deviceKey("Serial"));
    ASSERT_GE(serialValues, 1000);
    startAsAdmin();
    struct Case {
        const char *name;
        const char *action;
        std::function<QTreeWidgetItem *()> node;
        std::function<bool()> inModel;
        std::function<int64_t()> rows;
        const char *message;
    };
    const Case cases[] = {
        {"device", "MDelDev", [&] { return nodeOf(device("Serial")->Node); }, [&] { return device("Serial") != nullptr; },
         [&] { return deviceRows(deviceKey("Serial")); }, "MsgDeviceNotDeleted"},
        {"domain", "MDelDomain", [&] { return nodeOf(w->RootDomain()->FindDomain(inst.boilerId)->Node); },
         [&] { return w->RootDomain()->FindDomain(inst.boilerId) != nullptr && device("Serial") != nullptr; },
         [&] { return domainRows(inst.boilerId); }, "MsgDomainNotDeleted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(text(c.message).isEmpty());
        FakeMessageBoxes boxes(MsgBox::IdYes);
        TreeOf(w)->setCurrentItem(c.node());
        w->UpdateNodeMenus(w->SelectedNode());
        Part<QAction>(w, c.action)->trigger();
        ASSERT_TRUE(WaitUntil([&] { return boxes.boxes.size() >= 3; }, kBoundMs));
        EXPECT_TRUE(boxes.boxes[2].text.startsWith(text(c.message))) << boxes.boxes[2].text.toStdString();
        EXPECT_TRUE(boxes.boxes[2].text.contains(QStringLiteral("kept by the test")));
        ASSERT_TRUE(c.inModel());
        ASSERT_NE(c.node(), nullptr);
        EXPECT_FALSE(c.node()->isDisabled());
        EXPECT_EQ(c.rows(), 1);
        EXPECT_EQ(valuesOf(deviceKey("Serial")), serialValues);
    }
    EXPECT_TRUE(log().contains(QStringLiteral("Not deleted: device \"Serial\""))) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("Not deleted: domain \"Boiler house\""))) << log().toStdString();
}

// The end of the program (a termination signal, or the close box) while a deletion is held
// inside its transaction and another waits behind it: the program ends without waiting
// for them, the log names both, and
// at the next start the device and its values are all there in a file that validates.
TEST_F(TreeDeletion, TheEndDuringADeletionDoesNotWaitForItAndLeavesItUncommitted)
{
    addValues(deviceKey("Serial"), 20000);
    const int serial = deviceKey("Serial"), demo = deviceKey("Demo");
    const int64_t serialValues = valuesOf(serial);
    ASSERT_GE(serialValues, 20000);
    struct Case {
        const char *name;
        const char *action;
        const char *named;
        bool bySignal;
    };
    const Case cases[] = {
        {"device by a signal", "MDelDev", "device \"Serial\"", true},
        {"measurements by the close box", "NTreeDelData", "the measurements of device \"Serial\"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Hold hold;
        FakeMessageBoxes boxes(MsgBox::IdYes);
        startAsAdmin();
        w->QuitApplication = EndApplication;
        WatchTerminationSignals(EndProgramBySignal);
        TreeOf(w)->setCurrentItem(nodeOf(device("Serial")->Node));
        w->UpdateNodeMenus(w->SelectedNode());
        bool stuck = false;
        std::thread ender;
        QTimer::singleShot(0, w.get(), [&] {
            Part<QAction>(w, c.action)->trigger();
            // Once held, the end comes from outside (a signal) or from the window.
            auto *poll = new QTimer(w.get());
            QObject::connect(poll, &QTimer::timeout, w.get(), [&, poll] {
                if (!TreeRowsDeletionHeld())
                    return;
                poll->stop();
                // Another deletion waits behind the held one.
                TreeOf(w)->setCurrentItem(nodeOf(device("Demo")->Node));
                w->UpdateNodeMenus(w->SelectedNode());
                Part<QAction>(w, "NTreeDelData")->trigger();
                if (c.bySignal)
                    ::kill(::getpid(), SIGTERM);
                else
                    w->close();
            });
            poll->start(10);
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            stuck = true;
            QCoreApplication::exit(1);
        });
        watchdog.start(kBoundMs);
        const int rc = QCoreApplication::exec();
        EXPECT_FALSE(stuck) << "the program did not end";
        EXPECT_EQ(rc, 0);
        HoldTreeRowsDeletionsForTests(false);
        end();
        TheDatabase.Close();
        const QString text = log();
        EXPECT_TRUE(text.contains(QStringLiteral("The deletion of %1 (%2) was not finished at the end of the program")
                                      .arg(QLatin1String(c.named))
                                      .arg(serial)))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("The deletion of the measurements of device \"Demo\" (%1) was not begun before "
                                                 "the end of the program")
                                      .arg(demo)))
            << text.toStdString();
        EXPECT_EQ(deviceRows(serial), 1);
        EXPECT_EQ(valuesOf(serial), serialValues);
        EXPECT_EQ(validation(), QString());
        MainWindowClosing = false;
        TheAppLog.Close();
        QFile::remove(DataDir + QStringLiteral("Log.txt"));
        // The next start shows it.
        startAsAdmin();
        EXPECT_NE(device("Serial"), nullptr);
        end();
        TheDatabase.Close();
    }
}

// A termination signal while a domain's deletion commits: the commit goes whole, and though
// the ending window never learns it, the log says that the domain is gone; the next start
// shows it gone.
TEST_F(TreeDeletion, ADomainDeletionCommittedAsTheEndCameIsNamedInTheLog)
{
    struct Release {
        ~Release() { HoldTreeRowsCommitsForTests(false); }
    } release;
    HoldTreeRowsCommitsForTests(true);
    FakeMessageBoxes boxes(MsgBox::IdYes);
    startAsAdmin();
    KlDomain *pump = w->RootDomain()->FindDomain(inst.pumpId);
    ASSERT_NE(pump, nullptr);
    TreeOf(w)->setCurrentItem(nodeOf(pump->Node));
    w->UpdateNodeMenus(w->SelectedNode());
    EXPECT_TRUE(endBySignalWhen([&] { Part<QAction>(w, "MDelDomain")->trigger(); }, [] { return TreeRowsDeletionHeld(); }))
        << "the program did not end";
    HoldTreeRowsCommitsForTests(false);
    end();
    TheDatabase.Close();
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("The deletion of domain \"Pump station\" (%1) was committed as the program ended; "
                                             "it is gone at the next start.")
                                  .arg(inst.pumpId)))
        << text.toStdString();
    EXPECT_EQ(domainRows(inst.pumpId), 0);
    EXPECT_EQ(deviceRows(deviceKey("Demo")), 0);
    MainWindowClosing = false;
    startAsAdmin();
    EXPECT_EQ(w->RootDomain()->FindDomain(inst.pumpId), nullptr);
    EXPECT_EQ(device("Demo"), nullptr);
}

// A clean-up of the options window waiting behind a deletion from the tree when a
// termination signal comes: it is dropped unbegun, and the log says so with the reason.
TEST_F(TreeDeletion, AnOptionsDeletionTheEndDropsBeforeItBeganSaysWhy)
{
    Hold hold;
    FakeMessageBoxes boxes(MsgBox::IdYes);
    startAsAdmin();
    LogEvents = true;
    TreeOf(w)->setCurrentItem(nodeOf(device("Serial")->Node));
    w->UpdateNodeMenus(w->SelectedNode());
    WhenModal<TAppOptions>([](TAppOptions *o) {
        o->RzDateTimeEditDiap->setDate(QDate(2025, 1, 1));
        o->BtnCleanData->click();
    });
    EXPECT_TRUE(endBySignalWhen(
        [&] {
            Part<QAction>(w, "NTreeDelData")->trigger();
            Part<QAction>(w, "ChaneOptions")->trigger();
        },
        [&] { return TreeRowsDeletionHeld() && w->Maintenance().Pending() == 2; }))
        << "the program did not end";
    HoldTreeRowsDeletionsForTests(false);
    end();
    TheDatabase.Close();
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("Measurements not deleted: the end of the program came before the deletion began; "
                                             "all of them stay")))
        << text.toStdString();
}
