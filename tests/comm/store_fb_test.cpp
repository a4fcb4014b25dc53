// The measurement store on a real database: device error codes in place of values, error
// intervals, LOG rows, the working range and the alarm codes with their notifiers.

#include "core/ShownTime.h"
#include "tests/comm/PollingModel.h"
#include "tests/support/CommitFailure.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/StoreStates.h"

namespace {

struct StoreFixture : PollingFixture {
    KlChannel *ch = nullptr;
    void make(int type, double divider = 1)
    {
        KlDevice *d = device("COM1", 1, {{0, type, divider}});
        ASSERT_NE(d, nullptr);
        ch = d->Channels[0].get();
        ch->MonitorRow = 2;
        ch->WorkingRangeLo = 0;
        ch->WorkingRangeHi = 100;
        ch->MeasureUnit = "C";
        ch->MeasureUnitDscr = "";
        auto series = std::make_unique<FakeSeries>();
        ch->Series = std::move(series);
    }
    void store(uint16_t w0, bool notify = true)
    {
        const uint16_t w[4] = {w0, 0, 0, 0};
        ch->StoreValue(w, notify, QDateTime::currentDateTime());
    }
    // Which notifier timers a store started (and stops them again).
    QString started()
    {
        QString s;
        for (auto [t, c] : {std::pair{ch->AlarmSoundTimer.get(), 's'}, {ch->AlarmEmailTimer.get(), 'e'}, {ch->AlarmSmsTimer.get(), 'm'}})
            if (t->isActive()) {
                s += QLatin1Char(c);
                t->stop();
            }
        return s;
    }
    int errorRows(int code, bool open)
    {
        return int(TheDatabase.QueryInt(
            open ? QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID=? AND ERR_CODE_ID=? AND ERR_END IS NULL")
                 : QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID=? AND ERR_CODE_ID=?"),
            FbParams{FbValue(ch->ChannelIdx), FbValue(code)}, -1));
    }
    FakeNode *chNode() { return static_cast<FakeNode *>(ch->Node); }
    FakeSeries *series() { return static_cast<FakeSeries *>(ch->Series.get()); }
};

}  // namespace

TEST_F(StoreFixture, DeviceErrorThenValueAcrossNotifiers)
{
    make(RegUInt16);
    ch->AlarmNotificationSound = ch->AlarmNotificationEmail = ch->AlarmNotificationSMS = true;
    // Each step: the word, then the state, alarm code, notifiers started, open codes.
    struct Step {
        uint16_t word;
        int state, alarm;
        const char *started;
        const char *open;
        int logRows;
    };
    const Step steps[] = {
        {50, 1, 0, "", "", 1},                  // a value in range
        {0xFFF5, 2, 0x7FF5, "sem", "32757", 1}, // top bit cleared: code 0x7FF5; e-mail after the sound
        {0xFFF5, 2, 32762, "s", "32757", 1},    // the same error goes on: sound only
        {0x7FF3, 2, 32762, "s", "32757", 1},    // another code while one is open: one more interval
        {60, 1, 0, "em", "", 2},                // the error ends
        {150, 3, 32764, "sem", "", 3},          // above the range
        {160, 3, 32764, "s", "", 4},            // still above: sound only
        {100, 1, 0, "em", "", 5},               // equal to the limit is in range
        {0x7FF0, 2, 0x7FF0, "em", "32752", 5},  // 0x7FF0 raises no sound
    };
    int i = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(i++);
        store(s.word);
        EXPECT_EQ(ch->State, s.state);
        EXPECT_EQ(ch->AlarmCode, s.alarm);
        EXPECT_EQ(started(), s.started);
        EXPECT_EQ(ch->OpenErrors.join(','), s.open);
        EXPECT_EQ(int(logValues(ch).size()), s.logRows);
    }
    EXPECT_EQ(errorRows(0x7FF5, false), 1);
    EXPECT_EQ(errorRows(0x7FF3, false), 1);
    EXPECT_EQ(errorRows(0x7FF5, true), 0);  // closed by the valid value
    EXPECT_EQ(errorRows(32764, false), 1);  // one range interval while it lasted
    EXPECT_EQ(errorRows(0x7FF0, true), 1);
    EXPECT_EQ(ch->LastMeasuredValue, 100);  // an error keeps the last value
}

