#include "core/HistoryReader.h"

#include "core/SysVars.h"
#include "core/WorkLeft.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>

#include <cmath>

// ---- thinning ------------------------------------------------------------------------

SliceThinner::SliceThinner(qint64 fromMs, qint64 toMs, int slices)
    : from_(double(fromMs)), width_(slices > 0 && toMs > fromMs ? double(toMs - fromMs) / slices : 0)
{
}

void SliceThinner::Add(double x, double y)
{
    const QPointF p(x, y);
    if (width_ <= 0) {
        out_.push_back(p);
        return;
    }
    const qint64 slice = qint64(std::floor((x - from_) / width_));
    if (!open_ || slice != slice_) {
        flush();
        open_ = true;
        slice_ = slice;
        first_ = low_ = high_ = last_ = p;
        lowAt_ = highAt_ = 0;
        count_ = 1;
        return;
    }
    // The first of equal lows and the first of equal highs stay: they are the peaks' start.
    if (y < low_.y()) {
        low_ = p;
        lowAt_ = count_;
    }
    if (y > high_.y()) {
        high_ = p;
        highAt_ = count_;
    }
    last_ = p;
    ++count_;
}

void SliceThinner::flush()
{
    if (!open_)
        return;
    open_ = false;
    // The four in their order of arrival, each point once.
    struct Pick {
        int at;
        QPointF p;
    } picks[4] = {{0, first_}, {lowAt_, low_}, {highAt_, high_}, {count_ - 1, last_}};
    if (picks[1].at > picks[2].at)
        std::swap(picks[1], picks[2]);
    for (int k = 0; k < 4; ++k)
        if (k == 0 || picks[k].at != picks[k - 1].at)
            out_.push_back(picks[k].p);
}

std::vector<QPointF> SliceThinner::Take()
{
    flush();
    std::vector<QPointF> r;
    r.swap(out_);
    return r;
}

// ---- wall-clock times ------------------------------------------------------------------

namespace {

constexpr qint64 kDayMs = 86400000;
const qint64 kEpochJulianDay = QDate(1970, 1, 1).toJulianDay();

qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The local date-time with these wall-clock fields, as the database layer makes it.
QDateTime wallTime(qint64 wallMs)
{
    const qint64 day = floorDiv(wallMs, kDayMs);
    return QDateTime(QDate::fromJulianDay(kEpochJulianDay + day), QTime::fromMSecsSinceStartOfDay(int(wallMs - day * kDayMs)));
}

}  // namespace

bool WallClockToEpoch::Convert(qint64 wallMs, qint64 &epochMs)
{
    const qint64 day = floorDiv(wallMs, kDayMs);
    if (day != day_) {
        day_ = day;
        const QDateTime start = wallTime(day * kDayMs);
        const QDateTime end = wallTime(day * kDayMs + kDayMs - 1);
        uniform_ = start.isValid() && end.isValid() && start.offsetFromUtc() == end.offsetFromUtc();
        offsetMs_ = uniform_ ? qint64(start.offsetFromUtc()) * 1000 : 0;
    }
    if (uniform_) {
        epochMs = wallMs - offsetMs_;
        return true;
    }
    const QDateTime t = wallTime(wallMs);
    if (!t.isValid())
        return false;
    epochMs = t.toMSecsSinceEpoch();
    return true;
}

// ---- the reader ------------------------------------------------------------------------

