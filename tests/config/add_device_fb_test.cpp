// Adding a device from the tree with what the new-device dialog gave: its row, its
// settings keys by connection kind, its channels' intervals and colours, its nodes under
// its domain's node, and its start when polling runs.

#include "config/NewDeviceAdd.h"
#include "tests/config/PanelFixture.h"

namespace {

struct AddDevice : PanelFixture {
    TNDAForm::Fields fields(ConnectKind kind)
    {
        TNDAForm::Fields f;
        f.ConnectType = kind;
        f.BusAddress = 9;
        f.TypeId = ModelTestDb::kTypeThreeChannels;
        f.Name = QStringLiteral("New 'one'");
        f.Description = QStringLiteral("added");
        f.Serial = QStringLiteral("S-9");
        f.RequestInterval = 45;
        f.WaitInterval = 700;
        f.Port = QStringLiteral("COM6");
        f.EthIp = QStringLiteral("10.0.0.9");
        f.EthPort = QStringLiteral("1502");
        f.FilePath = ImportDir + QStringLiteral("S-9.txt");
        f.FtpIp = QStringLiteral("127.0.0.1");
        f.FtpLogin = QStringLiteral("u");
        f.FtpPassword = QStringLiteral("p");
        f.FtpPath = QStringLiteral("GSM_LOGGER");
        return f;
    }
};

}  // namespace

TEST_F(AddDevice, KeysByConnectionKind)
{
    KlDomain *boiler = Domain(QStringLiteral("Boiler house"));
    // The number stored as "ConnectType" is the one every release reads.
    struct Case {
        ConnectKind kind;
        int stored;
        std::vector<const char *> present;
        std::vector<const char *> absent;
        int port;
    };
    const Case cases[] = {
        {ConnectKind::Serial, 0, {"COM_Port", "COM_Net"}, {"ETH_IP", "File_PathData", "FTP_IP"}, 6},
        {ConnectKind::Ethernet, 1, {"ETH_IP", "ETH_Port", "COM_Net"}, {"COM_Port", "File_PathData"}, 0},
        {ConnectKind::File, 2, {"File_PathData"}, {"COM_Net", "COM_Port", "ETH_IP"}, 0},
        {ConnectKind::Ftp, 3, {"FTP_IP", "FTP_Login", "FTP_Password", "FTP_Path"}, {"COM_Net", "File_PathData"}, 0},
        {ConnectKind::Simulated, 4, {}, {"COM_Net", "COM_Port", "ETH_IP", "File_PathData", "FTP_IP"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        KlDevice *d = AddNewDevice(host, boiler, fields(c.kind));
        ASSERT_TRUE(d);
        EXPECT_GT(d->DeviceIdx, 0);
        EXPECT_EQ(d->ConnectionKind, c.kind);
        EXPECT_EQ(d->NameShort, QStringLiteral("New 'one'"));
        EXPECT_EQ(d->PeriodRequest, 45);
        EXPECT_EQ(d->WaitInterval, 700);
        EXPECT_EQ(d->RsAddress, IsModbusLine(c.kind) ? 9 : 0);
        EXPECT_EQ(d->Port, &(*ports)[c.port]);
        IniFile ini(SettingsIniPath);
        EXPECT_EQ(ini.ReadInteger(d->SectionName(), "ConnectType", -1), c.stored);
        for (const char *k : c.present)
            EXPECT_TRUE(ini.ValueExists(d->SectionName(), QLatin1String(k))) << k;
        for (const char *k : c.absent)
            EXPECT_FALSE(ini.ValueExists(d->SectionName(), QLatin1String(k))) << k;
        // Every channel has a chart colour of its own.
        for (auto &ch : d->Channels) {
            const int colour = ini.ReadInteger(ch->SectionName(), "ColorChartCh", -1);
            EXPECT_GE(colour, 0);
            EXPECT_LE(colour & 0xFF, 254);
        }
        // The row holds what was typed; its connection text follows the kind.
        const auto row = ModelTestDb::ReadDeviceRow(d->DeviceIdx);
        EXPECT_EQ(row.factoryId, ModelTestDb::kTypeThreeChannels);
        EXPECT_EQ(row.domainId, boiler->DomainIdx);
        EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT NAME_SHORT FROM DEVICE WHERE DEVICE_IDX=?"), d->DeviceIdx),
                  QStringLiteral("New 'one'"));
    }
    IniFile ini(SettingsIniPath);
    KlDevice *net = dispatcher->Devices[dispatcher->Devices.size() - 4].get();
    EXPECT_EQ(ini.ReadString(net->SectionName(), "ETH_IP", QString()), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(net->ETH_Port, QStringLiteral("1502"));
}

TEST_F(AddDevice, NodesUnderItsDomainAndStartWhenPollingRuns)
{
    KlDomain *pump = Domain(QStringLiteral("Pump station"));
    host.polling = true;
    KlDevice *d = AddNewDevice(host, pump, fields(ConnectKind::Simulated));
    ASSERT_TRUE(d);
    // The domain's node, found or made, holds the device node; the device node its channels.
    ASSERT_TRUE(host.domainNodes.count(QStringLiteral("Pump station")));
    TreeNodeView *domainNode = host.domainNodes[QStringLiteral("Pump station")];
    ASSERT_TRUE(d->Node);
    EXPECT_EQ(host.addedUnder[0].first, domainNode);
    EXPECT_EQ(host.addedUnder[0].second, QStringLiteral("New 'one'"));
    int channelNodes = 0;
    for (const auto &[parent, text] : host.addedUnder)
        channelNodes += parent == d->Node ? 1 : 0;
    int visible = 0;
    for (auto &c : d->Channels)
        visible += c->GetHide() ? 0 : 1;
    EXPECT_EQ(channelNodes, visible);
    EXPECT_EQ(host.selected, d->Node);
    EXPECT_TRUE(host.selectedExpanded);
    EXPECT_TRUE(d->Requesting);
    EXPECT_EQ(d->State, 0);
    d->StopRequest();
}

TEST_F(AddDevice, ANewDeviceIsPolledAsAWholeAndItsChannelsKeepTheirIntervals)
{
    // A new device has no settings of its own yet: it is polled as a whole, so its
    // channels keep their own request intervals (they are copied only for a device
    // polled channel by channel).
    KlDevice *whole = AddNewDevice(host, Domain(QStringLiteral("Boiler house")), fields(ConnectKind::Simulated));
    ASSERT_TRUE(whole);
    ASSERT_TRUE(whole->MassRequest);
    for (auto &c : whole->Channels) {
        EXPECT_NE(c->RequestInterval, 45);
        IniFile ini(SettingsIniPath);
        EXPECT_TRUE(ini.ValueExists(c->SectionName(), "RequestInterval"));  // saved all the same
    }
}

TEST_F(AddDevice, ARefusedDeviceAddsNothing)
{
    const int rows = ModelTestDb::CountRows(QStringLiteral("DEVICE"));
    TNDAForm::Fields f = fields(ConnectKind::Simulated);
    f.TypeId = 0;
    EXPECT_EQ(AddNewDevice(host, Domain(QStringLiteral("Boiler house")), f), nullptr);
    EXPECT_EQ(AddNewDevice(host, nullptr, fields(ConnectKind::Simulated)), nullptr);
    EXPECT_EQ(ModelTestDb::CountRows(QStringLiteral("DEVICE")), rows);
    EXPECT_TRUE(host.addedUnder.empty());
}
