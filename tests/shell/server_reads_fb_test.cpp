// A client station's reads beside the window over a link of the test's own to the Firebird
// server (DelayProxy): the window's own connection goes to the server directly, the reads
// of the tiles and the data tab through the link, which can hold what is on its way or
// delay it. A device or domain deleted while its answers are on the way, a slow link that
// answers, and a link that says nothing.

#include "config/ChannelOptionsFrame.h"
#include "config/HistoryTable.h"
#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/StoreValue.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "db/DbSchema.h"
#include "tests/support/TestDatabases.h"
#include "platform/MessageBox.h"
#include "shell/BaseForm.h"
#include "shell/MonitorFrame.h"
#include "shell/TreeNode.h"
#include "tests/shell/MainParts.h"
#include "tests/shell/MainStart.h"
#include "tests/support/DelayProxy.h"
#include "tests/support/Dialogs.h"
#include "tests/support/FbServerRig.h"
#include "tests/support/Waiting.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int kReadsBound = 120000;

struct ClientReads : MainStart {
    FbServerRig *server = &FbServerRig::Shared();
    QString measurement;
    DelayProxy link;

    void SetUp() override
    {
        ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
        MainStart::SetUp();
        DatabaseUser = server->User();
        DatabasePassword = server->Password();
        QString tag = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        tag.replace(QLatin1Char('/'), QLatin1Char('-'));
        measurement = server->PathOf(QStringLiteral("reads-") + tag + QStringLiteral(".fdb"));
        DatabasePath = measurement;
        QString error;
        ASSERT_TRUE(TestDatabases::CreateMeasurement(Database::MeasurementParams(), &error)) << error.toStdString();
        ASSERT_TRUE(DbSchema::AddStarterInstallation(Database::MeasurementParams(), &error)) << error.toStdString();
        ASSERT_TRUE(TestDatabases::CreateDescriptions(Database::DescriptionsParams(), &error)) << error.toStdString();
        TheAppLog.Close();
    }

    // A client station refreshing every second, with its tiles and without the chart.
    TZARVI_MAIN *startClient()
    {
        home.WriteFile(SettingsIniPath,
                       QStringLiteral("[SysVAR]\nDBUserName=%1\nDBUserPwd=%2\nDBFilePath=%3\n"
                                      "[Main]\nFirstStart=0\n[Option]\nLogEvents=1\nExitOnlyAdmin=0\nExitCommit=0\n"
                                      "[TZARVI_MAIN]\nLanguage=Русский\n"
                                      "[Monitor]\nAutoRefresh=1\nRefreshDB=1\nStartMonitor=1\n[Chart]\nStartChart=0\n")
                           .arg(DatabaseUser, DatabasePassword, measurement)
                           .toUtf8());
        start();
        return w.get();
    }
    // From now on the reads beside the window go through the link; the window's own
    // connection stays as it was opened.
    void readThroughLink(int delayMs)
    {
        ASSERT_TRUE(link.Start(server->Port(), delayMs));
        const QString direct = QStringLiteral("/%1:").arg(server->Port());
        QString through = measurement;
        through.replace(direct, QStringLiteral("/%1:").arg(link.Port()));
        ASSERT_NE(through, measurement);
        TheDatabase.PinPath(through);
    }
    QByteArray logText() const { return home.ReadFile(DataDir + QStringLiteral("Log.txt")); }

