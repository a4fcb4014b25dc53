// The Firebird layer on its own: create, bound parameters of every kind, RETURNING,
// transactions, script splitting, services backup and restore, failures as results.

#include "core/fb/FbLayer.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Connection params for a file in the test's own home folder. The password is a marker that the
// failure test checks never shows up in error text.
FbConnectParams local(const TestHome &home, const QString &name)
{
    FbConnectParams p;
    p.Path = home.Root() + name;
    p.Password = QStringLiteral("not-logged");
    return p;
}

}  // namespace

TEST(FbLayer, PathsWithAndWithoutHostAndThePortTheyReach)
{
    // Paths with no host give port 0, host forms without a port give 3050, and ports after "/" or
    // in an inet URL are read. Port 70000 is out of range and gives 0.
    const struct { const char *path; bool host; int port; } cases[] = {
        {"/var/lib/KLDBase.fdb", false, 0}, {"relative/KLDBase.fdb", false, 0}, {"C:\\Data\\KLDBase.fdb", false, 0},
        {"server:/var/lib/KLDBase.fdb", true, 3050}, {"server/3051:/data/x.fdb", true, 3051},
        {"10.0.0.1:D:\\Data\\x.fdb", true, 3050}, {"[::1]/3052:/data/x.fdb", true, 3052}, {"[::1]:/data/x.fdb", true, 3050},
        {"inet://server:3053/data/x.fdb", true, 3053}, {"inet://server/data/x.fdb", true, 3050},
        {"inet6://[::1]:3054/data/x.fdb", true, 3054}, {"server/70000:/data/x.fdb", true, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FbPathHasHost(QString::fromUtf8(c.path)), c.host) << c.path;
        EXPECT_EQ(FbServerPort(QString::fromUtf8(c.path)), c.port) << c.path;
    }
}

TEST(FbLayer, BoundValuesRoundTripAndReturningGivesKeys)
{
    TestHome home;
    FbAttachment a;
    ASSERT_TRUE(a.Create(local(home, "t.fdb"))) << a.LastError().toStdString();
    // The script checks splitting. SET TERM switches the terminator so the trigger's inner
    // semicolons do not end it, and neither the comment's semicolon nor the one in 'a;b' splits a
    // statement. This insert takes ID 1 from the generator.
    ASSERT_TRUE(a.ExecuteScript(
        "CREATE GENERATOR G;\n"
        "CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(40), V DOUBLE PRECISION, B BIGINT, TS TIMESTAMP, "
        "C CHAR(10));\n"
        "SET TERM ^ ;\n"
        "CREATE TRIGGER T_BI FOR T BEFORE INSERT AS BEGIN IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(G, 1); END^\n"
        "SET TERM ; ^\n"
        "-- a comment; with a semicolon\n"
        "INSERT INTO T (NAME) VALUES ('a;b');\n"))
        << a.LastError().toStdString();

    // Quotes, a comment marker, a semicolon and Cyrillic text are bound as a parameter, so none of
    // it is parsed as SQL.
    const QString tricky = QStringLiteral("O'Brien \"x\" -- ; Вимір ґ'є");
    const QDateTime ts(QDate(2024, 2, 29), QTime(23, 59, 58, 250));
    FbTransaction w(&a, FbTransaction::Kind::ConcurrencyWrite);
    FbStatement s(&a, &w);
    // The trigger fills ID, so this second row gets 2. 1 << 40 is 1099511627776, which needs the
    // BIGINT's 64 bits.
    ASSERT_TRUE(s.Exec("INSERT INTO T (NAME, V, B, TS, C) VALUES (?, ?, ?, ?, ?) RETURNING ID",
                       {tricky, 0.1, int64_t(1) << 40, ts, QStringLiteral("Ж")}))
        << s.LastError().toStdString();
    ASSERT_TRUE(s.HasRow());
    EXPECT_EQ(s.AsInt(0), 2);
    // std::monostate and an invalid QDateTime both bind NULL, and an int32 goes into the DOUBLE
    // column V.
    ASSERT_TRUE(s.Exec("INSERT INTO T (NAME, V, B, TS) VALUES (?, ?, ?, ?) RETURNING ID",
                       {std::monostate{}, int32_t(-7), std::monostate{}, QDateTime()}));
    EXPECT_EQ(s.AsInt(0), 3);
    EXPECT_EQ(s.AffectedRows(), 1);
    ASSERT_TRUE(w.Commit());

    FbTransaction r(&a, FbTransaction::Kind::ReadCommittedRead);
    FbStatement q(&a, &r);
    ASSERT_TRUE(q.Query("SELECT ID, NAME, V, B, TS, C FROM T WHERE ID >= ? ORDER BY ID", {int32_t(1)}));
    ASSERT_TRUE(q.Fetch());
    EXPECT_EQ(q.AsText("NAME"), QStringLiteral("a;b"));
    ASSERT_TRUE(q.Fetch());
    // Column lookup by name ignores case.
    EXPECT_EQ(q.AsText("name"), tricky);
    EXPECT_EQ(q.AsDouble("V"), 0.1);
    EXPECT_EQ(q.AsInt64("B"), int64_t(1) << 40);
    // Compared against FbWallClock(ts), the form a stored timestamp reads back in.
    EXPECT_EQ(q.AsDateTime("TS"), FbWallClock(ts));
    // CHAR(10) comes back padded with spaces, hence trimmed.
    EXPECT_EQ(q.AsText("C").trimmed(), QStringLiteral("Ж"));
    ASSERT_TRUE(q.Fetch());
    EXPECT_TRUE(q.IsNull("NAME"));
    EXPECT_TRUE(q.IsNull("TS"));
    EXPECT_FALSE(q.AsDateTime("TS").isValid());
    EXPECT_EQ(q.AsInt("V"), -7);
    // An unknown column yields the supplied default.
    EXPECT_EQ(q.AsInt("NO_SUCH_COLUMN", 42), 42);
    EXPECT_FALSE(q.Fetch());
    EXPECT_TRUE(a.Close());  // closes the open cursor and transaction first
}

