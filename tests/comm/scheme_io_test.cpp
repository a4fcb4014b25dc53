// The scheme refresh's device reads and writes and its read pass, against real Modbus
// peers: an RTU slave on a pseudo-terminal pair and a TCP server on 127.0.0.1.

#include "comm/SchemeRefresh.h"
#include "core/ComPort.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"
#include "comm/WorkerFlags.h"

#include <QFile>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

// Fixture with an RTU slave at address 7 on a pseudo-terminal and a local TCP server; words is the
// read buffer, four words longer than kSchemeReadWords.
struct SchemeIoFixture : ::testing::Test {
    TestHome home;
    PtyRtuSlave rtu{7};
    TcpModbusServer tcp;
    lCP port{4};
    uint16_t words[kSchemeReadWords + 4] = {};

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        // Both global flags are reset so no earlier test's state reaches the code under test.
        ParamEditorBusy = false;
        MainWindowClosing = false;
        // Asserting in SetUp ends the test when either peer could not be created.
        ASSERT_TRUE(rtu.Ok()) << "no pseudo-terminal pair";
        ASSERT_TRUE(tcp.Ok()) << "no local TCP listener";
        // The COM4 section points at the slave's terminal at 115200 baud; UpdateFile writes it to
        // disk so reads from SettingsIniPath see it.
        IniFile ini(SettingsIniPath);
        ini.WriteString("COM4", "Device", rtu.SlavePath());
        ini.WriteString("COM4", "BaudRate", "115200");
        ini.UpdateFile();
    }
    void TearDown() override
    {
        // The port's lock is held while its context closes, so no other holder of the lock uses it
        // meanwhile.
        std::lock_guard<std::recursive_mutex> hold(port.Lock);
        port.CloseContext();
    }
    // Serial line to the slave through the fixture's port; Handle and Name identify the device in
    // results and in log lines such as device "TCP".
    SchemeDeviceLine serial(int address = 7)
    {
        SchemeDeviceLine l;
        l.Handle = 1;
        l.Name = QStringLiteral("RTU");
        l.Kind = ConnectKind::Serial;
        l.Port = &port;
        l.Address = address;
        l.WaitInterval = 300;
        return l;
    }
    // A tcpPort of 0 means the fixture server's port, so a test can pass a closed port's number
    // instead.
    SchemeDeviceLine ethernet(int unit = 3, int tcpPort = 0)
    {
        SchemeDeviceLine l;
        l.Handle = 2;
        l.Name = QStringLiteral("TCP");
        l.Kind = ConnectKind::Ethernet;
        l.Ip = "127.0.0.1";
        l.TcpPort = tcpPort ? tcpPort : tcp.Port();
        l.Address = unit;
        l.WaitInterval = 300;
        return l;
    }
    // A present register of the given id and type; items are the values that named-value widgets
    // match against.
    static SchemeRegisterData reg(int id, int type = RegUInt16, std::vector<int> items = {})
    {
        SchemeRegisterData r;
        r.Present = true;
        r.RegId = id;
        r.StoredType = type;
        r.ItemValues = std::move(items);
        return r;
    }
    // A linked write for the given line, register and type; text matters only for a text register.
    static SchemeWriteItem write(const SchemeDeviceLine &line, int regId, int type, int32_t value,
                                 const QString &text = QString())
    {
        SchemeWriteItem w;
        w.Linked = true;
        w.Line = line;
        w.RegId = regId;
        w.StoredType = type;
        w.Value = value;
        w.Text = text;
        return w;
    }
    // An unopenable log gives an empty string, so count checks fail instead of the read throwing.
    QString log() const
    {
        QFile f(DataDir + QStringLiteral("Log.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

}  // namespace

TEST_F(SchemeIoFixture, ReadsOverBothLines)
{
    rtu.SetRegisters(7, 100, {0x0001, 0x0002});
    tcp.SetRegisters(3, 100, {0x0003, 0x0004});
    // A 32-bit register reads two words, and LastCount confirms the slave was asked for exactly 2.
    EXPECT_EQ(SchemeReadRegisterWords(serial(), reg(100, RegInt32), SettingsIniPath, words), SchemeIoResult::Done);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(words[1], 2);
    EXPECT_EQ(rtu.LastCount(), 2);
    EXPECT_TRUE(port.Opened);  // a serial link stays open
    EXPECT_EQ(SchemeReadRegisterWords(ethernet(), reg(100, RegInt32), SettingsIniPath, words), SchemeIoResult::Done);
    EXPECT_EQ(words[0], 3);
    EXPECT_EQ(words[1], 4);
    // The Ethernet request had a connection of its own, closed after it.
    EXPECT_TRUE(WaitUntil([&] { return tcp.Closes() == 1; }));
    EXPECT_EQ(tcp.Accepts(), 1);
}

TEST_F(SchemeIoFixture, ClosedSerialPortReadsItsSettingsAgain)
{
    rtu.SetRegisters(7, 5, {42});
    // With a bogus device path the read must load the COM4 section again, shown by DevicePath
    // becoming the slave's path.
    port.DevicePath = QStringLiteral("/nonexistent/tty");
    EXPECT_EQ(SchemeReadRegisterWords(serial(), reg(5), SettingsIniPath, words), SchemeIoResult::Done);
    EXPECT_EQ(words[0], 42);
    EXPECT_EQ(port.DevicePath, rtu.SlavePath());
}

TEST_F(SchemeIoFixture, FailedReads)
{
    using M = ModbusRigBase::Mode;
    struct Case {
        const char *name;
        M mode;
        int count;        // registers asked for (a text register's size)
        SchemeIoResult result;
        int requests;     // requests that reach the peer
    } cases[] = {
        {"exception", M::Exception, 1, SchemeIoResult::FailedTwice, 2},
        {"too few registers", M::Short, 2, SchemeIoResult::FailedTwice, 2},
        {"no answer", M::Silent, 1, SchemeIoResult::FailedTwice, 2},
        {"more than 125 registers", M::Answer, 126, SchemeIoResult::FailedTwice, 0},
    };
    tcp.SetRegisters(3, 10, {1, 2});
    rtu.SetRegisters(7, 10, {1, 2});
    // Each failure is tried twice, so two requests reach the peer; 126 registers is beyond the 125
    // a Modbus read may ask for and fails without any request, still reporting FailedTwice.
    for (const Case &c : cases) {
        for (bool ethernet_ : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ethernet_ ? " tcp" : " rtu"));
            ModbusRigBase &rig = ethernet_ ? static_cast<ModbusRigBase &>(tcp) : rtu;
            rig.SetMode(c.mode);
            SchemeRegisterData r = reg(10, RegText);
            r.Size = c.count;
            // Counts taken before the call let the waits check only this case's traffic.
            const int before = rig.Requests();
            const int closes = tcp.Closes();
            QString why;
            EXPECT_EQ(SchemeReadRegisterWords(ethernet_ ? ethernet() : serial(), r, SettingsIniPath, words, &why),
                      c.result);
            EXPECT_FALSE(why.isEmpty());
            EXPECT_TRUE(WaitUntil([&] { return rig.Requests() == before + c.requests; }));
            if (ethernet_) {  // closed after failed requests too
                EXPECT_TRUE(WaitUntil([&] { return tcp.Closes() == closes + 1; }));
            }
            // Answering is restored so the next case starts from a working peer.
            rig.SetMode(M::Answer);
        }
    }
}