    QTreeWidgetItem *nodeAt(int level) const
    {
        for (QTreeWidgetItemIterator it(TreeOf(w)); *it; ++it)
            if (TZARVI_MAIN::Level(*it) == level)
                return *it;
        return nullptr;
    }
    KlDevice *device() const
    {
        QTreeWidgetItem *n = nodeAt(2);
        return n ? TTreeNode::Of(n)->Device() : nullptr;
    }
    std::vector<KlChannel *> channels() const
    {
        std::vector<KlChannel *> r;
        if (KlDevice *d = device())
            for (auto &c : d->Channels)
                r.push_back(c.get());
        return r;
    }
    bool anyChannel(int channelIdx) const
    {
        for (QTreeWidgetItemIterator it(TreeOf(w)); *it; ++it)
            if (TTreeNode *n = TTreeNode::Of(*it); n && n->Channel() && n->Channel()->ChannelIdx == channelIdx)
                return true;
        return false;
    }
    void select(QTreeWidgetItem *node) { TreeOf(w)->setCurrentItem(node); }
    // Rows of a channel, newest first from now back, one a step apart; newest: the time of
    // the first.
    static void addRows(int channel, int count, qint64 stepMs, double first = 0, QDateTime *newest = nullptr)
    {
        FbAttachment att;
        FbConnectParams direct;
        direct.Path = DatabasePath;
        direct.User = DatabaseUser;
        direct.Password = DatabasePassword;
        ASSERT_TRUE(att.Open(direct)) << att.LastError().toStdString();
        FbTransaction tra(&att, FbTransaction::Kind::ConcurrencyWrite);
        {
            FbStatement ins(&att, &tra);
            ASSERT_TRUE(ins.Prepare(QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)")));
            const QDateTime now = QDateTime::currentDateTime();
            if (newest)
                *newest = now.addMSecs(-stepMs);
            for (int i = 0; i < count; ++i)
                ASSERT_TRUE(ins.Execute({int32_t(channel), now.addMSecs(-(i + 1) * stepMs), first + i})) << ins.LastError().toStdString();
        }
        ASSERT_TRUE(tra.Commit());
    }
    // The reads of the window are all back.
    bool settled() const { return w->PendingServerReads() == 0; }
};

// What is deleted while the answers of its reads are held on the way.
enum class Route { DeviceTiles, DomainTiles, DataTabRows, DataTabMoreRows };

struct DeletedOnTheWay : ClientReads, ::testing::WithParamInterface<Route> {};

}  // namespace

