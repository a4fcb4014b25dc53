/*
 * Tests the archive reader's frame arithmetic, record decoding, reply checks and saved read
 * position, then runs the whole read against simulated devices over both RTU and TCP. The pure
 * helpers (BuildRequest, MaxRecordsPerFrame, DecodeRecords, CheckReply, LoadSaved/StoreSaved) are
 * checked with worked numbers first. ArchiveRig then gives ReadInfo, ReadRecords and Erase a
 * simulated unit with ten stored records. ReadRecords reports through ReadHooks: Store receives
 * each decoded frame, Stopped is polled to end early, and Idle runs between frames. Each read
 * leaves ReadState.NextRecord at the record to continue from, and several tests resume from it.
 */
#include "comm/tools/ArchiveFrames.h"
#include "comm/tools/ToolLine.h"
#include "core/ComPort.h"
#include "core/SysVars.h"
#include "core/Modbus.h"
#include "platform/IniFile.h"
#include "tests/support/TestEnv.h"
#include "tests/support/ToolRigs.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <modbus/modbus.h>

#include <memory>

using namespace Archive;

TEST(ArchiveFrames, RequestAndGeometry)
{
    // Record 1 becomes start address 0x012C (300) with function 3 and a count of 4; the six bytes
    // carry no CRC.
    EXPECT_EQ(BuildRequest(1, 1, 4), (std::vector<uint8_t>{0x01, 0x03, 0x01, 0x2C, 0x00, 0x04}));
    // Record 65236 maps to address 65535, the last one; record 65237 would need 65536, so the
    // request is refused.
    EXPECT_EQ(BuildRequest(7, 65236, 1).size(), 6u);
    EXPECT_TRUE(BuildRequest(7, 65237, 1).empty());  // start address past 0xFFFF
    // Record 0 and a count of 0 are both refused with an empty request.
    EXPECT_TRUE(BuildRequest(7, 0, 1).empty());
    EXPECT_TRUE(BuildRequest(7, 1, 0).empty());

    // A record is a 6-byte stamp plus channels times ValueSize: 2 bytes for type 1, 4 for type 5,
    // 8 for type 11. Every expectation fits a 251-byte reply limit, for example 251 / 22 = 11, 251
    // / 38 = 6 and 251 / 6 = 41, and a zero or negative buffer gives 0.
    struct Case { int buff, type, channels, expected; } cases[] = {
        {256, 1, 8, 11},    // 22-byte records
        {256, 5, 8, 6},     // 38-byte records
        {256, 11, 2, 11},   // 22-byte records
        {1000, 1, 1, 31},   // capped by what one reply can carry: 251 / 8
        {5, 1, 8, 0},       // no room at all
        {0, 1, 8, 0},
        {-10, 1, 8, 0},
        {256, 1, 200, 0},   // one record exceeds a reply
        {256, 1, 0, 41},    // stamps only
    };
    for (const Case &c : cases)
        EXPECT_EQ(MaxRecordsPerFrame(c.buff, ValueSize(c.type), c.channels), c.expected)
            << c.buff << " " << c.type << " " << c.channels;
    // A capacity of zero gives 0 rather than a division by zero; 50 used of 200 gives 25.
    EXPECT_EQ(UsagePercent(5, 0), 0);
    EXPECT_EQ(UsagePercent(50, 200), 25);
}

TEST(ArchiveFrames, RecordDecoding)
{
    // Two channels of 4 bytes; record 2 is empty (0x99), record 3 has 30 February.
    const std::vector<uint8_t> data = {
        24, 3, 15, 10, 20, 30, 0x00, 0x01, 0x86, 0xA0, 0xFF, 0xFF, 0x00, 0x02,
        0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        24, 2, 30, 12, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2,
    };
    // The arguments ask for 3 records of 2 channels with 4-byte values, so each record is 6 + 2 *
    // 4 = 14 bytes and the data holds all 42.
    const auto recs = DecodeRecords(data.data(), int(data.size()), 3, 4, 2);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_FALSE(recs[0].Empty);
    // The first six bytes are year after 2000, month, day, hour, minute and second, read as UTC.
    EXPECT_EQ(recs[0].Time, QDateTime(QDate(2024, 3, 15), QTime(10, 20, 30), Qt::UTC));
    EXPECT_EQ(recs[0].Values[0], (std::vector<uint16_t>{0x0001, 0x86A0}));
    EXPECT_EQ(recs[0].Values[1], (std::vector<uint16_t>{0xFFFF, 0x0002}));
    EXPECT_TRUE(recs[1].Empty);
    // An impossible stamp is no time, and is kept as read for the log.
    EXPECT_FALSE(recs[2].Time.isValid());
    // StampText formats the raw stamp fields, so the invalid date still shows in the log as it
    // came.
    EXPECT_EQ(StampText(recs[2].Stamp), QStringLiteral("30.02.2024 12:00:00"));
    // Fewer bytes than records: only whole records are decoded.
    EXPECT_EQ(DecodeRecords(data.data(), 20, 3, 4, 2).size(), 1u);
    // Each stamp has exactly one field out of range: month 13, hour 24, minute 60, month 0.
    for (const auto &stamp : {std::array<uint16_t, 6>{2024, 13, 5, 8, 0, 0}, {2024, 1, 1, 24, 0, 0},
                              {2024, 1, 1, 0, 60, 0}, {2024, 0, 1, 0, 0, 0}})
        EXPECT_FALSE(RecordStampToDateTime(stamp[0], stamp[1], stamp[2], stamp[3], stamp[4], stamp[5]).isValid());
}

