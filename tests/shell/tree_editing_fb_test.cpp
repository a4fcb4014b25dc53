// Tree editing over a real embedded database (the program's own schema and device types)
// in a temporary folder: what the commands change must be in the database and still there
// after a restart.

#include "core/Db.h"
#include "core/DbMaintenance.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "core/fb/FbLayer.h"
#include "db/DbSchema.h"
#include "tests/support/TestDatabases.h"
#include "platform/IniFile.h"
#include "shell/MainChart.h"
#include "shell/TreeEditing.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

constexpr int kModule = 101;  // a shipped device type with channels

struct TreeDb : ::testing::Test {
    TestHome home;
    std::unique_ptr<KlDispatcher> dispatcher;
    std::unique_ptr<KlDomain> root;
    bool polling = false;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        LanguageName = "none";
        OpenLanguageFile();
        QStringList messages;
        // The databases must exist before Build loads domains and devices from them; any messages
        // from creating them are printed if this fails.
        ASSERT_TRUE(TestDatabases::CreateMissing(QFileInfo(DatabasePath).path(), DatabaseUser, DatabasePassword, &messages))
            << messages.join('\n').toStdString();
        // The global services are reset before the chart's series factory is installed, and
        // TearDown resets them again, so no test sees hooks left over from another.
        TheModelServices = ModelServices{};
        TheModelServices.MakeSeries = [](const SeriesStyle &s) { return TMainChart::MakeSeries(s); };
        Build();
    }
    void TearDown() override
    {
        // The model objects are released before the database connection is closed, in the reverse
        // of the order Build sets them up.
        root.reset();
        dispatcher.reset();
        if (TheDatabase.Connected())
            TheDatabase.Close();
        TheModelServices = ModelServices{};
    }
    // The model as the main window builds it at start.
    void Build()
    {
        // Build can run on a live fixture. It drops the old model and closes the connection first,
        // so the new model holds only what was stored in the database. The tests call it a second
        // time to act as a restart.
        root.reset();
        dispatcher.reset();
        if (TheDatabase.Connected())
            TheDatabase.Close();
        dispatcher = std::make_unique<KlDispatcher>();
        // The dispatcher reads the fixture's polling flag through this hook, and At copies the
        // same flag into the command inputs, so one assignment keeps the model and the commands in
        // agreement.
        dispatcher->Hooks.PollingRuns = [this] { return polling; };
        root = std::make_unique<KlDomain>(0, QStringLiteral(" "), QStringLiteral(" "), 0);
        // Domains are loaded before devices because LoadDevices takes the root. The last test
        // checks that each reloaded device points at a domain held in root->Domains.
        ASSERT_TRUE(root->LoadDomains());
        ASSERT_TRUE(dispatcher->LoadDevices(root.get()));
    }
    // Levels as the tests use them: 0 adds a domain, 1 deletes a domain, 2 is a device and 3 is a
    // channel.
    CommandInputs At(int level, bool admin = true) const
    {
        CommandInputs in;
        in.admin = admin;
        in.nodeSelected = true;
        in.level = level;
        in.pollingRunning = polling;
        return in;
    }
    std::vector<KlDomain *> Domains() const
    {
        std::vector<KlDomain *> v;
        for (auto &d : root->Domains)
            v.push_back(d.get());
        return v;
    }
    KlDomain *AddDomain(const QString &name)
    {
        // Domains() passes a snapshot of the current domains beside the root itself.
        return AddNewDomain(At(0), *root, Domains(), name, QStringLiteral("d"), TheDatabase);
    }
    KlDevice *AddDevice(KlDomain *domain, const QString &shortName)
    {
        // The device and each of its channels are saved, so they exist as rows and come back after
        // Build.
        KlDevice *d = dispatcher->AddDevice(0, kModule, 1, domain, true);
        if (!d)
            return nullptr;
        d->SetShortName(shortName);
        d->SaveSettings();
        for (auto &ch : d->Channels)
            ch->SaveSettings();
        return d;
    }
    KlDevice *Device(const QString &shortName) const
    {
        // Names are compared trimmed, as the tests compare names read back after a restart.
        for (auto &d : dispatcher->Devices)
            if (d->NameShort.trimmed() == shortName)
                return d.get();
        return nullptr;
    }
    static int Count(const QString &sql, const FbParams &params = {})
    {
        bool ok = false;
        // If the query fails, -1 is returned, so a failed query can never match an expected count
        // such as 0 or 1.
        const int64_t n = TheDatabase.QueryInt(sql, params, -1, &ok);
        return ok ? int(n) : -1;
    }
    // A deletion begun as the tree's command begins it: its rows deleted beside this thread
    // as the window has them deleted, then the model's part at its end. False when not
    // begun (refused, answered No) or not done.
    bool RunDeletion(const std::optional<TreeRowsDeletion> &what)
    {
        // An empty optional means the command was refused or answered No, so nothing is submitted
        // to a queue.
        if (!what)
            return false;
        MaintenanceQueue queue;
        bool done = false, ok = false;
        // The callback records the outcome and reports any error text. The wait below polls the
        // done flag for up to 120000 ms.
        SubmitTreeDeletion(queue, QStringLiteral("deletion"), *what, QStringLiteral("rows"),
                           [&](bool result, const QString &error) {
                               done = true;
                               ok = result;
                               EXPECT_TRUE(result) << error.toStdString();
                           });
        // Because of the short-circuit &&, FinishTreeDeletion updates the model only if the rows
        // were deleted without error and in time.
        return WaitUntil([&] { return done; }, 120000) && ok
               && FinishTreeDeletion(*what, *root, *dispatcher) == TreeEditResult::Done;
    }
    static void AddLog(int channel, const QDateTime &t, double v)
    {
        // An ASSERT inside a helper ends only the helper, not the calling test. A failed insert
        // therefore shows up as a failure here, followed by wrong counts later.
        ASSERT_TRUE(TheDatabase.ExecWrite(QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)"),
                                          {int32_t(channel), t, v}));
    }
};

}  // namespace

