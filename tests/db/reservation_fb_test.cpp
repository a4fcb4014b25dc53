// Reservation copies: made while the database is open and written, openable, pruned
// oldest first by the time in their names, failures reported, a copy put back in place
// only after it was checked; compaction that replaces the file only by one that opened,
// and leaves it as it was on any failure.

#include "tests/db/DbTestEnv.h"

#include "core/Reservation.h"

#include "core/DbMaintenance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace {

// Fixture for the reservation tests: after the base setup it opens the program's database, and its
// helpers fill LOG, list the copy folder and read a database file's content so two files can be
// compared.
struct ReservationFixture : DbFixture {
    QString folder;
    void SetUp() override
    {
        DbFixture::SetUp();
        // The copy folder lies under the program data directory; the compaction test checks that
        // ReservationFolder() returns this same path.
        folder = ProgramDataDir + QStringLiteral("BACKUP/");
        // Every test starts with the database open; a test that needs the file closed closes it
        // itself.
        ASSERT_TRUE(TheDatabase.Open());
    }
    // All plain files in the copy folder, sorted by name, so work files and foreign files show up
    // beside the copies and an exact list comparison catches any leftover.
    QStringList Copies() const { return QDir(folder).entryList({"*"}, QDir::Files, QDir::Name); }
    // rows LOG rows of the channel, one a second from 2024-01-01 00:00.
    void FillLog(int channel, int rows)
    {
        // One EXECUTE BLOCK inserts every row in a single statement; row i gets LOG_VALUE i and
        // LOG_TIME 00:00:00 plus i seconds, so for rows = 3 the times are 00:00:00, 00:00:01 and
        // 00:00:02.
        Exec(QStringLiteral("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < %1) DO BEGIN "
                            "INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (%2, :i, "
                            "DATEADD(:i SECOND TO TIMESTAMP '2024-01-01 00:00:00')); i = i + 1; END END")
                 .arg(rows)
                 .arg(channel));
    }
    // What the database file holds (opening a file rewrites its header, so its bytes
    // cannot tell): the rows of LOG, their sum and last time, the domains.
    static QString Content(const QString &path)
    {
        // Only the path is changed, so any file (the database, a copy, a scratch file) opens with
        // the program's own connect parameters.
        FbConnectParams p = Database::MeasurementParams();
        p.Path = path;
        FbAttachment a;
        // A file that will not open yields a text starting "no database: " instead of failing, so
        // a mismatch in a comparison shows the error.
        if (!a.Open(p))
            return QStringLiteral("no database: ") + a.LastError();
        FbTransaction t(&a, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&a, &t);
        // One row holds the LOG count, sum and latest time plus the DOMAINS count; equal strings
        // for two files mean the same rows with the same values.
        if (!q.Query("SELECT COUNT(*), SUM(LOG_VALUE), MAX(LOG_TIME), (SELECT COUNT(*) FROM DOMAINS) FROM LOG") || !q.Fetch())
            return q.LastError();
        // For a LOG filled only by FillLog(4, 20000) the count part is 20000 and the time part
        // 2024-01-01T05:33:19, that is 19999 seconds after midnight.
        return QStringLiteral("%1 %2 %3 %4").arg(q.AsInt64(0)).arg(q.AsDouble(1)).arg(q.AsDateTime(2).toString(Qt::ISODate)).arg(q.AsInt64(3));
    }
};

// Row count of LOG in the file at path, or -1 when the file does not open or the query fails, so a
// missing or broken copy never matches an expected count.
int64_t rowsIn(const QString &path)
{
    FbConnectParams p = Database::MeasurementParams();
    p.Path = path;
    FbAttachment a;
    if (!a.Open(p))
        return -1;
    FbTransaction t(&a, FbTransaction::Kind::ReadCommittedRead);
    FbStatement q(&a, &t);
    if (!q.Query("SELECT COUNT(*) FROM LOG") || !q.Fetch())
        return -1;
    return q.AsInt64(0);
}

}  // namespace

