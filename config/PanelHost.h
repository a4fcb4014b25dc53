#pragma once

// What the property panels and dialogs need of the main window, as narrow seams:
// ModelHost (the model, polling and the serial ports, which every window needs),
// PanelHost (the panels' members, modes, tree and monitor), PanelChart (the main chart)
// and OptionsHost (what the options window sets in the main window). The main window
// implements them; tests fake them. User-interface thread only.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

class KlDomain;
class KlDevice;
class KlChannel;
class KlDispatcher;
class TreeNodeView;
class MaintenanceQueue;
struct lCP;

// What the reads of a database on a server tell of the server: it answers, it has not
// answered within its time-out, or it cannot be reached (a read failed).
enum class DbServerState : int { Answers, Silent, Unreachable };

// The look of one channel line as a panel puts it on the chart.
struct ChannelSeriesLook {
    QString Title;
    int Colour = 0x800000;  // 0x00BBGGRR
    int Width = 2;
    int Style = 0;          // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, other solid
    bool Marks = false;     // value labels at the points
    bool Points = false;    // circle markers of size 1
};

// The main chart DBChartMain. Its series are the channels' own lines (KlChannel::Series):
// taking one off the chart never frees it. Series are addressed by position, first added
// first; a series carries its channel's id as its tag.
class PanelChart {
public:
    virtual ~PanelChart() = default;

    virtual void ClearSeries() = 0;
    // Puts the channel's line on the chart (at the end) with that look and the channel's
    // id as tag; nothing when the channel has no line.
    virtual void AddChannelSeries(KlChannel &channel, const ChannelSeriesLook &look) = 0;
    // Takes the first series whose tag is the id off the chart.
    virtual void RemoveChannelSeries(int channelId) = 0;
    // The channel's line is on this chart.
    virtual bool HasChannelSeries(const KlChannel &channel) const = 0;
    // When the channel's line is on this chart: it shows the channel's logged values from
    // `from` on, read off the window's thread (the chart's time window being [from, to]);
    // until they are read the line keeps what it shows. Nothing when the line is not on
    // the chart.
    virtual void LoadChannelSeries(KlChannel &channel, const QDateTime &from, const QDateTime &to) = 0;
    virtual int SeriesCount() const = 0;
    virtual QString SeriesTitle(int index) const = 0;
    virtual void SetSeriesTitle(int index, const QString &title) = 0;
    virtual void SetSeriesColour(int index, int colour) = 0;
    virtual void SetSeriesWidth(int index, int width) = 0;
    virtual void SetSeriesStyle(int index, int style) = 0;
    // Value labels and point markers of every series on the chart.
    virtual void SetMarks(bool on) = 0;
    virtual void SetPoints(bool on) = 0;

    // Left (value) axis: automatic, or the manual bounds.
    virtual void SetLeftAutomatic(bool automatic) = 0;
    virtual double LeftMinimum() const = 0;
    virtual double LeftMaximum() const = 0;
    virtual void SetLeftMinimum(double value) = 0;
    virtual void SetLeftMaximum(double value) = 0;
    // The left axis's title; hidden when empty.
    virtual void SetLeftTitle(const QString &title) = 0;
    // Bottom (time) axis, manual.
    virtual void SetTimeWindow(const QDateTime &from, const QDateTime &to) = 0;

    // One of the chart themes of ChartThemeNames() by index; afterwards the chart's
    // border, background gradient and title are hidden and its legend is shown.
    virtual void ApplyTheme(int theme) = 0;
    // The chart's title: these lines (none: no title).
    virtual void SetTitleLines(const QStringList &lines) = 0;
    virtual bool IsVisible() const = 0;
};

// The main window as every window of this folder sees it: the object model, polling
// and the serial ports.
class ModelHost {
public:
    virtual ~ModelHost() = default;

    // The model: null before it is built and while the program runs in safe mode.
    virtual KlDomain *RootDomain() const = 0;
    virtual KlDispatcher *Dispatcher() const = 0;
    // TZARVI_MAIN::BuildObjectModel: the model and the tree anew from the database (every
    // panel lets go of its object first). Nothing is thrown: a database that cannot be
    // opened is said in a box and leaves the window without a model, as in safe mode.
    virtual void BuildObjectModel() = 0;
    // The selection handler for the selected node (TZARVI_MAIN::DevicesListChange).
    virtual void RefreshSelection() = 0;
    // Polling runs (the main window's StartAutoRequest is disabled).
    virtual bool PollingRuns() const = 0;
    virtual bool ClientMode() const = 0;

    // ---- serial ports ---------------------------------------------------------------
    // The port record of COM0..COM255 (PollingControl::Ports); null outside that range.
    virtual lCP *PortRecord(int number) = 0;
    // The names of the serial ports present on the machine (KlDispatcher::EnumComPorts).
    virtual QStringList PresentPorts() const = 0;
    // TZARVI_MAIN::IsPortPresent: the name is one of them, letter case aside.
    virtual bool IsPortPresent(const QString &name) const = 0;
};

// The main window as the panels see it.
class PanelHost : public virtual ModelHost {
public:

