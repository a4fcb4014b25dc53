#include "core/StoreValue.h"
#include "core/AlarmNotify.h"
#include "core/Db.h"
#include "core/Managers.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"

#include <QLocale>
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

void KlChannel::StoreValue(const uint16_t *words, bool notify, const QDateTime &time)
{
    auto reg = [this]() -> const Register * {
        const DDevice *d = Device ? Device->Descriptor.get() : nullptr;
        return d ? d->FindRegister(RegisterAddress) : nullptr;
    };
    // A channel whose register is not in the description is decoded as type 0.
    const Register *r = reg();
    const int type = r ? r->StoredType : 0;
    const bool orderHi = r && r->OrderHi;
    const bool intel = r && r->FormatIntel;
    const double divider = r ? r->Divider : 1.0;

    LastRequestTime = time;
    // OpenErrors mirrors the intervals left open in ERRORS_LOG. Inside a store batch the
    // interval statements below are committed only at the batch's end; should that
    // commit fail, the list goes back to what it was before the batch, as the database.
    if (TheDatabase.InStoreBatch())
        TheDatabase.OnBatchRollback(this, [this, before = OpenErrors, saved = LastSaveToDB] {
            OpenErrors = before;
            LastSaveToDB = saved;
        });
    const uint64_t raw = RegisterDecode::Assemble(type, orderHi, intel, words);
    FailureCount = 0;
    if (!OpenErrors.isEmpty() && OpenErrors.last() == QLatin1String("32762")) {
        TheDatabase.CloseError(ChannelIdx, 32762, QDateTime::currentDateTime());
        OpenErrors.removeLast();
    }

    int code = 0;
    QString shortText, text;
    if (RegisterDecode::CandidateCode(type, raw, code) && TheDatabase.GetErrorDescription(code, shortText, text)) {
        SetState(2);
        if (notify) {
            if (AlarmNotificationSound && code != 0x7FF0) {
                AlarmCode = 32762;
                startTimer(AlarmSoundTimer);
            }
            StatusText = QStringLiteral(": ") + text;
            if (Node) {
                if (HasMonitorRow())
                    TheModelServices.Monitor->ShowValue(MonitorRow, shortText, kRed, QDateTime::currentDateTime(), text);
                Node->SetText(Name + StatusText);
            }
        }
        if (OpenErrors.isEmpty()) {
            if (notify) {
                if (AlarmNotificationEmail) {
                    AlarmCode = code;
                    startTimer(AlarmEmailTimer);
                }
                if (AlarmNotificationSMS) {
                    AlarmCode = code;
                    startTimer(AlarmSmsTimer);
                }
            }
            OpenErrors.append(QString::number(code));
            TheDatabase.AddError(ChannelIdx, uint16_t(code), QDateTime::currentDateTime(), 0);
        } else if (OpenErrors.last() != QString::number(code)) {
            TheDatabase.AddError(ChannelIdx, uint16_t(code), QDateTime::currentDateTime(), 0);
        }
        return;
    }

    double v = 0;
    if (!RegisterDecode::Decode(type, divider, raw, v))
        return;
    LastMeasuredValue = v;

    if (!OpenErrors.isEmpty()) {
        if (notify) {
            if (AlarmNotificationEmail) {
                AlarmCode = 0;
                startTimer(AlarmEmailTimer);
            }
            if (AlarmNotificationSMS) {
                AlarmCode = 0;
                startTimer(AlarmSmsTimer);
            }
        }
        TheDatabase.CloseErrorsUpTo(ChannelIdx, QDateTime::currentDateTime());
        OpenErrors.clear();
    }

    if (notify && panelShows(this, ChannelPanelView::Page::Params))
        TheModelServices.ChanOptions->SetLastRequest(DateTimeShowText(LastRequestTime));

    if (SaveToDB) {
        // A value that was not stored leaves the time of the last one that was.
        if (TheDatabase.AddLogValue(ChannelIdx, LastRequestTime, LastMeasuredValue) == 1)
            LastSaveToDB = LastRequestTime;
        if (notify && panelShows(this, ChannelPanelView::Page::ChData)) {
            CloseQuery();
            // Only the key and a generated time go into the text, the time in a form the
            // database parses whatever the user's locale.
            SetQueryText(QStringLiteral("SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID=") + QString::number(ChannelIdx)
                         + QStringLiteral(" AND LOG_TIME >='")
                         + QDateTime::currentDateTime().addMSecs(qint64(-HistorySpan() * 86400000.0)).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                         + QStringLiteral("' ORDER BY LOG_TIME DESC"));
            OpenHistoryQuery();
        } else if (notify && panelShows(this, ChannelPanelView::Page::Params)) {
            TheModelServices.ChanOptions->SetLastSaveToDB(DateTimeShowText(LastSaveToDB));
        }
    }

    if (!notify)
        return;

    auto rangeAlarm = [&](int alarm, const char *key, const char *def, float limit) {
        SetState(3);
        StatusText = QStringLiteral(" ") + LangText(QStringLiteral("ZarviKlac"), QString::fromLatin1(key), QString::fromUtf8(def))
                     + QStringLiteral(" (") + GeneralFloatText(v) + QLatin1Char(' ') + MeasureUnit + QLatin1Char(')');
        if (Node && HasMonitorRow())
            TheModelServices.Monitor->ShowValue(MonitorRow, GeneralFloatText(v), kRed, QDateTime::currentDateTime(),
                                                GeneralFloatText(v));
        if (AlarmCode != alarm) {
            if (AlarmNotificationEmail) {
                AlarmCode = alarm;
                startTimer(AlarmEmailTimer);
            }
            if (AlarmNotificationSMS) {
                AlarmCode = alarm;
                startTimer(AlarmSmsTimer);
            }
        }
        if (AlarmNotificationSound) {
            AlarmCode = alarm;
            startTimer(AlarmSoundTimer);
        }
        if (SaveToDB)
            TheDatabase.AddError(ChannelIdx, uint16_t(alarm), QDateTime::currentDateTime(), limit);
    };

    if (v > WorkingRangeHi) {
        rangeAlarm(32764, "MsgHiEdgeAlarm", "Выход за верхнюю границу", WorkingRangeHi);
    } else if (v < WorkingRangeLo) {
        rangeAlarm(32763, "MsgLoEdgeAlarm", "Выход за нижнюю границу", WorkingRangeLo);
    } else {
        if (AlarmCode == 32763 || AlarmCode == 32764) {
            if (AlarmNotificationEmail) {
                AlarmCode = 0;
                startTimer(AlarmEmailTimer);
            }
            if (AlarmNotificationSMS) {
                AlarmCode = 0;
                startTimer(AlarmSmsTimer);
            }
        }
        SetState(1);
        QString t;
        if (MeasureUnitDscr == QStringLiteral("Состояние") || MeasureUnitDscr == QStringLiteral("Стан")
            || MeasureUnitDscr == QLatin1String("State")) {
            if (v == double(Accuracy))
                t = QStringLiteral("On");
            else if (v == double(Digitization))
                t = QStringLiteral("Off");
            else
                t = QStringLiteral("-");
        } else {
            t = GeneralFloatText(v);
        }
        if (Node && HasMonitorRow())
            TheModelServices.Monitor->ShowValue(MonitorRow, t, MonitorValueColor, QDateTime::currentDateTime(), t);
        StatusText = MeasureUnitDscr.isEmpty()
                         ? QStringLiteral(": ") + t + QLatin1Char(' ') + MeasureUnit
                         : QStringLiteral(" ") + MeasureUnitDscr + QStringLiteral(": ") + t + QLatin1Char(' ') + MeasureUnit;
    }

    if (Series)
        Series->AddPoint(LastRequestTime, v);
    UpdateChartWindow();

    if (Node) {
        if (Device && Device->ConnectionKind == 4) {
            Node->SetText(Device->MassRequest ? Name + StatusText
                                              : Name + kStatusSeparator + QString::number(RequestInterval) + kStatusSeparator
                                                    + StatusText);
        } else {
            Node->SetText(Name + kStatusSeparator + StatusText);
        }
    }
}
