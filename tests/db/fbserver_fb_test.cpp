// Stations on a real Firebird server (the test's own, FbServerRig): both databases
// through "host/port:path", a wrong password, the schema made and upgraded there, two
// stations writing beside each other, reservation copies refused, and the server going
// away under a station that stores values and coming back.

#include "tests/db/DbTestEnv.h"

#include "core/Reservation.h"
#include "core/ZarviKlac.h"
#include "tests/support/FbServerRig.h"
#include "tests/support/Waiting.h"

#include <QDir>
#include <QRandomGenerator>

namespace {

// Base time for stored values; tests offset from it by seconds.
const QDateTime T0(QDate(2024, 5, 1), QTime(8, 0, 0));

// Fixture on the shared server. Database files are named after the current test, so tests on one
// server never touch each other's files.
struct ServerFixture : ::testing::Test {
    FbServerRig *server = &FbServerRig::Shared();

    TestHome home;
    QString tag;  // file names of this test's databases on the server

    void SetUp() override
    {
        ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
        // The log is reopened in this test's home folders so logText reads only this test's lines.
        TheAppLog.Close();
        SetupFolders(home.ProgramDir());
        LogEvents = true;
        TheAppLog.OpenLog();
        tag = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        DatabaseUser = server->User();
        DatabasePassword = server->Password();
        // PathOf gives the server-side path for a file name, and both databases are reached
        // through it.
        DatabasePath = server->PathOf(tag + QStringLiteral("-KLDBase.fdb"));
        DescriptorsPath = server->PathOf(tag + QStringLiteral("-Descriptors.fdb"));
        // A short reconnect interval lets the outage tests reattach quickly; TearDown restores the
        // default a new Database has.
        TheDatabase.ReconnectIntervalMs = 200;
    }
    void TearDown() override
    {
        if (TheDatabase.Connection)
            TheDatabase.Close();
        TheDatabase.ReconnectIntervalMs = Database().ReconnectIntervalMs;
        TheAppLog.Close();
        LogEvents = false;
        // A test that stopped the server leaves it running for the next.
        if (!server->Running()) {
            ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
        }
    }
    void createBoth()
    {
        QString error;
        ASSERT_TRUE(TestDatabases::CreateMeasurement(Database::MeasurementParams(), &error)) << error.toStdString();
        ASSERT_TRUE(TestDatabases::CreateDescriptions(Database::DescriptionsParams(), &error)) << error.toStdString();
    }
    QByteArray logText() const { return home.ReadFile(DataDir + QStringLiteral("Log.txt")); }
    // Asks the server how the current connection came in, so TCPv4 proves the database is reached
    // over the network. On failure the error text is returned, so the comparison prints it.
    static QString remoteProtocol(FbAttachment *att)
    {
        FbTransaction tr(att, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(att, &tr);
        if (!q.Query(QStringLiteral("SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = "
                                    "CURRENT_CONNECTION"))
            || !q.Fetch())
            return q.LastError();
        return q.AsText(0).trimmed();
    }
    // -1 when the count query fails.
    static int64_t logRows(int channel)
    {
        return TheDatabase.QueryInt(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ?"), {int32_t(channel)}, -1);
    }
};

}  // namespace

TEST_F(ServerFixture, BothDatabasesAreCreatedAndOpenedThroughTheServer)
{
    createBoth();
    // The files lie where the server put them, named by the path after the port.
    for (const char *f : {"-KLDBase.fdb", "-Descriptors.fdb"})
        EXPECT_TRUE(QFileInfo::exists(server->DataDir() + "/" + tag + f)) << f;
    EXPECT_TRUE(Database::TestConnection(DatabasePath, DatabaseUser, DatabasePassword));

    ASSERT_TRUE(TheDatabase.Open()) << logText().constData();
    EXPECT_EQ(remoteProtocol(TheDatabase.Connection.get()), QStringLiteral("TCPv4"));
    ASSERT_TRUE(TheDatabase.DescriptionsOpen());
    EXPECT_EQ(remoteProtocol(TheDatabase.DescrConnection.get()), QStringLiteral("TCPv4"));
    // Opening also loads the error descriptions: more than one entry.
    EXPECT_GT(TheDatabase.ErrorDescr.size(), 1u);
    auto d = TheDatabase.NewDescrQuery();
    ASSERT_TRUE(d->Query("SELECT COUNT(*) FROM DEVICES") && d->Fetch()) << d->LastError().toStdString();
    EXPECT_GT(d->AsInt(0), 0);
    d.reset();
    EXPECT_EQ(TheDatabase.AddLogValue(3, T0, 21.5), 1);
    EXPECT_EQ(logRows(3), 1);
    // The password is in no line of the log.
    EXPECT_FALSE(logText().contains(DatabasePassword.toUtf8()));
}

TEST_F(ServerFixture, AWrongPasswordIsRefusedInSafeModeAndNeverShown)
{
    createBoth();
    // A random suffix makes any leaked copy of this password findable in the log and message
    // below.
    const QString wrong = QStringLiteral("Wr0ng-%1").arg(QRandomGenerator::global()->generate(), 0, 16);
    DatabasePassword = wrong;
    EXPECT_FALSE(Database::TestConnection(DatabasePath, DatabaseUser, wrong));
    SafeMode = false;
    QString said;
    try {
        // Building the dispatcher with a wrong password must throw SafeModeError and switch
        // SafeMode on.
        KlDispatcher dispatcher;
        FAIL() << "the dispatcher was made with a wrong password";
    } catch (const KlDispatcher::SafeModeError &e) {
        said = e.Text;
    }
    EXPECT_EQ(said, QStringLiteral("БД не открыта. Приложение будет работать в безопасном режиме"));
    EXPECT_TRUE(SafeMode.load());
    EXPECT_FALSE(TheDatabase.Connected());
    const QByteArray log = logText();
    EXPECT_TRUE(log.contains("An exception occured during open database.")) << log.constData();
    EXPECT_TRUE(log.contains("Your user name and password are not defined")) << log.constData();
    for (const QString &secret : {wrong, server->Password()}) {
        EXPECT_FALSE(log.contains(secret.toUtf8()));
        EXPECT_FALSE(said.contains(secret));
    }
    // SafeMode is process-wide, so it is reset for the tests that follow.
    SafeMode = false;
}

TEST_F(ServerFixture, AnOlderSchemaIsUpgradedOnTheServer)
{
    // The measurement database is made on the server with the older schema, so the Open below must
    // upgrade it there.
    FbAttachment att;
    ASSERT_TRUE(att.Create(Database::MeasurementParams())) << att.LastError().toStdString();
    ASSERT_TRUE(att.ExecuteScript(QString::fromUtf8(kOldMeasurementSchema))) << att.LastError().toStdString();
    att.Close();
    QString error;
    ASSERT_TRUE(TestDatabases::CreateDescriptions(Database::DescriptionsParams(), &error)) << error.toStdString();
    ASSERT_TRUE(TheDatabase.Open()) << logText().constData();
    ExpectOldSchemaUpgraded();
}

TEST_F(ServerFixture, TwoStationsSaveTheirDevicesWithoutALostRow)
{
    createBoth();
    ASSERT_TRUE(TheDatabase.Open()) << logText().constData();
    // A second Database stands for the other station, with connections of its own to the same
    // files.
    Database other;
    ASSERT_TRUE(other.Open()) << logText().constData();
    KlDomain root(0, "root", "", 0);
    KlDomain *site = root.AddDomain(0, "Site", "", 1);
    // The site is saved first so its DomainIdx is set before the devices refer to it.
    ASSERT_TRUE(TheDatabase.AddDomain(site));

    struct Station {
        Database *db;
        QString tag;
        KlDevice device;
        std::vector<std::unique_ptr<KlChannel>> channels;
    };
    Station stations[2];
    stations[0].db = &TheDatabase;
    stations[0].tag = "A";
    stations[1].db = &other;
    stations[1].tag = "B";
    for (Station &s : stations) {
        s.device.Domain = site;
        s.device.DomainId = site->DomainIdx;
        s.device.NameShort = s.tag;
        ASSERT_TRUE(s.db->SaveDevice(&s.device));
        ASSERT_GT(s.device.DeviceIdx, 0);
    }
    // Station B keeps a store batch open (its write transaction holds uncommitted rows)
    // while both change their own device and add channels, turn by turn.
    constexpr int kRounds = 12;
    {
        // `held` keeps station B's write transaction open with one uncommitted LOG row. Every
        // device and channel save from both stations must still succeed meanwhile.
        StoreBatch held(other);
        ASSERT_EQ(other.AddLogValue(1, T0, 1.0), 1);
        for (int round = 0; round < kRounds; ++round) {
            for (Station &s : stations) {
                s.device.NameShort = QStringLiteral("%1-%2").arg(s.tag).arg(round);
                s.device.PeriodRequest = round + 1;
                ASSERT_TRUE(s.db->SaveDevice(&s.device)) << s.tag.toStdString() << round;
                s.channels.push_back(std::make_unique<KlChannel>(int16_t(round), 0, &s.device));
                KlChannel *ch = s.channels.back().get();
                ch->Name = QStringLiteral("%1 channel %2").arg(s.tag).arg(round);
                ch->MeasureUnit = "C";
                ch->MeasureUnitDscr = "Temperature";
                ASSERT_TRUE(s.db->SaveChannel(ch)) << s.tag.toStdString() << round;
            }
        }
        ASSERT_TRUE(held.Commit());
    }
    for (Station &s : stations) {
        SCOPED_TRACE(s.tag.toStdString());
        auto q = TheDatabase.NewQuery();
        ASSERT_TRUE(q->Query("SELECT NAME_SHORT, PERIOD_REQUEST FROM DEVICE WHERE DEVICE_IDX = ?", {int32_t(s.device.DeviceIdx)}));
        ASSERT_TRUE(q->Fetch());
        // The last round is kRounds - 1, so names end in "-11" and PERIOD_REQUEST is 12.
        EXPECT_EQ(q->AsText(0).trimmed(), QStringLiteral("%1-%2").arg(s.tag).arg(kRounds - 1));
        EXPECT_EQ(q->AsInt(1), kRounds);
        EXPECT_EQ(TheDatabase.QueryInt("SELECT COUNT(DISTINCT CHANNEL_IDX) FROM CHANNELS WHERE DEVICE_ID = ?",
                                       {int32_t(s.device.DeviceIdx)}, -1),
                  kRounds);
    }
    // Two devices in all: repeated saves updated rows rather than adding them.
    EXPECT_EQ(TheDatabase.QueryInt("SELECT COUNT(*) FROM DEVICE", {}, -1), 2);
    // The held row was committed exactly once.
    EXPECT_EQ(logRows(1), 1);
}

TEST_F(ServerFixture, ReservationCopiesAreRefusedForAServerDatabase)
{
    createBoth();
    const QStringList before = QDir(server->DataDir()).entryList(QDir::Files);
    QString copy, error;
    // A server database is refused: no copy path, and no new file in the reservation folder or the
    // server's folder.
    EXPECT_FALSE(MakeReservationCopy(Database::MeasurementParams(), ReservationFolder(), T0, &copy, &error));
    EXPECT_TRUE(error.contains("server")) << error.toStdString();
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_TRUE(QDir(ReservationFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(QDir(server->DataDir()).entryList(QDir::Files), before);
}

TEST_F(ServerFixture, StoringGoesOnAcrossAServerOutage)
{
    createBoth();
    ASSERT_TRUE(TheDatabase.Open()) << logText().constData();
    // Losses reach the log without LogEvents; the status bar learns every count.
    LogEvents = false;
    std::vector<int64_t> announced;
    // Collects every lost-value count the database announces.
    TheDatabase.LostValuesChanged = [&](int64_t n) { announced.push_back(n); };
    constexpr int kChannel = 7;
    int64_t stored = 0;
    int64_t offered = 0;
    // Each call is one attempt at T0 plus `offered` seconds; `stored` adds the 1 or 0 it returns.
    auto store = [&] {
        ++offered;
        const int r = TheDatabase.AddLogValue(kChannel, T0.addSecs(offered), double(offered));
        stored += r;
        return r;
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(store(), 1);
    const int64_t lostBefore = TheDatabase.LostValues;

    // A batch in flight when the server goes: its values are lost, and said to be.
    {
        StoreBatch batch;
        ASSERT_EQ(store(), 1);
        ASSERT_EQ(store(), 1);
        ASSERT_TRUE(server->Stop());
        EXPECT_FALSE(batch.Commit());
    }
    // The two values reported stored inside the batch died with it, so they leave `stored`.
    stored -= 2;
    EXPECT_EQ(TheDatabase.LostValues, lostBefore + 2);
    // While it is away every value fails at once and is counted, without a line each.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(store(), 0);
    // 2 lost with the batch plus 20 refused gives 22.
    EXPECT_EQ(TheDatabase.LostValues, lostBefore + 22);
    bool ok = true;
    TheDatabase.QueryInt("SELECT COUNT(*) FROM LOG", {}, -1, &ok);
    EXPECT_FALSE(ok);
    QByteArray log = logText();
    // While the server is down a failed store adds to the count but writes at most one exception
    // line.
    EXPECT_EQ(log.count("Connection to the measurement database lost"), 1) << log.constData();
    EXPECT_LE(log.count("An exception occured during add the new record."), 1) << log.constData();

    // Back on the same port: the next stores attach anew by themselves.
    ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
    // Every failed attempt while reattaching also counts as offered and lost, so totals are
    // checked as offered minus stored, not as fixed numbers.
    ASSERT_TRUE(WaitUntil([&] { return store() == 1; }, 60000)) << logText().constData();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(store(), 1);
    // Exactly what was reported stored is there; the rest is counted lost.
    EXPECT_EQ(logRows(kChannel), stored);
    EXPECT_EQ(TheDatabase.LostValues - lostBefore, offered - stored);
    log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Connection to the measurement database restored; %1 values were not stored")
                                 .arg(TheDatabase.LostValues - lostBefore)
                                 .toUtf8()))
        << log.constData();
    // The descriptions come back with their own connection.
    auto d = TheDatabase.NewDescrQuery();
    ASSERT_TRUE(WaitUntil([&] { return d->Query("SELECT COUNT(*) FROM DEVICES") && d->Fetch(); }, 60000))
        << d->LastError().toStdString();
    EXPECT_FALSE(logText().contains(DatabasePassword.toUtf8()));
    ASSERT_FALSE(announced.empty());
    // The last announcement equals the final total.
    EXPECT_EQ(announced.back(), TheDatabase.LostValues);
    // The callback captures locals of this test, so it is cleared before they go.
    TheDatabase.LostValuesChanged = nullptr;
}

TEST_F(ServerFixture, AWriteTransactionCutByTheOutageIsNeverHalfCommitted)
{
    createBoth();
    FbAttachment att;
    ASSERT_TRUE(att.Open(Database::MeasurementParams())) << att.LastError().toStdString();
    att.SetReconnectInterval(100);
    std::vector<bool> changes;
    // Records each lost (true) or restored (false) notice.
    att.OnConnectionChange = [&](bool lost, const QString &) { changes.push_back(lost); };
    FbTransaction tr(&att, FbTransaction::Kind::ConcurrencyWrite);
    FbStatement st(&att, &tr);
    const QString insert = QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (9, ?, ?)");
    ASSERT_TRUE(st.Exec(insert, {1.0, T0}));
    ASSERT_TRUE(server->Stop());
    // The server is gone, so the Exec fails and the attachment marks itself lost.
    EXPECT_FALSE(st.Exec(insert, {2.0, T0}));
    EXPECT_TRUE(att.Lost());
    ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
    // The next statement attaches anew, and the transaction says its first row is gone
    // instead of committing the rows after it alone.
    ASSERT_TRUE(WaitUntil([&] {
        // Retried until the attachment is back; these results are ignored.
        st.Exec(insert, {3.0, T0});
        return !att.Lost();
    }, 60000));
    // The transaction is still marked lost because its first row died with the old connection.
    // Exec and Commit are refused until Rollback clears it.
    EXPECT_TRUE(tr.Lost());
    EXPECT_FALSE(st.Exec(insert, {3.0, T0}));
    EXPECT_FALSE(tr.Commit());
    EXPECT_TRUE(tr.Rollback());
    EXPECT_FALSE(tr.Lost());
    ASSERT_TRUE(st.Exec(insert, {4.0, T0})) << st.LastError().toStdString();
    ASSERT_TRUE(tr.Commit());
    FbTransaction rd(&att, FbTransaction::Kind::ReadCommittedRead);
    FbStatement q(&att, &rd);
    ASSERT_TRUE(q.Query("SELECT COUNT(*), MAX(LOG_VALUE) FROM LOG WHERE CHANNEL_ID = 9") && q.Fetch());
    // Only the 4.0 row survives: rows 1.0 and 3.0 were never committed.
    EXPECT_EQ(q.AsInt(0), 1);
    EXPECT_EQ(q.AsDouble(1), 4.0);
    // Exactly one lost notice, then one restored notice.
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}
