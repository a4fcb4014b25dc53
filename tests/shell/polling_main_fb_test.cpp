// Polling from the main window over the starter installation (one site, one simulated
// module): looking at the module while it is polled keeps its values coming; client mode
// set in the options window takes effect at once, whether polling runs or not; the mode
// chosen in the menu outlives the options window's saves; the device panel's move button
// follows polling; only the chart's lines gather polled values, and a line shown while
// values wait for the writer takes them once they are stored, also when the model is built
// anew meanwhile (a catch-up of a device deleted meanwhile goes with it).

#include "config/OptionsFrm.h"
#include "core/Db.h"
#include "core/StoreWriter.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "db/DbSchema.h"
#include "tests/support/TestDatabases.h"
#include "platform/IniFile.h"
#include "shell/BaseForm.h"
#include "config/DeviceOptionsFrame.h"
#include "shell/MainChart.h"
#include "shell/TreeNode.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/MainStart.h"
#include "tests/support/Dialogs.h"
#include "tests/support/SmtpRigs.h"
#include "tests/support/Waiting.h"
#include "tests/shell/MainParts.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int kPollingBound = 60000;  // the module stores a value of each channel every 5 s

struct PollingMain : MainStart {
    FakeMessageBoxes boxes;

    void SetUp() override
    {
        MainStart::SetUp();
        QString error;
        ASSERT_TRUE(TestDatabases::CreateMeasurement(Database::MeasurementParams(), &error)) << error.toStdString();
        ASSERT_TRUE(DbSchema::AddStarterInstallation(Database::MeasurementParams(), &error)) << error.toStdString();
        ASSERT_TRUE(TestDatabases::CreateDescriptions(Database::DescriptionsParams(), &error)) << error.toStdString();
        IniFile ini(SettingsIniPath);
        ini.WriteBool("RestoreDB", "RestorePointOnStart", false);
        ini.WriteBool("Main", "FirstStart", false);
        ASSERT_TRUE(ini.UpdateFile());
        AdminMode = true;  // polling is started by the administrator
        start();
        ASSERT_TRUE(w->Dispatcher());
        ASSERT_EQ(w->Dispatcher()->Devices.size(), 1u);
    }
    void TearDown() override
    {
        end();
        TheDatabase.Close();
        MainStart::TearDown();
    }
    KlDevice *module() const { return w->Dispatcher()->Devices.front().get(); }
    void click(TreeNodeView *node)
    {
        auto *item = static_cast<TTreeNode *>(node);
        TreeOf(w)->scrollToItem(item);
        QTest::mouseClick(TreeOf(w)->viewport(), Qt::LeftButton, Qt::NoModifier,
                          TreeOf(w)->visualItemRect(item).center());
        ASSERT_EQ(w->SelectedNode(), item);
    }
    static int storedValues()
    {
        auto q = TheDatabase.NewQuery();
        return q && q->Query(QStringLiteral("SELECT COUNT(*) FROM LOG")) && q->Fetch() ? q->AsInt(0) : -1;
    }
    // New values reach the database from now on.
    static bool valuesKeepComing()
    {
        const int now = storedValues();
        return WaitUntil([&] { return storedValues() > now; }, kPollingBound);
    }
    // Client mode as the options window applies it.
    void applyClientMode(bool on)
    {
        bool applied = false;
        WhenModal<TAppOptions>([&](TAppOptions *o) {
            o->ClientRegimeCheckBox->setChecked(on);
            o->BtnApply->click();
            applied = true;
            o->reject();
        });
        Part<QAction>(w, "ChaneOptions")->trigger();
        ASSERT_TRUE(applied);
    }
    // Polling's work of the mode runs: the refresh (client) or the module's requests.
    void expectWork(bool client)
    {
        EXPECT_TRUE(w->PollingRuns());
        EXPECT_EQ(w->ClientMode(), client);
        EXPECT_EQ(Part<QAction>(w, "NOffLine")->isChecked(), client);
        EXPECT_EQ(Part<QTimer>(w, "TimerRefreshSeries")->isActive(), client);
        EXPECT_EQ(module()->Requesting, !client);
        EXPECT_EQ(module()->RequestTimer->isActive(), !client);
        const QString mark = LangText(QStringLiteral("Common"), QStringLiteral("MsgClientMode"), QStringLiteral("Режим клиента"));
        EXPECT_EQ(w->windowTitle().contains(mark), client) << w->windowTitle().toStdString();
        if (DeviceOptions->isVisible()) {
            EXPECT_EQ(DeviceOptions->RzPanelConnect->isEnabled(), !client);
        }
    }
};

}  // namespace

