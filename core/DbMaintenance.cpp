#include "core/DbMaintenance.h"
#include "core/MaintenanceQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Rows a batch deletes at most, rows of one time aside: a give-up waits for no more.
constexpr int kBatchRows = 50000;

// Rows of a table deleted by a time column, narrowed by filter ("" or "AND ...").
struct Target {
    const char *table;
    const char *column;
    const char *filter;
    bool counted;  // its rows are the ones reported deleted
};

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// "col >= ?" and, with an end, "AND col < ?", then the filter.
QString span(const Target &t, bool bounded)
{
    return QStringLiteral("%1 >= ? %2 %3")
        .arg(QLatin1String(t.column), bounded ? QStringLiteral("AND %1 < ?").arg(QLatin1String(t.column)) : QString(),
             QLatin1String(t.filter));
}

FbParams spanParams(const QDateTime &lo, const QDateTime &hi)
{
    return hi.isValid() ? FbParams{lo, hi} : FbParams{lo};
}

// Deletes the targets' rows from the oldest up to end (a wall-clock time; invalid: all),
// one committed batch after another, the watch asked before each. *upTo: the local time
// before which the committed batches deleted everything.
bool deleteOldestFirst(FbAttachment &att, const std::vector<Target> &targets, const QDateTime &end,
                       const FbServiceWatch &watch, QString *error, int64_t *deleted, QDateTime *upTo)
{
    QDateTime lo;
    {
        FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
        for (const Target &t : targets) {
            FbStatement q(&att, &tr);
            const QString sql = QStringLiteral("SELECT MIN(%1) FROM %2 WHERE %1 IS NOT NULL %3")
                                    .arg(QLatin1String(t.column), QLatin1String(t.table), QLatin1String(t.filter));
            if (!q.Query(sql) || !q.Fetch())
                return fail(error, q.LastError());
            const QDateTime oldest = q.AsDateTime(0);
            if (oldest.isValid() && (!lo.isValid() || oldest < lo))
                lo = oldest;
        }
        tr.Commit();
    }
    while (lo.isValid() && (!end.isValid() || lo < end)) {
        if (watch && !watch(QString()))
            return fail(error, QStringLiteral("cancelled"));
        FbTransaction tr(&att, FbTransaction::Kind::ConcurrencyWrite);
        // The batch ends at the time of the row after the first kBatchRows of any target.
        QDateTime hi = end;
        for (const Target &t : targets) {
            FbStatement q(&att, &tr);
            const QString sql = QStringLiteral("SELECT FIRST 1 SKIP %1 %2 FROM %3 WHERE %4 ORDER BY %2")
                                    .arg(kBatchRows)
                                    .arg(QLatin1String(t.column), QLatin1String(t.table), span(t, end.isValid()));
            if (!q.Query(sql, spanParams(lo, end)))
                return fail(error, q.LastError());
            if (q.Fetch()) {
                // Ties of the first time all go in this batch.
                const QDateTime next = std::max(q.AsDateTime(0), lo.addMSecs(1));
                if (!hi.isValid() || next < hi)
                    hi = next;
            }
        }
        int64_t rows = 0;
        for (const Target &t : targets) {
            FbStatement q(&att, &tr);
            const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2").arg(QLatin1String(t.table), span(t, hi.isValid()));
            if (!q.Exec(sql, spanParams(lo, hi)))
                return fail(error, q.LastError());
            if (t.counted)
                rows += q.AffectedRows();
        }
        if (!tr.Commit())
            return fail(error, tr.LastError());
        if (deleted)
            *deleted += rows;
        if (upTo)
            *upTo = FbLocalTime(hi);
        if (!hi.isValid())
            break;  // that batch took the rest
        lo = hi;
    }
    return true;
}

bool attach(FbAttachment &att, const FbConnectParams &db, QString *error)
{
    return att.Open(db) || fail(error, att.LastError());
}

}  // namespace