TEST_P(DeletedOnTheWay, AnAnswerForAChannelDeletedOnItsWayReachesNothing)
{
    const Route route = GetParam();
    const bool tab = route == Route::DataTabRows || route == Route::DataTabMoreRows;
    FakeMessageBoxes boxes(MsgBox::IdYes);
    TZARVI_MAIN *m = startClient();
    ASSERT_TRUE(m->ClientMode());
    ASSERT_TRUE(device());
    const std::vector<KlChannel *> all = channels();
    ASSERT_FALSE(all.empty());
    const int firstIdx = all.front()->ChannelIdx;
    addRows(firstIdx, KlChannel::HistoryFirstRows + HistoryTableModel::kFetchBlock + 7, 1000);
    readThroughLink(0);
    // The refresh is the test's to start.
    QTimer *refresh = Part<QTimer>(m, "TimerRefreshSeries");
    refresh->stop();

    HistoryTableModel *table = ChanOptions->History;
    if (tab) {
        // The data tab of the first channel, the tiles off: its rows alone are read.
        Part<QToolButton>(m, "BtnViewMonitor")->click();
        ASSERT_FALSE(Part<QToolButton>(m, "BtnViewMonitor")->isChecked());
        select(static_cast<TTreeNode *>(all.front()->Node));
        ChanOptions->Pages()->setCurrentIndex(TChanOptions::TabData);
        ASSERT_TRUE(WaitUntil([&] { return table->rowCount() == KlChannel::HistoryFirstRows && table->canFetchMore({}); }, kReadsBound));
    } else {
        // The domain's node shows these tiles too.
        for (KlChannel *ch : all)
            ch->MonitorDom = true;
        select(route == Route::DeviceTiles ? nodeAt(2) : nodeAt(1));
        ASSERT_TRUE(WaitUntil([&] { return settled() && TileOf(w, all.front()); }, kReadsBound));
    }
    ASSERT_TRUE(WaitUntil([&] { return settled(); }, kReadsBound));
    ASSERT_GT(link.Connections(), 0);
    // The link quiet first. A reader lets its connection go once idle (the data tab's keeps
    // its cursor's): a detach still on the way would be what is held, and the reads asked
    // below could leave only after the deletion has pinned the direct path.
    ASSERT_TRUE(WaitUntil([&] { return link.Waiting() == 0 && (tab || link.ClosedByClients() == link.Connections()); },
                          kReadsBound));

    // Reads asked, their requests or answers held on the link. A new attach's opening goes
    // over: the client bounds its wait for the server's first answer by the connect
    // time-out, and a slow deletion below must not end that read.
    link.HoldPastOpening();
    switch (route) {
    case Route::DeviceTiles:
    case Route::DomainTiles: m->RefreshSelectedNode(); break;
    case Route::DataTabRows: ChanOptions->ReloadHistory(); break;
    case Route::DataTabMoreRows: table->fetchMore({}); break;
    }
    refresh->stop();
    ASSERT_GT(m->PendingServerReads(), 0);
    // Rows that follow may come from what the client library fetched before: their answer
    // is on its way to the window's thread at once.
    if (route != Route::DataTabMoreRows) {
        ASSERT_TRUE(WaitUntil([&] { return link.WaitingPastOpening() > 0; }, kReadsBound));
    }

    // The administrator deletes the device, or its domain, meanwhile; the deletion's own
    // connection goes to the server directly, past the held link.
    TheDatabase.PinPath(measurement);
    AdminMode = true;
    select(route == Route::DomainTiles ? nodeAt(1) : nodeAt(2));
    m->UpdateNodeMenus(m->SelectedNode());
    Part<QAction>(m, route == Route::DomainTiles ? "MDelDomain" : "MDelDev")->trigger();
    refresh->stop();
    // Gone once the deletion beside the window is committed.
    ASSERT_TRUE(WaitUntil([&] { return !anyChannel(firstIdx); }, kReadsBound));
    // Rows the client library fetched before reach the window at once, ahead of the end of
    // a deletion that commits beside it: only the reads held on the link are still on their way.
    if (route != Route::DataTabMoreRows)
        ASSERT_GT(m->PendingServerReads(), 0);

    // The answers come: they reach nothing, and the window goes on.
    link.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return settled(); }, kReadsBound)) << logText().constData();
    m->TimerRefreshSeriesTimer();
    ASSERT_TRUE(WaitUntil([&] { return settled(); }, kReadsBound));
    EXPECT_FALSE(Part<QLabel>(m, "RzStatusPaneServer")->isVisibleTo(m)) << logText().constData();
}

INSTANTIATE_TEST_SUITE_P(Routes, DeletedOnTheWay,
                         ::testing::Values(Route::DeviceTiles, Route::DomainTiles, Route::DataTabRows, Route::DataTabMoreRows));

TEST_F(ClientReads, ASlowServerThatAnswersIsNeverCalledSilent)
{
    TZARVI_MAIN *m = startClient();
    ASSERT_TRUE(m->ClientMode());
    std::vector<KlChannel *> all = channels();
    ASSERT_GE(all.size(), 3u);
    // Three tiles: each read takes several round trips of the link, and the last waits
    // for the two before it.
    for (size_t i = 3; i < all.size(); ++i)
        all[i]->MonitorDev = false;
    all.resize(3);
    for (size_t i = 0; i < all.size(); ++i)
        addRows(all[i]->ChannelIdx, 3, 1000, 10.0 * double(i + 1));
    // Each piece of data on the link comes 300 ms late, either way.
    readThroughLink(300);
    QTimer *refresh = Part<QTimer>(m, "TimerRefreshSeries");
    QLabel *state = Part<QLabel>(m, "RzStatusPaneServer");
    bool red = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] { red = red || state->isVisibleTo(m); });
    look.start(0);

    // The device's tiles are read one after another, the last waiting behind the others
    // for longer than the server's time-out.
    select(nodeAt(2));
    refresh->stop();
    ASSERT_TRUE(WaitUntil([&] { return settled(); }, kReadsBound)) << logText().constData();
    EXPECT_FALSE(red);
    EXPECT_FALSE(logText().contains("has not answered the reads")) << logText().constData();
    // Every tile shows its channel's newest row.
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(TileValue(w, all[i]), TMonitorFrm::FormatValue(GeneralFloatText(10.0 * double(i + 1)))) << i;
    EXPECT_GT(link.Connections(), 0);
}

