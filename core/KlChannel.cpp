/*
 * Implements a measured channel of a device: the constructor sets defaults, makes its timers and
 * then loads stored settings, which come from an INI section named after the channel's database
 * key. The history shown in the data tab comes either from a cursor on the window's own read
 * transaction (OpenHistoryQuery, FetchHistory) or from rows the background reader hands over
 * (TakeHistoryRows, TakeMoreHistoryRows). QueryGeneration rises on every open, take and close of
 * that history, so anything holding older rows can tell they are stale. State and measure unit
 * together pick the image of the bound tree node, and TPointCollection holds a channel's chart
 * points.
 */
#include "core/ZarviKlac.h"

#include "core/Db.h"
#include "core/HistoryReader.h"
#include "core/SettingKeys.h"
#include "core/SysVars.h"
#include "platform/IniFile.h"

#include <algorithm>
#include <stdexcept>

namespace {

// The keys of a channel's section, in the order they are written. "LastMeasuredValue"
// is kept for the record only: a channel starts from 0.
using ChannelKey = SettingKey<KlChannel>;
// LoadSettingKeys and SaveSettingKeys both walk this table, so a member added here is read and
// written under the same key.
const ChannelKey kChannelKeys[] = {
    {"WaitInterval", &KlChannel::WaitInterval},
    {"AlarmNotificationSound", &KlChannel::AlarmNotificationSound},
    {"AlarmNotificationEmail", &KlChannel::AlarmNotificationEmail},
    {"AlarmNotificationSMS", &KlChannel::AlarmNotificationSMS},
    {"AlarmNotificationAddrEmail", &KlChannel::AlarmNotificationAddrEmail},
    {"AlarmNotificationAddrSMS", &KlChannel::AlarmNotificationAddrSMS},
    {"MonitorNet", &KlChannel::MonitorNet},
    {"MonitorDom", &KlChannel::MonitorDom},
    {"MonitorDev", &KlChannel::MonitorDev},
    {"MonitorCh", &KlChannel::MonitorCh},
    {"ChartNet", &KlChannel::ChartNet},
    {"ChartDom", &KlChannel::ChartDom},
    {"ChartDev", &KlChannel::ChartDev},
    {"Hide", &KlChannel::Hide},
    {"RequestInterval", &KlChannel::RequestInterval},
    {"DoRequest", &KlChannel::DoRequest},
    {"SaveToDB", &KlChannel::SaveToDB},
    {"LastRequestTime", &KlChannel::LastRequestTime},
    {"LastSaveToDB", &KlChannel::LastSaveToDB},
    {"LastMeasuredValue", &KlChannel::LastMeasuredValue, ChannelKey::SaveOnly},
    {"Interval", &KlChannel::Interval},
    {"IntervalMeas", &KlChannel::IntervalMeas},
};

// The timer is returned unstarted and unconnected; the caller connects its timeout and starts it.
std::unique_ptr<QTimer> makeTimer(int ms, bool singleShot)
{
    auto t = std::make_unique<QTimer>();
    t->setInterval(ms);
    t->setSingleShot(singleShot);
    return t;
}

}  // namespace

