// Two stations on one Firebird server (the test's own, FbServerRig): a polling station
// (the real program, a process of its own, polling its simulated device) stores values
// while a client-mode station (the main window in this process) shows them at its
// refresh; the server goes away and comes back under both. Also the start with a wrong
// password, the reservation copy of a server database, and a client's data tab while the
// server hangs.

#include "core/Db.h"
#include "core/MainSettings.h"
#include "core/Reservation.h"
#include "core/StoreValue.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "db/DbSchema.h"
#include "tests/support/TestDatabases.h"
#include "config/ChannelOptionsFrame.h"
#include "config/HistoryTable.h"
#include "shell/BaseForm.h"
#include "shell/MainChart.h"
#include "shell/MonitorFrame.h"
#include "shell/TreeNode.h"
#include "tests/shell/MainStart.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FbServerRig.h"
#include "tests/support/StoreTally.h"
#include "tests/support/Waiting.h"
#include "tests/shell/MainParts.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>
#include <memory>

namespace {

constexpr int kStationsBound = 120000;

// The newest LOG row of a channel, read by a connection of the test's own.
struct StationRow {
    QDateTime time;
    double value = 0;
    bool operator==(const StationRow &o) const { return time == o.time && value == o.value; }
};

struct Stations : MainStart {
    FbServerRig *server = &FbServerRig::Shared();

    // The client station is the main window of this process (MainStart).
    QTemporaryDir stationDir;
    ChildProcess station;
    QString measurement;

    void SetUp() override
    {
        ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
        MainStart::SetUp();
        DatabaseUser = server->User();
        DatabasePassword = server->Password();
        measurement = server->PathOf(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
                                     + QStringLiteral(".fdb"));
        DatabasePath = measurement;
        QString error;
        ASSERT_TRUE(TestDatabases::CreateMeasurement(Database::MeasurementParams(), &error)) << error.toStdString();
        ASSERT_TRUE(DbSchema::AddStarterInstallation(Database::MeasurementParams(), &error)) << error.toStdString();
        // The descriptions stay a local file of each station.
        FbConnectParams descr = Database::DescriptionsParams();
        ASSERT_TRUE(TestDatabases::CreateDescriptions(descr, &error)) << error.toStdString();
        TheAppLog.Close();
    }
    void TearDown() override
    {
        ASSERT_TRUE(server->Resume());
        if (station.Running()) {
            station.Signal(SIGTERM);
            if (!station.WaitForFinished(60000)) {
                station.Signal(SIGKILL);
                station.WaitForFinished(10000);
            }
        }
        MainStart::TearDown();
        if (!server->Running()) {
            ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
        }
    }

    QString settings(bool client, const QString &password) const
    {
        QString s = QStringLiteral("[SysVAR]\nDBUserName=%1\nDBUserPwd=%2\nDBFilePath=%3\n"
                                   "[Main]\nFirstStart=0\n[Option]\nLogEvents=1\nExitOnlyAdmin=0\nExitCommit=0\n"
                                   "[Dispatcher]\nStartAutoRequest=1\n[TZARVI_MAIN]\nLanguage=Русский\n")
                        .arg(DatabaseUser, password, measurement);
        if (client)
            s += QStringLiteral("[Monitor]\nAutoRefresh=1\nRefreshDB=1\nStartMonitor=1\n[Chart]\nStartChart=1\n");
        return s;
    }

