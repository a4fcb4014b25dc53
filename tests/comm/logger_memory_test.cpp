#include "comm/LoggerMemory.h"
#include "core/ComPort.h"
#include "core/SysVars.h"
#include "tests/support/LoggerSim.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Waiting.h"

#include <QDir>
#include <QThread>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Step = LoggerSim::Step;

Step record(uint16_t state, std::array<uint16_t, 6> stamp, std::vector<uint16_t> values, int zeros = 0)
{
    Step s;
    s.state = state;
    s.zerosBefore = zeros;
    for (int i = 0; i < 6; ++i)
        s.rec[size_t(i)] = stamp[size_t(i)];
    for (size_t i = 0; i < values.size(); ++i)
        s.rec[6 + i] = values[i];
    return s;
}

struct StoredRecord {
    QDateTime time;
    std::vector<uint16_t> words;
};

struct ThrowingLink : DirectLink {
    bool Dialogue(const std::function<bool(modbus_t *)> &) override { throw std::runtime_error("link fault"); }
};

// The device side the panel drives: a serial device on the simulator's line.
struct FakeLoggerDevice : LoggerMemoryDevice {
    lCP *port = nullptr;
    int typeId = 77;
    int channels = 3;
    int wait = kAnswerMs;
    bool linkFails = false;
    bool linkThrows = false;  // a link whose dialogues throw (a fault of ours)
    int refuseAt = -1;  // the n-th record (from 1) is not taken
    std::vector<StoredRecord> stored;
    std::function<void()> afterStore;
    int ended = 0;
    bool wrongThread = false;

    int FactoryId() override { return typeId; }
    int ChannelCount() override { return channels; }
    std::unique_ptr<DirectLink> OpenLink() override
    {
        if (linkFails)
            return nullptr;
        if (linkThrows)
            return std::make_unique<ThrowingLink>();
        return std::make_unique<PortLink>(port, 1, wait);
    }
    bool StoreRecord(const QDateTime &time, const uint16_t *words, int count, int) override
    {
        wrongThread |= QThread::currentThread() != qApp->thread();
        if (++offered == refuseAt)
            return false;
        stored.push_back({time, std::vector<uint16_t>(words, words + count)});
        if (afterStore)
            afterStore();
        return true;
    }
    int offered = 0;
    void ImportEnded() override { ++ended; }
};

struct LoggerMemoryTest : ::testing::Test {
    TestHome home;
    LoggerSim sim;
    lCP port{1};
    FakeLoggerDevice device;
    LoggerMemoryPanel panel;

    void SetUp() override
    {
        ASSERT_TRUE(sim.Ok());
        SetupFolders(home.ProgramDir());
        port.DevicePath = sim.Path();
        port.ComPort.BaudRate = 19200;
        device.port = &port;
        sim.SetTypeId(77);
        panel.ShowDevice(&device);
        panel.DateTimeEditStart = QDate(2024, 2, 14);
        panel.DateTimeEditEnd = QDate(2024, 2, 15);
        panel.DateTimeEditStartChange();
    }
    void TearDown() override
    {
        panel.StopAndWait();
        std::lock_guard<std::recursive_mutex> g(port.Lock);
        port.CloseContext();
    }
    void runToEnd()
    {
        panel.BtnReadLoggerClick();
        ASSERT_TRUE(WaitUntil([&] { return !panel.Running() && device.ended == 1; }, 60000));
        EXPECT_TRUE(panel.BtnReadLogger);
        EXPECT_FALSE(panel.BtnCancelLogger);
        EXPECT_FALSE(device.wrongThread);
    }
};

} // namespace

