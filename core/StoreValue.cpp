#include "core/StoreValue.h"
#include "core/AlarmNotify.h"
#include "core/AlarmTransition.h"
#include "core/Db.h"
#include "core/Managers.h"
#include "core/ShownTime.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"

#include <QLocale>
#include <QStringBuilder>
#include <QTimer>

#include <cmath>
#include <cstring>

std::function<void()> UpdateChartWindowHook;
unsigned MonitorValueColor = 0x000000;

void UpdateChartWindow()
{
    if (UpdateChartWindowHook)
        UpdateChartWindowHook();
}

bool KlChannel::HasMonitorRow() const
{
    return TheModelServices.Monitor != nullptr && MonitorRow != -1;
}

namespace {

constexpr unsigned kRed = 0xFF0000;

// A pending notifier keeps its interval: restarting it at every alarming value would
// keep it from ever firing while a device is polled faster than the interval.
void startTimer(const std::unique_ptr<QTimer> &t)
{
    StartAlarmTimer(t.get());
}

// The channel panel shows this channel on the given page (with notify set).
bool panelShows(const KlChannel *ch, ChannelPanelView::Page page)
{
    const ChannelPanelView *p = TheModelServices.ChanOptions;
    return p && p->Channel() == ch && p->ActivePage() == page;
}

}  // namespace

namespace {

// Decoding: the reading the channel's words carry by its register's layout. A channel
// whose register is not in the description is decoded as type 0.
Alarm::Reading decodeReading(const KlChannel &ch, const uint16_t *words, QString &shortText, QString &text)
{
    const DDevice *d = ch.Device ? ch.Device->Descriptor.get() : nullptr;
    const Register *r = d ? d->FindRegister(ch.RegisterAddress) : nullptr;
    const int type = r ? r->StoredType : 0;
    const uint64_t raw = RegisterDecode::Assemble(type, r && r->OrderHi, r && r->FormatIntel, words);
    Alarm::Reading reading;
    int code = 0;
    if (RegisterDecode::CandidateCode(type, raw, code) && TheDatabase.GetErrorDescription(code, shortText, text)) {
        reading.Type = Alarm::Reading::DeviceError;
        reading.Code = code;
        return reading;
    }
    reading.Type = RegisterDecode::Decode(type, r ? r->Divider : 1.0, raw, reading.Measured) ? Alarm::Reading::Value
                                                                                                : Alarm::Reading::Undecodable;
    return reading;
}

std::vector<int> codesOf(const QStringList &list)
{
    std::vector<int> out;
    out.reserve(size_t(list.size()));
    for (const QString &s : list)
        out.push_back(s.toInt());
    return out;
}

QStringList textsOf(const std::vector<int> &codes)
{
    QStringList out;
    for (int c : codes)
        out.append(QString::number(c));
    return out;
}

}  // namespace

void KlChannel::StoreValue(const uint16_t *words, bool notify, const QDateTime &time, LogRow row, int occurrence)
{
    LastRequestTime = time;
    FailureCount = 0;
    QString shortText, text;
    Alarm::Input in;
    in.Read = decodeReading(*this, words, shortText, text);
    in.Notify = notify;
    in.AlarmCode = AlarmCode;
    in.OpenErrors = codesOf(OpenErrors);
    in.OpenRange = OpenRange;
    in.Sound = AlarmNotificationSound;
    in.Email = AlarmNotificationEmail;
    in.Sms = AlarmNotificationSMS;
    in.SaveToDB = SaveToDB;
    in.RangeHi = WorkingRangeHi;
    in.RangeLo = WorkingRangeLo;
    const Alarm::Output t = Alarm::Step(in);
    applyReading(t, in.Read, notify, shortText, text, row, occurrence);
}

