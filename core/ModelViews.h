#pragma once

// The narrow seams between the object model (GUI-free, core/) and the windows that show
// it (shell/, config/). The model paints tree nodes, monitor tiles, chart series and the
// property panels only through these interfaces; the shell implements them and tests
// fake them. Everything here is used on the user-interface thread only.

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <variant>

struct lCP;  // serial-port record, comm/
class KlDomain;
class KlDevice;
class KlChannel;

// What a tree node carries: the model object it shows (or nothing once the object is gone).
using NodeObject = std::variant<std::monostate, KlDomain *, KlDevice *, KlChannel *>;

// One node of the main window's tree (DevicesList). The removing operations of the
// model (KlDispatcher::RemoveDevice / ClearDevices, KlDomain::RemoveDomain /
// ClearDomains) repaint and unbind the nodes of what they remove, so the shell calls
// them before it deletes those nodes (or unbinds a node with BindNode(nullptr) first).
// Destructors of model objects never touch nodes.
class TreeNodeView {
public:
    virtual ~TreeNodeView() = default;
    // The node's data pointer. Objects clear it (monostate) when they are destroyed, so a
    // node never points at a freed object.
    virtual void SetObject(const NodeObject &object) = 0;
    // Image and selected image, indices of the tree's image list.
    virtual void SetImage(int index) = 0;
    virtual void SetText(const QString &text) = 0;
    // The channel's value changed its node's text (KlChannel::ValueNodeText). Built here at
    // once; a node of a tree builds it only when it is shown or read.
    virtual void ValueTextDue(const KlChannel &channel);
    virtual void SetBold(bool bold) = 0;
    // Drawn dimmed.
    virtual void SetCut(bool cut) = 0;
};

// A line of a chart; x values are date-times.
struct SeriesStyle {
    int LineWidth = 2;
    int PointSize = 1;      // point marks: small dots of this size
    bool InLegend = true;
};

class SeriesView {
public:
    virtual ~SeriesView() = default;
    virtual void Clear() = 0;
    virtual void AddPoint(const QDateTime &time, double value) = 0;
    virtual int Count() const = 0;
    virtual void SetTitle(const QString &title) = 0;
    // A chart shows the line. One that does not reads a stored channel's values from the
    // database when it comes to show it: its line need not gather them meanwhile.
    virtual bool Shown() const { return true; }
};

// The monitor frame (TMonitorFrm::ShowValue). colour is 0xRRGGBB.
class MonitorView {
public:
    virtual ~MonitorView() = default;
    virtual void ShowValue(int index, const QString &value, unsigned colour, const QDateTime &time,
                           const QString &unit) = 0;
};

// The one channel property panel (ChanOptions).
class ChannelPanelView {
public:
    enum class Page { Params, ChData, Other };
    virtual ~ChannelPanelView() = default;
    virtual KlChannel *Channel() const = 0;
    virtual Page ActivePage() const = 0;
    virtual void SetLastRequest(const QString &text) = 0;
    virtual void SetLastSaveToDB(const QString &text) = 0;
    // The channel's history query was set anew (KlChannel::SetHistoryQuery): the panel
    // opens it and its views of the rows start over (the rows of a database on a server
    // are read off the window's thread and come later).
    virtual void ReloadHistory() {}
};

// The one device property panel (DeviceOptions).
class DevicePanelView {
public:
    virtual ~DevicePanelView() = default;
    virtual KlDevice *Device() const = 0;
};

// What the shell lends the model. Every member may be empty: the model then paints
// nothing (tests, start-up, a model without windows).
struct ModelServices {
    // Creates a chart line for a channel or a point collection.
    std::function<std::unique_ptr<SeriesView>(const SeriesStyle &)> MakeSeries;
    MonitorView *Monitor = nullptr;            // TZARVI_MAIN::MonitorFrame
    ChannelPanelView *ChanOptions = nullptr;   // the channel panel, null while it does not exist
    DevicePanelView *DeviceOptions = nullptr;  // the device panel
};

extern ModelServices TheModelServices;

// Behaviour of other units that the model's timers start: the request scheduling
// (device and channel timer ticks, queueing, failures, comm/PollingControl.h) and the
// alarm notifiers (core/AlarmNotify.h), and the polling's port records. The session hands
// a set to each dispatcher it builds (KlDispatcher::Hooks); its devices and their channels
// call them. While one is empty its timer tick does nothing.
struct ModelHooks {
    // Port record of COM0..COM255 (PollingControl::Ports); null outside that range.
    std::function<lCP *(int number)> PortRecord;
    // Clears a port record's opened flag (the loader does it for every device).
    std::function<void(lCP *)> ResetPortOpened;
    // The end of the program has begun: a model build stops between devices. Null: never.
    std::function<bool()> EndAsked;
    // Request timers queue work (polling runs and the program is no client).
    std::function<bool()> PollingRuns;
    std::function<void(KlDevice &)> DeviceRequestTick;      // KlDevice::OnRequestTimer
    std::function<int(KlDevice &)> DeviceQueueRtu;          // KlDevice::QueueRtuRequest
    std::function<int(KlDevice &)> DeviceQueueEth;          // KlDevice::QueueEthRequest
    std::function<int(KlDevice &, int)> DeviceQueueFtp;     // KlDevice::QueueFtpImport
    std::function<int(KlDevice &, int)> DeviceQueueFile;    // KlDevice::QueueFileImport
    std::function<void(KlDevice &)> DeviceRequestFailed;    // KlDevice::RequestFailed
    std::function<void(KlDevice &)> DeviceAlarmSound;       // KlDevice::OnAlarmSoundTimer
    std::function<void(KlChannel &)> ChannelRequestTick;    // KlChannel::OnRequestTimer
    std::function<void(KlChannel &)> ChannelQueueRtu;       // KlChannel::QueueRtuRequest
    std::function<void(KlChannel &)> ChannelQueueEth;       // KlChannel::QueueEthRequest
    std::function<void(KlChannel &)> ChannelRequestFailed;  // KlChannel::RequestFailed
    std::function<void(KlChannel &)> ChannelAlarmSound;     // KlChannel::OnAlarmSoundTimer
    std::function<void(KlChannel &)> ChannelAlarmEmail;     // KlChannel::OnAlarmEmailTimer
    std::function<void(KlChannel &)> ChannelAlarmSms;       // KlChannel::OnAlarmSmsTimer
};
