#include "core/ComPort.h"
#include "core/RequestRing.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "platform/SerialProbe.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LineHolder.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/PtyFrameSim.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <pty.h>
#include <sys/ioctl.h>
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

// Each cause of a line that cannot be had gets its own words: gone, not allowed, held by a
// live program, or left in exclusive mode by a program that ended (a pseudo-terminal keeps
// the mode of a holder that was killed).
TEST_F(PortFixture, EachCauseOfARefusedLineIsToldApart)
{
    using S = SerialProbe::State;
    PtyRtuSlave rig(17);
    ASSERT_TRUE(rig.Ok());
    const std::pair<int, S> refusals[] = {{ENOENT, S::Missing}, {ENODEV, S::Missing}, {ENXIO, S::Missing},
                                          {EACCES, S::Denied},  {EPERM, S::Denied}};
    for (const auto &[err, state] : refusals)
        EXPECT_EQ(SerialProbe::RefusedOpen(rig.SlavePath(), err), state) << err;
    // The rig made the pseudo-terminal and keeps its own end of it open: no user of the
    // line. Another open of it is one.
    EXPECT_EQ(SerialProbe::RefusedOpen(rig.SlavePath(), EBUSY), S::Left);
    {
        LineHolder holder(rig.SlavePath(), LineHolder::How::Lock);
        ASSERT_TRUE(holder.Ok());
        EXPECT_EQ(SerialProbe::RefusedOpen(rig.SlavePath(), EBUSY), S::Busy);
    }

    // A holder that ended without giving the exclusive mode up: nobody has the line open.
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_EQ(::ioctl(slave, TIOCEXCL), 0);
    ::close(slave);
    const QString left = QString::fromLocal8Bit(name);
    EXPECT_EQ(SerialProbe::RefusedOpen(left, EBUSY), S::Left);
    EXPECT_EQ(SerialProbe::Probe(left), S::Left);
    write("COM2", "Device", left);
    lCP p(2);
    p.LoadSettings(ini);
    QString why;
    lCP::OpenFailure failure = lCP::OpenFailure::None;
    {
        LineHold hold(p);
        EXPECT_FALSE(p.OpenContext(&why, &failure));
    }
    EXPECT_EQ(failure, lCP::OpenFailure::Connect);
    EXPECT_TRUE(why.contains("left in exclusive mode")) << why.toStdString();
    EXPECT_FALSE(why.contains("held by another program")) << why.toStdString();

    write("COM2", "Device", home.Root() + "no-such-tty");
    p.LoadSettings(ini);
    {
        LineHold hold(p);
        EXPECT_FALSE(p.OpenContext(&why, &failure));
    }
    EXPECT_TRUE(why.contains("is gone")) << why.toStdString();
    ::close(master);
}

