#pragma once

// Deletions of measured data for the database maintenance and the tree, on an attachment
// of their own, so that they can run on a thread of their own beside the process-wide
// Database object. They delete oldest first in spans of at most about 50 000 rows; the
// maintenance's deletions commit each span whole: after a span the database holds what a
// clean-up to the end of that span leaves. The watch is asked before each span (an empty
// line); returning false gives the deletion up there, with the error "cancelled" and the
// spans done so far committed. A statement that meets a change another transaction made
// meanwhile (the store writer's) is run again; none of that is a failure. Times are
// bound, never formatted into a statement.

#include "core/MaintenanceQueue.h"
#include "core/fb/FbLayer.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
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

// What a deletion from the tree takes from the measurement database: a domain or a device
// with everything under it (Key), or the values and error intervals of channels (Channels)
// as they were when the deletion began (Before, local time).
struct TreeRowsDeletion {
    enum class Kind { Domain, Device, ChannelData };
    Kind What = Kind::Device;
    int Key = 0;
    std::vector<int> Channels;
    QDateTime Before;
};

// Runs a deletion from the tree on an attachment of its own, in one transaction committed
// whole or not at all: the values go channel by channel in spans of at most about 50 000
// rows (asking control between them), then the error intervals and the row itself. A
// domain or a device takes all of its channels' rows. Of channels whose polling goes on
// (ChannelData) only the values measured before the second of Before go, and the
// intervals that had ended by then: those stored since, and an interval still open then,
// stay. Given up (control asked to, which also stops the statement under way), it fails
// with the error "cancelled" and its transaction rolls back: nothing of it is committed;
// a give-up that comes once its statements are done no longer stops its commit. A row
// already gone is no failure. *channels (optional): those of a domain or a device that
// went.
bool DeleteTreeRows(const FbConnectParams &db, const TreeRowsDeletion &what, WorkControl &control, QString *error,
                    std::vector<int> *channels = nullptr);

// Runs a deletion from the tree on the queue, beside its owner's thread (the caller's):
// what was handed over to the store writer until now is stored first (the deletion takes
// it along, and it does not come back under the rows' keys), then DeleteTreeRows. done runs
// on the owner's thread with the outcome and the error; a domain or a device is to leave
// the model there, and what was stored under its channels until then (answers under way,
// an import running on) goes after it, on the queue. What the end of the program keeps
// from it (done dropped), the log says, named as named says: a deletion not begun, one
// given up, one committed as the program ended.
std::shared_ptr<MaintenanceQueue::Job> SubmitTreeDeletion(MaintenanceQueue &queue, const QString &title,
                                                          const TreeRowsDeletion &what, const QString &named,
                                                          std::function<void(bool ok, const QString &error)> done);

// A deletion of that domain or device (Key) was submitted and has not reached its end:
// its rows may go any moment, with whatever was put under them meanwhile. Nothing is to
// be moved or added under it. Kept by key, so a rebuilt model still sees it.
bool TreeRowsDeletionUnderWay(TreeRowsDeletion::Kind what, int key);

// Tests only: while on, a deletion from the tree waits inside its transaction, after its
// values went and before its row goes, until it is given up or this is turned off.
// TreeRowsDeletionHeld tells that one waits there.
void HoldTreeRowsDeletionsForTests(bool on);
// The same just before its commit, once nothing can give it up any more: given up (the end
// of the program) it commits all the same, as a commit under way when the end came.
void HoldTreeRowsCommitsForTests(bool on);
bool TreeRowsDeletionHeld();
