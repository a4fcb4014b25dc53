// The object model against real embedded Firebird databases in a temporary folder:
// loading a whole installation, saving and loading again, new rows, settings sections
// by key, removal while jobs are pending.

#include "core/Db.h"
#include "core/DbMaintenance.h"
#include "core/HistoryReader.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "core/RequestPhase.h"
#include "platform/IniFile.h"
#include "tests/core/ModelTestDb.h"
#include "tests/support/FakeNode.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <vector>

namespace {

// Port records stand in as addresses only; the model never looks inside them.
struct FakePorts {
    // Each byte's address serves as the port record for its number, so only port numbers 0 to 255
    // have a record; 256 bytes keep the addresses distinct and comparable.
    char records[256] = {};
    // Maps a port number to the address of its byte, or nullptr outside 0 to 255. The dispatcher's
    // PortRecord hook calls this, so a port such as COM300 gets no record and the load logs it.
    lCP *Record(int n) { return n >= 0 && n < 256 ? reinterpret_cast<lCP *>(&records[n]) : nullptr; }
    // Inverse of Record for addresses it returned: the byte offset of p within records, so
    // Number(Record(7)) is 7 and tests can compare a device's Port with a plain number.
    int Number(const lCP *p) const { return int(reinterpret_cast<const char *>(p) - records); }
};

// Each test gets its own temporary home, fake message boxes and fake ports. SetUp builds fresh
// test databases. The model objects are made by Build and torn down root first, then dispatcher,
// then the database connection.
struct ModelFixture : ::testing::Test {
    // Owns the temporary folder; Settings() and Log() read files inside it.
    TestHome home;
    // Answers the model's message boxes; the session test sets its answer before StartNewSession.
    FakeMessageBoxes boxes;
    // Backs the PortRecord hook that Build installs, so devices' Port pointers can be turned back
    // into numbers.
    FakePorts ports;
    // Tree nodes outlive the objects bound to them, as the shell's do.
    FakeNode domainNode, deviceNode, channelNode, hiddenNode;
    // Owns the devices; recreated by every Build, which leaves all earlier device pointers
    // dangling.
    std::unique_ptr<KlDispatcher> dispatcher;
    // Root domain whose Domains vector holds the loaded domains; resetting it also removes their
    // devices from the dispatcher, so it must go before the dispatcher.
    std::unique_ptr<KlDomain> root;
    // Read through the PollingRuns hook at call time, so a test can switch it on before
    // StartRequest without rebuilding.
    bool polling = false;

    void SetUp() override
    {
        // Points the program folders at the temporary home before anything below opens
        // DatabasePath, DescriptorsPath, SettingsIniPath or DataDir.
        SetupFolders(home.ProgramDir());
        // Closes a log left open by an earlier test, so Log.txt is written afresh under this home.
        TheAppLog.Close();
        // Turns event logging on, so load messages such as skipped rows reach Log.txt where the
        // tests look for them; TearDown turns it off again.
        LogEvents = true;
        // A fatal failure here skips the test body, since no test can run without both databases.
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath)) << "test databases";
        // Starts every test with default model services, so nothing one test installs leaks into
        // the next.
        TheModelServices = ModelServices{};
    }
    void TearDown() override
    {
        // Root first: destroying it removes its domains' devices from the dispatcher, which
        // therefore must still exist.
        root.reset();
        dispatcher.reset();
        // Several tests close the database themselves, so this closes it only if it is still
        // connected.
        if (TheDatabase.Connected())
            TheDatabase.Close();
        // Leaves default services and a closed, silent log behind for the next test, mirroring
        // SetUp.
        TheModelServices = ModelServices{};
        TheAppLog.Close();
        LogEvents = false;
    }

    // The main window's model building, without its tree.
    void Build()
    {
        // Drops any earlier model in the same order as TearDown, so a second Build reloads
        // everything from the database and the settings file. This is how the save-and-reload
        // tests see what was stored.
        root.reset();
        dispatcher.reset();
        dispatcher = std::make_unique<KlDispatcher>();
        // Port numbers read from device rows are resolved through FakePorts, giving addresses
        // Number can turn back into the number.
        dispatcher->Hooks.PortRecord = [this](int n) { return ports.Record(n); };
        // Captures this rather than the value, so later changes to polling are seen.
        dispatcher->Hooks.PollingRuns = [this] { return polling; };
        // The root domain has key 0 and blank names; loaded domains hang below it.
        root = std::make_unique<KlDomain>(0, QStringLiteral(" "), QStringLiteral(" "), 0);
        // Domains and their DOMAIN_<key> settings load before the devices, because each device is
        // tied to its domain by key and the tests compare those pointers.
        ASSERT_TRUE(root->LoadDomains());
        for (auto &d : root->Domains)
            d->LoadSettings();
        // Devices load against the root, so their Domain pointers refer to root->Domains entries.
        ASSERT_TRUE(dispatcher->LoadDevices(root.get()));
    }

    // Linear search for the first device with this short name, nullptr if none. The pointer
    // belongs to the dispatcher and is invalid after the next Build.
    KlDevice *DeviceByShortName(const QString &name) const
    {
        for (auto &d : dispatcher->Devices)
            if (d->NameShort == name)
                return d.get();
        return nullptr;
    }

    // The rows of a domain or a device deleted as the tree's command does, beside this
    // thread on the maintenance queue.
    static bool DeleteRows(TreeRowsDeletion::Kind kind, int key)
    {
        // The queue lives only for this call; WaitUntil below keeps it alive while the deletion
        // runs.
        MaintenanceQueue queue;
        // Both flags are set by the completion callback through the reference capture; ok stays
        // false unless the callback reports success.
        bool done = false, ok = false;
        // The deletion is described by kind and key alone; the two remaining fields are left
        // empty.
        SubmitTreeDeletion(queue, QStringLiteral("deletion"), {kind, key, {}, {}}, QStringLiteral("rows"),
                           [&](bool result, const QString &error) {
                               done = true;
                               ok = result;
                               EXPECT_TRUE(result) << error.toStdString();
                           });
        // Polls done for up to 120000 ms. The result is true only if the callback ran in time and
        // reported success; on a timeout it is false whatever ok holds.
        return WaitUntil([&] { return done; }, 120000) && ok;
    }

    // Reads the file afresh each call, so it reflects the latest save.
    QByteArray Settings() const { return home.ReadFile(SettingsIniPath); }
    // Reads Log.txt afresh each call; the answer-time test deletes the file between builds so
    // counts cover one load.
    QByteArray Log() const { return home.ReadFile(DataDir + QStringLiteral("Log.txt")); }
};

}  // namespace