TEST_F(ReservationFixture, CopyOfTheOpenDatabaseHoldsItsRows)
{
    // This time gives the copy the name "20240506 070809.fdb": date, then time of day with
    // seconds.
    const QDateTime t0(QDate(2024, 5, 6), QTime(7, 8, 9));
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(TheDatabase.AddLogValue(1, t0.addSecs(i), i), 1);
    // A write transaction is left open while the copy is made: its row is not in it.
    ASSERT_TRUE(TheDatabase.WriteTransaction->Start());
    // The insert runs in the database's own write transaction and stays uncommitted while the copy
    // is made.
    FbStatement pending(TheDatabase.Connection.get(), TheDatabase.WriteTransaction.get());
    ASSERT_TRUE(pending.Exec("INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (2, 1, ?)", {t0}));

    QString copy, error;
    // The first copy sees only the 50 committed rows.
    ASSERT_TRUE(MakeReservationCopy(Database::MeasurementParams(), folder, t0, &copy, &error)) << error.toStdString();
    EXPECT_EQ(copy, folder + "20240506 070809.fdb");
    EXPECT_EQ(Copies(), QStringList{"20240506 070809.fdb"});  // no work files left
    // Once committed, the pending row and the row at t0 + 100 s raise the database to 52 rows;
    // only the second copy sees them.
    ASSERT_TRUE(TheDatabase.WriteTransaction->Commit());
    EXPECT_EQ(TheDatabase.AddLogValue(1, t0.addSecs(100), 1), 1);  // the database goes on
    EXPECT_EQ(rowsIn(copy), 50);

    // A second copy in the same second takes the next second's name: the first is kept.
    const QString first = copy;
    // The same t0 again: 07:08:09 is taken, so the copy is named one second later.
    ASSERT_TRUE(MakeReservationCopy(Database::MeasurementParams(), folder, t0, &copy, &error));
    EXPECT_EQ(copy, folder + "20240506 070810.fdb");
    EXPECT_EQ(Copies(), (QStringList{"20240506 070809.fdb", "20240506 070810.fdb"}));
    EXPECT_EQ(rowsIn(first), 50);
    // 50 rows plus the committed pending row plus the row at t0 + 100 s make 52.
    EXPECT_EQ(rowsIn(copy), 52);
    ASSERT_TRUE(QFile::remove(first));

    // Put back in place of the (closed) database.
    ASSERT_TRUE(TheDatabase.AddLogValue(1, t0.addSecs(200), 1));
    // The row added at t0 + 200 s makes 53 rows; the restore must bring the count back to 52,
    // which shows that the file was replaced. The database is closed first, as the restore
    // requires.
    ASSERT_TRUE(TheDatabase.Close());
    // The copy is moved into the database's place, so the folder is empty afterwards and no
    // ".restore" or ".replaced" file remains beside the database.
    ASSERT_TRUE(RestoreReservationCopy(copy, Database::MeasurementParams(), &error)) << error.toStdString();
    EXPECT_TRUE(Copies().isEmpty()) << "the copy is moved into place";
    EXPECT_FALSE(QFileInfo::exists(DatabasePath + ".restore"));
    EXPECT_FALSE(QFileInfo::exists(DatabasePath + ".replaced"));
    ASSERT_TRUE(TheDatabase.Open());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG"), 52);
}

TEST_F(ReservationFixture, FailedCopyIsReportedAndLeavesNoCopy)
{
    FbConnectParams missing = Database::MeasurementParams();
    // A file that does not exist, so the copy cannot be made.
    missing.Path = ProgramDataDir + "nothing.fdb";
    QString copy, error;
    EXPECT_FALSE(MakeReservationCopy(missing, folder, QDateTime::currentDateTime(), &copy, &error));
    EXPECT_FALSE(error.isEmpty());
    // No partial or work file may stay in the copy folder after the failure.
    EXPECT_TRUE(Copies().isEmpty()) << Copies().join(',').toStdString();
    FbConnectParams server = Database::MeasurementParams();
    // A path with a host prefix names a database on a server; the test expects the copy call to
    // return false for it.
    server.Path = "dbhost:/srv/KLDBase.fdb";
    EXPECT_FALSE(MakeReservationCopy(server, folder, QDateTime::currentDateTime(), &copy, &error));
}

