#include "core/DbMaintenance.h"
#include "core/Db.h"
#include "core/SysVars.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Rows a batch deletes at most, rows of one time aside: a give-up waits for no more.
constexpr int kBatchRows = 50000;

// Rows of a table deleted by a time column: of one channel (channel > 0, along the index
// by channel and time), or narrowed by filter ("" or "AND ...").
struct Target {
    const char *table;
    const char *column;
    const char *filter = "";
    int channel = 0;
    bool counted = true;  // its rows are the ones reported deleted
};

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// "[CHANNEL_ID = ? AND] col >= ? [AND col < ?] filter", the span from lo (to hi when valid).
QString span(const Target &t, bool bounded)
{
    return QStringLiteral("%1%2 >= ? %3 %4")
        .arg(t.channel > 0 ? QStringLiteral("CHANNEL_ID = ? AND ") : QString(), QLatin1String(t.column),
             bounded ? QStringLiteral("AND %1 < ?").arg(QLatin1String(t.column)) : QString(), QLatin1String(t.filter));
}

FbParams spanParams(const Target &t, const QDateTime &lo, const QDateTime &hi)
{
    FbParams p;
    if (t.channel > 0)
        p.push_back(int32_t(t.channel));
    p.push_back(lo);
    if (hi.isValid())
        p.push_back(hi);
    return p;
}

QString order(const Target &t)
{
    return t.channel > 0 ? QStringLiteral("CHANNEL_ID, %1").arg(QLatin1String(t.column)) : QLatin1String(t.column);
}