// A full load from an installation filled by ModelTestDb: domain order and settings, device order,
// skipped rows and log lines, connection kinds and ports, channel names and units, and settings
// read from the ini sections.
TEST_F(ModelFixture, LoadsAWholeInstallation)
{
    // Writes the database rows and the settings sections; the returned keys let the loop below
    // tell the two domains apart.
    ModelTestDb::Installation inst = ModelTestDb::FillInstallation(SettingsIniPath);
    Build();

    ASSERT_EQ(root->Domains.size(), 2u);
    EXPECT_EQ(root->Domains[0]->Name, QStringLiteral("Boiler house"));  // TREE_ORDER order
    EXPECT_EQ(root->Domains[1]->Name, QStringLiteral("Pump station"));
    // This and the next two values come from the domain's settings section, not from its row.
    EXPECT_FALSE(root->Domains[1]->DoRequest);  // from DOMAIN_<key>
    EXPECT_EQ(root->Domains[1]->State, 4);
    EXPECT_EQ(root->Domains[1]->IntervalMeas, 3);

    // The row of a missing domain and the row of type 0 are skipped, the rest loads in
    // TREE_ORDER, each keeping its own (a save writes it back as it was).
    ASSERT_EQ(dispatcher->Devices.size(), 7u);
    // Devices keep their stored TREE_ORDER values, 10, 20, … 70 for indexes 0 to 6. This shows
    // both the load order and that each device keeps its own value.
    for (size_t i = 0; i < dispatcher->Devices.size(); ++i)
        EXPECT_EQ(dispatcher->Devices[i]->TreeOrder, 10 * int(i + 1));
    // The three log lines match the rows the load rejected or loaded partly: a skipped row, type
    // 999 without description, and COM300 without a port record.
    EXPECT_TRUE(Log().contains("skipped")) << Log().constData();
    EXPECT_TRUE(Log().contains("device type 999 has no description"));
    EXPECT_TRUE(Log().contains("port COM300 has no port record"));

    // Expected state of one device, looked up by short name: connection kind, port number via
    // FakePorts, channel count and State.
    struct Expect {
        const char *shortName;
        ConnectKind kind;
        int port;
        int channels;
        int state;
    };
    using K = ConnectKind;
    // Only Serial gets a port number (7). Far port keeps the Serial kind but port 0, since its
    // COM300 has no record. Unknown, with type 999, has no channels and State 4.
    const Expect expected[] = {
        {"Serial", K::Serial, 7, 3, 0},         {"Ethernet", K::Ethernet, 0, 3, 0}, {"Logger file", K::File, 0, 2, 0},
        {"Logger ftp", K::Ftp, 0, 2, 0},        {"Demo", K::Simulated, 0, 3, 0},    {"Unknown", K::Serial, 0, 0, 4},
        {"Far port", K::Serial, 0, 2, 0},
    };
    for (const auto &e : expected) {
        KlDevice *d = DeviceByShortName(QString::fromUtf8(e.shortName));
        ASSERT_NE(d, nullptr) << e.shortName;
        EXPECT_EQ(d->ConnectionKind, e.kind) << e.shortName;
        EXPECT_EQ(ports.Number(d->Port), e.port) << e.shortName;
        EXPECT_EQ(d->ChannelCount(), e.channels) << e.shortName;
        EXPECT_EQ(d->State, e.state) << e.shortName;
        // Each device's Domain pointer is the loaded domain whose key matches its DomainId.
        EXPECT_EQ(d->Domain, d->DomainId == inst.boilerId ? root->Domains[0].get() : root->Domains[1].get());
    }

    KlDevice *serial = DeviceByShortName(QStringLiteral("Serial"));
    EXPECT_EQ(serial->PortName, QStringLiteral("COM7"));
    // ComPortNumber is parsed from PortName "COM7", giving 7.
    EXPECT_EQ(serial->ComPortNumber(), 7);
    EXPECT_EQ(serial->RsAddress, 17);
    EXPECT_EQ(serial->PeriodRequest, 30);
    // Countdown starts at the request period, 30.
    EXPECT_EQ(serial->Countdown, 30);
    EXPECT_EQ(serial->FactoryNumb, QStringLiteral("SN-1"));  // CHAR column without its padding
    EXPECT_EQ(serial->DomainName, QStringLiteral("Boiler house"));
    EXPECT_EQ(serial->WaitInterval, 750);        // DEVICE_<key>
    EXPECT_FALSE(serial->MassRequest);
    EXPECT_EQ(serial->ETH_IP, QStringLiteral("10.0.0.5"));  // blanks removed

    // Channel names: the row's, else the set's, else "CH n"; hidden by ChHide_ and Hide.
    EXPECT_EQ(serial->GetChannel(0)->GetName(), QStringLiteral("Supply temperature"));
    // Channel 2 takes its name from the set; channel 3 has neither name and falls back to "CH 3",
    // numbered from 1 although indexed from 0.
    EXPECT_EQ(serial->GetChannel(1)->GetName(), QStringLiteral("Pressure set"));
    EXPECT_EQ(serial->GetChannel(2)->GetName(), QStringLiteral("CH 3"));
    // Register addresses come from the loaded channel data.
    EXPECT_EQ(serial->GetChannel(0)->RegisterAddress, 100);
    EXPECT_EQ(serial->GetChannel(1)->RegisterAddress, 102);
    EXPECT_TRUE(serial->GetChannel(1)->Hide);
    EXPECT_FALSE(serial->GetChannel(2)->Hide);  // ChHide_ keys are read before the channels exist
    // GetChannel gives nullptr for an index outside 0 to ChannelCount() - 1, on both sides.
    EXPECT_EQ(serial->GetChannel(3), nullptr);
    EXPECT_EQ(serial->GetChannel(-1), nullptr);

    // Unit, description and working range come from the channel's row and its unit row;
    // RequestInterval and SaveToDB come from its settings section.
    KlChannel *temp = serial->GetChannel(0);
    EXPECT_EQ(temp->GetMeasureUnit(), QStringLiteral("°C"));
    EXPECT_EQ(temp->GetMeasureUnitDscr(), QStringLiteral("Температура"));
    EXPECT_FLOAT_EQ(temp->WorkingRangeHi, 150.0f);
    EXPECT_FLOAT_EQ(temp->WorkingRangeLo, -20.5f);
    EXPECT_EQ(temp->RequestInterval, 15);  // CHANNEL_<key>
    EXPECT_FALSE(temp->SaveToDB);
    EXPECT_EQ(temp->LastMeasuredValue, 0.0);  // never read back

    KlDevice *ethernet = DeviceByShortName(QStringLiteral("Ethernet"));
    // Port "502" and WaitInterval 500 are the values this device gets; 500 is also what an unsaved
    // device gets below.
    EXPECT_EQ(ethernet->ETH_IP, QStringLiteral("192.168.1.100"));  // fixed default
    EXPECT_EQ(ethernet->ETH_Port, QStringLiteral("502"));
    EXPECT_EQ(ethernet->WaitInterval, 500);
    EXPECT_FLOAT_EQ(ethernet->WorkRangeHi, 500.0f);
    EXPECT_TRUE(ethernet->DoRequest);

    // A device of unknown type loads with requests off but keeps type id 999, so a save does not
    // lose it.
    KlDevice *unknown = DeviceByShortName(QStringLiteral("Unknown"));
    EXPECT_FALSE(unknown->DoRequest);
    EXPECT_EQ(unknown->FactoryId(), 999);  // keeps its type id
}

// Changes a device, one of its channels and a domain, saves each by its own call, then rebuilds
// and expects every value back.
TEST_F(ModelFixture, SaveAndLoadAgainGivesTheSameModel)
{
    ModelTestDb::FillInstallation(SettingsIniPath);
    Build();
    KlDevice *serial = DeviceByShortName(QStringLiteral("Serial"));
    serial->SetShortName(QStringLiteral("Boiler 'A'"));  // a quote travels as data
    serial->SetDescription(QStringLiteral("east wall"));
    serial->PeriodRequest = 45;
    serial->WaitInterval = 900;
    serial->AlarmEmail = QStringLiteral("ops@example.org");
    // The range goes through its setter and the port through SetConnection; both must be stored by
    // SaveSettings below.
    serial->SetWorkRangeHi(12.5f);
    serial->SetConnection(QStringLiteral("COM12"));
    // The device is saved before its channel, and both must succeed.
    ASSERT_TRUE(serial->SaveSettings());
    KlChannel *ch = serial->GetChannel(2);
    // A name with a semicolon and SQL words must come back unchanged, so it has to travel as a
    // bound value.
    ch->SetName(QStringLiteral("Return; DROP TABLE LOG"));
    ch->SetMeasureUnit(QStringLiteral("kPa"));
    ch->SetMeasureUnitDscr(QStringLiteral("Давление"));
    ch->WorkingRangeHi = 12.5f;
    ch->Accuracy = 0.1f;
    ch->MonitorNet = true;
    ch->Interval = 6;
    // A fixed date and time, compared to the second after the reload.
    ch->LastRequestTime = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    ASSERT_TRUE(ch->SaveSettings());  // a new row for the channel
    // A channel that had no row now has a nonzero key, which names its settings section.
    EXPECT_NE(ch->ChannelIdx, 0);
    // Kept as a number because Build frees the device; it is looked up again by key.
    const int serialKey = serial->DeviceIdx;
    KlDomain *pump = root->Domains[1].get();
    pump->SetName(QStringLiteral("Pump station 2"));
    pump->Interval = 9;
    // The domain's name lives in its row and its Interval in its settings section, so both the
    // database update and SaveSettings are needed.
    ASSERT_TRUE(TheDatabase.UpdateDomain(pump));
    ASSERT_TRUE(pump->SaveSettings());

    // Rebuild; every pointer taken above is now dangling and is fetched again.
    Build();
    serial = dispatcher->FindDeviceByKey(serialKey);
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->NameShort, QStringLiteral("Boiler 'A'"));
    EXPECT_EQ(serial->Description, QStringLiteral("east wall"));
    EXPECT_EQ(serial->PeriodRequest, 45);
    EXPECT_EQ(serial->WaitInterval, 900);
    EXPECT_EQ(serial->AlarmEmail, QStringLiteral("ops@example.org"));
    EXPECT_FLOAT_EQ(serial->WorkRangeHi, 12.5f);
    EXPECT_EQ(serial->PortName, QStringLiteral("COM12"));
    // Reloaded PortName "COM12" resolves to port record 12.
    EXPECT_EQ(ports.Number(serial->Port), 12);
    ch = serial->GetChannel(2);
    EXPECT_EQ(ch->GetName(), QStringLiteral("Return; DROP TABLE LOG"));
    EXPECT_EQ(ch->GetMeasureUnit(), QStringLiteral("kPa"));
    // The kind index follows the unit description set above. The same description gives k = 3 in
    // the channel image formula tested later.
    EXPECT_EQ(ch->KindIndex(), 3);
    EXPECT_FLOAT_EQ(ch->WorkingRangeHi, 12.5f);
    EXPECT_FLOAT_EQ(ch->Accuracy, 0.1f);
    EXPECT_TRUE(ch->MonitorNet);
    EXPECT_EQ(ch->Interval, 6);
    EXPECT_EQ(ch->LastRequestTime, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    EXPECT_EQ(root->Domains[1]->Name, QStringLiteral("Pump station 2"));
    EXPECT_EQ(root->Domains[1]->Interval, 9);
}

// Adding a device inserts its row with type, domain, channel count, type name and bus address.
// Invalid types and a closed database add nothing, and no settings ever go to key 0 sections.
TEST_F(ModelFixture, NewDeviceGetsItsRowWithTypeAndNeverUsesSectionZero)
{
    ModelTestDb::FillInstallation(SettingsIniPath);
    Build();
    KlDomain *boiler = root->Domains[0].get();

    // Types 0 and INT_MAX have no description, so AddDevice returns nullptr. The count is taken
    // only after these calls, which shows they added nothing.
    EXPECT_EQ(dispatcher->AddDevice(0, 0, 1, boiler, true), nullptr);
    EXPECT_EQ(dispatcher->AddDevice(0, INT_MAX, 1, boiler, true), nullptr);
    const size_t before = dispatcher->Devices.size();

    // The third argument, 5, turns up as the row's bus address below.
    KlDevice *d = dispatcher->AddDevice(0, ModelTestDb::kTypeThreeChannels, 5, boiler, true);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dispatcher->Devices.size(), before + 1);
    // A nonzero key shows the row was inserted before the device joined the model.
    EXPECT_NE(d->DeviceIdx, 0);
    EXPECT_EQ(d->ChannelCount(), 3);

    // Reads the stored row straight from the database, independent of the model.
    ModelTestDb::DeviceRow row = ModelTestDb::ReadDeviceRow(d->DeviceIdx);
    EXPECT_EQ(row.factoryId, ModelTestDb::kTypeThreeChannels);
    EXPECT_EQ(row.domainId, boiler->DomainIdx);
    EXPECT_EQ(row.numbChannel, 3);
    // The stored name is the type's description name.
    EXPECT_EQ(row.name, QStringLiteral("Three-channel meter"));
    EXPECT_EQ(row.rsAddress, 5);

    // Channels of the new device have no rows yet; saving one gives it a key first.
    d->GetChannel(0)->Hide = true;
    EXPECT_TRUE(d->SaveHiddenChannels());
    // Saving a channel without a row first gets it a key, so its section is never CHANNEL_0.
    ASSERT_TRUE(d->GetChannel(1)->SaveSettings());
    ASSERT_TRUE(d->SaveSettings());
    // A fresh IniFile reads what the saves above wrote to disk.
    const IniFile ini(SettingsIniPath);
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("DEVICE_0")));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("CHANNEL_0")));
    EXPECT_TRUE(ini.SectionExists(d->SectionName()));
    EXPECT_TRUE(ini.SectionExists(d->GetChannel(1)->SectionName()));

    // A device that cannot get a row stays out of the model.
    TheDatabase.Close();
    EXPECT_EQ(dispatcher->AddDevice(0, ModelTestDb::kTypeThreeChannels, 6, boiler, true), nullptr);
    EXPECT_EQ(dispatcher->Devices.size(), before + 1);
    const IniFile after(SettingsIniPath);
    EXPECT_FALSE(after.SectionExists(QStringLiteral("DEVICE_0")));
}

