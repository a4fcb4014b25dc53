// Polling from the main window over the starter installation (one site, one simulated
// module): looking at the module while it is polled keeps its values coming; client mode
// set in the options window takes effect at once, whether polling runs or not; the device
// panel's move button follows polling.

#include "config/OptionsFrm.h"
#include "core/Db.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "db/DbSchema.h"
#include "platform/IniFile.h"
#include "shell/BaseForm.h"
#include "config/DeviceOptionsFrame.h"
#include "shell/TreeNode.h"
#include "tests/shell/MainStart.h"
#include "tests/support/Dialogs.h"
#include "tests/support/Waiting.h"
#include "tests/shell/MainParts.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

constexpr int kBound = 60000;  // the module stores a value of each channel every 5 s

struct PollingMain : MainStart {
    FakeMessageBoxes boxes;

    void SetUp() override
    {
        MainStart::SetUp();
        QString error;
        ASSERT_TRUE(DbSchema::CreateMeasurementDatabase(Database::MeasurementParams(), &error)) << error.toStdString();
        ASSERT_TRUE(DbSchema::AddStarterInstallation(Database::MeasurementParams(), &error)) << error.toStdString();
        ASSERT_TRUE(DbSchema::CreateDescriptionsDatabase(Database::DescriptionsParams(), &error)) << error.toStdString();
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
        return WaitUntil([&] { return storedValues() > now; }, kBound);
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

TEST_F(PollingMain, TheMoveButtonFollowsPolling)
{
    click(module()->Node);
    ASSERT_TRUE(DeviceOptions->isVisible());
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