namespace {

// The channel's rows in time order through the index on (CHANNEL_ID, LOG_TIME), the time as
// wall-clock milliseconds. The plan is named: an index made on an empty table has no
// statistics, and the engine then prefers the index on LOG_TIME alone and reads the rows of
// every channel of the window.
const QString kPlanned = QStringLiteral(
    "SELECT DATEDIFF(MILLISECOND FROM TIMESTAMP '1970-01-01 00:00:00' TO LOG_TIME), LOG_VALUE FROM LOG "
    "WHERE CHANNEL_ID = ? AND LOG_TIME >= ? PLAN (LOG ORDER IDX_LOG_CHANNEL_TIME) ORDER BY CHANNEL_ID, LOG_TIME");
// A database without that index (made elsewhere) gets the same rows as the engine likes.
const QString kUnplanned = QStringLiteral(
    "SELECT DATEDIFF(MILLISECOND FROM TIMESTAMP '1970-01-01 00:00:00' TO LOG_TIME), LOG_VALUE FROM LOG "
    "WHERE CHANNEL_ID = ? AND LOG_TIME >= ? ORDER BY CHANNEL_ID, LOG_TIME");

// Rows between two looks at the request's flag.
constexpr int kCheckEvery = 2048;

// The data tab's rows. The plan is named for the reason above; the rows are sorted newest
// first.
const QString kRowsPlan = QStringLiteral(" PLAN SORT (LOG INDEX (IDX_LOG_CHANNEL_TIME))");

}  // namespace

QString HistoryRowsSql(bool planned)
{
    return QStringLiteral("SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME >= ?")
           + (planned ? kRowsPlan : QString()) + QStringLiteral(" ORDER BY LOG_TIME DESC");
}

namespace historydetail {
// Wakes the creating thread by the slot's name, so the queued call carries no data built on
// the reader's thread.
class Receiver final : public QObject {
    Q_OBJECT
public:
    explicit Receiver(std::function<void()> onResults) : onResults_(std::move(onResults)) {}
    Q_INVOKABLE void take() { onResults_(); }

private:
    std::function<void()> onResults_;
};
}  // namespace historydetail

HistoryReader::HistoryReader() : receiver_(std::make_unique<historydetail::Receiver>([this] { take(); })) {}

HistoryReader::~HistoryReader()
{
    giveUpAll_ = true;
    {
        std::lock_guard<std::mutex> l(m_);
        stopping_ = true;
        for (Job &j : queue_)
            j.request.Cancelled->store(true);
        // A read waiting on a server that does not answer would never look at its flag.
        if (live_)
            live_->Abort();
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Deliveries still queued for the receiver go with it.
    receiver_.reset();
}

void HistoryReader::Read(Request request, Done done)
{
    if (!request.Cancelled)
        request.Cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard<std::mutex> l(m_);
        queue_.push_back(Job{std::move(request), std::move(done), epoch_.load()});
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
    }
    cv_.notify_all();
}

bool HistoryReader::Drain(int boundMs)
{
    std::unique_lock<std::mutex> l(m_);
    if (!local_) {
        abandon();
        return true;
    }
    giveUpAll_ = true;
    for (Job &j : queue_)
        j.request.Cancelled->store(true);
    queue_.clear();
    if (live_)
        live_->Abort();
    // An idle reader that keeps a cursor of rows open wakes to close it.
    drop_ = true;
    cv_.notify_all();
    // Idle without an attachment: live_ is the attachment an idle reader holds.
    if (!idleCv_.wait_for(l, std::chrono::milliseconds(boundMs), [this] { return !busy_ && !live_; })) {
        // Given up for good: whatever the read finds later is not delivered.
        TheAppLog.WriteLog(QStringLiteral("A read of the measurement database for a chart or a tile has not stopped "
                                          "within %1 s; it is left running beside the program")
                               .arg((boundMs + 999) / 1000));
        // The reader outlives the process from now on (see Drain).
        NoteWorkLeft([this] {
            std::lock_guard<std::mutex> g(m_);
            return busy_ || live_ ? QStringLiteral("a read of the measurement database for a chart or a tile") : QString();
        });
        return false;
    }
    drop_ = false;
    giveUpAll_ = false;
    return true;
}

void HistoryReader::Abandon()
{
    std::lock_guard<std::mutex> l(m_);
    abandon();
}

void HistoryReader::abandon()
{
    for (Job &j : queue_)
        j.request.Cancelled->store(true);
    queue_.clear();
    ++epoch_;
    // A read waiting on a server that does not answer would never look at its flag.
    if (live_)
        live_->Abort();
}