// A program elsewhere on the machine (in a container, or a chroot with a devpts instance of
// its own) that holds a pseudo-terminal of the same number in its own instance, shown as
// the same /dev/pts/N, is no holder of this line: the line left in exclusive mode is told
// as left, not as held.
TEST_F(PortFixture, APseudoTerminalOfTheSameNumberElsewhereIsNoHolder)
{
    using S = SerialProbe::State;
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_EQ(::ioctl(slave, TIOCEXCL), 0);
    ::close(slave);
    const QString left = QString::fromLocal8Bit(name);
    ASSERT_TRUE(left.startsWith("/dev/pts/")) << name;
    // Made in a devpts instance of its own, up to the same number; its far side is open
    // twice, as a shell has its terminal.
    const QString holder = QStringLiteral(
        "import os, sys\n"
        "n = int(sys.argv[1])\n"
        "made = []\n"
        "while True:\n"
        "    m, s = os.openpty()\n"
        "    made.append((m, s))\n"
        "    if os.ttyname(s) == '/dev/pts/%d' % n:\n"
        "        break\n"
        "    if len(made) > n:\n"
        "        print('no pty', n, os.ttyname(s), flush=True)\n"
        "        sys.exit(3)\n"
        "made.append(os.dup(s))\n"
        "print('ready', flush=True)\n"
        "sys.stdin.read()\n");
    QStringList args;
    if (::geteuid() != 0)
        args << "--user" << "--map-root-user";
    // Only /dev/pts is made private, not the whole tree as unshare does by default: in a
    // chroot the root is no mount point and that fails. Private, the instance mounted over
    // it stays in the new namespace.
    args << "--mount" << "--propagation" << "unchanged" << "sh" << "-c"
         << "mount --make-private /dev/pts && mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts"
            " && exec python3 -c \"$1\" \"$2\""
         << "sh" << holder << left.mid(9);
    ChildProcess other;
    ASSERT_TRUE(other.Start("unshare", args));
    const std::optional<QByteArray> said = other.ReadLine(60000);
    // The test's peer is a devpts instance of its own (root in a mount namespace): where it
    // cannot be made, the case is not covered, and that is a failure, not a pass.
    ASSERT_TRUE(said && *said == "ready")
        << "no devpts instance of its own can be made here: " << (said ? said->toStdString() : "");
    // The other instance's pseudo-terminal of that number is open there, as a line in use.
    EXPECT_TRUE(SerialProbe::OpenAnywhere(QStringLiteral("/proc/%1/root%2").arg(other.Pid()).arg(left)));
    EXPECT_FALSE(SerialProbe::OpenAnywhere(left));
    EXPECT_EQ(SerialProbe::RefusedOpen(left, EBUSY), S::Left);
    EXPECT_EQ(SerialProbe::Probe(left), S::Left);
    ::close(master);
}

// A program killed while it held a pseudo-terminal in exclusive mode, the program that made
// the pseudo-terminal still running with its own end open (as a simulator does): nobody
// uses the line, and the record says it was left in exclusive mode, not that another
// program holds it.
TEST_F(PortFixture, AStaleExclusiveModeIsNotToldAsALiveHolder)
{
    PtyRtuSlave rig(17);
    ASSERT_TRUE(rig.Ok());
    ChildProcess killed;
    ASSERT_TRUE(killed.Start(QStringLiteral("python3"),
                             {QStringLiteral("-c"),
                              QStringLiteral("import fcntl, os, signal, sys, termios\n"
                                             "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                                             "fcntl.ioctl(fd, termios.TIOCEXCL)\n"
                                             "os.kill(os.getpid(), signal.SIGKILL)\n"),
                              rig.SlavePath()}));
    int code = 0;
    ASSERT_TRUE(killed.WaitForFinished(60000, &code));
    EXPECT_EQ(code, -1);  // ended by its signal, the mode left set
    EXPECT_EQ(SerialProbe::Probe(rig.SlavePath()), SerialProbe::State::Left);
    write("COM2", "Device", rig.SlavePath());
    lCP p(2);
    p.LoadSettings(ini);
    QString why;
    lCP::OpenFailure failure = lCP::OpenFailure::None;
    {
        LineHold hold(p);
        EXPECT_FALSE(p.OpenContext(&why, &failure));
    }
    EXPECT_EQ(failure, lCP::OpenFailure::Connect);
    EXPECT_TRUE(why.contains(LangText("ComLine", "MsgLineLeft", SerialProbe::Describe(SerialProbe::State::Left))))
        << why.toStdString();
    EXPECT_FALSE(why.contains(LangText("ComLine", "MsgLineBusy", SerialProbe::Describe(SerialProbe::State::Busy))))
        << why.toStdString();
    EXPECT_EQ(rig.Requests(), 0);
}