    // The real program as the polling station, with folders of its own.
    void startStation(const QStringList &extraEnv = {})
    {
        const QString root = stationDir.path();
        for (const char *d : {"data/ZARVI", "config", "run", "home", "lock", "program/Data"})
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(d));
        QFile::setPermissions(root + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QFile::copy(DescriptorsPath, root + QStringLiteral("/program/Data/Descriptors.fdb")));
        home.WriteFile(root + QStringLiteral("/data/ZARVI/Settings.ini"), settings(false, DatabasePassword).toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", root + QStringLiteral("/data"));
        env.insert("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
        env.insert("XDG_RUNTIME_DIR", root + QStringLiteral("/run"));
        env.insert("HOME", root + QStringLiteral("/home"));
        env.insert("ZARVI_PROGRAM_DIR", root + QStringLiteral("/program"));
        env.insert("FIREBIRD_LOCK", root + QStringLiteral("/lock"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        ASSERT_TRUE(station.Start(qEnvironmentVariable("ZARVI_BUILD_DIR") + QStringLiteral("/zarvi"), {}, stationOutput(),
                                  {}, env.toStringList() + extraEnv));
    }
    QByteArray stationLog() const { return home.ReadFile(stationDir.path() + QStringLiteral("/data/ZARVI/Log.txt")); }
    // What the station wrote on its standard output and errors.
    QString stationOutput() const { return stationDir.path() + QStringLiteral("/output.txt"); }
    QByteArray clientLog() const { return home.ReadFile(DataDir + QStringLiteral("Log.txt")); }

    static StationRow newest(int channel)
    {
        FbAttachment att;
        if (!att.Open(Database::MeasurementParams()))
            return {};
        FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&att, &tr);
        StationRow r;
        if (q.Query(QStringLiteral("SELECT FIRST 1 LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = ? ORDER BY LOG_TIME DESC"),
                    {int32_t(channel)})
            && q.Fetch())
            r = StationRow{FbLocalTime(q.AsDateTime(0)), q.AsDouble(1)};  // as the views show it
        return r;
    }
    static int firstChannelWithValues()
    {
        FbAttachment att;
        if (!att.Open(Database::MeasurementParams()))
            return 0;
        FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(&att, &tr);
        if (q.Query(QStringLiteral("SELECT MIN(CHANNEL_ID) FROM LOG")) && q.Fetch())
            return q.AsInt(0);
        return 0;
    }

    TZARVI_MAIN *startClient(const QString &password)
    {
        home.WriteFile(SettingsIniPath, settings(true, password).toUtf8());
        return start();
    }
    // The polling station runs and has stored values; the client runs with the first
    // channel that has values selected. That channel, or null.
    KlChannel *bothRunning(int &channel, const QStringList &stationEnv = {})
    {
        startStation(stationEnv);
        // The polling station loads its device (making the channel rows) and stores values.
        if (!WaitUntil([&] { return (channel = firstChannelWithValues()) > 0; }, kStationsBound)) {
            ADD_FAILURE() << home.ReadFile(stationOutput()).constData() << stationLog().constData();
            return nullptr;
        }
        startClient(DatabasePassword);
        KlChannel *ch = channelOf(channel);
        if (ch && ch->Node)
            TreeOf(w)->setCurrentItem(static_cast<TTreeNode *>(ch->Node));
        return ch;
    }
    KlChannel *channelOf(int channelIdx) const
    {
        for (QTreeWidgetItemIterator it(TreeOf(w)); *it; ++it)
            if (TTreeNode *n = TTreeNode::Of(*it); n && n->Channel() && n->Channel()->ChannelIdx == channelIdx)
                return n->Channel();
        return nullptr;
    }
    // What the client shows for the channel: its tile's value and time, and the newest
    // point of its chart line.
    bool shows(KlChannel *ch, const StationRow &r) const
    {
        const TMonitorGauge *g = TileOf(w, ch);
        if (!g || !ch->Series)
            return false;
        const auto *series = static_cast<const TChartSeries *>(ch->Series.get());
        const auto &points = series->Data().points;
        return g->Markers[MarkerValue].Text == TMonitorFrm::FormatValue(GeneralFloatText(r.value))
               && g->Markers[MarkerMeasTime].Text == TMonitorFrm::TimeText(r.time) && !points.empty()
               && qint64(points.back().x()) == r.time.toMSecsSinceEpoch() && points.back().y() == r.value;
    }
};

}  // namespace

TEST_F(Stations, AClientStationShowsWhatThePollingStationStoresAtItsRefresh)
{
    FakeMessageBoxes boxes;
    int channel = 0;
    KlChannel *ch = bothRunning(channel);
    ASSERT_TRUE(ch && ch->Node && ch->Device);
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text.toStdString();
    TZARVI_MAIN *m = w.get();
    EXPECT_TRUE(m->ClientMode());
    // The tree is the installation the server holds.
    EXPECT_EQ(ch->Device->NameShort, QStringLiteral("ZP-8 (simulated)"));
    EXPECT_EQ(TTreeNode::Of(TreeOf(m)->topLevelItem(0)->child(0))->text(0), QStringLiteral("Demo site"));
    // Started as polling is: the refresh timer runs with the period of [Monitor] RefreshDB.
    ASSERT_TRUE(WaitUntil([&] { return Part<QTimer>(m, "TimerRefreshSeries")->isActive(); }, kStationsBound));
    EXPECT_EQ(Part<QTimer>(m, "TimerRefreshSeries")->interval(), 1000);
    EXPECT_FALSE(Part<QAction>(m, "StartAutoRequest")->isEnabled());

    // One refresh shows the newest stored row on the tile and the chart's line once their
    // reads, both beside the window, are back. (The station stores every few seconds; a row
    // that came between the reads is simply tried again. The refresh starts with no read
    // under way: a read the timer began before the row was stored serves a refresh that
    // comes while it runs, and the row reaches the views at the next refresh.)
    const auto settled = [&] { return ChartOf(m)->PendingReads() == 0 && m->PendingServerReads() == 0; };
    StationRow seen;
    ASSERT_TRUE(WaitUntil([&] {
        if (!WaitUntil(settled, kStationsBound))
            return false;
        const StationRow before = newest(channel);
        m->TimerRefreshSeriesTimer();
        if (!WaitUntil(settled, kStationsBound))
            return false;
        seen = before;
        return before == newest(channel) && before.time.isValid();
    }, kStationsBound));
    EXPECT_TRUE(shows(ch, seen));
    // The station goes on storing; the timer alone brings each new row to the client.
    ASSERT_TRUE(WaitUntil([&] {
        const StationRow now = newest(channel);
        return now.time > seen.time && shows(ch, now);
    }, kStationsBound)) << stationLog().constData();
    EXPECT_TRUE(station.Running());
}

TEST_F(Stations, BothStationsCarryOnWhenTheServerComesBack)
{
    FakeMessageBoxes boxes;
    int channel = 0;
    KlChannel *ch = bothRunning(channel);
    ASSERT_TRUE(ch && ch->Node);
    TZARVI_MAIN *m = w.get();
    ASSERT_TRUE(WaitUntil([&] { return shows(ch, newest(channel)); }, kStationsBound));
    const pid_t stationPid = station.Pid();

    // Away: the client's refresh goes on without a hang and shows no value it cannot read:
    // "---", not an alarm read before, and the status bar says the server cannot be reached.
    ASSERT_TRUE(server->Stop());
    m->TimerRefreshSeriesTimer();
    ASSERT_TRUE(WaitUntil([&] { return TileValue(w, ch) == TMonitorFrm::FormatValue(QStringLiteral("---")); }, kStationsBound))
        << TileValue(w, ch).toStdString() << "\n" << clientLog().constData();
    EXPECT_TRUE(Part<QLabel>(m, "RzStatusPaneServer")->isVisibleTo(m));
    EXPECT_EQ(Part<QLabel>(m, "RzStatusPaneServer")->text(), QStringLiteral("Нет связи с сервером БД"));
    EXPECT_TRUE(Part<QTimer>(m, "TimerRefreshSeries")->isActive());
    EXPECT_TRUE(clientLog().contains("cannot be read for the tiles")) << clientLog().constData();
    EXPECT_TRUE(boxes.boxes.empty());
    // Away until the polling station has met the outage with a store.
    ASSERT_TRUE(WaitUntil([&] { return stationLog().contains("Connection to the measurement database lost"); }, kStationsBound))
        << stationLog().constData();

    // Back: the polling station stores again by itself (the same process), and the client
    // shows those rows at its refresh.
    ASSERT_TRUE(server->Start()) << server->LastError().toStdString();
    const QDateTime back = QDateTime::currentDateTime().addSecs(-1);
    ASSERT_TRUE(WaitUntil([&] {
        const StationRow now = newest(channel);
        return now.time > back && shows(ch, now);
    }, kStationsBound)) << stationLog().constData() << clientLog().constData();
    EXPECT_TRUE(station.Running());
    EXPECT_EQ(station.Pid(), stationPid);
    const QByteArray slog = stationLog();
    EXPECT_TRUE(slog.contains("Connection to the measurement database lost")) << slog.constData();
    EXPECT_TRUE(slog.contains("Connection to the measurement database restored")) << slog.constData();
    EXPECT_TRUE(clientLog().contains("is read for the tiles and the data tab again")) << clientLog().constData();
    EXPECT_FALSE(Part<QLabel>(m, "RzStatusPaneServer")->isVisibleTo(m));
    // The chart tried its line at every refresh while the server was away: logged once, and
    // once more when it reads again.
    ASSERT_TRUE(WaitUntil([&] { return clientLog().contains("are read for the chart again"); }, kStationsBound)) << clientLog().constData();
    EXPECT_EQ(clientLog().count("could not be read for the chart"), 1) << clientLog().constData();
    for (const QByteArray &log : {slog, clientLog()})
        EXPECT_FALSE(log.contains(DatabasePassword.toUtf8()));
}

TEST_F(Stations, AWrongPasswordStartsInSafeModeAndIsNeverShown)
{
    const QString wrong = QStringLiteral("Wr0ng-") + DatabasePassword.left(6) + QStringLiteral("-x");
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = startClient(wrong);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Error);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("БД не открыта. Приложение будет работать в безопасном режиме"));
    EXPECT_TRUE(SafeMode.load());
    EXPECT_EQ(m->Dispatcher(), nullptr);
    EXPECT_FALSE(m->ClientMode());
    const QByteArray log = clientLog();
    EXPECT_TRUE(log.contains("An exception occured during open database.")) << log.constData();
    for (const QString &secret : {wrong, server->Password()}) {
        EXPECT_FALSE(log.contains(secret.toUtf8()));
        EXPECT_FALSE(boxes.boxes[0].text.contains(secret));
    }
}

