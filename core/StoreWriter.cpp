#include "core/StoreWriter.h"

#include "core/SysVars.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace {

const char *const kSql[] = {
    "INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (?, ?, ?)",
    // A logger's record: its channel, time and occurrence say whether it is stored already.
    StoreOp::kInsertRecordSql,
    "SELECT FIRST 1 ERR_CODE_ID FROM ERRORS_LOG WHERE CHANNEL_ID = ? AND ERR_END IS NULL ORDER BY ERRS_IDX DESC",
    "INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID, VAL_SET) VALUES (?, ?, NULL, ?, ?)",
    // An open interval with this code, or a closed one covering the time (both ends count).
    "SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = ? AND ERR_CODE_ID = ? AND "
    "(ERR_END IS NULL OR (ERR_START <= ? AND ? <= ERR_END))",
    "UPDATE ERRORS_LOG SET ERR_END = ? WHERE ERR_END IS NULL AND CHANNEL_ID = ? AND ERR_CODE_ID = ?",
    "UPDATE ERRORS_LOG SET ERR_END = ? WHERE ERR_END IS NULL AND CHANNEL_ID = ? AND ERR_START <= ?",
    "SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = ? AND ERR_END IS NULL",
};

FbValue storedIntervalValue(double value)
{
    if (value == 0.0)
        return std::monostate{};
    return value;
}

// Hooks of the tests that end a running program: ZARVI_TEST_STORE_HOLD_MS holds every
// group of stores back (a slow disk), from ZARVI_TEST_STORE_HOLD_FROM_S seconds after the
// writer's start on when that is set (a disk that slows down once the program has run a
// while); ZARVI_TEST_STORE_TALLY names a file that says, after each group, how many values
// were handed over, stored and lost ("end" added when the writer has ended).
int holdBackMs()
{
    return qEnvironmentVariableIntValue("ZARVI_TEST_STORE_HOLD_MS");
}

// ZARVI_TEST_STORE_LOOP_AFTER: once the writer has committed that many times, its next
// group never finishes, as inside an engine that repeats a cut-short write for ever: each
// call returns, none stores the group.
int64_t loopAfterCommits()
{
    return qEnvironmentVariableIntValue("ZARVI_TEST_STORE_LOOP_AFTER");
}

// How often the waits of the end look at the engine's deadline (FbSetEngineDeadline).
constexpr std::chrono::milliseconds kDeadlineTick{200};

// StoreWriter::HoldGroupsForTests.
std::mutex testHoldLock;
std::condition_variable testHoldCv;
int testHeldGroups = 0;
int testHoldMs = 0;

std::atomic<int> testStoreMs{0};

void holdGroupForTests()
{
    std::unique_lock<std::mutex> l(testHoldLock);
    if (testHeldGroups <= 0)
        return;
    --testHeldGroups;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto until = start + std::chrono::milliseconds(testHoldMs);
        if (std::chrono::steady_clock::now() >= until)
            return;
        testHoldCv.wait_until(l, until);
    }
}

void writeTally(const QString &path, int64_t handed, int64_t stored, int64_t lost, bool end)
{
    if (path.isEmpty())
        return;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QByteArray::number(handed) + ' ' + QByteArray::number(stored) + ' ' + QByteArray::number(lost)
                + (end ? " end\n" : "\n"));
}

}  // namespace

QString StoreFailureSentence(StoreOp::Kind kind)
{
    switch (kind) {
    case StoreOp::LogValue:
    case StoreOp::LogRecord:
        return QStringLiteral("An exception occured during add the new record.");
    case StoreOp::AddError:
    case StoreOp::AddErrorIfAbsent:
        return QStringLiteral("An exception occured during adding error to db.");
    default:
        return QStringLiteral("An exception occured during finalize the error.");
    }
}

// ---- executor -----------------------------------------------------------------------

StoreExecutor::StoreExecutor(FbAttachment &att, FbTransaction &tra) : att_(att), tra_(tra) {}

StoreExecutor::~StoreExecutor() = default;

FbStatement *StoreExecutor::statement(Which w)
{
    std::unique_ptr<FbStatement> &st = st_[w];
    if (!st)
        st = std::make_unique<FbStatement>(&att_, &tra_);
    // A statement kept from a connection that went away is prepared anew: preparing
    // attaches anew when that is due.
    if ((!st->Prepared() || att_.Lost()) && !st->Prepare(QString::fromLatin1(kSql[w])))
        return nullptr;
    return st.get();
}

bool StoreExecutor::exec(Which w, const FbParams &params, QString &why)
{
    FbStatement *st = statement(w);
    if (st && st->Execute(params))
        return true;
    why = st_[w] ? st_[w]->LastError() : QString();
    return false;
}

