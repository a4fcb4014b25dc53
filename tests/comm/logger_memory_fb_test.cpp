// The logger-memory import with a model device: the direct link over the port record
// (the per-port lock), the values through the channels' own decoding into the database;
// the import run again stores no record twice.

#include "comm/ImportControl.h"
#include "comm/LoggerMemory.h"
#include "core/DbMaintenance.h"
#include "tests/support/LoggerSim.h"
#include "tests/comm/PollingModel.h"
#include "tests/support/ScopedTimeZone.h"

TEST_F(PollingFixture, LoggerMemoryImportStoresThroughTheChannels)
{
    LoggerSim sim(9);
    ASSERT_TRUE(sim.Ok());
    port(3, sim.Path());
    KlDevice *d = device("COM3", 9, {{100, RegInt16, 10}, {101, RegUInt16}});
    ASSERT_NE(d, nullptr);
    sim.SetTypeId(uint16_t(d->FactoryId()));
    LoggerSim::Step a, b;
    a.state = 1;
    a.rec = {14, 2, 2024, 10, 0, 0, 235, 7};
    b.state = 50;
    b.rec = {14, 2, 2024, 11, 0, 0, 0xFFF1, 8};
    sim.SetSteps({a, b});

    ModelLoggerDevice logger(d);
    LoggerMemoryPanel panel;
    panel.ShowDevice(&logger);
    panel.DateTimeEditStart = QDate(2024, 2, 14);
    panel.DateTimeEditEnd = QDate(2024, 2, 14);
    panel.DateTimeEditStartChange();
    const int64_t commits = TheDatabase.WriteCommits;
    panel.BtnReadLoggerClick();
    ASSERT_TRUE(WaitUntil([&] { return !panel.Running() && panel.BtnReadLogger; }, 60000));
    EXPECT_TRUE(panel.Errors.last().endsWith(QString::fromUtf8(": Память прибора считана"))) << panel.Errors.join("\n").toStdString();

    EXPECT_EQ(logValues(d->Channels[0].get()), (std::vector<double>{23.5, -1.5}));
    EXPECT_EQ(logValues(d->Channels[1].get()), (std::vector<double>{7, 8}));
    EXPECT_EQ(TheDatabase.WriteCommits, commits + 2);  // one per record
    // The import holds the device while it runs and lets it go at its end.
    EXPECT_EQ(d->PendingJobs.load(), 0);

    // The same period read again (an import cancelled or failed is simply repeated): the
    // records stored before are not stored twice.
    sim.SetSteps({a, b});
    panel.BtnReadLoggerClick();
    ASSERT_TRUE(WaitUntil([&] { return !panel.Running() && panel.BtnReadLogger; }, 60000));
    EXPECT_TRUE(panel.Errors.last().endsWith(QString::fromUtf8(": Память прибора считана"))) << panel.Errors.join("\n").toStdString();
    EXPECT_EQ(logValues(d->Channels[0].get()), (std::vector<double>{23.5, -1.5}));
    EXPECT_EQ(logValues(d->Channels[1].get()), (std::vector<double>{7, 8}));
    EXPECT_EQ(d->PendingJobs.load(), 0);
    // The link stays open for its next holder.
    EXPECT_TRUE(d->Port && d->Port->Opened);
    d->CloseConnection();
}

// A logger on standard time keeps the hour the local zone skips in spring: its records
// are stored at their own wall-clock times under the Kyiv zone (set before anything runs).
struct LoggerMemoryInKyiv : PollingFixture {
    ScopedTimeZone zone{"Europe/Kyiv"};
};

