#include "core/ComPort.h"
#include "core/RequestRing.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "platform/SerialProbe.h"
#include "tests/support/LineHolder.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <thread>

namespace {

struct PortFixture : ::testing::Test {
    TestHome home;
    QString ini;
    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        ini = SettingsIniPath;
    }
    void write(const QString &section, const QString &key, const QString &value)
    {
        IniFile f(ini);
        f.WriteString(section, key, value);
        f.UpdateFile();
    }
};

}  // namespace

TEST_F(PortFixture, UnwrittenSectionKeepsTheRecordDefaults)
{
    lCP p(3);
    p.LoadSettings(ini);
    EXPECT_EQ(p.ComPort.Port, "COM3");
    EXPECT_EQ(p.ComPort.BaudRate, 57600);
    EXPECT_EQ(p.ComPort.DataBits, 8);
    EXPECT_EQ(p.ComPort.Parity, ComPortSettings::ParityKind::None);
    EXPECT_EQ(p.ComPort.StopBits, ComPortSettings::StopBitsKind::One);
    EXPECT_FALSE(p.KeepPortOpen);
    EXPECT_EQ(p.ASDelay, 10);
    EXPECT_EQ(p.BSDelay, 10);
    EXPECT_EQ(p.DevicePath, "/dev/ttyS2");
}

TEST_F(PortFixture, SettingTextsAndTheirFallbacks)
{
    struct Case {
        const char *key, *text;
        int baud, data;
        ComPortSettings::ParityKind parity;
        ComPortSettings::StopBitsKind stop;
    };
    using P = ComPortSettings::ParityKind;
    using S = ComPortSettings::StopBitsKind;
    const Case cases[] = {
        {"BaudRate", "Custom", 57600, 8, P::None, S::One},
        {"BaudRate", "abc", 9600, 8, P::None, S::One},
        {"BaudRate", "115200", 115200, 8, P::None, S::One},
        {"StopBits", "1.5", 57600, 8, P::None, S::One},
        {"StopBits", "2", 57600, 8, P::None, S::Two},
        {"StopBits", "3", 57600, 8, P::None, S::One},
        {"DataBits", "7", 57600, 7, P::None, S::One},
        {"DataBits", "9", 57600, 8, P::None, S::One},
        {"Parity", "odd", 57600, 8, P::Odd, S::One},
        {"Parity", "EVEN", 57600, 8, P::Even, S::One},
        {"Parity", "weird", 57600, 8, P::None, S::One},
    };
    for (const Case &c : cases) {
        QFile::remove(ini);
        write("COM5", c.key, c.text);
        lCP p(5);
        p.LoadSettings(ini);
        EXPECT_EQ(p.ComPort.BaudRate, c.baud) << c.key << "=" << c.text;
        EXPECT_EQ(p.ComPort.DataBits, c.data) << c.key << "=" << c.text;
        EXPECT_EQ(p.ComPort.Parity, c.parity) << c.key << "=" << c.text;
        EXPECT_EQ(p.ComPort.StopBits, c.stop) << c.key << "=" << c.text;
    }
}

TEST_F(PortFixture, SaveAndLoadGiveBackAllSevenValues)
{
    lCP a(7);
    a.ComPort.BaudRate = 19200;
    a.ComPort.DataBits = 7;
    a.ComPort.StopBits = ComPortSettings::StopBitsKind::Two;
    a.ComPort.Parity = ComPortSettings::ParityKind::Even;
    a.KeepPortOpen = true;
    a.ASDelay = 33;
    a.BSDelay = 44;
    a.SaveSettings(ini);
    lCP b(7);
    b.LoadSettings(ini);
    EXPECT_EQ(b.ComPort.BaudRate, 19200);
    EXPECT_EQ(b.ComPort.DataBits, 7);
    EXPECT_EQ(b.ComPort.StopBits, ComPortSettings::StopBitsKind::Two);
    EXPECT_EQ(b.ComPort.Parity, ComPortSettings::ParityKind::Even);
    EXPECT_TRUE(b.KeepPortOpen);
    EXPECT_EQ(b.ASDelay, 33);
    EXPECT_EQ(b.BSDelay, 44);
    IniFile f(ini);
    EXPECT_EQ(f.ReadSection("COM7"),
              QStringList({"BaudRate", "StopBits", "DataBits", "Parity", "KeepPortOpen", "ASDelay", "BSDelay"}));
}