bool StoreExecutor::queryInt(Which w, const FbParams &params, int64_t &out, bool &found, QString &why)
{
    FbStatement *st = statement(w);
    if (!st || !st->Open(params)) {
        why = st_[w] ? st_[w]->LastError() : QString();
        return false;
    }
    found = st->Fetch();
    if (!found && !st->LastError().isEmpty()) {
        why = st->LastError();
        st->CloseCursor();
        return false;
    }
    out = found ? st->AsInt64(0) : 0;
    // A cursor left open would outlive the transaction's commit.
    st->CloseCursor();
    return true;
}

bool StoreExecutor::knownNoneOpen(const StoreOp &op) const
{
    if (op.OpenScope == 0)
        return false;
    auto it = noneOpen_.find(op.Channel);
    return it != noneOpen_.end() && it->second == op.OpenScope;
}

bool IntervalGuess::WouldOpen(const StoreOp &op) const
{
    const auto it = newestOpen_.find(op.Channel);
    return it == newestOpen_.end() || it->second != op.Code;
}

void IntervalGuess::Assume(const StoreOp &op)
{
    switch (op.Op) {
    case StoreOp::AddError:
    case StoreOp::AddErrorIfAbsent:
        newestOpen_[op.Channel] = op.Code;
        break;
    case StoreOp::CloseError:
        if (auto it = newestOpen_.find(op.Channel); it != newestOpen_.end() && it->second == op.Code)
            newestOpen_.erase(it);  // an older interval may be the newest now
        break;
    case StoreOp::CloseErrorsUpTo:
        newestOpen_.erase(op.Channel);
        break;
    default:
        break;
    }
}

StoreExecutor::Result StoreExecutor::Run(const StoreOp &op, QString &why)
{
    const Result r = run(op, why);
    if (r == Result::Written || r == Result::Skipped || (r == Result::Unchanged && op.Op == StoreOp::AddError))
        Assume(op);
    return r;
}

StoreExecutor::Result StoreExecutor::run(const StoreOp &op, QString &why)
{
    const int32_t ch = op.Channel;
    switch (op.Op) {
    case StoreOp::LogValue:
        return exec(InsertLog, {ch, op.Value, op.Time}, why) ? Result::Written : Result::Failed;
    case StoreOp::LogRecord:
        if (!exec(InsertRecord, {ch, op.Value, op.Time, ch, op.Time, std::max(op.Occurrence, 1)}, why))
            return Result::Failed;
        // No row inserted: the channel has one at that time already.
        return st_[InsertRecord]->AffectedRows() == 0 ? Result::Present : Result::Written;
    case StoreOp::AddError:
    case StoreOp::AddErrorIfAbsent: {
        int64_t v = 0;
        bool found = false;
        if (op.Op == StoreOp::AddError) {
            // Only the newest open interval is compared.
            if (!queryInt(NewestOpen, {ch}, v, found, why))
                return Result::Failed;
            if (found && v == op.Code)
                return Result::Unchanged;
        } else {
            if (!queryInt(OpenOrCovering, {ch, int32_t(op.Code), op.Time, op.Time}, v, found, why))
                return Result::Failed;
            if (v > 0)
                return Result::Unchanged;
        }
        if (!exec(InsertInterval, {ch, op.Time, int32_t(op.Code), storedIntervalValue(op.Value)}, why))
            return Result::Failed;
        noneOpen_.erase(ch);
        return Result::Written;
    }
    case StoreOp::CloseError:
        return exec(CloseCode, {op.Time, ch, int32_t(op.Code)}, why) ? Result::Written : Result::Failed;
    case StoreOp::CloseErrorsUpTo: {
        if (knownNoneOpen(op))
            return Result::Skipped;
        if (!exec(CloseUpTo, {op.Time, ch, op.Time}, why))
            return Result::Failed;
        if (op.OpenScope != 0) {
            // Intervals that began later stay open; until one is opened again the closes
            // of this scope are left out.
            int64_t open = 1;
            bool found = false;
            QString ignored;
            if (queryInt(CountOpen, {ch}, open, found, ignored) && open == 0)
                noneOpen_[ch] = op.OpenScope;
            else
                noneOpen_.erase(ch);
        }
        return Result::Written;
    }
    }
    return Result::Failed;
}

// ---- outcome ------------------------------------------------------------------------

bool StoreOutcome::Done() const
{
    std::lock_guard<std::mutex> lk(m_);
    return done_;
}

void StoreOutcome::Fill(bool committed, int64_t stored, int64_t lost, int64_t present)
{
    std::lock_guard<std::mutex> lk(m_);
    Committed = committed;
    Stored = stored;
    Lost = lost;
    Present = present;
    done_ = true;
    cv_.notify_all();
}

