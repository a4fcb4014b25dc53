// Direct device links over the port records and over Modbus TCP.

#include "tests/comm/PollingModel.h"
#include "tests/support/LineHolder.h"

#include <modbus/modbus.h>

// Each bad serial connection returns -1: silently when told not to show messages, and with one
// Error box holding the case's [MemoryReader] entry when told to. Both sides pass LangText the
// same default, so the comparison holds whether or not the language file has the key.
TEST_F(PollingFixture, SerialLinkFailuresShowTheirBoxes)
{
    // COM10's line is held by another program: it cannot be opened, as a missing one.
    PtyRtuSlave held;
    ASSERT_TRUE(held.Ok());
    // The pty's slave side stays locked while holder lives, so COM10 names a device that exists
    // but cannot be opened.
    LineHolder holder(held.SlavePath(), LineHolder::How::Lock);
    ASSERT_TRUE(holder.Ok());
    IniFile ini(SettingsIniPath);
    ini.WriteString("COM8", "Parity", "Mark");
    ini.WriteString("COM9", "Device", home.Root() + "missing-tty");
    ini.WriteString("COM10", "Device", held.SlavePath());
    ini.UpdateFile();
    struct Case {
        const char *connection;
        const char *box;
    };
    // COM and COM0 carry no usable port number; COM8 to COM10 use the sections written above.
    const Case cases[] = {
        {"COM", "MsgPortNumberError"},
        {"COM0", "MsgPortNumberError"},
        {"COM8", "MMsgPortContextError"},
        {"COM9", "MsgErrorOpeningPort"},
        {"COM10", "MsgErrorOpeningPort"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.connection);
        // A fresh device is made for each case, then pointed at the case's port name with no port
        // record, so OpenConnection has to resolve the name itself.
        KlDevice *d = device("COM1", 1, {{0, RegUInt16}});
        d->PortName = c.connection;
        d->ConnectionKind = ConnectKind::Serial;
        d->Port = nullptr;
        boxes.boxes.clear();
        EXPECT_EQ(d->OpenConnection(false), -1);
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(d->OpenConnection(true), -1);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Error);
        EXPECT_EQ(boxes.boxes[0].text, LangText("MemoryReader", c.box, "Мовний файл не знайдено"));
        EXPECT_EQ(d->ModbusContext, nullptr);
        // When a port record was attached, the failed open leaves it closed and without a context.
        if (d->Port) {
            EXPECT_FALSE(d->Port->Opened);
            EXPECT_EQ(d->Port->Context, nullptr);
        }
    }
}

TEST_F(PollingFixture, SerialLinkSharesTheRecordTheWorkerKeepsOpen)
{
    PtyRtuSlave rig(6);
    ASSERT_TRUE(rig.Ok());
    rig.SetRegisters(6, 0, {11, 12});
    port(2, rig.SlavePath());
    IniFile ini(SettingsIniPath);
    ini.WriteBool("COM2", "KeepPortOpen", true);
    ini.UpdateFile();
    KlDevice *d = device("COM2", 6, {{0, RegUInt16}, {1, RegUInt16}});
    pc->StartPolling();
    // A stored value for the second channel shows that the worker has polled the device and now
    // holds the port open.
    ASSERT_TRUE(WaitUntil([&] { return !logValues(d->Channels[1].get()).empty(); }));
    ASSERT_TRUE(d->Port->Opened);
    modbus_t *kept = d->Port->Context;
    ASSERT_EQ(d->OpenConnection(true), 0);
    EXPECT_EQ(d->ModbusContext, kept);  // no new context
    {
        LineDialogue line(d);
        uint16_t v[2] = {};
        ASSERT_EQ(modbus_read_registers(line.Context(), 0, 2, v), 2);
        EXPECT_EQ(v[1], 12);
    }
    d->CloseConnection();  // closes the port for the worker too
    EXPECT_FALSE(d->Port->Opened);
    EXPECT_EQ(d->Port->Context, nullptr);
    EXPECT_EQ(d->ModbusContext, nullptr);
    pc->StopPolling();
}

TEST_F(PollingFixture, EthernetAndSimulatedLinks)
{
    TcpModbusServer server;
    ASSERT_TRUE(server.Ok());
    server.SetRegisters(3, 5, {77});
    KlDevice *d = device("ETHERNET", 3, {{5, RegUInt16}});
    d->ETH_IP = "127.0.0.1";
    d->ETH_Port = QString::number(server.Port());
    ASSERT_EQ(d->OpenConnection(true), 0);
    ASSERT_NE(d->ModbusContext, nullptr);
    ASSERT_EQ(d->OpenConnection(true), 0);  // replaces the first context
    uint16_t v = 0;
    {
        LineDialogue line(d);
        ASSERT_EQ(modbus_read_registers(line.Context(), 5, 1, &v), 1);
    }
    EXPECT_EQ(v, 77);
    d->CloseConnection();
    EXPECT_EQ(d->ModbusContext, nullptr);
    // A local port that nothing listens on, so the TCP connect fails.
    const ClosedPort closed;
    d->ETH_Port = QString::number(closed.Port());
    EXPECT_EQ(d->OpenConnection(true), -1);
    EXPECT_TRUE(boxes.boxes.empty());  // Ethernet failures show nothing

    KlDevice *demo = device("DEMO", 4, {{0, RegUInt16}});
    // DEMO opens without any Modbus context, while FILE is refused.
    EXPECT_EQ(demo->OpenConnection(true), 0);
    EXPECT_EQ(demo->ModbusContext, nullptr);
    KlDevice *file = device("FILE", 5, {{0, RegUInt16}});
    EXPECT_EQ(file->OpenConnection(true), -1);
}
