// The store writer over a database file that the disk stops taking for a while (made
// immutable, as a read-only remount or a file made read-only; or a full disk) and then
// takes again: values and error intervals are stored again, all of them, and the outage
// is one pair of log lines that count the values and the error intervals not stored.

#include "tests/db/DbTestEnv.h"
#include "tests/support/FileFaults.h"
#include "tests/support/Waiting.h"

#include <QRegularExpression>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

const QDateTime t0{QDate(2024, 3, 1), QTime(8, 0)};
constexpr int kOutageChannels = 4;
constexpr int kTickSecs = 600;  // a tick's extra values lie within it

struct StoreOutage : DbFixture {
    void SetUp() override
    {
        DbFixture::SetUp();
        TheDatabase.StoreThread = true;
        ASSERT_TRUE(TheDatabase.Open()) << LogText().constData();
        ASSERT_TRUE(TheDatabase.StoresThreaded());
    }
    void TearDown() override
    {
        DbFixture::TearDown();
        TheDatabase.StoreThread = false;
        TheDatabase.StoreSteadyMs = Database().StoreSteadyMs;
    }
    // One polling tick, one group of the writer: each channel gets a value, its open
    // intervals are closed and a range alarm opens one: a value, an interval opened and a
    // closing per channel and tick. extra values pad the tick (a
    // full disk is met once the free pages of the file are used). handed: each store is
    // expected to be taken (the direct store refuses them once the file is known gone).
    int tick = 0;
    void storeTick(int extra = 0, bool handed = true)
    {
        const QDateTime t = t0.addSecs(kTickSecs * tick);
        {
            StoreBatch batch;
            for (int ch = 1; ch <= kOutageChannels; ++ch) {
                const int value = TheDatabase.AddLogValue(ch, t, tick);
                const bool closed = TheDatabase.CloseErrorsUpTo(ch, t);
                const bool opened = TheDatabase.AddError(ch, tick % 2 ? 32764 : 32763, t, float(tick));
                if (handed) {
                    EXPECT_EQ(value, 1);
                    EXPECT_TRUE(closed);
                    EXPECT_TRUE(opened);
                }
                for (int i = 0; i < extra; ++i)
                    EXPECT_EQ(TheDatabase.AddLogValue(ch, t.addSecs(i + 1), i), 1);
            }
        }
        TheDatabase.FlushStores();
        ++tick;
    }
    int64_t rowsFrom(const char *table, const char *timeColumn, int firstTick)
    {
        return Count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 >= ?").arg(table, timeColumn),
                     {t0.addSecs(kTickSecs * firstTick)});
    }
};

}  // namespace