TEST_F(TreeDb, DomainsAreAddedInOrderWithTheirTextsAsTyped)
{
    ASSERT_NE(AddDomain(QStringLiteral("Boiler house")), nullptr);
    // Quotes, a semicolon and a comment marker in the name check that the text is stored and read
    // back exactly as typed.
    ASSERT_NE(AddDomain(QStringLiteral("Pump 'A' \"North\"; --")), nullptr);
    // A non-administrator, or any level other than 0, gets nullptr, and no row is added. That is
    // why the count stays at 2.
    KlDomain *refused = AddNewDomain(At(0, false), *root, Domains(), QStringLiteral("x"), QString(), TheDatabase);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(AddNewDomain(At(1), *root, Domains(), QStringLiteral("x"), QString(), TheDatabase), nullptr);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DOMAINS"), 2);

    Build();  // restart
    ASSERT_EQ(root->Domains.size(), 2u);
    EXPECT_EQ(root->Domains[0]->GetName().trimmed(), QStringLiteral("Boiler house"));
    EXPECT_EQ(root->Domains[1]->GetName().trimmed(), QStringLiteral("Pump 'A' \"North\"; --"));
    // The second domain added gets TreeOrder 1, which keeps the order in which the domains were
    // added.
    EXPECT_EQ(root->Domains[1]->TreeOrder, 1);
    EXPECT_NE(root->Domains[0]->DomainIdx, 0);
}