TEST_F(SchemeIoFixture, NoLink)
{
    // Seven lines that must give NoLink: no port, simulated and file kinds, a TCP port nothing
    // listens on, an unparsable IP, TCP port 0 and serial address 300, outside the Modbus slave
    // range.
    SchemeDeviceLine noPort = serial();
    noPort.Port = nullptr;
    SchemeDeviceLine simulated = serial();
    simulated.Kind = ConnectKind::Simulated;
    SchemeDeviceLine file = serial();
    file.Kind = ConnectKind::File;
    const ClosedPort closed;
    SchemeDeviceLine closedTcp = ethernet(3, closed.Port());
    SchemeDeviceLine badIp = ethernet();
    badIp.Ip = "127.0.0.1.1.1.1.1.1";
    SchemeDeviceLine noTcpPort = ethernet();
    noTcpPort.TcpPort = 0;
    SchemeDeviceLine badAddress = serial(300);
    for (const SchemeDeviceLine &l : {noPort, simulated, file, closedTcp, badIp, noTcpPort, badAddress}) {
        SCOPED_TRACE(ConnectKindIndex(l.Kind.value()));
        QString why;
        EXPECT_EQ(SchemeReadRegisterWords(l, reg(1), SettingsIniPath, words, &why), SchemeIoResult::NoLink);
        EXPECT_FALSE(why.isEmpty());
        EXPECT_EQ(SchemeWriteRegisterValue(write(l, 1, RegUInt16, 5), SettingsIniPath), SchemeIoResult::NoLink);
    }
    // Neither peer saw a request, so each NoLink is decided before anything is sent.
    EXPECT_EQ(rtu.Requests(), 0);
    EXPECT_EQ(tcp.Requests(), 0);
}