// The defaults below are set before LoadSettings so that stored values replace them; LoadSettings
// may also create the channel's database row, which gives it its ChannelIdx.
KlChannel::KlChannel(int16_t number, int registerAddress, KlDevice *device)
{
    Points = std::make_unique<TPointCollection>(this);
    OpenErrors.clear();
    Node = nullptr;
    LastMeasuredValue = 0;
    Device = device;
    State = 1;
    RegisterAddress = registerAddress;
    AlarmNotificationSound = AlarmNotificationEmail = AlarmNotificationSMS = false;
    AlarmNotificationAddrEmail.clear();
    AlarmNotificationAddrSMS.clear();

    // Single-shot, so each alarm timer fires once per start.
    AlarmSoundTimer = makeTimer(5, true);
    AlarmEmailTimer = makeTimer(60, true);
    AlarmSmsTimer = makeTimer(60, true);
    QObject::connect(AlarmSoundTimer.get(), &QTimer::timeout, [this] { OnAlarmSoundTimer(); });
    QObject::connect(AlarmEmailTimer.get(), &QTimer::timeout, [this] { OnAlarmEmailTimer(); });
    QObject::connect(AlarmSmsTimer.get(), &QTimer::timeout, [this] { OnAlarmSmsTimer(); });

    Hide = false;
    MonitorNet = false;
    MonitorDom = false;
    MonitorDev = true;
    MonitorCh = true;
    ChartNet = false;
    ChartDom = false;
    ChartDev = true;
    Interval = 1;
    IntervalMeas = 2;
    FailureCount = 0;
    MonitorRow = -1;
    StatusText.clear();
    NameShort = QStringLiteral(" ");
    WorkingRangeHi = 500.0f;
    WorkingRangeLo = -50.0f;
    Description.clear();
    QueryPeriod = 5;
    Accuracy = 0.5f;
    Digitization = 12;
    DevChannel = number;
    MeasureType = FactoryNumb = MeasureUnit = MeasureUnitDscr = QStringLiteral(" ");

    // Without the MakeSeries service no series is made here.
    if (TheModelServices.MakeSeries)
        Series = TheModelServices.MakeSeries(SeriesStyle{2, 1, true});

    HistoryCount = LastDbValue = 0;
    LastErrorCode = 0;
    LastDbTime = LastErrorTime = QDateTime();

    // Unlike the alarm timers this one repeats, once a second.
    RequestTimer = makeTimer(1000, false);
    QObject::connect(RequestTimer.get(), &QTimer::timeout, [this] { OnRequestTimer(); });

    DoRequest = true;
    SaveToDB = true;
    RequestInterval = 60;
    WaitInterval = 500;
    Countdown = 0;
    Name.clear();
    TreeOrder = 0;

    LoadSettings();
    // Set after LoadSettings: "0" means no statement, which openChannelQuery treats as none.
    QueryText = QStringLiteral("0");
}

KlChannel::~KlChannel()
{
    // The timers are stopped before they are reset, so no timeout lambda capturing this runs
    // during teardown.
    Device = nullptr;
    // A store batch of this channel may still be with the writer: its state must not reach us.
    TheDatabase.ForgetBatchOwner(*this);
    for (auto *t : {RequestTimer.get(), AlarmSoundTimer.get(), AlarmEmailTimer.get(), AlarmSmsTimer.get()})
        if (t)
            t->stop();
    RequestTimer.reset();
    AlarmSoundTimer.reset();
    AlarmEmailTimer.reset();
    AlarmSmsTimer.reset();
    Series.reset();
    HistoryCursor.reset();
    QueryRows.clear();
    OpenErrors.clear();
    Points.reset();
}

QString KlChannel::SectionName() const { return QStringLiteral("CHANNEL_") + QString::number(ChannelIdx); }

void KlChannel::LoadSettings()
{
    // When the device is stored but the channel's row cannot be loaded, a row is made only if the
    // channel still has no key and the database is connected.
    if (Device && Device->DeviceIdx != 0 && !TheDatabase.LoadChannel(this) && ChannelIdx == 0
        && TheDatabase.Connected()) {
        // A stored device whose channel has no row (rows lost, or a description that
        // gained a channel): give it one, so its values are stored under its own key.
        TheDatabase.SaveChannel(this);
    }
    if (!Device)
        return;
    // Channels without a row share no settings section.
    if (ChannelIdx == 0)
        return;
    std::unique_ptr<IniFile> own;
    // Uses the file of a current read scope when there is one, otherwise opens SettingsIniPath
    // just for this call.
    IniFile *ini = SettingsReadScope::Current();
    if (!ini) {
        own = std::make_unique<IniFile>(SettingsIniPath);
        ini = own.get();
    }
    LoadSettingKeys<KlChannel>(*ini, SectionName(), *this, kChannelKeys);
}

bool KlChannel::SaveSettings()
{
    // A new channel saves its row first and writes no section if it still has no key; an existing
    // one writes the section, then the row. ok collects every failure.
    bool ok = true;
    const bool isNew = ChannelIdx == 0;
    if (isNew) {
        // The row first: its key names the section.
        ok = TheDatabase.SaveChannel(this);
        if (ChannelIdx == 0)
            return false;
    }
    IniFile ini(SettingsIniPath);
    SaveSettingKeys<KlChannel>(ini, SectionName(), *this, kChannelKeys);
    // UpdateFile stands first in the && so it runs even when the row failed.
    ok = ini.UpdateFile() && ok;
    if (!isNew)
        ok = TheDatabase.SaveChannel(this) && ok;
    return ok;
}