// Objects with key 0 must ignore sections named for key 0 when built, and must write nothing there
// when a save fails.
TEST_F(ModelFixture, UnsavedObjectsNeitherReadNorWriteSectionZero)
{
    // Section-zero values that differ from the defaults, so reading them would show below:
    // WaitInterval 1, DoRequest 0, RequestInterval 1, Hide 1.
    home.WriteFile(SettingsIniPath, "[DEVICE_0]\nWaitInterval=1\nDoRequest=0\n[CHANNEL_0]\nRequestInterval=1\nHide=1\n");
    ModelTestDb::FillInstallation(QString());
    Build();
    // Built directly with key 0, so it reads no row and no section.
    KlDevice d(0, ModelTestDb::kTypeThreeChannels, 1, root->Domains[0].get(), false);
    EXPECT_EQ(d.DeviceIdx, 0);
    // Default 500 rather than the stored 1; DoRequest stays true despite DoRequest=0.
    EXPECT_EQ(d.WaitInterval, 500);
    EXPECT_TRUE(d.DoRequest);
    ASSERT_EQ(d.ChannelCount(), 3);
    // Default 60 rather than the stored 1; Hide stays false despite Hide=1.
    EXPECT_EQ(d.GetChannel(0)->RequestInterval, 60);
    EXPECT_FALSE(d.GetChannel(0)->Hide);

    TheDatabase.Close();  // no row can be written now
    // Every save fails without a row to write, and the device keeps key 0.
    EXPECT_FALSE(d.SaveSettings());
    EXPECT_FALSE(d.SaveHiddenChannels());
    EXPECT_FALSE(d.GetChannel(0)->SaveSettings());
    EXPECT_EQ(d.DeviceIdx, 0);
    const IniFile ini(SettingsIniPath);
    // Each zero section still holds exactly its two hand-written keys, so the failed saves wrote
    // nothing there.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("DEVICE_0")).size(), 2);
    EXPECT_EQ(ini.ReadSection(QStringLiteral("CHANNEL_0")).size(), 2);
}

// A domain added and renamed in both model and database survives a reload with its two devices.
// Removing it unbinds every tree node and drops its devices from the model and from handle lookup;
// deleting its rows keeps it gone after the next load.
TEST_F(ModelFixture, DomainsAddRenameDeleteWithTheirDevices)
{
    ModelTestDb::FillInstallation(SettingsIniPath);
    Build();
    const size_t devicesBefore = dispatcher->Devices.size();

    // AddDomain only adds to the model; TheDatabase.AddDomain inserts the row and gives the key.
    KlDomain *added = root->AddDomain(0, QStringLiteral("New 'site'"), QStringLiteral("d"), 2);
    ASSERT_TRUE(TheDatabase.AddDomain(added));
    EXPECT_NE(added->DomainIdx, 0);
    const int key = added->DomainIdx;
    EXPECT_EQ(root->FindDomain(key), added);
    // Key 0 finds nothing.
    EXPECT_EQ(root->FindDomain(0), nullptr);
    added->SetName(QStringLiteral("Renamed"));
    ASSERT_TRUE(TheDatabase.UpdateDomain(added));

    // Two devices of different types under the new domain; both must disappear with it.
    KlDevice *a = dispatcher->AddDevice(0, ModelTestDb::kTypeThreeChannels, 1, added, true);
    KlDevice *b = dispatcher->AddDevice(0, ModelTestDb::kTypeTwoChannels, 2, added, true);
    ASSERT_TRUE(a && b);
    // These bindings are dropped by the Build below; the nodes outlive the freed objects and are
    // bound again after the reload.
    added->BindNode(&domainNode);
    a->BindNode(&deviceNode);
    a->GetChannel(0)->BindNode(&channelNode);

    // Reload: the renamed domain and its two devices come back from the database.
    Build();
    ASSERT_NE(root->FindDomain(key), nullptr);
    EXPECT_EQ(root->FindDomain(key)->Name, QStringLiteral("Renamed"));
    EXPECT_EQ(dispatcher->DevicesOf(root->FindDomain(key)).size(), 2u);

    added = root->FindDomain(key);
    added->BindNode(&domainNode);
    a = dispatcher->DevicesOf(added)[0];
    a->BindNode(&deviceNode);
    a->GetChannel(0)->BindNode(&channelNode);
    // Saved so lookup by handle can be checked after the device is gone.
    const uint64_t handleA = a->Handle;
    // The first removal succeeds; a second one finds no domain with this key and returns false.
    EXPECT_TRUE(root->RemoveDomain(key));
    EXPECT_FALSE(root->RemoveDomain(key));
    // Back to the count before the two devices were added, so both went with the domain.
    EXPECT_EQ(dispatcher->Devices.size(), devicesBefore);
    // Every node bound to the domain, its device or the channel now holds no object.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(deviceNode.object));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(channelNode.object));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(domainNode.object));
    EXPECT_EQ(dispatcher->FindDevice(handleA), nullptr);
    for (const auto &d : dispatcher->Devices)  // the rest still found after removals from the middle
        EXPECT_EQ(dispatcher->FindDevice(d->Handle), d.get());
    // RemoveDomain changed only the model; the rows go here, as the reload below confirms.
    ASSERT_TRUE(DeleteRows(TreeRowsDeletion::Kind::Domain, key));

    Build();
    EXPECT_EQ(root->FindDomain(key), nullptr);
    EXPECT_EQ(dispatcher->Devices.size(), devicesBefore);
}

// A device with pending jobs is unbound and unfindable after removal but stays parked, with
// readable fields, until its jobs reach zero. Removing a domain parks its busy device the same
// way.
TEST_F(ModelFixture, RemovalWaitsForPendingJobs)
{
    ModelTestDb::FillInstallation(SettingsIniPath);
    Build();
    KlDevice *serial = DeviceByShortName(QStringLiteral("Serial"));
    KlDevice *demo = DeviceByShortName(QStringLiteral("Demo"));
    const uint64_t serialHandle = serial->Handle;
    const int serialKey = serial->DeviceIdx;
    EXPECT_EQ(dispatcher->FindDevice(serialHandle), serial);

    serial->PendingJobs = 1;  // a job for it waits in a ring
    FakeNode &node = deviceNode;
    serial->BindNode(&node);
    // The first removal succeeds; the second finds no device with this key.
    ASSERT_TRUE(dispatcher->RemoveDevice(serialKey));
    EXPECT_FALSE(dispatcher->RemoveDevice(serialKey));
    EXPECT_EQ(dispatcher->FindDevice(serialHandle), nullptr);  // hand-overs find it gone
    // With PendingJobs 1 the device is parked instead of freed, so the pointer serial stays valid
    // for now.
    EXPECT_EQ(dispatcher->ParkedCount(), 1);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(node.object));
    // The worker may still read its connection fields.
    EXPECT_EQ(serial->PortName, QStringLiteral("COM7"));
    // The parked device no longer points at its domain.
    EXPECT_EQ(serial->Domain, nullptr);
    // ReleaseParked returns how many devices stay parked: 1 while the job is pending, 0 once
    // PendingJobs is 0. The second call frees serial, so it must not be used after that.
    EXPECT_EQ(dispatcher->ReleaseParked(), 1);
    serial->PendingJobs = 0;
    EXPECT_EQ(dispatcher->ReleaseParked(), 0);
    // The tree command's rows: its channels go with it.
    ASSERT_TRUE(DeleteRows(TreeRowsDeletion::Kind::Device, serialKey));
    // factoryId -1 is what ReadDeviceRow gives when no row exists.
    EXPECT_EQ(ModelTestDb::ReadDeviceRow(serialKey).factoryId, -1);
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT COUNT(*) FROM CHANNELS WHERE DEVICE_ID=?"), serialKey), QStringLiteral("0"));

    // A domain whose device is busy: the device is parked, not left pointing at it.
    KlDomain *domain = demo->Domain;
    // Two pending jobs, so removing the domain must park demo.
    demo->PendingJobs = 2;
    const int domainKey = domain->DomainIdx;
    EXPECT_TRUE(root->RemoveDomain(domainKey));
    // One parked device again, since serial was freed above.
    EXPECT_EQ(dispatcher->ParkedCount(), 1);
    EXPECT_EQ(demo->Domain, nullptr);
    // No remaining device refers to the removed domain's key.
    for (auto &d : dispatcher->Devices)
        EXPECT_NE(d->DomainId, domainKey);
    // With true it returns 0 although demo still counts 2 jobs, so the argument releases parked
    // devices regardless of their count.
    EXPECT_EQ(dispatcher->ReleaseParked(true), 0);
}