// A timestamp is the wall clock's reading: bound by its fields and read back with the
// same fields, valid in every zone, the hour a spring-forward change skips included; the
// local time that shows it moves such a reading forward by the gap.
TEST(FbLayer, TimestampsAreWallClockReadingsInEveryZone)
{
    struct Case {
        const char *reading;
        const char *kyiv;  // the local time that shows it in Europe/Kyiv
    };
    // Kyiv 2024: 03:00 became 04:00 on 31 March, 04:00 became 03:00 on 27 October.
    const Case cases[] = {
        {"2024-01-15 12:20:30.250", "2024-01-15 12:20:30.250"},
        {"2024-03-31 02:59:59.000", "2024-03-31 02:59:59.000"},
        {"2024-03-31 03:00:00.000", "2024-03-31 04:00:00.000"},
        {"2024-03-31 03:30:15.500", "2024-03-31 04:30:15.500"},
        {"2024-03-31 04:00:00.000", "2024-03-31 04:00:00.000"},
        {"2024-10-27 03:30:00.000", "2024-10-27 03:30:00.000"},
        {"2024-12-31 23:59:59.999", "2024-12-31 23:59:59.999"},
    };
    const QString form = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
    TestHome home;
    FbAttachment a;
    ASSERT_TRUE(a.Create(local(home, "w.fdb"))) << a.LastError().toStdString();
    ASSERT_TRUE(a.ExecuteImmediate("CREATE TABLE W (ID INTEGER, TS TIMESTAMP)"));
    for (const char *zone : {"UTC", "Europe/Kyiv"}) {
        SCOPED_TRACE(zone);
        ScopedTimeZone tz(zone);
        if (QByteArray(zone) != "UTC") {
            // 10800 seconds is the expected three-hour summer offset; without zone data Kyiv would
            // fall back to another offset.
            ASSERT_EQ(QDateTime(QDate(2024, 7, 1), QTime(12, 0)).offsetFromUtc(), 10800)
                << "the tzdata package (Europe/Kyiv) is missing";
        }
        ASSERT_TRUE(a.ExecuteImmediate("DELETE FROM W"));
        {
            FbTransaction w(&a, FbTransaction::Kind::ConcurrencyWrite);
            FbStatement s(&a, &w);
            int id = 0;
            for (const Case &c : cases) {
                const QString text = QString::fromLatin1(c.reading);
                // The reading's fields held as a UTC QDateTime, which exists for every reading,
                // including one in a skipped local hour.
                const QDateTime wall(QDate::fromString(text.left(10), Qt::ISODate),
                                     QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss.zzz")), Qt::UTC);
                ASSERT_TRUE(wall.isValid()) << c.reading;
                // The reading as this zone's local time where that exists, else in its wall form.
                const QDateTime local(wall.date(), wall.time());
                // A reading in the skipped hour has no valid local time in Kyiv, so its UTC wall
                // form is bound instead.
                const QDateTime bound = local.isValid() ? local : wall;
                ASSERT_TRUE(s.Exec("INSERT INTO W (ID, TS) VALUES (?, ?)", {int32_t(++id), bound}))
                    << s.LastError().toStdString();
            }
            ASSERT_TRUE(w.Commit());
        }
        FbTransaction r(&a, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&a, &r);
        // Readings ascend in table order, so ordering by TS gives IDs 1 to 7 in turn.
        ASSERT_TRUE(q.Query("SELECT ID, TS FROM W ORDER BY TS"));
        int id = 0;
        while (q.Fetch()) {
            const Case &c = cases[id];
            SCOPED_TRACE(c.reading);
            EXPECT_EQ(q.AsInt(0), ++id);
            const QDateTime t = q.AsDateTime(1);
            ASSERT_TRUE(t.isValid());
            EXPECT_EQ(t.toString(form), QString::fromLatin1(c.reading));
            // AsText gives the first 19 characters, without milliseconds.
            EXPECT_EQ(q.AsText(1), QString::fromLatin1(c.reading).left(19));
            const QDateTime shown = FbLocalTime(t);
            ASSERT_TRUE(shown.isValid());
            // In Kyiv a reading in the skipped hour shows one hour later, e.g. 03:30:15.500 shows
            // as 04:30:15.500. The autumn 03:30 reading shows unchanged.
            EXPECT_EQ(shown.toString(form), QString::fromLatin1(QByteArray(zone) == "UTC" ? c.reading : c.kyiv));
        }
        EXPECT_EQ(id, int(std::size(cases)));
    }
    // An invalid time stays invalid.
    EXPECT_FALSE(FbLocalTime(QDateTime()).isValid());
    EXPECT_TRUE(a.Close());
}

TEST(FbLayer, FailuresAreResultsWithMessages)
{
    TestHome home;
    FbAttachment a;
    // Opening a missing file fails with a message that does not contain the password.
    EXPECT_FALSE(a.Open(local(home, "missing.fdb")));
    EXPECT_FALSE(a.LastError().isEmpty());
    EXPECT_FALSE(a.LastError().contains(QStringLiteral("not-logged")));
    ASSERT_TRUE(a.Create(local(home, "f.fdb")));
    EXPECT_FALSE(a.ExecuteImmediate("CREATE TABLE"));
    FbTransaction w(&a, FbTransaction::Kind::ConcurrencyWrite);
    FbStatement s(&a, &w);
    EXPECT_FALSE(s.Exec("SELECT * FROM NO_SUCH_TABLE"));
    EXPECT_TRUE(s.LastError().contains(QStringLiteral("NO_SUCH_TABLE"))) << s.LastError().toStdString();
    // One placeholder prepared, then opened with no values.
    EXPECT_TRUE(s.Prepare("SELECT 1 FROM RDB$DATABASE WHERE 1 = ?"));
    EXPECT_FALSE(s.Open({}));  // wrong parameter count
    FbAttachment b;
    EXPECT_FALSE(b.Create(local(home, "f.fdb")));  // exists
}

TEST(FbLayer, ServicesBackupAndRestoreBesideAnOpenAttachment)
{
    TestHome home;
    const FbConnectParams p = local(home, "src.fdb");
    FbAttachment a;
    ASSERT_TRUE(a.Create(p));
    // `a` stays attached during the backup and restores below.
    ASSERT_TRUE(a.ExecuteScript("CREATE TABLE T (V INTEGER); INSERT INTO T VALUES (5);"));
    QString err;
    ASSERT_TRUE(FbServices::Backup(p, home.Root() + "src.fbk", &err)) << err.toStdString();
    const FbConnectParams copy = local(home, "copy.fdb");
    ASSERT_TRUE(FbServices::Restore(home.Root() + "src.fbk", copy, false, &err)) << err.toStdString();
    // The copy now exists and replace is false, so the restore is refused.
    EXPECT_FALSE(FbServices::Restore(home.Root() + "src.fbk", copy, false, &err));  // exists, no replace
    ASSERT_TRUE(FbServices::Restore(home.Root() + "src.fbk", copy, true, &err)) << err.toStdString();
    FbAttachment c;
    ASSERT_TRUE(c.Open(copy));
    FbTransaction r(&c, FbTransaction::Kind::ReadCommittedRead);
    FbStatement q(&c, &r);
    ASSERT_TRUE(q.Query("SELECT V FROM T"));
    ASSERT_TRUE(q.Fetch());
    EXPECT_EQ(q.AsInt(0), 5);

    err.clear();
    // Backing up a missing file fails with the file name in the message.
    EXPECT_FALSE(FbServices::Backup(local(home, "missing.fdb"), home.Root() + "x.fbk", &err));
    EXPECT_TRUE(err.contains(QStringLiteral("missing.fdb"))) << err.toStdString();
}

// Loading the model reuses prepared statements: a kept handle must give the same rows
// to any statement object and transaction, two open cursors of one text must not share
// a handle, and turning reuse off must free the handles so the table can be dropped.
TEST(FbLayer, ReusedStatementsGiveTheirOwnRowsAndAreFreedAfterwards)
{
    TestHome home;
    FbAttachment a;
    ASSERT_TRUE(a.Create(local(home, "r.fdb"))) << a.LastError().toStdString();
    ASSERT_TRUE(a.ExecuteScript("CREATE TABLE R (K INTEGER, V VARCHAR(10));\n"
                                "INSERT INTO R VALUES (1, 'one');\nINSERT INTO R VALUES (2, 'two');\n"))
        << a.LastError().toStdString();
    const QString sql = QStringLiteral("SELECT K, V FROM R WHERE K >= ? ORDER BY K");
    // Reuse keeps a prepared handle per statement text after its FbStatement is gone.
    a.SetStatementReuse(true);
    {
        FbTransaction t1(&a, FbTransaction::Kind::ReadCommittedRead);
        FbTransaction t2(&a, FbTransaction::Kind::ReadCommittedRead);
        auto first = std::make_unique<FbStatement>(&a, &t1);
        ASSERT_TRUE(first->Query(sql, {int32_t(2)})) << first->LastError().toStdString();
        ASSERT_TRUE(first->Fetch());
        EXPECT_EQ(first->AsText(1), QStringLiteral("two"));
        first.reset();  // its handle is kept

        // Taken by the outer cursor: the inner one, open at the same time, prepares its own.
        FbStatement outer(&a, &t2);
        FbStatement inner(&a, &t1);
        ASSERT_TRUE(outer.Query(sql, {int32_t(1)})) << outer.LastError().toStdString();
        ASSERT_TRUE(inner.Query(sql, {int32_t(2)})) << inner.LastError().toStdString();
        // Fetches interleave: outer, inner, outer. Each gets its own next row, so the two cursors
        // cannot share one handle.
        const struct { FbStatement *s; int key; const char *text; } rows[] = {
            {&outer, 1, "one"}, {&inner, 2, "two"}, {&outer, 2, "two"},
        };
        for (const auto &r : rows) {
            ASSERT_TRUE(r.s->Fetch()) << r.key;
            EXPECT_EQ(r.s->AsInt(0), r.key);
            EXPECT_EQ(r.s->AsText(1), QString::fromUtf8(r.text));
        }
        EXPECT_FALSE(outer.Fetch());
        EXPECT_FALSE(inner.Fetch());
    }
    a.SetStatementReuse(false);
    // DROP TABLE succeeds only once no kept handle still refers to R.
    EXPECT_TRUE(a.ExecuteImmediate(QStringLiteral("DROP TABLE R"))) << a.LastError().toStdString();
}
