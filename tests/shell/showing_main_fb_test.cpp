// Showing writes nothing: the main window over a mixed installation, browsed node by node
// with real clicks, leaves the model objects, their rows and Settings.ini as they were.

#include "core/Db.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "shell/BaseForm.h"
#include "shell/MonitorFrame.h"
#include "shell/TreeNode.h"
#include "tests/core/ModelTestDb.h"
#include "tests/shell/MainStart.h"
#include "tests/support/Dialogs.h"
#include "tests/shell/MainParts.h"

#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using Snapshot = std::map<QString, QString>;

// Every value of Settings.ini, by "[SECTION] key".
Snapshot settingsValues()
{
    Snapshot r;
    IniFile ini(SettingsIniPath);
    for (const QString &s : ini.ReadSections())
        for (const QString &k : ini.ReadSection(s))
            r[QStringLiteral("[%1] %2").arg(s.toUpper(), k)] = ini.ReadString(s, k, QString());
    return r;
}

// Every column of every row of the model tables, by "TABLE key COLUMN".
Snapshot modelRows()
{
    Snapshot r;
    const std::pair<const char *, const char *> tables[] = {
        {"DOMAINS", "DOMAIN_IDX"}, {"DEVICE", "DEVICE_IDX"}, {"CHANNELS", "CHANNEL_IDX"}};
    for (const auto &[table, key] : tables) {
        auto q = TheDatabase.NewQuery();
        if (!q || !q->Query(QStringLiteral("SELECT * FROM %1 ORDER BY %2").arg(QLatin1String(table), QLatin1String(key)))) {
            ADD_FAILURE() << table;
            continue;
        }
        while (q->Fetch())
            for (int c = 0; c < q->ColumnCount(); ++c)
                r[QStringLiteral("%1 %2 #%3").arg(QLatin1String(table), q->AsText(0)).arg(c)] = q->AsText(c);
    }
    return r;
}

// What the device objects hold of their connection, polling, range and history window.
Snapshot deviceFields(const KlDispatcher *dispatcher)
{
    Snapshot r;
    for (const auto &d : dispatcher->Devices) {
        const QString k = QStringLiteral("device %1 ").arg(d->DeviceIdx);
        r[k + "kind"] = QString::number(ConnectKindIndex(d->ConnectionKind));
        r[k + "port"] = d->PortName;
        r[k + "address"] = QString::number(d->RsAddress);
        r[k + "ip"] = d->ETH_IP + QLatin1Char(':') + d->ETH_Port;
        r[k + "period"] = QString::number(d->PeriodRequest);
        r[k + "wait"] = QString::number(d->WaitInterval);
        r[k + "mass"] = QString::number(d->MassRequest);
        r[k + "request"] = QString::number(d->DoRequest);
        r[k + "range"] = QStringLiteral("%1..%2").arg(d->WorkRangeLo).arg(d->WorkRangeHi);
        r[k + "window"] = QStringLiteral("%1 %2").arg(d->Interval).arg(d->IntervalMeas);
    }
    return r;
}

QStringList differences(const Snapshot &before, const Snapshot &after)
{
    QStringList r;
    for (const auto &[k, v] : after)
        if (auto it = before.find(k); it == before.end())
            r << k + QStringLiteral(" added: ") + v;
        else if (it->second != v)
            r << k + QStringLiteral(": ") + it->second + QStringLiteral(" -> ") + v;
    for (const auto &[k, v] : before)
        if (!after.count(k))
            r << k + QStringLiteral(" removed");
    return r;
}

