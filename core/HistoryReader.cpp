#include "core/HistoryReader.h"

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

}  // namespace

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
        queue_.push_back(Job{std::move(request), std::move(done)});
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
    }
    cv_.notify_all();
}

void HistoryReader::Drain()
{
    giveUpAll_ = true;
    std::unique_lock<std::mutex> l(m_);
    for (Job &j : queue_)
        j.request.Cancelled->store(true);
    queue_.clear();
    idleCv_.wait(l, [this] { return !busy_; });
    giveUpAll_ = false;
}

void HistoryReader::run()
{
    std::unique_ptr<FbAttachment> att;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> l(m_);
            if (queue_.empty()) {
                // Nothing to read: the attachment goes, so that the database file is free.
                if (att) {
                    l.unlock();
                    att.reset();
                    l.lock();
                }
                busy_ = false;
                idleCv_.notify_all();
                cv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
            }
            if (stopping_)
                break;
            if (queue_.empty())
                continue;
            job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        readOne(job, att);
    }
    att.reset();
    std::lock_guard<std::mutex> l(m_);
    busy_ = false;
    idleCv_.notify_all();
}

void HistoryReader::readOne(Job &job, std::unique_ptr<FbAttachment> &att)
{
    const Request &rq = job.request;
    Result r;
    r.Channel = rq.Channel;
    QElapsedTimer clock;
    clock.start();
    // A read given up for all (Drain, the end) counts as given up by its asker: nothing of
    // it is delivered.
    const auto given = [this, &rq] {
        if (giveUpAll_.load(std::memory_order_relaxed))
            rq.Cancelled->store(true);
        return rq.Cancelled->load(std::memory_order_relaxed);
    };
    if (given()) {
        deliver(job, std::move(r));
        return;
    }
    if (att && (att->Path() != rq.Database.Path || att->Lost()))
        att.reset();
    if (!att) {
        att = std::make_unique<FbAttachment>();
        if (!att->Open(rq.Database)) {
            r.Error = att->LastError();
            att.reset();
            deliver(job, std::move(r));
            return;
        }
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

void HistoryReader::deliver(Job &job, Result &&result)
{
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

#include "HistoryReader.moc"
