/*
 * Declares the two adapters through which the property panels and dialogs reach the main window,
 * behind the PanelHost and PanelChart interfaces. MainPanelHost builds a MainChartPanel over the
 * window's chart and hands it out from Chart(); both keep references, so the window and its chart
 * must outlive the host. Every public member overrides an interface method, and the state itself
 * stays in TZARVI_MAIN.
 */
#pragma once

// The main window as the property panels and dialogs see it (config/PanelHost.h): its
// members, modes, tree and monitor, and its chart DBChartMain.

#include "config/PanelHost.h"

// Forward declarations are enough because this header only holds references to these types.
class TMainChart;
class TZARVI_MAIN;

// PanelChart over the main chart: the channels' own lines (TChartSeries) go on and off it.
class MainChartPanel : public PanelChart {
public:
    // Keeps a reference, not a copy; the chart must outlive the adapter.
    explicit MainChartPanel(TMainChart &chart) : chart_(chart) {}
    void ClearSeries() override;
    void AddChannelSeries(KlChannel &channel, const ChannelSeriesLook &look) override;
    // Removal takes the channel id, which is the id set on the line when it was added.
    void RemoveChannelSeries(int channelId) override;
    bool HasChannelSeries(const KlChannel &channel) const override;
    void LoadChannelSeries(KlChannel &channel, const QDateTime &from, const QDateTime &to) override;
    int SeriesCount() const override;
    // Indexes run over the chart's series in the chart's own order.
    QString SeriesTitle(int index) const override;
    void SetSeriesTitle(int index, const QString &title) override;
    // The colour is passed to the series' SetLook unchanged.
    void SetSeriesColour(int index, int colour) override;
    void SetSeriesWidth(int index, int width) override;
    void SetSeriesStyle(int index, int style) override;
    void SetMarks(bool on) override;
    void SetPoints(bool on) override;
    // Switching the mode keeps both present limits.
    void SetLeftAutomatic(bool automatic) override;
    double LeftMinimum() const override;
    double LeftMaximum() const override;
    void SetLeftMinimum(double value) override;
    void SetLeftMaximum(double value) override;
    void SetLeftTitle(const QString &title) override;
    void SetTimeWindow(const QDateTime &from, const QDateTime &to) override;
    void ApplyTheme(int theme) override;
    void SetTitleLines(const QStringList &lines) override;
    bool IsVisible() const override;

private:
    TMainChart &chart_;
};

class MainPanelHost : public PanelHost {
public:
    // The chart adapter is bound to the window's DBChartMain here.
    explicit MainPanelHost(TZARVI_MAIN &window);
    ~MainPanelHost() override;

    double ChartPeriod() const override;
    void SetChartPeriod(double days) override;
    bool ChartShown() const override;
    // Returns a pointer to the host's own member, valid while the host lives.
    PanelChart *Chart() override;
    bool PollingRuns() const override;
    bool ClientMode() const override;
    int PageNumbChannel() const override;
    void SetPageNumbChannel(int page) override;
    int PageNumbDevice() const override;
    void SetPageNumbDevice(int page) override;
    bool DeviceFrameBusy() const override;
    void SetDeviceFrameBusy(bool busy) override;
    int NetInterval() const override;
    int NetIntervalMeas() const override;
    void SetNetIntervals(int interval, int intervalMeas) override;
    void LoadNetIntervals() override;
    bool SaveNetIntervals() override;
    KlDomain *RootDomain() const override;
    KlDispatcher *Dispatcher() const override;
    void SetTreeEnableCaption(const QString &caption) override;
    void SetIndicatorTexts(int index, const QString &device, const QString &unit, const QString &param,
                           const QString &channel) override;
    bool HasMonitor() const override;
    void SetMonitorView(int code) override;
    void RefreshSelection() override;
    void SetNetworkText(const QString &text) override;
    std::vector<KlDevice *> DomainDevices(const KlDomain *domain) const override;
    std::vector<KlChannel *> DeviceChannels(const KlDevice *device) const override;
    void StoreTreeExpand(bool save) override;
    TreeNodeView *AddChildNode(TreeNodeView *parent, const QString &text) override;
    TreeNodeView *DomainNode(KlDomain *domain) override;
    void SelectNode(TreeNodeView *node, bool expand) override;
    void DeleteNode(TreeNodeView *node) override;
    void MoveNodeUnder(TreeNodeView *node, TreeNodeView *parent) override;
    void DeviceMoved(KlDevice &device, KlDomain &domain) override;
    // False when no read was asked beside the caller.
    bool ReadHistoryBeside(KlChannel &channel, bool more) override;
    QString ServerStateText(DbServerState state) const override;
    void BuildObjectModel() override;
    // Null when polling is not set up or the number is out of range.
    lCP *PortRecord(int number) override;
    QStringList PresentPorts() const override;
    bool IsPortPresent(const QString &name) const override;

private:
    TZARVI_MAIN &w_;
    // Owned by value, so the PanelChart that Chart() returns lives and dies with the host.
    MainChartPanel chart_;
};