TEST_F(ClientReads, EveryTileWaitingForASilentServerShowsDashesAndComesBack)
{
    TZARVI_MAIN *m = startClient();
    const std::vector<KlChannel *> all = channels();
    ASSERT_GE(all.size(), 2u);
    for (size_t i = 0; i < all.size(); ++i)
        addRows(all[i]->ChannelIdx, 2, 1000, 10.0 * double(i + 1));
    readThroughLink(0);
    select(nodeAt(2));
    const auto shownValues = [&] {
        for (size_t i = 0; i < all.size(); ++i)
            if (TileValue(w, all[i]) != TMonitorFrm::FormatValue(GeneralFloatText(10.0 * double(i + 1))))
                return false;
        return true;
    };
    ASSERT_TRUE(WaitUntil(shownValues, kReadsBound)) << logText().constData();

    // The link says nothing any more: the refresh goes on, building the tiles anew each
    // time; after the server's time-out every tile says "---" and no time, the status bar
    // says so, and the tiles built while it stays silent too.
    QLabel *state = Part<QLabel>(m, "RzStatusPaneServer");
    const QString dashes = TMonitorFrm::FormatValue(QStringLiteral("---"));
    const auto allDashes = [&] {
        for (KlChannel *ch : all) {
            const TMonitorGauge *g = TileOf(w, ch);
            if (!g || g->Markers[MarkerValue].Text != dashes || !g->Markers[MarkerMeasTime].Text.isEmpty())
                return false;
        }
        return true;
    };
    link.Hold(true);
    m->TimerRefreshSeriesTimer();
    {
        HangGuard guard("the client's window while its reads hear nothing");
        ASSERT_TRUE(WaitUntil([&] { return state->isVisibleTo(m) && allDashes(); }, kReadsBound)) << logText().constData();
        for (int i = 0; i < 3; ++i) {
            m->TimerRefreshSeriesTimer();
            EXPECT_TRUE(allDashes());
        }
    }

    // It answers again: every tile shows its value, and the status bar is quiet.
    link.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return shownValues() && !state->isVisibleTo(m); }, kReadsBound)) << logText().constData();
}

TEST_F(ClientReads, ARebuildWaitsForNoReadOnTheWay)
{
    TZARVI_MAIN *m = startClient();
    readThroughLink(0);
    QTimer *refresh = Part<QTimer>(m, "TimerRefreshSeries");
    refresh->stop();
    select(nodeAt(2));
    ASSERT_TRUE(WaitUntil([&] { return settled(); }, kReadsBound));
    // The reader idle lets its connection go; the next read attaches anew.
    ASSERT_TRUE(WaitUntil([&] { return link.ClosedByClients() == link.Connections(); }, kReadsBound));
    // Held past its opening, the attach waits for the server's word until the link lets it
    // go: the client library's connect time-out, which would give the connection up on a
    // loaded machine before the rebuild is done, bounds the opening only.
    link.HoldPastOpening();
    m->RefreshSelectedNode();
    refresh->stop();
    ASSERT_TRUE(WaitUntil([&] { return link.Connections() > link.ClosedByClients() && link.WaitingPastOpening() > 0; },
                          kReadsBound));

    // The model is built anew (its own connection going to the server directly) while
    // the reads' connection waits for the server's word.
    TheDatabase.PinPath(measurement);
    {
        HangGuard guard("a rebuild while the reads beside the window wait on the server");
        ASSERT_TRUE(m->RebuildObjectModel());
    }
    refresh->stop();
    // It did not wait for that connection: its client has not given it up.
    link.Sync();
    EXPECT_LT(link.ClosedByClients(), link.Connections());

    // The link answers: the new model's tiles are read.
    link.Hold(false);
    select(nodeAt(2));
    ASSERT_TRUE(WaitUntil([&] { return settled() && !channels().empty() && TileOf(w, channels().front()); }, kReadsBound));
    EXPECT_FALSE(Part<QLabel>(m, "RzStatusPaneServer")->isVisibleTo(m)) << logText().constData();
}