TEST_F(PollingMain, LookingAtThePolledModuleKeepsItsValuesComing)
{
    KlDevice *d = module();
    ASSERT_EQ(d->ConnectionKind, ConnectKind::Simulated);
    Part<QAction>(w, "StartAutoRequest")->trigger();
    ASSERT_TRUE(valuesKeepComing());
    // The module, each of its channels, the module again.
    click(d->Node);
    for (const auto &ch : d->Channels)
        if (ch->Node)
            click(ch->Node);
    click(d->Node);
    EXPECT_EQ(d->ConnectionKind, ConnectKind::Simulated);
    EXPECT_TRUE(valuesKeepComing());
    EXPECT_FALSE(IniFile(SettingsIniPath).ValueExists(d->SectionName(), QStringLiteral("ConnectType")));
    Part<QAction>(w, "StopAutoRequest")->trigger();
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(PollingMain, OnlyTheLinesOnTheChartGatherPolledValues)
{
    KlDevice *d = module();
    TMainChart *chart = ChartOf(w);
    const auto storedOf = [](const KlChannel &ch) {
        auto q = TheDatabase.NewQuery();
        return q && q->Query(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = %1").arg(ch.ChannelIdx)) && q->Fetch()
                   ? q->AsInt(0)
                   : -1;
    };
    // The site shows no line of the module's channels.
    click(d->Domain->Node);
    for (const auto &ch : d->Channels) {
        ASSERT_TRUE(ch->Series);
        ASSERT_FALSE(ch->Series->Shown()) << ch->ChannelIdx;
    }
    Part<QAction>(w, "StartAutoRequest")->trigger();
    ASSERT_TRUE(valuesKeepComing());
    ASSERT_TRUE(valuesKeepComing());
    // Each line would keep every value for as long as the program runs.
    for (const auto &ch : d->Channels)
        EXPECT_EQ(ch->Series->Count(), 0) << ch->ChannelIdx;
    // Shown, a line has what the database holds and gathers the values that come.
    click(d->Node);
    ASSERT_TRUE(WaitUntil([&] { return chart->PendingReads() == 0; }));
    const KlChannel &first = *d->Channels.front();
    ASSERT_TRUE(first.Series->Shown());
    const int index = chart->FindChannel(first.ChannelIdx);
    ASSERT_GE(index, 0);
    EXPECT_GE(int(chart->SeriesData(index).points.size()), 2);
    const int held = storedOf(first);
    ASSERT_TRUE(WaitUntil([&] { return storedOf(first) > held; }, kPollingBound));
    EXPECT_TRUE(WaitUntil([&] { return int(chart->SeriesData(index).points.size()) >= storedOf(first); }, kPollingBound));
    Part<QAction>(w, "StopAutoRequest")->trigger();
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(PollingMain, AShownLineTakesTheValuesThatWaitedForTheWriterOnceTheyAreStored)
{
    KlDevice *d = module();
    TMainChart *chart = ChartOf(w);
    const KlChannel &first = *d->Channels.front();
    const auto storedOf = [&first] {
        auto q = TheDatabase.NewQuery();
        return q && q->Query(QStringLiteral("SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = %1").arg(first.ChannelIdx)) &&
                       q->Fetch()
                   ? q->AsInt(0)
                   : -1;
    };
    struct Release {
        ~Release() { StoreWriter::HoldGroupsForTests(0, 0); }
    } release;
    click(d->Domain->Node);
    Part<QAction>(w, "StartAutoRequest")->trigger();
    ASSERT_TRUE(valuesKeepComing());
    // A slow disk: the values polled from now on wait in the writer, unseen by the chart.
    StoreWriter::HoldGroupsForTests(1, 10 * kPollingBound);
    ASSERT_TRUE(WaitUntil([] { return TheDatabase.StoreBacklog() > 0; }, kPollingBound));
    const size_t waiting = TheDatabase.StoreBacklog();
    ASSERT_TRUE(WaitUntil([&] { return TheDatabase.StoreBacklog() > waiting; }, kPollingBound));
    const int storedBefore = storedOf();
    // A window of an hour: a slice of the chart's read holds one value at most (one every
    // 5 s), so the line is to have every value.
    d->IntervalMeas = 3;
    d->Interval = 1;
    // Shown meanwhile: the line has what is stored and gathers what is polled from then on.
    click(d->Node);
    ASSERT_TRUE(WaitUntil([&] { return chart->PendingReads() == 0; }));
    const int index = chart->FindChannel(first.ChannelIdx);
    ASSERT_GE(index, 0);
    const int shown = int(chart->SeriesData(index).points.size());
    EXPECT_EQ(shown, storedBefore);
    ASSERT_TRUE(WaitUntil([&] { return int(chart->SeriesData(index).points.size()) > shown; }, kPollingBound));
    Part<QAction>(w, "StopAutoRequest")->trigger();
    StoreWriter::HoldGroupsForTests(0, 0);
    ASSERT_TRUE(WaitUntil([] { return TheDatabase.StoreBacklog() == 0; }, kPollingBound));
    // Every value stored is on the line once, in order (a row keeps whole seconds).
    const int stored = storedOf();
    EXPECT_TRUE(WaitUntil([&] { return int(chart->SeriesData(index).points.size()) >= stored; }, kPollingBound));
    EXPECT_EQ(chart->PendingCatchUps(), 0);
    // Compared as wall clock (a row keeps it, a point shows it in local time), whatever
    // zone the times read back carry.
    const QString form = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QStringList rows, line;
    auto q = TheDatabase.NewQuery();
    ASSERT_TRUE(q && q->Query(QStringLiteral("SELECT LOG_TIME FROM LOG WHERE CHANNEL_ID = %1 ORDER BY 1").arg(first.ChannelIdx)));
    while (q->Fetch())
        rows << q->AsDateTime(0).toString(form);
    for (const QPointF &p : chart->SeriesData(index).points)
        line << QDateTime::fromMSecsSinceEpoch(qint64(p.x())).toString(form);
    EXPECT_EQ(line, rows);
    EXPECT_TRUE(boxes.boxes.empty());
}

// A line shown while the module's values wait for the writer, and its model goes before the
// writer has stored them: the model built anew from the rows (Rescan), or the module deleted.
// Nothing of the old model is reached; a line shown again for the same channel gets every
// value once, in order; the catch-up of a channel that is gone is dropped with it (the
// deletion, which waits for the writer, takes the selection to the site at once).
TEST_F(PollingMain, ACatchUpWhoseModelGoesMeanwhileReachesOnlyWhatIsThere)
{
    TMainChart *chart = ChartOf(w);
    struct Release {
        ~Release() { StoreWriter::HoldGroupsForTests(0, 0); }
    } release;
    boxes.answer = MsgBox::IdYes;  // the deletion's questions
    // The wall clock, as a row keeps it and as a line's point shows it (local time), whatever
    // zone the times read back carry.
    const QString form = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const auto timesOf = [&form](int channel) {
        QStringList rows;
        auto q = TheDatabase.NewQuery();
        if (q && q->Query(QStringLiteral("SELECT LOG_TIME FROM LOG WHERE CHANNEL_ID = %1 ORDER BY 1").arg(channel)))
            while (q->Fetch())
                rows << q->AsDateTime(0).toString(form);
        return rows;
    };
    const auto lineOf = [chart, &form](int channel) {
        QStringList line;
        const int index = chart->FindChannel(channel);
        if (index >= 0)
            for (const QPointF &p : chart->SeriesData(index).points)
                line << QDateTime::fromMSecsSinceEpoch(qint64(p.x())).toString(form);
        return line;
    };
    enum class Gone { Rebuilt, Deleted };
    const struct {
        const char *what;
        Gone meanwhile;
    } cases[] = {{"the model rebuilt", Gone::Rebuilt}, {"the module deleted", Gone::Deleted}};
    QDateTime t0 = QDateTime::currentDateTime().addSecs(-600);
    t0.setTime(QTime(t0.time().hour(), t0.time().minute(), t0.time().second()));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KlDevice *d = module();
        const int deviceKey = d->DeviceIdx;
        const int first = d->Channels.front()->ChannelIdx;
        // A window of an hour, kept in the settings for a model built anew: a slice of the
        // chart's read holds one value at most (one every 5 s).
        d->IntervalMeas = 3;
        d->Interval = 1;
        ASSERT_TRUE(d->SaveSettings());
        click(d->Domain->Node);
        ASSERT_FALSE(d->Channels.front()->Series->Shown());
        // A slow disk: values handed over now wait in the writer, on no line.
        StoreWriter::HoldGroupsForTests(1, 10 * kPollingBound);
        const uint16_t words[8] = {11, 22, 33, 44, 55, 66, 77, 88};
        for (int tick = 0; tick < 20; ++tick) {
            StoreBatch batch;
            for (const auto &ch : d->Channels)
                ch->StoreValue(words, true, t0.addSecs(5 * tick));
        }
        t0 = t0.addSecs(100);
        ASSERT_GT(TheDatabase.StoreBacklog(), 0u);
        click(d->Node);
        ASSERT_TRUE(WaitUntil([&] { return chart->PendingReads() == 0; }));
        ASSERT_GT(chart->PendingCatchUps(), 0) << "the line waits for the values in the writer";
        EXPECT_EQ(lineOf(first).join(' ').toStdString(), timesOf(first).join(' ').toStdString());

        // The old model's, gone with it (a new one may take the old one's addresses).
        const QPointer<QTimer> oldModel = d->RequestTimer.get();
        if (c.meanwhile == Gone::Rebuilt) {
            Part<QAction>(w, "RescanAct")->trigger();
            ASSERT_TRUE(oldModel.isNull()) << "the model was built anew";
            ASSERT_GE(chart->FindChannel(first), 0) << "the line is shown again";
            // Read anew while the values still wait: its own catch-up waits for them.
            ASSERT_TRUE(WaitUntil([&] { return chart->PendingReads() == 0; }));
            EXPECT_GT(chart->PendingCatchUps(), 0);
            EXPECT_EQ(lineOf(first).join(' ').toStdString(), timesOf(first).join(' ').toStdString());
        } else {
            Part<QAction>(w, "MDelDev")->trigger();
            ASSERT_FALSE(oldModel.isNull()) << "the module goes once its rows are deleted";
        }
        StoreWriter::HoldGroupsForTests(0, 0);
        ASSERT_TRUE(WaitUntil([] { return TheDatabase.StoreBacklog() == 0; }, kPollingBound));
        if (c.meanwhile == Gone::Rebuilt) {
            // Every value stored is on the line of the same channel once, in order.
            const QStringList rows = timesOf(first);
            ASSERT_EQ(rows.size(), 20);
            EXPECT_TRUE(WaitUntil([&] { return chart->PendingCatchUps() == 0 && chart->PendingReads() == 0; }, kPollingBound));
            EXPECT_EQ(lineOf(first).join(' ').toStdString(), rows.join(' ').toStdString());
        } else {
            ASSERT_TRUE(WaitUntil([&] { return w->Dispatcher()->FindDeviceByKey(deviceKey) == nullptr; }, kPollingBound));
            EXPECT_TRUE(WaitUntil([&] { return chart->PendingCatchUps() == 0 && chart->PendingReads() == 0; }, kPollingBound));
            EXPECT_LT(chart->FindChannel(first), 0) << "a line of a channel that is gone";
            EXPECT_TRUE(WaitUntil([&] { return w->Maintenance().Pending() == 0; }, kPollingBound));
            EXPECT_TRUE(timesOf(first).isEmpty());
        }
    }
    for (const auto &box : boxes.boxes)
        EXPECT_EQ(box.buttons, MsgBox::YesNo) << "only the deletion's questions: " << box.text.toStdString();
}

TEST_F(PollingMain, ClientModeAppliedInTheOptionsWindowTakesEffectAtOnce)
{
    click(module()->Node);
    // Stopped: the next start is the client's refresh, no device is polled.
    applyClientMode(true);
    EXPECT_FALSE(Part<QTimer>(w, "TimerRefreshSeries")->isActive());
    Part<QAction>(w, "StartAutoRequest")->trigger();
    expectWork(true);
    // Off while polling runs: the station polls at once.
    applyClientMode(false);
    expectWork(false);
    EXPECT_TRUE(valuesKeepComing());
    // On while polling runs: the devices stop at once.
    applyClientMode(true);
    expectWork(true);
    Part<QAction>(w, "StopAutoRequest")->trigger();
    EXPECT_FALSE(Part<QTimer>(w, "TimerRefreshSeries")->isActive());
    EXPECT_TRUE(Part<QAction>(w, "NOffLine")->isChecked());
    // Off while stopped: the next start polls.
    applyClientMode(false);
    Part<QAction>(w, "StartAutoRequest")->trigger();
    expectWork(false);
    EXPECT_TRUE(valuesKeepComing());
    Part<QAction>(w, "StopAutoRequest")->trigger();
    EXPECT_TRUE(boxes.boxes.empty());
}

// The menu switches the mode for this run; the options window shows the mode the program
// runs in, and its saves (Apply, or the test e-mail, which saves every setting first)
// change the running and the start-up mode only when the person changed the box.
TEST_F(PollingMain, TheModeChosenInTheMenuOutlivesTheOptionsWindowsSaves)
{
    SmtpServer smtp({});
    ASSERT_NE(smtp.Port(), 0) << "aiosmtpd (python3-aiosmtpd) is needed for this test: " << smtp.Errors().toStdString();
    boxes.answer = MsgBox::IdYes;  // leaving the window after the test e-mail, whose edits stay unsaved
    enum class Save { Apply, TestEmail };
    const auto storedMode = [] { return IniFile(SettingsIniPath).ReadString("Monitor", "AutoRefresh", "<none>").toStdString(); };
    // Opens the options window, checks the box, edits, saves the chosen way, closes.
    const auto save = [&](Save way, bool boxShows, const std::function<void(TAppOptions *)> &edit) {
        bool saved = false;
        boxes.boxes.clear();
        WhenModal<TAppOptions>([&](TAppOptions *o) {
            EXPECT_EQ(o->ClientRegimeCheckBox->isChecked(), boxShows) << "the box shows the mode the program runs in";
            edit(o);
            if (way == Save::Apply) {
                o->BtnApply->click();
            } else {
                o->eSMTP->setText("127.0.0.1");
                o->ePort->setValue(smtp.Port());
                o->eSender->setText("zarvi@plant.example");
                o->eRecipient->setText("duty@plant.example");
                o->btnSenTestEmail->click();
            }
            saved = true;
            o->reject();
        });
        Part<QAction>(w, "ChaneOptions")->trigger();
        ASSERT_TRUE(saved);
        if (way == Save::TestEmail) {
            ASSERT_FALSE(boxes.boxes.empty());  // then the question on leaving with unsaved edits
            EXPECT_EQ(boxes.boxes[0].text, "Test message send");
            EXPECT_EQ(smtp.NextMessage()["rcpt"].toArray().first().toString(), "duty@plant.example");
        }
    };
    const struct {
        bool clientAtStart;
        Save way;
    } cases[] = {{false, Save::Apply}, {false, Save::TestEmail}, {true, Save::Apply}, {true, Save::TestEmail}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.clientAtStart ? "client station, " : "polling station, ") +
                     (c.way == Save::Apply ? "Apply" : "test e-mail"));
        const std::string atStart = c.clientAtStart ? "1" : "0";
        {
            IniFile ini(SettingsIniPath);
            ini.WriteBool("Monitor", "AutoRefresh", c.clientAtStart);
            ASSERT_TRUE(ini.UpdateFile());
        }
        start();
        ASSERT_EQ(w->ClientMode(), c.clientAtStart);
        Part<QAction>(w, "StartAutoRequest")->trigger();
        expectWork(c.clientAtStart);

        // The menu's choice lasts through a save that leaves the box alone.
        Part<QAction>(w, "NOffLine")->trigger();
        expectWork(!c.clientAtStart);
        save(c.way, !c.clientAtStart, [](TAppOptions *o) { o->EditRefreshDB->setValue(17); });
        expectWork(!c.clientAtStart);
        EXPECT_EQ(storedMode(), atStart) << "the start-up mode stays as it was";
        EXPECT_EQ(IniFile(SettingsIniPath).ReadInteger("Monitor", "RefreshDB", -1), 17) << "the edit is saved";
        EXPECT_EQ(Part<QTimer>(w, "TimerRefreshSeries")->interval(), 17000);

        // The person's choice in the box: the running mode and the start-up mode follow.
        save(c.way, !c.clientAtStart, [&](TAppOptions *o) { o->ClientRegimeCheckBox->setChecked(c.clientAtStart); });
        expectWork(c.clientAtStart);
        EXPECT_EQ(storedMode(), atStart);
        save(c.way, c.clientAtStart, [&](TAppOptions *o) { o->ClientRegimeCheckBox->setChecked(!c.clientAtStart); });
        expectWork(!c.clientAtStart);
        EXPECT_EQ(storedMode(), c.clientAtStart ? "0" : "1");
        Part<QAction>(w, "StopAutoRequest")->trigger();

        // The next start begins in the mode stored last.
        start();
        EXPECT_EQ(w->ClientMode(), !c.clientAtStart);
        EXPECT_EQ(Part<QAction>(w, "NOffLine")->isChecked(), !c.clientAtStart);
    }
}