// Request switches and the way domains, devices and channels paint their tree nodes: images from
// state and kind, bold and cut marks, the node text, and hidden channels ignoring state.
TEST_F(ModelFixture, RequestSwitchesAndNodePainting)
{
    ModelTestDb::FillInstallation(SettingsIniPath);
    Build();
    KlDevice *serial = DeviceByShortName(QStringLiteral("Serial"));
    KlDomain *boiler = serial->Domain;
    FakeNode &chNode = channelNode;
    boiler->BindNode(&domainNode);
    serial->BindNode(&deviceNode);
    EXPECT_EQ(std::get<KlDevice *>(deviceNode.object), serial);
    // A device's image is its State + 2; State 1 below gives 3.
    EXPECT_EQ(deviceNode.image, serial->State + 2);

    // State 0 paints the domain with image 1, in bold, not cut.
    boiler->SetState(0);
    EXPECT_EQ(domainNode.image, 1);
    EXPECT_TRUE(domainNode.bold);
    EXPECT_FALSE(domainNode.cut);

    // Set before StartRequest, so the PollingRuns hook reports that polling runs.
    polling = true;
    serial->SetMassRequest(true);
    serial->StartRequest();
    EXPECT_TRUE(serial->RequestTimer->isActive());
    EXPECT_TRUE(serial->Requesting);
    boiler->SetDoRequest(false);  // stops the devices of the domain
    EXPECT_FALSE(serial->RequestTimer->isActive());
    // Stopping requests leaves the domain image as it was but marks the node cut.
    EXPECT_EQ(domainNode.image, 1);
    EXPECT_TRUE(domainNode.cut);
    serial->SetState(1);
    EXPECT_EQ(deviceNode.image, 3);
    EXPECT_TRUE(deviceNode.cut);  // its domain does not poll

    // Channel images: 7 + 3k + offset; hidden channels are neither stored nor painted.
    KlChannel *ch = serial->GetChannel(2);
    ch->BindNode(&chNode);
    // This description gives kind k = 3, so the base image is 7 + 3·3 = 16.
    ch->SetMeasureUnitDscr(QStringLiteral("Давление"));
    // Offsets from base 16: state 1 → +0, state 0 → +1, states 2 and 3 → +2, state 4 → +3.
    const std::pair<int, int> states[] = {{1, 16}, {0, 17}, {2, 18}, {3, 18}, {4, 19}};
    for (auto [state, image] : states) {
        ch->SetState(state);
        EXPECT_EQ(chNode.image, image) << state;
    }
    // State 9 is stored but has no image, so the node keeps 19.
    ch->SetState(9);
    EXPECT_EQ(ch->State, 9);
    EXPECT_EQ(chNode.image, 19);  // unchanged
    // An unknown description with state 1 gives 34, which is k = 9 in the same formula.
    ch->SetMeasureUnitDscr(QStringLiteral("no such kind"));
    ch->SetState(1);
    EXPECT_EQ(chNode.image, 34);
    // The node text is the name followed by StatusText: "P" + " ¤ 5".
    ch->StatusText = QStringLiteral(" ¤ 5");
    ch->SetName(QStringLiteral("P"));
    EXPECT_EQ(chNode.text, QStringLiteral("P ¤ 5"));
    // Channel index 1 is hidden by its settings, as checked in the first test.
    KlChannel *hidden = serial->GetChannel(1);
    hidden->BindNode(&hiddenNode);
    const int hiddenState = hidden->State;
    // SetState on a hidden channel leaves State unchanged.
    hidden->SetState(2);
    EXPECT_EQ(hidden->State, hiddenState);
}

namespace {

// Largest distance between neighbouring first ticks, round the period's end.
int LargestGap(std::vector<int> phases, int periodMs)
{
    std::sort(phases.begin(), phases.end());
    int gap = phases.front() + periodMs - phases.back();
    for (size_t i = 1; i < phases.size(); ++i)
        gap = std::max(gap, phases[i] - phases[i - 1]);
    return gap;
}

// Evenly spread: no gap much wider than the period shared out (golden-ratio steps keep it
// under 2.62 shares), and never finer than a millisecond.
int GapBound(int count, int periodMs) { return std::max(int(2.7 * periodMs / count) + 1, 2); }

}  // namespace

// RequestPhaseMs for runs of consecutive handles from various starts: each phase lies in 1 to
// periodMs and no gap between neighbouring phases exceeds GapBound.
TEST(RequestPhase, ConsecutiveHandlesSpreadOverThePeriod)
{
    // count consecutive handles starting at firstHandle, spread over periodMs.
    struct Case {
        int count;
        uint64_t firstHandle;
        int periodMs;
    } cases[] = {{2, 1, 1000}, {8, 5, 1000}, {100, 1, 1000}, {1250, 1, 1000}, {1250, 777, 1000},
                 {5000, 3, 1000}, {40, 9, 60000}, {1000, 1, 60000}};
    for (const Case &c : cases) {
        std::vector<int> phases;
        // Handles firstHandle to firstHandle + count - 1, as a dispatcher hands them out one after
        // another.
        for (uint64_t h = c.firstHandle; h < c.firstHandle + uint64_t(c.count); ++h) {
            const int ms = RequestPhaseMs(h, c.periodMs);
            // A phase is never 0 and never beyond the period.
            ASSERT_GE(ms, 1) << h;
            ASSERT_LE(ms, c.periodMs) << h;
            phases.push_back(ms);
        }
        EXPECT_LE(LargestGap(phases, c.periodMs), GapBound(c.count, c.periodMs))
            << c.count << " devices from handle " << c.firstHandle << " over " << c.periodMs << " ms";
    }
}

// The devices' request timers as started: the first tick comes at the device's own place in
// the period, every later one a whole period after the last (no restart that would move it),
// and a stop and start puts the device back on the same place.
TEST_F(ModelFixture, DeviceRequestTicksAreSpreadOverThePeriod)
{
    // Adds groups of 1, 7, 60 and 300 devices, starts each one's timer and checks its first
    // interval, later ticks, and restart after a stop.
    ModelTestDb::FillInstallation(SettingsIniPath);
    Build();
    KlDomain *domain = DeviceByShortName(QStringLiteral("Serial"))->Domain;
    int ticks = 0;
    // Counts every tick that reaches the hook; reset before each device.
    dispatcher->Hooks.DeviceRequestTick = [&ticks](KlDevice &) { ++ticks; };
    polling = true;
    // Distinct bus addresses across all groups: 368 devices from 100, ending at 467.
    uint16_t address = 100;
    // Devices from earlier groups stay in the model, so each group continues with later handles.
    for (int count : {1, 7, 60, 300}) {
        std::vector<KlDevice *> devices;
        for (int i = 0; i < count; ++i)
            devices.push_back(dispatcher->AddDevice(0, ModelTestDb::kTypeThreeChannels, address++, domain, false));
        std::vector<int> phases;
        for (KlDevice *d : devices) {
            ASSERT_NE(d, nullptr);
            d->SetMassRequest(true);
            d->StartRequest();
            QTimer &t = *d->RequestTimer;
            ASSERT_TRUE(t.isActive());
            // A precise, repeating timer; its first interval is the device's phase.
            EXPECT_EQ(t.timerType(), Qt::PreciseTimer);
            EXPECT_FALSE(t.isSingleShot());
            EXPECT_EQ(t.interval(), RequestPhaseMs(d->Handle, kRequestTickMs));
            phases.push_back(t.interval());
        }
        // A single phase makes LargestGap just the period, so there is nothing to check.
        if (count > 1) {
            EXPECT_LE(LargestGap(phases, kRequestTickMs), GapBound(count, kRequestTickMs)) << count << " devices";
        }
        for (KlDevice *d : devices) {
            QTimer &t = *d->RequestTimer;
            const int phase = t.interval();
            ticks = 0;
            // The first tick switches the interval to the whole period and the timer keeps
            // running.
            d->OnRequestTimer();
            EXPECT_EQ(t.interval(), kRequestTickMs);
            EXPECT_TRUE(t.isActive());
            // The timer id is kept so the later ticks can be shown not to restart the timer.
            const int id = t.timerId();
            d->OnRequestTimer();
            d->OnRequestTimer();
            // One hook call for each of the three OnRequestTimer calls.
            EXPECT_EQ(ticks, 3);
            EXPECT_EQ(t.timerId(), id) << "a later tick restarted the timer";
            EXPECT_EQ(t.interval(), kRequestTickMs);
            // Stopping and starting again goes back to the phase, not to the whole period.
            d->StopRequest();
            EXPECT_FALSE(t.isActive());
            d->StartRequest();
            EXPECT_TRUE(t.isActive());
            EXPECT_EQ(t.interval(), phase);
            d->StopRequest();
        }
    }
}

// Channel rows, unit rows and history. The lowest TREE_ORDER wins among duplicate rows, a new unit
// pair adds one MEASURE_UNIT row while a known pair adds none, history queries fill the count and
// newest value, and the point collection bounds its deletions.
TEST_F(ModelFixture, ChannelRowsUnitsAndHistory)
{
    ModelTestDb::FillInstallation(SettingsIniPath);
    Build();
    KlDevice *demo = DeviceByShortName(QStringLiteral("Demo"));
    KlChannel *ch = demo->GetChannel(0);
    // Two rows for one device and number: the lowest TREE_ORDER wins.
    EXPECT_EQ(ch->GetName(), QStringLiteral("First by order"));

    // Counted before the saves so the new unit pair can be told apart.
    const int unitsBefore = ModelTestDb::CountRows(QStringLiteral("MEASURE_UNIT"));
    ch->SetMeasureUnit(QStringLiteral("m3/h"));
    ch->SetMeasureUnitDscr(QStringLiteral("Расход"));
    ASSERT_TRUE(ch->SaveSettings());
    // The new pair m3/h with its description inserted exactly one row.
    EXPECT_EQ(ModelTestDb::CountRows(QStringLiteral("MEASURE_UNIT")), unitsBefore + 1);
    ASSERT_TRUE(demo->GetChannel(1)->SaveSettings());  // its unit pair exists already
    // The same pair on another channel reuses that row, so the count stays one above the start.
    demo->GetChannel(1)->SetMeasureUnit(QStringLiteral("m3/h"));
    demo->GetChannel(1)->SetMeasureUnitDscr(QStringLiteral("Расход"));
    ASSERT_TRUE(demo->GetChannel(1)->SaveSettings());
    EXPECT_EQ(ModelTestDb::CountRows(QStringLiteral("MEASURE_UNIT")), unitsBefore + 1);

    // History: the newest row first.
    ModelTestDb::AddLogRows(ch->ChannelIdx, {{QDateTime(QDate(2026, 1, 1), QTime(1, 0)), 1.5},
                                             {QDateTime(QDate(2026, 1, 1), QTime(2, 0)), 2.5}});
    // DESC order puts the newest row first, and that row fills LastDbValue and LastDbTime.
    ch->SetQueryText(QStringLiteral("SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID=%1 ORDER BY LOG_TIME DESC")
                         .arg(ch->ChannelIdx));
    ch->OpenHistoryQuery();
    // HistoryCount counts the rows as a double: 2.
    EXPECT_EQ(ch->HistoryCount, 2.0);
    EXPECT_EQ(ch->LastDbValue, 2.5);
    EXPECT_EQ(ch->LastDbTime, QDateTime(QDate(2026, 1, 1), QTime(2, 0)));
    EXPECT_EQ(ch->GetQuery().size(), 2u);
    // CloseQuery empties what GetQuery returns.
    ch->CloseQuery();
    EXPECT_TRUE(ch->GetQuery().empty());

    // Invalid SQL leaves count and value at 0 rather than failing the call.
    ch->SetQueryText(QStringLiteral("SELECT nonsense"));
    ch->OpenHistoryQuery();
    EXPECT_EQ(ch->HistoryCount, 0.0);
    EXPECT_EQ(ch->LastDbValue, 0.0);

    // A channel of a device without a key has no query.
    KlDevice bare;
    KlChannel orphan(1, 0, &bare);
    orphan.SetQueryText(QStringLiteral("SELECT LOG_TIME, LOG_VALUE FROM LOG"));
    EXPECT_TRUE(orphan.GetQueryText().isEmpty());
    orphan.OpenHistoryQuery();
    EXPECT_EQ(orphan.HistoryCount, 0.0);

    // The point collection.
    TPointCollection &points = *ch->Points;
    EXPECT_EQ(points.Channel, ch);
    points.Points.push_back(std::make_unique<TPoint>());
    points.Points.push_back(std::make_unique<TPoint>());
    // Index 2 with two points, and -1, are both ignored.
    points.DeletePoint(2);
    points.DeletePoint(-1);
    EXPECT_EQ(points.Points.size(), 2u);
    points.DeletePoint(0);
    EXPECT_EQ(points.Points.size(), 1u);
    points.Clear();
    EXPECT_TRUE(points.Points.empty());
    // A collection without a channel throws std::invalid_argument.
    EXPECT_THROW(TPointCollection(nullptr), std::invalid_argument);
}