// The cases above count the connections the reads gave up on the link. The Firebird
// client sends its last word and then closes, and the server hangs up on that word: on a
// loaded machine the server's end can reach the link before the client's.
TEST(DelayingLink, CountsAClientsCloseThatComesAfterTheServerHungUp)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len), 0);
    // The server hangs up as the client's last word comes.
    std::thread server([listener] {
        const int c = ::accept(listener, nullptr, nullptr);
        char b[16];
        if (c >= 0 && ::recv(c, b, sizeof b, 0) > 0)
            ::close(c);
    });
    DelayProxy link;
    ASSERT_TRUE(link.Start(ntohs(a.sin_port), 0));
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = a;
    to.sin_port = htons(uint16_t(link.Port()));
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    const timeval bound{kReadsBound / 1000, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ASSERT_EQ(::send(client, "bye", 3, MSG_NOSIGNAL), 3);
    // The client hears the server's end, then closes its own.
    char b[16];
    EXPECT_EQ(::recv(client, b, sizeof b, 0), 0);
    server.join();
    ::close(listener);
    ::close(client);
    EXPECT_TRUE(WaitUntil([&] { return link.ClosedByClients() == 1; }, kReadsBound));
    EXPECT_EQ(link.Connections(), 1);
}

TEST_F(ClientReads, OnASlowLinkEveryTileKeepsItsValueAndTimeAndSaysDashesWhenTheServerIsSilent)
{
    TZARVI_MAIN *m = startClient();
    ASSERT_TRUE(m->ClientMode());
    const std::vector<KlChannel *> all = channels();
    ASSERT_EQ(all.size(), 8u);
    // What each tile shows once read: its channel's newest row.
    std::vector<QString> values, times;
    for (size_t i = 0; i < all.size(); ++i) {
        QDateTime newest;
        addRows(all[i]->ChannelIdx, 2, 1000, 10.0 * double(i + 1), &newest);
        values.push_back(TMonitorFrm::FormatValue(GeneralFloatText(10.0 * double(i + 1))));
        times.push_back(TMonitorFrm::TimeText(newest));
    }
    // Each piece of data on the link comes 300 ms late, either way: a round of the eight
    // tiles' reads takes many refreshes (one a second), and each builds the tiles anew.
    readThroughLink(300);
    QTimer *refresh = Part<QTimer>(m, "TimerRefreshSeries");
    QLabel *state = Part<QLabel>(m, "RzStatusPaneServer");
    const QString dashes = TMonitorFrm::FormatValue(QStringLiteral("---"));
    // What is wrong with the tiles now, for the row each shows (or "---" and no time); empty
    // when nothing is.
    const auto faults = [&](bool silent) {
        std::string out;
        for (size_t i = 0; i < all.size(); ++i) {
            const TMonitorGauge *g = TileOf(w, all[i]);
            const QString value = g ? g->Markers[MarkerValue].Text : QStringLiteral("(no tile)");
            const QString time = g ? g->Markers[MarkerMeasTime].Text : QString();
            if (value != (silent ? dashes : values[i]) || time != (silent ? QString() : times[i]))
                out += "tile " + std::to_string(i) + ": \"" + value.toStdString() + "\" at \"" + time.toStdString() + "\"\n";
        }
        return out;
    };
    // Right after each refresh (the window's own handler runs first), with the reads it
    // asked under way.
    bool watching = false, silent = false;
    int looks = 0;
    std::string seen;
    QObject::connect(refresh, &QTimer::timeout, m, [&] {
        if (!watching)
            return;
        ++looks;
        EXPECT_GT(m->PendingServerReads(), 0);
        seen += faults(silent);
    });

    select(nodeAt(2));
    // The refresh runs from now on.
    m->TimerRefreshSeriesTimer();
    ASSERT_TRUE(refresh->isActive());
    // Each tile shows its row once its read is back.
    std::vector<bool> shown(all.size(), false);
    ASSERT_TRUE(WaitUntil([&] {
        for (size_t i = 0; i < all.size(); ++i)
            if (const TMonitorGauge *g = TileOf(w, all[i]))
                shown[i] = shown[i] || (g->Markers[MarkerValue].Text == values[i] && g->Markers[MarkerMeasTime].Text == times[i]);
        return std::all_of(shown.begin(), shown.end(), [](bool b) { return b; });
    }, kReadsBound)) << faults(false) << logText().constData();
    // From then on every tile keeps them while the next reads are under way.
    watching = true;
    ASSERT_TRUE(WaitUntil([&] { return looks >= 4; }, kReadsBound));
    watching = false;
    EXPECT_EQ(seen, "");
    EXPECT_FALSE(state->isVisibleTo(m)) << logText().constData();

    // The reads done, the reader lets its connection go; then the link says nothing any
    // more, and the next read's attach hears nothing.
    refresh->stop();
    ASSERT_TRUE(WaitUntil([&] { return settled() && link.ClosedByClients() == link.Connections(); }, kReadsBound));
    EXPECT_EQ(faults(false), "");
    link.Hold(true);
    m->TimerRefreshSeriesTimer();
    {
        HangGuard guard("the client's window while its reads hear nothing");
        // Once the server is called silent every tile says "---" and no time, and so
        // after each refresh while it stays silent.
        ASSERT_TRUE(WaitUntil([&] { return state->isVisibleTo(m); }, kReadsBound)) << logText().constData();
        EXPECT_EQ(faults(true), "");
        silent = true;
        seen.clear();
        looks = 0;
        watching = true;
        ASSERT_TRUE(WaitUntil([&] { return looks >= 3; }, kReadsBound));
        watching = false;
        EXPECT_EQ(seen, "");
    }

    // It answers again: the status bar is quiet.
    link.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return !state->isVisibleTo(m); }, kReadsBound)) << logText().constData();
}

