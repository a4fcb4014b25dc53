/*
 * Checks the device search window: its default settings, that a typed value is stored in the
 * settings file only once a spin button steps a value, and that a TCP scan with no domain selected
 * asks the simulator but adds no device.
 */
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "shell/tools/NewDeviceSearch.h"
#include "shell/tools/ToolHost.h"
#include "tests/support/TestEnv.h"
#include "tests/support/ToolRigs.h"
#include "tests/support/Waiting.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

TEST(DeviceSearchWindow, SettingsAndScanWithoutDomain)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    // Resets the host services to their defaults before the window is made.
    TheToolHost = ToolHostServices();
    {
        TNewDeviceSearchForm f;
        EXPECT_EQ(f.DevRqstInt->value(), 5);
        EXPECT_EQ(f.DevWtInt->value(), 1000);
        EXPECT_EQ(f.EndAdrrDev->value(), 10);
        EXPECT_EQ(f.RzEdit_Eth_Port->text(), QStringLiteral("502"));
        f.StartAdrrDev->setValue(7);  // typing alone does not store
        f.EndAdrrDev->setValue(9);
        f.RzEdit_Eth_IP->setText(QStringLiteral("127. 0. 0. 1"));
        const IniFile typed(SettingsIniPath);
        EXPECT_FALSE(typed.ValueExists(QStringLiteral("DevSearchForm"), QStringLiteral("StartAdrrDev")));
        f.StartAdrrDev->stepBy(1);  // the spin buttons do
        const IniFile stepped(SettingsIniPath);
        // Stepping from 7 stores 8, and the typed end address and address are stored with it, the
        // address without its spaces.
        EXPECT_EQ(stepped.ReadInteger(QStringLiteral("DevSearchForm"), QStringLiteral("StartAdrrDev"), 0), 8);
        EXPECT_EQ(stepped.ReadInteger(QStringLiteral("DevSearchForm"), QStringLiteral("EndAdrrDev"), 0), 9);
        EXPECT_EQ(stepped.ReadString(QStringLiteral("DevSearchForm"), QStringLiteral("RzEdit_Eth_IP"), QString()),
                  QStringLiteral("127.0.0.1"));
    }

    // A scan over TCP with no domain selected finds devices but adds none.
    TcpToolSim sim;
    ASSERT_TRUE(sim.Ok());
    // Slave 8 answers with a type id in holding register 0, so the scan has a device to find.
    sim.SetRegisters(8, 0, {104, 0});
    TNewDeviceSearchForm f;
    f.RzComboBoxTypeConnect->setCurrentIndex(1);
    f.RzEdit_Eth_Port->setText(QString::number(sim.Port()));
    f.BtnSearchDevicesClick();
    ASSERT_TRUE(WaitUntil([&] { return !f.Searching(); }));
    EXPECT_GT(sim.Requests(), 0);
    // With no domain the count stays 0, yet the progress reaches 100 and Search is enabled again.
    EXPECT_EQ(f.FoundCount, 0);
    EXPECT_EQ(f.RzProgressStatusSearch->value(), 100);
    EXPECT_TRUE(f.BtnSearchDevices->isEnabled());
}