// A closed walk over n nodes that goes from every node to every other one exactly once
// (an Euler circuit of the complete directed graph).
std::vector<int> everyOrder(int n)
{
    std::vector<std::vector<int>> next(size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (i != j)
                next[size_t(i)].push_back(j);
    std::vector<int> stack{0}, walk;
    while (n > 0 && !stack.empty()) {
        auto &out = next[size_t(stack.back())];
        if (out.empty()) {
            walk.push_back(stack.back());
            stack.pop_back();
        } else {
            stack.push_back(out.back());
            out.pop_back();
        }
    }
    std::reverse(walk.begin(), walk.end());
    return walk;
}

// Every node after its neighbours in tree order, from either side: down and back up.
std::vector<int> thereAndBack(int n)
{
    std::vector<int> walk;
    for (int i = 0; i < n; ++i)
        walk.push_back(i);
    for (int i = n - 2; i >= 0; --i)
        walk.push_back(i);
    return walk;
}

struct Showing : MainStart {
    FakeMessageBoxes boxes;
    ModelTestDb::Installation inst;
    QByteArray pristineSettings;

    void SetUp() override
    {
        MainStart::SetUp();
        ASSERT_TRUE(ModelTestDb::Create(DatabasePath, DescriptorsPath));
        inst = ModelTestDb::FillInstallation(SettingsIniPath);
        ASSERT_EQ(inst.devices.size(), 9u);
        // An old last-active time: any save of a device shows in its row.
        ASSERT_TRUE(ModelTestDb::Exec(ModelTestDb::Attach(), QStringLiteral("UPDATE DEVICE SET LAST_ACTIVE = '2001-02-03 04:05:06'")));
        TheDatabase.Close();
        IniFile ini(SettingsIniPath);
        ini.WriteBool("RestoreDB", "RestorePointOnStart", false);
        ini.WriteBool("Main", "FirstStart", false);
        ini.WriteBool("Monitor", "StartMonitor", true);
        ini.WriteBool("Chart", "StartChart", true);
        ini.WriteString("TZARVI_MAIN", "Language", "English");
        // "ConnectType" missing (made elsewhere), agreeing with the row, or lagging behind
        // it; and working ranges that differ from one device to the next.
        const QString serial = QStringLiteral("DEVICE_%1").arg(inst.devices[1]);
        ini.WriteInteger(serial, "ConnectType", 1);
        ini.WriteFloat(serial, "WorkRangeHi", 150);
        ini.WriteFloat(serial, "WorkRangeLo", -20.5);
        ini.WriteInteger(QStringLiteral("DEVICE_%1").arg(inst.devices[2]), "ConnectType", 1);
        ini.WriteInteger(QStringLiteral("DEVICE_%1").arg(inst.devices[3]), "ConnectType", 2);
        ini.WriteFloat(QStringLiteral("DEVICE_%1").arg(inst.devices[4]), "WorkRangeHi", 75.25);
        ASSERT_TRUE(ini.UpdateFile());
        pristineSettings = home.ReadFile(SettingsIniPath);
    }
    void TearDown() override
    {
        end();
        TheDatabase.Close();
        MainStart::TearDown();
    }
    // A click on the node, as a person makes it.
    void click(QTreeWidgetItem *item)
    {
        TreeOf(w)->scrollToItem(item);
        const QRect r = TreeOf(w)->visualItemRect(item);
        QTest::mouseClick(TreeOf(w)->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    }
    std::vector<QTreeWidgetItem *> allNodes() const
    {
        std::vector<QTreeWidgetItem *> nodes;
        for (QTreeWidgetItemIterator it(TreeOf(w)); *it; ++it)
            nodes.push_back(*it);
        return nodes;
    }
};

}  // namespace

TEST_F(Showing, BrowsingChangesNoDeviceNoRowAndNoSetting)
{
    // The administrator goes from every node to every other one; the operator's and the
    // client's fills run the same handlers with fewer controls enabled, so there and back
    // (every neighbour from both sides) covers what their modes change.
    struct Mode {
        const char *name;
        bool admin;
        bool client;
        int devicePage;  // the device panel's remembered tab
        std::vector<int> (*walk)(int);
    } modes[] = {
        {"administrator", true, false, 3, everyOrder},
        {"operator", false, false, 0, thereAndBack},
        {"client station", true, true, 3, thereAndBack},
    };
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.name);
        home.WriteFile(SettingsIniPath, pristineSettings);
        {
            IniFile ini(SettingsIniPath);
            ini.WriteBool("Monitor", "AutoRefresh", m.client);
            ini.WriteInteger("Option", "PageNumbDevice", m.devicePage);
            ASSERT_TRUE(ini.UpdateFile());
        }
        AdminMode = m.admin;
        const Snapshot settings = settingsValues();
        start();
        w->resize(1200, 900);
        ASSERT_TRUE(w->Dispatcher());
        ASSERT_EQ(w->ClientMode(), m.client);
        if (m.client)
            w->StartPolling();  // a client's polling is the refresh from the database
        TreeOf(w)->expandAll();
        const Snapshot rows = modelRows();  // the model's build made the missing channel rows
        const Snapshot fields = deviceFields(w->Dispatcher());
        const std::vector<QTreeWidgetItem *> nodes = allNodes();
        ASSERT_GE(nodes.size(), 20u);
        for (int i : m.walk(int(nodes.size()))) {
            click(nodes[size_t(i)]);
            ASSERT_EQ(w->SelectedNode(), nodes[size_t(i)]);
        }
        EXPECT_EQ(differences(fields, deviceFields(w->Dispatcher())).join('\n').toStdString(), "");
        EXPECT_EQ(differences(rows, modelRows()).join('\n').toStdString(), "");
        EXPECT_EQ(differences(settings, settingsValues()).join('\n').toStdString(), "");
        EXPECT_TRUE(boxes.boxes.empty());
        end();
        TheDatabase.Close();
    }
}

TEST_F(Showing, TheMonitorShowsTheTilesOfTheNodeClicked)
{
    AdminMode = true;
    start();
    w->resize(1200, 900);
    ASSERT_TRUE(Part<QToolButton>(w, "BtnViewMonitor")->isChecked());
    TreeOf(w)->expandAll();
    KlDevice *demo = w->Dispatcher()->FindDeviceByKey(inst.devices[0]);
    KlDevice *serial = w->Dispatcher()->FindDeviceByKey(inst.devices[1]);
    ASSERT_TRUE(demo && serial && demo->Node && serial->Node);
    auto firstChannelNode = [](KlDevice *d) -> TreeNodeView * {
        for (const auto &c : d->Channels)
            if (c->Node)
                return c->Node;
        return nullptr;
    };
    // The channels with a tile: those of the device of the node clicked.
    auto tiled = [&] {
        std::vector<KlDevice *> devices;
        for (const auto &d : w->Dispatcher()->Devices)
            for (const auto &c : d->Channels)
                if (c->MonitorRow >= 0 && std::find(devices.begin(), devices.end(), d.get()) == devices.end())
                    devices.push_back(d.get());
        return devices;
    };
    const struct {
        const char *what;
        TreeNodeView *node;
        KlDevice *device;
    } clicks[] = {
        {"serial", serial->Node, serial},
        {"a channel of demo", firstChannelNode(demo), demo},
        {"a channel of serial", firstChannelNode(serial), serial},
        {"demo", demo->Node, demo},
    };
    for (const auto &c : clicks) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.node);
        click(static_cast<TTreeNode *>(c.node));
        ASSERT_TRUE(MonitorOf(w));
        EXPECT_EQ(tiled(), std::vector<KlDevice *>{c.device});
        int visible = 0;
        for (const auto &ch : c.device->Channels)
            visible += ch->GetHide() ? 0 : 1;
        EXPECT_EQ(MonitorOf(w)->TileCount(), visible);
    }
}
