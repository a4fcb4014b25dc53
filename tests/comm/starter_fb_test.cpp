// The starter installation's simulated module, loaded from the databases zarvi-dbtool
// makes, decodes every word a simulated device can answer into a plausible value.

#include "comm/PollingControl.h"
#include "core/Db.h"
#include "core/StoreValue.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "db/DbSchema.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

struct StarterModule : ::testing::Test {
    TestHome home;
    std::unique_ptr<KlDispatcher> disp;
    std::unique_ptr<KlDomain> root;

    void SetUp() override
    {
        SetupFolders(home.ProgramDir());
        SafeMode = false;
        QStringList messages;
        ASSERT_TRUE(TestDatabases::CreateMissing(ProgramDataDir, DatabaseUser, DatabasePassword, &messages))
            << messages.join(QLatin1Char('\n')).toStdString();
        QString error;
        ASSERT_TRUE(DbSchema::AddStarterInstallation(Database::MeasurementParams(), &error)) << error.toStdString();
        disp = std::make_unique<KlDispatcher>();
        root = std::make_unique<KlDomain>(0, QStringLiteral(" "), QStringLiteral(" "), 0);
        ASSERT_TRUE(root->LoadDomains());
        ASSERT_TRUE(disp->LoadDevices(root.get()));
    }
    void TearDown() override
    {
        root.reset();
        disp.reset();
    }
};

}  // namespace

TEST_F(StarterModule, EverySimulatedWordGivesAPlausibleValue)
{
    ASSERT_EQ(disp->Devices.size(), 1u);
    KlDevice *module = disp->Devices.front().get();
    EXPECT_EQ(module->ConnectionKind, ConnectKind::Simulated);
    ASSERT_EQ(module->Channels.size(), 8u);
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto &ch : module->Channels) {
        SCOPED_TRACE(ch->GetName().toStdString());
        EXPECT_FALSE(ch->GetMeasureUnit().isEmpty());
        EXPECT_LT(ch->WorkingRangeLo, ch->WorkingRangeHi);
        ch->SaveToDB = false;
        int inRange = 0;
        // A simulated device answers a channel with one word of 0 to 999 (SimulatedWord).
        for (uint16_t word = 0; word < 1000; ++word) {
            const uint16_t words[4] = {word, 0, 0, 0};
            ch->StoreValue(words, true, now);
            const double v = ch->LastMeasuredValue;
            ASSERT_TRUE(std::isfinite(v)) << word;
            if (v >= ch->WorkingRangeLo && v <= ch->WorkingRangeHi)
                ++inRange;
            // What the tree and the tiles show: a short number, never in exponent form.
            const QString shown = GeneralFloatText(v);
            ASSERT_LE(shown.size(), 6) << shown.toStdString();
            ASSERT_FALSE(shown.contains(QLatin1Char('e'), Qt::CaseInsensitive)) << shown.toStdString();
        }
        // Alarms are the exception.
        EXPECT_GE(inRange, 900);
    }
}
