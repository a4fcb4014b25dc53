#pragma once

// The measurement stores (LOG rows and ERRORS_LOG intervals) as operations; the executor
// that runs them with statements prepared once per connection; and the store writer, a
// thread with an attachment of its own that runs the batches handed to it one after
// another, so that the user-interface thread only hands values over.
//
// Order: the writer runs the batches in the order they were handed over and the
// operations of a batch in their order, so each channel's rows and intervals are written
// in the order of its values. Several waiting batches share one transaction (one commit,
// one flush of the database file); when that commit fails, every batch of it is lost as
// a whole and reported so.

#include "core/fb/FbLayer.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// One store statement as the store and the imports ask for it (Database::AddLogValue,
// AddLogRecord, AddError, AddErrorIfAbsent, CloseError, CloseErrorsUpTo).
struct StoreOp {
    // LogRecord: a logger's record, the Occurrence-th of its channel and time in its
    // import, stored unless the channel has that many LOG rows at its time already (an
    // import tried again); such a record is counted present, not stored.
    enum Kind : uint8_t { LogValue, LogRecord, AddError, AddErrorIfAbsent, CloseError, CloseErrorsUpTo };
    // The statement of LogRecord: channel, value, time, then channel, time, Occurrence.
    static constexpr const char *kInsertRecordSql =
        "INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) SELECT CAST(? AS INTEGER), CAST(? AS DOUBLE PRECISION), "
        "CAST(? AS TIMESTAMP) FROM RDB$DATABASE WHERE (SELECT COUNT(*) FROM LOG WHERE CHANNEL_ID = ? AND "
        "LOG_TIME = ?) < CAST(? AS INTEGER)";
    bool IsValue() const { return Op == LogValue || Op == LogRecord; }
    // Laid out without padding: millions of them may wait for a slow engine.
    Kind Op = LogValue;
    uint16_t Code = 0;  // an interval's error code
    int32_t Channel = 0;
    // CloseErrorsUpTo only: not 0: the statement is left out while the executor knows,
    // from an earlier statement with the same scope, that the channel has no open
    // interval (an import job closes after every value).
    uint32_t OpenScope = 0;
    int32_t Occurrence = 1;  // LogRecord only
    double Value = 0;   // the LOG value, or an interval's value (0: NULL)
    QDateTime Time;     // whole seconds
};
static_assert(sizeof(StoreOp) == 32, "a waiting store stays within its 32 bytes");

// The fixed sentence of the application log for a failed store of this kind.
QString StoreFailureSentence(StoreOp::Kind kind);

// The newest open error interval of each channel as the stores so far would have left it,
// for counting what a failure loses: a channel out of range hands an opening over at
// every poll, and only the first would have opened an interval.
class IntervalGuess {
public:
    // op, an opening, would open an interval (the newest open one of its channel, as
    // they would have left it, has another code; not known: it would).
    bool WouldOpen(const StoreOp &op) const;
    // Takes op as if it had been stored.
    void Assume(const StoreOp &op);

private:
    std::unordered_map<int32_t, int32_t> newestOpen_;  // channel -> code
};

// Runs store operations in one write transaction of one attachment. Its statements are
// prepared at first use and kept; a statement dropped with a lost connection is prepared
// anew (which attaches anew when that is due). One thread at a time.
class StoreExecutor {
public:
    StoreExecutor(FbAttachment &att, FbTransaction &tra);
    ~StoreExecutor();
    StoreExecutor(const StoreExecutor &) = delete;
    StoreExecutor &operator=(const StoreExecutor &) = delete;

    enum class Result { Written, Unchanged, Present, Skipped, Failed };
    // Runs op in the transaction (started when needed). Unchanged: nothing needed writing
    // (an interval of that code is open already, or none is open to close). Present: a
    // logger's record whose row was there already. Skipped: left out without a statement
    // (known to have no open interval). Failed: the engine undid that statement alone;
    // why has its message.
    Result Run(const StoreOp &op, QString &why);
    // After a rollback: what was learned about open intervals may be undone with it.
    void Forget() { noneOpen_.clear(); }