bool StoreOutcome::Wait(const std::function<bool()> &stop) const
{
    std::unique_lock<std::mutex> lk(m_);
    while (!done_) {
        if (stop) {
            // Asked without the lock: stop may take locks of its own.
            lk.unlock();
            const bool stopped = stop();
            lk.lock();
            if (stopped && !done_)
                return false;
        }
        cv_.wait_for(lk, std::chrono::milliseconds(50));
    }
    return true;
}

// ---- outcomes of one caller ----------------------------------------------------------

bool StoreOutcomes::Add(std::shared_ptr<StoreOutcome> outcome, int64_t handed, const std::function<bool()> &stop)
{
    if (!outcome)
        return true;
    waiting_.emplace_back(std::move(outcome), handed);
    while (waiting_.size() > kInFlight)
        if (!settleOldest(stop))
            return false;
    return true;
}

bool StoreOutcomes::WaitAll(const std::function<bool()> &stop)
{
    while (!waiting_.empty())
        if (!settleOldest(stop))
            return false;
    return true;
}

bool StoreOutcomes::settleOldest(const std::function<bool()> &stop)
{
    auto &[outcome, handed] = waiting_.front();
    if (!outcome->Wait(stop)) {
        // Not known to be stored: the caller keeps what it would let go. The writer still
        // stores or reports each of them.
        for (const auto &w : waiting_)
            shortfall_ += w.second;
        waiting_.clear();
        failed_ = true;
        return false;
    }
    if (!outcome->Committed || outcome->Lost > 0 || outcome->Stored + outcome->Present < handed)
        failed_ = true;
    shortfall_ += std::max<int64_t>(0, handed - outcome->Stored - outcome->Present);
    present_ += outcome->Present;
    waiting_.pop_front();
    return true;
}

// ---- writer -------------------------------------------------------------------------

StoreWriter::StoreWriter(std::unique_ptr<FbAttachment> att, Options options, std::function<void()> notify)
    : att_(std::move(att)), options_(options), server_(FbPathHasHost(att_->Path())), notify_(std::move(notify)),
      holdBackMs_(holdBackMs()),
      holdFrom_(std::chrono::steady_clock::now() + std::chrono::seconds(qEnvironmentVariableIntValue("ZARVI_TEST_STORE_HOLD_FROM_S"))),
      loopAfter_(loopAfterCommits()), tallyPath_(qEnvironmentVariable("ZARVI_TEST_STORE_TALLY"))
{
    thread_ = std::thread([this] { run(); });
    watch_ = std::thread([this] { watch(); });
}

StoreWriter::~StoreWriter()
{
    Stop();
}

void StoreWriter::HoldGroupsForTests(int groups, int ms)
{
    {
        std::lock_guard<std::mutex> l(testHoldLock);
        testHeldGroups = groups;
        testHoldMs = ms;
    }
    testHoldCv.notify_all();
}

void StoreWriter::SlowStoresForTests(int ms)
{
    testStoreMs.store(ms);
}

bool StoreWriter::Post(Batch batch)
{
    std::unique_lock<std::mutex> lk(m_);
    const int64_t values = valuesOf(batch);
    handed_ += values;
    posted_ = batch.Seq;
    if (abandoned_ || backlog_ + batch.Ops.size() > options_.MaxBacklog) {
        // Nothing goes to an engine given up (counted as the end's line said); what memory
        // has no room for is counted now.
        if (abandoned_)
            results_.push_back(countDropped(batch));
        else
            overflow(batch);
        lk.unlock();
        if (notify_)
            notify_();
        return false;
    }
    // Room again: the overflow is over, and said with its counts.
    Tally overflowed;
    const bool said = overflowing_;
    if (said) {
        overflowing_ = false;
        overflowed = std::exchange(overflowed_, Tally{});
        saidLost_ += overflowed.Values;
    }
    backlog_ += batch.Ops.size();
    waitingValues_ += values;
    queue_.push_back(std::move(batch));
    lk.unlock();
    cv_.notify_one();
    if (said)
        sayOverflow(overflowed);
    return true;
}

void StoreWriter::overflow(Batch &batch)
{
    overflowing_ = true;
    const Tally before = dropped_;
    results_.push_back(countDropped(batch));
    overflowed_.Values += dropped_.Values - before.Values;
    overflowed_.Opens += dropped_.Opens - before.Opens;
    overflowed_.Closes += dropped_.Closes - before.Closes;
}

void StoreWriter::sayOverflow(const Tally &counted)
{
    TheAppLog.WriteLoss(QStringLiteral("Storing in the measurement database could not keep up: %1 values were not "
                                       "stored, nor %2 openings and %3 closings of error intervals, handed over while "
                                       "%4 stores already waited in memory for the database engine.")
                            .arg(counted.Values)
                            .arg(counted.Opens)
                            .arg(counted.Closes)
                            .arg(options_.MaxBacklog));
}