TEST_F(LoggerMemoryTest, ImportsPeriodRecordsAndExportFile)
{
    EXPECT_EQ(panel.EditPathLoger, "14.02.2024_15.02.2024.txt");
    sim.SetSteps({
        record(1, {14, 2, 2024, 10, 0, 0}, {235, 0xFFF1, 7}),
        record(2, {14, 2, 2024, 10, 30, 15}, {1, 2, 3}, 3),   // three turns with 0 first
        Step{101, {}, 0, 4},                                    // file count
        Step{102, {}, 0, 4},                                    // same count again: no new line
        record(50, {14, 0, 2024, 11, 0, 0}, {9, 9, 9}),        // month 0: reported, skipped
        record(99, {15, 2, 24, 23, 59, 59}, {4, 5, 6}),        // year 24 is taken as it is
    });
    // One failed read of the record: not acknowledged, read again, stored once.
    sim.FailReads(13, 1);
    panel.cbLogerSaveToFile = true;
    panel.cbLogerSaveToFileClick();
    EXPECT_TRUE(panel.EditPathLogerEnabled);
    runToEnd();

    const std::vector<std::pair<int, int>> start = {{5, 14}, {6, 2}, {7, 2024}, {8, 15}, {9, 2}, {10, 2024}, {11, 1}};
    const auto writes = sim.Writes();
    ASSERT_GE(writes.size(), start.size() + 1);
    EXPECT_EQ((std::vector<std::pair<int, int>>(writes.begin(), writes.begin() + 7)), start);
    EXPECT_EQ(writes.back(), std::make_pair(11, 0));
    EXPECT_EQ(std::count(writes.begin(), writes.end(), std::make_pair(12, 0)), 4);  // every record read acknowledged

    ASSERT_EQ(device.stored.size(), 3u);
    EXPECT_EQ(device.stored[0].time, QDateTime(QDate(2024, 2, 14), QTime(10, 0, 0), Qt::UTC));
    EXPECT_EQ(device.stored[0].words, (std::vector<uint16_t>{235, 0xFFF1, 7}));
    EXPECT_EQ(device.stored[1].time, QDateTime(QDate(2024, 2, 14), QTime(10, 30, 15), Qt::UTC));
    EXPECT_EQ(device.stored[2].time, QDateTime(QDate(24, 2, 15), QTime(23, 59, 59), Qt::UTC));
    EXPECT_EQ(panel.ProgressBarReadSD, 100);

    const QStringList &e = panel.Errors;
    ASSERT_GE(e.size(), 6);
    EXPECT_EQ(e[0], "ID is OK");
    EXPECT_TRUE(e[1].endsWith(QString::fromUtf8(": Поиск файлов..."))) << e[1].toStdString();
    EXPECT_EQ(e.filter(QString::fromUtf8(": Начало импортирования")).size(), 1);
    EXPECT_EQ(e.filter("Files Found = 4").size(), 1);
    EXPECT_EQ(e.filter("Error read registers 13-27").size(), 1);
    EXPECT_EQ(e.filter("impossible time stamp").size(), 1);
    EXPECT_TRUE(e.last().endsWith(QString::fromUtf8(": Память прибора считана")));

    const QByteArray expected = "14.02.2024 10:00:00\t23.500000\t-1.500000\t0.700000\t\r\n"
                                "14.02.2024 10:30:15\t0.100000\t0.200000\t0.300000\t\r\n"
                                "15.02.0024 23:59:59\t0.400000\t0.500000\t0.600000\t\r\n";
    EXPECT_EQ(home.ReadFile(ExportDir + "14.02.2024_15.02.2024.txt"), expected);
}

TEST_F(LoggerMemoryTest, WrongTypeIdentifierWritesNothing)
{
    sim.SetTypeId(78);
    runToEnd();
    EXPECT_TRUE(sim.Writes().empty());
    EXPECT_EQ(panel.Errors, QStringList{QString::fromUtf8("Несовпадение запрошенного идентификатора с ожидаемым")});
    EXPECT_TRUE(device.stored.empty());
}

TEST_F(LoggerMemoryTest, FailedPeriodWriteEndsBeforeStart)
{
    sim.FailWrites(7, 1);
    runToEnd();
    const auto writes = sim.Writes();
    EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{{5, 14}, {6, 2}}));
    EXPECT_EQ(panel.Errors.last(), "Error write to registers 5-10");
}

TEST_F(LoggerMemoryTest, CancelWhileRecordsArrive)
{
    std::vector<Step> steps;
    for (int i = 0; i < 60; ++i)
        steps.push_back(record(uint16_t(1 + i), {14, 2, 2024, 12, uint16_t(i % 60), 0}, {uint16_t(i), 0, 0}));
    sim.SetSteps(steps);
    device.afterStore = [&] {
        if (device.stored.size() == 3)
            panel.BtnCancelLoggerClick();
    };
    // The export name cannot leave the Export folder.
    panel.cbLogerSaveToFile = true;
    panel.EditPathLoger = "../../escape.txt";
    runToEnd();
    EXPECT_EQ(device.stored.size(), 3u);
    EXPECT_EQ(sim.Writes().back(), std::make_pair(11, 0));
    EXPECT_TRUE(panel.Errors.last().endsWith(QString::fromUtf8(": Импортирование прервано")));
    EXPECT_EQ(home.ReadFile(ExportDir + "escape.txt").count('\n'), 3);
    EXPECT_FALSE(QFile::exists(home.ProgramDir() + "../escape.txt"));
    EXPECT_FALSE(QFile::exists(home.Root() + "escape.txt"));
}

