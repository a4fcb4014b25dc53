// Building the object model of 1000 devices with 8 channels each from the database and
// Settings.ini: time and memory. Runs only with ZARVI_BENCH=1 (figures in
// docs/performance.md); it checks the model it built, not its speed.

#include "core/Db.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "tests/core/ModelTestDb.h"
#include "tests/support/TestEnv.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/resource.h>

namespace {

// Builds an installation of 1000 devices with eight channels each in a fresh test database and
// settings file, then times loading the object model from them and measures the resident memory
// the load adds. A helper first adds an eight-channel device type to the descriptors database. The
// test then inserts domains, a unit, devices and channels in one transaction, writing a settings
// section for each device and channel as its key comes back. Only the load is timed, and the
// assertions check the model's counts and settings, not its speed.
constexpr int kDevices = 1000;
constexpr int kChannels = 8;
// Used both as the device type's ID_DEVICE and as each installed device's FACTORY_ID, so every
// device refers to the type added by addEightChannelType.
constexpr int kBenchType = 9108;

// ru_maxrss is the process's peak resident size, in KiB on Linux; it never falls, so comparing
// before and after shows only whether the load raised the peak.
long maxRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Reads the second field of /proc/self/statm, the resident page count, and turns it into KiB: with
// 4096-byte pages, 1000 pages give 1000 * 4 = 4000 KiB. If the file cannot be opened or parsed,
// resident stays 0 and the result is 0.
long currentRssKb()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Each channel i gets a register, a set and a register-set row, all keyed 9100 + i. Because ok is
// chained through the loop condition and the && operators, the first failed insert stops every
// later one.
bool addEightChannelType()
{
    FbAttachment att;
    if (!att.Open(ModelTestDb::Params(DescriptorsPath)))
        return false;
    bool ok = ModelTestDb::Exec(att, QStringLiteral("INSERT INTO DEVICES (ID_DEVICE, DEVDESCR, BUFFSIZE, MANUALRUN) "
                                                    "VALUES (?, 'Eight-channel meter', 64, 0)"),
                                {int32_t(kBenchType)});
    for (int i = 0; i < kChannels && ok; ++i)
        ok = ModelTestDb::Exec(att, QStringLiteral("INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, "
                                                   "DIVIDER, FUNCRD, FUNCWR, ORDERHI, FORMATINTEL, DESCRIPTION, ACCSESS, SIZE) "
                                                   "VALUES (?, ?, ?, ?, 2, 10, 3, 6, 0, 0, 'r', 0, 2)"),
                               {int32_t(9100 + i), int32_t(kBenchType), int32_t(i), int32_t(i)}) &&
             ModelTestDb::Exec(att, QStringLiteral("INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) VALUES (?, ?, ?, 'c', 3)"),
                               {int32_t(9100 + i), int32_t(kBenchType), QStringLiteral("Channel %1").arg(i + 1)}) &&
             ModelTestDb::Exec(att, QStringLiteral("INSERT INTO REGISTERSET (ID_REGISTERSET, INDEX_SETS, REGISTER, ITEM_ORDER) "
                                                   "VALUES (?, ?, ?, 1)"),
                               {int32_t(9100 + i), int32_t(9100 + i), int32_t(i)});
    return ok;
}

}  // namespace

