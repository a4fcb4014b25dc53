// Reservation copies: made while the database is open and written, openable, pruned
// oldest first, failures reported, and a copy put back in place.

#include "tests/db/DbTestEnv.h"

#include "core/Reservation.h"

#include <QDir>
#include <QFileInfo>

namespace {

struct ReservationFixture : DbFixture {
    QString folder;
    void SetUp() override
    {
        DbFixture::SetUp();
        folder = ProgramDataDir + QStringLiteral("BACKUP/");
        ASSERT_TRUE(TheDatabase.Open());
    }
    QStringList Copies() const { return QDir(folder).entryList({"*"}, QDir::Files, QDir::Name); }
};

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
    const QDateTime t0(QDate(2024, 5, 6), QTime(7, 8, 9));
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(TheDatabase.AddLogValue(1, t0.addSecs(i), i), 1);
    // A write transaction is left open while the copy is made: its row is not in it.
    ASSERT_TRUE(TheDatabase.WriteTransaction->Start());
    FbStatement pending(TheDatabase.Connection.get(), TheDatabase.WriteTransaction.get());
    ASSERT_TRUE(pending.Exec("INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (2, 1, ?)", {t0}));

    QString copy, error;
    ASSERT_TRUE(MakeReservationCopy(Database::MeasurementParams(), folder, t0, &copy, &error)) << error.toStdString();
    EXPECT_EQ(copy, folder + "20240506 070809.fdb");
    EXPECT_EQ(Copies(), QStringList{"20240506 070809.fdb"});  // no work files left
    ASSERT_TRUE(TheDatabase.WriteTransaction->Commit());
    EXPECT_EQ(TheDatabase.AddLogValue(1, t0.addSecs(100), 1), 1);  // the database goes on
    EXPECT_EQ(rowsIn(copy), 50);

    // A second copy in the same second replaces the first.
    ASSERT_TRUE(MakeReservationCopy(Database::MeasurementParams(), folder, t0, &copy, &error));
    EXPECT_EQ(Copies().size(), 1);
    EXPECT_EQ(rowsIn(copy), 52);

    // Put back in place of the (closed) database.
    ASSERT_TRUE(TheDatabase.AddLogValue(1, t0.addSecs(200), 1));
    ASSERT_TRUE(TheDatabase.Close());
    ASSERT_TRUE(RestoreReservationCopy(copy, DatabasePath, &error)) << error.toStdString();
    ASSERT_TRUE(TheDatabase.Open());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG"), 52);
}

TEST_F(ReservationFixture, FailedCopyIsReportedAndLeavesNoCopy)
{
    FbConnectParams missing = Database::MeasurementParams();
    missing.Path = ProgramDataDir + "nothing.fdb";
    QString copy, error;
    EXPECT_FALSE(MakeReservationCopy(missing, folder, QDateTime::currentDateTime(), &copy, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(Copies().isEmpty()) << Copies().join(',').toStdString();
    FbConnectParams server = Database::MeasurementParams();
    server.Path = "dbhost:/srv/KLDBase.fdb";
    EXPECT_FALSE(MakeReservationCopy(server, folder, QDateTime::currentDateTime(), &copy, &error));
}

TEST_F(ReservationFixture, PruningDeletesTheOldestDownToTheCount)
{
    const struct {
        int copies, keep, deleted;
    } cases[] = {{7, 5, 2}, {3, 5, 0}, {4, 0, 4}, {2, -1, 2}};
    for (const auto &c : cases) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        QStringList names;
        for (int i = 0; i < c.copies; ++i) {
            names << ReservationCopyName(QDateTime(QDate(2023, 12, 30).addDays(i), QTime(23, 0, 0)));
            home.WriteFile(folder + names.last(), "x");
        }
        home.WriteFile(folder + "notes.txt", "not a copy");
        EXPECT_EQ(PruneReservationCopies(folder, c.keep), c.deleted);
        QStringList expected = names.mid(c.deleted);
        expected << "notes.txt";
        EXPECT_EQ(Copies(), expected) << c.copies << " keep " << c.keep;
    }
}

TEST_F(ReservationFixture, CompactionKeepsTheRows)
{
    EXPECT_EQ(ReservationFolder(), folder);
    const QDateTime t0(QDate(2024, 5, 6), QTime(7, 8, 9));
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(TheDatabase.AddLogValue(3, t0.addSecs(i), i), 1);
    ASSERT_TRUE(TheDatabase.Close());
    QString error;
    ASSERT_TRUE(CompactDatabase(Database::MeasurementParams(), &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(DatabasePath + ".compact.fbk"));
    ASSERT_TRUE(TheDatabase.Open());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = 3"), 20);
    ASSERT_TRUE(TheDatabase.Close());
    FbConnectParams missing = Database::MeasurementParams();
    missing.Path = ProgramDataDir + "nothing.fdb";
    EXPECT_FALSE(CompactDatabase(missing, &error));
    EXPECT_FALSE(QFileInfo::exists(missing.Path));
}
