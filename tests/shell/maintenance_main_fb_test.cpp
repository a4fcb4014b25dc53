// Reservation copies and database maintenance from the main window over real embedded
// Firebird files: they act on the database the program runs on, also after the options
// changed the path for the next start; copies are made away from the window's thread,
// one at a time, hold the rows of the database and, at start, the database as it was
// before the start changed it; the window's close gives running work up without leaving
// half a copy or half a restore.

#include "config/OptionsFrm.h"
#include "core/MaintenanceQueue.h"
#include "core/Reservation.h"
#include "core/ZarviKlac.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/MainStart.h"
#include "tests/support/Dialogs.h"
#include "tests/support/FileFaults.h"
#include "tests/support/StoreTally.h"
#include "tests/support/Waiting.h"
#include "tests/shell/MainParts.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

#include <algorithm>

namespace {

// What a measurement database file holds: its domains by name and its LOG rows.
QString Content(const QString &path)
{
    FbAttachment a;
    if (!a.Open(ModelTestDb::Params(path)))
        return QStringLiteral("no database: ") + a.LastError();
    FbTransaction t(&a, FbTransaction::Kind::ReadCommittedRead);
    FbStatement q(&a, &t);
    QStringList domains;
    if (!q.Query(QStringLiteral("SELECT NAME FROM DOMAINS ORDER BY NAME")))
        return q.LastError();
    while (q.Fetch())
        domains << q.AsText(0).trimmed();
    if (!q.Query(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(LOG_VALUE), 0) FROM LOG")) || !q.Fetch())
        return q.LastError();
    return domains.join(QLatin1Char(',')) + QStringLiteral(" / %1 rows, sum %2").arg(q.AsInt64(0)).arg(q.AsDouble(1));
}

bool HasColumn(const QString &path, const char *table, const char *column)
{
    FbAttachment a;
    if (!a.Open(ModelTestDb::Params(path)))
        return false;
    FbTransaction t(&a, FbTransaction::Kind::ReadCommittedRead);
    FbStatement q(&a, &t);
    return q.Query(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? AND RDB$FIELD_NAME = ?"),
                   {QString::fromLatin1(table), QString::fromLatin1(column)})
           && q.Fetch() && q.AsInt(0) == 1;
}

// rows LOG rows one a minute from 2024-01-01 00:00 (values 0, 1, ...) into the database at path.
bool AddLog(const QString &path, int channel, int rows)
{
    FbAttachment a;
    return a.Open(ModelTestDb::Params(path))
           && ModelTestDb::Exec(a, QStringLiteral("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < %1) DO BEGIN "
                                                  "INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (%2, :i, "
                                                  "DATEADD(:i MINUTE TO TIMESTAMP '2024-01-01 00:00:00')); i = i + 1; END END")
                                       .arg(rows)
                                       .arg(channel));
}

struct MainMaintenance : MainStart {
    FakeMessageBoxes boxes{MsgBox::IdYes};
    QString live;   // the database the program starts on
    QString other;  // another measurement database, named in the options for the next start

    void SetUp() override
    {
        MainStart::SetUp();
        live = DatabasePath;
        ASSERT_TRUE(ModelTestDb::Create(live, DescriptorsPath));
        ModelTestDb::FillInstallation(SettingsIniPath);
        TheDatabase.Close();
        ASSERT_TRUE(AddLog(live, 1, 3000));  // 2024-01-01 00:00 to 2024-01-03 02:00
        other = home.Root() + QStringLiteral("elsewhere/KLDBase.fdb");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(other).path()));
        QString error;
        ASSERT_TRUE(TestDatabases::CreateMeasurement(ModelTestDb::Params(other), &error)) << error.toStdString();
        {
            FbAttachment a;
            ASSERT_TRUE(a.Open(ModelTestDb::Params(other)));
            ASSERT_TRUE(ModelTestDb::Exec(a, QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES ('Elsewhere', '', 1)")));
        }
        ASSERT_TRUE(AddLog(other, 5, 100));
        IniFile(SettingsIniPath).WriteBool("RestoreDB", "RestorePointOnStart", false);
        AdminMode = true;
    }
    void TearDown() override
    {
        MainStart::TearDown();
        if (TheDatabase.Connection)
            TheDatabase.Close();
        // The next test's log is in its own home.
        TheAppLog.Close();
    }
    // Runs act on the options window of the main window once it is up, then closes it.
    void WithOptions(const std::function<void(TAppOptions *)> &act)
    {
        bool ran = false;
        WhenModal<TAppOptions>([&](TAppOptions *o) {
            act(o);
            ran = true;
            o->reject();
        });
        Part<QAction>(w, "ChaneOptions")->trigger();
        EXPECT_TRUE(ran);
    }
    QStringList Copies() const { return ReservationCopies(ReservationFolder()); }
    // Files of the copy folder that are no copy: work files left behind.
    QStringList Leftovers() const
    {
        QStringList l = QDir(ReservationFolder()).entryList(QDir::Files);
        for (const QString &c : Copies())
            l.removeAll(c);
        return l;
    }
    bool Idle() const { return w->Maintenance().Pending() == 0; }
    QByteArray Log() const { return home.ReadFile(DataDir + QStringLiteral("Log.txt")); }
};

}  // namespace

TEST_F(MainMaintenance, APathChangedInTheOptionsIsTheNextStartsAndTheWorkStaysOnTheOpenDatabase)
{
    LogEvents = true;
    TZARVI_MAIN *m = start();
    ASSERT_NE(m->RootDomain(), nullptr);
    const QString liveBefore = Content(live);
    const QString otherBefore = Content(other);
    ASSERT_NE(liveBefore, otherBefore);

    WithOptions([&](TAppOptions *o) {
        o->RzEditPathDB->setText(other);
        o->BtnApply->click();
    });
    EXPECT_EQ(boxes.boxes.back().text, LangText("TAppOptions", "MsgOnlyAfterRestarted", "Перезапустите программу!!!"));
    EXPECT_EQ(IniFile(SettingsIniPath).ReadString("SysVAR", "DBFilePath", ""), other) << "saved for the next start";

    // The reservation timer copies the database the program runs on.
    m->TimerReservationDBTimer();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    ASSERT_EQ(Copies().size(), 1);
    const QString before = ReservationFolder() + Copies().first();
    EXPECT_EQ(Content(before), liveBefore);

    // The clean-up deletes on it, compacts it and rebuilds the model on it.
    WithOptions([&](TAppOptions *o) {
        o->RzDateTimeEditDiap->setDate(QDate(2024, 1, 2));
        o->BtnCleanData->click();
    });
    EXPECT_FALSE(SafeMode.load());
    ASSERT_NE(m->RootDomain(), nullptr);
    EXPECT_EQ(m->RootDomain()->Domains.size(), 2u) << "the model of the open database";
    ASSERT_TRUE(TheDatabase.Connected());
    EXPECT_EQ(QFileInfo(TheDatabase.Connection->Path()).canonicalFilePath(), QFileInfo(live).canonicalFilePath());
    EXPECT_TRUE(Content(live).endsWith(QStringLiteral("%1 rows, sum %2").arg(3000 - 1440).arg((1440.0 + 2999.0) * (3000 - 1440) / 2)))
        << Content(live).toStdString();
    EXPECT_EQ(Content(other), otherBefore);

    // The restore puts the copy in place of the open database, and the model follows it.
    boxes.script = {MsgBox::IdYes, MsgBox::IdNo};
    WithOptions([&](TAppOptions *o) {
        const auto items = o->RzShellBackupList->findItems(QFileInfo(before).fileName(), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        o->RzShellBackupList->setCurrentItem(items.first());
        o->BtnRestoreBackup->setEnabled(true);
        o->BtnRestoreBackup->click();
    });
    EXPECT_EQ(Content(live), liveBefore);
    EXPECT_EQ(Content(other), otherBefore);
    ASSERT_NE(m->RootDomain(), nullptr);
    EXPECT_EQ(m->RootDomain()->Domains.size(), 2u);
    EXPECT_EQ(QFileInfo(TheDatabase.Connection->Path()).canonicalFilePath(), QFileInfo(live).canonicalFilePath());
    EXPECT_FALSE(Log().contains("not restored")) << Log().constData();
}

TEST_F(MainMaintenance, CopiesAreMadeAwayFromTheWindowsThreadOneAtATimeAndHoldTheRows)
{
    // In Ukrainian: the status bar says what runs in the window's language, the engine's
    // own words (English) go to the log.
    IniFile(SettingsIniPath).WriteString("TZARVI_MAIN", "Language", QStringLiteral("Український"));
    TZARVI_MAIN *m = start();
    ASSERT_EQ(LanguageName, QStringLiteral("Український"));
    LogEvents = true;  // after the start, which reads the switch from the settings
    const QString rows = Content(live);
    auto *pane = m->findChild<QLabel *>(QStringLiteral("RzStatusPaneDbWork"));
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->isVisibleTo(m));

    // The timer's copy and one by hand in the same second: the window's thread is back at
    // once, says what runs, and reports the copy by hand only at its end.
    m->TimerReservationDBTimer();
    Part<QAction>(m, "NBackupDB")->trigger();
    EXPECT_TRUE(pane->isVisibleTo(m));
    EXPECT_TRUE(boxes.boxes.empty()) << "the copy by hand reports when it is made";
    QStringList shown;
    ASSERT_TRUE(WaitUntil([&] {
        if (pane->isVisibleTo(m) && !shown.contains(pane->text()))
            shown << pane->text();
        return Idle() && !boxes.boxes.empty();
    }));
    EXPECT_TRUE(WaitUntil([&] { return !pane->isVisibleTo(m); }));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Information);
    EXPECT_EQ(boxes.boxes[0].text, LangText("TZARVI_MAIN", "MsgRestartProgram", "Операция завершена"));
    EXPECT_EQ(shown, QStringList{QStringLiteral("Резервне копіювання БД")}) << shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Log().contains("gbak:")) << "the engine's lines are logged";

    // Two whole copies under two names, each a database with the rows.
    const QStringList copies = Copies();
    ASSERT_EQ(copies.size(), 2) << QDir(ReservationFolder()).entryList(QDir::Files).join(' ').toStdString();
    for (const QString &c : copies)
        EXPECT_EQ(Content(ReservationFolder() + c), rows) << c.toStdString();
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
}