    // What the stores would have left had every one been stored, for counting what a
    // failure loses: a channel out of range hands an opening over at every poll, and only
    // the first would have opened an interval. Run keeps it for the stores it runs;
    // Assume takes a store that failed or was not run as if it had been stored.
    // WouldOpen: op, an opening, would open an interval (the newest open one of its
    // channel, as they would have left it, has another code). Asks only.
    bool WouldOpen(const StoreOp &op) const { return guess_.WouldOpen(op); }
    void Assume(const StoreOp &op) { guess_.Assume(op); }

private:
    enum Which { InsertLog, InsertRecord, NewestOpen, InsertInterval, OpenOrCovering, CloseCode, CloseUpTo, CountOpen,
                 kStatements };
    Result run(const StoreOp &op, QString &why);
    FbStatement *statement(Which w);
    bool exec(Which w, const FbParams &params, QString &why);
    bool queryInt(Which w, const FbParams &params, int64_t &out, bool &found, QString &why);
    bool knownNoneOpen(const StoreOp &op) const;

    FbAttachment &att_;
    FbTransaction &tra_;
    std::unique_ptr<FbStatement> st_[kStatements];
    // Channel -> scope in which it was last seen to have no open interval.
    std::unordered_map<int32_t, uint32_t> noneOpen_;
    // A rollback keeps it: what was lost would have been there.
    IntervalGuess guess_;
};

// What became of a handed-over batch, for a caller that must know in the end (an import
// keeps its file until its values are committed). Filled by the writer.
struct StoreOutcome {
    bool Committed = false;  // the batch's transaction was committed
    int64_t Stored = 0;      // LOG rows committed
    int64_t Lost = 0;        // values not stored
    int64_t Present = 0;     // logger records whose row was stored already (none added)
    bool Done() const;
    // Any thread: waits until the outcome is filled; false (not filled yet) when stop
    // said so first (asked every 50 ms).
    bool Wait(const std::function<bool()> &stop = {}) const;
    // Fills it and wakes the waiters (the writer; the hand-over of a batch without stores;
    // the direct store's count of a chunk).
    void Fill(bool committed, int64_t stored, int64_t lost, int64_t present = 0);

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool done_ = false;
};

// The outcomes of the batches one caller hands over one after another and must know, in
// the end, to have been committed (an import's chunks: the file is deleted only then),
// without waiting for each commit before handing over the next: the writer meanwhile
// puts the waiting batches into one transaction. At most kInFlight outcomes wait at a
// time (Add waits for the oldest beyond that), so one caller's queue stays bounded.
// One thread at a time (the import's worker).
class StoreOutcomes {
public:
    // Two of the writer's groups of kGroupOps in import chunks of 256 statements: one
    // being committed while the next is handed over.
    static constexpr size_t kInFlight = 32;

    // outcome: of a batch handed over with handed values counted as stored (null: the
    // batch was stored directly; nothing to wait for). False when stop ended a wait.
    bool Add(std::shared_ptr<StoreOutcome> outcome, int64_t handed, const std::function<bool()> &stop = {});
    // Waits for every outcome added; false when stop ended the wait.
    bool WaitAll(const std::function<bool()> &stop = {});
    // Values counted as handed over that were not committed (or not waited for); a
    // record found stored already is no shortfall.
    int64_t Shortfall() const { return shortfall_; }
    // Records handed over whose row was stored already.
    int64_t Present() const { return present_; }
    // A batch was not committed whole, or its outcome was not waited for.
    bool Failed() const { return failed_; }
    size_t Waiting() const { return waiting_.size(); }

private:
    bool settleOldest(const std::function<bool()> &stop);
    std::deque<std::pair<std::shared_ptr<StoreOutcome>, int64_t>> waiting_;
    int64_t shortfall_ = 0;
    int64_t present_ = 0;
    bool failed_ = false;
};

class StoreWriter {
public:
    struct Batch {
        uint64_t Seq = 0;
        std::vector<StoreOp> Ops;
        std::shared_ptr<StoreOutcome> Outcome;  // may be null
    };
    struct Result {
        uint64_t Seq = 0;
        bool Committed = true;
        int64_t Stored = 0;
        int64_t Lost = 0;
        int64_t Present = 0;
    };