// A link that takes a second each way: an attach alone is several round trips, seconds each
// without a word, yet each of them is answered.
TEST_F(ClientReads, OnALinkOfASecondEachWayTheServerThatAnswersIsNeverCalledSilentAtTheStartNorAfterItsReturn)
{
    TZARVI_MAIN *m = startClient();
    ASSERT_TRUE(m->ClientMode());
    std::vector<KlChannel *> all = channels();
    ASSERT_GE(all.size(), 3u);
    for (size_t i = 3; i < all.size(); ++i)
        all[i]->MonitorDev = false;
    all.resize(3);
    for (size_t i = 0; i < all.size(); ++i)
        addRows(all[i]->ChannelIdx, 3, 1000, 10.0 * double(i + 1));
    readThroughLink(1000);
    QLabel *state = Part<QLabel>(m, "RzStatusPaneServer");
    const auto shownValues = [&] {
        for (size_t i = 0; i < all.size(); ++i)
            if (TileValue(w, all[i]) != TMonitorFrm::FormatValue(GeneralFloatText(10.0 * double(i + 1))))
                return false;
        return true;
    };
    // Called silent in the log from that length of it on.
    qsizetype since = 0;
    const auto calledSilent = [&] { return logText().indexOf("has not answered the reads", since) >= 0; };

    // The first reads attach through the link, the refresh asking again every second.
    select(nodeAt(2));
    m->TimerRefreshSeriesTimer();
    ASSERT_TRUE(Part<QTimer>(m, "TimerRefreshSeries")->isActive());
    ASSERT_TRUE(WaitUntil([&] { return calledSilent() || (shownValues() && settled()); }, 4 * kReadsBound))
        << logText().constData();
    EXPECT_FALSE(calledSilent()) << logText().constData();
    EXPECT_FALSE(state->isVisibleTo(m)) << logText().constData();

    // The server goes away and comes back: the reads attach anew through the link.
    since = logText().size();
    ASSERT_TRUE(server->Stop());
    ASSERT_TRUE(WaitUntil([&] { return logText().indexOf("cannot be read for the tiles", since) >= 0; }, kReadsBound))
        << logText().constData();
    ASSERT_TRUE(WaitUntil([&] { return state->isVisibleTo(m) && !shownValues(); }, kReadsBound)) << logText().constData();
    since = logText().size();
    ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return calledSilent() || (shownValues() && !state->isVisibleTo(m)); }, 4 * kReadsBound))
        << logText().constData();
    EXPECT_FALSE(calledSilent()) << logText().constData();
}