bool StoreWriter::doneUpTo(uint64_t seq) const
{
    return (queue_.empty() || queue_.front().Seq > seq) && (inHand_.empty() || inHand_.front().Seq > seq);
}

std::vector<StoreWriter::Result> StoreWriter::TakeResults()
{
    std::lock_guard<std::mutex> lk(m_);
    std::vector<Result> out;
    out.swap(results_);
    return out;
}

void StoreWriter::WaitIdle()
{
    std::unique_lock<std::mutex> lk(m_);
    const uint64_t target = posted_;
    // A stalled writer is not waited for: what waits is stored when the engine moves again.
    // Nor is anything past the end's deadline (Stop counts what is left then).
    while (!(doneUpTo(target) || ended_ || stalled_ || abandoned_) && !FbEngineDeadlinePassed())
        doneCv_.wait_for(lk, kDeadlineTick);
}

bool StoreWriter::DoneUpTo(uint64_t seq) const
{
    std::lock_guard<std::mutex> lk(m_);
    return doneUpTo(seq) || ended_ || abandoned_;
}

bool StoreWriter::Stalled() const
{
    std::lock_guard<std::mutex> lk(m_);
    return stalled_;
}

void StoreWriter::setBusy(bool busy)
{
    std::lock_guard<std::mutex> lk(m_);
    busy_ = busy;
    progress();
}

void StoreWriter::watch()
{
    std::unique_lock<std::mutex> lk(m_);
    uint64_t seenCalls = progress_.load(std::memory_order_relaxed);
    uint64_t callsAtGroup = seenCalls;  // answers before the group held now
    uint64_t seenGroups = groupsDone_;
    auto callSince = std::chrono::steady_clock::now();
    auto groupSince = callSince;
    bool cut = false;
    const auto bound = std::chrono::seconds(kStallSeconds);
    while (!watchStop_) {
        watchCv_.wait_for(lk, std::chrono::milliseconds(250));
        const auto now = std::chrono::steady_clock::now();
        const uint64_t calls = progress_.load(std::memory_order_relaxed);
        if (!busy_ || groupsDone_ != seenGroups) {
            seenGroups = groupsDone_;
            groupSince = now;
            callsAtGroup = calls;
        }
        if (!busy_ || calls != seenCalls || groupSince == now) {
            seenCalls = calls;
            callSince = now;
            cut = false;
        }
        if (!busy_)
            continue;
        if (server_ && !cut && now - callSince >= bound) {
            // A server that does not answer: cut, so that the call fails with the network's
            // error and is counted by the writer. Another bound before it is called stalled.
            cut = true;
            groupSince = now;
            lk.unlock();
            if (!silent_.exchange(true))
                TheAppLog.WriteLoss(QStringLiteral("The database server has not answered for %1 s: the connection to it is "
                                                   "cut, and what waits for it is counted as not stored.")
                                        .arg(kStallSeconds));
            att_->Abort();
            lk.lock();
            continue;
        }
        // Calls that return do not count: an engine repeating a write the disk cuts short
        // returns from each and never finishes the group. A server that has not answered
        // since the group began is cut first (above).
        if (!stalled_ && now - groupSince >= bound && (!server_ || cut || calls != callsAtGroup))
            stall(lk);
    }
}

void StoreWriter::stall(std::unique_lock<std::mutex> &lk)
{
    stalled_ = true;
    const int64_t waiting = waitingValues_;
    lk.unlock();
    TheAppLog.WriteLoss(QStringLiteral("Storing in the measurement database makes no progress: the database engine has not "
                                       "finished a group of stores for %1 s (a slow disk, a disk that does not take the "
                                       "file's growth). What is handed over waits in memory (%2 values now) and is stored "
                                       "when the engine moves again.")
                            .arg(kStallSeconds)
                            .arg(waiting));
    doneCv_.notify_all();
    if (notify_)
        notify_();
    lk.lock();
}

int64_t StoreWriter::valuesOf(const Batch &batch)
{
    return std::count_if(batch.Ops.begin(), batch.Ops.end(), [](const StoreOp &op) { return op.IsValue(); });
}

StoreWriter::Result StoreWriter::countDropped(Batch &batch)
{
    Result r;
    r.Seq = batch.Seq;
    r.Committed = false;
    for (const StoreOp &op : batch.Ops) {
        if (op.IsValue()) {
            ++r.Lost;
            ++dropped_.Values;
        } else if (op.Op == StoreOp::AddError || op.Op == StoreOp::AddErrorIfAbsent) {
            dropped_.Opens += droppedGuess_.WouldOpen(op) ? 1 : 0;
        } else {
            ++dropped_.Closes;
        }
        droppedGuess_.Assume(op);
    }
    if (batch.Outcome)
        batch.Outcome->Fill(false, 0, r.Lost);
    return r;
}

