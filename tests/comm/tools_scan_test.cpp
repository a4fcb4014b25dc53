#include "comm/tools/DeviceScan.h"
#include "comm/tools/RunState.h"
#include "comm/tools/ToolLine.h"
#include "tests/support/ToolRigs.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <memory>

TEST(DeviceScan, Percent)
{
    EXPECT_EQ(Scan::Percent(5, 5, 14), 10);
    EXPECT_EQ(Scan::Percent(14, 5, 14), 100);
    EXPECT_EQ(Scan::Percent(3, 5, 1), 0);  // empty range
}

TEST(DeviceScan, SerialLineWithSeveralSlaves)
{
    PtyToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.SetRegisters(3, 0, {12, 1});
    sim.SetRegisters(4, 0, {1, 7});
    sim.SetRegisters(247, 0, {104, 0});
    modbus_t *ctx = modbus_new_rtu(sim.SlavePath().toLocal8Bit().constData(), 115200, 'N', 8, 1);
    ASSERT_EQ(modbus_connect(ctx), 0);
    std::vector<int> progress;
    Scan::Hooks h;
    h.Progress = [&](int p) { progress.push_back(p); };
    // Every address of these ranges answers: the time-out is never waited out.
    auto hits = Scan::Run(ctx, false, 3, 4, kAnswerMs, h);
    // 248..255 cannot be set as RTU slaves: skipped, never asked as the previous address.
    const auto top = Scan::Run(ctx, false, 247, 255, kAnswerMs, h);
    hits.insert(hits.end(), top.begin(), top.end());
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].Address, 3);
    EXPECT_EQ(hits[0].TypeId, 12);
    EXPECT_EQ(hits[1].Address, 4);
    EXPECT_EQ(hits[1].TypeId, 1);
    EXPECT_EQ(hits[2].Address, 247);
    EXPECT_EQ(sim.Asked(), (std::vector<int>{3, 4, 247}));
    EXPECT_EQ(progress.back(), 100);
    // An empty range asks nobody.
    EXPECT_TRUE(Scan::Run(ctx, false, 10, 5, kAnswerMs, h).empty());
    EXPECT_EQ(sim.Asked().size(), 3u);
    modbus_close(ctx);
    modbus_free(ctx);
}

TEST(DeviceScan, SilentAddressesAreTriedAndGiveNoHit)
{
    PtyToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.SetRegisters(3, 0, {12, 1});
    modbus_t *ctx = modbus_new_rtu(sim.SlavePath().toLocal8Bit().constData(), 115200, 'N', 8, 1);
    ASSERT_EQ(modbus_connect(ctx), 0);
    // Nobody answers 5 and 6: each is asked kTries times, each try waits out the time-out.
    EXPECT_TRUE(Scan::Run(ctx, false, 5, 6, 20, {}).empty());
    ASSERT_TRUE(WaitUntil([&] { return sim.Asked().size() >= size_t(2 * Scan::kTries); }));
    std::vector<int> asked(Scan::kTries, 5);
    asked.insert(asked.end(), Scan::kTries, 6);
    EXPECT_EQ(sim.Asked(), asked);
    // The line still serves the next scan.
    const auto hits = Scan::Run(ctx, false, 3, 3, kAnswerMs, {});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Address, 3);
    modbus_close(ctx);
    modbus_free(ctx);
}

// Asked to stop, the scan sends no further request: after the hit at 3 only the stop is
// asked, and a stop before the first address asks nobody.
TEST(DeviceScan, StopEndsTheScanBeforeItsNextRequest)
{
    PtyToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.SetRegisters(3, 0, {12, 1});
    sim.SetRegisters(4, 0, {1, 7});
    modbus_t *ctx = modbus_new_rtu(sim.SlavePath().toLocal8Bit().constData(), 115200, 'N', 8, 1);
    ASSERT_EQ(modbus_connect(ctx), 0);
    bool stop = false;
    Scan::Hooks h;
    h.Found = [&](const Scan::Hit &) { stop = true; };
    h.Stopped = [&] { return stop; };
    const auto hits = Scan::Run(ctx, false, 3, 4, kAnswerMs, h);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Address, 3);
    EXPECT_TRUE(Scan::Run(ctx, false, 4, 4, kAnswerMs, h).empty());
    EXPECT_EQ(sim.Asked(), (std::vector<int>{3}));
    modbus_close(ctx);
    modbus_free(ctx);
}