TEST_F(ReservationFixture, PruningDeletesTheOldestByTheTimeInTheirNames)
{
    // Files that are not named as copies are never touched nor counted.
    const QStringList foreign{"aaa.fdb", "20231301 000000.fdb", "20240101 000000.fdb.part", "notes.txt"};
    // Each case gives the copies made, the number to keep and the deletions expected: {7, 5, 2}
    // drops the two oldest, {3, 5, 0} keeps all, and a keep of 0 or -1 deletes every copy.
    const struct {
        int copies, keep, deleted;
    } cases[] = {{7, 5, 2}, {3, 5, 0}, {4, 0, 4}, {2, -1, 2}};
    for (const auto &c : cases) {
        // Each case starts from an empty folder, so counts from one case do not carry into the
        // next.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        QStringList names;
        for (int i = 0; i < c.copies; ++i) {
            // One copy a day at 23:00 from 2023-12-30; the names run across the year boundary, and
            // their order by name is also their order in time.
            names << ReservationCopyName(QDateTime(QDate(2023, 12, 30).addDays(i), QTime(23, 0, 0)));
            // The content does not matter; only the names are judged.
            home.WriteFile(folder + names.last(), "x");
        }
        // Foreign names include a month 13, a ".fdb.part" suffix and other extensions, none of
        // which may be counted or deleted.
        for (const QString &f : foreign)
            home.WriteFile(folder + f, "not a copy");
        // Only the copy-named files are listed, oldest first.
        EXPECT_EQ(ReservationCopies(folder), names);
        EXPECT_EQ(PruneReservationCopies(folder, c.keep), c.deleted);
        // The newest names survive together with every foreign file, sorted the way Copies() sorts
        // them.
        QStringList expected = names.mid(c.deleted) + foreign;
        expected.sort();
        EXPECT_EQ(Copies(), expected) << c.copies << " keep " << c.keep;
    }
    EXPECT_EQ(ReservationCopyTime("20240506 070809.fdb"), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    EXPECT_FALSE(ReservationCopyTime("20240506 070809.fdk").isValid());
    EXPECT_FALSE(ReservationCopyTime("kldbase.fdb").isValid());
}

TEST_F(ReservationFixture, CompactionShrinksTheFileAndKeepsTheOldOneAsACopy)
{
    EXPECT_EQ(ReservationFolder(), folder);
    // 60000 rows on channel 3, one a second from midnight.
    FillLog(3, 60000);
    ASSERT_TRUE(TheDatabase.Close());
    QString error;
    int64_t deleted = 0;
    // 08:20 is 8 × 3600 + 20 × 60 = 30000 seconds after midnight, so rows 0 to 29999 are deleted:
    // 30000 rows.
    ASSERT_TRUE(DeleteMeasurementsBefore(Database::MeasurementParams(), QDateTime(QDate(2024, 1, 1), QTime(8, 20)), &error, &deleted))
        << error.toStdString();
    EXPECT_EQ(deleted, 30000);
    // The size after the deletion is the size the copy of before must have.
    const qint64 before = QFileInfo(DatabasePath).size();
    const QDateTime t0(QDate(2024, 5, 6), QTime(7, 8, 9));
    QString copy;
    ASSERT_TRUE(CompactDatabase(Database::MeasurementParams(), folder, t0, &copy, &error)) << error.toStdString();
    EXPECT_EQ(copy, folder + "20240506 070809.fdb");
    EXPECT_EQ(Copies(), QStringList{"20240506 070809.fdb"});  // one copy, no work files
    // The copy is the database file as it was before the compaction.
    EXPECT_EQ(QFileInfo(copy).size(), before);                  // the database as it was
    // The compacted file must be under three quarters of the old size.
    EXPECT_LT(QFileInfo(DatabasePath).size(), before * 3 / 4);
    EXPECT_FALSE(QFileInfo::exists(DatabasePath + ".compact.fbk"));
    EXPECT_FALSE(QFileInfo::exists(DatabasePath + ".compact.part"));
    EXPECT_EQ(rowsIn(copy), 30000);
    ASSERT_TRUE(TheDatabase.Open());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 3"), 30000);
    // The database goes on in its new file; the copy does not follow it.
    EXPECT_EQ(TheDatabase.AddLogValue(3, t0, 1), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG"), 30001);
    EXPECT_EQ(rowsIn(copy), 30000);
}

TEST_F(ReservationFixture, CompactionThatFailsLeavesTheDatabaseAsItWas)
{
    FillLog(4, 20000);
    ASSERT_TRUE(TheDatabase.Close());
    // The content and size read with the database closed are the reference that every failing case
    // must leave unchanged.
    const QString original = Content(DatabasePath);
    const qint64 size = QFileInfo(DatabasePath).size();
    FbConnectParams server = Database::MeasurementParams();
    server.Path = "dbhost:/srv/KLDBase.fdb";
    FbConnectParams missing = Database::MeasurementParams();
    missing.Path = ProgramDataDir + "nothing.fdb";
    // Holds a second attachment from a case's arrange step through its call; it is reset after
    // each case.
    std::unique_ptr<FbAttachment> holder;
    // Each case arranges its failure, names the database to compact and gives a text that the
    // error must contain.
    const struct {
        const char *what;
        std::function<void()> arrange;
        FbConnectParams params;
        const char *reason;
    } cases[] = {
        {"restore refused", [] { QDir().mkpath(DatabasePath + ".compact.part/x"); }, Database::MeasurementParams(), "File exists"},
        {"disk full", [size] {
             // Files may grow to half the database: the backup or the restore runs out of room.
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit r{};
             getrlimit(RLIMIT_FSIZE, &r);
             // Only the soft limit changes, to half the database size, so the hard limit stays
             // available for raising it back; SIGXFSZ is ignored so that a write past the limit
             // fails with an error instead of ending the process.
             r.rlim_cur = rlim_t(size / 2);
             setrlimit(RLIMIT_FSIZE, &r);
         }, Database::MeasurementParams(), "File too large"},
        {"database in use", [&holder] {
             // The extra attachment keeps the database in use, so the compaction must refuse with
             // "in use".
             holder = std::make_unique<FbAttachment>();
             ASSERT_TRUE(holder->Open(Database::MeasurementParams()));
         }, Database::MeasurementParams(), "in use"},
        {"server database", [] {}, server, "server"},
        {"missing file", [] {}, missing, "no file"},
    };
    for (const auto &c : cases) {
        // The failure is arranged just before the compaction is tried.
        c.arrange();
        QString copy, error;
        EXPECT_FALSE(CompactDatabase(c.params, folder, QDateTime::currentDateTime(), &copy, &error)) << c.what;
        // The file size limit is raised back to the hard limit before the checks, so Content and
        // the later cases write without it.
        rlimit r{};
        getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_FSIZE, &r);
        // Releases the holding attachment so that Content and the next case find the database
        // free.
        holder.reset();
        // Clears the directory that the first case placed at the restore's work path.
        QDir(DatabasePath + ".compact.part").removeRecursively();
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_TRUE(error.contains(c.reason)) << c.what << ": " << error.toStdString();
        EXPECT_EQ(Content(DatabasePath), original) << c.what;
        EXPECT_EQ(QFileInfo(DatabasePath).size(), size) << c.what;
        EXPECT_TRUE(Copies().isEmpty()) << c.what << ": " << Copies().join(',').toStdString();
        EXPECT_FALSE(QFileInfo::exists(DatabasePath + ".compact.fbk")) << c.what;
        // The case with the missing file must not create the file it names.
        EXPECT_FALSE(QFileInfo::exists(missing.Path)) << c.what;
    }
    ASSERT_TRUE(TheDatabase.Open());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 4"), 20000);
}

TEST_F(ReservationFixture, RestoreRefusesABadCopyAndKeepsTheDatabase)
{
    FillLog(5, 20000);
    QString good, error;
    // A good copy with 20000 rows; the row added afterwards makes the database hold 20001, which
    // tells the two apart.
    ASSERT_TRUE(MakeReservationCopy(Database::MeasurementParams(), folder, QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6)),
                                    &good, &error));
    ASSERT_TRUE(TheDatabase.AddLogValue(5, QDateTime(QDate(2025, 1, 1), QTime(0, 0)), 1));
    ASSERT_TRUE(TheDatabase.Close());
    const QString original = Content(DatabasePath);
    const QByteArray goodBytes = home.ReadFile(good);
    // A database of another program: it opens, but holds none of our tables.
    const QString foreign = folder + "20240101 000001.fdb";
    {
        // A database made with the same parameters: it opens, but holds none of the program's
        // tables.
        FbConnectParams p = Database::MeasurementParams();
        p.Path = foreign;
        FbAttachment att;
        ASSERT_TRUE(att.Create(p));
        ASSERT_TRUE(att.ExecuteImmediate("CREATE TABLE OTHER (X INTEGER)"));
        att.Close();
    }
    QByteArray damaged = goodBytes;
    // 3 × 8192 bytes from the middle of the good copy are overwritten with bytes derived from
    // their offsets.
    for (qsizetype i = damaged.size() / 2; i < damaged.size() / 2 + 3 * 8192; ++i)
        damaged[i] = char(i * 37);
    const struct {
        const char *name;
        QByteArray bytes;  // empty: the foreign database above
    } cases[] = {
        {"20240101 000002.fdb", goodBytes.left(goodBytes.size() / 3)},  // truncated
        {"20240101 000003.fdb", damaged},                                // pages overwritten
        {"20240101 000004.fdb", "this is no database"},
        {"20240101 000001.fdb", {}},
    };
    for (const auto &c : cases) {
        const QString path = folder + c.name;
        // The case with empty bytes uses the foreign database already written above.
        if (!c.bytes.isEmpty())
            home.WriteFile(path, c.bytes);
        // After the refusal the copy must be back at this same size.
        const qint64 size = QFileInfo(path).size();
        EXPECT_FALSE(RestoreReservationCopy(path, Database::MeasurementParams(), &error)) << c.name;
        // The error names the copy that was refused.
        EXPECT_TRUE(error.contains(c.name)) << error.toStdString();
        EXPECT_EQ(QFileInfo(path).size(), size) << c.name << ": the copy is back";
        EXPECT_EQ(Content(DatabasePath), original) << c.name;
        EXPECT_FALSE(QFileInfo::exists(DatabasePath + ".restore")) << c.name;
    }
    ASSERT_TRUE(TheDatabase.Open());
    // 20001 rows show that the database was never replaced.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 5"), 20001);
    ASSERT_TRUE(TheDatabase.Close());
    // The good copy is taken.
    ASSERT_TRUE(RestoreReservationCopy(good, Database::MeasurementParams(), &error)) << error.toStdString();
    ASSERT_TRUE(TheDatabase.Open());
    // The good copy holds 20000 rows, so the row added after it is gone.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 5"), 20000);
    FbConnectParams server = Database::MeasurementParams();
    server.Path = "dbhost:/srv/KLDBase.fdb";
    // A server database is refused, and the copy stays where it was.
    EXPECT_FALSE(RestoreReservationCopy(folder + "20240101 000004.fdb", server, &error));
    EXPECT_TRUE(QFileInfo::exists(folder + "20240101 000004.fdb"));
}

