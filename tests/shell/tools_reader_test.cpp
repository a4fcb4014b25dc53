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
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kSlave = 9;
constexpr int kReaderType = 104;

std::vector<uint8_t> record(int n)
{
    return {24, 5, uint8_t(n), 8, 0, 0, 0, uint8_t(n), 0x10, uint8_t(n)};
}

Register *readerReg(DDevice &d, RegistrySet *set, int id)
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
        sim.SetRegisters(kSlave, 0, {kReaderType});
        sim.SetRegisters(kSlave, 10, {2, 500, 10});
        ToolSim::Archive a;
        a.RecordSize = 10;
        for (int n = 1; n <= 10; ++n)
            a.Records.push_back(record(n));
        a.Records[4][0] = 0xFF;
        a.EraseRegister = 12;
        sim.SetArchive(kSlave, a);

        dev.Descriptor = std::make_unique<DDevice>(kReaderType, false);
        DDevice &d = *dev.Descriptor;
        d.BuffSize = 256;
        auto *mem = new RegistrySet;
        mem->SetKind(SetMemory);
        ASSERT_TRUE(d.AddRegisterSet(mem));
        for (int id : {10, 11, 12})
            readerReg(d, mem, id);
        for (int c = 0; c < 2; ++c) {
            auto *set = new RegistrySet;
            set->SetKind(SetChannel);
            ASSERT_TRUE(d.AddRegisterSet(set));
            readerReg(d, set, 1000 + c);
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

// The reader made ready for the device: its archive's information read on the tool's
// thread.
::testing::AssertionResult readerPrepared(TMemoryReader &r, KlDevice *dev)
{
    if (const int res = r.PrepareForDevice(dev); res != 0)
        return ::testing::AssertionFailure() << "PrepareForDevice gave " << res;
    if (!WaitUntil([&] { return !r.Busy(); }, 60000))
        return ::testing::AssertionFailure() << "the information was still being read";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(Reader, ReadsTheArchiveAndKeepsItsPlace)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    auto r = std::make_unique<TMemoryReader>();
    ASSERT_TRUE(readerPrepared(*r, &dev));
    EXPECT_TRUE(r->id_pass->text().endsWith(QStringLiteral("OK")));
    EXPECT_TRUE(r->mr_pass->text().endsWith(QStringLiteral("10")));
    EXPECT_EQ(r->RecPerFrm->value(), 3);
    EXPECT_EQ(r->RecPerFrm->maximum(), 25);
    EXPECT_EQ(r->ReadEnd->value(), 11);
    EXPECT_TRUE(r->StartR->isEnabled());
    EXPECT_FALSE(r->Erase->isEnabled());  // administrator only

    r->StartRClick();
    ASSERT_TRUE(WaitUntil([&] { return !r->Busy(); }));
    // Frames 1, 4, 7 and 10: the last ran past the ten records in use; 11 is the first
    // record not read.
    EXPECT_EQ(r->LastRecordRead, 11);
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
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("77"), QStringLiteral("LastRecordReaded"), 0), 11);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("77"), QStringLiteral("RecordPerFreame"), 0), 3);
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("77"), QStringLiteral("ContinueRead"), false));
}

// A read reads the records its fields show: while a field holds a text that is no value
// it takes (the field still has its last value), Start refuses naming the field and asks
// the device nothing.
TEST_F(Reader, StartRefusesAFieldWithoutAValueItTakes)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    // The fields' names come from the language file (English here).
    struct English {
        const QString was = LanguageName;
        English()
        {
            const QString built = qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/Data/Lang/English.lng");
            QFile::copy(built, LangDir + QStringLiteral("English.lng"));
            LanguageName = QStringLiteral("English");
        }
        ~English()
        {
            LanguageName = was;
            OpenLanguageFile();
        }
    } english;
    TMemoryReader r;
    ASSERT_TRUE(readerPrepared(r, &dev));
    ASSERT_EQ(r.LabelReadFirst->text(), QStringLiteral("F&rom record"));
    const struct {
        QSpinBox *field;
        QLabel *label;
    } fields[] = {{r.RecPerFrm, r.LabelRecPerFrm}, {r.ReadFirst, r.LabelReadFirst}};
    for (const auto &f : fields) {
        SCOPED_TRACE(f.field->objectName().toStdString());
        const int value = f.field->value();
        f.field->selectAll();
        QTest::keyClicks(f.field, QStringLiteral("0"));
        ASSERT_EQ(f.field->text(), QStringLiteral("0"));
        ASSERT_EQ(f.field->value(), value);
        const size_t shown = boxes.boxes.size();
        r.StartRClick();
        EXPECT_FALSE(r.Busy());
        EXPECT_TRUE(sim.ArchiveFrames().empty());
        ASSERT_EQ(boxes.boxes.size(), shown + 1);
        const QString name = QString(f.label->text()).remove(QLatin1Char('&'));
        ASSERT_FALSE(name.isEmpty());
        EXPECT_TRUE(boxes.boxes.back().text.contains(name)) << boxes.boxes.back().text.toStdString();
        f.field->selectAll();
        QTest::keyClicks(f.field, QString::number(value));
        ASSERT_TRUE(f.field->hasAcceptableInput());
    }
    r.StartRClick();
    ASSERT_TRUE(WaitUntil([&] { return !r.Busy(); }));
    EXPECT_EQ(sim.ArchiveFrames().size(), 4u);
    r.reject();
}