TEST(DeviceScan, TcpEndpoint)
{
    TcpToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.GatewayExceptions();  // absent units answer at once
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", sim.Port());
    ASSERT_EQ(modbus_connect(ctx), 0);
    // A gateway with two slaves.
    sim.SetRegisters(2, 0, {104, 0});
    sim.SetRegisters(5, 0, {104, 0});
    auto hits = Scan::Run(ctx, true, 1, 6, kAnswerMs, {});
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_FALSE(hits[0].EveryId);
    EXPECT_EQ(hits[1].Address, 5);
    // A device that ignores the unit identifier is found once.
    sim.AnswerEveryId(2);
    hits = Scan::Run(ctx, true, 1, 6, kAnswerMs, {});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Address, 1);
    EXPECT_TRUE(hits[0].EveryId);
    modbus_close(ctx);
    modbus_free(ctx);
}

TEST(RunControl, ButtonsStepsAndGuard)
{
    struct { uint16_t v; bool start, stop; } cases[] = {{0, true, false}, {1, false, true}, {50, false, true},
                                                       {51, false, false}, {65535, false, false}};
    for (auto c : cases) {
        const auto b = RunState::ButtonsFor(c.v);
        EXPECT_EQ(b.Start, c.start) << c.v;
        EXPECT_EQ(b.Stop, c.stop) << c.v;
    }
    struct { int v; bool runs; } steps[] = {{0, false}, {1, true}, {50, true}, {51, false}, {-1, false}};
    for (auto c : steps)
        EXPECT_EQ(RunState::IsRunStep(c.v), c.runs) << c.v;
    EXPECT_FALSE(RunState::NeedsStepDialog(1));
    EXPECT_TRUE(RunState::NeedsStepDialog(2));
    // The chosen item's own value, whatever the values are.
    bool found = false;
    EXPECT_EQ(RunState::StepForChoice({1, 2, 3}, 0, found), 1);
    EXPECT_TRUE(found);
    EXPECT_EQ(RunState::StepForChoice({2, 5, 7}, 2, found), 7);
    EXPECT_TRUE(found);
    for (int chosen : {-1, 3}) {
        RunState::StepForChoice({1, 2, 3}, chosen, found);
        EXPECT_FALSE(found) << chosen;
    }

    const uint64_t a = 1, b = 2;  // device handles
    {
        RunState::CommandGuard first(a);
        EXPECT_TRUE(first.Acquired());
        RunState::CommandGuard again(a);
        EXPECT_FALSE(again.Acquired());
        RunState::CommandGuard other(b);
        EXPECT_TRUE(other.Acquired());
    }
    RunState::CommandGuard after(a);
    EXPECT_TRUE(after.Acquired());
}

TEST(RunControl, RunRegisterOverSerial)
{
    PtyToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.SetRegisters(4, 40, {0});
    modbus_t *ctx = modbus_new_rtu(sim.SlavePath().toLocal8Bit().constData(), 115200, 'N', 8, 1);
    ASSERT_EQ(modbus_connect(ctx), 0);
    ContextLine line(ctx, false, 4, kAnswerMs);
    uint16_t v = 99;
    ASSERT_TRUE(line.ReadRegisters(40, 1, &v));
    EXPECT_TRUE(RunState::ButtonsFor(v).Start);
    ASSERT_TRUE(line.WriteRegister(40, 2));
    ASSERT_TRUE(line.ReadRegisters(40, 1, &v));
    EXPECT_TRUE(RunState::ButtonsFor(v).Stop);
    sim.SetReadOnly(4, 40);
    EXPECT_FALSE(line.WriteRegister(40, 0));  // refused: reported, not taken as stopped
    ContextLine silent(ctx, false, 5, 100);  // nobody answers there
    EXPECT_FALSE(silent.ReadRegisters(40, 1, &v));
    modbus_close(ctx);
    modbus_free(ctx);
}