TEST_F(StoreOutage, StoringRecoversWholeAndTheOutageIsOnePairOfLogLinesWithItsCounts)
{
    struct Case {
        const char *name;
        int extra;   // values more per channel and tick
        bool whole;  // every tick of the fault is lost whole (no write reaches the file)
        const char *cause;  // the system's words for the write refused, which the log gives
        // Turns the fault on (true) or off (false); false when it cannot be had here.
        std::function<bool(bool on, QString &why)> fault;
    };
    std::unique_ptr<ImmutableFile> immutable;
    std::unique_ptr<FileSizeLimit> limit;
    const Case cases[] = {
        {"the file made immutable", 0, true, "Operation not permitted",
         [&](bool on, QString &why) {
             if (!immutable)
                 immutable = std::make_unique<ImmutableFile>(DatabasePath);
             const bool ok = immutable->Set(on);
             why = immutable->Error();
             return ok;
         }},
        {"a full disk", 100, false, "File too large",
         [&](bool on, QString &why) {
             if (!limit)
                 limit = std::make_unique<FileSizeLimit>();
             if (!on) {
                 limit->Lift();
                 return true;
             }
             why = QStringLiteral("no file size limit");
             return limit->Set(QFileInfo(DatabasePath).size());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh database and log for each case.
        TearDown();
        QFile::remove(DatabasePath);
        QFile::remove(DataDir + QStringLiteral("Log.txt"));
        // Storing is said to work again a moment after it does, without waiting for the close.
        TheDatabase.StoreSteadyMs = 200;
        SetUp();
        tick = 0;
        const int64_t lost0 = TheDatabase.LostValues;
        for (int i = 0; i < 3; ++i)
            storeTick(c.extra);
        ASSERT_EQ(TheDatabase.LostValues, lost0);

        QString why;
        ASSERT_TRUE(c.fault(true, why)) << why.toStdString();
        const int faultFrom = tick;
        // Polling goes on while the disk refuses: ticks until the fault shows, and more. A
        // write the engine repeats on a file-size limit that cuts it short stalls the writer
        // instead: those ticks wait in memory, to be stored once the limit is lifted.
        int failing = 0;
        for (int i = 0; i < 2000 && failing < 15; ++i) {
            const int64_t lost = TheDatabase.LostValues;
            storeTick(c.extra);
            if (TheDatabase.LostValues > lost || TheDatabase.StoresStalled())
                ++failing;
        }
        ASSERT_EQ(failing, 15) << "the fault never reached the store";
        ASSERT_TRUE(c.fault(false, why)) << why.toStdString();
        const int faultTo = tick;
        const int64_t lostInFault = TheDatabase.LostValues - lost0;
        const int64_t valuesInFault = int64_t(faultTo - faultFrom) * kOutageChannels * (1 + c.extra);

        // Everything is stored again: values and intervals, opened and closed.
        constexpr int kAfter = 10;
        for (int i = 0; i < kAfter; ++i)
            storeTick(c.extra);
        ASSERT_TRUE(WaitUntil(
            [] {
                TheDatabase.FlushStores();
                return TheDatabase.StoreBacklog() == 0;
            },
            60000));
        EXPECT_EQ(TheDatabase.LostValues - lost0, lostInFault);
        EXPECT_EQ(rowsFrom("LOG", "LOG_TIME", faultTo), kAfter * kOutageChannels * (1 + c.extra));
        EXPECT_EQ(rowsFrom("ERRORS_LOG", "ERR_START", faultTo), kAfter * kOutageChannels);
        EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE ERR_START >= ? AND ERR_END IS NULL"),
                        {t0.addSecs(kTickSecs * faultTo)}),
                  kOutageChannels);  // the last tick's

        // What was lost is what is missing, and the log says so once.
        const int64_t valuesMissing = valuesInFault - rowsFrom("LOG", "LOG_TIME", faultFrom) + rowsFrom("LOG", "LOG_TIME", faultTo);
        EXPECT_EQ(lostInFault, valuesMissing);
        const int64_t opensMissing = int64_t(faultTo - faultFrom) * kOutageChannels - rowsFrom("ERRORS_LOG", "ERR_START", faultFrom)
                                     + rowsFrom("ERRORS_LOG", "ERR_START", faultTo);
        EXPECT_TRUE(WaitUntil([&] { return LogText().contains("Storing in the measurement database works again;"); }, 60000));
        const QByteArray log = LogText();
        EXPECT_EQ(log.count("Storing in the measurement database fails:"), 1) << log.constData();
        EXPECT_TRUE(log.contains("I/O error")) << log.constData();
        EXPECT_TRUE(log.contains(c.cause)) << log.constData();
        EXPECT_EQ(log.count("Storing in the measurement database works again;"), 1) << log.constData();
        static const QRegularExpression summary(QStringLiteral(
            "works again; (\\d+) values were not stored while it failed, nor (\\d+) openings and (\\d+) closings of "
            "error intervals\\."));
        const QRegularExpressionMatch m = summary.match(QString::fromUtf8(log));
        ASSERT_TRUE(m.hasMatch()) << log.constData();
        EXPECT_EQ(m.captured(1).toLongLong(), lostInFault);
        EXPECT_EQ(m.captured(2).toLongLong(), opensMissing);
        const int64_t closesInFault = int64_t(faultTo - faultFrom) * kOutageChannels;
        if (c.whole) {
            EXPECT_EQ(lostInFault, valuesInFault);
            EXPECT_EQ(opensMissing, closesInFault);
            EXPECT_EQ(m.captured(3).toLongLong(), closesInFault);
        } else {
            EXPECT_LE(m.captured(3).toLongLong(), closesInFault);
        }
        ASSERT_TRUE(TheDatabase.Close());
        EXPECT_FALSE(LogText().contains("ends while it fails")) << LogText().constData();
    }
}