TEST(ModelBenchmark, ThousandDevicesWithEightChannels)
{
    // Skipped by default, so ordinary test runs never pay for the thousand-device setup.
    if (qgetenv("ZARVI_BENCH") != "1")
        GTEST_SKIP() << "set ZARVI_BENCH=1 to run";
    TestHome home;
    SetupFolders(home.ProgramDir());
    ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
    ASSERT_TRUE(addEightChannelType());
    ASSERT_TRUE(ModelTestDb::EnsureOpen());

    // The installation: two domains, rows for every device and channel, and a settings
    // section for each of them.
    QElapsedTimer setup;
    setup.start();
    const int domains[2] = {
        ModelTestDb::Insert(QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES ('A', 'a', 1) RETURNING DOMAIN_IDX"), {}),
        ModelTestDb::Insert(QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES ('B', 'b', 2) RETURNING DOMAIN_IDX"), {}),
    };
    const int unit = ModelTestDb::Insert(
        QStringLiteral("INSERT INTO MEASURE_UNIT (MEASURE_UNIT, MEASURE_UNIT_DSCR) VALUES ('°C', 'Температура') RETURNING MEASURE_UNIT_IDX"), {});
    {
        IniFile ini(SettingsIniPath);
        FbAttachment &att = ModelTestDb::Attach();
        FbTransaction tra(&att, FbTransaction::Kind::ConcurrencyWrite);
        FbStatement dev(&att, &tra);
        FbStatement ch(&att, &tra);
        ASSERT_TRUE(dev.Prepare(QStringLiteral(
            "INSERT INTO DEVICE (DOMAIN_ID, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, FACTORY_ID, RS_ADDRESS, COM_DOMAIN, "
            "PERIOD_REQUEST, LAST_SESSION, NUMB_CHANNEL, TREE_ORDER) VALUES (?, 'Eight-channel meter', ?, '', '', ?, ?, ?, 60, 1, 8, ?) "
            "RETURNING DEVICE_IDX")));
        ASSERT_TRUE(ch.Prepare(QStringLiteral(
            "INSERT INTO CHANNELS (DEVICE_ID, DEV_CHANNEL, NAME, NAME_SHORT, DESCRIPTION, FACTORY_NUMB, QUERY_PERIOD, DIGITIZATION, "
            "ACCURACY, WORKING_RANGE_HI, WORKING_RANGE_LO, MEASURE_TYPE, MEASURE_UNIT_ID, MEASURE_UNIT, MEASURE_UNIT_DSCR, TREE_ORDER) "
            "VALUES (?, ?, ?, ' ', '', ' ', 5, 12, 0.5, 100, 0, ' ', ?, '°C', 'Температура', ?) RETURNING CHANNEL_IDX")));
        for (int d = 0; d < kDevices; ++d) {
            // The values cycle: devices alternate between the two domains, RS_ADDRESS runs 1..247
            // and the port runs COM1..COM16. For d = 250, the device goes to domain B with address
            // 4 on COM11.
            ASSERT_TRUE(dev.Execute({int32_t(domains[d % 2]), QStringLiteral("D%1").arg(d), int32_t(kBenchType), int32_t(d % 247 + 1),
                                     QStringLiteral("COM%1").arg(d % 16 + 1), int32_t(d)}));
            // The key returned by the insert names the settings section, so each section matches
            // the device row the model will later load.
            const int key = dev.AsInt(0);
            const QString s = QStringLiteral("DEVICE_%1").arg(key);
            ini.WriteInteger(s, QStringLiteral("WaitInterval"), 300);
            ini.WriteBool(s, QStringLiteral("DoRequest"), true);
            for (int c = 1; c <= kChannels; ++c) {
                ASSERT_TRUE(ch.Execute({int32_t(key), int32_t(c), QStringLiteral("T%1").arg(c), int32_t(unit), int32_t(c)}));
                const QString cs = QStringLiteral("CHANNEL_%1").arg(ch.AsInt(0));
                ini.WriteInteger(cs, QStringLiteral("RequestInterval"), 30);
                ini.WriteBool(cs, QStringLiteral("SaveToDB"), true);
            }
        }
        // The settings file is written only after the rows are committed.
        ASSERT_TRUE(tra.Commit());
        ASSERT_TRUE(ini.UpdateFile());
    }
    // The database is closed so the timed load starts from a closed database and includes opening
    // it.
    TheDatabase.Close();
    std::fprintf(stderr, "setup: %lld ms\n", (long long)setup.elapsed());

    // Both memory readings are taken before the dispatcher and root exist, so the differences
    // cover only the load.
    const long rssBefore = currentRssKb();
    const long peakBefore = maxRssKb();
    QElapsedTimer timer;
    timer.start();
    auto dispatcher = std::make_unique<KlDispatcher>();
    auto root = std::make_unique<KlDomain>(0, QStringLiteral(" "), QStringLiteral(" "), 0);
    ASSERT_TRUE(root->LoadDomains());
    // Each domain loads its settings before the dispatcher loads the devices under the root.
    for (auto &d : root->Domains)
        d->LoadSettings();
    ASSERT_TRUE(dispatcher->LoadDevices(root.get()));
    const qint64 ms = timer.elapsed();
    const long rssAfter = currentRssKb();
    const long peakAfter = maxRssKb();

    ASSERT_EQ(dispatcher->Devices.size(), size_t(kDevices));
    for (auto &d : dispatcher->Devices) {
        ASSERT_EQ(d->ChannelCount(), kChannels);
        ASSERT_EQ(d->WaitInterval, 300);
        // Checks that the channel's key came from the database and that its interval came from the
        // section written for it, not from a default.
        ASSERT_NE(d->GetChannel(7)->ChannelIdx, 0);
        ASSERT_EQ(d->GetChannel(7)->RequestInterval, 30);
    }
    std::fprintf(stderr, "model of %d devices x %d channels: %lld ms, resident +%ld KiB (now %ld KiB), peak %ld -> %ld KiB\n",
                kDevices, kChannels, (long long)ms, rssAfter - rssBefore, rssAfter, peakBefore, peakAfter);
    std::fflush(stderr);
    root.reset();
    dispatcher.reset();
}
