#pragma once

// The next date from today on whose wall-clock times the local zone repeats (its clock put
// back); invalid when none comes within a year. The import keeps what it carries of a
// repeated hour across a restart only while the hour is not long past, so the tests of a
// restart between its two passes write the coming one.

#include "comm/LoggerFile.h"

#include <QDate>

inline QDate NextRepeatedDate()
{
    const QDate today = QDate::currentDate();
    qint64 start = 0, end = 0;
    for (int i = 0; i <= 400; ++i)
        if (LocalRepeatedSpan(today.addDays(i), start, end))
            return today.addDays(i);
    return {};
}
