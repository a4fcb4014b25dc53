#include "comm/tools/ToolLine.h"
#include "core/ComPort.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "tests/support/TestEnv.h"
#include "tests/support/ToolRigs.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <atomic>
#include <thread>

// A tool talking to one slave while the serial worker polls another on the same line:
// each dialogue holds the port record's lock, so no frame is garbled and no answer is
// taken for the other device's.
TEST(SharedLine, ToolAndWorkerTakeTurnsOnOneLine)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    PtyToolSim sim;
    ASSERT_TRUE(sim.Ok());
    sim.SetRegisters(1, 0, {11, 12});
    sim.SetRegisters(2, 0, {21, 22});
    {
        IniFile ini(SettingsIniPath);
        ini.WriteString(QStringLiteral("COM3"), QStringLiteral("Device"), sim.SlavePath());
        ini.WriteString(QStringLiteral("COM3"), QStringLiteral("BaudRate"), QStringLiteral("115200"));
        ini.WriteInteger(QStringLiteral("COM3"), QStringLiteral("BSDelay"), 0);
        ASSERT_TRUE(ini.UpdateFile());
    }
    lCP port(3);
    port.LoadSettings(SettingsIniPath);
    {
        std::lock_guard<std::recursive_mutex> g(port.Lock);
        ASSERT_TRUE(port.OpenContext());
    }

    KlDevice tool;
    tool.ConnectionKind = ConnectKind::Serial;
    tool.PortName = QStringLiteral("COM3");
    tool.Port = &port;
    tool.RsAddress = 2;
    tool.WaitInterval = kAnswerMs;
    ASSERT_EQ(tool.OpenConnection(false), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> polled{0}, wrong{0};
    std::thread worker([&] {
        while (!stop) {
            std::lock_guard<std::recursive_mutex> g(port.Lock);
            modbus_t *ctx = port.Context;
            uint16_t w[2] = {0, 0};
            modbus_set_slave(ctx, 1);
            SetWaitInterval(ctx, kAnswerMs);
            if (modbus_read_registers(ctx, 0, 2, w) != 2 || w[0] != 11 || w[1] != 12)
                ++wrong;
            ++polled;
        }
    });

    DeviceLine line(&tool);
    int toolWrong = 0;
    for (int i = 0; i < 60; ++i) {
        // Interleave with the worker: wait until it has had a turn since.
        if (!WaitUntil([&] { return polled > i; })) {
            ADD_FAILURE() << "the worker stopped polling";
            break;
        }
        uint16_t w[2] = {0, 0};
        if (!line.ReadRegisters(0, 2, w) || w[0] != 21 || w[1] != 22)
            ++toolWrong;
        if (!line.WriteRegister(50, uint16_t(i)) || sim.Register(2, 50) != i)
            ++toolWrong;
    }
    stop = true;
    worker.join();
    EXPECT_EQ(toolWrong, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(polled, 60);
    EXPECT_EQ(sim.BadFrames(), 0);
    EXPECT_EQ(sim.Register(1, 50), 0);  // nothing written to the polled device
    tool.CloseConnection();
}