TEST_F(LoggerMemoryInKyiv, RecordsOfTheSpringGapAreStoredAtTheirWallClockTimes)
{
    LoggerSim sim(9);
    ASSERT_TRUE(sim.Ok());
    port(3, sim.Path());
    KlDevice *d = device("COM3", 9, {{100, RegUInt16}});
    ASSERT_NE(d, nullptr);
    sim.SetTypeId(uint16_t(d->FactoryId()));
    std::vector<LoggerSim::Step> steps;
    const uint16_t minutes[] = {59, 0, 30, 0};
    const uint16_t hours[] = {2, 3, 3, 4};
    for (int i = 0; i < 4; ++i) {
        LoggerSim::Step s;
        s.state = uint16_t(1 + 30 * i);
        s.rec = {29, 3, 2026, hours[i], minutes[i], 0, uint16_t(10 + i)};
        steps.push_back(s);
    }
    sim.SetSteps(steps);

    ModelLoggerDevice logger(d);
    LoggerMemoryPanel panel;
    panel.ShowDevice(&logger);
    panel.DateTimeEditStart = QDate(2026, 3, 29);
    panel.DateTimeEditEnd = QDate(2026, 3, 29);
    panel.DateTimeEditStartChange();
    panel.BtnReadLoggerClick();
    ASSERT_TRUE(WaitUntil([&] { return !panel.Running() && panel.BtnReadLogger; }, 60000));
    EXPECT_TRUE(panel.Errors.last().endsWith(QString::fromUtf8(": Память прибора считана"))) << panel.Errors.join("\n").toStdString();

    QStringList times;
    auto q = TheDatabase.NewQuery();
    ASSERT_TRUE(q->Query(QStringLiteral("SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID=? ORDER BY LOG_TIME"),
                         FbParams{FbValue(d->Channels[0]->ChannelIdx)}));
    while (q->Fetch())
        times << q->AsDateTime(0).toString(QStringLiteral("HH:mm")) + QLatin1Char('=') + QString::number(q->AsDouble(1));
    EXPECT_EQ(times, (QStringList{"02:59=10", "03:00=11", "03:30=12", "04:00=13"}));
    d->CloseConnection();
}

// A logger on summer time writes the autumn hour twice: both records of 03:30 are stored.
// A record offered again because its acknowledgement failed is stored once, and the same
// records imported again store nothing twice.
TEST_F(LoggerMemoryInKyiv, TheRepeatedAutumnHourIsStoredAndNothingTwice)
{
    LoggerSim sim(9);
    ASSERT_TRUE(sim.Ok());
    port(3, sim.Path());
    KlDevice *d = device("COM3", 9, {{100, RegUInt16}});
    ASSERT_NE(d, nullptr);
    sim.SetTypeId(uint16_t(d->FactoryId()));
    std::vector<LoggerSim::Step> steps;
    const uint16_t hours[] = {2, 3, 3, 4};
    const uint16_t minutes[] = {59, 30, 30, 0};
    for (int i = 0; i < 4; ++i) {
        LoggerSim::Step s;
        s.state = uint16_t(1 + 30 * i);
        s.rec = {25, 10, 2026, hours[i], minutes[i], 0, uint16_t(10 + i)};
        steps.push_back(s);
    }
    ModelLoggerDevice logger(d);
    LoggerMemoryPanel panel;
    panel.ShowDevice(&logger);
    panel.DateTimeEditStart = QDate(2026, 10, 25);
    panel.DateTimeEditEnd = QDate(2026, 10, 25);
    panel.DateTimeEditStartChange();
    auto rows = [&] {
        QStringList times;
        auto q = TheDatabase.NewQuery();
        EXPECT_TRUE(q->Query(QStringLiteral("SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID=? ORDER BY LOG_TIME, LOG_VALUE"),
                             FbParams{FbValue(d->Channels[0]->ChannelIdx)}));
        while (q->Fetch())
            times << q->AsDateTime(0).toString(QStringLiteral("HH:mm")) + QLatin1Char('=') + QString::number(q->AsDouble(1));
        return times;
    };
    const QStringList all{"02:59=10", "03:30=11", "03:30=12", "04:00=13"};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        sim.SetSteps(steps);
        if (run == 0)
            sim.FailWrites(12, 1);  // the first record's acknowledgement: offered again
        panel.BtnReadLoggerClick();
        ASSERT_TRUE(WaitUntil([&] { return !panel.Running() && panel.BtnReadLogger; }, 60000));
        EXPECT_TRUE(panel.Errors.last().endsWith(QString::fromUtf8(": Память прибора считана")))
            << panel.Errors.join("\n").toStdString();
        EXPECT_EQ(rows().join(' ').toStdString(), all.join(' ').toStdString());
    }
    d->CloseConnection();
}