TEST_F(PollingMain, TheMoveButtonFollowsPolling)
{
    // A second domain to move to.
    ASSERT_NE(ModelTestDb::Insert(QStringLiteral("INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES (?, ?, 5) "
                                                 "RETURNING DOMAIN_IDX"),
                                  {QStringLiteral("Second site"), QStringLiteral("s")}),
              0);
    Part<QAction>(w, "RescanAct")->trigger();
    click(module()->Node);
    ASSERT_TRUE(DeviceOptions->isVisible());
    DeviceOptions->RzComboBoxDomainDropDown();
    DeviceOptions->RzComboBoxDomain->setCurrentIndex(DeviceOptions->RzComboBoxDomain->findText(QStringLiteral("Second site")));
    EXPECT_TRUE(DeviceOptions->BtnMoveDevToNewDomain->isEnabled());
    Part<QAction>(w, "StartAutoRequest")->trigger();
    EXPECT_FALSE(DeviceOptions->BtnMoveDevToNewDomain->isEnabled());
    // Reached anyway, it says why and moves nothing.
    KlDispatcher *model = w->Dispatcher();
    DeviceOptions->BtnMoveDevToNewDomainClick();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, LangText(QStringLiteral("TDeviceOptions"), QStringLiteral("MsgMovePolling"),
                                            QStringLiteral("Перемещение прибора в другой домен не доступно в автоматическом опросе")));
    EXPECT_EQ(w->Dispatcher(), model);
    EXPECT_EQ(DeviceOptions->Device(), module());
    EXPECT_TRUE(w->PollingRuns());
    Part<QAction>(w, "StopAutoRequest")->trigger();
    EXPECT_TRUE(DeviceOptions->BtnMoveDevToNewDomain->isEnabled());
}

