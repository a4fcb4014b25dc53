#include "core/StoreValue.h"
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

namespace RegisterDecode {

namespace {
uint16_t swapBytes(uint16_t v) { return uint16_t((v << 8) | (v >> 8)); }
}  // namespace

uint64_t Assemble(int storedType, bool orderHi, bool formatIntel, const uint16_t *w)
{
    if (storedType == RegDouble) {
        if (!orderHi)
            return (uint64_t(w[0]) << 48) | (uint64_t(w[1]) << 32) | (uint64_t(w[2]) << 16) | w[3];
        return (uint64_t(w[3]) << 48) | (uint64_t(w[2]) << 32) | (uint64_t(w[1]) << 16) | w[0];
    }
    if (storedType == RegInt32 || storedType == RegUInt32 || storedType == RegFloat) {
        uint16_t a = w[0], b = w[1];
        if (formatIntel) {
            a = swapBytes(a);
            b = swapBytes(b);
        }
        return orderHi ? (uint64_t(b) << 16) | a : (uint64_t(a) << 16) | b;
    }
    return w[0];
}

bool CandidateCode(int storedType, uint64_t raw, int &code)
{
    const uint16_t low = uint16_t(raw & 0xFFFF);
    if (storedType == RegInt16) {
        const int16_t s = int16_t(low);
        if (s < 0x7FF0 || s > 0x7FFA)
            return false;
    }
    code = low & 0x7FFF;
    return true;
}

bool RoundHalfAway(long double x, int n, double &out)
{
    if (!std::isfinite(x))
        return false;
    const long double f = std::pow(10.0L, -n);
    const long double r = x >= 0 ? std::trunc(x / f + 0.5L) * f : std::trunc(x / f - 0.5L) * f;
    if (!std::isfinite(r))
        return false;
    out = double(r);
    return true;
}

bool Decode(int storedType, double divider, uint64_t raw, double &value)
{
    const double d = divider < 1 ? 1.0 : divider;
    switch (storedType) {
    case RegInt16:
        value = int16_t(uint16_t(raw)) / d;
        return true;
    case RegInt32:
        value = int32_t(uint32_t(raw)) / d;
        return true;
    case RegUInt32:
        value = uint32_t(raw) / d;
        return true;
    case RegFloat: {
        const uint32_t bits = uint32_t(raw);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return RoundHalfAway(f, int(std::trunc(d)), value);
    }
    case RegDouble: {
        double x;
        std::memcpy(&x, &raw, sizeof x);
        return RoundHalfAway(x, int(std::trunc(d)), value);
    }
    default:
        value = uint16_t(raw) / d;
        return true;
    }
}

}  // namespace RegisterDecode

QString GeneralFloatText(double v)
{
    QLocale loc;
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    return loc.toString(v, 'g', 15);
}

QString DateTimeShowText(const QDateTime &t)
{
    const QLocale loc;
    return loc.toString(t.date(), QLocale::ShortFormat) + QLatin1Char(' ') + loc.toString(t.time(), QLocale::LongFormat);
}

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

void startTimer(const std::unique_ptr<QTimer> &t)
{
    if (t)
        t->start();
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
        TheDatabase.AddLogValue(ChannelIdx, LastRequestTime, LastMeasuredValue);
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
