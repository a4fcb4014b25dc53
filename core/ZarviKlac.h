#pragma once

// The object model of the installation: the dispatcher (owner of every device), the
// domains (sites), the devices and their channels. Created, changed and destroyed on the
// user-interface thread; the workers reach devices only through the jobs of the request
// rings, and a device is freed only when no job can still reach it (see
// KlDispatcher::RemoveDevice and KlDevice::PendingJobs).
//
// Where the members live: ZarviKlac.cpp (dispatcher, domains), ModelKinds.cpp (free
// routines: channel kinds, history spans, text trimming), KlDevice.cpp, KlChannel.cpp,
// ModelRequests.cpp (starting and stopping timers), ModelHooks.cpp (timer ticks, queueing
// and alarm timers forwarded to the dispatcher's hooks), DbModelRows.cpp (the Database rows
// of domains, devices and channels), StoreValue.cpp (KlChannel::StoreValue,
// KlChannel::HasMonitorRow), DirectLink.cpp (the direct link, KlDevice::OpenConnection /
// CloseConnection, and KlDispatcher::EnumComPorts).

#include "core/ConnectKind.h"
#include "core/HistoryRow.h"
#include "core/ModelViews.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class DDevice;
class FbStatement;
class IniFile;
#include "core/AlarmTransition.h"
struct _modbus;

class KlDispatcher;
class KlDomain;
class KlDevice;
class KlChannel;

// The channel kinds and their units in the user's language, aligned by position.
extern QStringList ChannelKinds;
extern QStringList ChannelUnits;

// Rebuilds ChannelKinds and ChannelUnits from the language file.
void LoadChannelKinds();
// Position of the channel kind kind: in ChannelKinds, else in the kind list of any
// language file of the language folder or the built-in one (a channel keeps the text of
// the language its kind was chosen in); -1 when no list holds it.
int ChannelKindIndex(const QString &kind);
// The kind of the state channels (shown "On", "Off" or "-").
inline constexpr int kStateKind = 0;
// Splits text as the platform's delimited text does: an item ends at the delimiter or at
// a blank outside double quotes, blanks between items are skipped, a delimiter at the
// very end adds an empty item.
QStringList SplitDelimitedText(const QString &text, QChar delimiter, QChar quote = QLatin1Char('"'));
// A history window in days: unit 0 years (365 days), 1 months (31), 2 days, 3 hours,
// any other minutes.
double SpanOf(int unit, int count);

// Texts read from the database and the getters of the channel lose trailing blanks and
// control characters.
QString TrimRight(const QString &text);

// While one of these lives, every settings read of the model uses one copy of
// Settings.ini instead of reading the file again per object (the loaders use it).
class SettingsReadScope {
public:
    SettingsReadScope();
    ~SettingsReadScope();
    SettingsReadScope(const SettingsReadScope &) = delete;
    SettingsReadScope &operator=(const SettingsReadScope &) = delete;
    // The current shared copy, or null outside any scope.
    static IniFile *Current();

private:
    std::unique_ptr<IniFile> own_;
    IniFile *previous_ = nullptr;
};

// ---------------------------------------------------------------------------------------

class KlDomain {
public:
    KlDomain(int key, const QString &name, const QString &description, int treeOrder);
    ~KlDomain();
    KlDomain(const KlDomain &) = delete;
    KlDomain &operator=(const KlDomain &) = delete;

    // Root domain only.
    bool LoadDomains();
    KlDomain *AddDomain(int key, const QString &name, const QString &description, int treeOrder);
    // Destroys the child with that key. Its devices leave the dispatcher first (they are
    // destroyed, or parked while a job can still reach them), so no device keeps a
    // pointer to the freed domain.
    bool RemoveDomain(int key);
    void ClearDomains();
    KlDomain *FindDomain(int key) const;

    void LoadSettings();
    bool SaveSettings();
    void SetDoRequest(bool on);
    void SetState(int state);
    void BindNode(TreeNodeView *node);
    QString GetName() const { return Name; }
    void SetName(const QString &name) { Name = name; }
    void SetDescription(const QString &description) { Description = description; }
    double HistorySpan() const { return SpanOf(IntervalMeas, Interval); }
    void StopDevices();