// Runs a deletion again while it clashes with a change of another transaction (the store
// writer closing an interval, another station): read committed, the next run sees that
// change committed. The watch is asked between the runs; false gives it up.
bool execMeeting(FbStatement &q, const QString &sql, const FbParams &params, const FbServiceWatch &watch)
{
    for (int pauseMs = 10;; pauseMs = std::min(pauseMs * 2, 500)) {
        if (q.Exec(sql, params))
            return true;
        if (!q.Conflicted() || (watch && !watch(QString())))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

// The one walk of every deletion: the targets' rows from the oldest up to end (a
// wall-clock time; invalid: all), in spans that end at the time of the row after the first
// kBatchRows of any target, the watch asked before each. Inside within (a transaction the
// caller commits), or each span in a read-committed transaction of its own committed at
// once; then *upTo is the local time before which the committed spans deleted everything.
// *deleted adds the counted targets' rows. A statement the give-up stopped fails with
// "cancelled".
bool deleteOldestFirst(FbAttachment &att, FbTransaction *within, const std::vector<Target> &targets, const QDateTime &end,
                       const FbServiceWatch &watch, QString *error, int64_t *deleted = nullptr, QDateTime *upTo = nullptr)
{
    const auto failed = [&](const FbStatement &q) {
        return fail(error, watch && !watch(QString()) ? QStringLiteral("cancelled") : q.LastError());
    };
    QDateTime lo;
    {
        FbTransaction read(&att, FbTransaction::Kind::ReadCommittedRead);
        FbTransaction &tr = within ? *within : read;
        for (const Target &t : targets) {
            FbStatement q(&att, &tr);
            const QString sql = QStringLiteral("SELECT MIN(%1) FROM %2 WHERE %3%1 IS NOT NULL %4")
                                    .arg(QLatin1String(t.column), QLatin1String(t.table),
                                         t.channel > 0 ? QStringLiteral("CHANNEL_ID = ? AND ") : QString(),
                                         QLatin1String(t.filter));
            if (!q.Query(sql, t.channel > 0 ? FbParams{int32_t(t.channel)} : FbParams{}) || !q.Fetch())
                return failed(q);
            const QDateTime oldest = q.AsDateTime(0);
            if (oldest.isValid() && (!lo.isValid() || oldest < lo))
                lo = oldest;
        }
        if (!within)
            read.Commit();
    }
    while (lo.isValid() && (!end.isValid() || lo < end)) {
        if (watch && !watch(QString()))
            return fail(error, QStringLiteral("cancelled"));
        FbTransaction own(&att, FbTransaction::Kind::ReadCommittedWrite);
        FbTransaction &tr = within ? *within : own;
        QDateTime hi = end;
        for (const Target &t : targets) {
            FbStatement q(&att, &tr);
            const QString sql = QStringLiteral("SELECT FIRST 1 SKIP %1 %2 FROM %3 WHERE %4 ORDER BY %5")
                                    .arg(kBatchRows)
                                    .arg(QLatin1String(t.column), QLatin1String(t.table), span(t, end.isValid()), order(t));
            if (!q.Query(sql, spanParams(t, lo, end)))
                return failed(q);
            if (q.Fetch()) {
                // Ties of the first time all go in this span.
                const QDateTime next = std::max(q.AsDateTime(0), lo.addMSecs(1));
                if (!hi.isValid() || next < hi)
                    hi = next;
            } else if (!q.LastError().isEmpty()) {
                return failed(q);
            }
        }
        int64_t rows = 0;
        for (const Target &t : targets) {
            FbStatement q(&att, &tr);
            const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2").arg(QLatin1String(t.table), span(t, hi.isValid()));
            if (!execMeeting(q, sql, spanParams(t, lo, hi), watch))
                return failed(q);
            if (t.counted)
                rows += q.AffectedRows();
        }
        if (!within && !own.Commit())
            return fail(error, own.LastError());
        if (deleted)
            *deleted += rows;
        if (upTo && !within)
            *upTo = FbLocalTime(hi);
        if (!hi.isValid())
            break;  // that span took the rest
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
    const std::vector<Target> targets = {{"LOG", "LOG_TIME"}, {"ERRORS_LOG", "ERR_END", "", 0, false}};
    if (!deleteOldestFirst(att, nullptr, targets, FbWallClock(t), watch, error, deleted, upTo))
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
         "JOIN DOMAINS M ON M.DOMAIN_IDX = D.DOMAIN_ID)"},
        {"ERRORS_LOG", "ERR_END", "", 0, false}};
    if (!deleteOldestFirst(att, nullptr, targets, QDateTime(), watch, error, deleted, upTo))
        return false;
    if (watch && !watch(QString()))
        return fail(error, QStringLiteral("cancelled"));
    FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedWrite);
    for (const char *sql : {"DELETE FROM DOMAINS", "DELETE FROM ERRORS_LOG"}) {
        FbStatement q(&att, &tr);
        if (!execMeeting(q, QString::fromLatin1(sql), {}, watch))
            return fail(error, watch && !watch(QString()) ? QStringLiteral("cancelled") : q.LastError());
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
    bool on = false;        // before the intervals
    bool commits = false;   // before the commit
    std::atomic<bool> held{false};
};

TreeDeletionHold &treeDeletionHold()
{
    static TreeDeletionHold h;
    return h;
}

// The domains and devices whose deletion was submitted and has not ended, by kind and key
// (a key twice while two deletions of it are under way).
struct TreeDeletionsUnderWay {
    std::mutex lock;
    std::multiset<std::pair<TreeRowsDeletion::Kind, int>> keys;
};

TreeDeletionsUnderWay &treeDeletionsUnderWay()
{
    static TreeDeletionsUnderWay u;
    return u;
}

// Registers the deletion until the returned mark is let go (nothing for measurements).
std::shared_ptr<void> markUnderWay(const TreeRowsDeletion &what)
{
    if (what.What == TreeRowsDeletion::Kind::ChannelData)
        return {};
    const auto key = std::make_pair(what.What, what.Key);
    {
        TreeDeletionsUnderWay &u = treeDeletionsUnderWay();
        const std::lock_guard<std::mutex> g(u.lock);
        u.keys.insert(key);
    }
    return std::shared_ptr<void>(nullptr, [key](void *) {
        TreeDeletionsUnderWay &u = treeDeletionsUnderWay();
        const std::lock_guard<std::mutex> g(u.lock);
        if (const auto it = u.keys.find(key); it != u.keys.end())
            u.keys.erase(it);
    });
}

// The tests' holds: wait while on and the work is not given up.
void holdForTests(WorkControl &control, bool TreeDeletionHold::*which)
{
    TreeDeletionHold &h = treeDeletionHold();
    std::unique_lock<std::mutex> g(h.lock);
    if (!(h.*which))
        return;
    h.held = true;
    while (h.*which && !control.GiveUp())
        h.cv.wait_for(g, std::chrono::milliseconds(20));  // a give-up raises only its flag
    h.held = false;
}

// Whole seconds, as the values' times are stored: a value polled in the second the
// deletion began stays.
QDateTime storedSecond(const QDateTime &t)
{
    const QDateTime w = FbWallClock(t);
    return QDateTime(w.date(), QTime(w.time().hour(), w.time().minute(), w.time().second()), Qt::UTC);
}

bool deleteTreeRows(FbAttachment &att, const TreeRowsDeletion &what, WorkControl &control, QString *error,
                    std::vector<int> *gone)
{
    using Kind = TreeRowsDeletion::Kind;
    const FbServiceWatch watch = control.Watch();
    const auto stopped = [&](const FbStatement &q) {
        return fail(error, control.GiveUp() ? QStringLiteral("cancelled") : q.LastError());
    };
    // Read committed, so that a change the store writer committed meanwhile (an interval
    // closed by the polling that goes on) is no conflict; one under way is waited for and
    // the statement run again.
    FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedWrite);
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
    // A channel's measurements go up to the moment the deletion began: its polling goes on,
    // and what it stores from then on stays. A domain or a device takes all of them.
    const QDateTime before = what.What != Kind::ChannelData ? QDateTime()
                             : storedSecond(what.Before.isValid() ? what.Before : QDateTime::currentDateTime());
    // The values first, in spans: a statement stopped by a give-up undoes one span only.
    for (int channel : channels)
        if (!deleteOldestFirst(att, &tr, {{"LOG", "LOG_TIME", "", channel}}, before, watch, error))
            return false;
    holdForTests(control, &TreeDeletionHold::on);
    if (!control.Progress())
        return fail(error, QStringLiteral("cancelled"));
    // Of a channel's intervals those that had ended when it began go; one still open then
    // is the polling's, which closes it later, and stays.
    for (int channel : channels) {
        FbStatement q(&att, &tr);
        const bool ok = before.isValid()
                            ? execMeeting(q, QStringLiteral("DELETE FROM ERRORS_LOG WHERE CHANNEL_ID = ? AND ERR_END < ?"),
                                          {int32_t(channel), before}, watch)
                            : execMeeting(q, QStringLiteral("DELETE FROM ERRORS_LOG WHERE CHANNEL_ID = ?"), {int32_t(channel)},
                                          watch);
        if (!ok)
            return stopped(q);
    }
    if (what.What != Kind::ChannelData) {
        FbStatement q(&att, &tr);
        const QString sql = what.What == Kind::Device ? QStringLiteral("DELETE FROM DEVICE WHERE DEVICE_IDX = ?")
                                                      : QStringLiteral("DELETE FROM DOMAINS WHERE DOMAIN_IDX = ?");
        if (!execMeeting(q, sql, {int32_t(what.Key)}, watch))
            return stopped(q);
    }
    // Its statements all done, the deletion goes whole: a give-up from now on (the end of
    // the program) no longer cuts the commit short.
    control.OnGiveUp(nullptr);
    if (control.GiveUp())
        return fail(error, QStringLiteral("cancelled"));
    holdForTests(control, &TreeDeletionHold::commits);
    if (!tr.Commit())
        return fail(error, tr.LastError());
    if (gone)
        *gone = channels;
    return true;
}