TEST(ArchiveFrames, ReplyChecks)
{
    // RTU: address 5, function 3, 2 bytes, CRC.
    std::vector<uint8_t> rtu = {5, 3, 2, 0x12, 0x34, 0, 0};
    // The CRC covers the five bytes before it and is appended low byte first, as Modbus RTU orders
    // it.
    uint16_t c = Crc16Modbus(rtu.data(), 5);
    rtu[5] = uint8_t(c & 0xFF);
    rtu[6] = uint8_t(c >> 8);
    // The arguments after the buffer are its length, whether the frame is TCP, the expected unit
    // address and the expected byte count.
    EXPECT_EQ(CheckReply(rtu.data(), 7, false, 5, 2), Check::Ok);
    EXPECT_EQ(CheckReply(rtu.data(), 7, false, 6, 2), Check::BadAddress);
    // The reply's count byte says 2, but 4 is expected.
    EXPECT_EQ(CheckReply(rtu.data(), 7, false, 5, 4), Check::BadSize);
    EXPECT_EQ(CheckReply(rtu.data(), 5, false, 5, 2), Check::BadSize);  // CRC missing
    auto bad = rtu;
    bad[6] ^= 1;
    EXPECT_EQ(CheckReply(bad.data(), 7, false, 5, 2), Check::BadCrc);
    bad = rtu;
    // 0x83 is function 3 with the Modbus exception bit set.
    bad[1] = 0x83;
    EXPECT_EQ(CheckReply(bad.data(), 7, false, 5, 2), Check::BadFunction);
    // TCP: checked at offset 6, no CRC.
    const std::vector<uint8_t> tcp = {0, 1, 0, 0, 0, 5, 5, 3, 2, 0x12, 0x34};
    EXPECT_EQ(CheckReply(tcp.data(), int(tcp.size()), true, 5, 2), Check::Ok);
    // Four bytes do not even reach the unit address.
    EXPECT_EQ(CheckReply(tcp.data(), 4, true, 5, 2), Check::BadSize);
}

TEST(ArchiveFrames, SavedStateIsClamped)
{
    TestHome home;
    IniFile ini(home.Root() + QStringLiteral("s.ini"));
    // Nothing is stored for unit 7 yet, so the defaults are used: as many records per frame as fit
    // now (the 11 passed), record 1, and no continued read.
    Saved d = LoadSaved(ini, 7, 11);
    EXPECT_EQ(d.RecordPerFrame, 11);
    EXPECT_EQ(d.LastRecordRead, 1);
    EXPECT_FALSE(d.ContinueRead);
    StoreSaved(ini, 7, Saved{4, 13, true});
    d = LoadSaved(ini, 7, 11);
    EXPECT_EQ(d.RecordPerFrame, 4);
    EXPECT_EQ(d.LastRecordRead, 13);
    EXPECT_TRUE(d.ContinueRead);
    // The stored 4 is above the 3 that fit now, so it is cut to 3.
    EXPECT_EQ(LoadSaved(ini, 7, 3).RecordPerFrame, 3);  // above what fits now
    // The keys are written as LoadSaved reads them; 0 records per frame and record -5 both fall
    // back to the defaults.
    ini.WriteInteger(QStringLiteral("7"), QStringLiteral("RecordPerFreame"), 0);
    ini.WriteInteger(QStringLiteral("7"), QStringLiteral("LastRecordReaded"), -5);
    d = LoadSaved(ini, 7, 11);
    EXPECT_EQ(d.RecordPerFrame, 11);
    EXPECT_EQ(d.LastRecordRead, 1);
}