TEST_F(PortFixture, DeviceMappingAndPortList)
{
    EXPECT_EQ(ComPortDevicePath(ini, "COM1"), "/dev/ttyS0");
    EXPECT_EQ(ComPortDevicePath(ini, "COM0"), "");
    EXPECT_EQ(ComPortDevicePath(ini, "COM"), "");
    EXPECT_EQ(ComPortDevicePath(ini, "COM256"), "");
    EXPECT_EQ(ComPortDevicePath(ini, "LPT1"), "");
    EXPECT_EQ(ComPortNumberOf("COM12"), 12);
    EXPECT_EQ(ComPortNumberOf("COM"), 0);
    EXPECT_EQ(ComPortNumberOf("LPT1"), -1);

    const QString fake = home.WriteFile("dev/ttyUSB0", "");
    home.WriteFile("dev/ttyACM3", "");
    home.WriteFile("dev/ttyS9", "");
    write("COM200", "Device", fake);
    write("COM201", "Device", home.Root() + "dev/missing");
    EXPECT_EQ(ComPortDevicePath(ini, "COM200"), fake);

    QStringList list{"stale"};
    ASSERT_TRUE(EnumComPorts(list, ini));
    EXPECT_TRUE(list.contains("COM200"));
    EXPECT_FALSE(list.contains("COM201"));
    EXPECT_FALSE(list.contains("stale"));
    for (const QString &n : list)  // every listed name maps to a present device
        EXPECT_TRUE(QFile::exists(ComPortDevicePath(ini, n))) << n.toStdString();

    EXPECT_EQ(EnumSerialDevices(home.Root() + "dev"),
              QStringList({home.Root() + "dev/ttyACM3", home.Root() + "dev/ttyUSB0"}));
}

TEST_F(PortFixture, LinesTheLibraryCannotSetAreRefused)
{
    PtyRtuSlave rig;
    ASSERT_TRUE(rig.Ok());
    write("COM4", "Device", rig.SlavePath());
    struct Case {
        const char *key, *text;
        bool opens;
    };
    const Case cases[] = {
        {"Parity", "None", true},   {"Parity", "Even", true},     {"Parity", "Mark", false},
        {"Parity", "Space", false}, {"BaudRate", "14400", false}, {"BaudRate", "256000", false},
        {"BaudRate", "Custom", true}, {"BaudRate", "2000000", true},
    };
    for (const Case &c : cases) {
        write("COM4", "Parity", "None");
        write("COM4", "BaudRate", "57600");
        write("COM4", c.key, c.text);
        lCP p(4);
        p.LoadSettings(ini);
        QString why;
        std::lock_guard<std::recursive_mutex> hold(p.Lock);
        EXPECT_EQ(p.OpenContext(&why), c.opens) << c.key << "=" << c.text << " " << why.toStdString();
        EXPECT_EQ(p.Opened, c.opens);
        EXPECT_EQ(p.Context != nullptr, c.opens);
        if (!c.opens) {
            EXPECT_FALSE(why.isEmpty());
        }
        p.CloseContext();
        EXPECT_EQ(p.Context, nullptr);
    }
    lCP none(0);
    none.LoadSettings(ini);
    EXPECT_FALSE(none.OpenContext());
}

TEST_F(PortFixture, RecordReadsRegistersFromAPseudoTerminalSlave)
{
    PtyRtuSlave rig(17);
    ASSERT_TRUE(rig.Ok());
    rig.SetRegisters(17, 100, {11, 22, 33});
    write("COM2", "Device", rig.SlavePath());
    write("COM2", "BaudRate", "115200");
    lCP p(2);
    p.LoadSettings(ini);
    ASSERT_TRUE(p.OpenContext());
    modbus_set_slave(p.Context, 17);
    modbus_set_response_timeout(p.Context, kAnswerMs / 1000, 0);
    uint16_t w[3] = {};
    ASSERT_EQ(modbus_read_registers(p.Context, 100, 3, w), 3);
    EXPECT_EQ(w[0], 11);
    EXPECT_EQ(w[2], 33);
    rig.SetMode(ModbusRigBase::Mode::BadCrc);
    EXPECT_EQ(modbus_read_registers(p.Context, 100, 3, w), -1);
    p.CloseContext();
}

