#pragma once

#include <QDateTime>

// One row of a channel's history or error query.
struct HistoryRow {
    QDateTime Time;
    double Value = 0;
};
