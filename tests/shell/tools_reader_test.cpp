#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "shell/Termination.h"
#include "shell/tools/MemoryReaderFrm.h"
#include "shell/tools/ToolHost.h"
#include "tests/support/ModbusRigs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/ToolRigs.h"
#include "tests/support/Waiting.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kSlave = 9;
constexpr int kType = 104;

std::vector<uint8_t> record(int n)
{
    return {24, 5, uint8_t(n), 8, 0, 0, 0, uint8_t(n), 0x10, uint8_t(n)};
}

Register *addReg(DDevice &d, RegistrySet *set, int id)
{
    auto *r = new Register;
    r->SetRegId(id);
    r->SetStoredType(1);
    EXPECT_TRUE(d.AddRegister(r));
    set->InsertRegister(r, -1);
    return r;
}

// A data logger with two channels and an archive of ten records on a TCP simulator.
struct Reader : ::testing::Test {
    TestHome home;
    TcpToolSim sim;
    KlDevice dev;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        AdminMode = false;
        ASSERT_TRUE(sim.Ok());
        sim.SetRegisters(kSlave, 0, {kType});
        sim.SetRegisters(kSlave, 10, {2, 500, 10});
        ToolSim::Archive a;
        a.RecordSize = 10;
        for (int n = 1; n <= 10; ++n)
            a.Records.push_back(record(n));
        a.Records[4][0] = 0xFF;
        a.EraseRegister = 12;
        sim.SetArchive(kSlave, a);

        dev.Descriptor = std::make_unique<DDevice>(kType, false);
        DDevice &d = *dev.Descriptor;
        d.BuffSize = 256;
        auto *mem = new RegistrySet;
        mem->SetKind(SetMemory);
        ASSERT_TRUE(d.AddRegisterSet(mem));
        for (int id : {10, 11, 12})
            addReg(d, mem, id);
        for (int c = 0; c < 2; ++c) {
            auto *set = new RegistrySet;
            set->SetKind(SetChannel);
            ASSERT_TRUE(d.AddRegisterSet(set));
            addReg(d, set, 1000 + c);
            dev.Channels.push_back(std::make_unique<KlChannel>(int16_t(c), 1000 + c, &dev));
            dev.Channels.back()->SaveToDB = false;
        }
        dev.DeviceIdx = 77;
        dev.ConnectionKind = ConnectKind::Ethernet;
        dev.ETH_IP = QStringLiteral("127.0.0.1");
        dev.ETH_Port = QString::number(sim.Port());
        dev.RsAddress = kSlave;
        dev.WaitInterval = kAnswerMs;
        IniFile ini(SettingsIniPath);
        ini.WriteInteger(QStringLiteral("77"), QStringLiteral("RecordPerFreame"), 3);
        ASSERT_TRUE(ini.UpdateFile());
    }
    void TearDown() override
    {
        dev.CloseConnection();
        AdminMode = false;
    }
};

}  // namespace