// The tiles' states of several channels, read in one statement (a client's reads over a
// slow link), against each channel's newest row and open error as the window's own reads
// find them.
namespace {

// Reference result for one channel: whether a row lies in the window, and that row's time and
// value.
struct TileExpect {
    bool row = false;
    QDateTime time;
    double value = 0;
};

// The reference: the window sorted newest first, its first row.
TileExpect sortedNewest(int channel, const QDateTime &from)
{
    auto q = TheDatabase.NewQuery();
    TileExpect e;
    EXPECT_TRUE(q->Query(QStringLiteral("SELECT FIRST 1 LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME >= ? "
                                        "ORDER BY LOG_TIME DESC"),
                         {int32_t(channel), from}));
    e.row = q->Fetch();
    if (e.row) {
        e.time = q->AsDateTime(0);
        e.value = q->AsDouble(1);
    }
    return e;
}

// Reads all asks through NewestTileStates in one read-committed transaction on the test
// attachment, then checks each result in order against sortedNewest for the same channel and
// window start.
void expectTileStates(const std::vector<TileAsk> &asks)
{
    std::vector<TileState> states;
    QString error;
    {
        FbTransaction tra(&ModelTestDb::Attach(), FbTransaction::Kind::ReadCommittedRead);
        ASSERT_TRUE(NewestTileStates(ModelTestDb::Attach(), tra, asks, QDateTime::currentDateTime(), states, &error))
            << error.toStdString();
    }
    // One state per ask, in ask order, as the channel check below confirms.
    ASSERT_EQ(states.size(), asks.size());
    for (size_t i = 0; i < asks.size(); ++i) {
        SCOPED_TRACE(i);
        const TileExpect e = sortedNewest(asks[i].Channel, asks[i].From);
        EXPECT_EQ(states[i].Channel, asks[i].Channel);
        EXPECT_EQ(states[i].HasRow, e.row);
        if (e.row) {
            // Date and time are compared as wall-clock fields, not as instants.
            EXPECT_EQ(states[i].RowTime.date(), e.time.date());
            EXPECT_EQ(states[i].RowTime.time(), e.time.time());
            EXPECT_EQ(states[i].RowValue, e.value);
        }
    }
}

}  // namespace

// ReadNewestRow and NewestTileStates must find the same row as the sorted reference query, for
// windows with many, few, late, future or fractional-second rows, under two time zones.
TEST_F(ModelFixture, NewestRowOfTheWindowIsTheOneTheSortedWindowStartsWith)
{
    ModelTestDb::FillInstallation(SettingsIniPath);
    Build();
    KlChannel *ch = DeviceByShortName(QStringLiteral("Demo"))->GetChannel(0);
    KlChannel *neighbour = DeviceByShortName(QStringLiteral("Demo"))->GetChannel(1);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime yearAgo = now.addDays(-365);
    struct Case {
        const char *what;
        std::vector<std::pair<QDateTime, double>> rows;
        QDateTime from;
    };
    std::vector<std::pair<QDateTime, double>> lastHour, dense;
    // 3600 rows, one a second over the last hour, each valued at its seconds before now; the
    // newest is value 1.
    for (int i = 3600; i > 0; --i)
        lastHour.emplace_back(now.addSecs(-i), i);
    // 2400 rows 250 ms apart, ten minutes in all; the newest, value 1, is 250 ms before now.
    for (int i = 2400; i > 0; --i)
        dense.emplace_back(now.addMSecs(-250 * i), i);
    std::vector<std::pair<QDateTime, double>> year;
    // A row every 7 hours from one second after yearAgo over 8760 hours: 1252 rows, valued h ·
    // 0.5.
    for (int h = 0; h < 365 * 24; h += 7)
        year.emplace_back(yearAgo.addSecs(qint64(h) * 3600 + 1), h * 0.5);
    // The first 626 of those rows, so the newest is about half a year old.
    auto stopped = year;
    stopped.resize(stopped.size() / 2);
    // The reference has no upper bound on the time, so rows after now count: in the wrong-clock
    // case the row 40 days ahead (value 2) is the newest. A row exactly at the window start is
    // inside, since the test is >=.
    const Case cases[] = {
        {"a year of rows, the newest an hour ago", [&] { auto r = year; r.emplace_back(now.addSecs(-3600), -7.25); return r; }(), yearAgo},
        {"a value every second of the last hour", lastHour, yearAgo},
        {"four values a second over the last ten minutes", dense, yearAgo},
        {"rows only before the window", {{yearAgo.addDays(-2), 1}, {yearAgo.addDays(-1), 2}}, yearAgo},
        {"a window of the last minutes alone", lastHour, now.addSecs(-120)},
        {"logging stopped half a year ago", stopped, yearAgo},
        {"rows after now (a clock set wrong)", {{now.addSecs(-60), 1}, {now.addDays(40), 2}, {now.addDays(3), 3}}, yearAgo},
        {"one row at the window's start", {{yearAgo.addSecs(3600), 5}}, yearAgo.addSecs(3600)},
        {"times with fractions of a second", {{now.addSecs(-10).addMSecs(-250), 1}, {now.addSecs(-10).addMSecs(-249), 2}}, yearAgo},
        {"the hour Kyiv's clock repeats, by the wall clock", {{QDateTime(QDate(2024, 10, 27), QTime(3, 40)), 1}, {QDateTime(QDate(2024, 10, 27), QTime(3, 10)), 2}},
         QDateTime(QDate(2024, 10, 26), QTime(0, 0))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty LOG table.
        ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), QStringLiteral("DELETE FROM LOG")));
        ModelTestDb::AddLogRows(ch->ChannelIdx, c.rows);
        // Another channel's newer rows never count.
        ModelTestDb::AddLogRows(neighbour->ChannelIdx, {{now.addDays(50), 99}, {now, 98}});
        // The reference: the window sorted newest first, its first row.
        auto q = TheDatabase.NewQuery();
        ASSERT_TRUE(q->Query(QStringLiteral("SELECT FIRST 1 LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME >= ? "
                                            "ORDER BY LOG_TIME DESC"),
                             {int32_t(ch->ChannelIdx), c.from}));
        // Expected values come from the reference query run before any zone change.
        const bool expected = q->Fetch();
        const QDate date = expected ? q->AsDateTime(0).date() : QDate();
        const QTime time = expected ? q->AsDateTime(0).time() : QTime();
        const double value = expected ? q->AsDouble(1) : 0.0;
        // The same results are expected whatever the process time zone is.
        for (const char *zone : {"UTC", "Europe/Kyiv"}) {
            ScopedTimeZone tz(zone);
            SCOPED_TRACE(zone);
            // Preset so a read that finds no row must reset the value to 0 for the check below to
            // pass.
            ch->LastDbValue = 123;
            // Returns whether the window held a row.
            EXPECT_EQ(ch->ReadNewestRow(c.from), expected);
            EXPECT_EQ(ch->LastDbTime.date(), date);
            EXPECT_EQ(ch->LastDbTime.time(), time);
            EXPECT_EQ(ch->LastDbValue, value);
            // Both channels' tiles in one statement find the same.
            expectTileStates({{ch->ChannelIdx, c.from}, {neighbour->ChannelIdx, c.from}});
        }
    }
}