TEST_F(Reader, EraseIsCheckedAndForAdministratorsOnly)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    AdminMode = true;
    // An erase waits the answer time-out out once for the device to erase: long enough
    // here for a slow machine's answers, short enough to wait.
    dev.WaitInterval = 2000;
    TMemoryReader r;
    ASSERT_TRUE(readerPrepared(r, &dev));
    ASSERT_TRUE(r.Erase->isEnabled());
    r.EraseClick();
    EXPECT_FALSE(r.StartR->isEnabled());  // while the device erases
    ASSERT_TRUE(WaitUntil([&] { return !r.Busy(); }));
    EXPECT_EQ(sim.ArchiveSize(kSlave), 0u);
    EXPECT_TRUE(boxes.boxes.back().text.contains(QStringLiteral("Память очищена")));
    EXPECT_TRUE(r.mr_pass->text().endsWith(QStringLiteral("0")));

    sim.SetRegisters(kSlave, 12, {4});
    sim.SetReadOnly(kSlave, 12);
    r.EraseClick();
    ASSERT_TRUE(WaitUntil([&] { return !r.Busy(); }));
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

// Continue reads every record the logger has: a frame that ran past the records in use
// read none of those the logger writes there afterwards.
TEST_F(Reader, ContinueReadsTheRecordsWrittenAfterAFrameRanPastTheEnd)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    {
        IniFile ini(SettingsIniPath);
        ini.WriteInteger(QStringLiteral("77"), QStringLiteral("RecordPerFreame"), 25);
        ASSERT_TRUE(ini.UpdateFile());
    }
    {
        TMemoryReader r;
        ASSERT_TRUE(readerPrepared(r, &dev));
        r.cbRdMemContinue->setChecked(true);
        r.StartRClick();
        ASSERT_TRUE(WaitUntil([&] { return !r.Busy(); }));
        EXPECT_EQ(r.LastRecordRead, 11);
        r.reject();
    }
    // The logger writes fifteen records more.
    ToolSim::Archive a;
    a.RecordSize = 10;
    for (int n = 1; n <= 25; ++n)
        a.Records.push_back(record(n));
    a.EraseRegister = 12;
    sim.SetArchive(kSlave, a);
    sim.SetRegisters(kSlave, 12, {25});
    const size_t framesBefore = sim.ArchiveFrames().size();

    TMemoryReader r;
    ASSERT_TRUE(readerPrepared(r, &dev));
    ASSERT_TRUE(r.cbRdMemContinue->isChecked());
    ASSERT_TRUE(r.StartR->isEnabled());
    r.StartRClick();
    ASSERT_TRUE(WaitUntil([&] { return !r.Busy(); }));
    const auto frames = sim.ArchiveFrames();
    ASSERT_EQ(frames.size(), framesBefore + 1);
    EXPECT_EQ(frames.back(), std::make_pair(11 + 299, 25));  // from record 11 on
    EXPECT_DOUBLE_EQ(dev.GetChannel(0)->LastMeasuredValue, 25);
    EXPECT_EQ(r.LastRecordRead, 26);
    r.reject();
}

// Frames a silent device does not answer are waited for on the tool's thread: the
// window goes on, and Stop ends the read before the twelfth try.
TEST_F(Reader, SilentFramesHoldNothingAndStopActs)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    dev.WaitInterval = 300;
    TMemoryReader r;
    ASSERT_TRUE(readerPrepared(r, &dev));
    sim.SetArchiveFault(ToolSim::Fault::Silent, -1);
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    r.StartRClick();
    EXPECT_TRUE(r.Busy());  // the click returned while the frames go unanswered
    EXPECT_TRUE(r.StopR->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return sim.ArchiveFrames().size() >= 2; }, 60000));
    EXPECT_GT(ticks, 0);
    r.StopRClick();  // the question is answered Yes
    EXPECT_FALSE(r.StopR->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return !r.Busy(); }, 60000));
    EXPECT_LT(sim.ArchiveFrames().size(), size_t(Archive::kMaxSilentFrames));
    EXPECT_TRUE(r.Errors->item(r.Errors->count() - 1)->text().contains(QStringLiteral("Чтение остановлено")));
    EXPECT_TRUE(r.StartR->isEnabled());
    EXPECT_EQ(r.LastRecordRead, 1);  // nothing was read: a continued read starts there
    r.reject();
    EXPECT_EQ(dev.ModbusContext, nullptr);
}

// A termination signal while frames go unanswered: the program's end closes the window
// without a question, the reading stops and the link goes.
TEST_F(Reader, ATerminationSignalStopsTheReadingAndTheEndAsksNothing)
{
    FakeMessageBoxes boxes(MsgBox::IdYes);
    dev.WaitInterval = 300;
    auto r = std::make_unique<TMemoryReader>();
    ASSERT_TRUE(readerPrepared(*r, &dev));
    sim.SetArchiveFault(ToolSim::Fault::Silent, -1);
    int ends = 0;
    WatchTerminationSignals([&] {
        ++ends;
        r->reject();
    });
    r->StartRClick();
    ASSERT_TRUE(r->Busy());
    ASSERT_TRUE(WaitUntil([&] { return !sim.ArchiveFrames().empty(); }, 60000));
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return ends > 0; }));
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(r->Busy());
    EXPECT_FALSE(r->isVisible());
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
    EXPECT_EQ(dev.ModbusContext, nullptr);
}