    TreeNodeView *Node = nullptr;
    int DomainIdx = 0;
    int TreeOrder = 0;
    std::vector<std::unique_ptr<KlDomain>> Domains;
    QString Name;
    QString Description;
    bool DoRequest = true;
    int State = 0;
    int Interval = 1;
    int IntervalMeas = 2;

    // "DOMAIN_" + key.
    QString SectionName() const;

private:
    void dispose(std::unique_ptr<KlDomain> domain, bool paint);
    bool child_ = false;  // created by AddDomain (not the root)
};

// ---------------------------------------------------------------------------------------

class KlDispatcher {
public:
    // Opens the log and the database (unless open); when the database cannot be opened
    // sets SafeMode and throws SafeModeError carrying [ZarviKlac] MsgRunInSafeMode.
    KlDispatcher();
    // Closes the database, unless KeepDatabase.
    ~KlDispatcher();
    KlDispatcher(const KlDispatcher &) = delete;
    KlDispatcher &operator=(const KlDispatcher &) = delete;

    struct SafeModeError : std::runtime_error {
        explicit SafeModeError(const QString &text);
        QString Text;
    };

    // The dispatcher of the process (the one alive), or null.
    static KlDispatcher *Current();

    // What the timers of its devices and channels start; its devices point here.
    ModelHooks Hooks;

    void LoadSettings();
    bool SaveSettings();
    // Replaces all devices by the rows of DEVICE, in TREE_ORDER (then key), each keeping
    // its TREE_ORDER; false when the rows could not be read. Rows naming no loaded domain
    // are skipped and logged. The end of the program (Hooks.EndAsked) stops it between
    // devices: CutByEnd then, and the model holds the devices before.
    bool LoadDevices(KlDomain *root);
    bool CutByEnd = false;
    // save: a new device, last in its domain, whose row is inserted.
    KlDevice *AddDevice(int key, int typeId, uint16_t address, KlDomain *domain, bool save);
    // Takes the first device with that key out of the list. It is destroyed at once when
    // no job can reach it, otherwise parked until its jobs are done (ReleaseParked).
    bool RemoveDevice(int key);
    bool RemoveDevice(KlDevice *device);
    void ClearDevices();
    // Removes every device of the domain (as RemoveDevice); returns how many. Without
    // paint their tree nodes are dropped untouched (the tree may be gone already).
    int RemoveDomainDevices(const KlDomain *domain, bool paint = true);
    // The devices whose domain is the given one, in list order.
    std::vector<KlDevice *> DevicesOf(const KlDomain *domain) const;
    // The tree order that puts a device last among the domain's devices.
    int NextTreeOrder(const KlDomain *domain) const;

    // Device handles: every device gets a process-unique number that is never reused.
    // Jobs name their device by it; the user-interface thread looks it up here before it
    // touches the device: null when the device was removed meanwhile.
    KlDevice *FindDevice(uint64_t handle) const;
    KlDevice *FindDeviceByKey(int key) const;
    // Destroys parked devices without pending jobs (all of them with force, for use once
    // the rings are drained and the workers stopped); returns how many remain parked.
    // The removing operations call it too; the dispatcher's destruction frees the rest.
    int ReleaseParked(bool force = false);
    int ParkedCount() const { return int(Parked.size()); }

    void StartAllRequests(KlDomain *root);
    void StopAllRequests(KlDomain *root);
    // Serial ports present on the machine (the port list of core/ComPort.h).
    bool EnumComPorts(QStringList &list);

    std::vector<std::unique_ptr<KlDevice>> Devices;
    int WaitInterval = 200;
    int EnumMode = 0;
    // Removed devices that a job may still reach.
    std::vector<std::unique_ptr<KlDevice>> Parked;
    // The end leaves the database open, with what its store writer holds (a model built
    // anew on it).
    bool KeepDatabase = false;

private:
    void dispose(std::unique_ptr<KlDevice> device, bool paint = true);
};