// ---- against simulated devices ------------------------------------------------------

namespace {

constexpr int kSlave = 9;
constexpr int kChannels = 2;  // 2-byte values: 10-byte records

// The day stays between 1 and 28 and the second below 60, so every stamp is a valid date. The two
// channel words are n and 0x1000 plus n, high byte first.
std::vector<uint8_t> archiveRecord(int n)
{
    return {24, 5, uint8_t(1 + n % 28), 8, 0, uint8_t(n % 60), 0, uint8_t(n), 0x10, uint8_t(n)};
}

// One Store hook call: the frame's first record number, its decoded records, and whether it was
// the last frame.
struct Stored {
    uint32_t first;
    std::vector<Record> records;
    bool last;
};

// A false parameter runs the device over a pseudo-terminal with RTU framing, and true runs it over
// a local TCP port.
struct ArchiveRig : ::testing::TestWithParam<bool> {
    std::unique_ptr<ToolSim> sim;
    modbus_t *ctx = nullptr;
    std::unique_ptr<ContextLine> line;
    std::vector<Stored> stored;
    bool stopAfterFirst = false;

    void SetUp() override
    {
        const bool tcp = GetParam();
        if (tcp) {
            auto t = std::make_unique<TcpToolSim>();
            ASSERT_TRUE(t->Ok());
            ctx = modbus_new_tcp("127.0.0.1", t->Port());
            sim = std::move(t);
        } else {
            auto p = std::make_unique<PtyToolSim>();
            ASSERT_TRUE(p->Ok());
            ctx = modbus_new_rtu(p->SlavePath().toLocal8Bit().constData(), 115200, 'N', 8, 1);
            sim = std::move(p);
        }
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(modbus_connect(ctx), 0);
        // Ten records of 10 bytes each. A first byte of 0xFF makes record 5 one that the reader
        // reports as empty.
        ToolSim::Archive a;
        a.RecordSize = 6 + 2 * kChannels;
        for (int n = 1; n <= 10; ++n)
            a.Records.push_back(archiveRecord(n));
        a.Records[4][0] = 0xFF;  // record 5 empty
        a.EraseRegister = 12;
        sim->SetArchive(kSlave, a);
        // Register 0 holds the identity 104. Registers 10 to 12 hold channels, capacity and
        // records used, matching the MemoryRegisters passed to ReadInfo.
        sim->SetRegisters(kSlave, 0, {104});
        sim->SetRegisters(kSlave, 10, {kChannels, 500, 10});
        line = std::make_unique<ContextLine>(ctx, tcp, kSlave, kAnswerMs);
    }
    void TearDown() override
    {
        // The line holds the context pointer, so it is dropped before the context is closed and
        // freed.
        line.reset();
        if (ctx) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
    }
    ReadHooks hooks()
    {
        ReadHooks h;
        // With stopAfterFirst set, the read is told to stop as soon as one frame has been stored.
        h.Stopped = [this] { return stopAfterFirst && !stored.empty(); };
        h.Store = [this](uint32_t first, const std::vector<Record> &r, bool last) { stored.push_back({first, r, last}); };
        h.Now = [] { return QStringLiteral("12:00:00"); };
        return h;
    }
    ReadResult read(ReadState &s) { return ReadRecords(*line, s, hooks()); }
};

}  // namespace