TEST_F(Stations, AReservationCopyOfAServerDatabaseIsRefusedWithAClearMessage)
{
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = startClient(DatabasePassword);
    ASSERT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(m->BackupDatabase(true));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MsgBox::Warning);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Резервная копия не создана: база данных находится на сервере Firebird, и "
                                                  "копия оказалась бы на диске сервера. Делайте копии на сервере."));
    EXPECT_TRUE(QDir(ReservationFolder()).entryList({QStringLiteral("*.fdb")}, QDir::Files).isEmpty());
    EXPECT_TRUE(clientLog().contains("Reservation copy not made")) << clientLog().constData();
}

TEST_F(Stations, AServerThatHangsFreezesNoClientWindowAndItsTilesAndStatusBarSaySo)
{
    FakeMessageBoxes boxes;
    int channel = 0;
    KlChannel *ch = bothRunning(channel);
    ASSERT_TRUE(ch && ch->Node);
    TZARVI_MAIN *m = w.get();
    ASSERT_TRUE(WaitUntil([&] { return shows(ch, newest(channel)); }, kStationsBound));
    QLabel *server_state = Part<QLabel>(m, "RzStatusPaneServer");
    ASSERT_TRUE(server_state);
    EXPECT_FALSE(server_state->isVisibleTo(m));
    const QString dashes = TMonitorFrm::FormatValue(QStringLiteral("---"));
    auto saysSilent = [&] {
        return server_state->isVisibleTo(m) && server_state->text() == QStringLiteral("Сервер БД не отвечает")
               && TileValue(w, ch) == dashes;
    };

    // The server stops answering: the client's refresh goes on, its reads wait beside the
    // window, and the window says so while the server still hangs.
    ASSERT_TRUE(server->Pause());
    {
        HangGuard guard("the client's window while the server hangs");
        ASSERT_TRUE(WaitUntil(saysSilent, kStationsBound)) << TileValue(w, ch).toStdString() << "\n" << clientLog().constData();
        EXPECT_TRUE(Part<QTimer>(m, "TimerRefreshSeries")->isActive());
    }
    EXPECT_TRUE(clientLog().contains("has not answered the reads of the tiles")) << clientLog().constData();

    // It answers again: the newest rows come back to the tiles and the status bar is quiet.
    const QDateTime back = QDateTime::currentDateTime();
    ASSERT_TRUE(server->Resume());
    ASSERT_TRUE(WaitUntil([&] {
        const StationRow now = newest(channel);
        return now.time >= back.addSecs(-1) && shows(ch, now) && !server_state->isVisibleTo(m);
    }, kStationsBound)) << clientLog().constData();
    EXPECT_TRUE(clientLog().contains("is read for the tiles and the data tab again")) << clientLog().constData();

    // Hung again: the client ends without waiting for the server.
    ASSERT_TRUE(server->Pause());
    ASSERT_TRUE(WaitUntil(saysSilent, kStationsBound));
    {
        HangGuard guard("the end of a client station while the server hangs");
        m->FormClose();
        end();
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Stations, ATerminationEndsAPollingStationWhileTheServerHangsAndCountsWhatItHeld)
{
    const QString tallyPath = stationDir.path() + QStringLiteral("/tally.txt");
    startStation({QStringLiteral("ZARVI_TEST_STORE_TALLY=") + tallyPath});
    ASSERT_TRUE(WaitUntil([&] { return ReadStoreTally(tallyPath).stored > 0; }, kStationsBound)) << stationLog().constData();

    // The server stops answering while a store of the station waits on it.
    ASSERT_TRUE(server->Pause());
    ASSERT_TRUE(WaitUntil([&] { return server->UnreadBytes() > 0; }, kStationsBound));

    // A station started now shows its window within the server's time-out, in safe mode.
    {
        FakeMessageBoxes boxes;
        HangGuard guard("the start of a station against a server that does not answer");
        TZARVI_MAIN *m = startClient(DatabasePassword);
        EXPECT_TRUE(m->isVisible());
        EXPECT_TRUE(SafeMode.load());
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("БД не открыта. Приложение будет работать в безопасном режиме"));
        end();
    }

    // TERM ends the polling station while the server still hangs.
    station.Signal(SIGTERM);
    int exitCode = -1;
    ASSERT_TRUE(station.WaitForFinished(kStationsBound, &exitCode)) << "the station did not end";
    EXPECT_EQ(exitCode, 0) << home.ReadFile(stationOutput()).constData();
    EXPECT_TRUE(server->Paused());

    // What it handed over is stored or counted, and the log says how many were not stored.
    ASSERT_TRUE(server->Resume());
    const StoreTally t = ReadStoreTally(tallyPath);
    const QByteArray slog = stationLog();
    EXPECT_TRUE(t.end);
    EXPECT_GT(t.lost, 0) << slog.constData();
    EXPECT_TRUE(slog.contains("has not answered")) << slog.constData();
    const int64_t rows = StoredLogRows();
    ASSERT_GE(rows, 0);
    EXPECT_EQ(rows, t.stored);
    EXPECT_EQ(rows + LoggedLostValues(QString::fromUtf8(slog)), t.handed) << slog.constData();
}