// NewestTileStates for 128 asks at once, with and without the channel-time index: each channel's
// newest row in the window and its newest open error interval.
TEST_F(ModelFixture, TheTilesOfManyChannelsAreReadInOneStatementWithTheirOpenErrors)
{
    ModelTestDb::FillInstallation(SettingsIniPath);
    Build();
    KlDevice *demo = DeviceByShortName(QStringLiteral("Demo"));
    KlChannel *ch = demo->GetChannel(0);
    KlChannel *neighbour = demo->GetChannel(1);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime hourAgo = now.addSecs(-3600);
    // ch's newest row in the last hour is 2.5, twenty seconds ago; the neighbour's only row is two
    // hours old, outside the window.
    ModelTestDb::AddLogRows(ch->ChannelIdx, {{now.addSecs(-30), 1.5}, {now.addSecs(-20), 2.5}});
    ModelTestDb::AddLogRows(neighbour->ChannelIdx, {{now.addSecs(-7200), 9}});
    // The newest of the channel's open intervals counts; a closed one and another
    // channel's never do.
    const QDateTime start(QDate(2024, 3, 1), QTime(8, 0));
    // A null ERR_END marks an interval as still open.
    const QString interval = QStringLiteral(
        "INSERT INTO ERRORS_LOG (ERRS_IDX, CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID) VALUES (?, ?, ?, ?, ?)");
    // Two open intervals for ch, codes 3 and then 5 a minute later; the later one, code 5, must be
    // reported.
    ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), interval, {int32_t(9001), int32_t(ch->ChannelIdx), start, std::monostate{}, int32_t(3)}));
    ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), interval, {int32_t(9002), int32_t(ch->ChannelIdx), start.addSecs(60), std::monostate{}, int32_t(5)}));
    // A closed interval with code 7, later than both open ones, must not count; neither must the
    // neighbour's closed interval.
    ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), interval, {int32_t(9003), int32_t(ch->ChannelIdx), start.addSecs(120), start.addSecs(130), int32_t(7)}));
    ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), interval, {int32_t(9004), int32_t(neighbour->ChannelIdx), start.addSecs(180), start.addSecs(190), int32_t(7)}));

    // As many channels as one read holds at most.
    std::vector<TileAsk> asks;
    // Even indexes ask for ch and odd ones for the neighbour, all from an hour ago.
    for (int i = 0; i < 128; ++i)
        asks.push_back(TileAsk{i % 2 ? neighbour->ChannelIdx : ch->ChannelIdx, hourAgo});
    std::vector<TileState> states;
    QString error;
    // Each read runs in a fresh read-committed transaction, so the second pass sees the dropped
    // index.
    const auto read = [&] {
        FbTransaction tra(&ModelTestDb::Attach(), FbTransaction::Kind::ReadCommittedRead);
        return NewestTileStates(ModelTestDb::Attach(), tra, asks, QDateTime::currentDateTime(), states, &error);
    };
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "through the index" : "a database without the index on the channel and the time");
        if (indexed) {
            // The statement through the index is the one run, not the one without it.
            FbTransaction tra(&ModelTestDb::Attach(), FbTransaction::Kind::ReadCommittedRead);
            FbStatement planned(&ModelTestDb::Attach(), &tra);
            EXPECT_TRUE(planned.Prepare(TileStatesSql(asks.size(), true))) << planned.LastError().toStdString();
        } else {
            // Second pass: without the index the same read must still succeed with the same
            // results.
            ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), QStringLiteral("DROP INDEX IDX_LOG_CHANNEL_TIME")));
        }
        ASSERT_TRUE(read()) << error.toStdString();
        ASSERT_EQ(states.size(), asks.size());
        for (size_t i = 0; i < states.size(); ++i) {
            SCOPED_TRACE(i);
            const TileState &t = states[i];
            EXPECT_EQ(t.Channel, asks[i].Channel);
            if (t.Channel == ch->ChannelIdx) {
                EXPECT_TRUE(t.HasRow);
                EXPECT_EQ(t.RowValue, 2.5);
                // The newest open interval: code 5, started a minute after start.
                EXPECT_EQ(t.ErrorCode, 5);
                EXPECT_EQ(t.ErrorTime, start.addSecs(60));
            } else {
                // Its only row lies before the window.
                EXPECT_FALSE(t.HasRow);
                // With only a closed interval, the neighbour reports code 0 and an invalid time.
                EXPECT_EQ(t.ErrorCode, 0);
                EXPECT_FALSE(t.ErrorTime.isValid());
            }
        }
    }
}

// A database path that cannot be opened makes the dispatcher constructor throw SafeModeError, sets
// SafeMode, and leaves no current dispatcher.
TEST_F(ModelFixture, UnopenableDatabaseMeansSafeMode)
{
    // The database file lies under a folder that does not exist.
    DatabasePath = home.Root() + QStringLiteral("missing/KLDBase.fdb");
    try {
        KlDispatcher d;
        // Reached only if the constructor returns normally.
        FAIL() << "no error";
    } catch (const KlDispatcher::SafeModeError &e) {
        EXPECT_EQ(e.Text, QStringLiteral("БД не открыта. Приложение будет работать в безопасном режиме"));
    }
    // SafeMode is a global and is cleared below, so later tests do not start in safe mode.
    EXPECT_TRUE(SafeMode);
    EXPECT_EQ(KlDispatcher::Current(), nullptr);
    SafeMode = false;
}

// SetConnection over many texts: which ones change the kind, which port and PortName they give,
// and ConnectionText for each kind number.
TEST(ConnectionText, Cases)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    FakePorts ports;
    // A local hook set; every device below points at it, since no dispatcher exists here.
    ModelHooks hooks;
    hooks.PortRecord = [&](int n) { return ports.Record(n); };
    struct Case {
        const char *text;
        ConnectKind kindBefore;
        ConnectKind kind;
        int port;
        const char *portName;
    };
    using K = ConnectKind;
    // COM texts give Serial with the number after "COM" (blanks and trailing letters tolerated)
    // and keep the text as PortName. COM300, a bare COM and COM-1 change nothing; accepted numbers
    // fit FakePorts' 0 to 255. Keywords match in capitals only; lowercase text and an empty string
    // leave the kind as it was.
    const Case cases[] = {
        {"COM7", K::Ethernet, K::Serial, 7, "COM7"},       {"COM 3", K::Ethernet, K::Serial, 3, "COM 3"},
        {"COM12x", K::Ethernet, K::Serial, 12, "COM12x"},  {"COM0", K::Ethernet, K::Serial, 0, "COM0"},
        {"COM255", K::Ethernet, K::Serial, 255, "COM255"}, {"COM300", K::Ethernet, K::Ethernet, 0, ""},
        {"COM", K::File, K::File, 0, ""},                  {"COM-1", K::Ftp, K::Ftp, 0, ""},
        {"ETHERNET", K::Serial, K::Ethernet, 0, ""},       {"ethernet", K::Serial, K::Serial, 0, ""},
        {"FILE", K::Serial, K::File, 0, ""},               {"FTP", K::Serial, K::Ftp, 0, ""},
        {"DEMO", K::Serial, K::Simulated, 0, ""},          {"", K::Ftp, K::Ftp, 0, ""},
        {"com5", K::Simulated, K::Simulated, 0, ""},
    };
    for (const auto &c : cases) {
        // A fresh device per case, so one case's kind cannot carry over.
        KlDevice d;
        d.Hooks = &hooks;
        d.ConnectionKind = c.kindBefore;
        d.SetConnection(QString::fromUtf8(c.text));
        EXPECT_EQ(d.ConnectionKind, c.kind) << c.text;
        EXPECT_EQ(ports.Number(d.Port), c.port) << c.text;
        EXPECT_EQ(d.PortName, QString::fromUtf8(c.portName)) << c.text;
    }
    KlDevice d;
    d.Hooks = &hooks;
    // A new device has port number 0 until a COM text is set.
    EXPECT_EQ(d.ComPortNumber(), 0);
    d.SetConnection(QStringLiteral("COM12"));
    EXPECT_EQ(d.ComPortNumber(), 12);
    // For a serial device the text is its PortName.
    EXPECT_EQ(d.ConnectionText(), QStringLiteral("COM12"));
    // A number that names no kind has no text.
    const std::pair<int, const char *> texts[] = {{1, "ETHERNET"}, {2, "FILE"}, {3, "FTP"}, {4, "DEMO"}, {7, ""}};
    for (auto [kind, text] : texts) {
        d.ConnectionKind = static_cast<ConnectKind>(kind);
        EXPECT_EQ(d.ConnectionText(), QString::fromUtf8(text));
    }
}

// SaveDevice for bare devices, in insert and update, with type 0 and connection text by kind;
// refusals for a device with domain key 0 and a LoadDevice with an unknown key; StartNewSession
// following the message box; AddDomain failing on a closed database.
TEST_F(ModelFixture, DeviceRowEdgeCases)
{
    ModelTestDb::FillInstallation(SettingsIniPath);
    Build();
    KlDomain *boiler = root->Domains[0].get();

    // A bare device (no description) gets type 0, no channels and the unknown-type name;
    // its connection text follows its kind.
    struct Case {
        int kind;  // 9 names no kind
        const char *portName;
        const char *connection;
    };
    // Kind 0 stores the port name, kinds 1 and 4 their keywords, and kind 9 nothing even though a
    // port name is set.
    const Case cases[] = {{0, "COM3", "COM3"}, {1, "", "ETHERNET"}, {4, "", "DEMO"}, {9, "COM3", ""}};
    for (const auto &c : cases) {
        KlDevice bare;
        bare.Domain = boiler;
        bare.DomainId = boiler->DomainIdx;
        bare.ConnectionKind = static_cast<ConnectKind>(c.kind);
        bare.PortName = QString::fromUtf8(c.portName);
        // The first save inserts and gives a key; the second updates the same row.
        ASSERT_TRUE(TheDatabase.SaveDevice(&bare)) << c.kind;  // inserted
        ASSERT_NE(bare.DeviceIdx, 0);
        ASSERT_TRUE(TheDatabase.SaveDevice(&bare));  // updated
        // State is 2 after saving a device without a description.
        EXPECT_EQ(bare.State, 2);
        ModelTestDb::DeviceRow row = ModelTestDb::ReadDeviceRow(bare.DeviceIdx);
        EXPECT_EQ(row.factoryId, 0);
        EXPECT_EQ(row.numbChannel, 0);
        EXPECT_EQ(row.name, QStringLiteral("Неизвестный прибор (Нет описания)"));
        // COM_DOMAIN holds the connection text for the kind.
        EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT COM_DOMAIN FROM DEVICE WHERE DEVICE_IDX=?"), bare.DeviceIdx),
                  QString::fromUtf8(c.connection));
    }

    // An existing row whose device has no domain key is left alone.
    KlDevice *serial = DeviceByShortName(QStringLiteral("Serial"));
    // With domain key 0 the save fails, and the row keeps PERIOD_REQUEST 30 although the device
    // now holds 5.
    serial->SetDomainId(0);
    serial->PeriodRequest = 5;
    EXPECT_FALSE(TheDatabase.SaveDevice(serial));
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT PERIOD_REQUEST FROM DEVICE WHERE DEVICE_IDX=?"), serial->DeviceIdx),
              QStringLiteral("30"));

    // A key without a row leaves the device as it was.
    KlDevice probe;
    // A key with no row: LoadDevice fails and leaves the device's fields as they were.
    probe.DeviceIdx = 424242;
    probe.NameShort = QStringLiteral("kept");
    EXPECT_FALSE(TheDatabase.LoadDevice(&probe));
    EXPECT_EQ(probe.NameShort, QStringLiteral("kept"));

    // A new session counts up only when the user agrees.
    boxes.answer = MsgBox::IdCancel;
    // Restores the domain key so the session's save can succeed.
    serial->SetDomainId(boiler->DomainIdx);
    serial->StartNewSession();
    EXPECT_EQ(serial->LastSession, 1);
    boxes.answer = MsgBox::IdOk;
    serial->StartNewSession();
    EXPECT_EQ(serial->LastSession, 2);
    EXPECT_EQ(ModelTestDb::ReadText(QStringLiteral("SELECT LAST_SESSION FROM DEVICE WHERE DEVICE_IDX=?"), serial->DeviceIdx),
              QStringLiteral("2"));

    // Failures are reported and leave the keys alone.
    TheDatabase.Close();
    KlDomain lost(0, QStringLiteral("x"), QString(), 0);
    EXPECT_FALSE(TheDatabase.AddDomain(&lost));
    EXPECT_EQ(lost.DomainIdx, 0);
}