bool DeleteMeasurementsBefore(const FbConnectParams &db, const QDateTime &t, QString *error, int64_t *deleted,
                              const FbServiceWatch &watch, QDateTime *upTo)
{
    if (deleted)
        *deleted = 0;
    if (upTo)
        *upTo = QDateTime();
    if (!t.isValid())
        return fail(error, QStringLiteral("no valid date"));
    FbAttachment att;
    if (!attach(att, db, error))
        return false;
    const std::vector<Target> targets = {{"LOG", "LOG_TIME", "", true}, {"ERRORS_LOG", "ERR_END", "", false}};
    if (!deleteOldestFirst(att, targets, FbWallClock(t), watch, error, deleted, upTo))
        return false;
    att.Close();
    return true;
}

bool DeleteAllMeasurements(const FbConnectParams &db, QString *error, const FbServiceWatch &watch, int64_t *deleted,
                           QDateTime *upTo)
{
    if (deleted)
        *deleted = 0;
    if (upTo)
        *upTo = QDateTime();
    FbAttachment att;
    if (!attach(att, db, error))
        return false;
    // The values the domains take with them; the root domain's devices keep theirs.
    const std::vector<Target> targets = {
        {"LOG", "LOG_TIME",
         "AND CHANNEL_ID IN (SELECT C.CHANNEL_IDX FROM CHANNELS C JOIN DEVICE D ON D.DEVICE_IDX = C.DEVICE_ID "
         "JOIN DOMAINS M ON M.DOMAIN_IDX = D.DOMAIN_ID)",
         true},
        {"ERRORS_LOG", "ERR_END", "", false}};
    if (!deleteOldestFirst(att, targets, QDateTime(), watch, error, deleted, upTo))
        return false;
    if (watch && !watch(QString()))
        return fail(error, QStringLiteral("cancelled"));
    FbTransaction tr(&att, FbTransaction::Kind::ConcurrencyWrite);
    for (const char *sql : {"DELETE FROM DOMAINS", "DELETE FROM ERRORS_LOG"}) {
        FbStatement q(&att, &tr);
        if (!q.Exec(QString::fromLatin1(sql)))
            return fail(error, q.LastError());
    }
    if (!tr.Commit())
        return fail(error, tr.LastError());
    att.Close();
    return true;
}