    struct Options {
        // How often a lost connection is tried again.
        int ReconnectMs = 10000;
        // Storing that failed is said to work again once it has gone on this long without
        // a failure (or when the writer ends): a disk that frees a little room and fills
        // up again is one outage, not one per room freed. 0: at the first group stored.
        int SteadyMs = 30000;
        // Operations kept in memory while the engine is slower than they come (queued and in
        // the writer's hands); what a batch would add beyond it is counted as not stored.
        size_t MaxBacklog = kMaxBacklog;
        // Asked before each commit: false when the database file is no longer the one the
        // attachment opened (removed or replaced). The group is then not committed but
        // counted as not stored, and so is everything after it (as DiscardFromNow).
        std::function<bool()> FileThere;
    };
    // Takes an open attachment for its thread and starts the thread. notify runs on the
    // writer's thread whenever results are ready (the owner posts their processing to its
    // own thread).
    StoreWriter(std::unique_ptr<FbAttachment> att, Options options, std::function<void()> notify);
    // Stop().
    ~StoreWriter();
    StoreWriter(const StoreWriter &) = delete;
    StoreWriter &operator=(const StoreWriter &) = delete;

    // Hands a batch over; never waits. While the engine is slow (a slow disk, a long stall)
    // what is handed over waits in memory and is stored when it moves again; only a batch
    // that would take the backlog past Options::MaxBacklog is counted as not stored (the
    // log says how many once the backlog has room again, or at the end). False when the
    // batch was counted so at once (its result is there already), true when it waits.
    bool Post(Batch batch);
    // The results of the batches done since the last call. A batch counted as not stored at
    // once (the backlog full) may come before those handed over earlier.
    std::vector<Result> TakeResults();
    // Waits until every batch posted before has its result, or until the writer has stored
    // no group for kStallSeconds (what waits then stays queued). A server's connection that
    // hears nothing for that long is cut first (FbAttachment::Abort), so that what waits
    // for it fails at once and is counted as not stored (the log says so). Past the end's
    // deadline (FbSetEngineDeadline) it returns at once: Stop counts what is left.
    void WaitIdle();
    // From now on a lost connection is not attached anew: what cannot be stored at once is
    // reported lost (the database is being closed; no one waits for a server).
    void SetClosing() { closing_ = true; }
    // From now on nothing is stored: the database file was removed or replaced under the
    // engine, which would go on writing the file it opened, gone for everyone else. Every
    // store is counted as not stored and every batch reported not committed; the end of
    // the writer logs the counts since. Any thread.
    void DiscardFromNow() { discard_ = true; }
    // Runs what was posted, then ends the thread. Idempotent. When storing is failing at
    // that point, the log says how many values were not stored since it began. Bounded:
    // what still waits after kEndSeconds is counted as not stored; a writer that then has
    // stored no group for kStallSeconds is left inside the engine's call (which nothing can
    // interrupt) with what it holds, the log says how many values handed over were not
    // stored, and the engine is given up for the rest of the process (FbAbandonEngine): the
    // end is the only place that gives it up. False then: the writer must not be destroyed,
    // its thread may still reach it. The same once the end's deadline has passed
    // (FbSetEngineDeadline), whatever the engine does meanwhile: an engine whose calls return
    // without ever storing the group does not hold the end.
    bool Stop();
    // Stop while the program runs (a close for maintenance, a rebuild of the model): what was
    // posted is stored however long the engine takes; nothing is counted as not stored for
    // its slowness and the engine is not given up. Past kEndSeconds the log says once that
    // the close waits, and it waits on. Only the end's deadline, should it pass meanwhile,
    // brings the end's rules (as Stop: false then). The caller waits beside its thread first
    // (DoneUpTo), so that this has little or nothing left to wait for.
    bool StopRunning();
    // A wait for the writer found its server silent and cut the connection. Any thread.
    bool ServerSilent() const { return silent_.load(); }
    // The writer holds a group it has not finished for kStallSeconds (a slow disk, an engine
    // that repeats a write): said once in the log; what is handed over meanwhile waits.
    bool Stalled() const;
    // Values handed over that are neither stored nor counted by a line of the log yet.
    int64_t NotSaid() const;
    // Operations posted and not yet done.
    size_t Backlog() const;
    // Values posted and not yet done (queued or in the writer's hands). Any thread.
    int64_t WaitingValues() const;
    // Every batch with a Seq up to seq is done (stored, or counted as not stored), or the
    // writer has ended or been given up. Any thread.
    bool DoneUpTo(uint64_t seq) const;
    // Transactions committed by the writer (observers, tests).
    int64_t Commits() const { return commits_.load(); }