void StoreWriter::dropQueued()
{
    for (Batch &b : queue_) {
        backlog_ -= b.Ops.size();
        waitingValues_ -= valuesOf(b);
        results_.push_back(countDropped(b));
    }
    queue_.clear();
}

int64_t StoreWriter::NotSaid() const
{
    std::lock_guard<std::mutex> lk(m_);
    return handed_ - storedAtDone_ - saidLost_;
}

size_t StoreWriter::Backlog() const
{
    std::lock_guard<std::mutex> lk(m_);
    return backlog_;
}

int64_t StoreWriter::WaitingValues() const
{
    std::lock_guard<std::mutex> lk(m_);
    return waitingValues_;
}

bool StoreWriter::Stop()
{
    return stop(true);
}

bool StoreWriter::StopRunning()
{
    return stop(false);
}

bool StoreWriter::stop(bool ending)
{
    {
        std::lock_guard<std::mutex> lk(m_);
        stopping_ = true;
        if (abandoned_)
            return false;
    }
    cv_.notify_all();
    doneCv_.notify_all();
    if (!thread_.joinable())
        return true;
    std::unique_lock<std::mutex> lk(m_);
    if (!(ending ? waitEnded(lk) : waitOut(lk))) {
        // While the program runs only the end's deadline comes here.
        abandon(lk, !ending || !stalled_);
        return false;
    }
    watchStop_ = true;
    lk.unlock();
    watchCv_.notify_all();
    thread_.join();
    watch_.join();
    return true;
}

bool StoreWriter::waitEnded(std::unique_lock<std::mutex> &lk)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(kEndSeconds);
    const auto over = [this] { return ended_ || stalled_; };
    bool late = false;
    while (!ended_) {
        // Past the end's deadline, an engine whose calls return without ever storing the
        // group (a cut-short write repeated for ever) is given up as one that stalled.
        if (FbEngineDeadlinePassed())
            return false;
        if (late) {
            // The group in the engine's hands: a slow one is waited for while it is done
            // within kStallSeconds (the watch); the end gives up only one that is not.
            if (stalled_)
                return false;
            doneCv_.wait_for(lk, kDeadlineTick, over);
            continue;
        }
        // A stall within the bound is waited out as well: a slow disk at the end.
        if (doneCv_.wait_for(lk, kDeadlineTick, [this] { return ended_; }) || std::chrono::steady_clock::now() < giveUp)
            continue;
        late = true;
        if (queue_.empty())
            continue;
        const int64_t before = dropped_.Values;
        dropQueued();
        const int64_t values = dropped_.Values - before;
        saidLost_ += values;
        lk.unlock();
        TheAppLog.WriteLoss(QStringLiteral("Storing in the measurement database is not done %1 s after the end began; %2 "
                                           "values were not stored, waiting behind a slow database.")
                                .arg(kEndSeconds)
                                .arg(values));
        if (notify_)
            notify_();
        lk.lock();
    }
    return true;
}

bool StoreWriter::waitOut(std::unique_lock<std::mutex> &lk)
{
    const auto told = std::chrono::steady_clock::now() + std::chrono::seconds(kEndSeconds);
    bool said = false;
    while (!ended_) {
        if (FbEngineDeadlinePassed())
            return false;
        if (doneCv_.wait_for(lk, kDeadlineTick, [this] { return ended_; }) || said
            || std::chrono::steady_clock::now() < told)
            continue;
        said = true;
        const int64_t waiting = waitingValues_;
        lk.unlock();
        TheAppLog.WriteLoss(QStringLiteral("Storing in the measurement database is not done %1 s after its close began "
                                           "while the program runs (%2 values wait); the close waits for it, and nothing "
                                           "is dropped.")
                                .arg(kEndSeconds)
                                .arg(waiting));
        lk.lock();
    }
    return true;
}

void StoreWriter::abandon(std::unique_lock<std::mutex> &lk, bool deadline)
{
    abandoned_ = true;
    watchStop_ = true;
    dropQueued();
    for (const InHand &h : inHand_) {
        Result r;
        r.Seq = h.Seq;
        r.Committed = false;
        r.Lost = h.Values;
        results_.push_back(r);
        if (h.Outcome)
            h.Outcome->Fill(false, 0, h.Values);
    }
    inHand_.clear();
    // What the log has not said yet: the group in the engine's hands, what the backlog
    // had no room for since its last line, and what the writer counted since its last line.
    const int64_t notStored = handed_ - storedAtDone_ - saidLost_;
    saidLost_ += notStored;
    if (!tallyPath_.isEmpty())
        writeTally(tallyPath_, handed_, storedAtDone_, handed_ - storedAtDone_, true);
    const int64_t stored = storedAtDone_;
    lk.unlock();
    watchCv_.notify_all();
    FbAbandonEngine();
    const QString why = deadline ? QStringLiteral("the database engine has not finished its work by the time the end of "
                                                  "the program gives it")
                                 : QStringLiteral("the database engine has made no progress for %1 s").arg(kStallSeconds);
    TheAppLog.WriteLoss(QStringLiteral("Storing in the measurement database is given up: %1, and it cannot be stopped "
                                       "inside its call; it is left as it is, and nothing more is asked of it. %2 values "
                                       "were stored; %3 values were not stored that no line before counts.")
                            .arg(why)
                            .arg(stored)
                            .arg(notStored));
    // The threads may still reach this object: they stay with it.
    thread_.detach();
    watch_.join();
    if (notify_)
        notify_();
    lk.lock();
}