// The logger deleted (its row and its values beside the window, then out of the model,
// as the tree deletes it) while the import runs, between a record's progress and the
// record itself: the record arrives for no device and is neither stored nor acknowledged
// (it stays in the logger), the import ends, a device made afterwards gets nothing, and
// the deleted one is freed once the import let it go.
TEST_F(PollingFixture, ARecordArrivingAfterItsLoggerWasDeletedIsNotTaken)
{
    LoggerSim sim(9);
    ASSERT_TRUE(sim.Ok());
    port(3, sim.Path());
    KlDevice *d = device("COM3", 9, {{100, RegInt16, 10}, {101, RegUInt16}});
    ASSERT_NE(d, nullptr);
    sim.SetTypeId(uint16_t(d->FactoryId()));
    LoggerSim::Step a, b, c;
    a.state = 1;
    a.rec = {14, 2, 2024, 10, 0, 0, 235, 7};
    b.state = 50;
    b.rec = {14, 2, 2024, 11, 0, 0, 240, 8};
    c.state = 60;
    c.rec = {14, 2, 2024, 12, 0, 0, 250, 9};
    sim.SetSteps({a, b, c});
    const int deviceId = d->DeviceIdx;
    std::vector<int> channelIds;
    for (const auto &ch : d->Channels)
        channelIds.push_back(ch->ChannelIdx);
    const auto rows = [&] {
        int n = 0;
        for (int id : channelIds) {
            auto q = TheDatabase.NewQuery();
            if (q && q->Query(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID=?"), FbParams{FbValue(id)}) && q->Fetch())
                n += q->AsInt(0);
        }
        return n;
    };

    ModelLoggerDevice logger(d);
    LoggerMemoryPanel panel;
    panel.ShowDevice(&logger);
    panel.DateTimeEditStart = QDate(2024, 2, 14);
    panel.DateTimeEditEnd = QDate(2024, 2, 14);
    panel.DateTimeEditStartChange();
    KlDevice *next = nullptr;
    size_t writesAtDeletion = 0;
    // The second record's progress arrives: the administrator deletes the logger then,
    // and makes another device (where the allocator may put it in the deleted one's place).
    QObject::connect(&panel, &LoggerMemoryPanel::Changed, [&] {
        if (panel.ProgressBarReadSD != 50 || next)
            return;
        writesAtDeletion = sim.Writes().size();
        // The reader waits for this progress to be taken: the deletion ends before the
        // record comes.
        MaintenanceQueue queue;
        bool deleted = false;
        SubmitTreeDeletion(queue, QStringLiteral("deletion"), {TreeRowsDeletion::Kind::Device, deviceId, {}, {}},
                           QStringLiteral("the logger"), [&](bool ok, const QString &error) {
                               EXPECT_TRUE(ok) << error.toStdString();
                               EXPECT_TRUE(disp->RemoveDevice(d));
                               deleted = true;
                           });
        ASSERT_TRUE(WaitUntil([&] { return deleted; }, 60000));
        next = device("COM3", 9, {{100, RegInt16, 10}, {101, RegUInt16}});
    });
    panel.BtnReadLoggerClick();
    ASSERT_TRUE(WaitUntil([&] { return !panel.Running() && panel.BtnReadLogger; }, 60000));
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(panel.Errors.join("\n").contains(QStringLiteral("not stored: it stays in the logger")))
        << panel.Errors.join("\n").toStdString();
    EXPECT_EQ(rows(), 0) << "a value of the deleted logger stored";
    for (const auto &ch : next->Channels)
        EXPECT_TRUE(logValues(ch.get()).empty());
    // Only the end of the run was said to the logger: the record is not acknowledged.
    const auto writes = sim.Writes();
    ASSERT_GE(writes.size(), writesAtDeletion);
    for (size_t i = writesAtDeletion; i < writes.size(); ++i)
        EXPECT_NE(writes[i].first, LoggerReg::State) << "acknowledged " << writes[i].second;
    EXPECT_EQ(sim.RecordReads(), 2) << "the third record was asked for";
    EXPECT_EQ(disp->ReleaseParked(), 0);
    EXPECT_EQ(next->PendingJobs.load(), 0);
    next->CloseConnection();
}
