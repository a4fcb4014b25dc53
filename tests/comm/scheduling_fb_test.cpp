// Request scheduling: device and channel timer ticks, the retry cycle, node texts,
// channel-by-channel polling and the simulated device. Ticks are driven by hand and the
// workers are held off the rings, so the test reads the queued jobs itself.

#include "tests/comm/PollingModel.h"

#include <QRandomGenerator>
#include <QThread>

#include <ctime>
#include <vector>

namespace {

struct SchedulingFixture : PollingFixture {
    void SetUp() override
    {
        PollingFixture::SetUp();
        ParamEditorBusy = true;
        PollText = "Poll";
        RePollText = "Repeat";
        FromText = "of";
    }
    void TearDown() override
    {
        ParamEditorBusy = false;
        PollingFixture::TearDown();
    }
    // Ticks the device until it queues a job; the number of ticks (0 when none in 100).
    int ticksUntilQueued(KlDevice *d, RequestEntry *job = nullptr)
    {
        for (int n = 1; n <= 100; ++n) {
            d->OnRequestTimer();
            RequestEntry e;
            if (pc->RtuQueue.Pop(e)) {
                e.Device->PendingJobs.fetch_sub(1);
                if (job)
                    *job = e;
                return n;
            }
        }
        return 0;
    }
    void fail(KlDevice *d)
    {
        d->StatusText = kStatusSeparator + "No answer";
        d->RequestFailed();
    }
    KlDevice *started(int period, int channels = 2)
    {
        std::vector<RegDef> regs;
        for (int i = 0; i < channels; ++i)
            regs.push_back({i, RegUInt16});
        KlDevice *d = device("COM1", 1, regs);
        d->PeriodRequest = period;
        pc->StartPolling();
        d->RequestTimer->stop();
        return d;
    }
};

}  // namespace

TEST_F(SchedulingFixture, RetryCycleOfADeviceThatNeverAnswers)
{
    struct Case {
        int period, interval, count;
        std::vector<int> gaps;  // ticks before each request
    };
    const Case cases[] = {
        {10, 5, 3, {1, 5, 5, 5, 9, 5}},  // first at once, three repeats, error, a period less one
        {10, 5, 0, {1, 9, 9}},           // no repeats: the first failure is the error
        {3, 5, 2, {1, 3, 3, 2}},         // repeats never wait longer than the period
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.period * 100 + c.interval * 10 + c.count);
        CountReplyAnswer = c.count;
        IntervalReplyAnswer = c.interval;
        KlDevice *d = started(c.period);
        int failures = 0;
        for (int gap : c.gaps) {
            RequestEntry job;
            ASSERT_EQ(ticksUntilQueued(d, &job), gap);
            EXPECT_EQ(job.Kind, 1);
            EXPECT_EQ(job.Count, 2);
            EXPECT_EQ(job.Channel, d->Channels[0].get());
            EXPECT_EQ(d->State, 3);
            fail(d);
            ++failures;
            const bool inError = failures % (c.count + 1) == 0;
            EXPECT_EQ(d->State, inError ? 1 : 3);
            if (inError) {
                EXPECT_EQ(d->Channels[0]->State, 2);
            }
        }
        pc->StopPolling();
        disp->RemoveDevice(d);
    }
}

TEST_F(SchedulingFixture, NodeTextsDuringPollingAndRetries)
{
    CountReplyAnswer = 3;
    IntervalReplyAnswer = 5;
    KlDevice *d = started(10);
    FakeNode *n = static_cast<FakeNode *>(d->Node);
    ASSERT_EQ(ticksUntilQueued(d), 1);
    EXPECT_EQ(n->text, "K1 ¤ 1 ¤ Poll");
    fail(d);
    d->OnRequestTimer();
    d->OnRequestTimer();
    EXPECT_EQ(n->text, "K1 ¤ 4 ¤ No answer ¤ Repeat 1 of 3");
    pc->StopPolling();
    EXPECT_EQ(n->text, "K1");
    d->OnRequestTimer();  // stopped: only the countdown text
    EXPECT_TRUE(pc->RtuQueue.Empty());
}