// A full disk that frees a little room, for a moment of storing, and fills up again is
// still one outage: one line when it begins, one when storing has gone on working, with
// everything not stored in between.
TEST_F(StoreOutage, ADiskThatFreesALittleRoomIsOneOutage)
{
    const int64_t lost0 = TheDatabase.LostValues;
    for (int i = 0; i < 3; ++i)
        storeTick(100);
    FileSizeLimit limit;
    ASSERT_TRUE(limit.Set(QFileInfo(DatabasePath).size()));
    // Stores until a poll was lost, then frees room for a few pages: polls go through
    // until it is used up.
    const auto storeUntil = [&](bool lost) {
        for (int i = 0; i < 2000; ++i) {
            const int64_t before = TheDatabase.LostValues;
            storeTick(100);
            if ((TheDatabase.LostValues > before) == lost)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(storeUntil(true));
    ASSERT_TRUE(limit.Set(QFileInfo(DatabasePath).size() + 8 * 8192));
    ASSERT_TRUE(storeUntil(false)) << "the room freed was never used";
    ASSERT_TRUE(storeUntil(true)) << "the disk never filled again";
    limit.Lift();
    for (int i = 0; i < 3; ++i)
        storeTick(100);
    const int64_t lost = TheDatabase.LostValues - lost0;
    ASSERT_GT(lost, 0);
    ASSERT_TRUE(TheDatabase.Close());

    const QByteArray log = LogText();
    EXPECT_EQ(log.count("Storing in the measurement database fails:"), 1) << log.constData();
    EXPECT_EQ(log.count(QStringLiteral("Storing in the measurement database works again; %1 values were not stored "
                                       "while it failed,")
                            .arg(lost)
                            .toUtf8()),
              1)
        << log.constData();
    EXPECT_EQ(log.count("values were not stored"), 1) << log.constData();
}

// The database file removed, or replaced by another file under its name, while the
// program stores: the engine would go on writing the old file, gone for everyone. The
// check (one stat()) finds it, says it once, and from then on every store is counted as
// not stored, whether it was handed over before or after; the close counts them.
TEST_F(StoreOutage, DatabaseFileRemovedOrReplacedIsNoticedOnceAndWhatIsStoredCountsLost)
{
    struct Case {
        const char *name;
        const char *said;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"removed", "was removed while the program runs", [] { ASSERT_TRUE(QFile::remove(DatabasePath)); }},
        {"replaced", "was replaced while the program runs",
         [] {
             // A copy put in its place as a restore by hand does: another file, same name.
             const QString copy = DatabasePath + QStringLiteral(".copy");
             QFile::remove(copy);
             ASSERT_TRUE(QFile::copy(DatabasePath, copy));
             ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(DatabasePath).constData()), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        QFile::remove(DatabasePath);
        QFile::remove(DataDir + QStringLiteral("Log.txt"));
        SetUp();
        tick = 0;
        int changes = 0;
        TheDatabase.LostValuesChanged = [&](int64_t) { ++changes; };
        const int64_t lost0 = TheDatabase.LostValues;
        storeTick();
        EXPECT_TRUE(TheDatabase.CheckDatabaseFile());
        EXPECT_FALSE(TheDatabase.DatabaseFileGone());

        // Handed over before the check, stored by the writer after it.
        {
            StoreBatch queued;
            for (int ch = 1; ch <= kOutageChannels; ++ch)
                EXPECT_EQ(TheDatabase.AddLogValue(ch, t0.addSecs(-ch), ch), 1);
            c.act();
            EXPECT_FALSE(TheDatabase.CheckDatabaseFile());
        }
        EXPECT_TRUE(TheDatabase.DatabaseFileGone());
        EXPECT_EQ(changes, 1);  // the status bar learns it at once
        constexpr int kTicks = 5;
        for (int i = 0; i < kTicks; ++i) {
            storeTick();
            EXPECT_FALSE(TheDatabase.CheckDatabaseFile());
        }
        EXPECT_EQ(TheDatabase.LostValues - lost0, kOutageChannels * (kTicks + 1));
        const QByteArray log = LogText();
        EXPECT_EQ(log.count("The measurement database file"), 1) << log.constData();
        EXPECT_EQ(log.count(c.said), 1) << log.constData();
        EXPECT_FALSE(log.contains("Storing in the measurement database fails")) << log.constData();

        ASSERT_TRUE(TheDatabase.Close());
        EXPECT_FALSE(TheDatabase.DatabaseFileGone());
        EXPECT_EQ(LogText().count(QStringLiteral("Storing in the measurement database ends; %1 values were not stored "
                                                 "since its file was removed or replaced, nor %2 openings and %2 "
                                                 "closings of error intervals.")
                                      .arg(kOutageChannels * (kTicks + 1))
                                      .arg(kOutageChannels * kTicks)
                                      .toUtf8()),
                  1)
            << LogText().constData();
        TheDatabase.LostValuesChanged = nullptr;
    }
}

// Nothing is committed into a database file removed or replaced under the program, with
// the store writer or without it, though nothing but the commits asks: what each commit
// would have taken is counted as not stored, and a write of the model is refused.
TEST_F(StoreOutage, NothingIsCommittedIntoARemovedOrReplacedFileAndWritesAreRefused)
{
    struct Case {
        const char *name;
        bool threaded;
        bool replaced;
    };
    const Case cases[] = {
        {"the writer, the file removed", true, false},
        {"the writer, the file replaced", true, true},
        {"the direct store, the file removed", false, false},
        {"the direct store, the file replaced", false, true},
    };
    const QString old = DatabasePath + QStringLiteral(".old");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        QFile::remove(DatabasePath);
        QFile::remove(old);
        QFile::remove(DataDir + QStringLiteral("Log.txt"));
        SetUp();
        if (!c.threaded) {
            ASSERT_TRUE(TheDatabase.Close());
            TheDatabase.StoreThread = false;
            ASSERT_TRUE(TheDatabase.Open());
            ASSERT_FALSE(TheDatabase.StoresThreaded());
        }
        int changes = 0;
        TheDatabase.LostValuesChanged = [&](int64_t) { ++changes; };
        tick = 0;
        const int64_t lost0 = TheDatabase.LostValues;
        storeTick();
        storeTick();
        ASSERT_EQ(TheDatabase.LostValues, lost0);

        // The old file stays readable under a second name.
        ASSERT_EQ(::link(QFile::encodeName(DatabasePath).constData(), QFile::encodeName(old).constData()), 0);
        if (c.replaced) {
            const QString copy = DatabasePath + QStringLiteral(".copy");
            QFile::remove(copy);
            ASSERT_TRUE(QFile::copy(DatabasePath, copy));
            ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(DatabasePath).constData()), 0);
        } else {
            ASSERT_TRUE(QFile::remove(DatabasePath));
        }
        constexpr int kTicks = 3;
        for (int i = 0; i < kTicks; ++i)
            storeTick(0, c.threaded);
        EXPECT_EQ(TheDatabase.LostValues - lost0, kTicks * kOutageChannels);
        EXPECT_TRUE(TheDatabase.DatabaseFileGone());
        EXPECT_GE(changes, 1);  // the status bar learns it
        EXPECT_FALSE(TheDatabase.ExecWrite(QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) "
                                                          "VALUES ('After', '', 9)")));
        EXPECT_TRUE(TheDatabase.Connection->LastError().contains(QLatin1String("removed or replaced")))
            << TheDatabase.Connection->LastError().toStdString();
        const QByteArray log = LogText();
        EXPECT_EQ(log.count("The measurement database file"), 1) << log.constData();
        EXPECT_EQ(log.count(c.replaced ? "was replaced while the program runs" : "was removed while the program runs"), 1)
            << log.constData();
        EXPECT_FALSE(log.contains("Storing in the measurement database fails")) << log.constData();
        ASSERT_TRUE(TheDatabase.Close());
        TheDatabase.LostValuesChanged = nullptr;

        // The old file holds what was stored before, nothing after.
        FbConnectParams params = Database::MeasurementParams();
        params.Path = old;
        FbAttachment att;
        ASSERT_TRUE(att.Open(params)) << att.LastError().toStdString();
        FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&att, &tr);
        ASSERT_TRUE(q.Query(QStringLiteral("SELECT (SELECT COUNT(*) FROM LOG), (SELECT COUNT(*) FROM ERRORS_LOG), "
                                           "(SELECT COUNT(*) FROM DOMAINS WHERE NAME = 'After') FROM RDB$DATABASE")));
        ASSERT_TRUE(q.Fetch());
        EXPECT_EQ(q.AsInt64(0), 2 * kOutageChannels);
        EXPECT_EQ(q.AsInt64(1), 2 * kOutageChannels);
        EXPECT_EQ(q.AsInt64(2), 0);
        tr.Commit();
        att.Close();
        QFile::remove(old);
    }
}