// ---------------------------------------------------------------------------------------

struct T3DCoord {
    QString X, Y, Z;
};

class KlDevice {
public:
    KlDevice(int key, int typeId, uint16_t address, KlDomain *domain, bool save);
    // A bare device for the device search: no description, timers or channels.
    KlDevice();
    ~KlDevice();
    KlDevice(const KlDevice &) = delete;
    KlDevice &operator=(const KlDevice &) = delete;

    void LoadSettings();
    // Writes the settings section and the row (a new device gets its row, and so its
    // key, before its section is written). False when the row or the file failed.
    bool SaveSettings();
    bool SaveHiddenChannels();
    void SetConnection(const QString &text);
    int ComPortNumber() const;
    // The connection text of the DEVICE row (COM_DOMAIN).
    QString ConnectionText() const;
    // "DEVICE_" + key.
    QString SectionName() const;
    void StartNewSession();
    void SetState(int state);
    void BindNode(TreeNodeView *node);
    KlChannel *GetChannel(int index) const;
    int ChannelCount() const { return int(Channels.size()); }
    int FactoryId();
    QString GetFactoryName() const;
    double HistorySpan() const { return SpanOf(IntervalMeas, Interval); }
    void SetDescription(const QString &text);
    void SetName(const QString &text);
    void SetShortName(const QString &text);
    void SetDomainName(const QString &text);
    void SetDomainId(int id);
    void SetSerial(const QString &text) { FactoryNumb = text; }
    float GetWorkRangeHi() const { return WorkRangeHi; }
    float GetWorkRangeLo() const { return WorkRangeLo; }
    void SetWorkRangeHi(float v) { WorkRangeHi = v; }
    void SetWorkRangeLo(float v) { WorkRangeLo = v; }
    // Nothing can reach the device any more: no job waits or is served.
    bool Idle() const { return PendingJobs.load(std::memory_order_acquire) == 0; }

    // Request scheduling.
    int QueueRtuRequest();
    int QueueEthRequest();
    int QueueFtpImport(int kind);
    int QueueFileImport(int kind);
    void OnRequestTimer();
    void RequestFailed();
    void SetMassRequest(bool on);
    void StartRequest();
    void StopRequest();
    void SetDoRequest(bool on);
    // Direct device link (DirectLink.cpp).
    int OpenConnection(bool report = true);
    void CloseConnection();
    // Alarm notifier.
    void OnAlarmSoundTimer();
    // The polling of its dispatcher's hooks (ModelHooks.cpp): port record COM<number>
    // (null without hooks or out of range) and whether request timers queue work.
    lCP *PortRecord(int number) const;
    bool PollingRuns() const;