qint64 HistoryReader::QuietMs() const
{
    qint64 heard = heard_.load(std::memory_order_relaxed);
    if (heard < 0)
        return -1;
    {
        // One call may wait several round trips (an attach): what comes in on the
        // connection meanwhile is heard as well.
        std::lock_guard<std::mutex> l(m_);
        if (const FbAttachment *att = live_ ? live_ : attaching_)
            heard = std::max(heard, att->HeardAt());
    }
    return std::max<qint64>(FbSteadyMs() - heard, 0);
}

void HistoryReader::release(std::unique_ptr<FbAttachment> &att, std::unique_ptr<Cursor> &cursor)
{
    // The attachment stays live_ while the cursor and the attachment close, so that Drain,
    // Abandon and the end can cut a close that waits on a server that does not answer.
    cursor.reset();
    if (att)
        att->Close();
    setLive(nullptr);
    att.reset();
}

void HistoryReader::run()
{
    std::unique_ptr<FbAttachment> att;
    std::unique_ptr<Cursor> cursor;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> l(m_);
            while (!stopping_ && queue_.empty()) {
                // Nothing to read: the attachment goes, so that the database file is free;
                // a cursor of rows still to be read keeps it until Drain.
                if (att && (!cursor || drop_)) {
                    l.unlock();
                    // Letting go talks to the server too: a reader that hears nothing
                    // while it does is silent all the same (QuietMs).
                    heard_.store(FbSteadyMs(), std::memory_order_relaxed);
                    FbStampAnswers(&heard_);
                    release(att, cursor);
                    FbStampAnswers(nullptr);
                    heard_.store(-1, std::memory_order_relaxed);
                    l.lock();
                    continue;
                }
                busy_ = false;
                idleCv_.notify_all();
                cv_.wait(l, [&] { return stopping_ || !queue_.empty() || (drop_ && att); });
                busy_ = true;
            }
            if (stopping_)
                break;
            job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        // The read's calls that come back tell that the server answers (QuietMs).
        heard_.store(FbSteadyMs(), std::memory_order_relaxed);
        FbStampAnswers(&heard_);
        readOne(job, att, cursor);
        FbStampAnswers(nullptr);
        heard_.store(-1, std::memory_order_relaxed);
    }
    release(att, cursor);
    std::lock_guard<std::mutex> l(m_);
    busy_ = false;
    idleCv_.notify_all();
}

void HistoryReader::setLive(FbAttachment *att)
{
    std::lock_guard<std::mutex> l(m_);
    live_ = att;
}

void HistoryReader::setAttaching(FbAttachment *att)
{
    std::lock_guard<std::mutex> l(m_);
    attaching_ = att;
}