// A line another program holds (a lock on it, or its exclusive mode) is refused before
// the record touches it: no request goes out and the holder's line settings stay. A line
// the record opened is held for it alone until it is closed.
TEST_F(PortFixture, AHeldLineIsRefusedAndAnOpenOneIsHeld)
{
    PtyRtuSlave rig(17);
    ASSERT_TRUE(rig.Ok());
    rig.SetRegisters(17, 100, {11});
    write("COM2", "Device", rig.SlavePath());
    write("COM2", "BaudRate", "115200");
    for (LineHolder::How how : {LineHolder::How::Lock, LineHolder::How::Exclusive}) {
        SCOPED_TRACE(how == LineHolder::How::Lock ? "lock" : "exclusive mode");
        lCP p(2);
        p.LoadSettings(ini);
        std::lock_guard<std::recursive_mutex> hold(p.Lock);
        {
            LineHolder holder(rig.SlavePath(), how, B9600);
            ASSERT_TRUE(holder.Ok());
            QString why;
            lCP::OpenFailure failure = lCP::OpenFailure::None;
            EXPECT_FALSE(p.OpenContext(&why, &failure));
            EXPECT_EQ(failure, lCP::OpenFailure::Connect);
            EXPECT_TRUE(why.contains("held by another program")) << why.toStdString();
            EXPECT_EQ(p.Context, nullptr);
            EXPECT_FALSE(p.Opened);
            EXPECT_EQ(holder.Speed(), speed_t(B9600));
        }
        ASSERT_TRUE(p.OpenContext());
        modbus_set_slave(p.Context, 17);
        modbus_set_response_timeout(p.Context, kAnswerMs / 1000, 0);
        uint16_t w = 0;
        EXPECT_EQ(modbus_read_registers(p.Context, 100, 1, &w), 1);
        EXPECT_EQ(w, 11);
        EXPECT_EQ(SerialProbe::Probe(rig.SlavePath()), SerialProbe::State::Busy);
        p.CloseContext();
        EXPECT_EQ(SerialProbe::Probe(rig.SlavePath()), SerialProbe::State::Free);
    }
    EXPECT_EQ(rig.Requests(), 2);
}

TEST(WaitIntervalTest, EveryWaitIntervalGivesATimeOutTheLibraryTakes)
{
    // 0 (and below) takes the time-out a new context starts with: the library refuses 0.
    modbus_t *fresh = modbus_new_tcp("127.0.0.1", 502);
    ASSERT_NE(fresh, nullptr);
    uint32_t defSec = 0, defUsec = 0;
    modbus_get_response_timeout(fresh, &defSec, &defUsec);
    modbus_free(fresh);
    ASSERT_GT(uint64_t(defSec) * 1000000 + defUsec, 0u);
    struct Case {
        int ms;
        uint32_t sec, usec;
    };
    const Case cases[] = {{1, 0, 1000}, {999, 0, 999000}, {1000, 1, 0}, {10500, 10, 500000},
                          {0, defSec, defUsec}, {-20, defSec, defUsec}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ms);
        modbus_t *ctx = modbus_new_tcp("127.0.0.1", 502);
        ASSERT_NE(ctx, nullptr);
        modbus_set_response_timeout(ctx, 7, 0);  // what an earlier device left
        EXPECT_TRUE(SetWaitInterval(ctx, c.ms));
        uint32_t sec = 0, usec = 0;
        modbus_get_response_timeout(ctx, &sec, &usec);
        EXPECT_EQ(sec, c.sec);
        EXPECT_EQ(usec, c.usec);
        modbus_free(ctx);
    }
    EXPECT_FALSE(SetWaitInterval(nullptr, 100));
}

TEST(RequestRingTest, HoldsSizeMinusOneAndRefusesWhenFull)
{
    TheAppLog.Close();
    RequestRing ring(4);
    RequestEntry e;
    for (int i = 0; i < 3; ++i) {
        e.Count = i;
        EXPECT_TRUE(ring.Push(e));
    }
    e.Count = 99;
    EXPECT_FALSE(ring.Push(e));
    EXPECT_EQ(ring.Waiting(), 3);
    RequestEntry out;
    ASSERT_TRUE(ring.Pop(out));
    EXPECT_EQ(out.Count, 0);
    e.Count = 3;
    EXPECT_TRUE(ring.Push(e));  // wraps
    for (int want = 1; want <= 3; ++want) {
        ASSERT_TRUE(ring.Pop(out));
        EXPECT_EQ(out.Count, want);
    }
    EXPECT_FALSE(ring.Pop(out));
    EXPECT_TRUE(ring.Push(e));
    EXPECT_TRUE(ring.Push(e));
    EXPECT_EQ(ring.DropAll(), 2);
    EXPECT_TRUE(ring.Empty());
}

TEST(RequestRingTest, OneWriterOneReaderKeepOrderWithoutLoss)
{
    RequestRing ring(8);
    constexpr int kJobs = 20000;
    std::thread reader([&] {
        RequestEntry out;
        int want = 0;
        while (want < kJobs) {
            if (!ring.Pop(out)) {
                std::this_thread::yield();
                continue;
            }
            ASSERT_EQ(out.Count, want);
            ASSERT_EQ(out.Line.EthPort, QString::number(want));
            ++want;
        }
    });
    RequestEntry e;
    for (int i = 0; i < kJobs;) {
        e.Count = i;
        e.Line.EthPort = QString::number(i);
        if (ring.Push(e))
            ++i;
        else
            std::this_thread::yield();
    }
    reader.join();
    EXPECT_TRUE(ring.Empty());
}