// The tiles of a device are read together: eight cost the round trips of one.
TEST_F(ClientReads, ADevicesTilesGetTheirFirstValuesFromOneRead)
{
    TZARVI_MAIN *m = startClient();
    ASSERT_TRUE(m->ClientMode());
    const std::vector<KlChannel *> all = channels();
    ASSERT_EQ(all.size(), 8u);
    for (size_t i = 0; i < all.size(); ++i)
        addRows(all[i]->ChannelIdx, 3, 1000, 10.0 * double(i + 1));
    const auto shows = [&](size_t i) {
        return TileValue(w, all[i]) == TMonitorFrm::FormatValue(GeneralFloatText(10.0 * double(i + 1)));
    };
    readThroughLink(0);
    QTimer *refresh = Part<QTimer>(m, "TimerRefreshSeries");
    // The reader lets its connection go when idle: each read attaches anew.
    const auto idle = [&] {
        if (!WaitUntil([&] { return settled() && link.ClosedByClients() == link.Connections(); }, kReadsBound))
            return false;
        link.Sync();
        return true;
    };
    // The round trips of the read of the selected node's tiles, from its attach to its
    // connection let go; the tiles shown are all there once it is back.
    const auto roundTripsOfARead = [&](size_t tiles, bool select) -> int {
        if (!idle())
            return -1;
        for (size_t i = 0; i < all.size(); ++i)
            all[i]->MonitorDev = i < tiles;
        const int before = link.RoundTrips();
        if (select)
            this->select(nodeAt(2));
        else
            m->RefreshSelectedNode();
        refresh->stop();
        EXPECT_EQ(m->PendingServerReads(), 1);
        if (!WaitUntil([&] { return settled(); }, kReadsBound))
            return -1;
        for (size_t i = 0; i < tiles; ++i)
            EXPECT_TRUE(shows(i)) << i;
        if (!idle())
            return -1;
        return link.RoundTrips() - before;
    };
    // The first attach also learns the database's character set.
    ASSERT_GT(roundTripsOfARead(1, true), 0);
    const int one = roundTripsOfARead(1, false);
    const int eight = roundTripsOfARead(8, false);
    ASSERT_GT(one, 0);
    EXPECT_EQ(eight, one);
}