TEST_P(ArchiveRig, ReadsInfoAndRecordsFrameByFrame)
{
    // With 10-byte records and the 251-byte reply limit, 251 / 10 gives 25 records per frame.
    const Info info = ReadInfo(*line, 104, MemoryRegisters{10, 11, 12}, kChannels, 1, 256);
    ASSERT_TRUE(info.Ready);
    EXPECT_EQ(info.Channels, kChannels);
    EXPECT_EQ(info.Capacity, 500);
    EXPECT_EQ(info.Used, 10);
    EXPECT_EQ(info.MaxPerFrame, 25);

    // These frames read 3 records at a time from record 1 for as long as the next record is below
    // 11: frames start at 1, 4, 7 and 10, leaving 13.
    ReadState s{3, 2, kChannels, 1, 11};
    const ReadResult r = read(s);
    EXPECT_EQ(r.End, ReadEnd::Complete);
    EXPECT_EQ(s.NextRecord, 13u);
    // Each frame's address is 299 plus its first record: 300, 303, 306, 309.
    EXPECT_EQ(sim->ArchiveFrames(), (std::vector<std::pair<int, int>>{{300, 3}, {303, 3}, {306, 3}, {309, 3}}));
    ASSERT_EQ(stored.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(stored[i].last, i == 3);
    // Record 2 of the first frame: values 2 and 0x1002.
    EXPECT_EQ(stored[0].records[1].Values[0], std::vector<uint16_t>{2});
    EXPECT_EQ(stored[0].records[1].Values[1], std::vector<uint16_t>{0x1002});
    EXPECT_TRUE(stored[1].records[1].Empty);  // record 5
    // Only ten records exist, so record 11 in the last frame decodes as empty.
    EXPECT_TRUE(stored[3].records[1].Empty);  // record 11 was never written
}

TEST_P(ArchiveRig, CorruptRepliesEndTheReadWhereItFailed)
{
    struct Case { ToolSim::Fault fault; QString key; } cases[] = {
        {ToolSim::Fault::BadAddress, QStringLiteral("MsgReqAmountMemoryUse2")},
        {ToolSim::Fault::BadFunction, QStringLiteral("MsgReqMemUsedInvalidFunction")},
        {ToolSim::Fault::BadCount, QStringLiteral("MsgReqMemUsedIncorrectSize")},
    };
    for (const Case &c : cases) {
        stored.clear();
        // The first frame is good, the second corrupt.
        ReadState s{2, 2, kChannels, 1, 11};
        ReadHooks h = hooks();
        // The Text hook echoes the message key in brackets so the status can be matched against
        // it.
        h.Text = [](const QString &key, const QString &) { return QLatin1Char('<') + key + QLatin1Char('>'); };
        bool first = true;
        // Idle runs after the first frame, so only the second frame's reply is corrupted, and only
        // once.
        h.Idle = [&] {
            if (first)
                sim->SetArchiveFault(c.fault, 1);
            first = false;
        };
        const ReadResult r = ReadRecords(*line, s, h);
        EXPECT_EQ(r.End, ReadEnd::BadReply) << c.key.toStdString();
        EXPECT_TRUE(r.Status.endsWith(QLatin1Char('<') + c.key + QLatin1Char('>'))) << r.Status.toStdString();
        EXPECT_EQ(s.NextRecord, 3u);  // the failed frame's first record: continue there
        EXPECT_EQ(stored.size(), 1u);
        // Continuing later from there completes the read.
        stored.clear();
        // The single fault is used up, so reading again from record 3 reaches the end.
        EXPECT_EQ(read(s).End, ReadEnd::Complete);
        EXPECT_EQ(stored.front().first, 3u);
    }
}

TEST_P(ArchiveRig, SilentOrBadCrcFramesAreRetriedTwelveTimes)
{
    // A bad CRC over RTU and silence over TCP both count as a frame without an answer.
    const bool tcp = GetParam();
    // A bad CRC is refused by the library like a missing answer and costs no wait; over TCP
    // use silence, where each silent frame waits the time-out out: long enough there for a
    // slow machine's answers to the frames that do get one.
    const ToolSim::Fault fault = tcp ? ToolSim::Fault::Silent : ToolSim::Fault::BadCrc;
    sim->SetArchiveFault(fault, 2);
    // Over TCP each silent frame waits 2000 ms before it is sent again.
    line = std::make_unique<ContextLine>(ctx, tcp, kSlave, tcp ? 2000 : kAnswerMs);
    ReadState s{5, 2, kChannels, 1, 11};
    ReadResult r = read(s);
    EXPECT_EQ(r.End, ReadEnd::Complete);
    // Five per frame from record 1 gives frames 1 to 5 and 6 to 10; 11 is not below the bound, so
    // the read is complete.
    EXPECT_EQ(s.NextRecord, 11u);
    EXPECT_EQ(stored.size(), 2u);

    // No frame is answered: the read ends after twelve.
    stored.clear();
    // A count of -1 faults every frame. The 100 ms TCP wait keeps twelve silent tries short.
    sim->SetArchiveFault(fault, -1);
    line = std::make_unique<ContextLine>(ctx, tcp, kSlave, tcp ? 100 : kAnswerMs);
    s.NextRecord = 1;
    r = read(s);
    EXPECT_EQ(r.End, ReadEnd::NoAnswer);
    EXPECT_TRUE(r.Status.endsWith(QStringLiteral(" (12)"))) << r.Status.toStdString();
    // No frame succeeded, so the read would resume at record 1.
    EXPECT_EQ(s.NextRecord, 1u);
    EXPECT_TRUE(stored.empty());
}

TEST_P(ArchiveRig, AnswerAfterTheTimeOutIsNotTakenForTheNextFrame)
{
    const bool tcp = GetParam();
    // The first frame's answer comes after the time-out, together with the answer to its
    // repeated request: the second copy on the line is not the next frame's answer.
    sim->SetArchiveFault(ToolSim::Fault::Late, 1);
    // The 2000 ms wait gives the late answer time to arrive after the repeated request.
    line = std::make_unique<ContextLine>(ctx, tcp, kSlave, 2000);
    ReadState s{2, 2, kChannels, 1, 11};
    const ReadResult r = read(s);
    EXPECT_EQ(r.End, ReadEnd::Complete);
    ASSERT_EQ(stored.size(), 5u);
    for (size_t f = 0; f < stored.size(); ++f) {
        // Two per frame from record 1: frame f starts at 1 + 2f, records 1 to 10, with record 5
        // and anything above 10 empty.
        const uint32_t first = uint32_t(1 + 2 * f);
        EXPECT_EQ(stored[f].first, first);
        ASSERT_EQ(stored[f].records.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            const int n = int(first) + i;
            const Record &rec = stored[f].records[size_t(i)];
            SCOPED_TRACE(testing::Message() << "record " << n);
            EXPECT_EQ(rec.Empty, n == 5 || n > 10);
            if (!rec.Empty) {
                EXPECT_EQ(rec.Values[0], std::vector<uint16_t>{uint16_t(n)});
            }
        }
    }
}

TEST_P(ArchiveRig, StopAndRefusedFrames)
{
    stopAfterFirst = true;
    ReadState s{2, 2, kChannels, 1, 11};
    ReadResult r = read(s);
    EXPECT_EQ(r.End, ReadEnd::Stopped);
    EXPECT_EQ(s.NextRecord, 3u);
    stopAfterFirst = false;

    const size_t frames = sim->ArchiveFrames().size();
    // Refused cases: zero records per frame, 30 per frame when only 25 fit, and a start at record
    // 70000, whose address is past 0xFFFF.
    for (ReadState bad : {ReadState{0, 2, kChannels, 1, 11}, ReadState{30, 2, kChannels, 1, 11},
                          ReadState{1, 2, kChannels, 70000, 70001}}) {
        r = read(bad);
        EXPECT_EQ(r.End, ReadEnd::Refused);
    }
    EXPECT_EQ(sim->ArchiveFrames().size(), frames);  // nothing was sent
}

// A stop while the device is silent ends the read at once, not when the frame's time-out
// is over: only a frame already arriving is read whole first.
TEST_P(ArchiveRig, AStopEndsTheWaitForAnAnswer)
{
    const bool tcp = GetParam();
    sim->SetArchiveFault(ToolSim::Fault::Silent, -1);
    // The 120 s wait is twice the 60 s the test allows the stop.
    constexpr int kLongWait = 120000;  // far beyond the test's bound
    line = std::make_unique<ContextLine>(ctx, tcp, kSlave, kLongWait);
    std::atomic<bool> stopNow{false}, done{false};
    ReadHooks h = hooks();
    h.Stopped = [&] { return stopNow.load(); };
    ReadState s{2, 2, kChannels, 1, 11};
    ReadResult r;
    // The read runs on its own thread so this thread can set the stop while the read waits.
    std::thread reader([&] {
        r = ReadRecords(*line, s, h);
        done = true;
    });
    // The stop is set only once the simulator has seen the request, so it lands during the wait
    // for an answer.
    ASSERT_TRUE(WaitUntil([&] { return !sim->ArchiveFrames().empty(); }));  // the request is out
    stopNow = true;
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 60000)) << "the stop waited for the time-out";
    reader.join();
    EXPECT_EQ(r.End, ReadEnd::Stopped);
    // Nothing was read, so the next record is still the first.
    EXPECT_EQ(s.NextRecord, 1u);
    EXPECT_TRUE(stored.empty());
}