// A rebuild while the store writer still holds the module's values (a slow disk) does not
// wait for them: the model is built anew at once, over the same database. The values are
// stored when the disk moves again, each channel's in its order and before those of the
// channel's new model, and none is lost. Rescan, and the module moved to another domain.
TEST_F(PollingMain, ARebuildDuringADrainWaitsForNothingAndLosesNothing)
{
    end();
    {
        // Each row's place in the order of the inserts; a second domain to move to.
        FbAttachment att;
        ASSERT_TRUE(att.Open(Database::MeasurementParams())) << att.LastError().toStdString();
        for (const char *sql : {"ALTER TABLE LOG ADD TEST_ORDER BIGINT", "CREATE SEQUENCE TEST_LOG_ORDER",
                                "CREATE TRIGGER T_TEST_ORDER FOR LOG BEFORE INSERT AS BEGIN "
                                "NEW.TEST_ORDER = NEXT VALUE FOR TEST_LOG_ORDER; END",
                                "INSERT INTO DOMAINS (NAME, DESCRIPTION, TREE_ORDER) VALUES ('Second site', 's', 5)"})
            ASSERT_TRUE(att.ExecuteImmediate(QString::fromLatin1(sql))) << sql << ": " << att.LastError().toStdString();
        att.Close();
    }
    start();
    struct Release {
        ~Release() { StoreWriter::HoldGroupsForTests(0, 0); }
    } release;
    const int64_t lost0 = TheDatabase.LostValues;
    constexpr int kTicks = 20;
    // kTicks batches of the module's channels, as its polling hands them over.
    auto hand = [&](const QDateTime &from) {
        const uint16_t words[8] = {11, 22, 33, 44, 55, 66, 77, 88};
        for (int tick = 0; tick < kTicks; ++tick) {
            StoreBatch batch;
            for (const auto &ch : module()->Channels)
                ch->StoreValue(words, true, from.addSecs(tick));
        }
    };
    const struct {
        const char *name;
        std::function<void()> rebuild;
    } cases[] = {
        {"Rescan", [&] { Part<QAction>(w, "RescanAct")->trigger(); }},
        {"the module moved to another domain",
         [&] {
             click(module()->Node);
             ASSERT_TRUE(DeviceOptions->isVisible());
             DeviceOptions->RzComboBoxDomainDropDown();
             DeviceOptions->RzComboBoxDomain->setCurrentIndex(
                 DeviceOptions->RzComboBoxDomain->findText(QStringLiteral("Second site")));
             DeviceOptions->BtnMoveDevToNewDomainClick();
             EXPECT_EQ(module()->DomainName, QStringLiteral("Second site"));
         }},
    };
    QDateTime t0(QDate(2024, 3, 1), QTime(8, 0));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StoreWriter::HoldGroupsForTests(1, 600000);
        // The old model's, gone with it (a new model may take the old one's addresses).
        const QPointer<QTimer> before = module()->RequestTimer.get();
        hand(t0);
        ASSERT_GT(TheDatabase.StoreBacklog(), 0u);
        c.rebuild();
        ASSERT_TRUE(before.isNull()) << "the model was built anew";
        ASSERT_NE(w->Dispatcher(), nullptr);
        EXPECT_GT(TheDatabase.StoreBacklog(), 0u) << "the rebuild waited for the held values";
        EXPECT_EQ(TheDatabase.LostValues, lost0);
        // The new model's channels hand theirs over behind them.
        hand(t0.addSecs(kTicks));
        StoreWriter::HoldGroupsForTests(0, 0);
        // A stalled writer is not waited for by a flush: its backlog is.
        ASSERT_TRUE(WaitUntil([] { return TheDatabase.StoreBacklog() == 0; }, kPollingBound));
        TheDatabase.FlushStores();
        EXPECT_EQ(TheDatabase.LostValues, lost0);
        for (const auto &ch : module()->Channels) {
            auto q = TheDatabase.NewQuery();
            ASSERT_TRUE(q->Query(QStringLiteral("SELECT LOG_TIME FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME >= ? "
                                                "ORDER BY TEST_ORDER"),
                                 {int32_t(ch->ChannelIdx), t0}));
            // The wall clock as stored, whatever zone the times read back carry.
            const QString form = QStringLiteral("yyyy-MM-dd HH:mm:ss");
            QStringList stored, expected;
            while (q->Fetch())
                stored << q->AsDateTime(0).toString(form);
            for (int i = 0; i < 2 * kTicks; ++i)
                expected << t0.addSecs(i).toString(form);
            EXPECT_EQ(stored.join(' ').toStdString(), expected.join(' ').toStdString()) << ch->Name.toStdString();
        }
        t0 = t0.addDays(1);
    }
    EXPECT_TRUE(boxes.boxes.empty());
}