TEST_F(TreeDb, DeletingADomainTakesItsDevicesRowsAndValuesAndSurvivesARestart)
{
    KlDomain *keep = AddDomain(QStringLiteral("Keep"));
    KlDomain *gone = AddDomain(QStringLiteral("Gone"));
    ASSERT_TRUE(keep && gone);
    KlDevice *kept = AddDevice(keep, QStringLiteral("K1"));
    KlDevice *lost = AddDevice(gone, QStringLiteral("G1"));
    ASSERT_TRUE(kept && lost);
    // The lost device needs at least one channel so that its log rows can be checked after the
    // deletion.
    ASSERT_GT(lost->ChannelCount(), 0);
    const int lostChannel = lost->GetChannel(0)->ChannelIdx;
    const int keptChannel = kept->GetChannel(0)->ChannelIdx;
    AddLog(lostChannel, QDateTime::currentDateTime().addSecs(-60), 1.5);
    AddLog(keptChannel, QDateTime::currentDateTime().addSecs(-60), 2.5);

    {
        // Not an administrator, or the wrong level: refused before any question.
        FakeMessageBoxes boxes(MsgBox::IdYes);
        EXPECT_FALSE(BeginDeleteDomain(At(1, false), *dispatcher, gone));
        EXPECT_FALSE(BeginDeleteDomain(At(2), *dispatcher, gone));
        // Refusals must come before any confirmation, so no message box is shown.
        EXPECT_TRUE(boxes.boxes.empty());
    }
    {
        FakeMessageBoxes no(MsgBox::IdNo);
        EXPECT_FALSE(BeginDeleteDomain(At(1), *dispatcher, gone));
        // Answering No shows one box and changes nothing, as the two checks below confirm.
        EXPECT_EQ(no.boxes.size(), 1u);
    }
    EXPECT_EQ(root->Domains.size(), 2u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DEVICE"), 2);

    FakeMessageBoxes yes(MsgBox::IdYes);
    const int goneId = gone->DomainIdx;
    EXPECT_TRUE(RunDeletion(BeginDeleteDomain(At(1), *dispatcher, gone)));
    // A confirmed domain deletion asks two questions, both answered Yes by the fake.
    EXPECT_EQ(yes.boxes.size(), 2u);
    ASSERT_EQ(root->Domains.size(), 1u);
    EXPECT_EQ(dispatcher->Devices.size(), 1u);
    EXPECT_EQ(Device("G1"), nullptr);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DOMAINS WHERE DOMAIN_IDX=?", {int32_t(goneId)}), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DEVICE"), 1);
    // The deleted domain's device and its channel's log rows are gone. The kept device's log row
    // is still there.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID=?", {int32_t(lostChannel)}), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID=?", {int32_t(keptChannel)}), 1);

    Build();
    ASSERT_EQ(root->Domains.size(), 1u);
    EXPECT_EQ(root->Domains[0]->GetName().trimmed(), QStringLiteral("Keep"));
    ASSERT_EQ(dispatcher->Devices.size(), 1u);
    EXPECT_NE(Device("K1"), nullptr);
}

TEST_F(TreeDb, DeletingADeviceWhilePollingStopsItAndWaitsForItsJobs)
{
    KlDomain *domain = AddDomain(QStringLiteral("Site"));
    KlDevice *a = AddDevice(domain, QStringLiteral("A"));
    KlDevice *b = AddDevice(domain, QStringLiteral("B"));
    ASSERT_TRUE(a && b);
    // Polling is set before StartRequest so that the model sees polling running when the request
    // starts.
    polling = true;
    a->StartRequest();
    // One pending job keeps the device parked after its deletion until the job count drops to
    // zero.
    a->PendingJobs = 1;  // a ring job still names it
    const int id = a->DeviceIdx;
    FakeMessageBoxes yes(MsgBox::IdYes);
    // Level 1 is refused for a device, and the device keeps requesting.
    EXPECT_FALSE(BeginDeleteDevice(At(1), a));
    EXPECT_TRUE(a->Requesting);
    // Its polling stops as its deletion begins; it stays in the model until that is done.
    const std::optional<TreeRowsDeletion> what = BeginDeleteDevice(At(2), a);
    ASSERT_TRUE(what);
    EXPECT_FALSE(a->Requesting);
    EXPECT_EQ(dispatcher->Devices.size(), 2u);
    EXPECT_TRUE(RunDeletion(what));
    // Out of the device list once deleted, freed only when its job is done.
    EXPECT_EQ(dispatcher->Devices.size(), 1u);
    ASSERT_EQ(dispatcher->ParkedCount(), 1);
    EXPECT_FALSE(dispatcher->Parked[0]->Requesting);
    // ReleaseParked returns 1 while the parked device still has PendingJobs 1, and 0 once the jobs
    // are cleared. Parked[0] is still reachable afterwards because it was not freed.
    EXPECT_EQ(dispatcher->ReleaseParked(), 1);
    dispatcher->Parked[0]->PendingJobs = 0;
    EXPECT_EQ(dispatcher->ReleaseParked(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DEVICE WHERE DEVICE_IDX=?", {int32_t(id)}), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CHANNELS WHERE DEVICE_ID=?", {int32_t(id)}), 0);
    // Polling is switched off before the restart so that the rebuilt dispatcher does not report
    // polling.
    polling = false;
    Build();
    ASSERT_EQ(dispatcher->Devices.size(), 1u);
    EXPECT_NE(Device("B"), nullptr);
}

