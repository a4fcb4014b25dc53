#pragma once

#include <QDateTime>

// One row of a channel's history query.
struct HistoryRow {
    QDateTime Time;
    double Value = 0;
};