TEST_F(LoggerMemoryTest, StopAndWaitFromInsideAHandOverReturns)
{
    // The panel lets go of its device while a record is being stored (the window closing
    // behind something the store shows): the import ends, the device is released once.
    std::vector<Step> steps;
    for (int i = 0; i < 20; ++i)
        steps.push_back(record(uint16_t(1 + i), {14, 2, 2024, 12, uint16_t(i), 0}, {uint16_t(i), 0, 0}));
    sim.SetSteps(steps);
    bool stopped = false;
    device.afterStore = [&] {
        if (device.stored.size() != 2)
            return;
        HangGuard guard("LoggerMemoryPanel::StopAndWait from inside its own hand-over");
        panel.StopAndWait();
        stopped = true;
    };
    panel.BtnReadLoggerClick();
    ASSERT_TRUE(WaitUntil([&] { return stopped; }, 60000));
    EXPECT_FALSE(panel.Running());
    EXPECT_EQ(device.ended, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(device.stored.size(), 2u);
    EXPECT_TRUE(panel.BtnReadLogger);
}

TEST_F(LoggerMemoryTest, NoLinkEndsWithoutMessage)
{
    device.linkFails = true;
    panel.BtnReadLoggerClick();
    EXPECT_FALSE(panel.Running());
    EXPECT_EQ(device.ended, 1);
    EXPECT_TRUE(panel.Errors.isEmpty());
    EXPECT_TRUE(panel.BtnReadLogger);
}

// What the import's thread throws ends the import, never the program: the panel's list
// says so and the device is released.
TEST_F(LoggerMemoryTest, AFaultOfOursEndsTheImportWithALine)
{
    device.linkThrows = true;
    ASSERT_NO_FATAL_FAILURE(runToEnd());
    EXPECT_TRUE(device.stored.empty());
    EXPECT_EQ(panel.Errors.last(), QString::fromUtf8("Обмен с прибором прерван ошибкой программы; подробности в журнале"));
}

TEST(LoggerMemoryStamp, ImpossibleTimes)
{
    EXPECT_EQ(RecordStampToDateTime(2024, 2, 29, 23, 59, 59), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC));
    EXPECT_FALSE(RecordStampToDateTime(2023, 2, 29, 0, 0, 0).isValid());
    EXPECT_FALSE(RecordStampToDateTime(2024, 0, 1, 0, 0, 0).isValid());
    EXPECT_FALSE(RecordStampToDateTime(2024, 1, 1, 24, 0, 0).isValid());
    EXPECT_FALSE(RecordStampToDateTime(0, 1, 1, 0, 0, 0).isValid());
    EXPECT_FALSE(RecordStampToDateTime(65535, 1, 1, 0, 0, 0).isValid());
}

// A logger's clock knows no zone: the hour the local zone skips in spring (03:00 to 03:59
// on the last Sunday of March in Kyiv) is a time of a logger on standard time, stored
// with its own fields, whatever the machine's zone.
TEST_F(LoggerMemoryTest, RecordsInTheSpringGapAreStored)
{
    for (const char *zone : {"Europe/Kyiv", "UTC"}) {
        SCOPED_TRACE(zone);
        ScopedTimeZone tz(zone);
        device.stored.clear();
        device.ended = 0;
        sim.SetSteps({record(1, {29, 3, 2026, 3, 0, 0}, {1, 2, 3}), record(50, {29, 3, 2026, 3, 30, 0}, {4, 5, 6}),
                      record(99, {29, 3, 2026, 4, 0, 0}, {7, 8, 9})});
        runToEnd();
        ASSERT_EQ(device.stored.size(), 3u) << panel.Errors.join('\n').toStdString();
        EXPECT_EQ(device.stored[0].time, QDateTime(QDate(2026, 3, 29), QTime(3, 0), Qt::UTC));
        EXPECT_EQ(device.stored[1].time, QDateTime(QDate(2026, 3, 29), QTime(3, 30), Qt::UTC));
        EXPECT_EQ(device.stored[2].time, QDateTime(QDate(2026, 3, 29), QTime(4, 0), Qt::UTC));
        EXPECT_TRUE(panel.Errors.filter("impossible").isEmpty());
    }
}