TEST_F(StoreFixture, TextsMonitorChartAndPanel)
{
    make(RegInt16, 10);
    struct Panel : ChannelPanelView {
        KlChannel *shown = nullptr;
        Page page = Page::Params;
        QString lastRequest, lastSave;
        KlChannel *Channel() const override { return shown; }
        Page ActivePage() const override { return page; }
        void SetLastRequest(const QString &t) override { lastRequest = t; }
        void SetLastSaveToDB(const QString &t) override { lastSave = t; }
    } panel;
    panel.shown = ch;
    TheModelServices.ChanOptions = &panel;
    store(uint16_t(-123));
    EXPECT_EQ(ch->LastMeasuredValue, -12.3);
    EXPECT_EQ(ch->State, 3);  // below 0
    EXPECT_TRUE(ch->StatusText.contains(GeneralFloatText(-12.3) + " C)"));
    EXPECT_EQ(chNode()->text, ch->Name + kStatusSeparator + ch->StatusText);
    ASSERT_FALSE(monitor.Values.empty());
    EXPECT_EQ(monitor.Values.back().Colour, 0xFF0000u);
    EXPECT_EQ(series()->Points, 1);
    EXPECT_EQ(panel.lastRequest, ShownDateTime(ch->LastRequestTime));
    EXPECT_EQ(panel.lastSave, ShownDateTime(ch->LastSaveToDB));
    TheModelServices.ChanOptions = nullptr;
    store(250);
    EXPECT_EQ(ch->StatusText, ": " + GeneralFloatText(25) + " C");
    EXPECT_EQ(monitor.Values.back().Value, GeneralFloatText(25));
    EXPECT_EQ(monitor.Values.back().Colour, MonitorValueColor);
    ch->MeasureUnitDscr = "Pressure";
    store(260);
    EXPECT_EQ(ch->StatusText, " Pressure: " + GeneralFloatText(26) + " C");

    // A state channel shows On, Off or "-".
    // The kind is known by its place in the kind list (the state kind of the current
    // language here; the kinds of the other language files count the same).
    ASSERT_GT(ChannelKinds.size(), kStateKind);
    const QString state = ChannelKinds.at(kStateKind);
    ch->MeasureUnitDscr = state;
    ch->Accuracy = 10;
    ch->Digitization = 0;
    ch->MeasureUnit = "";
    for (auto [word, text] : {std::pair<uint16_t, const char *>{100, "On"}, {0, "Off"}, {20, "-"}}) {
        store(word);
        EXPECT_EQ(ch->StatusText, " " + state + ": " + text + " ");
    }
}

// A logger's reading is a wall-clock time (UTC fields): its chart point goes where the
// local time that shows it lies, as its row does when the chart reads it back; one in the
// hour a spring change skips lies after the change. A polled value keeps its own time.
TEST_F(StoreFixture, LoggerReadingsAreChartedAtTheLocalTimeThatShowsThem)
{
    ScopedTimeZone zone{"Europe/Kyiv"};
    make(RegUInt16);
    const QDateTime polled = QDateTime::currentDateTime();
    const struct {
        QDateTime time, charted;
    } cases[] = {
        {QDateTime(QDate(2026, 5, 10), QTime(10, 0), Qt::UTC), QDateTime(QDate(2026, 5, 10), QTime(10, 0))},
        {QDateTime(QDate(2026, 3, 29), QTime(3, 30), Qt::UTC), QDateTime(QDate(2026, 3, 29), QTime(4, 30))},
        {polled, polled},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time.toString(Qt::ISODate).toStdString());
        const uint16_t w[4] = {50, 0, 0, 0};
        ch->StoreValue(w, true, c.time, KlChannel::LogRow::Record);
        EXPECT_EQ(series()->LastTime, c.charted) << series()->LastTime.toString(Qt::ISODate).toStdString();
    }
}