TEST_F(SchemeIoFixture, WritesOverBothLines)
{
    for (bool ethernet_ : {false, true}) {
        SCOPED_TRACE(ethernet_ ? "tcp" : "rtu");
        ModbusRigBase &rig = ethernet_ ? static_cast<ModbusRigBase &>(tcp) : rtu;
        const SchemeDeviceLine line = ethernet_ ? ethernet() : serial();
        const int slave = line.Address;
        EXPECT_EQ(SchemeWriteRegisterValue(write(line, 20, RegUInt16, -1), SettingsIniPath), SchemeIoResult::Done);
        EXPECT_EQ(rig.Register(slave, 20), 0xFFFF);
        EXPECT_EQ(SchemeWriteRegisterValue(write(line, 30, RegText, 5, QStringLiteral("AB")), SettingsIniPath), SchemeIoResult::Done);
        const auto w = rig.Writes();
        // One entry per register written: the write at 20, then "AB" and its terminating zero at
        // 30, 31 and 32, one register per request.
        ASSERT_EQ(w.size(), 4u);
        EXPECT_EQ(w[1].address, 30);
        EXPECT_EQ(w[1].value, 0x0041);
        EXPECT_EQ(w[2].address, 31);
        EXPECT_EQ(w[2].value, 0x0042);
        EXPECT_EQ(w[3].address, 32);
        EXPECT_EQ(w[3].value, 0x0000);
        // A server refusing address + 1 stops the text there: tried twice, nothing after.
        rig.RefuseWritesAt(41);
        const int before = rig.Requests();
        QString why;
        EXPECT_EQ(SchemeWriteRegisterValue(write(line, 40, RegText, 0, QStringLiteral("xyz")), SettingsIniPath, &why),
                  SchemeIoResult::FailedTwice);
        EXPECT_TRUE(why.contains(QStringLiteral("41")));
        // Three requests: 'x' to 40, then the refused 41 twice; nothing goes to 42.
        EXPECT_TRUE(WaitUntil([&] { return rig.Requests() == before + 3; }));
        // Five writes are recorded, the one at 40 being the fifth.
        EXPECT_EQ(rig.Writes().size(), 5u);
        EXPECT_EQ(rig.Register(slave, 42), 0);
        rig.RefuseWritesAt(-1);
        // A text longer than 255 characters is refused before anything goes out.
        EXPECT_EQ(SchemeWriteRegisterValue(write(line, 50, RegText, 0, QString(256, QLatin1Char('a'))), SettingsIniPath,
                                           &why),
                  SchemeIoResult::Refused);
        // The request count is unchanged, so the long text was refused before any traffic.
        EXPECT_EQ(rig.Requests(), before + 3);
    }
    // Every Ethernet write had a connection of its own, closed after it (the refused one too).
    EXPECT_TRUE(WaitUntil([&] { return tcp.Closes() == 3; }));
    EXPECT_EQ(tcp.Accepts(), 3);
}

