/*
 * Implements the chart and host interfaces that the property panels call, and keeps the effect of
 * each call in public fields that tests preset or read back. FakeHost owns one FakeChart and
 * returns it from Chart() while hasChart is set. Tree edits create FakeNode objects in a deque, so
 * node pointers already handed out stay valid as more are added. Device and channel lists come
 * from the dispatcher the fixture assigns, and port records come from the PortTable it points
 * ports at. The network-interval calls read and write the settings file at SettingsIniPath, so the
 * test folders must exist before they are used.
 */
#pragma once

// Stand-ins of the main window for the property panels: a host that keeps the members,
// the commands and the tree the panels ask for, and a chart that records what they put
// on it. The tree is the model's: a domain's devices in list order, a device's visible
// channels in index order, each bound to a node that remembers what was painted on it.

#include "config/PanelHost.h"
#include "core/ComPort.h"
#include "core/ModelViews.h"
#include "core/ZarviKlac.h"
#include "platform/IniFile.h"
#include "core/SysVars.h"
#include "tests/support/FakeNode.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <vector>

// Series are kept in the order they were added. Presence and loads match a series by its channel
// pointer, and removal matches it by ChannelIdx. The axis starts at 0..100 with automatic scaling
// on, and theme stays -1 until ApplyTheme is first called.
struct FakeChart : PanelChart {
    struct Series {
        KlChannel *channel;
        ChannelSeriesLook look;
        QDateTime loadedFrom;  // the start of the window last loaded; invalid: never loaded
    };
    std::vector<Series> series;
    bool leftAuto = true;
    double leftMin = 0, leftMax = 100;
    QString leftTitle;
    QDateTime from, to;
    int theme = -1;
    // Counts every ApplyTheme call, including one that repeats the current theme, so a test can
    // tell a re-apply from no apply at all.
    int themeCalls = 0;
    bool marks = false, points = false;
    QStringList titleLines;
    bool visible = true;
    // Grows once for each matching series rather than once per call, and a load for a channel with
    // no series leaves it unchanged.
    int loads = 0;

    // Linear scan by ChannelIdx that returns the first match or -1. If two series show the same
    // channel, only the first one is ever found.
    int find(int id) const
    {
        for (size_t i = 0; i < series.size(); ++i)
            if (series[i].channel->ChannelIdx == id)
                return int(i);
        return -1;
    }
    void ClearSeries() override { series.clear(); }
    // There is no duplicate check, so adding the same channel twice gives two entries. loadedFrom
    // starts invalid until a load reaches the series.
    void AddChannelSeries(KlChannel &c, const ChannelSeriesLook &look) override { series.push_back({&c, look, QDateTime()}); }
    void RemoveChannelSeries(int id) override
    {
        // Removes at most one series, and an unknown id does nothing.
        const int i = find(id);
        if (i >= 0)
            series.erase(series.begin() + i);
    }
    bool HasChannelSeries(const KlChannel &c) const override
    {
        for (const Series &s : series)
            if (s.channel == &c)
                return true;
        return false;
    }
    // Only the start of the window is kept; the end is ignored.
    void LoadChannelSeries(KlChannel &c, const QDateTime &f, const QDateTime &) override
    {
        for (Series &s : series)
            if (s.channel == &c) {
                ++loads;
                s.loadedFrom = f;
            }
    }
    int SeriesCount() const override { return int(series.size()); }
    // These accessors use at(), so an index out of range throws std::out_of_range and fails the
    // test instead of reading past the vector.
    QString SeriesTitle(int i) const override { return series.at(size_t(i)).look.Title; }
    void SetSeriesTitle(int i, const QString &t) override { series.at(size_t(i)).look.Title = t; }
    void SetSeriesColour(int i, int c) override { series.at(size_t(i)).look.Colour = c; }
    void SetSeriesWidth(int i, int w) override { series.at(size_t(i)).look.Width = w; }
    void SetSeriesStyle(int i, int s) override { series.at(size_t(i)).look.Style = s; }
    // Pushes the flag into the look of every series already present. A series added later keeps
    // the look it was added with, whatever marks is.
    void SetMarks(bool on) override
    {
        marks = on;
        for (Series &s : series)
            s.look.Marks = on;
    }
    void SetPoints(bool on) override
    {
        points = on;
        for (Series &s : series)
            s.look.Points = on;
    }
    void SetLeftAutomatic(bool a) override { leftAuto = a; }
    double LeftMinimum() const override { return leftMin; }
    double LeftMaximum() const override { return leftMax; }
    // Each bound is checked against the other bound as it stands at that moment. To go from 0..100
    // to 200..300, a panel must set the maximum first: SetLeftMinimum(200) while the maximum is
    // still 100 fails the expectation. The value is stored even when the check fails.
    void SetLeftMinimum(double v) override
    {
        EXPECT_LE(v, leftMax) << "the axis never has its minimum above its maximum";
        leftMin = v;
    }
    void SetLeftMaximum(double v) override
    {
        EXPECT_GE(v, leftMin) << "the axis never has its minimum above its maximum";
        leftMax = v;
    }
    void SetLeftTitle(const QString &t) override { leftTitle = t; }
    void SetTimeWindow(const QDateTime &f, const QDateTime &t) override
    {
        from = f;
        to = t;
    }
    void ApplyTheme(int t) override
    {
        theme = t;
        ++themeCalls;
    }
    void SetTitleLines(const QStringList &lines) override { titleLines = lines; }
    bool IsVisible() const override { return visible; }
};