TEST_F(Stations, ASecondPollingStationIsToldInTheLogAndTheStatusBarOfBoth)
{
    FakeMessageBoxes boxes;
    int channel = 0;
    KlChannel *ch = bothRunning(channel);
    ASSERT_TRUE(ch);
    TZARVI_MAIN *m = w.get();
    ASSERT_TRUE(WaitUntil([&] { return m->PollingRuns(); }, kStationsBound));
    QLabel *stations = Part<QLabel>(m, "RzStatusPaneStations");
    ASSERT_TRUE(stations);
    EXPECT_FALSE(stations->isVisibleTo(m)) << "a client station polls nothing";
    const QString other = QStringLiteral("(process %1)").arg(station.Pid());
    const QString self = QStringLiteral("(process %1)").arg(::getpid());

    // The client switched to polling from the Control menu: both poll the database now.
    Part<QAction>(m, "NOffLine")->trigger();
    ASSERT_FALSE(m->ClientMode());
    ASSERT_TRUE(WaitUntil([&] { return stations->isVisibleTo(m); }, kStationsBound)) << clientLog().constData();
    EXPECT_TRUE(stations->text().startsWith(QStringLiteral("Эту БД опрашивает ещё одна станция: "))) << stations->text().toStdString();
    EXPECT_TRUE(stations->text().contains(other)) << stations->text().toStdString();
    EXPECT_EQ(clientLog().count("Another station polls this database too"), 1) << clientLog().constData();
    EXPECT_TRUE(clientLog().contains(other.toUtf8())) << clientLog().constData();
    // The station that polled first learns it at its next look.
    ASSERT_TRUE(WaitUntil([&] { return stationLog().contains(self.toUtf8()); }, kStationsBound)) << stationLog().constData();
    EXPECT_EQ(stationLog().count("Another station polls this database too"), 1) << stationLog().constData();

    // Back to a client: it no longer counts as polling, for itself nor for the other.
    Part<QAction>(m, "NOffLine")->trigger();
    ASSERT_TRUE(m->ClientMode());
    EXPECT_FALSE(stations->isVisibleTo(m));
    ASSERT_TRUE(WaitUntil([&] { return stationLog().contains("No other station polls this database any more"); }, kStationsBound))
        << stationLog().constData();
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Stations, AClientsDataTabIsReadBesideTheWindowAndSaysWhenTheServerHangs)
{
    FakeMessageBoxes boxes;
    TZARVI_MAIN *m = startClient(DatabasePassword);
    ASSERT_TRUE(m->ClientMode());
    ASSERT_TRUE(boxes.boxes.empty());
    auto firstChannel = [&]() -> KlChannel * {
        for (QTreeWidgetItemIterator it(TreeOf(m)); *it; ++it)
            if (TTreeNode *n = TTreeNode::Of(*it); n && n->Channel())
                return n->Channel();
        return nullptr;
    };
    KlChannel *ch = firstChannel();
    ASSERT_TRUE(ch && ch->Node && ch->ChannelIdx > 0);
    const int channel = ch->ChannelIdx;

    // More rows than the tab's first part and two parts that follow, newest first in the
    // window, and one row before the window.
    const int n = KlChannel::HistoryFirstRows + 2 * HistoryTableModel::kFetchBlock + 7;
    const qint64 spanMs = qint64(ch->HistorySpan() * 86400000.0);
    const qint64 stepMs = spanMs / (2 * n);
    ASSERT_GT(stepMs, 0);
    const QDateTime now = QDateTime::currentDateTime();
    auto value = [](int i) { return i * 0.5; };
    auto addRows = [&](const std::vector<std::pair<QDateTime, double>> &rows) {
        FbAttachment att;
        ASSERT_TRUE(att.Open(Database::MeasurementParams())) << att.LastError().toStdString();
        FbTransaction tra(&att, FbTransaction::Kind::ConcurrencyWrite);
        {
            FbStatement ins(&att, &tra);
            ASSERT_TRUE(ins.Prepare(QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_TIME, LOG_VALUE) VALUES (?, ?, ?)")));
            for (const auto &[t, v] : rows)
                ASSERT_TRUE(ins.Execute({int32_t(channel), t, v})) << ins.LastError().toStdString();
        }
        ASSERT_TRUE(tra.Commit());
    };
    std::vector<std::pair<QDateTime, double>> rows;
    for (int i = 0; i < n; ++i)
        rows.emplace_back(now.addMSecs(-(i + 1) * stepMs), value(i));
    rows.emplace_back(now.addMSecs(-2 * spanMs), -1.0);
    addRows(rows);

    // The channel's data tab: its first part, then, scrolled, every row of the window in
    // order, as the tab shows the rows of a local file.
    TreeOf(m)->setCurrentItem(static_cast<TTreeNode *>(ch->Node));
    ChanOptions->Pages()->setCurrentIndex(TChanOptions::TabData);
    HistoryTableModel *table = ChanOptions->History;
    QLabel *word = Part<QLabel>(m, "LabelDataServer");
    ASSERT_TRUE(word);
    auto shown = [&](int row) { return table->data(table->index(row, 1)).toString(); };
    ASSERT_TRUE(WaitUntil([&] { return table->rowCount() == KlChannel::HistoryFirstRows && shown(0) == GeneralFloatText(value(0)); },
                          kStationsBound))
        << table->rowCount();
    // (The client's refresh starts the table over every second: the scroll goes on until
    // one pass reaches the end.)
    ASSERT_TRUE(WaitUntil([&] {
        while (table->canFetchMore({}))
            table->fetchMore({});
        return table->rowCount() == n && shown(0) == GeneralFloatText(value(0))
               && shown(KlChannel::HistoryFirstRows) == GeneralFloatText(value(KlChannel::HistoryFirstRows))
               && shown(n - 1) == GeneralFloatText(value(n - 1)) && !table->canFetchMore({});
    }, kStationsBound)) << table->rowCount();
    EXPECT_FALSE(word->isVisibleTo(m));

    // A part asked for the rows shown while a newer window is read (a refresh and a scroll
    // at once) is dropped, and says no failure. (The parts asked after it come after it.)
    QLabel *serverState = Part<QLabel>(m, "RzStatusPaneServer");
    ASSERT_TRUE(WaitUntil([&] { return table->rowCount() == KlChannel::HistoryFirstRows && table->canFetchMore({}); }, kStationsBound));
    ch->SetHistoryQuery(ch->QueryFrom.addSecs(60));
    ChanOptions->ReloadHistory();
    while (table->canFetchMore({}))
        table->fetchMore({});
    ASSERT_TRUE(WaitUntil([&] {
        while (table->canFetchMore({}))
            table->fetchMore({});
        return table->rowCount() > KlChannel::HistoryFirstRows;
    }, kStationsBound)) << table->rowCount();
    EXPECT_FALSE(clientLog().contains("cannot be read")) << clientLog().constData();
    EXPECT_FALSE(serverState->isVisibleTo(m));

    // The server hangs: the window's refresh goes on turning, and after the server's
    // time-out the tab shows no rows and the status bar's word.
    int refreshes = 0;
    QObject::connect(Part<QTimer>(m, "TimerRefreshSeries"), &QTimer::timeout, m, [&] { ++refreshes; });
    ASSERT_TRUE(server->Pause());
    {
        HangGuard guard("the client's window with the data tab while the server hangs");
        ASSERT_TRUE(WaitUntil([&] {
            return word->isVisibleTo(m) && word->text() == QStringLiteral("Сервер БД не отвечает") && table->rowCount() == 0;
        }, kStationsBound)) << clientLog().constData();
        EXPECT_TRUE(serverState->isVisibleTo(m));
        EXPECT_EQ(serverState->text(), word->text());
        const int silentAt = refreshes;
        ASSERT_TRUE(WaitUntil([&] { return refreshes >= silentAt + 3; }, kStationsBound));
        // Every view of the tree's levels is shown while the server still hangs: none
        // reads it on the window's thread.
        QTreeWidgetItem *channelNode = static_cast<TTreeNode *>(ch->Node);
        for (QTreeWidgetItem *node : {channelNode->parent(), channelNode->parent()->parent(), TreeOf(m)->topLevelItem(0),
                                      channelNode}) {
            TreeOf(m)->setCurrentItem(node);
            const int at = refreshes;
            ASSERT_TRUE(WaitUntil([&] { return refreshes >= at + 2; }, kStationsBound)) << node->text(0).toStdString();
        }
        EXPECT_TRUE(server->Paused());
        EXPECT_TRUE(word->isVisibleTo(m));
    }

    // It answers again: the tab shows the window's rows, a row stored meanwhile on top.
    ASSERT_TRUE(server->Resume());
    addRows({{QDateTime::currentDateTime(), 4242.5}});
    ASSERT_TRUE(WaitUntil([&] {
        return !word->isVisibleTo(m) && table->rowCount() == KlChannel::HistoryFirstRows && shown(0) == GeneralFloatText(4242.5)
               && shown(1) == GeneralFloatText(value(0));
    }, kStationsBound)) << clientLog().constData();
    EXPECT_FALSE(serverState->isVisibleTo(m));

    // A rebuild of the model lets go of the rows the reader holds open, and the tab reads
    // the new model's channel.
    {
        HangGuard guard("a rebuild while the reader holds the data tab's rows");
        ASSERT_TRUE(m->RebuildObjectModel());
    }
    ch = channelOf(channel);
    ASSERT_TRUE(ch && ch->Node);
    TreeOf(m)->setCurrentItem(static_cast<TTreeNode *>(ch->Node));
    ChanOptions->Pages()->setCurrentIndex(TChanOptions::TabData);
    ASSERT_TRUE(WaitUntil([&] { return table->rowCount() == KlChannel::HistoryFirstRows && shown(0) == GeneralFloatText(4242.5); },
                          kStationsBound));
    EXPECT_TRUE(boxes.boxes.empty());
}