// What was stored under channels that are gone: of answers under way when the polling of
// their device stopped, of an import that ran on until the device left the model.
bool sweepChannels(const FbConnectParams &db, const std::vector<int> &channels, WorkControl &control)
{
    FbAttachment att;
    if (!att.Open(db))
        return false;
    control.OnGiveUp([&att] { att.Cancel(); });
    const FbServiceWatch watch = control.Watch();
    bool ok = true;
    {
        FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedWrite);
        for (int channel : channels)
            for (const char *sql : {"DELETE FROM LOG WHERE CHANNEL_ID = ?", "DELETE FROM ERRORS_LOG WHERE CHANNEL_ID = ?"}) {
                FbStatement q(&att, &tr);
                ok = ok && execMeeting(q, QString::fromLatin1(sql), {int32_t(channel)}, watch);
            }
        ok = ok && tr.Commit();
    }
    control.OnGiveUp(nullptr);
    att.Close();
    return ok;
}

}  // namespace

bool DeleteTreeRows(const FbConnectParams &db, const TreeRowsDeletion &what, WorkControl &control, QString *error,
                    std::vector<int> *channels)
{
    FbAttachment att;
    if (!attach(att, db, error))
        return false;
    // The end of the program stops the statement under way; the rest is not begun.
    control.OnGiveUp([&att] { att.Cancel(); });
    const bool ok = deleteTreeRows(att, what, control, error, channels);
    control.OnGiveUp(nullptr);
    att.Close();
    return ok;
}

