#pragma once

// Deletions of measured data for the database maintenance, on an attachment of their own,
// so that they can run on a thread of their own beside the process-wide Database object.
// They delete oldest first in batches of at most about 50 000 rows, each batch a span of
// time committed whole: after a batch the database holds what a clean-up to the end of
// that span leaves. The watch is asked before each batch (an empty line); returning false
// gives the deletion up there, with the error "cancelled" and the batches done so far
// committed. Times are bound, never formatted into a statement.

#include "core/fb/FbLayer.h"

#include <QDateTime>
#include <QString>

#include <vector>

// Deletes the LOG rows measured before t and the ERRORS_LOG intervals that ended before
// it; open intervals stay. *deleted (optional) gets the LOG rows deleted and *upTo
// (optional, local time) the time before which they are all gone, also when it stops
// partway (given up, or a later batch failed): those of the committed batches; *upTo
// stays invalid when no batch was committed.
bool DeleteMeasurementsBefore(const FbConnectParams &db, const QDateTime &t, QString *error, int64_t *deleted = nullptr,
                              const FbServiceWatch &watch = {}, QDateTime *upTo = nullptr);
// Deletes every domain (their devices, channels, values and intervals go with them) and
// every error interval; devices of the root domain stay. The values of the domains'
// channels and the ended intervals go first in batches; the domains and what is left go
// in one last transaction. Stopped before that, the domains stay with fewer values:
// *deleted and *upTo (optional) say which, as for DeleteMeasurementsBefore.
bool DeleteAllMeasurements(const FbConnectParams &db, QString *error, const FbServiceWatch &watch = {},
                           int64_t *deleted = nullptr, QDateTime *upTo = nullptr);

class WorkControl;

// What a deletion from the tree takes from the measurement database: a domain or a device
// with everything under it (Key), or the values and error intervals of channels (Channels).
struct TreeRowsDeletion {
    enum class Kind { Domain, Device, ChannelData };
    Kind What = Kind::Device;
    int Key = 0;
    std::vector<int> Channels;
};

// Runs a deletion from the tree on an attachment of its own, in one transaction committed
// whole or not at all: the values go channel by channel in spans of at most about 50 000
// rows (asking control between them), then the error intervals and the row itself. Given
// up (control asked to, which also stops the statement under way), it fails with the error
// "cancelled" and its transaction rolls back: nothing of it is committed. A row already
// gone is no failure.
bool DeleteTreeRows(const FbConnectParams &db, const TreeRowsDeletion &what, WorkControl &control, QString *error);

// Tests only: while on, a deletion from the tree waits inside its transaction, after its
// values went and before its row goes, until it is given up or this is turned off.
// TreeRowsDeletionHeld tells that one waits there.
void HoldTreeRowsDeletionsForTests(bool on);
bool TreeRowsDeletionHeld();