void KlChannel::applyReading(const Alarm::Output &t, const Alarm::Reading &reading, bool notify,
                             const QString &shortText, const QString &text, LogRow row, int occurrence)
{
    // OpenErrors mirrors the intervals left open in ERRORS_LOG. Inside a store batch the
    // interval statements below are committed only at the batch's end; should that
    // commit fail, the list (with OpenRange and LastSaveToDB) goes back to what it was
    // before the batch, as the database.
    TheDatabase.KeepForRollback(*this);
    if (t.OpenDeviceError)
        TheDatabase.AddError(ChannelIdx, uint16_t(reading.Code), QDateTime::currentDateTime(), 0);
    if (t.CloseDeviceErrors)
        TheDatabase.CloseErrorsUpTo(ChannelIdx, QDateTime::currentDateTime());
    // Left as it is when unchanged: the state a batch keeps then shares it, not a copy.
    if (QStringList texts = textsOf(t.OpenErrors); texts != OpenErrors)
        OpenErrors = std::move(texts);
    OpenRange = t.OpenRange;
    AlarmCode = t.AlarmCode;
    if (t.StartSound)
        startTimer(AlarmSoundTimer);
    if (t.StartEmail)
        startTimer(AlarmEmailTimer);
    if (t.StartSms)
        startTimer(AlarmSmsTimer);
    if (t.State() != 0)
        SetState(t.State());

    if (t.Result == Alarm::Outcome::Dropped)
        return;
    if (t.Result == Alarm::Outcome::DeviceError) {
        // A device error stores no value, no row and no chart point.
        if (notify) {
            StatusText = QStringLiteral(": ") + text;
            if (Node) {
                if (HasMonitorRow())
                    TheModelServices.Monitor->ShowValue(MonitorRow, shortText, kRed, QDateTime::currentDateTime(), text);
                Node->SetText(Name + StatusText);
            }
        }
        return;
    }

    const double v = reading.Measured;
    LastMeasuredValue = v;
    if (notify && panelShows(this, ChannelPanelView::Page::Params))
        TheModelServices.ChanOptions->SetLastRequest(ShownDateTime(LastRequestTime));
    if (SaveToDB) {
        // A value that was not stored leaves the time of the last one that was.
        const int stored = row == LogRow::Record ? TheDatabase.AddLogRecord(ChannelIdx, LastRequestTime, LastMeasuredValue, nullptr, occurrence)
                                                 : TheDatabase.AddLogValue(ChannelIdx, LastRequestTime, LastMeasuredValue);
        if (stored == 1)
            LastSaveToDB = LastRequestTime;
        if (notify && panelShows(this, ChannelPanelView::Page::ChData)) {
            SetHistoryQuery(QDateTime::currentDateTime().addMSecs(qint64(-HistorySpan() * 86400000.0)));
            TheModelServices.ChanOptions->ReloadHistory();
        } else if (notify && panelShows(this, ChannelPanelView::Page::Params)) {
            TheModelServices.ChanOptions->SetLastSaveToDB(ShownDateTime(LastSaveToDB));
        }
    }
    // The range interval of the side the value left ends before the one it entered opens.
    if (t.CloseAbove)
        TheDatabase.CloseError(ChannelIdx, Alarm::AboveRange, QDateTime::currentDateTime());
    if (t.CloseBelow)
        TheDatabase.CloseError(ChannelIdx, Alarm::BelowRange, QDateTime::currentDateTime());
    if (t.RangeCode != 0)
        TheDatabase.AddError(ChannelIdx, uint16_t(t.RangeCode), QDateTime::currentDateTime(), t.RangeLimit);
    if (!notify)
        return;

    switch (t.Result) {
    case Alarm::Outcome::Above:
    case Alarm::Outcome::Below: {
        const bool above = t.Result == Alarm::Outcome::Above;
        StatusText = QStringLiteral(" ")
                     + LangText(QStringLiteral("ZarviKlac"), above ? QStringLiteral("MsgHiEdgeAlarm") : QStringLiteral("MsgLoEdgeAlarm"),
                                above ? QStringLiteral("Выход за верхнюю границу") : QStringLiteral("Выход за нижнюю границу"))
                     + QStringLiteral(" (") + GeneralFloatText(v) + QLatin1Char(' ') + MeasureUnit + QLatin1Char(')');
        if (Node && HasMonitorRow())
            TheModelServices.Monitor->ShowValue(MonitorRow, GeneralFloatText(v), kRed, QDateTime::currentDateTime(),
                                                GeneralFloatText(v));
        break;
    }
    default: {
        QString shown;
        if (KindIndex() == kStateKind) {
            if (v == double(Accuracy))
                shown = QStringLiteral("On");
            else if (v == double(Digitization))
                shown = QStringLiteral("Off");
            else
                shown = QStringLiteral("-");
        } else {
            shown = GeneralFloatText(v);
        }
        if (Node && HasMonitorRow())
            TheModelServices.Monitor->ShowValue(MonitorRow, shown, MonitorValueColor, QDateTime::currentDateTime(), shown);
        // Each text in one allocation: ten thousand values a second build them.
        StatusText = MeasureUnitDscr.isEmpty()
                         ? QString(QLatin1String(": ") % shown % QLatin1Char(' ') % MeasureUnit)
                         : QString(QLatin1Char(' ') % MeasureUnitDscr % QLatin1String(": ") % shown % QLatin1Char(' ') % MeasureUnit);
        break;
    }
    }

    // A logger's reading (wall clock, UTC fields) is charted at the local time that shows
    // it, as its row is when read back. A stored channel's line that no chart shows gathers
    // nothing: it would keep every value for as long as the program runs (16 bytes each,
    // 10 000 lines growing together), and a chart that comes to show it reads the database.
    if (Series && (!SaveToDB || Series->Shown()))
        Series->AddPoint(LastRequestTime.timeSpec() == Qt::UTC ? FbLocalTime(LastRequestTime) : LastRequestTime, v);
    UpdateChartWindow();

    // Built when the node is shown: most nodes of a large tree are not.
    if (Node)
        Node->ValueTextDue(*this);
}

QString KlChannel::ValueNodeText() const
{
    if (Device && Device->ConnectionKind == ConnectKind::Simulated && !Device->MassRequest)
        return Name % kStatusSeparator % QString::number(RequestInterval) % kStatusSeparator % StatusText;
    if (Device && Device->ConnectionKind == ConnectKind::Simulated)
        return Name + StatusText;
    return Name % kStatusSeparator % StatusText;
}

void TreeNodeView::ValueTextDue(const KlChannel &channel) { SetText(channel.ValueNodeText()); }