TEST_F(Reader, ReadsTheArchiveAndKeepsItsPlace)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    auto r = std::make_unique<TMemoryReader>();
    ASSERT_EQ(r->PrepareForDevice(&dev), 0);
    EXPECT_TRUE(r->id_pass->text().endsWith(QStringLiteral("OK")));
    EXPECT_TRUE(r->mr_pass->text().endsWith(QStringLiteral("10")));
    EXPECT_EQ(r->RecPerFrm->value(), 3);
    EXPECT_EQ(r->RecPerFrm->maximum(), 25);
    EXPECT_EQ(r->ReadEnd->value(), 11);
    EXPECT_TRUE(r->StartR->isEnabled());
    EXPECT_FALSE(r->Erase->isEnabled());  // administrator only

    r->StartRClick();
    EXPECT_EQ(r->LastRecordRead, 13);
    EXPECT_TRUE(r->Errors->item(r->Errors->count() - 1)->text().contains(QStringLiteral("Память прибора считана")));
    EXPECT_EQ(sim.ArchiveFrames().size(), 4u);
    EXPECT_DOUBLE_EQ(dev.GetChannel(0)->LastMeasuredValue, 10);
    EXPECT_DOUBLE_EQ(dev.GetChannel(1)->LastMeasuredValue, 0x100A);
    EXPECT_TRUE(r->StartR->isEnabled());
    EXPECT_FALSE(r->StopR->isEnabled());

    // Continuing with nothing left to read is not offered.
    r->cbRdMemContinue->setChecked(true);
    r->cbRdMemContinueClick();
    EXPECT_FALSE(r->StartR->isEnabled());

    // A close during a read is refused; a close afterwards stores the place.
    r->StopR->setEnabled(true);
    r->reject();
    EXPECT_TRUE(boxes.boxes.back().text.contains(QStringLiteral("Сначала остановите")));
    EXPECT_NE(dev.ModbusContext, nullptr);
    r->StopR->setEnabled(false);
    r->reject();
    EXPECT_EQ(dev.ModbusContext, nullptr);
    const IniFile ini(SettingsIniPath);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("77"), QStringLiteral("LastRecordReaded"), 0), 13);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("77"), QStringLiteral("RecordPerFreame"), 0), 3);
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("77"), QStringLiteral("ContinueRead"), false));
}

TEST_F(Reader, EraseIsCheckedAndForAdministratorsOnly)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    AdminMode = true;
    // An erase waits the answer time-out out once for the device to erase: long enough
    // here for a slow machine's answers, short enough to wait.
    dev.WaitInterval = 2000;
    TMemoryReader r;
    ASSERT_EQ(r.PrepareForDevice(&dev), 0);
    ASSERT_TRUE(r.Erase->isEnabled());
    r.EraseClick();
    EXPECT_EQ(sim.ArchiveSize(kSlave), 0u);
    EXPECT_TRUE(boxes.boxes.back().text.contains(QStringLiteral("Память очищена")));
    EXPECT_TRUE(r.mr_pass->text().endsWith(QStringLiteral("0")));

    sim.SetRegisters(kSlave, 12, {4});
    sim.SetReadOnly(kSlave, 12);
    r.EraseClick();
    EXPECT_TRUE(boxes.boxes.back().text.contains(QStringLiteral("не очищена")));
    EXPECT_TRUE(boxes.boxes.back().text.endsWith(QStringLiteral(": 4")));

    AdminMode = false;
    const size_t shown = boxes.boxes.size();
    r.EraseClick();
    EXPECT_EQ(boxes.boxes.size(), shown);  // no question, nothing sent
}

TEST_F(Reader, RefusesDevicesItCannotRead)
{
    FakeMessageBoxes boxes;
    TMemoryReader r;
    EXPECT_EQ(r.ShowForDevice(nullptr), 1);
    KlDevice bare;
    bare.ConnectionKind = ConnectKind::Ethernet;
    EXPECT_EQ(r.ShowForDevice(&bare), 1);  // no description: no memory set
    EXPECT_TRUE(boxes.boxes.back().text.contains(QStringLiteral("Нет файла описания памяти")));
    const ClosedPort closed;
    dev.ETH_Port = QString::number(closed.Port());
    EXPECT_EQ(r.ShowForDevice(&dev), -1);  // the link cannot be opened
}

TEST_F(Reader, ATerminationSignalStopsTheReadingAndTheEndAsksNothing)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    auto r = std::make_unique<TMemoryReader>();
    ASSERT_EQ(r->PrepareForDevice(&dev), 0);
    // The program's end closes the windows; it must find the reading over.
    int ends = 0;
    bool readingWhenEnded = false;
    WatchTerminationSignals([&] {
        ++ends;
        readingWhenEnded = r->StopR->isEnabled();
        r->reject();
    });
    ::kill(::getpid(), SIGTERM);
    r->StartRClick();
    EXPECT_LT(sim.ArchiveFrames().size(), 4u);
    EXPECT_EQ(ends, 0);  // not inside the reading
    ASSERT_TRUE(WaitUntil([&] { return ends > 0; }));
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(readingWhenEnded);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
    EXPECT_EQ(dev.ModbusContext, nullptr);
}