TEST_F(MainMaintenance, TheCopyAtStartHoldsTheDatabaseAsItWasBeforeTheStartUpgradedIt)
{
    // An older database: the start adds the column it lacks.
    {
        FbAttachment a;
        ASSERT_TRUE(a.Open(ModelTestDb::Params(live)));
        ASSERT_TRUE(a.ExecuteImmediate(QStringLiteral("ALTER TABLE DOMAINS DROP TREE_ORDER"))) << a.LastError().toStdString();
    }
    IniFile(SettingsIniPath).WriteBool("RestoreDB", "RestorePointOnStart", true);
    TZARVI_MAIN *m = start();
    ASSERT_NE(m->RootDomain(), nullptr);
    EXPECT_EQ(m->RootDomain()->Domains.size(), 2u);
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    ASSERT_EQ(Copies().size(), 1);
    const QString copy = ReservationFolder() + Copies().first();
    EXPECT_TRUE(HasColumn(live, "DOMAINS", "TREE_ORDER"));
    EXPECT_FALSE(HasColumn(copy, "DOMAINS", "TREE_ORDER"));
    EXPECT_TRUE(HasColumn(copy, "DOMAINS", "NAME"));
}

TEST_F(MainMaintenance, ClosingTheWindowGivesUpRunningCopiesWithoutLeavingHalfACopy)
{
    // Enough rows that the copy reports its progress while it goes on.
    ASSERT_TRUE(AddLog(live, 2, 300000));
    TZARVI_MAIN *m = start();
    LogEvents = true;  // the copy's progress is seen in the log
    const QString rows = Content(live);
    m->TimerReservationDBTimer();
    Part<QAction>(m, "NBackupDB")->trigger();  // waits behind the first
    ASSERT_TRUE(WaitUntil([&] { return Log().contains("gbak:") || Idle(); }));
    const int unfinished = m->Maintenance().Pending();
    m->FormClose();
    EXPECT_TRUE(m->Maintenance().Stopped());
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
    // Each copy there is whole; a copy that still waited at the close is not made.
    const QStringList copies = Copies();
    EXPECT_LE(copies.size(), unfinished == 0 ? 2 : 3 - unfinished);
    for (const QString &c : copies)
        EXPECT_EQ(Content(ReservationFolder() + c), rows) << c.toStdString();
    EXPECT_TRUE(boxes.boxes.empty()) << "nothing reports after the close";
    // What is asked after the close is not made.
    m->TimerReservationDBTimer();
    EXPECT_EQ(Copies(), copies);
}