namespace {

struct TreeDeletionHold {
    std::mutex lock;
    std::condition_variable cv;
    bool on = false;
    std::atomic<bool> held{false};
};

TreeDeletionHold &treeDeletionHold()
{
    static TreeDeletionHold h;
    return h;
}

// The tests' hold: waits while it is on and the work is not given up.
void holdForTests(WorkControl &control)
{
    TreeDeletionHold &h = treeDeletionHold();
    std::unique_lock<std::mutex> g(h.lock);
    if (!h.on)
        return;
    h.held = true;
    while (h.on && !control.GiveUp())
        h.cv.wait_for(g, std::chrono::milliseconds(20));  // a give-up raises only its flag
    h.held = false;
}

// Deletes one channel's values in spans of the oldest kBatchRows at most, inside tr.
bool deleteChannelValues(FbAttachment &att, FbTransaction &tr, int channel, WorkControl &control, QString *error)
{
    QDateTime lo;
    {
        FbStatement q(&att, &tr);
        if (!q.Query(QStringLiteral("SELECT MIN(LOG_TIME) FROM LOG WHERE CHANNEL_ID = ?"), {int32_t(channel)}) || !q.Fetch())
            return fail(error, q.LastError());
        lo = q.AsDateTime(0);
    }
    while (lo.isValid()) {
        if (!control.Progress())
            return fail(error, QStringLiteral("cancelled"));
        QDateTime hi;
        {
            FbStatement q(&att, &tr);
            if (!q.Query(QStringLiteral("SELECT FIRST 1 SKIP %1 LOG_TIME FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME >= ? "
                                        "ORDER BY CHANNEL_ID, LOG_TIME")
                             .arg(kBatchRows),
                         {int32_t(channel), lo}))
                return fail(error, q.LastError());
            if (q.Fetch())
                hi = std::max(q.AsDateTime(0), lo.addMSecs(1));  // ties of the first time go together
        }
        FbStatement q(&att, &tr);
        const bool ok = hi.isValid()
                            ? q.Exec(QStringLiteral("DELETE FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME >= ? AND LOG_TIME < ?"),
                                     {int32_t(channel), lo, hi})
                            : q.Exec(QStringLiteral("DELETE FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME >= ?"),
                                     {int32_t(channel), lo});
        if (!ok)
            return fail(error, control.GiveUp() ? QStringLiteral("cancelled") : q.LastError());
        lo = hi;
    }
    return true;
}

bool deleteTreeRows(FbAttachment &att, const TreeRowsDeletion &what, WorkControl &control, QString *error)
{
    using Kind = TreeRowsDeletion::Kind;
    const auto stopped = [&](const FbStatement &q) {
        return fail(error, control.GiveUp() ? QStringLiteral("cancelled") : q.LastError());
    };
    FbTransaction tr(&att, FbTransaction::Kind::ConcurrencyWrite);
    std::vector<int> channels = what.Channels;
    if (what.What != Kind::ChannelData) {
        FbStatement q(&att, &tr);
        const QString sql = what.What == Kind::Device
                                ? QStringLiteral("SELECT CHANNEL_IDX FROM CHANNELS WHERE DEVICE_ID = ?")
                                : QStringLiteral("SELECT C.CHANNEL_IDX FROM CHANNELS C JOIN DEVICE D ON D.DEVICE_IDX = "
                                                 "C.DEVICE_ID WHERE D.DOMAIN_ID = ?");
        if (!q.Query(sql, {int32_t(what.Key)}))
            return stopped(q);
        while (q.Fetch())
            channels.push_back(q.AsInt(0));
    }
    // The values first, in spans: a statement stopped by a give-up undoes one span only.
    for (int channel : channels)
        if (!deleteChannelValues(att, tr, channel, control, error))
            return false;
    holdForTests(control);
    if (!control.Progress())
        return fail(error, QStringLiteral("cancelled"));
    // The intervals last, just before the commit: the store writer closing one of them
    // meanwhile waits for this transaction.
    for (int channel : channels) {
        FbStatement q(&att, &tr);
        if (!q.Exec(QStringLiteral("DELETE FROM ERRORS_LOG WHERE CHANNEL_ID = ?"), {int32_t(channel)}))
            return stopped(q);
    }
    if (what.What != Kind::ChannelData) {
        FbStatement q(&att, &tr);
        const QString sql = what.What == Kind::Device ? QStringLiteral("DELETE FROM DEVICE WHERE DEVICE_IDX = ?")
                                                      : QStringLiteral("DELETE FROM DOMAINS WHERE DOMAIN_IDX = ?");
        if (!q.Exec(sql, {int32_t(what.Key)}))
            return stopped(q);
    }
    if (control.GiveUp())
        return fail(error, QStringLiteral("cancelled"));
    if (!tr.Commit())
        return fail(error, tr.LastError());
    // Answers already under way when its polling stopped may have stored values under the
    // channels meanwhile, after this transaction began: they go too. Not done is no failure.
    if (what.What != Kind::ChannelData && !channels.empty() && !control.GiveUp()) {
        FbTransaction late(&att, FbTransaction::Kind::ReadCommittedWrite);
        bool ok = true;
        for (int channel : channels)
            for (const char *sql : {"DELETE FROM LOG WHERE CHANNEL_ID = ?", "DELETE FROM ERRORS_LOG WHERE CHANNEL_ID = ?"}) {
                FbStatement q(&att, &late);
                ok = ok && q.Exec(QString::fromLatin1(sql), {int32_t(channel)});
            }
        if (ok)
            late.Commit();
    }
    return true;
}

}  // namespace

bool DeleteTreeRows(const FbConnectParams &db, const TreeRowsDeletion &what, WorkControl &control, QString *error)
{
    FbAttachment att;
    if (!attach(att, db, error))
        return false;
    // The end of the program stops the statement under way; the rest is not begun.
    control.OnGiveUp([&att] { att.Cancel(); });
    const bool ok = deleteTreeRows(att, what, control, error);
    control.OnGiveUp(nullptr);
    att.Close();
    return ok;
}

void HoldTreeRowsDeletionsForTests(bool on)
{
    TreeDeletionHold &h = treeDeletionHold();
    std::lock_guard<std::mutex> g(h.lock);
    h.on = on;
    h.cv.notify_all();
}

bool TreeRowsDeletionHeld() { return treeDeletionHold().held.load(); }