// A record is acknowledged (register 12 := 0) only once it is taken: one that cannot be
// is left in the logger (offered again to the next import), and the import ends with the
// logger stopped.
TEST_F(LoggerMemoryTest, ARecordNotTakenIsNotAcknowledged)
{
    sim.SetSteps({record(1, {14, 2, 2024, 10, 0, 0}, {1, 2, 3}), record(50, {14, 2, 2024, 10, 1, 0}, {4, 5, 6}),
                  record(99, {14, 2, 2024, 10, 2, 0}, {7, 8, 9})});
    device.refuseAt = 2;
    runToEnd();
    ASSERT_EQ(device.stored.size(), 1u);
    const auto writes = sim.Writes();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), std::make_pair(12, 0)), 1);  // the first record only
    EXPECT_EQ(writes.back(), std::make_pair(11, 0));
    EXPECT_EQ(panel.Errors.filter("not stored: it stays in the logger").size(), 1) << panel.Errors.join('\n').toStdString();
    EXPECT_TRUE(panel.Errors.last().endsWith(QString::fromUtf8(": Импортирование прервано")));

    // The next import is offered the record that was left, and takes the rest.
    device.refuseAt = -1;
    device.ended = 0;
    sim.SetSteps({record(50, {14, 2, 2024, 10, 1, 0}, {4, 5, 6}), record(99, {14, 2, 2024, 10, 2, 0}, {7, 8, 9})});
    runToEnd();
    ASSERT_EQ(device.stored.size(), 3u);
    EXPECT_EQ(device.stored[1].time, QDateTime(QDate(2024, 2, 14), QTime(10, 1), Qt::UTC));
}

// One late answer on the serial line (the logger answers a read of register 12 after the
// import's time-out): the next dialogue does not take it for its own answer. The import
// goes on with every record, and ends with the logger stopped.
TEST_F(LoggerMemoryTest, OneLateAnswerCostsOneFailedTurn)
{
    device.wait = 300;
    std::vector<Step> steps;
    for (int i = 0; i < 5; ++i)
        steps.push_back(record(uint16_t(1 + 20 * i), {14, 2, 2024, 12, uint16_t(i), 0}, {uint16_t(i), 0, 0}));
    sim.SetSteps(steps);
    sim.AnswerLate(LoggerReg::State, 450, 1);
    panel.BtnReadLoggerClick();
    // A link one frame behind never sees the end: bounded, not waited out.
    ASSERT_TRUE(WaitUntil([&] { return !panel.Running() && device.ended == 1; }, 30000))
        << panel.Errors.mid(0, 12).join('\n').toStdString();
    EXPECT_EQ(sim.LateAnswers(), 1);
    ASSERT_EQ(device.stored.size(), 5u) << panel.Errors.join('\n').toStdString();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(device.stored[size_t(i)].words[0], i);
    EXPECT_EQ(panel.Errors.filter("Error").size(), 1) << panel.Errors.join('\n').toStdString();
    EXPECT_TRUE(panel.Errors.last().endsWith(QString::fromUtf8(": Память прибора считана")));
    EXPECT_EQ(sim.Writes().back(), std::make_pair(11, 0));
}

// A failure that repeats takes a few lines of the list and one line that counts the rest.
TEST_F(LoggerMemoryTest, ARepeatedFailureTakesAFewLines)
{
    sim.SetSteps({record(1, {14, 2, 2024, 10, 0, 0}, {1, 2, 3})});
    sim.FailReads(LoggerReg::State, kLoggerFailureLines + 4);
    runToEnd();
    EXPECT_EQ(device.stored.size(), 1u);
    EXPECT_EQ(panel.Errors.filter("Error read register 12").size(), kLoggerFailureLines + 1)
        << panel.Errors.join('\n').toStdString();
    EXPECT_EQ(panel.Errors.filter("Error read register 12: 4 more times").size(), 1) << panel.Errors.join('\n').toStdString();
    EXPECT_TRUE(panel.Errors.last().endsWith(QString::fromUtf8(": Память прибора считана")));
}