TEST_F(MainMaintenance, ClosingTheWindowDuringARestoreLeavesTheDatabaseWhole)
{
    TZARVI_MAIN *m = start();
    m->TimerReservationDBTimer();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    ASSERT_EQ(Copies().size(), 1);
    const QString copyName = Copies().first();
    const QString copied = Content(ReservationFolder() + copyName);
    // The database goes on after the copy: a restore can be told from none.
    ASSERT_TRUE(AddLog(live, 3, 300000));
    const QString current = Content(live);
    ASSERT_NE(current, copied);
    KlDispatcher *model = m->Dispatcher();

    // The window closes at the first word of the queue after the restore was asked for.
    bool armed = false;
    bool closed = false;
    const auto shown = m->Maintenance().Changed;
    m->Maintenance().Changed = [&, shown](const QString &title, const QString &line, int pending) {
        shown(title, line, pending);
        if (armed && !closed) {
            closed = true;
            m->FormClose();
        }
    };
    boxes.script = {MsgBox::IdYes, MsgBox::IdNo};
    WithOptions([&](TAppOptions *o) {
        const auto items = o->RzShellBackupList->findItems(copyName, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        o->RzShellBackupList->setCurrentItem(items.first());
        o->BtnRestoreBackup->setEnabled(true);
        armed = true;
        o->BtnRestoreBackup->click();
    });
    ASSERT_TRUE(WaitUntil([&] { return closed; }));
    EXPECT_FALSE(QFileInfo::exists(live + QStringLiteral(".restore")));
    EXPECT_FALSE(QFileInfo::exists(live + QStringLiteral(".replaced")));
    // Whole either way: the database as it was with the copy back in its folder (and no
    // model built on a closing window), or the copy in its place.
    const QString now = Content(live);
    if (now == current) {
        EXPECT_EQ(Copies(), QStringList{copyName});
        EXPECT_EQ(Content(ReservationFolder() + copyName), copied);
        EXPECT_EQ(m->Dispatcher(), model);
    } else {
        EXPECT_EQ(now, copied);
        EXPECT_TRUE(Copies().isEmpty());
    }
}

// The window's close, or a termination signal, while the options window's clean-up runs:
// the clean-up is given up between committed batches, the options window does not keep
// the program (its event loops end, with the program's own ending too), and the database
// holds the newest rows of every channel.
TEST_F(MainMaintenance, ClosingTheWindowDuringACleanUpGivesItUpBetweenWholeBatches)
{
    // About 208 days of minutes: a clean-up of several batches.
    ASSERT_TRUE(AddLog(live, 2, 300000));
    TheAppLog.Close();  // the model opens it in this test's folder
    TZARVI_MAIN *m = start();
    LogEvents = true;

    for (const bool realEnding : {false, true}) {
        SCOPED_TRACE(realEnding ? "the program's own ending" : "the close alone");
        if (realEnding) {
            // Once more from the same rows, with the program's own ending.
            end();
            MainWindowClosing = false;
            TheAppLog.Close();
            ASSERT_TRUE(!QFileInfo::exists(DataDir + QStringLiteral("Log.txt"))
                        || QFile::remove(DataDir + QStringLiteral("Log.txt")));
            {
                FbAttachment a;
                ASSERT_TRUE(a.Open(ModelTestDb::Params(live)));
                ASSERT_TRUE(ModelTestDb::Exec(a, QStringLiteral("DELETE FROM LOG")));
            }
            ASSERT_TRUE(AddLog(live, 1, 3000));
            ASSERT_TRUE(AddLog(live, 2, 300000));
            m = start();
            LogEvents = true;
            m->QuitApplication = EndApplication;
        }
        // The window closes at the first word of the queue after the clean-up was asked
        // for, as a termination signal closes it.
        bool armed = false;
        bool closed = false;
        const auto shown = m->Maintenance().Changed;
        m->Maintenance().Changed = [&, shown](const QString &title, const QString &line, int pending) {
            shown(title, line, pending);
            if (armed && !closed && !title.isEmpty()) {
                closed = true;
                m->FormClose();
            }
        };
        boxes.script = {MsgBox::IdYes};
        const auto startCleanUp = [&](TAppOptions *o) {
            o->RzDateTimeEditDiap->setDate(QDate(2025, 1, 1));  // after every row
            armed = true;
            o->BtnCleanData->click();
        };
        if (!realEnding) {
            WithOptions(startCleanUp);
        } else {
            bool optionsReturned = false;
            bool stuck = false;
            WhenModal<TAppOptions>(startCleanUp);
            QTimer::singleShot(0, m, [&] {
                Part<QAction>(m, "ChaneOptions")->trigger();
                optionsReturned = true;
            });
            // Bounds the run: the old ending left the options window open for good.
            QTimer watchdog;
            watchdog.setSingleShot(true);
            QObject::connect(&watchdog, &QTimer::timeout, [&] {
                stuck = true;
                QCoreApplication::exit(1);
            });
            watchdog.start(240000);
            const int rc = QCoreApplication::exec();
            EXPECT_FALSE(stuck) << "the program's event loop did not end";
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(optionsReturned) << "the options window's loop did not end";
        }
        ASSERT_TRUE(WaitUntil([&] { return closed; }));
        EXPECT_TRUE(m->Maintenance().Stopped());
        EXPECT_TRUE(Log().contains("Measurements deletion given up at the close")) << Log().constData();

        // The file opens and reads; what is left is the newest rows of every channel, none
        // missing after the oldest one left.
        FbAttachment a;
        ASSERT_TRUE(a.Open(ModelTestDb::Params(live))) << a.LastError().toStdString();
        FbTransaction t(&a, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&a, &t);
        ASSERT_TRUE(q.Query(QStringLiteral("SELECT DATEDIFF(MINUTE, TIMESTAMP '2024-01-01 00:00:00', MIN(LOG_TIME)), "
                                           "(SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 1), "
                                           "(SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 2) FROM LOG")));
        ASSERT_TRUE(q.Fetch());
        ASSERT_FALSE(q.IsNull(0)) << "the clean-up was not given up: nothing is left";
        const int64_t gone = q.AsInt64(0);  // minutes deleted, 0 when it gave up before its first batch
        EXPECT_EQ(q.AsInt64(1), std::max<int64_t>(0, 3000 - gone));
        EXPECT_EQ(q.AsInt64(2), 300000 - gone);
    }
}

// A termination signal while the compaction after a clean-up runs: the compaction is given
// up, the database file is whole, and the log says what happened, not that closing the
// database failed.
TEST_F(MainMaintenance, ATerminationDuringTheCompactionAfterACleanUpLeavesTheDatabaseWholeAndSaysSo)
{
    ASSERT_TRUE(AddLog(live, 2, 300000));
    TheAppLog.Close();  // the model opens it in this test's folder
    TZARVI_MAIN *m = start();
    LogEvents = true;
    m->QuitApplication = EndApplication;
    // The program ends, as at a termination signal, at the first word of the work after
    // the clean-up: the compaction.
    QString first;
    bool closed = false;
    const auto shown = m->Maintenance().Changed;
    m->Maintenance().Changed = [&, shown](const QString &title, const QString &line, int pending) {
        shown(title, line, pending);
        if (title.isEmpty() || closed)
            return;
        if (first.isEmpty())
            first = title;
        else if (title != first) {
            closed = true;
            m->FormClose();
        }
    };
    boxes.script = {MsgBox::IdYes};
    WhenModal<TAppOptions>([&](TAppOptions *o) {
        o->RzDateTimeEditDiap->setDate(QDate(2024, 1, 2));
        o->BtnCleanData->click();
    });
    QTimer::singleShot(0, m, [&] { Part<QAction>(m, "ChaneOptions")->trigger(); });
    bool stuck = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        stuck = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(240000);
    QCoreApplication::exec();
    EXPECT_FALSE(stuck) << "the program's event loop did not end";
    ASSERT_TRUE(closed) << "no compaction began";
    end();

    const QByteArray log = Log();
    EXPECT_FALSE(log.contains("An exception occured during close the database.")) << log.constData();
    EXPECT_TRUE(log.contains("Database compaction given up at the close; the database file stays as it was.")) << log.constData();
    // The file opens and holds the clean-up's work: the rows from 2 January on.
    const QString now = Content(live);
    EXPECT_TRUE(now.endsWith(QStringLiteral("/ %1 rows, sum %2")
                                 .arg(3000 - 1440 + 300000 - 1440)
                                 .arg(double((1440 + 2999) * (3000 - 1440) / 2 + (1440 + 299999.0) * (300000 - 1440) / 2))))
        << now.toStdString();
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
}

TEST_F(MainMaintenance, AFileThatIsNoMeasurementDatabaseIsNeverCopiedAndCostsNoGoodCopy)
{
    // Five good copies, and the path set to the descriptions database: a Firebird file that
    // opens, but no measurement database.
    QStringList good;
    ASSERT_TRUE(QDir().mkpath(ReservationFolder()));
    for (int i = 0; i < 5; ++i) {
        good << ReservationCopyName(QDateTime(QDate(2024, 1, 1 + i), QTime(12, 0)));
        ASSERT_TRUE(QFile::copy(live, ReservationFolder() + good.last()));
    }
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString("SysVAR", "DBFilePath", DescriptorsPath);
        ini.WriteBool("RestoreDB", "RestorePointOnStart", true);
        ini.WriteInteger("RestoreDB", "CountCopiesReservationDB", 5);
    }
    // Three starts, each with its copy at start: each in safe mode, none copies, and the
    // status bar says that copies fail.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        TZARVI_MAIN *m = start();
        EXPECT_TRUE(SafeMode.load());
        auto *copies = Part<QLabel>(m, "RzStatusPaneCopies");
        ASSERT_TRUE(copies);
        ASSERT_TRUE(WaitUntil([&] { return Idle() && copies->isVisibleTo(m); }));
        EXPECT_EQ(copies->text(), LangText("TZARVI_MAIN", "MsgCopiesFailing", ""));
        end();
    }
    // A fourth, with an Apply of the options with "copy at start", and the options' check of
    // the path.
    start();
    QString said;
    WithOptions([&](TAppOptions *o) {
        o->CheckBoxRestorePointOnStart->setChecked(false);
        o->CheckBoxRestorePointOnStart->setChecked(true);
        ASSERT_TRUE(o->BtnApply->isEnabled());
        o->BtnApply->click();
        o->RzBitBtn2->click();
        EXPECT_FALSE(o->StatusDB->isHidden());
        said = o->StatusDB->text();
    });
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    EXPECT_EQ(said, LangText("TAppOptions", "MsgFaultNotMeasurement", "").arg(DescriptorsPath));
    EXPECT_EQ(Copies(), good);
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
    // Said in the log whatever LogEvents says: once a start, and the Apply in safe mode.
    const QByteArray log = Log();
    EXPECT_EQ(log.count("Reservation copy not made"), 5) << log.constData();
    EXPECT_EQ(log.count("is no measurement database of this program"), 4) << log.constData();
    EXPECT_EQ(log.count("runs in safe mode"), 1) << log.constData();
}