void HistoryReader::readOne(Job &job, std::unique_ptr<FbAttachment> &att, std::unique_ptr<Cursor> &cursor)
{
    const Request &rq = job.request;
    Result r;
    r.Channel = rq.Channel;
    QElapsedTimer clock;
    clock.start();
    // The tests' slow disk: a read of a file inside the engine that looks at no flag.
    if (const int hold = qEnvironmentVariableIntValue("ZARVI_TEST_READ_HOLD_MS"); hold > 0 && !FbPathHasHost(rq.Database.Path))
        std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    // A read given up for all (Drain, the end) counts as given up by its asker: nothing of
    // it is delivered.
    const uint64_t epoch = job.epoch;
    const auto given = [this, &rq, epoch] {
        if (giveUpAll_.load(std::memory_order_relaxed) || epoch != epoch_.load(std::memory_order_relaxed))
            rq.Cancelled->store(true);
        return rq.Cancelled->load(std::memory_order_relaxed);
    };
    if (given()) {
        deliver(job, std::move(r));
        return;
    }
    // An attachment of reads abandoned was cut, and a cursor it holds is of a query given up.
    if (att && (att->Path() != rq.Database.Path || att->Lost() || attEpoch_ != epoch)) {
        release(att, cursor);
    }
    if (!att) {
        bool givenUp = false;
        {
            // Drain waits for an attachment of a file, and a read given up attaches none.
            std::lock_guard<std::mutex> l(m_);
            givenUp = epoch != epoch_.load();
            if (!givenUp)
                local_ = !FbPathHasHost(rq.Database.Path);
        }
        if (givenUp) {
            rq.Cancelled->store(true);
            deliver(job, std::move(r));
            return;
        }
        auto fresh = std::make_unique<FbAttachment>();
        FbConnectParams params = rq.Database;
        // The server database's character set, learnt at the first attach, spares the next
        // ones the round trips of asking it again.
        if (params.Charset.isEmpty() && params.Path == charsetPath_ && FbPathHasHost(params.Path))
            params.Charset = charset_;
        setAttaching(fresh.get());
        if (!fresh->Open(params)) {
            r.Error = fresh->LastError();
            // Heard as of the failure (QuietMs): the attach is still the one under way.
            deliver(job, std::move(r));
            setAttaching(nullptr);
            return;
        }
        charsetPath_ = params.Path;
        charset_ = fresh->Charset();
        att = std::move(fresh);
        attEpoch_ = epoch;
        setLive(att.get());
        setAttaching(nullptr);
        // Given up while it attached: Drain found no attachment to cut.
        if (given()) {
            deliver(job, std::move(r));
            return;
        }
    }
    if (rq.Rows > 0) {
        readRows(rq, r, *att, cursor);
        r.ReadMs = clock.elapsed();
        deliver(job, std::move(r));
        return;
    }
    if (!rq.Tiles.empty()) {
        FbTransaction tra(att.get(), FbTransaction::Kind::ReadCommittedRead);
        r.Ok = NewestTileStates(*att, tra, rq.Tiles, QDateTime::currentDateTime(), r.Tiles, &r.Error);
        tra.Rollback();
        r.ReadMs = clock.elapsed();
        deliver(job, std::move(r));
        return;
    }
    {
        // Read committed: every row committed when the read starts, without holding up the
        // engine's garbage collection afterwards.
        FbTransaction tra(att.get(), FbTransaction::Kind::ReadCommittedRead);
        auto q = std::make_unique<FbStatement>(att.get(), &tra);
        if (!q->Prepare(kPlanned)) {
            q = std::make_unique<FbStatement>(att.get(), &tra);
            q->Prepare(kUnplanned);
        }
        if (!q->Prepared() || !q->Open({int32_t(rq.Channel), rq.From})) {
            r.Error = q->LastError();
        } else {
            SliceThinner thin(rq.From.toMSecsSinceEpoch(), rq.To.toMSecsSinceEpoch(), rq.Slices);
            WallClockToEpoch clockOf;
            int untilCheck = kCheckEvery;
            bool givenUp = false;
            while (q->Fetch()) {
                ++r.Rows;
                qint64 x = 0;
                const double v = q->AsDouble(1);
                // A time the local clock skips has no instant: the row is not drawn (as before).
                if (std::isfinite(v) && clockOf.Convert(q->AsInt64(0), x))
                    thin.Add(double(x), v);
                if (--untilCheck == 0) {
                    untilCheck = kCheckEvery;
                    if (given()) {
                        givenUp = true;
                        break;
                    }
                }
            }
            // The statement's only error is the fetch's: a read that broke off says so.
            if (!givenUp && !q->LastError().isEmpty())
                r.Error = q->LastError();
            else
                r.Ok = !givenUp;
            r.Points = thin.Take();
            q->CloseCursor();
        }
        q.reset();
        tra.Rollback();
    }
    r.ReadMs = clock.elapsed();
    deliver(job, std::move(r));
}