TEST_F(StoreFixture, WithoutNotifyOnlyStateIntervalsAndRows)
{
    make(RegUInt16);
    ch->AlarmNotificationSound = ch->AlarmNotificationEmail = true;
    ch->StatusText = "before";
    store(0xFFF5, false);
    EXPECT_EQ(ch->State, 2);
    EXPECT_EQ(errorRows(0x7FF5, true), 1);
    EXPECT_EQ(started(), "");
    store(500, false);  // out of range, but no range check
    EXPECT_EQ(ch->State, 2);
    EXPECT_EQ(errorRows(0x7FF5, true), 0);
    EXPECT_EQ(logValues(ch), std::vector<double>{500});
    EXPECT_EQ(ch->StatusText, "before");
    EXPECT_EQ(started(), "");
    EXPECT_EQ(series()->Points, 0);
    EXPECT_TRUE(monitor.Values.empty());
}

// A device that keeps reporting 32762 (0x7FFA) is one fault: one interval and one
// e-mail and SMS while it lasts, and their end at the first valid value, as any code.
TEST_F(StoreFixture, DeviceFaultCodeNotifiesOnceAndKeepsOneInterval)
{
    make(RegUInt16);
    ch->AlarmNotificationEmail = ch->AlarmNotificationSMS = true;
    for (int i = 0; i < 12; ++i) {
        store(0x7FFA);
        EXPECT_EQ(started(), i == 0 ? "em" : "") << i;
        EXPECT_EQ(ch->State, 2);
    }
    EXPECT_EQ(errorRows(32762, false), 1);
    EXPECT_EQ(errorRows(32762, true), 1);
    store(50);
    EXPECT_EQ(started(), "em");
    EXPECT_EQ(ch->AlarmCode, 0);
    EXPECT_EQ(errorRows(32762, false), 1);
    EXPECT_EQ(errorRows(32762, true), 0);
    store(0x7FFA);  // a new fault
    EXPECT_EQ(started(), "em");
    EXPECT_EQ(errorRows(32762, false), 2);
}

// A range alarm ends when the value returns into the range, or goes over to the other
// side: its interval is closed then, with its row as it was opened (start, limit, code).
TEST_F(StoreFixture, RangeIntervalEndsWhenTheValueLeavesItsSide)
{
    make(RegUInt16);  // range 0 .. 100
    struct Row {
        int code;
        QDateTime start, end;
        double limit;
    };
    const auto intervals = [&] {
        std::vector<Row> out;
        auto q = TheDatabase.NewQuery();
        if (q && q->Query(QStringLiteral("SELECT ERR_CODE_ID, ERR_START, ERR_END, VAL_SET FROM ERRORS_LOG "
                                         "WHERE CHANNEL_ID = ? ORDER BY ERRS_IDX"),
                          FbParams{FbValue(ch->ChannelIdx)}))
            while (q->Fetch())
                out.push_back({q->AsInt(0), q->AsDateTime(1), q->AsDateTime(2), q->AsDouble(3)});
        return out;
    };
    store(150);
    store(160);
    ASSERT_EQ(intervals().size(), 1u);
    EXPECT_FALSE(intervals()[0].end.isValid());
    store(50);  // back in range
    std::vector<Row> rows = intervals();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].code, 32764);
    EXPECT_DOUBLE_EQ(rows[0].limit, 100);
    ASSERT_TRUE(rows[0].end.isValid());
    EXPECT_LE(rows[0].start, rows[0].end);
    store(60);  // in range again: nothing more
    EXPECT_EQ(intervals().size(), 1u);

    store(150);
    store(170);
    store(0);  // equal to the lower limit: in range
    rows = intervals();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[1].end.isValid());

    // Above, then below: the above interval ends as the below one begins.
    ch->WorkingRangeLo = 10;
    store(150);
    store(5);
    rows = intervals();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].code, 32764);
    EXPECT_TRUE(rows[2].end.isValid());
    EXPECT_EQ(rows[3].code, 32763);
    EXPECT_DOUBLE_EQ(rows[3].limit, 10);
    EXPECT_FALSE(rows[3].end.isValid());
    store(50);
    EXPECT_EQ(errorRows(32763, true) + errorRows(32764, true), 0);

    // An interval an earlier run left open ends at the first in-range value of the next.
    ASSERT_TRUE(TheDatabase.AddError(ch->ChannelIdx, 32764, QDateTime::currentDateTime(), 100));
    ch->OpenRange = Alarm::RangeOpen::Unknown;  // as a channel of a new run
    store(50);
    EXPECT_EQ(errorRows(32764, true), 0);
}

