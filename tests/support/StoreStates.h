#pragma once

// What a channel's stores change and a store batch that is not committed gives back
// (Database::KeepForRollback): its open error intervals and the time of its last stored
// value, comparable and printable for the tests.

#include "core/ZarviKlac.h"

#include <QDateTime>
#include <QStringList>

#include <ostream>

struct ChannelStoreState {
    QStringList Errors;
    Alarm::RangeOpen Range = Alarm::RangeOpen::Unknown;
    QDateTime Saved;

    static ChannelStoreState Of(const KlChannel &ch) { return {ch.OpenErrors, ch.OpenRange, ch.LastSaveToDB}; }
    void SetOn(KlChannel &ch) const
    {
        ch.OpenErrors = Errors;
        ch.OpenRange = Range;
        ch.LastSaveToDB = Saved;
    }
    bool operator==(const ChannelStoreState &o) const
    {
        return Errors == o.Errors && Range == o.Range && Saved == o.Saved && Saved.timeSpec() == o.Saved.timeSpec();
    }
};

inline void PrintTo(const ChannelStoreState &s, std::ostream *os)
{
    *os << "errors [" << s.Errors.join(QLatin1Char(',')).toStdString() << "], range " << int(s.Range) << ", saved "
        << s.Saved.toString(Qt::ISODateWithMs).toStdString() << " (spec " << int(s.Saved.timeSpec()) << ")";
}