QString KlChannel::GetQueryText() const
{
    // A channel of a device with no stored key has no statement, even if QueryText is set.
    if (!Device || Device->DeviceIdx == 0)
        return QString();
    return QueryText;
}

void KlChannel::SetHistoryQuery(const QDateTime &from)
{
    // The same statement as the reader off the window's thread runs.
    QueryText = HistoryRowsSql(true);
    QueryBind = QueryBinding::KeyAndTime;
    QueryFrom = from;
}

// Runs the channel's statement; null when there is none or it cannot be opened.
static std::unique_ptr<FbStatement> openChannelQuery(const KlChannel &ch)
{
    const QString text = ch.GetQueryText();
    if (text.isEmpty() || text == QLatin1String("0"))
        return nullptr;
    // The order follows HistoryRowsSql: the channel's key first, then the time.
    FbParams params;
    if (ch.QueryBind != KlChannel::QueryBinding::None)
        params.push_back(int32_t(ch.ChannelIdx));
    if (ch.QueryBind == KlChannel::QueryBinding::KeyAndTime)
        params.push_back(ch.QueryFrom);
    auto q = TheDatabase.NewQuery(TheDatabase.ReadTransaction1.get());
    if (!q)
        return nullptr;
    // Only the planned history statement gets a second try; any other text that fails to prepare
    // gives null.
    if (!q->Prepare(text)) {
        // A database without the history query's index runs it unplanned.
        if (text != HistoryRowsSql(true))
            return nullptr;
        q = TheDatabase.NewQuery(TheDatabase.ReadTransaction1.get());
        if (!q->Prepare(HistoryRowsSql(false)))
            return nullptr;
    }
    if (!q->Open(params))
        return nullptr;
    return q;
}

void KlChannel::OpenHistoryQuery()
{
    // If the statement cannot be opened, QueryOpen stays false and QueryRows empty.
    LastDbValue = 0;
    HistoryCount = 0;
    if (QueryOpen)
        CloseQuery();
    QueryRows.clear();
    ++QueryGeneration;
    HistoryCursor = openChannelQuery(*this);
    if (!HistoryCursor)
        return;
    QueryOpen = true;
    FetchHistory(HistoryFirstRows);
    // The statement returns rows newest first, so the front row is the newest.
    if (!QueryRows.empty()) {
        LastDbTime = QueryRows.front().Time;
        LastDbValue = QueryRows.front().Value;
    } else {
        LastDbTime = QDateTime();
        LastDbValue = 0;
    }
}

void KlChannel::TakeHistoryRows(const QDateTime &from, std::vector<HistoryRow> rows, bool complete)
{
    // Rows handed over from the reader replace any local cursor. ElsewhereFrom keeps `from` while
    // the reader's cursor has more, and a complete read clears it.
    if (QueryOpen)
        CloseQuery();
    QueryRows = std::move(rows);
    ++QueryGeneration;
    QueryOpen = true;
    ElsewhereFrom = complete ? QDateTime() : from;
    HistoryCount = double(QueryRows.size());
    LastDbTime = QueryRows.empty() ? QDateTime() : QueryRows.front().Time;
    LastDbValue = QueryRows.empty() ? 0 : QueryRows.front().Value;
}

// Appends only to the open query of the same `from` whose reader cursor is not exhausted; for
// example rows for time T arriving after TakeHistoryRows opened time T2 return false and are
// dropped.
bool KlChannel::TakeMoreHistoryRows(const QDateTime &from, const std::vector<HistoryRow> &rows, bool complete)
{
    if (!QueryOpen || !ElsewhereFrom.isValid() || ElsewhereFrom != from)
        return false;
    QueryRows.insert(QueryRows.end(), rows.begin(), rows.end());
    HistoryCount = double(QueryRows.size());
    if (complete)
        ElsewhereFrom = QDateTime();
    return true;
}

int KlChannel::FetchHistory(int count)
{
    // A negative count fetches to the end. Once the cursor runs out it is reset, so later calls
    // return 0. The return is this call's count; HistoryCount is the total held.
    int n = 0;
    while (HistoryCursor && (count < 0 || n < count)) {
        if (!HistoryCursor->Fetch()) {
            HistoryCursor.reset();
            break;
        }
        // The views show local times; a stored reading is a wall-clock time.
        QueryRows.push_back(HistoryRow{FbLocalTime(HistoryCursor->AsDateTime(0)), HistoryCursor->AsDouble(1)});
        ++n;
    }
    HistoryCount = double(QueryRows.size());
    return n;
}