TEST_F(MainMaintenance, FailedAutomaticCopiesAreLoggedOnceAKindAndTheStatusBarSaysSo)
{
    TZARVI_MAIN *m = start();
    ASSERT_NE(m->RootDomain(), nullptr);
    ASSERT_TRUE(QDir().mkpath(ReservationFolder()));
    const QString kept = ReservationCopyName(QDateTime(QDate(2024, 1, 1), QTime(12, 0)));
    ASSERT_TRUE(QFile::copy(live, ReservationFolder() + kept));
    m->CountCopiesReservationDB = 1;
    auto *copies = Part<QLabel>(m, "RzStatusPaneCopies");
    ASSERT_TRUE(copies);
    EXPECT_FALSE(copies->isVisibleTo(m));
    ImmutableFile folder(ReservationFolder());
    FileSizeLimit full;
    const struct {
        const char *name;
        std::function<bool()> arrange;
        const char *said;
    } cases[] = {
        {"a read-only backup folder", [&] { return folder.Set(true); }, "cannot be written"},
        {"a full disk", [&] { return folder.Set(false) && full.Set(64 * 1024); }, "the engine could not copy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.arrange()) << folder.Error().toStdString();
        // The timer's copy twice: no copy, no copy pruned, one line in the log.
        for (int i = 0; i < 2; ++i) {
            m->TimerReservationDBTimer();
            ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
        }
        full.Lift();
        EXPECT_EQ(Copies(), QStringList{kept});
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
        EXPECT_EQ(Log().count(c.said), 1) << Log().constData();
        EXPECT_TRUE(WaitUntil([&] { return copies->isVisibleTo(m); }));
        EXPECT_EQ(copies->text(), LangText("TZARVI_MAIN", "MsgCopiesFailing", ""));
    }
    // Made again: the status bar is quiet, the log says so, and the copy takes the old one's room.
    m->TimerReservationDBTimer();
    ASSERT_TRUE(WaitUntil([&] { return Idle() && !copies->isVisibleTo(m); }));
    EXPECT_EQ(Log().count("Reservation copies are made again"), 1) << Log().constData();
    ASSERT_EQ(Copies().size(), 1);
    EXPECT_NE(Copies().first(), kept);
    EXPECT_TRUE(boxes.boxes.empty());
}

namespace {

constexpr int kStallBoundMs = 120000;
const QDateTime kHeldT0(QDate(2024, 3, 1), QTime(8, 0));

int64_t CountIn(const QString &path, const QString &sql, const FbParams &params = {})
{
    FbAttachment a;
    if (!a.Open(ModelTestDb::Params(path)))
        return -1;
    FbTransaction t(&a, FbTransaction::Kind::ReadCommittedRead);
    FbStatement q(&a, &t);
    return q.Query(sql, params) && q.Fetch() ? q.AsInt64(0) : -1;
}

// LOG rows of a channel measured from kHeldT0 on, in the database at path.
int64_t HeldRows(const QString &path, int channel)
{
    return CountIn(path, QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME >= ?"),
                   {int32_t(channel), kHeldT0});
}

// A disk that does not take the store writer's next group until Move (or the test's end):
// what is handed over meanwhile waits in the writer's memory.
struct StalledDisk {
    StalledDisk() { StoreWriter::HoldGroupsForTests(1, 3600 * 1000); }
    ~StalledDisk() { Move(); }
    void Move() { StoreWriter::HoldGroupsForTests(0, 0); }
};

// The window while a close waits beside it for the stores: a timer of the window's loop
// looks at it as long as the wait lasts, then lets the disk move again.
struct WaitWatch {
    StalledDisk &disk;
    std::function<void()> look;  // once, as the wait has begun
    int turns = 0;               // the loop's turns seen during the wait
    bool abandonedMeanwhile = false;
    QTimer timer;

    explicit WaitWatch(StalledDisk &d, std::function<void()> atWait = {}) : disk(d), look(std::move(atWait))
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (!TheDatabase.StoresAwaitedBeside())
                return;
            if (++turns == 1 && look)
                look();
            abandonedMeanwhile = abandonedMeanwhile || FbEngineAbandoned();
            if (turns == 10)
                disk.Move();
        });
        timer.start();
    }
};