TEST_F(StoreFixture, UnknownRegisterIsStoredAsAPlainWordAndSavingCanBeOff)
{
    make(RegFloat);
    ch->RegisterAddress = 77;  // no such register in the description
    store(42);
    EXPECT_EQ(ch->LastMeasuredValue, 42);
    ch->SaveToDB = false;
    store(43);
    EXPECT_EQ(logValues(ch), std::vector<double>{42});
}

TEST_F(StoreFixture, IntervalsWithinOneBatch)
{
    make(RegUInt16);
    const int64_t c0 = TheDatabase.WriteCommits;
    {
        StoreBatch batch;
        store(0xFFF5);  // opens 0x7FF5
        store(0xFFF5);  // goes on
        store(0x7FF3);  // another code: one more interval
        store(50);      // closes both, one row
        store(150);     // above the range: an interval
        store(160);     // still above: the open one is seen inside the batch
    }
    EXPECT_EQ(TheDatabase.WriteCommits, c0 + 1);
    EXPECT_EQ(errorRows(0x7FF5, false), 1);
    EXPECT_EQ(errorRows(0x7FF3, false), 1);
    EXPECT_EQ(errorRows(0x7FF5, true) + errorRows(0x7FF3, true), 0);
    EXPECT_EQ(errorRows(32764, false), 1);
    EXPECT_EQ(logValues(ch).size(), 3u);
}

namespace {

// The ways a store batch is not stored: its commit refused with the direct store or with
// the store writer, or the writer's backlog full as the batch is handed over.
enum class NotStored { DirectCommit, WriterCommit, WriterBacklogFull };
void PrintTo(NotStored n, std::ostream *os)
{
    *os << (n == NotStored::DirectCommit ? "DirectCommit" : n == NotStored::WriterCommit ? "WriterCommit" : "WriterBacklogFull");
}

struct FailedBatch : StoreFixture, ::testing::WithParamInterface<NotStored> {
    static constexpr uint16_t kMarker = 77;  // a value in range whose commit the engine refuses
    static constexpr int kRoom = 8;         // the writer's backlog, when full
    bool writer() const { return GetParam() != NotStored::DirectCommit; }
    void SetUp() override
    {
        TheDatabase.StoreThread = writer();
        TheDatabase.StoreBacklogBound = kRoom;
        StoreFixture::SetUp();
        ASSERT_EQ(TheDatabase.StoresThreaded(), writer());
        ASSERT_TRUE(InstallMarkedCommitFailure(*TheDatabase.Connection, kMarker));
        // An attachment learns the triggers when it attaches.
        TheDatabase.Close();
        ASSERT_TRUE(TheDatabase.Open());
    }
    void TearDown() override
    {
        StoreWriter::HoldGroupsForTests(0, 0);
        StoreFixture::TearDown();
        TheDatabase.StoreThread = false;
        TheDatabase.StoreBacklogBound = StoreWriter::kMaxBacklog;
    }
    // Stored and, with the writer, its result taken.
    void stored(uint16_t w)
    {
        store(w);
        TheDatabase.FlushStores();
    }
    // One batch of the words, not stored: its values are counted.
    void failingBatch(std::initializer_list<uint16_t> words, int values)
    {
        const int64_t lost = TheDatabase.LostValues;
        const bool full = GetParam() == NotStored::WriterBacklogFull;
        if (full) {
            // Held, with the backlog filled by values of another channel.
            StoreWriter::HoldGroupsForTests(1, 600000);
            for (int i = 0; i < kRoom; ++i)
                ASSERT_EQ(TheDatabase.AddLogValue(ch->ChannelIdx + 1000, QDateTime::currentDateTime(), i), 1);
        }
        {
            StoreBatch batch;
            for (uint16_t w : words)
                store(w);
        }
        // The result of a batch refused at once comes through the event loop, as polling's do.
        if (full) {
            ASSERT_TRUE(WaitUntil([&] { return TheDatabase.LostValues > lost; }, 60000));
        }
        StoreWriter::HoldGroupsForTests(0, 0);
        // A stalled writer is not waited for by a flush: its backlog is.
        ASSERT_TRUE(WaitUntil([] { return TheDatabase.StoreBacklog() == 0; }, 60000));
        TheDatabase.FlushStores();
        EXPECT_EQ(TheDatabase.LostValues - lost, values);
    }
};

}  // namespace