bool KlChannel::ReadNewestRow(const QDateTime &from)
{
    // Cleared first, so a failed read and a read that finds no row both leave an invalid time and
    // 0; only a found row (1) returns true.
    LastDbTime = QDateTime();
    LastDbValue = 0;
    if (!Device || Device->DeviceIdx == 0 || !TheDatabase.Connected() || !TheDatabase.ReadTransaction1)
        return false;
    return NewestLogRow(*TheDatabase.Connection, *TheDatabase.ReadTransaction1, ChannelIdx, from, LastDbTime, LastDbValue) == 1;
}

void KlChannel::ReadOpenError()
{
    if (!Device || Device->DeviceIdx == 0 || !TheDatabase.Connected() || !TheDatabase.ReadTransaction1)
        return;
    QDateTime start;
    int code = 0;
    const int found = NewestOpenError(*TheDatabase.Connection, *TheDatabase.ReadTransaction1, ChannelIdx, start, code);
    // A failed read keeps the previous error; finding none clears it.
    if (found < 0)
        return;
    LastErrorTime = found == 1 ? start : QDateTime();
    LastErrorCode = found == 1 ? code : 0;
}

void KlChannel::CloseQuery()
{
    HistoryCursor.reset();
    ElsewhereFrom = QDateTime();
    QueryRows.clear();
    QueryOpen = false;
    // Raised here too, so rows taken before the close count as stale.
    ++QueryGeneration;
}

int KlChannel::KindIndex() const
{
    // A unit description that is not among the kinds maps to the last kind, and an empty kind list
    // maps to 0; for example an index of -1 with four kinds gives 3.
    if (ChannelKinds.isEmpty())
        return 0;
    const int i = ChannelKindIndex(GetMeasureUnitDscr());
    return i >= 0 && i < ChannelKinds.size() ? i : int(ChannelKinds.size()) - 1;
}

int KlChannel::StateImage(int state) const
{
    // States 2 and 3 share an image, and any other state gives -1. For example state 0 of kind 2
    // gives 7 + 6 + 1 = 14.
    int d;
    switch (state) {
    case 0: d = 1; break;
    case 1: d = 0; break;
    case 2:
    case 3: d = 2; break;
    case 4: d = 3; break;
    default: return -1;
    }
    return 7 + 3 * KindIndex() + d;
}

void KlChannel::SetState(int state)
{
    // A hidden channel keeps its old State; a shown one stores the new state even without a node,
    // and an image of -1 leaves the node's image as it was.
    if (Hide)
        return;
    State = state;
    if (!Node)
        return;
    const int image = StateImage(state);
    if (image >= 0)
        Node->SetImage(image);
}

void KlChannel::BindNode(TreeNodeView *node)
{
    // The previous node is detached from this channel before the new one is taken. A null node
    // only unbinds, and binding refreshes the image through SetState.
    if (Node && Node != node)
        Node->SetObject(NodeObject{});
    Node = node;
    if (!node)
        return;
    node->SetObject(this);
    SetState(State);
}

void KlChannel::SetName(const QString &text)
{
    Name = text;
    // The node shows the name followed by StatusText.
    if (Node)
        Node->SetText(Name + StatusText);
}

void KlChannel::SetMeasureUnitDscr(const QString &text)
{
    MeasureUnitDscr = text;
    // The kind, and with it the image, depends on the unit description, so the image is picked
    // again.
    SetState(State);
}

// ---- point collection ----------------------------------------------------------------

TPointCollection::TPointCollection(KlChannel *channel)
{
    // Every collection belongs to a channel; a null channel throws.
    if (!channel)
        throw std::invalid_argument("");
    Channel = channel;
    Created = QDateTime::currentDateTime();
    if (TheModelServices.MakeSeries)
        Series = TheModelServices.MakeSeries(SeriesStyle{3, 4, false});
    Timer = std::make_unique<QTimer>();
    // One minute; not started or connected here.
    Timer->setInterval(60000);
}

TPointCollection::~TPointCollection()
{
    Clear();
}

void TPointCollection::DeletePoint(int index)
{
    if (index < 0 || index >= int(Points.size()))
        return;
    Points.erase(Points.begin() + index);
}

void TPointCollection::Clear()
{
    // Removes the points one at a time from the front; the destructor empties the collection
    // through this.
    while (!Points.empty())
        DeletePoint(0);
}