// The count the status line gives: the text of the language file with a number in place.
int WaitingShown(const QString &status)
{
    const QString text = LangText(QStringLiteral("Common"), QStringLiteral("MsgWorkStoresWait"), QString());
    const int at = text.indexOf(QStringLiteral("%1"));
    if (text.isEmpty() || at < 0 || !status.startsWith(text.left(at)))
        return -1;
    bool ok = false;
    const int n = status.mid(at).toInt(&ok);
    return ok ? n : -1;
}

}  // namespace

// A restore, and the compaction after a clean-up, while the disk holds the store writer: the
// close waits beside the window (its loop turns, the status line says how many values wait,
// nothing else can be started there) until the values are stored, nothing is dropped, the
// engine is not given up, the database opens again with its model, and polling goes on.
TEST_F(MainMaintenance, AMaintenanceWaitsBesideTheWindowForTheValuesAStalledDiskHoldsAndLosesNone)
{
    constexpr int kHeld = 20;
    {
        // The simulated device is polled every second.
        FbAttachment a;
        ASSERT_TRUE(a.Open(ModelTestDb::Params(live)));
        ASSERT_TRUE(ModelTestDb::Exec(a, QStringLiteral("UPDATE DEVICE SET PERIOD_REQUEST = 1 WHERE NAME_SHORT = 'Demo'")));
        FbTransaction t(&a, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&a, &t);
        ASSERT_TRUE(q.Query(QStringLiteral("SELECT DOMAIN_IDX FROM DOMAINS WHERE NAME = 'Pump station'")) && q.Fetch());
        IniFile ini(SettingsIniPath);
        ini.WriteBool(QStringLiteral("DOMAIN_") + QString::number(q.AsInt(0)), QStringLiteral("DoRequest"), true);
        ASSERT_TRUE(ini.UpdateFile());
    }
    const struct {
        const char *name;
        std::function<void(TAppOptions *)> ask;
        const char *completedKey;
        int64_t heldRowsAfter;  // of the values held: a restore puts the copy's rows in place
    } cases[] = {
        {"the compaction after a clean-up",
         [](TAppOptions *o) {
             o->RzDateTimeEditDiap->setDate(QDate(2024, 1, 2));
             o->BtnCleanData->click();
         },
         "MsgRestartProgram", kHeld},
        {"a restore, without a copy of the database first",
         [this](TAppOptions *o) {
             boxes.script = {MsgBox::IdYes, MsgBox::IdNo};
             ASSERT_FALSE(Copies().isEmpty());
             const auto items = o->RzShellBackupList->findItems(Copies().first(), Qt::MatchExactly);
             ASSERT_EQ(items.size(), 1);
             o->RzShellBackupList->setCurrentItem(items.first());
             o->BtnRestoreBackup->setEnabled(true);
             o->BtnRestoreBackup->click();
         },
         "MsgRestoreOk", 0},
    };
    TZARVI_MAIN *m = start();
    ASSERT_TRUE(TheDatabase.StoresThreaded());
    m->TimerReservationDBTimer();  // the restore's copy
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m->StartPolling();
        ASSERT_TRUE(m->PollingRuns());
        const int64_t commits = TheDatabase.WriterCommits();
        ASSERT_TRUE(WaitUntil([&] { return TheDatabase.WriterCommits() > commits; }, kStallBoundMs)) << "nothing polled";
        StalledDisk disk;
        for (int i = 0; i < kHeld; ++i)
            ASSERT_EQ(TheDatabase.AddLogValue(1, kHeldT0.addSecs(i), i), 1);
        ASSERT_TRUE(WaitUntil([] { return TheDatabase.StoresStalled(); }, kStallBoundMs));

        QPointer<TAppOptions> options;
        QString status;
        bool statusShown = false, pageLocked = false;
        WaitWatch watch(disk, [&] {
            const QLabel *line = options ? Part<QLabel>(options, "StatusWork") : nullptr;
            statusShown = line && line->isVisible();
            status = line ? line->text() : QString();
            pageLocked = options && !options->BtnRestoreBackup->isEnabled() && !options->BtnCleanData->isEnabled();
        });
        boxes.boxes.clear();
        boxes.script = {MsgBox::IdYes};
        WithOptions([&](TAppOptions *o) {
            options = o;
            c.ask(o);
        });
        EXPECT_GE(watch.turns, 10) << "the window's loop did not turn while the close waited";
        EXPECT_TRUE(statusShown);
        EXPECT_GE(WaitingShown(status), kHeld) << status.toStdString();
        EXPECT_TRUE(pageLocked) << "another maintenance could be asked for meanwhile";
        EXPECT_FALSE(watch.abandonedMeanwhile);
        EXPECT_FALSE(FbEngineAbandoned());

        // Completed, on the database open again with its model; nothing lost or given up.
        ASSERT_FALSE(boxes.boxes.empty());
        EXPECT_EQ(boxes.boxes.back().text, LangText("TAppOptions", c.completedKey, "")) << boxes.boxes.back().text.toStdString();
        ASSERT_TRUE(TheDatabase.Connected());
        EXPECT_FALSE(SafeMode.load());
        ASSERT_NE(m->RootDomain(), nullptr);
        EXPECT_EQ(TheDatabase.LostValues, 0);
        const QString log = QString::fromUtf8(Log());
        EXPECT_EQ(LoggedLostValues(log), 0) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("given up"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("not opened again"))) << log.toStdString();
        EXPECT_EQ(HeldRows(live, 1), c.heldRowsAfter);
        // Polling goes on, into the database open again.
        ASSERT_TRUE(m->PollingRuns());
        const int64_t again = TheDatabase.WriterCommits();
        EXPECT_TRUE(WaitUntil([&] { return TheDatabase.WriterCommits() > again; }, kStallBoundMs));
        m->StopPolling();
    }
}