// A channel out of range hands an opening over at every poll; only the first opens an
// interval. What an outage says it did not store is the openings that would have been
// stored, in whichever line ends it: one per interval that would have opened.
TEST_F(StoreOutage, TheOutageCountsTheIntervalOpeningsThatWouldHaveBeenStored)
{
    enum class End { WorksAgain, ClosedFailing, FileGone };
    struct Case {
        const char *name;
        End end;
        const char *line;  // the outage's last line begins so
    };
    const Case cases[] = {
        {"the file made immutable, then writable", End::WorksAgain, "Storing in the measurement database works again;"},
        {"the file immutable until the close", End::ClosedFailing,
         "Storing in the measurement database ends while it fails;"},
        {"the file removed", End::FileGone, "Storing in the measurement database ends;"},
    };
    constexpr int kOut = 1, kLeaves = 2, kFlips = 3;  // the channels
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        QFile::remove(DatabasePath);
        QFile::remove(DataDir + QStringLiteral("Log.txt"));
        SetUp();
        tick = 0;
        // kOut stays above its range (its interval opened before the fault); kLeaves goes
        // above it once the fault shows; kFlips changes side at every poll (the interval
        // of the side it left ends as the other opens).
        bool leaves = false;
        const auto poll = [&] {
            const QDateTime t = t0.addSecs(kTickSecs * tick);
            {
                StoreBatch batch;
                for (int ch : {kOut, kLeaves, kFlips})
                    EXPECT_EQ(TheDatabase.AddLogValue(ch, t, tick), 1);
                EXPECT_TRUE(TheDatabase.AddError(kOut, 32764, t, 100));
                if (leaves) {
                    EXPECT_TRUE(TheDatabase.AddError(kLeaves, 32764, t, 100));
                }
                const uint16_t side = tick % 2 ? 32764 : 32763;
                EXPECT_TRUE(TheDatabase.CloseError(kFlips, side == 32764 ? 32763 : 32764, t));
                EXPECT_TRUE(TheDatabase.AddError(kFlips, side, t, 100));
            }
            TheDatabase.FlushStores();
            ++tick;
        };
        const int64_t lost0 = TheDatabase.LostValues;
        for (int i = 0; i < 3; ++i)
            poll();
        ASSERT_EQ(TheDatabase.LostValues, lost0);

        ImmutableFile immutable(DatabasePath);
        if (c.end == End::FileGone) {
            ASSERT_TRUE(QFile::remove(DatabasePath));
            ASSERT_FALSE(TheDatabase.CheckDatabaseFile());
        } else {
            ASSERT_TRUE(immutable.Set(true)) << immutable.Error().toStdString();
        }
        // Polls until ten of them were lost; from the first one lost each is lost whole.
        int lostPolls = 0;
        for (int i = 0; i < 2000 && lostPolls < 10; ++i) {
            const int64_t before = TheDatabase.LostValues;
            poll();
            const int64_t lost = TheDatabase.LostValues - before;
            if (lostPolls > 0 || lost > 0) {
                ASSERT_EQ(lost, 3) << "poll " << tick;
                ++lostPolls;
            }
            leaves = lostPolls > 0;
        }
        ASSERT_EQ(lostPolls, 10) << "the fault never reached the store";
        if (c.end == End::WorksAgain) {
            ASSERT_TRUE(immutable.Set(false)) << immutable.Error().toStdString();
            for (int i = 0; i < 3; ++i)
                poll();
            EXPECT_EQ(TheDatabase.LostValues - lost0, 3 * lostPolls);
        }
        ASSERT_TRUE(TheDatabase.Close());
        ASSERT_TRUE(immutable.Set(false)) << immutable.Error().toStdString();

        // kLeaves one, kFlips one a poll, kOut none; closings: kFlips one a poll.
        const QString log = QString::fromUtf8(LogText());
        static const QRegularExpression counts(QStringLiteral(
            "(\\d+) values were not stored [^,]*, nor (\\d+) openings and (\\d+) closings of error intervals\\."));
        QStringList lines;
        for (const QString &line : log.split(QLatin1Char('\n')))
            if (counts.match(line).hasMatch())
                lines << line;
        ASSERT_EQ(lines.size(), 1) << log.toStdString();
        EXPECT_TRUE(lines[0].section(QLatin1Char('\t'), 2).startsWith(QLatin1String(c.line))) << lines[0].toStdString();
        const QRegularExpressionMatch m = counts.match(lines[0]);
        EXPECT_EQ(m.captured(1).toInt(), 3 * lostPolls);
        EXPECT_EQ(m.captured(2).toInt(), 1 + lostPolls) << lines[0].toStdString();
        EXPECT_EQ(m.captured(3).toInt(), lostPolls) << lines[0].toStdString();
    }
}