    const uint64_t Handle;
    KlDomain *Domain = nullptr;
    // The hooks of its dispatcher (AddDevice sets it); null: its timers start nothing.
    const ModelHooks *Hooks = nullptr;
    std::unique_ptr<DDevice> Descriptor;
    int DeviceIdx = 0;
    int DomainId = 0;
    QString DomainName;
    int TreeOrder = 0;
    QString Name;
    QString NameShort;
    QString Description;
    QString FactoryNumb;
    int RsAddress = 0;
    int LastSession = 1;
    int PeriodRequest = 60;
    int Countdown = 0;
    ConnectKind ConnectionKind = ConnectKind::Serial;
    QString PortName;
    lCP *Port = nullptr;
    QString ETH_IP;
    QString ETH_Port;
    int WaitInterval = 500;
    // The answer time-outs the panels take; a settings file's value is held to them.
    static constexpr int MaxWaitInterval = 10000;
    bool MassRequest = true;
    bool DoRequest = true;
    int Interval = 1;
    int IntervalMeas = 2;
    float WorkRangeHi = 500.0f;
    float WorkRangeLo = -50.0f;
    bool AlarmNotificationSound = false;
    bool AlarmNotificationEmail = false;
    bool AlarmNotificationSMS = false;
    QString AlarmEmail;
    QString AlarmSMS;
    std::atomic<int> AlarmCode{0};
    std::unique_ptr<QTimer> AlarmSoundTimer;
    std::unique_ptr<QTimer> RequestTimer;
    bool Requesting = false;
    std::atomic<bool> InRtuQueue{false};
    std::atomic<bool> InEthQueue{false};
    std::atomic<bool> InImportQueue{false};
    std::atomic<int> FailureCount{0};
    std::atomic<bool> CancelImport{false};
    _modbus *ModbusContext = nullptr;
    // Held for each whole dialogue on an Ethernet device's ModbusContext and while the
    // window's thread replaces or frees it (a tool's thread may be talking over it).
    std::recursive_mutex LinkLock;
    QString StatusText;
    // A polling failure's words as StatusText got them, and the language section and key
    // they came from: a language switch words them anew while StatusText still holds them.
    struct StatusWords {
        QString Section, Key, Text;
    } FailureWords;
    QString ImportSummary;
    std::vector<std::unique_ptr<KlChannel>> Channels;
    int State = 0;
    TreeNodeView *Node = nullptr;
    // Jobs of this device (and of its channels) that wait in a ring or are being served.
    // The polling side counts a job up when it queues it and down once its outcome has
    // been handed back (or it was dropped); a device tool's link to the device's own
    // context counts while it lives. The dispatcher frees a removed device only at zero.
    std::atomic<int> PendingJobs{0};

private:
    void buildChannels();
};

// ---------------------------------------------------------------------------------------

class TPointCollection;

class KlChannel {
public:
    KlChannel(int16_t number, int registerAddress, KlDevice *device);
    ~KlChannel();
    KlChannel(const KlChannel &) = delete;
    KlChannel &operator=(const KlChannel &) = delete;