void HistoryReader::readRows(const Request &rq, Result &r, FbAttachment &att, std::unique_ptr<Cursor> &cursor)
{
    if (!rq.More) {
        cursor.reset();
        auto c = std::make_unique<Cursor>();
        c->channel = rq.Channel;
        c->from = rq.From;
        // Read committed: every row committed when the query opens, as the window's own
        // queries read them.
        c->tra = std::make_unique<FbTransaction>(&att, FbTransaction::Kind::ReadCommittedRead);
        c->q = std::make_unique<FbStatement>(&att, c->tra.get());
        if (!c->q->Prepare(HistoryRowsSql(true))) {
            c->q = std::make_unique<FbStatement>(&att, c->tra.get());
            c->q->Prepare(HistoryRowsSql(false));
        }
        if (!c->q->Prepared() || !c->q->Open({int32_t(rq.Channel), rq.From})) {
            r.Error = c->q->LastError();
            return;
        }
        cursor = std::move(c);
    } else if (!cursor) {
        r.Error = QStringLiteral("the rows that follow are no longer open (the connection went)");
        return;
    } else if (cursor->channel != rq.Channel || cursor->from != rq.From) {
        // A newer query took the cursor's place: none of these rows are wanted any more.
        r.Complete = true;
        r.Ok = true;
        return;
    }
    while (int(r.Table.size()) < rq.Rows) {
        if (!cursor->q->Fetch()) {
            const QString error = cursor->q->LastError();
            cursor.reset();
            if (!error.isEmpty()) {
                r.Error = error;
                return;
            }
            r.Complete = true;
            break;
        }
        // The views show local times; a stored reading is a wall-clock time.
        r.Table.push_back(HistoryRow{FbLocalTime(cursor->q->AsDateTime(0)), cursor->q->AsDouble(1)});
    }
    r.Ok = true;
}

void HistoryReader::deliver(Job &job, Result &&result)
{
    result.QuietMs = std::max<qint64>(QuietMs(), 0);
    // Drain (also one that gave up waiting) and the end: nothing of it is delivered.
    if (giveUpAll_.load())
        job.request.Cancelled->store(true);
    bool post = false;
    {
        std::lock_guard<std::mutex> l(m_);
        delivered_.push_back(Delivery{job.request.Cancelled, std::move(job.done), std::move(result)});
        post = !takePosted_;
        takePosted_ = true;
    }
    if (post)
        QMetaObject::invokeMethod(receiver_.get(), "take", Qt::QueuedConnection);
}

void HistoryReader::take()
{
    std::deque<Delivery> ready;
    {
        std::lock_guard<std::mutex> l(m_);
        ready.swap(delivered_);
        takePosted_ = false;
    }
    for (Delivery &d : ready)
        if (!d.cancelled->load() && d.done)
            d.done(d.result);
}

// ---- the newest state of a channel ----------------------------------------------------