// A rebuild of the model (Rescan) while the disk holds the store writer: the database stays
// open with its writer, so the rebuild waits for none of the values and the window is never
// locked for them; they are stored once the disk moves again, none is lost and the engine
// is kept.
TEST_F(MainMaintenance, ARebuildDoesNotWaitForTheValuesAStalledDiskHolds)
{
    constexpr int kHeld = 20;
    TZARVI_MAIN *m = start();
    ASSERT_TRUE(TheDatabase.StoresThreaded());
    // The old model's, gone with it (a new model may take the old one's addresses).
    ASSERT_FALSE(m->Dispatcher()->Devices.empty());
    const QPointer<QTimer> before = m->Dispatcher()->Devices.front()->RequestTimer.get();
    const int64_t commits = TheDatabase.WriterCommits();
    StalledDisk disk;
    for (int i = 0; i < kHeld; ++i)
        ASSERT_EQ(TheDatabase.AddLogValue(1, kHeldT0.addSecs(i), i), 1);
    ASSERT_TRUE(WaitUntil([] { return TheDatabase.StoresStalled(); }, kStallBoundMs));

    Part<QAction>(m, "RescanAct")->trigger();
    EXPECT_FALSE(TheDatabase.StoresAwaitedBeside());
    // Rebuilt at once, over the database still open, the values still waiting.
    ASSERT_NE(m->Dispatcher(), nullptr);
    EXPECT_TRUE(before.isNull()) << "the model was built anew";
    EXPECT_FALSE(SafeMode.load());
    ASSERT_TRUE(TheDatabase.Connected());
    EXPECT_TRUE(TheDatabase.StoresStalled());
    EXPECT_GE(TheDatabase.StoreBacklog(), size_t(kHeld));
    EXPECT_TRUE(TreeOf(m)->isEnabled() && Part<QToolBar>(m, "ToolBarMain")->isEnabled() && m->menuBar()->isEnabled());
    EXPECT_FALSE(Part<QLabel>(m, "RzStatusPaneStoresWait")->isVisible());
    EXPECT_EQ(HeldRows(live, 1), 0);

    disk.Move();
    // A stalled writer is not waited for by a flush: its backlog is.
    ASSERT_TRUE(WaitUntil([] { return TheDatabase.StoreBacklog() == 0; }, kStallBoundMs));
    TheDatabase.FlushStores();
    EXPECT_GT(TheDatabase.WriterCommits(), commits) << "the same writer stored them";
    EXPECT_EQ(TheDatabase.LostValues, 0);
    EXPECT_EQ(HeldRows(live, 1), kHeld);
    EXPECT_FALSE(FbEngineAbandoned());
    const QString log = QString::fromUtf8(Log());
    EXPECT_EQ(LoggedLostValues(log), 0) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("given up"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("a rebuild of the model"))) << log.toStdString();
}