// Two devices on one line, one answering long after its wait interval: its late bytes,
// read away before a later dialogue with the other device, are counted against the device
// their frame names, never against the healthy one that spoke last.
TEST_F(PortFixture, LateBytesAreCountedAgainstTheDeviceThatSentThem)
{
    PtyRtuSlave rig(5);
    ASSERT_TRUE(rig.Ok());
    rig.AnswerAlso(6);
    rig.SetRegisters(5, 100, {55});
    rig.SetRegisters(6, 100, {66});
    // Its first answer only, well after its time-out, the extra wait for it and the
    // neighbour's dialogue: a loaded machine's slow answers stay in time.
    rig.Delay(5, 4000, 1);
    write("COM2", "Device", rig.SlavePath());
    write("COM2", "BaudRate", "115200");
    lCP p(2);
    p.LoadSettings(ini);
    const auto read = [&](int unit) {
        uint16_t w = 0;
        const bool ok = p.Dialogue(unit, 800, [&](modbus_t *c) { return modbus_read_registers(c, 100, 1, &w) == 1; });
        return ok ? int(w) : -1;
    };
    EXPECT_EQ(read(5), -1);  // timed out
    EXPECT_EQ(read(6), 66);  // spoke last before the late answer came
    ASSERT_TRUE(WaitUntil([&] { return rig.LateAnswers() >= 1; }));
    EXPECT_EQ(read(6), 66);  // the late answer is read away first
    EXPECT_EQ(read(5), 55);
    const LineUnitCounts late = p.Counts(5), healthy = p.Counts(6);
    EXPECT_EQ(late.LateTimes, 1);
    EXPECT_EQ(late.LateBytes, 7);
    EXPECT_TRUE(p.AnswersLate(5));
    EXPECT_EQ(healthy.LateBytes + healthy.StrayBytes, 0);
    EXPECT_FALSE(p.AnswersLate(6));
    LineHold hold(p);
    p.CloseContext();
}

// A device that sends each answer twice, the copy 30 ms after the answer: a copy that has
// begun before the next request goes out is read away and counted against its device as a
// frame after an answer, never taken for the next answer, also between the reads of one
// dialogue; the log says so once, without advising a longer wait interval.
TEST_F(PortFixture, ACopyOfAnAnswerBegunBeforeTheNextRequestIsReadAway)
{
    TheAppLog.Close();
    TheAppLog.OpenLog();
    std::atomic<int> copies{0};
    PtyFrameSim line;
    ASSERT_TRUE(line.Ok());
    line.Start([&](const uint8_t *q) {
        const int address = (q[2] << 8) | q[3];
        const std::vector<uint8_t> pdu{0x03, 0x02, 0x00, uint8_t(address - 100 + 11)};
        line.Reply(q[0], pdu);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the device's own habit
        line.Write(PtyFrameSim::Frame(q[0], pdu));
        ++copies;
    });
    write("COM2", "Device", line.SlavePath());
    write("COM2", "BaudRate", "115200");
    lCP p(2);
    p.LoadSettings(ini);
    std::vector<int> values;
    const auto readOne = [&](modbus_t *c, int address) {
        uint16_t w = 0;
        const bool ok = modbus_read_registers(c, address, 1, &w) == 1;
        values.push_back(ok ? int(w) : -1);
        return ok;
    };
    // Several reads in one dialogue (as the scheme's refresh makes them), each after the
    // copy of the answer before has come.
    EXPECT_TRUE(p.Dialogue(9, 1000, [&](modbus_t *c) {
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            ok = readOne(c, 100 + i) && ok;
            EXPECT_TRUE(WaitUntil([&] { return copies.load() >= i + 1; }));
        }
        return ok;
    }));
    // And one dialogue after another.
    EXPECT_TRUE(p.Dialogue(9, 1000, [&](modbus_t *c) { return readOne(c, 103); }));
    EXPECT_EQ(values, (std::vector<int>{11, 12, 13, 14}));
    const LineUnitCounts c = p.Counts(9);
    EXPECT_EQ(c.StrayTimes, 3);
    EXPECT_EQ(c.StrayBytes, 3 * 7);
    EXPECT_EQ(c.LateBytes, 0);
    EXPECT_FALSE(p.AnswersLate(9));
    {
        LineHold hold(p);
        p.CloseContext();
    }
    line.Stop();
    const QString log = QString::fromUtf8(home.ReadFile(DataDir + "Log.txt"));
    EXPECT_EQ(log.count(QStringLiteral("bus address 9")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("does not help"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("until the wait interval is raised"))) << log.toStdString();
    TheAppLog.Close();
}