namespace {

// Kinds of store, as the log of a failure tells them apart.
enum StoreKind : unsigned { KindValue = 1, KindOpen = 2, KindClose = 4 };

StoreKind kindOf(const StoreOp &op)
{
    if (op.IsValue())
        return KindValue;
    return op.Op == StoreOp::AddError || op.Op == StoreOp::AddErrorIfAbsent ? KindOpen : KindClose;
}

}  // namespace

QString StoreWriter::intervalsNotStored(const Tally &since) const
{
    return QStringLiteral(", nor %1 openings and %2 closings of error intervals")
        .arg(lostOpens_ - since.Opens)
        .arg(lostCloses_ - since.Closes);
}

void StoreWriter::connectionChanged(bool lost, const QString &why)
{
    // The sentences of the main connection: the stores' connection is the one that counts.
    if (lost) {
        if (!failing_) {
            failing_ = true;
            atFailure_ = {lostCount_, lostOpens_, lostCloses_};
        }
        outage_ = true;
        recovering_ = false;
        TheAppLog.WriteLoss(QStringLiteral("Connection to the measurement database lost: %1. Until it is back nothing is "
                                           "stored there, and every value is counted as lost.")
                                .arg(why));
        return;
    }
    outage_ = false;
    if (!failing_)
        return;
    failing_ = false;
    failingKinds_ = 0;
    recovering_ = false;
    sayLost(QStringLiteral("Connection to the measurement database restored; %1 values were not stored while it was "
                           "lost%2."),
            lostCount_ - atFailure_.Values);
    silent_ = false;  // a later silence is told again
}

void StoreWriter::sayLost(const QString &line, int64_t values)
{
    {
        std::lock_guard<std::mutex> lk(m_);
        saidLost_ += values;
    }
    TheAppLog.WriteLoss(line.arg(values).arg(intervalsNotStored(atFailure_)));
}

void StoreWriter::failed(const QString &cause, const Tally &before, unsigned kinds)
{
    if (failing_) {
        // Still the same outage, also after a moment of storing.
        failingKinds_ |= kinds;
        recovering_ = false;
        return;
    }
    failing_ = true;
    failingKinds_ = kinds;
    atFailure_ = before;
    const QString said = cause.endsWith(QLatin1Char('.')) ? cause : cause + QLatin1Char('.');
    TheAppLog.WriteLoss(QStringLiteral("Storing in the measurement database fails: %1 Until it works again every value "
                                       "and error interval not stored is counted.")
                            .arg(said));
}

void StoreWriter::worked()
{
    if (!failing_ || outage_ || failingKinds_ != 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!recovering_) {
        recovering_ = true;
        workingSince_ = now;
    }
    if (now - workingSince_ >= std::chrono::milliseconds(options_.SteadyMs))
        sayWorked();
}

void StoreWriter::sayWorked()
{
    failing_ = false;
    recovering_ = false;
    sayLost(QStringLiteral("Storing in the measurement database works again; %1 values were not stored while it "
                           "failed%2."),
            lostCount_ - atFailure_.Values);
}

void StoreWriter::ended()
{
    Tally overflowed;
    bool overflowing = false;
    {
        std::lock_guard<std::mutex> lk(m_);
        if (overflowing_) {
            overflowing = true;
            overflowing_ = false;
            overflowed = std::exchange(overflowed_, Tally{});
            saidLost_ += overflowed.Values;
        }
    }
    if (overflowing)
        sayOverflow(overflowed);
    if (failing_ && outage_)
        sayLost(QStringLiteral("Storing in the measurement database ends while its connection is lost; %1 values were "
                               "not stored while it was lost%2."),
                lostCount_ - atFailure_.Values);
    else if (failing_ && recovering_)
        sayWorked();  // it has worked since, if not for long
    else if (failing_)
        sayLost(QStringLiteral("Storing in the measurement database ends while it fails; %1 values were not stored "
                               "since it began failing%2."),
                lostCount_ - atFailure_.Values);
    failing_ = false;
    failingKinds_ = 0;
    recovering_ = false;
    if (discarding_) {
        const int64_t values = lostCount_ - atDiscard_.Values;
        {
            std::lock_guard<std::mutex> lk(m_);
            saidLost_ += values;
        }
        TheAppLog.WriteLoss(QStringLiteral("Storing in the measurement database ends; %1 values were not stored since its "
                                           "file was removed or replaced%2.")
                                .arg(values)
                                .arg(intervalsNotStored(atDiscard_)));
    }
    tally(true);
}