namespace {

void logCommittedAtTheEnd(const QString &named)
{
    TheAppLog.WriteLoss(
        QStringLiteral("The deletion of %1 was committed as the program ended; it is gone at the next start.").arg(named));
}

}  // namespace

std::shared_ptr<MaintenanceQueue::Job> SubmitTreeDeletion(MaintenanceQueue &queue, const QString &title,
                                                          const TreeRowsDeletion &what, const QString &named,
                                                          std::function<void(bool ok, const QString &error)> done)
{
    // A slow or stalled disk may hold what the writer has for long: waited for beside.
    const Database::StoresMark stores = TheDatabase.MarkStores();
    const FbConnectParams params = Database::MeasurementParams();
    // Goes with the work and with its end: when the last of them lets it go, what no one
    // was told (the end of the program dropped the end's call) is said in the log.
    struct Outcome {
        QString named;
        QString error;  // the work's; read by the end, which the queue runs after it
        std::vector<int> channels;  // the same: those of a domain or a device that went
        std::atomic<bool> began{false};
        std::atomic<bool> committed{false};
        std::atomic<bool> told{false};
        ~Outcome()
        {
            if (!began)
                TheAppLog.WriteLoss(QStringLiteral("The deletion of %1 was not begun before the end of the program; all of it "
                                                   "stays.")
                                        .arg(named));
            else if (committed && !told)
                logCommittedAtTheEnd(named);
        }
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->named = named;
    // Let go at the end, before done runs (done may rebuild the model), or with the queue's
    // stop when the end is dropped.
    auto underWay = std::make_shared<std::shared_ptr<void>>(markUnderWay(what));
    // The work reaches only its own copies; its end looks the objects up by their keys.
    return queue.Submit(
        title,
        [params, what, stores, outcome](WorkControl &c) {
            outcome->began = true;
            const bool ok = TheDatabase.WaitStoresBeside(stores, [&c] { return c.GiveUp(); })
                                ? DeleteTreeRows(params, what, c, &outcome->error, &outcome->channels)
                                : (outcome->error = QStringLiteral("cancelled"), false);
            outcome->committed = ok;
            if (ok && c.GiveUp()) {
                // The end came while it committed: no one else will say so.
                outcome->told = true;
                logCommittedAtTheEnd(outcome->named);
            } else if (!ok && c.GiveUp()) {
                TheAppLog.WriteLoss(QStringLiteral("The deletion of %1 was not finished at the end of the program; nothing of "
                                                   "it was committed, all of it stays.")
                                        .arg(outcome->named));
            }
            return ok;
        },
        [&queue, title, params, what, outcome, underWay, done = std::move(done)](bool ok) {
            outcome->told = true;
            underWay->reset();
            if (done)
                done(ok, outcome->error);
            // The object has left the model now: nothing is stored under its channels any
            // more. What was, until now, goes once the writer has it stored.
            if (!ok || what.What == TreeRowsDeletion::Kind::ChannelData || outcome->channels.empty())
                return;
            const Database::StoresMark stored = TheDatabase.MarkStores();
            queue.Submit(title, [params, channels = outcome->channels, stored](WorkControl &c) {
                return TheDatabase.WaitStoresBeside(stored, [&c] { return c.GiveUp(); }) && sweepChannels(params, channels, c);
            });
        });
}

bool TreeRowsDeletionUnderWay(TreeRowsDeletion::Kind what, int key)
{
    TreeDeletionsUnderWay &u = treeDeletionsUnderWay();
    const std::lock_guard<std::mutex> g(u.lock);
    return u.keys.count(std::make_pair(what, key)) > 0;
}

void HoldTreeRowsDeletionsForTests(bool on)
{
    TreeDeletionHold &h = treeDeletionHold();
    std::lock_guard<std::mutex> g(h.lock);
    h.on = on;
    h.cv.notify_all();
}

void HoldTreeRowsCommitsForTests(bool on)
{
    TreeDeletionHold &h = treeDeletionHold();
    std::lock_guard<std::mutex> g(h.lock);
    h.commits = on;
    h.cv.notify_all();
}

bool TreeRowsDeletionHeld() { return treeDeletionHold().held.load(); }