// Tree nodes freed before the model, as at program end: destroying the root and then the
// dispatcher must not touch them.
TEST_F(ModelFixture, TearingDownTheModelLeavesDeletedNodesAlone)
{
    ModelTestDb::FillInstallation(SettingsIniPath);
    Build();
    {
        // The window's tree goes first at program end.
        auto domainView = std::make_unique<FakeNode>();
        auto deviceView = std::make_unique<FakeNode>();
        auto channelView = std::make_unique<FakeNode>();
        KlDevice *serial = DeviceByShortName(QStringLiteral("Serial"));
        serial->Domain->BindNode(domainView.get());
        serial->BindNode(deviceView.get());
        serial->GetChannel(0)->BindNode(channelView.get());
    }
    root.reset();  // removes the devices of its domains (AddressSanitizer watches the nodes)
    // Destroying the root removed every device from the dispatcher.
    EXPECT_TRUE(dispatcher->Devices.empty());
    Build();
    {
        auto deviceView = std::make_unique<FakeNode>();
        // This node too is freed before the dispatcher that owns the device.
        DeviceByShortName(QStringLiteral("Serial"))->BindNode(deviceView.get());
    }
    // The dispatcher goes with its device still bound to a freed node; passing means teardown left
    // the node alone.
    dispatcher.reset();
    SUCCEED();
}

// Channels of a stored device without channel rows get their rows during the first load, one per
// channel. A second load finds those same rows with the same keys.
TEST_F(ModelFixture, StoredDeviceChannelsWithoutRowsGetRowsOnceAtLoad)
{
    ModelTestDb::FillInstallation(SettingsIniPath);
    Build();
    KlDevice *ethernet = DeviceByShortName(QStringLiteral("Ethernet"));  // stored without channel rows
    ASSERT_NE(ethernet, nullptr);
    ASSERT_GT(ethernet->ChannelCount(), 0);
    for (int i = 0; i < ethernet->ChannelCount(); ++i)
        EXPECT_NE(ethernet->GetChannel(i)->ChannelIdx, 0) << i;
    // Counts the device's channel rows, or gives -1 if the query fails.
    const auto rows = [&] {
        return TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM CHANNELS WHERE DEVICE_ID = ?"),
                                    {int32_t(ethernet->DeviceIdx)}, -1);
    };
    const int64_t first = rows();
    // Exactly one row per channel after the first load.
    EXPECT_EQ(first, ethernet->ChannelCount());
    const int key0 = ethernet->GetChannel(0)->ChannelIdx;
    // Second load: same row count and the same key for channel 1, so no duplicates.
    Build();
    ethernet = DeviceByShortName(QStringLiteral("Ethernet"));
    ASSERT_NE(ethernet, nullptr);
    EXPECT_EQ(rows(), first);  // a second load finds them
    EXPECT_EQ(ethernet->GetChannel(0)->ChannelIdx, key0);
}

// Channel rows whose unit is null, or whose unit row was deleted, keep their keys, names, ranges
// and settings sections across two loads, load with empty units, and get no second row.
TEST_F(ModelFixture, ChannelRowWithoutItsUnitKeepsItsKeyHistoryAndSettings)
{
    ModelTestDb::FillInstallation(SettingsIniPath);
    // Opens the database without building the model, so the rows can be edited before the first
    // load.
    ASSERT_TRUE(ModelTestDb::EnsureOpen());
    // Serial's key, or 0 if the query fails.
    const int serialId = TheDatabase.QueryInt(QStringLiteral("SELECT DEVICE_IDX FROM DEVICE WHERE NAME_SHORT = 'Serial'"), {}, 0);
    // Key of the serial device's channel by its channel number, 0 if none.
    const auto channelKey = [&](int number) {
        return int(TheDatabase.QueryInt(QStringLiteral("SELECT CHANNEL_IDX FROM CHANNELS WHERE DEVICE_ID = ? AND DEV_CHANNEL = ?"),
                                        {int32_t(serialId), int32_t(number)}, 0));
    };
    const int nullUnit = channelKey(1), lostUnit = channelKey(2);
    ASSERT_NE(nullUnit, 0);
    ASSERT_NE(lostUnit, 0);
    // One row without a unit, one whose unit row was deleted.
    ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), QStringLiteral("UPDATE CHANNELS SET MEASURE_UNIT_ID = NULL WHERE CHANNEL_IDX = ?"),
                                  {int32_t(nullUnit)}));
    // A unit row made only to be referenced and then deleted, leaving channel 2 pointing at a
    // missing unit.
    const int gone = ModelTestDb::Insert(
        QStringLiteral("INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES ('bar', 'Тиск') RETURNING MEASURE_UNIT_IDX"), {});
    ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), QStringLiteral("UPDATE CHANNELS SET MEASURE_UNIT_ID = ? WHERE CHANNEL_IDX = ?"),
                                  {int32_t(gone), int32_t(lostUnit)}));
    ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), QStringLiteral("DELETE FROM MEASURE_UNIT WHERE MEASURE_UNIT_IDX = ?"),
                                  {int32_t(gone)}));
    // A setting under channel 2's own key, which must still apply after loading.
    IniFile(SettingsIniPath).WriteInteger(QStringLiteral("CHANNEL_%1").arg(lostUnit), QStringLiteral("RequestInterval"), 1234);
    // Rows for channels 1 and 2 of the serial device; must stay 2.
    const auto rows = [&] {
        return TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM CHANNELS WHERE DEVICE_ID = ? AND DEV_CHANNEL IN (1, 2)"),
                                    {int32_t(serialId)}, -1);
    };

    // Two loads, so the second shows that the first changed nothing.
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        Build();
        KlDevice *serial = DeviceByShortName(QStringLiteral("Serial"));
        ASSERT_NE(serial, nullptr);
        KlChannel *first = serial->GetChannel(0);
        KlChannel *second = serial->GetChannel(1);
        ASSERT_EQ(first->DevChannel, 1);
        ASSERT_EQ(second->DevChannel, 2);
        EXPECT_EQ(first->ChannelIdx, nullUnit);
        EXPECT_EQ(second->ChannelIdx, lostUnit);
        EXPECT_EQ(rows(), 2);  // no second row under a new key
        EXPECT_EQ(first->GetName(), QStringLiteral("Supply temperature"));
        EXPECT_TRUE(first->MeasureUnit.isEmpty()) << first->MeasureUnit.toStdString();
        EXPECT_TRUE(second->MeasureUnit.isEmpty()) << second->MeasureUnit.toStdString();
        EXPECT_TRUE(second->MeasureUnitDscr.isEmpty());
        // The section named by the kept key is still read.
        EXPECT_EQ(second->RequestInterval, 1234);
        EXPECT_EQ(first->WorkingRangeHi, 150.0f);
    }
}

TEST_F(ModelFixture, ChannelRowsReadTogetherMatchTheRowReadAlone)
{
    // The load reads a device's channel rows together; each channel must get the row it
    // gets read alone by its number: duplicates of a number, rows without their unit,
    // devices one after the other.
    ModelTestDb::FillInstallation(SettingsIniPath);
    ASSERT_TRUE(ModelTestDb::EnsureOpen());
    // Every channel 2 loses its unit and gets a description with trailing blanks.
    ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(),
                                  QStringLiteral("UPDATE CHANNELS SET MEASURE_UNIT_ID = NULL, DESCRIPTION = 'no unit  ' "
                                                 "WHERE DEV_CHANNEL = 2")));
    Build();  // stored devices' channels without rows get theirs
    // Builds a key-0 channel with the given number, whose constructor reads its row, and joins its
    // fields into one string for comparison.
    const auto read = [](KlDevice *device, int16_t number) {
        const KlChannel c(number, 0, device);  // reads its row in its constructor
        return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                   .arg(c.ChannelIdx).arg(c.GetName(), c.NameShort, c.FactoryNumb).arg(c.QueryPeriod).arg(c.Accuracy)
                   .arg(c.Digitization).arg(c.MeasureType, c.MeasureUnit)
               + QStringLiteral("|%1|%2|%3|%4|%5").arg(c.MeasureUnitDscr).arg(c.WorkingRangeHi).arg(c.WorkingRangeLo)
                     .arg(c.Description).arg(c.TreeOrder);
    };
    // Each channel's row read on its own, before any grouped reading.
    std::vector<QString> alone;
    for (auto &device : dispatcher->Devices)
        for (int i = 0; i < device->ChannelCount(); ++i)
            alone.push_back(read(device.get(), device->GetChannel(i)->DevChannel));
    ASSERT_GT(alone.size(), 4u);
    // Row count before the grouped reads; they must add none.
    const int64_t rowsBefore = ModelTestDb::CountRows(QStringLiteral("CHANNELS"));
    // Alive until the end of the test, so every channel built from here on reads its row the
    // grouped way.
    ChannelRowsScope together;
    size_t n = 0;
    for (auto &device : dispatcher->Devices)
        for (int i = 0; i < device->ChannelCount(); ++i, ++n) {
            SCOPED_TRACE(testing::Message() << device->NameShort.toStdString() << " channel " << i + 1);
            EXPECT_EQ(read(device.get(), device->GetChannel(i)->DevChannel), alone[n]);
        }
    // Grouped reads inserted no channel rows.
    EXPECT_EQ(ModelTestDb::CountRows(QStringLiteral("CHANNELS")), rowsBefore);
    // Under grouping the duplicate channel number still resolves to the lowest TREE_ORDER row.
    const QString demoFirst = read(DeviceByShortName(QStringLiteral("Demo")), 1);
    EXPECT_TRUE(demoFirst.contains(QStringLiteral("First by order"))) << demoFirst.toStdString();
    const KlChannel serialSecond(2, 0, DeviceByShortName(QStringLiteral("Serial")));
    EXPECT_TRUE(serialSecond.MeasureUnit.isEmpty());
    // The trailing blanks are gone from the description.
    EXPECT_EQ(serialSecond.Description, QStringLiteral("no unit"));
}