// The same link saying nothing past an attach's opening: the attach, one call of many round
// trips, hears nothing more, and the server is called silent all the same.
TEST_F(ClientReads, OnALinkOfASecondEachWayAnAttachThatHearsNothingPastItsOpeningIsCalledSilent)
{
    TZARVI_MAIN *m = startClient();
    ASSERT_TRUE(m->ClientMode());
    std::vector<KlChannel *> all = channels();
    ASSERT_GE(all.size(), 2u);
    for (size_t i = 2; i < all.size(); ++i)
        all[i]->MonitorDev = false;
    all.resize(2);
    for (size_t i = 0; i < all.size(); ++i)
        addRows(all[i]->ChannelIdx, 2, 1000, 10.0 * double(i + 1));
    readThroughLink(1000);
    QLabel *state = Part<QLabel>(m, "RzStatusPaneServer");
    const QString dashes = TMonitorFrm::FormatValue(QStringLiteral("---"));
    link.HoldPastOpening();
    select(nodeAt(2));
    Part<QTimer>(m, "TimerRefreshSeries")->stop();
    {
        HangGuard guard("the client's window while its reads' attach hears nothing");
        ASSERT_TRUE(WaitUntil([&] {
            return state->isVisibleTo(m) && TileValue(w, all[0]) == dashes && TileValue(w, all[1]) == dashes;
        }, kReadsBound)) << logText().constData();
    }
    EXPECT_TRUE(link.WaitingPastOpening() > 0);
    EXPECT_TRUE(logText().contains("has not answered the reads")) << logText().constData();

    // The link lets go: the attach goes on, and the tiles show their rows.
    link.Hold(false);
    ASSERT_TRUE(WaitUntil([&] {
        return !state->isVisibleTo(m) && TileValue(w, all[0]) == TMonitorFrm::FormatValue(GeneralFloatText(10.0))
               && TileValue(w, all[1]) == TMonitorFrm::FormatValue(GeneralFloatText(20.0));
    }, 2 * kReadsBound)) << logText().constData();
}

// A benchmark (ZARVI_BENCH=1 runs it; docs/performance.md): what a client's operator sees
// of a device's eight tiles never read before, from the selection of its node on, over a
// link that delays each piece of data either way, the refresh running every second. The
// tiles are sampled every 100 ms for two minutes; a sample shows a value when the tile
// shows its channel's newest row. The figures go to standard output.
struct TileBench : ClientReads, ::testing::WithParamInterface<int> {};

TEST_P(TileBench, ShareOfTileSamplesShowingAValue)
{
    if (qgetenv("ZARVI_BENCH") != "1")
        GTEST_SKIP() << "set ZARVI_BENCH=1 to run";
    const int delayMs = GetParam();
    TZARVI_MAIN *m = startClient();
    ASSERT_TRUE(m->ClientMode());
    const std::vector<KlChannel *> all = channels();
    ASSERT_EQ(all.size(), 8u);
    std::vector<QString> values;
    for (size_t i = 0; i < all.size(); ++i) {
        addRows(all[i]->ChannelIdx, 3, 1000, 10.0 * double(i + 1));
        values.push_back(TMonitorFrm::FormatValue(GeneralFloatText(10.0 * double(i + 1))));
    }
    readThroughLink(delayMs);
    qint64 samples = 0, shown = 0, allShownMs = -1;
    QElapsedTimer clock;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        int now = 0;
        for (size_t i = 0; i < all.size(); ++i)
            now += TileValue(w, all[i]) == values[i] ? 1 : 0;
        samples += qint64(all.size());
        shown += now;
        if (allShownMs < 0 && now == int(all.size()))
            allShownMs = clock.elapsed();
    });
    const int roundTrips = link.RoundTrips();
    clock.start();
    select(nodeAt(2));
    m->TimerRefreshSeriesTimer();
    sample.start(100);
    const qint64 spanMs = 120000;
    WaitUntil([&] { return clock.elapsed() >= spanMs; }, int(spanMs) + 60000);
    sample.stop();
    ASSERT_GT(samples, 0);
    std::printf("tiles over a link of %d ms each way: %.1f %% of %lld tile samples in %lld s show a value; all eight "
                "first shown after %.1f s; %d round trips\n",
                delayMs, 100.0 * double(shown) / double(samples), static_cast<long long>(samples),
                static_cast<long long>(spanMs / 1000), double(allShownMs) / 1000.0, link.RoundTrips() - roundTrips);
    EXPECT_GE(allShownMs, 0);
    EXPECT_FALSE(logText().contains("has not answered the reads")) << logText().constData();
}

INSTANTIATE_TEST_SUITE_P(Links, TileBench, ::testing::Values(0, 300));
