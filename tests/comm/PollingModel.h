/*
 * Gives the polling tests a fixture that builds a small installation on real test databases. SetUp
 * prepares a test home and global flags and makes the databases through the overridable
 * createDatabases. It then builds a dispatcher, a root domain with one stored site, and a
 * PollingControl on a fake window and monitor, hooked into the dispatcher's requests. Tests write
 * port sections with port(), add devices whose descriptions are built in code with device(), and
 * read back what polling stored with logValues and openErrorIntervals. TearDown destroys the
 * polling control before the domains and the dispatcher.
 */
#pragma once

// A small installation in real embedded databases for the polling tests: a dispatcher,
// a root domain with one site, devices whose descriptions are built in the test, fake
// tree nodes, monitor and main window, and the polling control.

#include "comm/PollingControl.h"
#include "core/ComPort.h"
#include "core/Db.h"
#include "core/DirectLink.h"
#include "core/Managers.h"
#include "core/StoreValue.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/PollingFakes.h"
#include "tests/support/PollingDb.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"
#include "comm/PollingSettings.h"
#include "comm/WorkerFlags.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cstring>


constexpr int kNoType = 999;  // no such type: the description is built here

// One register of a test device. By default the divider is 1 and both order flags are off, and the
// values are passed as they are to the Register setters.
struct RegDef {
    int regId;
    int type;
    double divider = 1;
    bool orderHi = false;
    bool intel = false;
};

struct PollingFixture : ::testing::Test {
    TestHome home;
    FakeMessageBoxes boxes;
    std::unique_ptr<KlDispatcher> disp;
    std::unique_ptr<KlDomain> root;
    KlDomain *domain = nullptr;
    FakePollingWindow window;
    FakeMonitor monitor;
    std::unique_ptr<PollingControl> pc;
    // Fake tree nodes for channels and devices, owned here; since the vector holds unique_ptrs,
    // node pointers stay valid as it grows.
    std::vector<std::unique_ptr<FakeNode>> nodes;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        // These globals are set in every SetUp so that each test starts from the same values,
        // whatever an earlier test left.
        CountReplyAnswer = 3;
        IntervalReplyAnswer = 5;
        AdminMode = true;
        SafeMode = false;
        ParamEditorBusy = false;
        createDatabases();
        // An ASSERT inside createDatabases returns only from that function, so this check stops
        // SetUp before it builds a model on missing databases.
        if (HasFatalFailure())
            return;
        disp = std::make_unique<KlDispatcher>();
        root = std::make_unique<KlDomain>(0, "root", "", 0);
        domain = root->AddDomain(0, "Site", "", 1);
        ASSERT_TRUE(TheDatabase.AddDomain(domain));
        window.Root = root.get();
        TheModelServices.Monitor = &monitor;
        pc = std::make_unique<PollingControl>(&window);
        pc->AddRequestHooks(disp->Hooks);
    }
    void TearDown() override
    {
        pc.reset();  // workers end before the model goes
        // The monitor is a fixture member, so the global must not keep pointing at it once the
        // fixture is torn down.
        TheModelServices.Monitor = nullptr;
        root.reset();
        disp.reset();
        AdminMode = false;
    }
    // Makes the databases and points the globals at them: local files by default.
    virtual void createDatabases() { ASSERT_TRUE(CreateTestDatabases()); }
    FakeNode *node()
    {
        nodes.push_back(std::make_unique<FakeNode>());
        return nodes.back().get();
    }
    void port(int n, const QString &device)
    {
        IniFile ini(SettingsIniPath);
        const QString s = QStringLiteral("COM%1").arg(n);
        ini.WriteString(s, "Device", device);
        ini.WriteString(s, "BaudRate", "115200");
        ini.WriteInteger(s, "ASDelay", 0);
        ini.WriteInteger(s, "BSDelay", 0);
        ini.UpdateFile();
    }
    // A device whose description holds one channel set per register.
    KlDevice *device(const QString &connection, int address, const std::vector<RegDef> &regs)
    {
        // EXPECT is used rather than ASSERT because a gtest ASSERT cannot be used in a function
        // that returns a value.
        KlDevice *d = disp->AddDevice(0, kNoType, uint16_t(address), domain, true);
        EXPECT_NE(d, nullptr);
        if (!d)
            return nullptr;
        d->Descriptor = std::make_unique<DDevice>(kNoType, false);
        // Each register i gets its own channel set with index i, holding that register at position
        // 0.
        for (size_t i = 0; i < regs.size(); ++i) {
            auto *r = new Register;
            r->SetRegId(regs[i].regId);
            r->SetStoredType(regs[i].type);
            r->SetDivider(regs[i].divider);
            r->SetOrderHi(regs[i].orderHi);
            r->SetFormatIntel(regs[i].intel);
            EXPECT_TRUE(d->Descriptor->AddRegister(r));
            auto *set = new RegistrySet;
            set->SetOwner(d->Descriptor.get());
            set->SetKind(SetChannel);
            set->SetIndex(int(i));
            set->InsertRegister(r, 0);
            EXPECT_TRUE(d->Descriptor->AddRegisterSet(set));
        }
        d->Channels.clear();
        // Channels are numbered from 1 in register order. For example, regs {{0,…},{1,…}} give
        // channel 1 "CH 1" on register 0 and channel 2 "CH 2" on register 1.
        for (size_t i = 0; i < regs.size(); ++i) {
            d->Channels.push_back(std::make_unique<KlChannel>(int16_t(i + 1), regs[i].regId, d));
            KlChannel *ch = d->Channels.back().get();
            ch->Name = QStringLiteral("CH %1").arg(i + 1);
            ch->NameShort = ch->Name;
            ch->WorkingRangeHi = 1e9f;
            ch->WorkingRangeLo = -1e9f;
            // Saving gives the channel its database id, and logValues and openErrorIntervals
            // select rows by that id.
            EXPECT_TRUE(ch->SaveSettings());
            EXPECT_GT(ch->ChannelIdx, 0);
            ch->BindNode(node());
        }
        d->NameShort = QStringLiteral("K%1").arg(address);
        d->SetConnection(connection);
        d->WaitInterval = kAnswerMs;  // tests of silence set theirs short
        d->PeriodRequest = 1;
        d->DoRequest = true;
        d->SetState(0);
        d->BindNode(node());
        return d;
    }
    // Every value stored for the channel, oldest first; the result is empty when no query is made
    // or it fails.
    static std::vector<double> logValues(const KlChannel *ch)
    {
        std::vector<double> out;
        auto q = TheDatabase.NewQuery();
        if (!q || !q->Query(QStringLiteral("SELECT LOG_VALUE FROM LOG WHERE CHANNEL_ID=? ORDER BY LOG_TIME"),
                            FbParams{FbValue(ch->ChannelIdx)}))
            return out;
        while (q->Fetch())
            out.push_back(q->AsDouble(0));
        return out;
    }
    // Counts the intervals of that error code that are still open (no end time), or -1 when the
    // query fails.
    static int openErrorIntervals(const KlChannel *ch, int code)
    {
        return int(TheDatabase.QueryInt(
            QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID=? AND ERR_CODE_ID=? AND ERR_END IS NULL"),
            FbParams{FbValue(ch->ChannelIdx), FbValue(code)}, -1));
    }
};

// The float's bit pattern as two 16-bit words, high word first. For example, 1.0f is 0x3F800000
// and gives {0x3F80, 0x0000}.
inline std::vector<uint16_t> floatWords(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return {uint16_t(b >> 16), uint16_t(b)};
}

