#pragma once

// Deletions of measured data for the database maintenance, each in one transaction of
// an attachment of its own, so that they can run on a thread of their own beside the
// process-wide Database object: all of a deletion or nothing. The time is bound, never
// formatted into the statement.

#include "core/fb/FbLayer.h"

#include <QDateTime>
#include <QString>

// Deletes the LOG rows measured before t and the ERRORS_LOG intervals that ended before
// it; open intervals stay. *deleted (optional) gets the LOG rows deleted.
bool DeleteMeasurementsBefore(const FbConnectParams &db, const QDateTime &t, QString *error, int64_t *deleted = nullptr);
// Deletes every domain (their devices, channels, values and intervals go with them) and
// every error interval; devices of the root domain stay.
bool DeleteAllMeasurements(const FbConnectParams &db, QString *error);