    void LoadSettings();
    // Writes the row (a new channel gets its key first) and the settings section.
    bool SaveSettings();
    QString GetQueryText() const;
    void SetQueryText(const QString &text) { QueryText = text; QueryBind = QueryBinding::None; }
    // The history query: the channel's LOG rows from `from` on, newest first. The key
    // and the time are bound parameters, never text in the statement.
    void SetHistoryQuery(const QDateTime &from);
    // Rows of a history query fetched when it is opened; the rest wait in the cursor.
    static constexpr int HistoryFirstRows = 512;
    // Runs the query: keeps the newest row's time and value and fetches a first part of
    // the rows; the rest stay in the open cursor until FetchHistory asks for them (the
    // data tab fetches as it is scrolled, the chart takes them all).
    void OpenHistoryQuery();
    // Appends up to count more rows of the open history query to QueryRows (all of them
    // for a negative count); the number appended. The cursor closes at the end.
    int FetchHistory(int count);
    // Every row of the open query is in QueryRows.
    bool HistoryComplete() const { return !HistoryCursor && !RowsWaitElsewhere(); }
    // The history query read off the window's thread (a database on a server): its first
    // rows, newest first, replace the rows as OpenHistoryQuery does; unless complete, the
    // rest wait in the reader's cursor of the query from `from` on.
    void TakeHistoryRows(const QDateTime &from, std::vector<HistoryRow> rows, bool complete);
    // Rows that follow them from that cursor, appended; false (nothing taken) when the rows
    // are no longer those of the query from `from` on.
    bool TakeMoreHistoryRows(const QDateTime &from, const std::vector<HistoryRow> &rows, bool complete);
    // The rest of the history query waits in a reader's cursor (TakeMoreHistoryRows), not
    // in HistoryCursor; RowsFromElsewhere is the start of that query.
    bool RowsWaitElsewhere() const { return ElsewhereFrom.isValid(); }
    const QDateTime &RowsFromElsewhere() const { return ElsewhereFrom; }
    // The newest row of the channel's window (LOG_TIME from `from` on) into LastDbTime and
    // LastDbValue; false (both cleared) when the window holds none or it cannot be read.
    // The window is neither read whole nor sorted: the rows of its last minutes are read in
    // time order, and where they are none or too many a binary search by probes of the
    // index finds the newest, so a year of values costs about what a minute does.
    bool ReadNewestRow(const QDateTime &from);
    // The newest open error interval of the channel into LastErrorCode and LastErrorTime
    // (none: 0 and no time); both stay when it cannot be read. The history query and its
    // rows (the data tab's) stay as they are.
    void ReadOpenError();
    void CloseQuery();
    void SetState(int state);
    void BindNode(TreeNodeView *node);
    // "CHANNEL_" + key.
    QString SectionName() const;
    void SetName(const QString &text);
    void SetMeasureUnitDscr(const QString &text);
    void SetShortName(const QString &text) { NameShort = text; }
    void SetDescription(const QString &text) { Description = text; }
    void SetSerial(const QString &text) { FactoryNumb = text; }
    void SetMeasureType(const QString &text) { MeasureType = text; }
    void SetMeasureUnit(const QString &text) { MeasureUnit = text; }
    void SetAlarmAddrEmail(const QString &text) { AlarmNotificationAddrEmail = text; }
    void SetAlarmAddrSMS(const QString &text) { AlarmNotificationAddrSMS = text; }
    void SetSaveToDB(bool on) { SaveToDB = on; }
    QString GetName() const { return TrimRight(Name); }
    QString GetDescription() const { return TrimRight(Description); }
    QString GetMeasureUnit() const { return TrimRight(MeasureUnit); }
    QString GetMeasureUnitDscr() const { return TrimRight(MeasureUnitDscr); }
    QString GetShortName() const { return NameShort; }
    // The rows of the last history query (the panel's grid and charts read them).
    const std::vector<HistoryRow> &GetQuery() const { return QueryRows; }
    bool GetMonitorNet() const { return MonitorNet; }
    bool GetMonitorDom() const { return MonitorDom; }
    bool GetMonitorDev() const { return MonitorDev; }
    bool GetMonitorCh() const { return MonitorCh; }
    bool GetChartNet() const { return ChartNet; }
    bool GetChartDom() const { return ChartDom; }
    bool GetChartDev() const { return ChartDev; }
    bool GetHide() const { return Hide; }
    double HistorySpan() const { return SpanOf(IntervalMeas, Interval); }
    // Position of the channel's kind (ChannelKindIndex); unknown kinds take the last one.
    int KindIndex() const;
    // Tree image for a state: 7 + 3 * kind + offset; -1 for a state without an image.
    int StateImage(int state) const;

    // Measurement store (StoreValue.cpp). How the value's LOG row is written: Append, a
    // row for every value (polling); Record, a logger's record read from its memory,
    // which keeps the row of that time when there is one (Database::AddLogRecord);
    // occurrence: a Record's place among its import's records of that time.
    enum class LogRow { Append, Record };
    void StoreValue(const uint16_t *words, bool notify, const QDateTime &time, LogRow row = LogRow::Append,
                    int occurrence = 1);
    bool HasMonitorRow() const;
    // Alarm notifier.
    void OnAlarmSoundTimer();
    void OnAlarmEmailTimer();
    void OnAlarmSmsTimer();
    // Request scheduling.
    void OnRequestTimer();
    void QueueRtuRequest();
    void QueueEthRequest();
    void RequestFailed();
    void StartRequest();
    void StopRequest();
    void SetDoRequest(bool on);