TEST_F(ReservationFixture, WorkGivenUpAtAnyLineLeavesNothingHalfDone)
{
    FillLog(6, 20000);
    QString good, error;
    ASSERT_TRUE(MakeReservationCopy(Database::MeasurementParams(), folder, QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6)),
                                    &good, &error));
    ASSERT_TRUE(TheDatabase.AddLogValue(6, QDateTime(QDate(2025, 1, 1), QTime(0, 0)), 1));
    ASSERT_TRUE(TheDatabase.Close());
    const QString original = Content(DatabasePath);
    const QString copied = Content(good);
    // The extra row makes the database differ from the copy, so a restore that went through would
    // be caught.
    ASSERT_NE(original, copied);
    const QStringList before = Copies();
    const QDateTime t0(QDate(2024, 5, 6), QTime(7, 8, 9));
    // Each piece of work, told to give up at its n-th line of progress (0: never).
    const struct {
        const char *what;
        std::function<bool(const FbServiceWatch &)> run;
    } works[] = {
        {"copy", [&](const FbServiceWatch &w) {
             QString copy;
             return MakeReservationCopy(Database::MeasurementParams(), folder, t0, &copy, &error, w);
         }},
        {"restore", [&](const FbServiceWatch &w) { return RestoreReservationCopy(good, Database::MeasurementParams(), &error, w); }},
        {"compaction", [&](const FbServiceWatch &w) {
             QString copy;
             return CompactDatabase(Database::MeasurementParams(), folder, t0, &copy, &error, w);
         }},
    };
    for (const auto &work : works) {
        // The lines the whole work reports, counted on a run given up after the last.
        int lines = 0;
        {
            // The counting run works on scratch copies of the database and the good copy and on a
            // "whole/" folder, so the real files stay untouched.
            const QString db = DatabasePath + ".whole";
            ASSERT_TRUE(QFile::copy(DatabasePath, db));
            const QString copy = folder + "whole.fdb";
            ASSERT_TRUE(QFile::copy(good, copy));
            FbConnectParams p = Database::MeasurementParams();
            p.Path = db;
            // This watch never gives up; it counts the non-empty lines.
            const FbServiceWatch count = [&lines](const QString &l) {
                lines += !l.isEmpty();
                return true;
            };
            QString e, c;
            // Runs the same work, chosen by its name, on the scratch files.
            const bool ok = QLatin1String(work.what) == QLatin1String("copy")      ? MakeReservationCopy(p, folder + "whole/", t0, &c, &e, count)
                            : QLatin1String(work.what) == QLatin1String("restore") ? RestoreReservationCopy(copy, p, &e, count)
                                                                                   : CompactDatabase(p, folder + "whole/", t0, &c, &e, count);
            ASSERT_TRUE(ok) << work.what << ": " << e.toStdString();
            QFile::remove(db);
            QFile::remove(copy);
            QDir(folder + "whole/").removeRecursively();
        }
        // More than two lines are needed so that 1, lines / 2 and lines - 1 give up at early,
        // middle and late points.
        ASSERT_GT(lines, 2) << work.what;
        for (const int n : {1, lines / 2, lines - 1}) {
            int heard = 0;
            // Empty lines are not counted; at the n-th non-empty line heard equals n and the watch
            // returns false. With n = 1 the work gives up at its first line.
            const FbServiceWatch giveUp = [&heard, n](const QString &l) { return (heard += !l.isEmpty()) < n; };
            EXPECT_FALSE(work.run(giveUp)) << work.what << " given up at line " << n << " of " << lines;
            // A given-up work fails with an error that contains "cancelled".
            EXPECT_TRUE(error.contains("cancelled")) << work.what << " " << n << ": " << error.toStdString();
            EXPECT_EQ(Content(DatabasePath), original) << work.what << " " << n;
            EXPECT_EQ(Copies(), before) << work.what << " " << n << ": no copy, no work file, the copy back in its place";
            EXPECT_EQ(Content(good), copied) << work.what << " " << n;
            // Only the database itself may remain beside it: no ".restore", ".replaced",
            // ".compact.fbk" or other file whose name starts with it.
            const QStringList beside = QDir(QFileInfo(DatabasePath).path()).entryList({"KLDBase.fdb*"}, QDir::Files);
            EXPECT_EQ(beside, QStringList{"KLDBase.fdb"}) << work.what << " " << n;
        }
    }
}