void StoreWriter::tally(bool end)
{
    if (tallyPath_.isEmpty())
        return;
    // Under the lock: the end of a writer left inside the engine writes it too.
    std::lock_guard<std::mutex> lk(m_);
    if (!abandoned_)
        writeTally(tallyPath_, handed_, storedCount_, lostCount_ + dropped_.Values, end);
}

void StoreWriter::run()
{
    att_->SetReconnectInterval(options_.ReconnectMs);
    att_->OnConnectionChange = [this](bool lost, const QString &why) { connectionChanged(lost, why); };
    {
        // Left undestroyed when Stop gives the writer up: their ends would ask the engine.
        auto tra = std::make_unique<FbTransaction>(att_.get(), FbTransaction::Kind::ConcurrencyWrite);
        auto ex = std::make_unique<StoreExecutor>(*att_, *tra);
        for (;;) {
            std::vector<Batch> group;
            {
                std::unique_lock<std::mutex> lk(m_);
                const auto ready = [&] { return !queue_.empty() || stopping_; };
                if (!recovering_) {
                    cv_.wait(lk, ready);
                } else if (!cv_.wait_until(lk, workingSince_ + std::chrono::milliseconds(options_.SteadyMs), ready)) {
                    // Nothing more came while it went on working: said now, not at the next group.
                    lk.unlock();
                    worked();
                    continue;
                }
                if (queue_.empty())
                    break;
                size_t ops = 0;
                while (!queue_.empty() && (group.empty() || ops + queue_.front().Ops.size() <= kGroupOps)) {
                    ops += queue_.front().Ops.size();
                    group.push_back(std::move(queue_.front()));
                    queue_.pop_front();
                }
                inHand_.clear();
                for (const Batch &b : group)
                    inHand_.push_back({b.Seq, valuesOf(b), b.Outcome});
                busy_ = true;
            }
            if (closing_)
                att_->SetReconnectInterval(0);
            if (holdBackMs_ > 0 && std::chrono::steady_clock::now() >= holdFrom_)
                std::this_thread::sleep_for(std::chrono::milliseconds(holdBackMs_));
            holdGroupForTests();
            if (loopAfter_ > 0 && commits_.load() >= loopAfter_) {
                std::fprintf(stderr, "ZARVI_TEST_STORE_LOOP: the writer's group never finishes\n");
                std::fflush(stderr);
                while (!left()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    progress();
                }
                (void)ex.release();
                (void)tra.release();
                return;
            }
            if (left() || !runGroup(group, *tra, *ex)) {
                (void)ex.release();
                (void)tra.release();
                return;
            }
        }
        setBusy(true);
        if (tra->Active() || tra->Lost())
            tra->Rollback();
        ex.reset();
        tra.reset();
    }
    ended();
    att_->OnConnectionChange = nullptr;
    if (att_->IsOpen())
        att_->Close();
    {
        std::lock_guard<std::mutex> lk(m_);
        busy_ = false;
        ended_ = true;
    }
    doneCv_.notify_all();
}

bool StoreWriter::left() const
{
    std::lock_guard<std::mutex> lk(m_);
    return abandoned_;
}