// A batch that is not stored leaves the channel as the database has it: its open error
// intervals (one closed in the lost batch still open and closed by the next value, one
// opened in it never stored and opened by the next error, a range interval likewise) and
// the time of its last stored value.
TEST_P(FailedBatch, LeavesTheChannelAsTheDatabaseHasIt)
{
    make(RegUInt16);
    stored(0xFFF5);
    ASSERT_EQ(ch->OpenErrors.join(','), "32757");
    ChannelStoreState before = ChannelStoreState::Of(*ch);

    failingBatch({50, kMarker}, 2);  // would close 0x7FF5
    EXPECT_EQ(ChannelStoreState::Of(*ch), before);
    EXPECT_EQ(errorRows(0x7FF5, true), 1);
    EXPECT_TRUE(logValues(ch).empty());
    stored(70);
    EXPECT_TRUE(ch->OpenErrors.isEmpty());
    EXPECT_EQ(errorRows(0x7FF5, true), 0);
    EXPECT_EQ(logValues(ch), std::vector<double>{70});

    before = ChannelStoreState::Of(*ch);
    failingBatch({kMarker, 150}, 2);  // would open the range interval above
    EXPECT_EQ(ChannelStoreState::Of(*ch), before);
    EXPECT_EQ(errorRows(Alarm::AboveRange, false), 0);
    stored(160);
    EXPECT_EQ(ch->OpenRange, Alarm::RangeOpen::Above);
    EXPECT_EQ(errorRows(Alarm::AboveRange, true), 1);
    stored(60);

    before = ChannelStoreState::Of(*ch);
    failingBatch({kMarker, 0x7FF3}, 1);  // would open 0x7FF3
    EXPECT_EQ(ChannelStoreState::Of(*ch), before);
    EXPECT_TRUE(ch->OpenErrors.isEmpty());
    EXPECT_EQ(errorRows(0x7FF3, false), 0);
    stored(0x7FF3);
    EXPECT_EQ(ch->OpenErrors.join(','), "32755");
    EXPECT_EQ(errorRows(0x7FF3, true), 1);
    EXPECT_EQ(logValues(ch), (std::vector<double>{70, 160, 60}));
}

INSTANTIATE_TEST_SUITE_P(Stores, FailedBatch,
                         ::testing::Values(NotStored::DirectCommit, NotStored::WriterCommit, NotStored::WriterBacklogFull));

TEST_F(StoreFixture, RepeatedAlarmingValuesDoNotRestartAPendingSoundNotifier)
{
    make(RegUInt16);
    ch->AlarmNotificationSound = true;
    ch->AlarmSoundTimer->setTimerType(Qt::PreciseTimer);
    ch->AlarmSoundTimer->setInterval(60000);
    store(150);  // above the range
    ASSERT_TRUE(ch->AlarmSoundTimer->isActive());
    const int first = ch->AlarmSoundTimer->remainingTime();
    QThread::msleep(30);
    store(160);  // still above: the pending notifier keeps its deadline
    ASSERT_TRUE(ch->AlarmSoundTimer->isActive());
    EXPECT_LT(ch->AlarmSoundTimer->remainingTime(), first);
    ch->AlarmSoundTimer->stop();
}