TEST_F(ReservationFixture, DeletionsBindTheirTimeAndKeepOpenIntervals)
{
    const QDateTime t(QDate(2024, 3, 1), QTime(0, 0));
    // i from -2 to 1 puts rows at t - 2 h, t - 1 h, t and t + 1 h; the two rows before t are
    // deleted.
    for (int i = -2; i < 2; ++i)
        ASSERT_EQ(TheDatabase.AddLogValue(1, t.addSecs(i * 3600), i), 1);
    // An error interval that ended before t is deleted; one still open and one ending after t
    // stay.
    ASSERT_TRUE(TheDatabase.AddError(1, 32760, t.addDays(-3), 1));
    ASSERT_TRUE(TheDatabase.CloseError(1, 32760, t.addDays(-2)));  // ended before: goes
    ASSERT_TRUE(TheDatabase.AddError(2, 32761, t.addDays(-3), 1));  // still open: stays
    ASSERT_TRUE(TheDatabase.AddError(3, 32762, t.addDays(-1), 1));
    ASSERT_TRUE(TheDatabase.CloseError(3, 32762, t.addDays(1)));    // ended after: stays
    QString error;
    int64_t deleted = 0;
    ASSERT_TRUE(DeleteMeasurementsBefore(Database::MeasurementParams(), t, &error, &deleted)) << error.toStdString();
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERRORS_LOG"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = 1"), 0);

    // Domain 7 with device 70, and device 71 in domain 0.
    Exec("INSERT INTO DOMAINS (DOMAIN_IDX, NAME) VALUES (7, 'Site')");
    Exec("INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME_SHORT) VALUES (70, 7, 'D')");
    Exec("INSERT INTO DEVICE (DEVICE_IDX, DOMAIN_ID, NAME_SHORT) VALUES (71, 0, 'Root device')");
    // Every domain goes along with its devices, while the device in domain 0 stays.
    ASSERT_TRUE(DeleteAllMeasurements(Database::MeasurementParams(), &error)) << error.toStdString();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DOMAINS"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DEVICE"), 1);  // the root domain's device stays
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ERRORS_LOG"), 0);

    FbConnectParams missing = Database::MeasurementParams();
    missing.Path = ProgramDataDir + "nothing.fdb";
    error.clear();
    // A missing database fails and sets the error text.
    EXPECT_FALSE(DeleteMeasurementsBefore(missing, t, &error));
    EXPECT_FALSE(error.isEmpty());
    // An invalid time is refused.
    EXPECT_FALSE(DeleteMeasurementsBefore(Database::MeasurementParams(), QDateTime(), &error));
}