    KlDevice *Device = nullptr;
    int ChannelIdx = 0;
    int16_t DevChannel = 0;
    int RegisterAddress = 0;
    int TreeOrder = 0;
    QString Name;
    QString NameShort;
    QString Description;
    QString FactoryNumb;
    QString MeasureType;
    QString MeasureUnit;
    QString MeasureUnitDscr;
    int QueryPeriod = 5;
    float Accuracy = 0.5f;
    int Digitization = 12;
    float WorkingRangeHi = 500.0f;
    float WorkingRangeLo = -50.0f;
    int RequestInterval = 60;
    bool DoRequest = true;
    bool SaveToDB = true;
    int WaitInterval = 500;
    int Interval = 1;
    int IntervalMeas = 2;
    std::atomic<bool> Hide{false};
    bool MonitorNet = false, MonitorDom = false, MonitorDev = true, MonitorCh = true;
    bool ChartNet = false, ChartDom = false, ChartDev = true;
    bool AlarmNotificationSound = false;
    bool AlarmNotificationEmail = false;
    bool AlarmNotificationSMS = false;
    QString AlarmNotificationAddrEmail;
    QString AlarmNotificationAddrSMS;
    int AlarmCode = 0;
    std::atomic<int> LastError{0};
    QStringList OpenErrors;
    // The range interval left open in ERRORS_LOG; not known until the first range check.
    Alarm::RangeOpen OpenRange = Alarm::RangeOpen::Unknown;
    // The channel's key with the store batches (Database::KeepForRollback); 0: none yet.
    uint32_t BatchKey = 0;
    std::unique_ptr<QTimer> AlarmSoundTimer;
    std::unique_ptr<QTimer> AlarmEmailTimer;
    std::unique_ptr<QTimer> AlarmSmsTimer;
    std::unique_ptr<QTimer> RequestTimer;
    int Countdown = 0;
    std::atomic<int> FailureCount{0};
    std::atomic<bool> InRtuQueue{false};
    std::atomic<bool> InEthQueue{false};
    double LastMeasuredValue = 0;
    QDateTime LastRequestTime;
    QDateTime LastSaveToDB;
    QString QueryText = QStringLiteral("0");
    // The parameters of the query text: none, or the key and the window's start (history).
    enum class QueryBinding { None, KeyAndTime };
    QueryBinding QueryBind = QueryBinding::None;
    QDateTime QueryFrom;
    // The open history cursor while rows remain unfetched.
    std::unique_ptr<FbStatement> HistoryCursor;
    // The start of the history query whose rest a reader's cursor holds; invalid: none.
    QDateTime ElsewhereFrom;
    std::vector<HistoryRow> QueryRows;
    bool QueryOpen = false;
    // Changes whenever the query is opened or closed (views of the rows start again).
    int QueryGeneration = 0;
    // Rows fetched so far: 0 exactly when the window is empty.
    double HistoryCount = 0;
    double LastDbValue = 0;
    QDateTime LastDbTime;
    int LastErrorCode = 0;
    QDateTime LastErrorTime;
    std::unique_ptr<SeriesView> Series;
    int MonitorRow = -1;
    QString StatusText;
    // The node's text after a value: the name and StatusText (with the request interval for
    // a simulated device polled alone).
    QString ValueNodeText() const;
    int State = 1;
    TreeNodeView *Node = nullptr;
    std::unique_ptr<TPointCollection> Points;
    T3DCoord Coordinates;

private:
    // The store's effects of one reading (StoreValue.cpp).
    void applyReading(const Alarm::Output &t, const Alarm::Reading &reading, bool notify, const QString &shortText,
                      const QString &text, LogRow row, int occurrence);
};

// ---------------------------------------------------------------------------------------

// A timed point of a point collection.
struct TPoint {
    QDateTime Time;
    double Value = 0;
};

// Timed points of one channel with a line of their own; every channel carries one,
// nothing fills it.
class TPointCollection {
public:
    // Throws std::invalid_argument (empty message) for a null channel.
    explicit TPointCollection(KlChannel *channel);
    ~TPointCollection();
    TPointCollection(const TPointCollection &) = delete;
    TPointCollection &operator=(const TPointCollection &) = delete;

    void DeletePoint(int index);
    void Clear();

    KlChannel *Channel = nullptr;
    std::vector<std::unique_ptr<TPoint>> Points;
    QDateTime Created;
    std::unique_ptr<SeriesView> Series;
    std::unique_ptr<QTimer> Timer;
    std::function<void()> OnLinkDone;
    bool Linked = false;
    bool LinkFailed = false;
};