TEST_F(SchedulingFixture, ChannelByChannelJobsWithTheirOwnCountdowns)
{
    KlDevice *d = device("COM1", 1, {{0, RegUInt16}, {1, RegInt32}, {3, RegDouble}});
    d->SetMassRequest(false);
    const int intervals[] = {2, 3, 4};
    for (int i = 0; i < 3; ++i)
        d->Channels[size_t(i)]->RequestInterval = intervals[i];
    pc->StartPolling();
    for (auto &ch : d->Channels)
        EXPECT_TRUE(ch->RequestTimer->isActive());
    EXPECT_FALSE(d->RequestTimer->isActive());
    // Six seconds of ticks (no events run, so the timers only tick here): each channel is
    // asked at its first tick, and its timer stays off until the outcome comes back.
    std::map<KlChannel *, int> jobs;
    for (int t = 0; t < 6; ++t)
        for (auto &ch : d->Channels)
            if (ch->RequestTimer->isActive())
                ch->OnRequestTimer();
    RequestEntry e;
    while (pc->RtuQueue.Pop(e)) {
        EXPECT_EQ(e.Kind, 2);
        EXPECT_EQ(e.Count, 1);
        EXPECT_EQ(e.Line.StartAddress, e.Channel->RegisterAddress);
        ++jobs[e.Channel];
    }
    EXPECT_EQ(jobs.size(), 3u);
    for (auto &ch : d->Channels) {
        EXPECT_EQ(jobs[ch.get()], 1);
        EXPECT_EQ(ch->Countdown, 0);
        EXPECT_TRUE(ch->InRtuQueue);
    }
    KlChannel *c1 = d->Channels[1].get();
    RequestEntry job;
    job.Line.WordsPerValue = 0;
    RequestScheduling::QueueChannel(*pc, *d->Channels[2], false);
    ASSERT_TRUE(pc->RtuQueue.Pop(job));
    EXPECT_EQ(job.Line.WordsPerValue, 4);
    EXPECT_EQ(d->PendingJobs, 4);
    // Stopping drops what waits; the pending count goes back to zero.
    RequestScheduling::QueueChannel(*pc, *c1, false);
    pc->StopPolling();
    ParamEditorBusy = false;
    ASSERT_TRUE(WaitUntil([&] { return pc->RtuQueue.Empty(); }));
    EXPECT_EQ(d->PendingJobs, 4);  // the ones popped by hand were never handed back
}

TEST_F(SchedulingFixture, SimulatedDeviceStoresAtTheEndOfEachPeriod)
{
    KlDevice *d = device("DEMO", 1, {{0, RegUInt16}, {1, RegUInt16}, {2, RegUInt16}, {3, RegUInt16}});
    d->PeriodRequest = 3;
    d->Channels[3]->Hide = true;
    pc->StartPolling();
    d->RequestTimer->stop();
    d->OnRequestTimer();  // the countdown was full: values at once
    for (int i = 0; i < 3; ++i) {
        const std::vector<double> v = logValues(d->Channels[size_t(i)].get());
        ASSERT_EQ(v.size(), 1u);
        EXPECT_GE(v[0], 0);
        EXPECT_LE(v[0], 999);
    }
    EXPECT_TRUE(logValues(d->Channels[3].get()).empty());
    d->OnRequestTimer();
    d->OnRequestTimer();
    EXPECT_EQ(logValues(d->Channels[0].get()).size(), 1u);
    d->OnRequestTimer();
    EXPECT_EQ(logValues(d->Channels[0].get()).size(), 2u);
    EXPECT_TRUE(pc->RtuQueue.Empty());
    pc->StopPolling();
    for (int i = 0; i < 5; ++i)
        d->OnRequestTimer();
    EXPECT_EQ(logValues(d->Channels[0].get()).size(), 2u);
}

// A simulated word is a draw of the generator seeded with the second it is asked in: the
// first word of a second is its first draw, and the words after it (the other channels
// of a device) continue the sequence instead of repeating it.
TEST(SimulatedWordTest, DrawsAnewEachSecondAndForEachChannel)
{
    const auto expected = [](std::time_t s) {
        QRandomGenerator g{quint32(s)};
        std::vector<uint16_t> words;
        for (int i = 0; i < 8; ++i)
            words.push_back(uint16_t(g.generate() % 1000));
        return words;
    };
    int checked = 0;
    std::time_t last = std::time(nullptr);  // other tests may have drawn in this second
    const std::time_t end = last + 30;
    while (checked < 3 && std::time(nullptr) < end) {
        const std::time_t before = std::time(nullptr);
        if (before == last) {
            QThread::msleep(20);
            continue;
        }
        last = before;
        std::vector<uint16_t> words;
        for (int i = 0; i < 8; ++i)
            words.push_back(RequestScheduling::SimulatedWord());
        if (std::time(nullptr) != before)
            continue;  // the second turned during the draws
        ASSERT_EQ(words, expected(before));
        ++checked;
    }
    EXPECT_EQ(checked, 3) << "three seconds were not seen within 30 s";
}