// The same over a port record, as a tool talks to a serial device: the record's wait for
// the answer ends at the stop too.
TEST(ArchiveOverAPort, AStopEndsTheWaitForAnAnswer)
{
    TestHome home;
    SetupFolders(home.ProgramDir());
    PtyToolSim sim;
    ASSERT_TRUE(sim.Ok());
    ToolSim::Archive a;
    a.RecordSize = 6 + 2 * kChannels;
    for (int n = 1; n <= 4; ++n)
        a.Records.push_back(archiveRecord(n));
    sim.SetArchive(kSlave, a);
    sim.SetArchiveFault(ToolSim::Fault::Silent, -1);
    {
        // Port 4 reads its settings from section COM4: the pseudo-terminal's path as the device
        // and its baud rate.
        IniFile ini(SettingsIniPath);
        ini.WriteString("COM4", "Device", sim.SlavePath());
        ini.WriteString("COM4", "BaudRate", "115200");
        ASSERT_TRUE(ini.UpdateFile());
    }
    lCP port(4);
    port.LoadSettings(SettingsIniPath);
    constexpr int kLongWait = 120000;  // far beyond the test's bound
    // The link and the DeviceLinkInfo both get the long wait, so only the stop can end the read in
    // time.
    PortLink link(&port, kSlave, kLongWait);
    DeviceLinkInfo info;
    info.Address = kSlave;
    info.WaitInterval = kLongWait;
    LinkLine line(link, info);
    std::atomic<bool> stopNow{false}, done{false};
    ReadHooks h;
    h.Stopped = [&] { return stopNow.load(); };
    // The simulator never answers, so any call to Store fails the test.
    h.Store = [](uint32_t, const std::vector<Record> &, bool) { ADD_FAILURE() << "nothing was answered"; };
    ReadState s{2, 2, kChannels, 1, 4};
    ReadResult r;
    std::thread reader([&] {
        r = ReadRecords(line, s, h);
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return !sim.ArchiveFrames().empty(); }));  // the request is out
    stopNow = true;
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 60000)) << "the stop waited for the time-out";
    reader.join();
    EXPECT_EQ(r.End, ReadEnd::Stopped);
    EXPECT_EQ(s.NextRecord, 1u);
    LineHold hold(port);
    port.CloseContext();
}