// The end of the program while a restore waits for the stores of a stalled disk: the wait
// ends at once, nothing of the restore is begun (the database and the copy stay as they
// are), the log names the restore not done, and the end's own close stores the values.
TEST_F(MainMaintenance, TheEndWhileAMaintenanceWaitsForTheStoresBeginsNothingAndTheEndStoresThem)
{
    constexpr int kHeld = 20;
    TZARVI_MAIN *m = start();
    m->TimerReservationDBTimer();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    ASSERT_EQ(Copies().size(), 1);
    const QString copyName = Copies().first();
    const QString copied = Content(ReservationFolder() + copyName);
    ASSERT_TRUE(AddLog(live, 3, 100));  // a restore can be told from none
    const int64_t rows = CountIn(live, QStringLiteral("SELECT COUNT(*) FROM LOG"));
    StalledDisk disk;
    for (int i = 0; i < kHeld; ++i)
        ASSERT_EQ(TheDatabase.AddLogValue(1, kHeldT0.addSecs(i), i), 1);
    ASSERT_TRUE(WaitUntil([] { return TheDatabase.StoresStalled(); }, kStallBoundMs));

    // The window closes (as a termination signal closes it) once the wait is under way; the
    // disk stays stalled meanwhile.
    bool closed = false;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!closed && TheDatabase.StoresAwaitedBeside()) {
            closed = true;
            m->FormClose();
        }
    });
    closer.start();
    boxes.script = {MsgBox::IdYes, MsgBox::IdNo};
    WithOptions([&](TAppOptions *o) {
        const auto items = o->RzShellBackupList->findItems(copyName, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        o->RzShellBackupList->setCurrentItem(items.first());
        o->BtnRestoreBackup->setEnabled(true);
        o->BtnRestoreBackup->click();
    });
    ASSERT_TRUE(closed) << "the restore did not wait for the stores";
    EXPECT_FALSE(TheDatabase.StoresAwaitedBeside());
    EXPECT_EQ(Copies(), QStringList{copyName});
    EXPECT_TRUE(Log().contains("Not done: the restore of a reservation copy")) << Log().constData();
    EXPECT_EQ(boxes.boxes.size(), 2u) << "only the two questions";

    disk.Move();
    end();
    EXPECT_FALSE(FbEngineAbandoned());
    EXPECT_EQ(HeldRows(live, 1), kHeld);
    EXPECT_EQ(CountIn(live, QStringLiteral("SELECT COUNT(*) FROM LOG")), rows + kHeld);
    EXPECT_EQ(Content(ReservationFolder() + copyName), copied);
    EXPECT_EQ(LoggedLostValues(QString::fromUtf8(Log())), 0) << Log().constData();
}

// A restore or a compaction whose database does not open again afterwards (its
// descriptions gone meanwhile) never says that it completed: the box says that the
// database is not open.
TEST_F(MainMaintenance, AMaintenanceWhoseDatabaseDoesNotOpenAgainNeverSaysItCompleted)
{
    const struct {
        const char *name;
        const char *workKey;
        std::function<void(TAppOptions *)> ask;
        const char *completedKey;
    } cases[] = {
        {"the compaction after a clean-up", "MsgWorkCompact",
         [this](TAppOptions *o) {
             boxes.script = {MsgBox::IdYes};
             o->RzDateTimeEditDiap->setDate(QDate(2024, 1, 2));
             o->BtnCleanData->click();
         },
         "MsgRestartProgram"},
        {"a restore", "MsgWorkRestore",
         [this](TAppOptions *o) {
             boxes.script = {MsgBox::IdYes, MsgBox::IdNo};
             ASSERT_FALSE(Copies().isEmpty());
             const auto items = o->RzShellBackupList->findItems(Copies().first(), Qt::MatchExactly);
             ASSERT_EQ(items.size(), 1);
             o->RzShellBackupList->setCurrentItem(items.first());
             o->BtnRestoreBackup->setEnabled(true);
             o->BtnRestoreBackup->click();
         },
         "MsgRestoreOk"},
    };
    const QString away = DescriptorsPath + QStringLiteral(".away");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TZARVI_MAIN *m = start();
        ASSERT_NE(m->RootDomain(), nullptr);
        m->TimerReservationDBTimer();
        ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
        // The descriptions go as the work on the file begins.
        const QString work = LangText("TAppOptions", c.workKey, "");
        const auto shown = m->Maintenance().Changed;
        m->Maintenance().Changed = [&, shown](const QString &title, const QString &line, int pending) {
            shown(title, line, pending);
            if (title == work && QFileInfo::exists(DescriptorsPath))
                ASSERT_TRUE(QFile::rename(DescriptorsPath, away));
        };
        boxes.boxes.clear();
        WithOptions(c.ask);
        m->Maintenance().Changed = shown;
        ASSERT_FALSE(QFileInfo::exists(DescriptorsPath)) << "the work did not run";
        ASSERT_TRUE(QFile::rename(away, DescriptorsPath));
        EXPECT_FALSE(TheDatabase.Connected());
        const QString notOpen = LangText("TAppOptions", "MsgDbNotReopened", "").trimmed();
        EXPECT_TRUE(std::any_of(boxes.boxes.begin(), boxes.boxes.end(), [&](const auto &b) { return b.text.startsWith(notOpen); }));
        const QString completed = LangText("TAppOptions", c.completedKey, "");
        for (const auto &b : boxes.boxes)
            EXPECT_NE(b.text, completed);
        EXPECT_FALSE(FbEngineAbandoned());
        end();
    }
}