// LoadDevice by key must give every loaded device the same fields the full load gave it, including
// a bus address wider than 16 bits and a description with trailing blanks.
TEST_F(ModelFixture, DeviceReadAgainByKeyMatchesTheLoadedOne)
{
    ModelTestDb::FillInstallation(SettingsIniPath);
    ASSERT_TRUE(ModelTestDb::EnsureOpen());
    // A bus address beyond 16 bits, as older tools could store it.
    ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(),
                                  QStringLiteral("UPDATE DEVICE SET RS_ADDRESS = 65553, DESCRIPTION = 'on the roof  ' "
                                                 "WHERE NAME_SHORT = 'Serial'")));
    Build();
    for (auto &loaded : dispatcher->Devices) {
        SCOPED_TRACE(loaded->NameShort.toStdString());
        // A fresh device with only its key, filled entirely by LoadDevice.
        KlDevice again;
        again.DeviceIdx = loaded->DeviceIdx;
        ASSERT_TRUE(TheDatabase.LoadDevice(&again));
        EXPECT_EQ(again.RsAddress, loaded->RsAddress);
        EXPECT_EQ(again.DomainId, loaded->DomainId);
        EXPECT_EQ(again.DomainName, loaded->DomainName);
        EXPECT_EQ(again.Name, loaded->Name);
        EXPECT_EQ(again.NameShort, loaded->NameShort);
        EXPECT_EQ(again.Description, loaded->Description);
        EXPECT_EQ(again.FactoryNumb, loaded->FactoryNumb);
        EXPECT_EQ(again.PeriodRequest, loaded->PeriodRequest);
        EXPECT_EQ(again.Countdown, loaded->Countdown);
        EXPECT_EQ(again.LastSession, loaded->LastSession);
        EXPECT_EQ(again.ConnectionKind, loaded->ConnectionKind);
        EXPECT_EQ(again.PortName, loaded->PortName);
    }
    KlDevice *serial = DeviceByShortName(QStringLiteral("Serial"));
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->RsAddress, 17);  // the low 16 bits, as the device's own address
    EXPECT_EQ(serial->Description, QStringLiteral("on the roof"));
}

// Sets many device and channel settings, saves them, rebuilds, and expects each back, except
// LastMeasuredValue, which is written but not read.
TEST_F(ModelFixture, EverySettingOfADeviceAndAChannelSurvivesARestart)
{
    ModelTestDb::FillInstallation(SettingsIniPath);
    Build();
    KlDevice *d = DeviceByShortName(QStringLiteral("Demo"));
    ASSERT_NE(d, nullptr);
    // Kept as a number because Build frees the device.
    const int key = d->DeviceIdx;
    d->MassRequest = false;
    d->WaitInterval = 321;
    d->DoRequest = false;
    d->Interval = 3;
    d->IntervalMeas = 4;
    d->AlarmNotificationSound = d->AlarmNotificationEmail = d->AlarmNotificationSMS = true;
    d->AlarmEmail = QStringLiteral("a@b.c");
    d->AlarmSMS = QStringLiteral("0509876543");
    d->WorkRangeHi = 7.25f;
    d->WorkRangeLo = -1.5f;
    // The device is saved before its channel, and both must succeed.
    ASSERT_TRUE(d->SaveSettings());
    KlChannel *c = d->GetChannel(0);
    c->WaitInterval = 777;
    c->AlarmNotificationSound = c->AlarmNotificationEmail = c->AlarmNotificationSMS = true;
    c->AlarmNotificationAddrEmail = QStringLiteral("x@y.z");
    c->AlarmNotificationAddrSMS = QStringLiteral("+38(050)987-6543");
    c->MonitorNet = c->MonitorDom = true;
    c->MonitorDev = c->MonitorCh = false;
    c->ChartNet = c->ChartDom = true;
    c->ChartDev = false;
    c->Hide = true;
    c->RequestInterval = 17;
    c->DoRequest = false;
    c->SaveToDB = false;
    c->LastRequestTime = QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6));
    c->LastSaveToDB = QDateTime(QDate(2026, 2, 3), QTime(4, 5, 7));
    c->LastMeasuredValue = 12.5;
    c->Interval = 2;
    c->IntervalMeas = 3;
    ASSERT_TRUE(c->SaveSettings());
    // The value did reach the channel's section in the file.
    EXPECT_EQ(IniFile(SettingsIniPath).ReadFloat(c->SectionName(), QStringLiteral("LastMeasuredValue"), 0), 12.5);

    // Reload; d and c are fetched again by key and index.
    Build();
    d = dispatcher->FindDeviceByKey(key);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->MassRequest);
    EXPECT_EQ(d->WaitInterval, 321);
    EXPECT_FALSE(d->DoRequest);
    EXPECT_EQ(d->Interval, 3);
    EXPECT_EQ(d->IntervalMeas, 4);
    EXPECT_TRUE(d->AlarmNotificationSound && d->AlarmNotificationEmail && d->AlarmNotificationSMS);
    EXPECT_EQ(d->AlarmEmail, QStringLiteral("a@b.c"));
    EXPECT_EQ(d->AlarmSMS, QStringLiteral("0509876543"));
    EXPECT_EQ(d->WorkRangeHi, 7.25f);
    EXPECT_EQ(d->WorkRangeLo, -1.5f);
    c = d->GetChannel(0);
    EXPECT_EQ(c->WaitInterval, 777);
    EXPECT_TRUE(c->AlarmNotificationSound && c->AlarmNotificationEmail && c->AlarmNotificationSMS);
    EXPECT_EQ(c->AlarmNotificationAddrEmail, QStringLiteral("x@y.z"));
    EXPECT_EQ(c->AlarmNotificationAddrSMS, QStringLiteral("+38(050)987-6543"));
    EXPECT_TRUE(c->MonitorNet && c->MonitorDom);
    EXPECT_FALSE(c->MonitorDev || c->MonitorCh);
    EXPECT_TRUE(c->ChartNet && c->ChartDom);
    EXPECT_FALSE(c->ChartDev);
    EXPECT_TRUE(c->Hide);
    EXPECT_EQ(c->RequestInterval, 17);
    EXPECT_FALSE(c->DoRequest);
    EXPECT_FALSE(c->SaveToDB);
    EXPECT_EQ(c->LastRequestTime, QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6)));
    EXPECT_EQ(c->LastSaveToDB, QDateTime(QDate(2026, 2, 3), QTime(4, 5, 7)));
    EXPECT_EQ(c->LastMeasuredValue, 0.0);  // written for the record, never read back
    EXPECT_EQ(c->Interval, 2);
    EXPECT_EQ(c->IntervalMeas, 3);
}

// A WaitInterval from the settings file is held to 0 to 10000. Each out-of-range value logs
// exactly one line naming the device and the stored text, and a save writes back the held value.
TEST_F(ModelFixture, AnAnswerTimeOutOfTheSettingsFileIsHeldToThePanelsBounds)
{
    ModelTestDb::FillInstallation(SettingsIniPath);
    Build();
    const int key = DeviceByShortName(QStringLiteral("Ethernet"))->DeviceIdx;
    const QString section = QStringLiteral("DEVICE_") + QString::number(key);
    // stored is the raw text written to the file; used is the value the device must hold.
    const struct {
        const char *stored;
        int used;
        bool logged;
    } cases[] = {
        {"600000", 10000, true}, {"10001", 10000, true}, {"-5", 0, true},
        {"10000", 10000, false}, {"0", 0, false},        {"750", 750, false},
    };
    for (const auto &c : cases) {
        {
            IniFile ini(SettingsIniPath);
            ini.WriteString(section, QStringLiteral("WaitInterval"), QString::fromLatin1(c.stored));
            ASSERT_TRUE(ini.UpdateFile());
        }
        // The log is closed and deleted so the counts below cover this load alone.
        TheAppLog.Close();
        QFile::remove(DataDir + QStringLiteral("Log.txt"));
        Build();
        KlDevice *d = dispatcher->FindDeviceByKey(key);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->WaitInterval, c.used) << c.stored;
        // One line that names the device, and none for a value within the bounds.
        const QByteArray line = "Device " + QByteArray::number(key) + " \"Ethernet\": answer time-out " + c.stored;
        EXPECT_EQ(Log().count(line), c.logged ? 1 : 0) << c.stored << "\n" << Log().constData();
        // Only this one answer time-out line appears, so no other device logs one.
        EXPECT_EQ(Log().count("answer time-out"), c.logged ? 1 : 0) << c.stored;
        // What is saved is what is used.
        ASSERT_TRUE(d->SaveSettings());
        // The file now holds the held value, e.g. 10000 in place of 600000.
        EXPECT_EQ(IniFile(SettingsIniPath).ReadInteger(section, QStringLiteral("WaitInterval"), -1), c.used) << c.stored;
    }
}