TEST_F(TreeDb, DeletingLoggedDataKeepsObjects)
{
    KlDomain *domain = AddDomain(QStringLiteral("Site"));
    KlDevice *a = AddDevice(domain, QStringLiteral("A"));
    KlDevice *b = AddDevice(domain, QStringLiteral("B"));
    // Each device needs two channels so that deleting one channel's log and deleting a whole
    // device's log can be told apart.
    ASSERT_TRUE(a && b && a->ChannelCount() >= 2);
    const QDateTime t = QDateTime::currentDateTime().addSecs(-60);
    AddLog(a->GetChannel(0)->ChannelIdx, t, 1);
    AddLog(a->GetChannel(1)->ChannelIdx, t, 2);
    AddLog(b->GetChannel(0)->ChannelIdx, t, 3);
    AddLog(b->GetChannel(1)->ChannelIdx, t, 4);
    FakeMessageBoxes yes(MsgBox::IdYes);
    // A channel-level deletion by a non-administrator is refused, and so is a device-level
    // deletion at level 1. Neither shows a box.
    EXPECT_FALSE(BeginDeleteLoggedData(At(3, false), nullptr, b->GetChannel(0)));
    EXPECT_FALSE(BeginDeleteLoggedData(At(1), a, nullptr));
    EXPECT_TRUE(yes.boxes.empty());
    // Only B's first channel loses its row, so the log goes from 4 rows to 3.
    EXPECT_TRUE(RunDeletion(BeginDeleteLoggedData(At(3), nullptr, b->GetChannel(0))));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG"), 3);
    // At level 2 the deletion takes both of A's rows, leaving only B's second channel, so the log
    // goes from 3 rows to 1.
    EXPECT_TRUE(RunDeletion(BeginDeleteLoggedData(At(2), a, nullptr)));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID=?", {int32_t(b->GetChannel(1)->ChannelIdx)}), 1);
    EXPECT_EQ(dispatcher->Devices.size(), 2u);
    // Deleting logged data removes no devices or channels.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CHANNELS"), a->ChannelCount() + b->ChannelCount());
}

TEST_F(TreeDb, ReorderingDomainsAndMovingDevicesSurviveARestart)
{
    KlDomain *first = AddDomain(QStringLiteral("First"));
    KlDomain *second = AddDomain(QStringLiteral("Second"));
    KlDomain *third = AddDomain(QStringLiteral("Third"));
    KlDevice *a1 = AddDevice(first, QStringLiteral("A1"));
    KlDevice *b1 = AddDevice(second, QStringLiteral("B1"));
    KlDevice *b2 = AddDevice(second, QStringLiteral("B2"));
    ASSERT_TRUE(a1 && b1 && b2);

    // "Third" dropped before "First".
    ASSERT_TRUE(RenumberDomains({third, first, second}, TheDatabase));
    // A1 dropped before B2: it joins "Second" between B1 and B2.
    ASSERT_EQ(MoveDevice(a1, b2, {b1, a1, b2}, TheDatabase), DeviceMove::Moved);
    EXPECT_EQ(a1->DomainId, second->DomainIdx);
    EXPECT_EQ(a1->Domain, second);

    // The device left "First" in every respect: deleting "First" leaves it alone.
    FakeMessageBoxes yes(MsgBox::IdYes);
    // After the move, deleting First removes nothing from Second, so A1 survives.
    EXPECT_TRUE(RunDeletion(BeginDeleteDomain(At(1), *dispatcher, first)));
    EXPECT_NE(Device("A1"), nullptr);

    Build();
    ASSERT_EQ(root->Domains.size(), 2u);
    EXPECT_EQ(root->Domains[0]->GetName().trimmed(), QStringLiteral("Third"));
    EXPECT_EQ(root->Domains[1]->GetName().trimmed(), QStringLiteral("Second"));
    ASSERT_EQ(dispatcher->Devices.size(), 3u);
    // After the restart, the domain order and the device order inside Second come back as they
    // were set: B1, A1, B2.
    EXPECT_EQ(dispatcher->Devices[0]->NameShort.trimmed(), QStringLiteral("B1"));
    EXPECT_EQ(dispatcher->Devices[1]->NameShort.trimmed(), QStringLiteral("A1"));
    EXPECT_EQ(dispatcher->Devices[2]->NameShort.trimmed(), QStringLiteral("B2"));
    for (auto &d : dispatcher->Devices)
        EXPECT_EQ(d->Domain, root->Domains[1].get()) << d->NameShort.toStdString();
}