TEST_P(ArchiveRig, EraseIsChecked)
{
    // Erase writes register 12, which the simulator treats as its erase register; afterwards the
    // archive is empty.
    const EraseResult e = Erase(*line, 12, nullptr);
    EXPECT_TRUE(e.Ok());
    EXPECT_EQ(sim->ArchiveSize(kSlave), 0u);
    // With register 12 read-only the write is refused: nothing was written and the erase is not
    // ok.
    sim->SetReadOnly(kSlave, 12);
    const EraseResult refused = Erase(*line, 12, nullptr);
    EXPECT_FALSE(refused.Written);
    EXPECT_FALSE(refused.Ok());
}

TEST_P(ArchiveRig, InfoFailures)
{
    // The unit answers 104 where 105 is expected.
    Info i = ReadInfo(*line, 105, MemoryRegisters{10, 11, 12}, kChannels, 1, 256);
    EXPECT_FALSE(i.Ready);
    EXPECT_EQ(i.Messages.back().first, QStringLiteral("MsgIdentWithExpected"));
    // Expecting fewer channels than the unit has (1 against 2) is not ready.
    i = ReadInfo(*line, 104, MemoryRegisters{10, 11, 12}, kChannels - 1, 1, 256);
    EXPECT_FALSE(i.Ready);
    EXPECT_EQ(i.Messages.back().first, QStringLiteral("MsgNumbChannelsLess"));
    // Expecting more channels (5) stays ready, uses the unit's 2 and adds a note.
    i = ReadInfo(*line, 104, MemoryRegisters{10, 11, 12}, kChannels + 3, 1, 256);
    EXPECT_TRUE(i.Ready);
    EXPECT_EQ(i.Channels, kChannels);
    EXPECT_EQ(i.Messages.back().first, QStringLiteral("MsgNumbChannelsMore"));
    // An 8-byte buffer cannot hold even one 10-byte record.
    i = ReadInfo(*line, 104, MemoryRegisters{10, 11, 12}, kChannels, 1, 8);
    EXPECT_FALSE(i.Ready);
    EXPECT_EQ(i.Messages.back().first, QStringLiteral("MsgFrameSizeError"));
}

// The name generator gives each instance an Rtu or Tcp suffix.
INSTANTIATE_TEST_SUITE_P(Lines, ArchiveRig, ::testing::Values(false, true),
                         [](const auto &p) { return p.param ? std::string("Tcp") : std::string("Rtu"); });