    // Operations of waiting batches that share one transaction at most.
    static constexpr size_t kGroupOps = 4096;
    // Six minutes of 10 000 values a second (some 50 bytes each in memory).
    static constexpr size_t kMaxBacklog = 3600000;
    // A group of stores the engine has not finished for this long is a stall (a disk that
    // does not take the file's growth, an engine that repeats a write): told, and waited
    // out. A server that has not answered for this long is cut (an outage).
    static constexpr int kStallSeconds = kFbServerTimeoutSeconds;

    // Tests only (a slow disk): each of the next groups groups waits ms before it runs; a
    // hold under way ends when ms is lowered below the time it has waited. Any thread.
    static void HoldGroupsForTests(int groups, int ms);
    // Tests only (a slow disk whose writes come back): each store statement waits ms after
    // the engine's answer; 0: none. Any thread.
    static void SlowStoresForTests(int ms);
    // The end waits this long at most for what was handed over to be stored.
    static constexpr int kEndSeconds = 20;

private:
    struct Tally {
        int64_t Values = 0, Opens = 0, Closes = 0;
    };
    void run();
    // The watch beside the writer: a server that has answered no call for kStallSeconds
    // is cut; a group not finished for kStallSeconds (calls returning or not) turns the
    // writer Stalled, said once, until a group is done.
    void watch();
    void stall(std::unique_lock<std::mutex> &lk);
    // m_ held: the waiting batches are counted as not stored (into dropped_) and get their
    // results; notify_ is due afterwards.
    void dropQueued();
    Result countDropped(Batch &batch);
    static int64_t valuesOf(const Batch &batch);
    // m_ held: a batch with seqs up to seq waits or is in the writer's hands.
    bool doneUpTo(uint64_t seq) const;
    // m_ held: batch would take the backlog past its bound: it is counted as not stored.
    void overflow(Batch &batch);
    // The line of an overflow that has ended (or the end) with what it counted.
    void sayOverflow(const Tally &counted);
    // m_ held: the writer's thread is inside the engine (busy) or not; every call that
    // returns from it is an answer (a server that answers is not silent).
    void setBusy(bool busy);
    void progress() { progress_.fetch_add(1, std::memory_order_relaxed); }
    bool stop(bool ending);
    // Stop's bounded wait; false when the writer is left inside the engine.
    bool waitEnded(std::unique_lock<std::mutex> &lk);
    // StopRunning's wait: false only once the end's deadline has passed.
    bool waitOut(std::unique_lock<std::mutex> &lk);
    // deadline: the end's deadline passed (FbSetEngineDeadline), else the writer stalled.
    void abandon(std::unique_lock<std::mutex> &lk, bool deadline);
    // False when Stop has given the writer up meanwhile: it leaves without another call.
    bool runGroup(std::vector<Batch> &group, FbTransaction &tra, StoreExecutor &ex);
    bool left() const;
    // A group is done again after a stall: the log says how many values were waiting.
    void sayProgress(int64_t waiting);
    void connectionChanged(bool lost, const QString &why);
    // The log of failing stores (writer's thread): one line when storing starts failing,
    // with its cause (a lost connection in the main connection's words); one when it
    // works again, the connection is back or the writer ends, with the number of values
    // and of error-interval openings and closings not stored meanwhile. A failure that
    // lasts writes no line per value. It works again once each kind of store that failed
    // (values, openings, closings) has run again in a committed group, and nothing has
    // failed for SteadyMs since: stores of another kind going through meanwhile do not
    // end it, nor does a moment of storing in the middle of it.
    // before: the counts before the stores this failure lost; kinds: those that failed.
    void failed(const QString &cause, const Tally &before, unsigned kinds);
    // A line saying how many values were not stored: counted in saidLost_ as well.
    void sayLost(const QString &line, int64_t values);
    // A group stored without a failure; says so once it has gone on for SteadyMs.
    void worked();
    void sayWorked();
    void ended();
    // ", nor n openings and m closings of error intervals" not stored since the counts were
    // those of since.
    QString intervalsNotStored(const Tally &since) const;
    void tally(bool end);