// While a device's answer is awaited, a whole frame of another device that comes first is
// read away to its end and counted against its sender, whatever its kind, and the wait goes
// on: the answer of the device asked is taken, never the other's data (the first case has
// the function and byte count of the answer). A frame that is not whole is left to the
// answer's checks, which refuse it.
TEST_F(PortFixture, AFrameOfAnotherDeviceDuringADialogueIsReadAwayWhole)
{
    const auto frame = [](uint8_t unit, std::vector<uint8_t> pdu, bool badCrc = false) {
        return PtyFrameSim::Frame(unit, pdu, badCrc);
    };
    struct Case {
        const char *name;
        std::vector<std::vector<uint8_t>> foreign;
        bool answered;
    };
    const Case cases[] = {
        {"a read's answer", {frame(1, {0x03, 0x02, 0x00, 0x63})}, true},
        {"a write's echo", {frame(1, {0x06, 0x00, 0x64, 0x00, 0x63})}, true},
        {"an exception", {frame(1, {0x83, 0x02})}, true},
        // Its field after the function, taken for a byte count, promises 16 bytes more.
        {"another master's request", {frame(4, {0x03, 0x10, 0x00, 0x00, 0x01})}, true},
        {"a function the library does not know", {frame(3, {0x41, 0x01, 0x02, 0x03})}, true},
        {"two in a row", {frame(1, {0x03, 0x02, 0x00, 0x63}), frame(3, {0x06, 0x00, 0x01, 0x00, 0x02})}, true},
        {"a broken frame", {frame(1, {0x03, 0x02, 0x00, 0x63}, true)}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PtyFrameSim line;
        ASSERT_TRUE(line.Ok());
        line.Start([&](const uint8_t *q) {
            if (q[0] != 9)
                return;
            for (const std::vector<uint8_t> &f : c.foreign) {
                line.Write(f);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a frame's silence at least
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            line.Reply(9, {0x03, 0x02, 0x00, 0x2A});
        });
        write("COM2", "Device", line.SlavePath());
        write("COM2", "BaudRate", "115200");
        lCP p(2);
        p.LoadSettings(ini);
        uint16_t w = 0;
        int err = 0;
        const bool ok = p.Dialogue(9, 2000, [&](modbus_t *ctx) {
            const bool read = modbus_read_registers(ctx, 100, 1, &w) == 1;
            err = errno;
            return read;
        });
        EXPECT_EQ(ok, c.answered) << modbus_strerror(err);
        if (c.answered) {
            EXPECT_EQ(w, 0x2A);
            std::map<int, std::pair<int64_t, int64_t>> sent;  // unit -> frames, bytes
            for (const std::vector<uint8_t> &f : c.foreign) {
                ++sent[f[0]].first;
                sent[f[0]].second += int64_t(f.size());
            }
            for (const auto &[unit, counts] : sent) {
                EXPECT_EQ(p.Counts(unit).StrayTimes, counts.first) << "unit " << unit;
                EXPECT_EQ(p.Counts(unit).StrayBytes, counts.second) << "unit " << unit;
            }
            const LineUnitCounts asked = p.Counts(9);
            EXPECT_EQ(asked.Refused + asked.StrayTimes + asked.LateTimes, 0);
        } else {
            EXPECT_EQ(p.Counts(9).Refused, 1);
        }
        LineHold hold(p);
        p.CloseContext();
    }
}

// A frame of another device does not lengthen the wait for the device asked: when its
// answer does not come, the dialogue ends at its time-out as a time-out, and its answer
// coming late afterwards is told as its late answer.
TEST_F(PortFixture, AFrameOfAnotherDeviceLeavesTheAskedOnesTimeOut)
{
    std::atomic<int> asked{0};
    PtyFrameSim line;
    ASSERT_TRUE(line.Ok());
    line.Start([&](const uint8_t *q) {
        if (q[0] != 9)
            return;
        line.Reply(1, {0x03, 0x02, 0x00, 0x63});
        ++asked;
    });
    write("COM2", "Device", line.SlavePath());
    write("COM2", "BaudRate", "115200");
    lCP p(2);
    p.LoadSettings(ini);
    int err = 0;
    EXPECT_FALSE(p.Dialogue(9, 300, [&](modbus_t *ctx) {
        uint16_t w = 0;
        const bool read = modbus_read_registers(ctx, 100, 1, &w) == 1;
        err = errno;
        return read;
    }));
    EXPECT_EQ(err, ETIMEDOUT) << modbus_strerror(err);
    EXPECT_EQ(p.Counts(1).StrayTimes, 1);
    EXPECT_EQ(p.Counts(9).Refused, 0);
    line.Write(PtyFrameSim::Frame(9, {0x03, 0x02, 0x00, 0x2A}));
    {
        LineHold hold(p);
        EXPECT_EQ(p.Drain(), 7);
        p.CloseContext();
    }
    EXPECT_EQ(p.Counts(9).LateTimes, 1);
    EXPECT_TRUE(p.AnswersLate(9));
    EXPECT_EQ(asked.load(), 1);
}

// After a time-out the next read-clear waits for the late answer only until its bytes are
// followed by the silence that ends a frame, not for the rest of the device's wait
// interval; the bytes are counted against the device that timed out.
TEST_F(PortFixture, TheWaitForALateAnswerEndsWithItsFrame)
{
    PtyFrameSim line;
    ASSERT_TRUE(line.Ok());
    line.Start([](const uint8_t *) {});
    write("COM2", "Device", line.SlavePath());
    write("COM2", "BaudRate", "115200");
    lCP p(2);
    p.LoadSettings(ini);
    LineHold hold(p);
    ASSERT_TRUE(p.OpenContext());
    constexpr int kLongWait = 120000;  // far beyond the test's bound
    EXPECT_EQ(p.NoteDialogue(7, kLongWait, false, ETIMEDOUT), DialogueEnd::TimedOut);
    std::atomic<int> drained{-1};
    std::thread reader([&] { drained = p.Drain(); });
    const std::vector<uint8_t> late = PtyFrameSim::Frame(7, {0x03, 0x02, 0x00, 0x2A});
    line.Write(late);
    const bool ended = WaitUntil([&] { return drained.load() >= 0; }, 60000);
    EXPECT_TRUE(ended) << "the read-clear waited out the whole wait interval";
    reader.join();
    EXPECT_EQ(drained.load(), int(late.size()));
    const LineUnitCounts c = p.Counts(7);
    EXPECT_EQ(c.LateTimes, 1);
    EXPECT_EQ(c.LateBytes, int64_t(late.size()));
    EXPECT_TRUE(p.AnswersLate(7));
    EXPECT_FALSE(p.AnswersLate(8));
    p.CloseContext();
}

// Another thread never waits for the line: a change of its settings and a close asked for
// while a dialogue holds it come back at once and are applied as that dialogue ends.
TEST_F(PortFixture, ChangesAndClosesNeverWaitForTheLine)
{
    PtyRtuSlave rig(17);
    ASSERT_TRUE(rig.Ok());
    write("COM2", "Device", rig.SlavePath());
    write("COM2", "BaudRate", "115200");
    lCP p(2);
    p.LoadSettings(ini);
    std::atomic<bool> held{false}, letGo{false}, released{false};
    std::thread holder([&] {
        LineHold line(p);
        EXPECT_TRUE(p.OpenContext());
        held = true;
        for (int i = 0; i < 2000 && !letGo; ++i)  // bounded: a waiting caller is let through
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        released = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    write("COM2", "ASDelay", "44");
    p.Reload(ini);
    ComLineSettings s = p.Settings();
    s.ComPort.BaudRate = 19200;
    s.BSDelay = 33;
    p.Change(s);
    p.CloseWhenFree();
    EXPECT_FALSE(released.load()) << "waited for the line";
    EXPECT_EQ(p.Settings().ComPort.BaudRate, 19200);
    EXPECT_EQ(p.Settings().ASDelay, 44);
    letGo = true;
    holder.join();
    // Taken as the holder let go: the line is given up, to be opened with the settings.
    EXPECT_EQ(p.Context, nullptr);
    EXPECT_FALSE(p.Opened);
    EXPECT_EQ(p.ComPort.BaudRate, 19200);
    EXPECT_EQ(p.BSDelay, 33);
    EXPECT_EQ(p.ASDelay, 44);
    EXPECT_EQ(SerialProbe::Probe(rig.SlavePath()), SerialProbe::State::Free);
}