bool StoreWriter::runGroup(std::vector<Batch> &group, FbTransaction &tra, StoreExecutor &ex)
{
    std::vector<Result> results(group.size());
    size_t ops = 0;
    int64_t statements = 0;
    // Interval statements written, not yet committed (openings that would open one).
    int64_t opens = 0, closes = 0;
    unsigned ran = 0;               // kinds of store whose statements ran
    unsigned written = 0;           // kinds of store that wrote in the transaction
    unsigned failedKinds = 0;
    QString cause;  // the group's first failure
    const Tally before{lostCount_, lostOpens_, lostCloses_};
    if (discard_ && !discarding_) {
        discarding_ = true;
        atDiscard_ = before;
    }
    const auto countLost = [this, &ex](const StoreOp &op, StoreKind kind, Result &result) {
        if (kind == KindValue) {
            ++result.Lost;
            ++lostCount_;
        } else if (kind == KindOpen) {
            if (ex.WouldOpen(op))
                ++lostOpens_;
        } else {
            ++lostCloses_;
        }
        ex.Assume(op);
    };
    for (size_t b = 0; b < group.size(); ++b) {
        results[b].Seq = group[b].Seq;
        results[b].Committed = !discarding_;
        ops += group[b].Ops.size();
        for (const StoreOp &op : group[b].Ops) {
            const StoreKind kind = kindOf(op);
            if (discarding_) {
                // Said once, when the file was found gone: counted only.
                countLost(op, kind, results[b]);
                continue;
            }
            const bool wouldOpen = kind == KindOpen && ex.WouldOpen(op);
            QString why;
            const StoreExecutor::Result r = ex.Run(op, why);
            progress();
            if (const int slow = testStoreMs.load(); slow > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(slow));
            if (left())
                return false;  // counted by Stop as not stored: nothing more goes to the engine
            if (r == StoreExecutor::Result::Written) {
                ++statements;
                ran |= kind;
                written |= kind;
                if (kind == KindValue)
                    ++results[b].Stored;
                else if (kind == KindOpen)
                    opens += wouldOpen ? 1 : 0;
                else
                    ++closes;
                continue;
            }
            if (r == StoreExecutor::Result::Unchanged) {
                ran |= kind;
                continue;
            }
            if (r == StoreExecutor::Result::Present) {
                ran |= kind;
                ++results[b].Present;
                continue;
            }
            if (r == StoreExecutor::Result::Skipped)
                continue;
            failedKinds |= kind;
            countLost(op, kind, results[b]);
            if (cause.isEmpty())
                cause = op.IsValue() ? StoreFailureSentence(op.Op)
                                           + QStringLiteral(" Value of channel %1 not stored: %2").arg(op.Channel).arg(why)
                                     : StoreFailureSentence(op.Op) + QStringLiteral(" ") + why;
        }
    }
    bool committed = true;
    bool gone = false;
    QString why;
    if (tra.Lost()) {
        committed = false;
        why = tra.LastError();
    } else if (tra.Active() && options_.FileThere && !options_.FileThere()) {
        // The file was removed or replaced: a commit would go to a file no one opens again.
        committed = false;
        gone = true;
    } else if (tra.Active()) {
        if (left())
            return false;
        committed = tra.Commit();
        progress();
        if (committed)
            commits_.fetch_add(1);
        else
            why = tra.LastError();
    }
    if (!committed) {
        if (left())
            return false;
        if (tra.Active() || tra.Lost())
            tra.Rollback();
        progress();
        ex.Forget();
        int64_t values = 0;
        for (Result &r : results) {
            values += r.Stored;
            r.Lost += r.Stored;
            r.Stored = 0;
            r.Committed = false;
        }
        lostCount_ += values;
        lostOpens_ += opens;
        lostCloses_ += closes;
        failedKinds |= written;
        ran = 0;
        cause = StoreFailureSentence(StoreOp::LogValue) + QStringLiteral(" ") + why
                + QStringLiteral(" (%1 values and %2 statements not stored)").arg(values).arg(statements);
    }
    if (gone) {
        // Counted from this group on; the check has said it in the log.
        discard_ = true;
        discarding_ = true;
        atDiscard_ = before;
    }
    for (const Result &r : results)
        storedCount_ += r.Stored;
    // A kind that ran without failing works again, whatever else failed beside it.
    failingKinds_ &= ~(ran & ~failedKinds);
    // Into a file gone nothing more is tried: no failure to log, nothing that works again.
    if (!discarding_ && !cause.isEmpty())
        failed(cause, before, failedKinds);
    else if (!discarding_)
        worked();
    tally(false);
    if (left())
        return false;  // Stop has counted the group
    for (size_t b = 0; b < group.size(); ++b) {
        if (StoreOutcome *o = group[b].Outcome.get())
            o->Fill(results[b].Committed, results[b].Stored, results[b].Lost, results[b].Present);
    }
    bool again = false;
    int64_t waited = 0;
    {
        std::lock_guard<std::mutex> lk(m_);
        if (abandoned_)
            return false;
        if (stalled_) {
            stalled_ = false;
            again = true;
            waited = waitingValues_;  // this group's values and those queued behind it
        }
        backlog_ -= ops;
        for (const InHand &h : inHand_)
            waitingValues_ -= h.Values;
        results_.insert(results_.end(), results.begin(), results.end());
        inHand_.clear();
        busy_ = false;
        ++groupsDone_;
        storedAtDone_ = storedCount_;
    }
    // A group that failed has not stored what waited: its failure line says so instead.
    if (again && cause.isEmpty() && !discarding_)
        sayProgress(waited);
    doneCv_.notify_all();
    if (notify_)
        notify_();
    return true;
}

void StoreWriter::sayProgress(int64_t waiting)
{
    TheAppLog.WriteLoss(QStringLiteral("Storing in the measurement database makes progress again; %1 values were waiting "
                                       "for it in memory, and are stored in their order.")
                            .arg(waiting));
}