    std::unique_ptr<FbAttachment> att_;
    Options options_;
    bool server_ = false;  // att_ reaches a Firebird server (host:path)
    std::atomic<bool> silent_{false};
    std::function<void()> notify_;
    mutable std::mutex m_;
    std::condition_variable cv_;      // work posted, stop
    std::condition_variable doneCv_;  // a group done, room in the backlog
    std::deque<Batch> queue_;
    std::vector<Result> results_;
    size_t backlog_ = 0;
    uint64_t posted_ = 0;  // Seq of the last batch posted
    bool stopping_ = false;
    bool ended_ = false;  // the thread has left its loop
    std::atomic<bool> closing_{false};
    std::atomic<int64_t> commits_{0};
    int64_t handed_ = 0;       // under m_: values posted
    int64_t storedCount_ = 0;  // writer's thread: values committed since the start
    int64_t lostCount_ = 0;    // writer's thread: values lost since the start
    // Writer's thread: error-interval statements not stored since the start.
    int64_t lostOpens_ = 0;
    int64_t lostCloses_ = 0;
    // Writer's thread: storing fails since a line said so (outage_: the connection is
    // gone); atFailure_ holds the lost counts then, failingKinds_ the kinds of store that
    // have not run again since.
    bool failing_ = false;
    bool outage_ = false;
    Tally atFailure_;
    unsigned failingKinds_ = 0;
    // Writer's thread: while failing_, every kind has run again since workingSince_ and
    // nothing failed; said once SteadyMs have passed.
    bool recovering_ = false;
    std::chrono::steady_clock::time_point workingSince_;
    std::atomic<bool> discard_{false};
    bool discarding_ = false;  // writer's thread: discard_ seen; atDiscard_ the counts then
    Tally atDiscard_;
    // progress_: calls that returned from the engine. Under m_: busy_: the writer's thread
    // holds a group; groupsDone_: groups finished (committed, or failed and counted);
    // stalled_: the group held has not finished for kStallSeconds; abandoned_: Stop left it
    // there. dropped_: counted as not stored without a statement (the backlog full, the
    // end); overflowing_: the backlog is full since dropped_ was atOverflow_.
    std::atomic<uint64_t> progress_{0};
    bool busy_ = false;
    uint64_t groupsDone_ = 0;
    bool stalled_ = false;
    bool abandoned_ = false;
    bool watchStop_ = false;
    Tally dropped_;
    bool overflowing_ = false;
    Tally overflowed_;  // counted since the backlog is full
    // Under m_: values queued or in the writer's hands.
    int64_t waitingValues_ = 0;
    // Under m_: the batches of the group the writer's thread holds (for an abandoned one).
    struct InHand {
        uint64_t Seq;
        int64_t Values;
        std::shared_ptr<StoreOutcome> Outcome;
    };
    std::vector<InHand> inHand_;
    IntervalGuess droppedGuess_;
    // Under m_: the writer's stored count as of its last group done, and the values the log has
    // said were not stored (what an abandoned writer leaves is the rest).
    int64_t storedAtDone_ = 0;
    int64_t saidLost_ = 0;
    std::condition_variable watchCv_;
    int holdBackMs_ = 0;  // tests only: each group waits this long first
    std::chrono::steady_clock::time_point holdFrom_;  // tests only: from then on
    int64_t loopAfter_ = 0;  // tests only: the group after that many commits never finishes
    QString tallyPath_;   // tests only: where the counts go
    std::thread thread_;
    std::thread watch_;
};
