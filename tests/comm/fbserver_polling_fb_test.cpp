// A polling station whose database lies on a Firebird server (the test's own,
// FbServerRig) that goes away while the station polls: the devices are polled on, the
// values that cannot be stored are counted and reported, and storing comes back by
// itself with the server.

#include "tests/comm/PollingModel.h"
#include "tests/support/FbServerRig.h"

#include <algorithm>

namespace {

struct ServerPolling : PollingFixture {
    FbServerRig *server = &FbServerRig::Shared();
    void createDatabases() override
    {
        ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
        DatabaseUser = server->User();
        DatabasePassword = server->Password();
        DatabasePath = server->PathOf(QStringLiteral("polling-KLDBase.fdb"));
        DescriptorsPath = server->PathOf(QStringLiteral("polling-Descriptors.fdb"));
        QString error;
        ASSERT_TRUE(TestDatabases::CreateMeasurement(Database::MeasurementParams(), &error)) << error.toStdString();
        ASSERT_TRUE(TestDatabases::CreateDescriptions(Database::DescriptionsParams(), &error)) << error.toStdString();
        TheDatabase.ReconnectIntervalMs = 300;
        LogEvents = true;
    }
    void TearDown() override
    {
        PollingFixture::TearDown();
        TheDatabase.ReconnectIntervalMs = Database().ReconnectIntervalMs;
        LogEvents = false;
    }
    QByteArray logText() const { return home.ReadFile(DataDir + QStringLiteral("Log.txt")); }
};

}  // namespace

TEST_F(ServerPolling, PollingGoesOnWhileTheServerIsAwayAndStoringComesBackByItself)
{
    TcpModbusServer rig;
    ASSERT_TRUE(rig.Ok());
    KlDevice *d = device("ETHERNET", 4, {{10, RegUInt16, 1}});
    ASSERT_NE(d, nullptr);
    d->ETH_IP = "127.0.0.1";
    d->ETH_Port = QString::number(rig.Port());
    KlChannel *ch = d->Channels[0].get();
    auto stored = [&](double v) {
        const std::vector<double> rows = logValues(ch);
        return std::count(rows.begin(), rows.end(), v);
    };
    rig.SetRegisters(4, 10, {111});
    pc->StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return stored(111) >= 2; }, 60000));

    // The server goes; the device reads another value while it is away.
    ASSERT_TRUE(server->Stop());
    rig.SetRegisters(4, 10, {222});
    const QDateTime savedBefore = ch->LastSaveToDB;
    const int64_t lostBefore = TheDatabase.LostValues;
    ASSERT_TRUE(WaitUntil([&] { return ch->LastMeasuredValue == 222 && TheDatabase.LostValues >= lostBefore + 3; }, 60000))
        << logText().constData();
    const int requests = rig.Requests();
    ASSERT_TRUE(WaitUntil([&] { return rig.Requests() >= requests + 2; }, 60000));  // polled on
    EXPECT_TRUE(static_cast<FakeNode *>(ch->Node)->text.contains(GeneralFloatText(222)));
    // A value that was not stored is not shown as saved.
    EXPECT_EQ(ch->LastSaveToDB, savedBefore);
    EXPECT_TRUE(logText().contains("Connection to the measurement database lost")) << logText().constData();
    // Every value read while the server is away has been handled once the next one is.
    rig.SetRegisters(4, 10, {333});
    ASSERT_TRUE(WaitUntil([&] { return ch->LastMeasuredValue == 333; }, 60000));

    // Back: the next stores attach anew, with no restart of anything.
    ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return stored(333) >= 2; }, 60000)) << logText().constData();
    EXPECT_EQ(stored(222), 0);  // lost values are not stored later behind the operator's back
    EXPECT_GT(ch->LastSaveToDB, savedBefore);
    EXPECT_TRUE(logText().contains("Connection to the measurement database restored")) << logText().constData();
    EXPECT_FALSE(logText().contains(DatabasePassword.toUtf8()));
    pc->StopPolling();
}