    // ---- members of the main window -------------------------------------------------
    // Span of the selected node's chart window, days (TZARVI_MAIN::ChartPeriod).
    virtual double ChartPeriod() const = 0;
    virtual void SetChartPeriod(double days) = 0;
    // The chart view is shown (BtnViewChart down).
    virtual bool ChartShown() const = 0;
    // The main chart; null without one.
    virtual PanelChart *Chart() = 0;
    // The remembered tabs of the channel and device panels.
    virtual int PageNumbChannel() const = 0;
    virtual void SetPageNumbChannel(int page) = 0;
    virtual int PageNumbDevice() const = 0;
    virtual void SetPageNumbDevice(int page) = 0;
    // 1 while the device panel fills itself.
    virtual bool DeviceFrameBusy() const = 0;
    virtual void SetDeviceFrameBusy(bool busy) = 0;
    // The network node's window (TZARVI_MAIN::NetInterval, NetIntervalMeas) and its
    // section [GLOBAL_NET]: Load reads it into the members, Save writes them (false when
    // the settings file could not be written).
    virtual int NetInterval() const = 0;
    virtual int NetIntervalMeas() const = 0;
    virtual void SetNetIntervals(int interval, int intervalMeas) = 0;
    virtual void LoadNetIntervals() = 0;
    virtual bool SaveNetIntervals() = 0;

    // ---- commands and views ---------------------------------------------------------
    // Caption of the tree menu's polling item NTreeEnable.
    virtual void SetTreeEnableCaption(const QString &caption) = 0;
    // TMonitorFrm::SetIndicatorTexts on the monitor grid; nothing without one ("0" leaves
    // a text as it is).
    virtual void SetIndicatorTexts(int index, const QString &device, const QString &unit, const QString &param,
                                   const QString &channel) = 0;
    virtual bool HasMonitor() const = 0;
    // TZARVI_MAIN::SetMonitorView: 0x8088 builds a new monitor grid, 0x8000 frees it.
    virtual void SetMonitorView(int code) = 0;

    // ---- tree -----------------------------------------------------------------------
    // Text of the network node (the tree's first node).
    virtual void SetNetworkText(const QString &text) = 0;
    // The devices bound to the child nodes of the domain's node, in node order.
    virtual std::vector<KlDevice *> DomainDevices(const KlDomain *domain) const = 0;
    // The channels bound to the child nodes of the device's node, in node order.
    virtual std::vector<KlChannel *> DeviceChannels(const KlDevice *device) const = 0;

    // Saves (true) or restores the expansion of the tree's nodes (TZARVI_MAIN::StoreTreeExpand).
    virtual void StoreTreeExpand(bool save) = 0;
    // A new last child node of parent with the text; null without a tree.
    virtual TreeNodeView *AddChildNode(TreeNodeView *parent, const QString &text) = 0;
    // The node bound to the domain; when there is none, a new child of the network node
    // with the domain's name, image 1, selected. Null without a tree.
    virtual TreeNodeView *DomainNode(KlDomain *domain) = 0;
    // Selects a node (the selection handler runs) and expands it when asked.
    virtual void SelectNode(TreeNodeView *node, bool expand) = 0;
    // Deletes a node with the nodes below it; its object must be unbound first.
    virtual void DeleteNode(TreeNodeView *node) = 0;
    // Moves a node with the nodes below it to the end of parent's children, on the
    // program's own account: the selection stays on the node it was on.
    virtual void MoveNodeUnder(TreeNodeView *, TreeNodeView *) {}

    // ---- scheme ---------------------------------------------------------------------
    // The device's row now names the domain: what the scheme binds to it follows.
    virtual void DeviceMoved(KlDevice &, KlDomain &) {}

    // ---- a database on a server -----------------------------------------------------
    // When the database lies on a server (which may stop answering), reads the channel's
    // history query (KlChannel::SetHistoryQuery) off the window's thread for the data tab
    // and says true: its first rows, or with more the rows that follow those read, reach
    // the channel later (KlChannel::TakeHistoryRows, TakeMoreHistoryRows) and the channel
    // panel hears of them (TChanOptions::HistoryRead). False: the panel reads them itself.
    virtual bool ReadHistoryBeside(KlChannel &, bool more) { return false; }
    // The status bar's word on the server in that state (none while it answers).
    virtual QString ServerStateText(DbServerState) const { return QString(); }
};

// What the options window sets in the main window beyond the process-wide settings
// values it edits itself (core/MainSettings.h, core/SysVars.h).
class OptionsHost : public virtual ModelHost {
public:
    // TZARVI_MAIN::SaveSettings: the main window's keys of Settings.ini from the values.
    virtual void SaveSettings() = 0;
    // TimerRefreshSeries to RefreshDB seconds and the scheme's TimerUpdate to
    // RefreshScheme seconds, at once.
    virtual void ApplyRefreshPeriods() = 0;
    virtual void SetClientMode(bool on) = 0;
    // The copies the reservation keeps (TZARVI_MAIN::CountCopiesReservationDB).
    virtual int CountCopiesReservationDB() const = 0;
    virtual void SetCountCopiesReservationDB(int count) = 0;
    // TimerReservationDB: a copy every hours (a period longer than a timer's 32-bit
    // interval included); 0 switches it off.
    virtual void SetReservationPeriod(int hours) = 0;
    // Polling start and stop (TZARVI_MAIN::StartPolling, StopPolling).
    virtual void StartPolling() = 0;
    virtual void StopPolling() = 0;
    // Before the database file is closed or replaced under the model: polling's workers
    // end, so that no value arrives while it is away (polling stopped leaves jobs in
    // flight). BuildObjectModel starts them again.
    virtual void StopWorkers() = 0;
    // The main window's queue of database work (its reservation copies among them); null
    // without one: the options window then runs its work on threads of its own.
    virtual MaintenanceQueue *Maintenance() { return nullptr; }
    // The main window's reservation copy and pruning (TZARVI_MAIN::TimerReservationDBTimer),
    // queued; false when there is none to make it.
    virtual bool QueueReservationCopy() { return false; }
    // The main window's property store again (its state in SetPos.ini).
    virtual void LoadFormState() = 0;
    // TZARVI_MAIN::NAdminExitClick.
    virtual void LeaveAdminMode() = 0;
    // TZARVI_MAIN::UpdateCaption.
    virtual void UpdateCaption() = 0;
};