// Answers the panels' queries from fields that tests preset. It logs their requests in counters
// (refreshes, monitor views, expand saves and restores, model builds) and in lists (indicator
// texts, added and deleted tree nodes).
struct FakeHost : PanelHost {
    KlDomain *root = nullptr;
    KlDispatcher *dispatcher = nullptr;
    FakeChart chart;
    bool chartShown = true;
    bool hasChart = true;
    bool polling = false;
    bool client = false;
    double chartPeriod = 0;
    int pageChannel = 0, pageDevice = 0;
    bool deviceBusy = false;
    // These starting values match the fallbacks LoadNetIntervals uses when the GLOBAL_NET keys are
    // absent.
    int netInterval = 1, netIntervalMeas = 2;
    QString treeEnableCaption;
    QString networkText;
    int monitorViews = 0;
    int refreshes = 0;
    // Lets a test run code inside RefreshSelection, such as refilling a panel the way the main
    // window's selection handler would.
    std::function<void()> onRefresh;
    struct Indicator {
        int index;
        QString device, unit, param, channel;
    };
    std::vector<Indicator> indicators;

    double ChartPeriod() const override { return chartPeriod; }
    void SetChartPeriod(double d) override { chartPeriod = d; }
    bool ChartShown() const override { return chartShown; }
    // Clearing hasChart makes this return null, so a panel's no-chart path can be tested.
    PanelChart *Chart() override { return hasChart ? &chart : nullptr; }
    bool PollingRuns() const override { return polling; }
    bool ClientMode() const override { return client; }
    int PageNumbChannel() const override { return pageChannel; }
    void SetPageNumbChannel(int p) override { pageChannel = p; }
    int PageNumbDevice() const override { return pageDevice; }
    void SetPageNumbDevice(int p) override { pageDevice = p; }
    bool DeviceFrameBusy() const override { return deviceBusy; }
    void SetDeviceFrameBusy(bool b) override { deviceBusy = b; }
    int NetInterval() const override { return netInterval; }
    int NetIntervalMeas() const override { return netIntervalMeas; }
    void SetNetIntervals(int i, int m) override
    {
        netInterval = i;
        netIntervalMeas = m;
    }
    void LoadNetIntervals() override
    {
        IniFile ini(SettingsIniPath);
        netInterval = ini.ReadInteger(QStringLiteral("GLOBAL_NET"), QStringLiteral("Interval"), 1);
        netIntervalMeas = ini.ReadInteger(QStringLiteral("GLOBAL_NET"), QStringLiteral("IntervalMeas"), 2);
    }
    // The result is whatever UpdateFile returns, so an unwritable settings folder reports false
    // while the fields keep the new values.
    bool SaveNetIntervals() override
    {
        IniFile ini(SettingsIniPath);
        ini.WriteInteger(QStringLiteral("GLOBAL_NET"), QStringLiteral("Interval"), netInterval);
        ini.WriteInteger(QStringLiteral("GLOBAL_NET"), QStringLiteral("IntervalMeas"), netIntervalMeas);
        return ini.UpdateFile();
    }
    KlDomain *RootDomain() const override { return root; }
    KlDispatcher *Dispatcher() const override { return dispatcher; }
    void SetTreeEnableCaption(const QString &c) override { treeEnableCaption = c; }
    void SetIndicatorTexts(int index, const QString &device, const QString &unit, const QString &param,
                           const QString &channel) override
    {
        // Each call appends an entry and none is replaced by index, so back() always holds the
        // latest texts.
        indicators.push_back({index, device, unit, param, channel});
    }
    bool HasMonitor() const override { return true; }
    void SetMonitorView(int code) override
    {
        // Only calls with the code 0x8088 are counted; every other code is ignored.
        if (code == 0x8088)
            ++monitorViews;
    }
    void RefreshSelection() override
    {
        ++refreshes;
        if (onRefresh)
            onRefresh();
    }
    void SetNetworkText(const QString &t) override { networkText = t; }
    // Tree editing: nodes added here live as long as the host; deleted ones are noted.
    std::deque<FakeNode> added;
    std::vector<TreeNodeView *> deleted;
    // Holds the parent and text of every AddChildNode call, in call order. A null parent is
    // recorded as given.
    std::vector<std::pair<TreeNodeView *, QString>> addedUnder;
    int expandSaves = 0, expandRestores = 0, modelBuilds = 0;
    std::function<void()> onBuildModel;
    // A true argument counts a save and false counts a restore.
    void StoreTreeExpand(bool save) override { ++(save ? expandSaves : expandRestores); }
    TreeNodeView *AddChildNode(TreeNodeView *parent, const QString &text) override
    {
        // A deque keeps its existing elements at their addresses when it grows at the end, so the
        // returned pointer stays valid for the host's lifetime.
        FakeNode &n = added.emplace_back();
        n.text = text;
        addedUnder.emplace_back(parent, text);
        return &n;
    }
    // The node is only recorded; it stays in added, so its pointer can still be read.
    void DeleteNode(TreeNodeView *node) override { deleted.push_back(node); }
    // Domain nodes by the domain's name; a missing one is added (image 1).
    std::map<QString, TreeNodeView *> domainNodes;
    TreeNodeView *selected = nullptr;
    bool selectedExpanded = false;
    TreeNodeView *DomainNode(KlDomain *domain) override
    {
        // Two domains with the same name share one node. A node made here also becomes the
        // selection, but selectedExpanded is left as it was, and it is not listed in addedUnder.
        if (!domain)
            return nullptr;
        auto it = domainNodes.find(domain->GetName());
        if (it != domainNodes.end())
            return it->second;
        FakeNode &n = added.emplace_back();
        n.text = domain->GetName();
        n.image = 1;
        domainNodes[domain->GetName()] = &n;
        selected = &n;
        return &n;
    }
    void SelectNode(TreeNodeView *node, bool expand) override
    {
        selected = node;
        selectedExpanded = expand;
    }
    void BuildObjectModel() override
    {
        ++modelBuilds;
        if (onBuildModel)
            onBuildModel();
    }
    std::vector<KlDevice *> DomainDevices(const KlDomain *domain) const override
    {
        // Without a dispatcher, every domain has no devices.
        return dispatcher ? dispatcher->DevicesOf(domain) : std::vector<KlDevice *>{};
    }
    // The port records and the ports present: those of Settings.ini whose device exists.
    PortTable *ports = nullptr;
    // Returns null when ports is unset or the number is outside 0..Count-1; otherwise it returns
    // the table entry's address.
    lCP *PortRecord(int number) override { return ports && number >= 0 && number < PortTable::Count ? &(*ports)[number] : nullptr; }
    QStringList PresentPorts() const override
    {
        // The ports are enumerated again on every call, never cached, so changes to Settings.ini
        // are seen.
        QStringList l;
        EnumComPorts(l, SettingsIniPath);
        return l;
    }
    bool IsPortPresent(const QString &name) const override
    {
        // Only the part of the name before the first NUL character is compared,
        // case-insensitively, so "com6" matches "COM6".
        return PresentPorts().contains(name.section(QLatin1Char('\0'), 0, 0), Qt::CaseInsensitive);
    }
    std::vector<KlChannel *> DeviceChannels(const KlDevice *device) const override
    {
        // Keeps the device's Channels order and skips null entries and hidden channels. A null
        // device gives an empty list.
        std::vector<KlChannel *> r;
        if (device)
            for (const auto &c : device->Channels)
                if (c && !c->GetHide())
                    r.push_back(c.get());
        return r;
    }
};