// A deletion while the disk holds values the store writer took before polling stopped: they
// are stored before the deletion begins (the window waits beside it), so none of them comes
// back after it: "Delete data before" leaves nothing older than its date, and "Delete all"
// leaves no row of the deleted channels, its compaction included.
TEST_F(MainMaintenance, ValuesAStalledDiskHeldAreStoredBeforeADeletionAndDoNotOutliveIt)
{
    constexpr int kHeld = 20;
    const QString ownedBySite = QStringLiteral(
        "SELECT COUNT(*) FROM CHANNELS C JOIN DEVICE D ON D.DEVICE_IDX = C.DEVICE_ID "
        "JOIN DOMAINS M ON M.DOMAIN_IDX = D.DOMAIN_ID WHERE C.CHANNEL_IDX = 1");
    ASSERT_EQ(CountIn(live, ownedBySite), 1);
    const struct {
        const char *name;
        std::function<void(TAppOptions *)> ask;
        int64_t channelsAfter;  // rows of channel 1 in CHANNELS
    } cases[] = {
        // The held values are older than the date: the deletion takes them.
        {"Delete data before",
         [](TAppOptions *o) {
             o->RzDateTimeEditDiap->setDate(kHeldT0.date().addMonths(1));
             o->BtnCleanData->click();
         },
         1},
        {"Delete all", [](TAppOptions *o) { o->BtnClearAll->click(); }, 0},
    };
    TZARVI_MAIN *m = start();
    ASSERT_TRUE(TheDatabase.StoresThreaded());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(m->RootDomain(), nullptr);
        StalledDisk disk;
        for (int i = 0; i < kHeld; ++i)
            ASSERT_EQ(TheDatabase.AddLogValue(1, kHeldT0.addSecs(i), i), 1);
        ASSERT_TRUE(WaitUntil([] { return TheDatabase.StoresStalled(); }, kStallBoundMs));
        WaitWatch watch(disk);
        boxes.boxes.clear();
        boxes.script = {MsgBox::IdYes};
        WithOptions(c.ask);
        ASSERT_GE(watch.turns, 10) << "the deletion did not wait for the stores";
        ASSERT_FALSE(boxes.boxes.empty());
        EXPECT_EQ(boxes.boxes.back().text, LangText("TAppOptions", "MsgRestartProgram", "")) << boxes.boxes.back().text.toStdString();
        ASSERT_TRUE(TheDatabase.Connected());
        EXPECT_EQ(CountIn(live, QStringLiteral("SELECT COUNT(*) FROM CHANNELS WHERE CHANNEL_IDX = 1")), c.channelsAfter);
        EXPECT_EQ(HeldRows(live, 1), 0) << "values stored after the deletion";
        EXPECT_EQ(CountIn(live, QStringLiteral("SELECT COUNT(*) FROM LOG L WHERE NOT EXISTS "
                                               "(SELECT 1 FROM CHANNELS C WHERE C.CHANNEL_IDX = L.CHANNEL_ID)")),
                  0)
            << "values stored after their channels were deleted";
        EXPECT_EQ(TheDatabase.LostValues, 0);
        EXPECT_EQ(LoggedLostValues(QString::fromUtf8(Log())), 0) << Log().constData();
        EXPECT_FALSE(FbEngineAbandoned());
    }
}

// The end of the program while "Delete all" waits for the stores of a stalled disk: nothing
// is deleted, the log names the deletion not done, and the end's own close stores the values.
TEST_F(MainMaintenance, TheEndWhileADeletionWaitsForTheStoresDeletesNothingAndTheEndStoresThem)
{
    constexpr int kHeld = 20;
    TZARVI_MAIN *m = start();
    ASSERT_TRUE(TheDatabase.StoresThreaded());
    const int64_t channels = CountIn(live, QStringLiteral("SELECT COUNT(*) FROM CHANNELS"));
    ASSERT_GT(channels, 0);
    StalledDisk disk;
    for (int i = 0; i < kHeld; ++i)
        ASSERT_EQ(TheDatabase.AddLogValue(1, kHeldT0.addSecs(i), i), 1);
    ASSERT_TRUE(WaitUntil([] { return TheDatabase.StoresStalled(); }, kStallBoundMs));
    bool closed = false;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!closed && TheDatabase.StoresAwaitedBeside()) {
            closed = true;
            m->FormClose();
        }
    });
    closer.start();
    boxes.script = {MsgBox::IdYes};
    WithOptions([](TAppOptions *o) { o->BtnClearAll->click(); });
    ASSERT_TRUE(closed) << "the deletion did not wait for the stores";
    EXPECT_TRUE(Log().contains("Not done: the deletion of measurements")) << Log().constData();
    EXPECT_EQ(boxes.boxes.size(), 1u) << "only the question";

    disk.Move();
    end();
    EXPECT_FALSE(FbEngineAbandoned());
    EXPECT_EQ(CountIn(live, QStringLiteral("SELECT COUNT(*) FROM CHANNELS")), channels);
    EXPECT_EQ(HeldRows(live, 1), kHeld);
    EXPECT_EQ(LoggedLostValues(QString::fromUtf8(Log())), 0) << Log().constData();
}