// An end that does not wait for a copy still under way (its bound passed, the engine held)
// removes the copy's work files: no half copy stays in the folder or beside the database,
// and the work, going on without them, makes no copy and leaves the database as it was.
TEST_F(ReservationFixture, AnEndThatLeavesACopyUnderWayRemovesItsWorkFiles)
{
    FillLog(6, 20000);
    ASSERT_TRUE(TheDatabase.Close());
    const QString original = Content(DatabasePath);
    const QDateTime t0(QDate(2024, 5, 6), QTime(7, 8, 9));
    const QString dbFolder = QFileInfo(DatabasePath).path();
    // Work files are .fbk and .part files, looked for both in the copy folder and in the
    // database's folder.
    auto workFiles = [&] {
        QStringList files = QDir(folder).entryList({"*.fbk", "*.part"}, QDir::Files);
        files += QDir(dbFolder).entryList({"*.fbk", "*.part"}, QDir::Files);
        return files;
    };
    const struct {
        const char *what;
        std::function<bool(const FbServiceWatch &, QString *)> run;
    } works[] = {
        {"copy", [&](const FbServiceWatch &w, QString *e) {
             QString copy;
             return MakeReservationCopy(Database::MeasurementParams(), folder, t0, &copy, e, w);
         }},
        {"compaction", [&](const FbServiceWatch &w, QString *e) {
             QString copy;
             return CompactDatabase(Database::MeasurementParams(), folder, t0, &copy, e, w);
         }},
    };
    for (const auto &work : works) {
        const QStringList before = Copies();
        // Once the restore has begun (both work files there), the end comes.
        int removed = -1;
        QStringList leftAtTheEnd;
        // On each progress line, once both work files exist, the watch runs the end's cleanup a
        // single time and records what it removed and what remained; it always returns true, so
        // the work stops only because its files are gone.
        const FbServiceWatch end = [&](const QString &) {
            if (removed < 0 && workFiles().size() == 2) {
                removed = RemoveCopyWorkFilesLeft();
                leftAtTheEnd = workFiles();
            }
            return true;
        };
        QString error;
        // The work fails once its files have been removed.
        EXPECT_FALSE(work.run(end, &error)) << work.what;
        EXPECT_EQ(removed, 2) << work.what;
        EXPECT_TRUE(leftAtTheEnd.isEmpty()) << work.what << ": " << leftAtTheEnd.join(' ').toStdString();
        EXPECT_TRUE(workFiles().isEmpty()) << work.what;
        // No copy may appear in the folder.
        EXPECT_EQ(Copies(), before) << work.what;
        EXPECT_EQ(Content(DatabasePath), original) << work.what;
        // Nothing is named once the work has ended.
        EXPECT_EQ(RemoveCopyWorkFilesLeft(), 0) << work.what;
    }
}