namespace {

// A channel's rows from a time on, in time order through the index, and the first of them.
const QString kFromPlanned = QStringLiteral(
    "SELECT LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME >= ? "
    "PLAN (LOG ORDER IDX_LOG_CHANNEL_TIME) ORDER BY CHANNEL_ID, LOG_TIME");
const QString kFirstFromPlanned = QStringLiteral(
    "SELECT FIRST 1 LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME >= ? "
    "PLAN (LOG ORDER IDX_LOG_CHANNEL_TIME) ORDER BY CHANNEL_ID, LOG_TIME");
// Without that index the newest row comes from one sort of the window.
const QString kNewestSorted = QStringLiteral(
    "SELECT FIRST 1 LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = ? AND LOG_TIME >= ? ORDER BY LOG_TIME DESC");

// The rows of the last minutes are read to their end: a polled channel's newest row is
// among them, at the cost of one query. Past this many the search takes over.
constexpr int kRecentSeconds = 600;
constexpr int kRecentRows = 1024;

// Wall-clock milliseconds of a database time, and back: the search below counts on the
// database's clock, which has no changes of daylight-saving time. A UTC date-time carries
// the same fields to the database as a local one.
qint64 dbWallMs(const QDateTime &t) { return QDateTime(t.date(), t.time(), Qt::UTC).toMSecsSinceEpoch(); }
QDateTime dbWallTime(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

}  // namespace

int NewestLogRow(FbAttachment &att, FbTransaction &tra, int32_t channel, const QDateTime &from, QDateTime &time,
                 double &value, QString *error)
{
    FbStatement recent(&att, &tra);
    FbStatement first(&att, &tra);
    const int32_t key = channel;
    const auto fail = [error](const FbStatement &st) {
        if (error)
            *error = st.LastError();
        return -1;
    };
    if (!recent.Prepare(kFromPlanned) || !first.Prepare(kFirstFromPlanned)) {
        FbStatement q(&att, &tra);
        if (!q.Query(kNewestSorted, {key, from}))
            return fail(q);
        if (!q.Fetch())
            return q.LastError().isEmpty() ? 0 : fail(q);
        time = q.AsDateTime(0);
        value = q.AsDouble(1);
        return 1;
    }
    QDateTime newest;
    double newestValue = 0;
    // The last minutes of the window to their end (rows after now included).
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime start = std::max(from, now.addSecs(-kRecentSeconds));
    if (!recent.Open({key, start}))
        return fail(recent);
    int rows = 0;
    while (rows < kRecentRows && recent.Fetch()) {
        newest = recent.AsDateTime(0);
        newestValue = recent.AsDouble(1);
        ++rows;
    }
    const bool failed = rows < kRecentRows && !recent.LastError().isEmpty();
    recent.CloseCursor();
    if (failed)
        return fail(recent);
    if (rows > 0 && rows < kRecentRows) {
        time = newest;
        value = newestValue;
        return 1;
    }

    // Otherwise a binary search by probes of the first row at or after a time: 1 found,
    // 0 none, -1 failed.
    QDateTime foundTime;
    double foundValue = 0;
    auto probe = [&](const QDateTime &at) {
        if (!first.Open({key, at}))
            return -1;
        const bool row = first.Fetch();
        if (row) {
            foundTime = first.AsDateTime(0);
            foundValue = first.AsDouble(1);
        }
        const bool error = !row && !first.LastError().isEmpty();
        first.CloseCursor();
        return error ? -1 : row ? 1 : 0;
    };
    if (rows == 0) {
        // Nothing in the last minutes: the window's first row, if any, to start from.
        if (start == from)
            return 0;
        const int r = probe(from);
        if (r != 1)
            return r == 0 ? 0 : fail(first);
        newest = foundTime;
        newestValue = foundValue;
    }
    // a: the wall-clock time of a row known to exist; b: a time with no row at or after it.
    qint64 a = dbWallMs(newest);
    qint64 b = std::max(a, dbWallMs(now)) + 1000;
    for (qint64 step = 86400000;; step *= 2) {
        const int r = probe(dbWallTime(b));
        if (r < 0)
            return fail(first);
        if (r == 0)
            break;
        // Rows after now (a clock set wrong): further on.
        newest = foundTime;
        newestValue = foundValue;
        a = dbWallMs(newest);
        b = a + step;
        if (step > (qint64(1) << 50))
            return -1;
    }
    while (b - a > 1) {
        const qint64 mid = a + (b - a) / 2;
        const int r = probe(dbWallTime(mid));
        if (r < 0)
            return fail(first);
        if (r == 1) {
            newest = foundTime;
            newestValue = foundValue;
            a = dbWallMs(newest);
        } else {
            b = mid;
        }
    }
    time = newest;
    value = newestValue;
    return 1;
}

QString TileStatesSql(size_t channels, bool planned)
{
    QString sql = QStringLiteral("EXECUTE BLOCK (NOW_AT TIMESTAMP = ?");
    for (size_t i = 0; i < channels; ++i)
        sql += QStringLiteral(", C%1 INTEGER = ?, F%1 TIMESTAMP = ?").arg(i);
    sql += QStringLiteral(
        ")\nRETURNS (CH INTEGER, ROW_FOUND SMALLINT, ROW_TIME TIMESTAMP, ROW_VALUE DOUBLE PRECISION, "
        "ERR_START TIMESTAMP, ERR_CODE INTEGER)\nAS\n"
        "DECLARE PROCEDURE TILE (C INTEGER, F TIMESTAMP, NOW_AT TIMESTAMP)\n"
        "RETURNS (ROW_FOUND SMALLINT, ROW_TIME TIMESTAMP, ROW_VALUE DOUBLE PRECISION, ERR_START TIMESTAMP, "
        "ERR_CODE INTEGER)\nAS\n");
    if (planned) {
        // Times as wall-clock milliseconds from T0, as NewestLogRow counts them; LAST_MS is
        // the last millisecond a timestamp holds.
        sql += QStringLiteral(
            "DECLARE S TIMESTAMP;\n"
            "DECLARE N INTEGER = 0;\n"
            "DECLARE A BIGINT;\n"
            "DECLARE B BIGINT;\n"
            "DECLARE M BIGINT;\n"
            "DECLARE STEP BIGINT = 86400000;\n"
            "DECLARE LAST_MS BIGINT = 253402300799999;\n"
            "DECLARE PT TIMESTAMP;\n"
            "DECLARE PV DOUBLE PRECISION;\n"
            "DECLARE T0 TIMESTAMP = TIMESTAMP '1970-01-01 00:00:00';\n"
            "BEGIN\n"
            "  SELECT FIRST 1 ERR_START, ERR_CODE_ID FROM ERRORS_LOG WHERE CHANNEL_ID = :C AND ERR_END IS NULL\n"
            "    ORDER BY ERR_START DESC INTO :ERR_START, :ERR_CODE;\n"
            "  ROW_FOUND = 0;\n"
            // The last minutes of the window to their end (rows after now included).
            "  S = DATEADD(-%1 SECOND TO NOW_AT);\n"
            "  IF (F > S) THEN S = F;\n"
            "  FOR SELECT FIRST %2 LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = :C AND LOG_TIME >= :S\n"
            "    PLAN (LOG ORDER IDX_LOG_CHANNEL_TIME) ORDER BY CHANNEL_ID, LOG_TIME INTO :ROW_TIME, :ROW_VALUE DO\n"
            "    N = N + 1;\n"
            "  IF (N > 0 AND N < %2) THEN BEGIN ROW_FOUND = 1; EXIT; END\n"
            "  IF (N = 0) THEN BEGIN\n"
            "    IF (S = F) THEN EXIT;\n"
            "    SELECT FIRST 1 LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = :C AND LOG_TIME >= :F\n"
            "      PLAN (LOG ORDER IDX_LOG_CHANNEL_TIME) ORDER BY CHANNEL_ID, LOG_TIME INTO :ROW_TIME, :ROW_VALUE;\n"
            "    IF (ROW_COUNT = 0) THEN EXIT;\n"
            "  END\n"
            "  ROW_FOUND = 1;\n"
            // A: the time of a row known to exist; B: a time with no row at or after it.
            "  A = DATEDIFF(MILLISECOND FROM T0 TO ROW_TIME);\n"
            "  B = DATEDIFF(MILLISECOND FROM T0 TO NOW_AT);\n"
            "  IF (B < A) THEN B = A;\n"
            "  B = B + 1000;\n"
            // Rows after now (a clock set wrong): further on.
            "  WHILE (B <= LAST_MS) DO BEGIN\n"
            "    PT = NULL;\n"
            "    SELECT FIRST 1 LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = :C AND LOG_TIME >= DATEADD(:B MILLISECOND TO :T0)\n"
            "      PLAN (LOG ORDER IDX_LOG_CHANNEL_TIME) ORDER BY CHANNEL_ID, LOG_TIME INTO :PT, :PV;\n"
            "    IF (PT IS NULL) THEN LEAVE;\n"
            "    ROW_TIME = PT;\n"
            "    ROW_VALUE = PV;\n"
            "    A = DATEDIFF(MILLISECOND FROM T0 TO PT);\n"
            "    B = A + STEP;\n"
            "    STEP = STEP * 2;\n"
            "  END\n"
            "  IF (B > LAST_MS) THEN B = LAST_MS + 1;\n"
            "  WHILE (B - A > 1) DO BEGIN\n"
            "    M = A + (B - A) / 2;\n"
            "    PT = NULL;\n"
            "    SELECT FIRST 1 LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = :C AND LOG_TIME >= DATEADD(:M MILLISECOND TO :T0)\n"
            "      PLAN (LOG ORDER IDX_LOG_CHANNEL_TIME) ORDER BY CHANNEL_ID, LOG_TIME INTO :PT, :PV;\n"
            "    IF (PT IS NULL) THEN B = M;\n"
            "    ELSE BEGIN\n"
            "      ROW_TIME = PT;\n"
            "      ROW_VALUE = PV;\n"
            "      A = DATEDIFF(MILLISECOND FROM T0 TO PT);\n"
            "    END\n"
            "  END\n"
            "END\n")
                   .arg(kRecentSeconds)
                   .arg(kRecentRows);
    } else {
        sql += QStringLiteral(
            "BEGIN\n"
            "  SELECT FIRST 1 ERR_START, ERR_CODE_ID FROM ERRORS_LOG WHERE CHANNEL_ID = :C AND ERR_END IS NULL\n"
            "    ORDER BY ERR_START DESC INTO :ERR_START, :ERR_CODE;\n"
            "  ROW_FOUND = 0;\n"
            "  SELECT FIRST 1 LOG_TIME, LOG_VALUE FROM LOG WHERE CHANNEL_ID = :C AND LOG_TIME >= :F\n"
            "    ORDER BY LOG_TIME DESC INTO :ROW_TIME, :ROW_VALUE;\n"
            "  IF (ROW_COUNT > 0) THEN ROW_FOUND = 1;\n"
            "END\n");
    }
    sql += QStringLiteral("BEGIN\n");
    for (size_t i = 0; i < channels; ++i)
        sql += QStringLiteral("  CH = :C%1;\n"
                              "  EXECUTE PROCEDURE TILE(:C%1, :F%1, :NOW_AT)\n"
                              "    RETURNING_VALUES :ROW_FOUND, :ROW_TIME, :ROW_VALUE, :ERR_START, :ERR_CODE;\n"
                              "  SUSPEND;\n")
                   .arg(i);
    sql += QStringLiteral("END");
    return sql;
}

bool NewestTileStates(FbAttachment &att, FbTransaction &tra, const std::vector<TileAsk> &asks, const QDateTime &now,
                      std::vector<TileState> &states, QString *error)
{
    states.clear();
    if (asks.empty())
        return true;
    FbParams params{now};
    for (const TileAsk &a : asks) {
        params.emplace_back(a.Channel);
        params.emplace_back(a.From);
    }
    auto q = std::make_unique<FbStatement>(&att, &tra);
    if (!q->Prepare(TileStatesSql(asks.size(), true))) {
        q = std::make_unique<FbStatement>(&att, &tra);
        q->Prepare(TileStatesSql(asks.size(), false));
    }
    if (q->Prepared() && q->Open(params)) {
        while (q->Fetch()) {
            TileState t;
            t.Channel = q->AsInt(0);
            t.HasRow = q->AsInt(1) == 1;
            if (t.HasRow) {
                t.RowTime = q->AsDateTime(2);
                t.RowValue = q->AsDouble(3);
            }
            t.ErrorTime = FbLocalTime(q->AsDateTime(4));
            t.ErrorCode = q->AsInt(5);
            states.push_back(t);
        }
        if (q->LastError().isEmpty() && states.size() == asks.size())
            return true;
    }
    if (error)
        *error = q->LastError().isEmpty() ? QStringLiteral("the tiles' states came back incomplete") : q->LastError();
    states.clear();
    return false;
}

int NewestOpenError(FbAttachment &att, FbTransaction &tra, int32_t channel, QDateTime &start, int &code, QString *error)
{
    FbStatement q(&att, &tra);
    const bool opened = q.Query(QStringLiteral("SELECT FIRST 1 ERR_START, ERR_CODE_ID FROM ERRORS_LOG WHERE CHANNEL_ID = ? "
                                               "AND ERR_END IS NULL ORDER BY ERR_START DESC"),
                                {channel});
    if (opened && q.Fetch()) {
        start = FbLocalTime(q.AsDateTime(0));
        code = q.AsInt(1);
        return 1;
    }
    if (q.LastError().isEmpty())
        return 0;
    if (error)
        *error = q.LastError();
    return -1;
}

#include "HistoryReader.moc"