TEST_F(SchemeIoFixture, ReadPassByWidgetKind)
{
    // Registers 1 to 7 hold 150, a signed error code, 0, 7, an unsigned code, 3 and 12, one per
    // widget case below.
    tcp.SetRegisters(3, 1, {150, 0x7FF5, 0, 7, 0xFFF3, 3, 12});
    QLocale::setDefault(QLocale::c());
    SchemeReadPass pass;
    // Each read builds widget 9 on the TCP line with a working range of 0 to 100 and fills Regs in
    // order; an unlinked item makes no request.
    const auto read = [&](SchemeWidgetKind kind, std::vector<SchemeRegisterData> regs, bool linked = true) {
        SchemeReadItem item;
        item.Widget = 9;
        item.Kind = kind;
        item.Linked = linked;
        item.Line = ethernet();
        item.RangeHi = 100;
        item.RangeLo = 0;
        for (size_t i = 0; i < regs.size(); ++i)
            item.Regs[i] = regs[i];
        return pass.Read(item, SettingsIniPath);
    };
    using K = SchemeWidgetKind;
    SchemeShow s = read(K::Channel, {reg(1, RegInt16)});
    EXPECT_EQ(s.Text, QStringLiteral("150"));
    EXPECT_EQ(s.State[0], 0);  // above the working range
    s = read(K::Channel, {reg(2, RegInt16)});
    EXPECT_EQ(s.Text, QStringLiteral("Err.5"));
    EXPECT_EQ(s.State[0], 0);
    s = read(K::Sensor, {reg(2, RegInt16)});
    EXPECT_EQ(s.Text, QStringLiteral("Err.5"));
    EXPECT_EQ(s.State[0], 1);  // a sensor shows the code in its normal colours
    EXPECT_EQ(read(K::Switch1, {reg(3)}).State[0], 0);
    EXPECT_EQ(read(K::Led1, {reg(4)}).State[0], 1);
    EXPECT_EQ(read(K::Led2, {reg(5)}).State[0], -1);  // an error code shows not connected
    // The value 3 matches items {1, 3, 3} first at index 1; with no items, Led3 finds nothing and
    // shows -1.
    EXPECT_EQ(read(K::Switch2, {reg(6, RegEnum, {1, 3, 3})}).State[0], 1);
    EXPECT_EQ(read(K::Led3, {reg(6, RegEnum, {})}).State[0], -1);
    // A slider shows the register value itself, 12, and -1 for an error code.
    EXPECT_EQ(read(K::Slider, {reg(7)}).State[0], 12);
    EXPECT_EQ(read(K::Slider, {reg(5)}).State[0], -1);
    SchemeRegisterData missing;  // a fan part without its register
    // Fan parts: 3 is index 0 in {3}, the missing part is -1, and 0 is index 1 in {5, 0}.
    s = read(K::Fan, {reg(6, RegEnum, {3}), missing, reg(3, RegEnum, {5, 0})});
    EXPECT_EQ(s.State[0], 0);
    EXPECT_EQ(s.State[1], -1);
    EXPECT_EQ(s.State[2], 1);
    // Unbound widgets and a channel whose register the description lacks: no request.
    const int requests = tcp.Requests();
    s = read(K::Channel, {missing});
    EXPECT_EQ(s.State[0], -1);
    EXPECT_TRUE(s.Text.isEmpty());
    EXPECT_EQ(read(K::Sensor, {reg(1)}, false).State[0], -1);
    s = read(K::Fan, {reg(6), reg(6), reg(6)}, false);
    EXPECT_EQ(s.State[0] + s.State[1] + s.State[2], -3);
    EXPECT_EQ(tcp.Requests(), requests);
}

TEST_F(SchemeIoFixture, FailingReadIsLoggedOncePerReason)
{
    LogEvents = true;
    ASSERT_EQ(TheAppLog.OpenLog(), 1);
    SchemeReadPass pass;
    SchemeReadItem item;
    item.Kind = SchemeWidgetKind::Sensor;
    item.Linked = true;
    item.Line = ethernet();
    item.Regs[0] = reg(77);
    tcp.SetMode(ModbusRigBase::Mode::Exception);
    // Three identical failures in a row.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pass.Read(item, SettingsIniPath).State[0], -1);
    // A closed port gives a different reason, -1.
    const ClosedPort closed;
    item.Line.TcpPort = closed.Port();
    pass.Read(item, SettingsIniPath);
    // A successful read comes in between, then the exception fails once more.
    tcp.SetMode(ModbusRigBase::Mode::Answer);
    item.Line = ethernet();
    pass.Read(item, SettingsIniPath);
    tcp.SetMode(ModbusRigBase::Mode::Exception);
    pass.Read(item, SettingsIniPath);
    TheAppLog.Close();
    LogEvents = false;
    const QString text = log();
    // The three identical -2 failures are logged once, the closed port's -1 once, and the -2 after
    // the success again, giving two -2 lines.
    EXPECT_EQ(text.count(QStringLiteral("device \"TCP\": read of register 77 failed, result -2")), 2) << qPrintable(text);
    EXPECT_EQ(text.count(QStringLiteral("read of register 77 failed, result -1")), 1);
}
