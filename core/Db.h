#pragma once

// The one process-wide database object: the measurement database (domains, devices,
// channels, measured values, error intervals, error codes) and the read-only device
// descriptions database. User-interface thread only.
//
// Every operation reports failure by its result and writes a fixed English sentence
// to the application log; nothing throws. Values always reach SQL as bound parameters.

#include "core/StoreWriter.h"
#include "core/fb/FbLayer.h"
#include "platform/Files.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class KlDomain;
class QObject;
class QTimer;
class KlDevice;
class KlChannel;

// Whether a database file is still the one at its path (device and inode, one stat()). A
// file removed or replaced under the program (deleted, a copy put in its place) is the
// engine's still: it would go on writing the old file, which no one opens again. The
// first check that finds it so says it once in the log; it stays gone. Any thread: the
// store writer asks before each commit, the window's thread before each of its own.
class DatabaseFileWatch {
public:
    explicit DatabaseFileWatch(QString path);
    bool Check();
    bool Gone() const { return gone_.load(std::memory_order_acquire); }

private:
    const QString path_;
    const FileIdentity opened_;
    std::atomic<bool> gone_{false};
};

// One row of ERR_CODES with the texts in the user's language.
struct TErrorDescr {
    int Code = 0;
    QString Text;
    QString ShortText;
};

// The fields of a device from its row of DEVICE, as both device loaders select it:
// DOMAIN_ID, DESCRIPTION, LAST_SESSION, PERIOD_REQUEST, FACTORY_NUMB, NAME, NAME_SHORT,
// COM_DOMAIN and RS_ADDRESS. Texts lose their trailing blanks.
void ReadDeviceRow(const FbStatement &row, KlDevice *device);

namespace dbdetail {
struct WriteCall;
struct BatchStates;
}

class Database {
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // ---- connection, schema upgrade, error codes --------------------------------
    // Opens the measurement database (MeasurementParams) and DescriptorsPath,
    // upgrades an older measurement schema and loads the error codes. False when
    // already open or on failure. A missing descriptions file gives false and closes
    // everything again (the caller runs in safe mode; no half-open connection).
    bool Open();
    // Whose rules a close follows. End: the end of the program's (the session's end, the
    // process's): the store writer's end is bounded (StoreWriter::Stop) and so is the close
    // inside the engine (kCloseBoundSeconds; past it the engine is given up). Running: a
    // close for maintenance or a rebuild of the model while the program runs: what the writer
    // holds is stored and the engine's close is waited out however long they take (told once
    // in the log past their bounds); nothing is dropped and the engine is not given up,
    // unless the end's deadline passes meanwhile (FbSetEngineDeadline). The window's thread
    // waits beside itself first (BeforeClose, WaitBeforeClose), so that such a close finds
    // nothing left to wait for.
    enum class CloseAt { End, Running };
    // Closes both databases. False (with its log line) when nothing was open.
    bool Close(CloseAt at = CloseAt::End);
    // What a close would wait for now: the stores handed over so far (an open batch is not)
    // and a write of this thread left in the engine's hands. Settled: nothing.
    struct CloseWait {
        std::shared_ptr<dbdetail::WriteCall> Write;
        const StoreWriter *Writer = nullptr;
        uint64_t Seq = 0;
        int64_t Values = 0;  // values handed over and not stored yet
        bool Settled = true;
    };
    CloseWait BeforeClose();
    // Any thread: waits without a bound until what wait names is done (or its writer has
    // ended); false when stop said so first (asked every 50 ms). StoresAwaitedBeside holds
    // meanwhile.
    bool WaitBeforeClose(const CloseWait &wait, const std::function<bool()> &stop);
    // True when a database with these settings can be opened; touches no member.
    static bool TestConnection(const QString &path, const QString &user, const QString &password);
    // True while the measurement database is open, and the engine not given up inside a
    // call (FbEngineAbandoned): a call on the attachment would wait for that one.
    bool Connected() const { return Connection && Connection->IsOpen() && !FbEngineAbandoned(); }
    bool DescriptionsOpen() const { return DescrConnection && DescrConnection->IsOpen(); }

    // (Re)reads ERR_CODES in the language of [TZARVI_MAIN] Language of Settings.ini.
    bool LoadErrorCodes();
    // The same in the language named (a language switch stores its choice only afterwards).
    bool LoadErrorCodes(const QString &languageName);
    bool GetErrorDescription(int code, QString &shortText, QString &text) const;

    // ---- model rows (domains, devices, channels) --------------------------------
    bool AddDomain(KlDomain *domain);
    bool UpdateDomain(KlDomain *domain);
    bool LoadDevice(KlDevice *device);
    bool SaveDevice(KlDevice *device);
    bool LoadChannel(KlChannel *channel);
    bool SaveChannel(KlChannel *channel);

    // ---- measurements and error intervals ---------------------------------------
    // 1 when the LOG row was written, 0 otherwise (closed, value not finite, failure);
    // every value that is not stored is logged and counted in LostValues.
    int AddLogValue(int channelIdx, const QDateTime &time, double value);
    // A record of a data logger (a logger file, the logger's memory): as AddLogValue, but
    // the occurrence-th value of the channel at that time in its import (a file may hold
    // a time more than once: the repeated autumn hour, a clock set back) is stored only
    // while the channel has fewer LOG rows at that time; otherwise it counts as stored
    // already (1 all the same), so that an import interrupted and tried again stores each
    // record once. present: set when the direct store found the row there already; with
    // the store writer the outcome of the batch tells it (StoreOutcome::Present).
    int AddLogRecord(int channelIdx, const QDateTime &time, double value, bool *present = nullptr,
                     int occurrence = 1);
    bool AddError(int channelIdx, uint16_t code, const QDateTime &start, float value);
    bool AddErrorIfAbsent(int channelIdx, uint16_t code, const QDateTime &time, float value);
    bool CloseError(int channelIdx, uint16_t code, const QDateTime &end);
    // openScope: see StoreOp::OpenScope (the threaded store only; 0: always run).
    bool CloseErrorsUpTo(int channelIdx, const QDateTime &time, uint32_t openScope = 0);

    // ---- store batches (see StoreBatch) -----------------------------------------
    bool InStoreBatch() const { return batchDepth_ > 0; }
    // Inside a store batch: the channel's state that its stores change (the open error
    // intervals it mirrors, OpenErrors and OpenRange, and LastSaveToDB) is kept as it was
    // before the batch's first store of the channel, and given back to the channel when the
    // batch is not committed, so that it mirrors the database again. Outside a batch:
    // nothing. A handed-over batch keeps 5 bytes a channel and 40 a batch until its result
    // comes (and the lists of open error intervals, and the times its channels do not share).
    void KeepForRollback(KlChannel &channel);
    // The channel goes away: a batch not committed gives nothing back to it (a channel
    // deleted, a model rebuilt, while its stores wait).
    void ForgetBatchOwner(KlChannel &channel);

    // ---- the store writer (see core/StoreWriter.h) -------------------------------
    // Set before Open (the session does): the measurement stores run on a writer thread
    // with an attachment of its own. They are then handed over, not run: AddLogValue's 1
    // and the operations' true mean "handed over"; a store batch is handed over whole at
    // its end (or at once outside a batch), in order. What the writer cannot store it
    // logs; its counts reach LostValues, and the channels' states kept for a batch that was
    // not committed are given back here when the results come back (posted to this
    // thread's event loop, or FlushStores).
    bool StoreThread = false;
    bool StoresThreaded() const { return writer_ != nullptr; }
    // Waits until everything handed over is done, or the writer is stalled (what waits is
    // stored later), and takes the results (LostValues, the states of failed batches). Any
    // read that must see the stores calls it first.
    void FlushStores();
    // Operations handed over and not done yet.
    size_t StoreBacklog() const;
    // What was handed over to the writer so far (an open batch is not), for a wait beside
    // this thread: rows deleted after it must not come back when a stalled or slow
    // writer stores what it holds.
    struct StoresMark {
        const StoreWriter *Writer = nullptr;
        uint64_t Seq = 0;
    };
    StoresMark MarkStores();
    // This thread: everything handed over up to mark is done (or its writer has ended).
    bool StoresDone(const StoresMark &mark) const;
    // Any thread: waits until everything handed over up to mark is done (or its writer has
    // ended), without a bound: false when stop said so first (asked every 50 ms).
    // StoresAwaitedBeside: such a wait is under way (tests, observers).
    bool WaitStoresBeside(const StoresMark &mark, const std::function<bool()> &stop);
    bool StoresAwaitedBeside() const { return storesAwaited_.load() > 0; }
    // The store writer has not finished a group for a while (a slow disk): what is handed
    // over waits in memory. StoresStalledChanged (the main window's status bar) learns each
    // change on this thread.
    bool StoresStalled() const { return storesStalled_; }
    std::function<void(bool)> StoresStalledChanged;
    // Commits made by the store writer since the start.
    int64_t WriterCommits() const;
    // Any thread, for an end without the window's thread (held inside the engine): stops
    // the store writer within its own bound (its end logs its counts) and returns the
    // values handed over to it that no line of the log has counted as not stored.
    int64_t StopStoresBeside();

    // ---- helpers for the operations and for borrowers ---------------------------
    // Runs one write statement in WriteTransaction (concurrency, wait) and commits it;
    // rolled back on failure. With returned given, the first RETURNING column (or
    // procedure output) is stored there. False while closed. Inside a store batch the
    // commit takes what the batch wrote so far along.
    bool ExecWrite(const QString &sql, const FbParams &params = {}, FbValue *returned = nullptr);
    // Why the last write outside a batch was refused for the engine's slowness (cancelled
    // past its bound, refused while the engine keeps an earlier one, or left with the engine
    // in the middle of its commit), in the language's words; empty when it was not. Taken
    // once: a panel's failure shows it beside its own words.
    QString TakeWriteRefusal();
    // After a write outside a batch that was refused while the engine still commits it:
    // apply runs on this thread if the engine turns out to have stored it (not if it did
    // not, nor at the close), before LateWriteSettled, so the model can take what is
    // stored. It gets the row's key (what an insert returned, an update's last parameter)
    // and finds what it changes again by it: the object may be gone by then. Ignored
    // (false) when the last write was not left so, or is not of changes, the statement
    // kind and table ("UPDATE DEVICE", "INSERT INTO DOMAINS"; an earlier step of the same
    // save is another). The write left may be one before the caller's own, when that
    // wrote nothing: an update's caller checks the key. leftAtEnd runs instead when the
    // close finds it stored (the model is gone then): it names what the caller leaves
    // undone.
    bool WhenLastWriteStoredLate(const QString &changes, std::function<void(int key)> apply,
                                 std::function<void(int key)> leftAtEnd = {});
    // A write is left with the engine (WhenLastWriteStoredLate): the writes after it are
    // refused until it returns and what it stored has reached the model.
    bool WriteLeftWithEngine() const { return pendingWrite_ != nullptr || lateCall_ != nullptr; }
    // A write left with the engine in the middle of its commit has returned (stored or
    // not; what names the table and the row): the main window says so. This thread, while
    // the database is open.
    std::function<void(bool stored, const QString &what)> LateWriteSettled;
    // Runs sql with params and returns the first column of the first row as int
    // (def when there is no row or on failure; ok tells which). Inside a store batch it
    // reads through the batch's transaction, so it sees what the batch wrote.
    int64_t QueryInt(const QString &sql, const FbParams &params, int64_t def, bool *ok = nullptr);
    // A statement on the measurement database with the given transaction (default:
    // ReadTransaction1, read committed). Null while closed.
    std::unique_ptr<FbStatement> NewQuery(FbTransaction *tra = nullptr);
    // The same on the descriptions database (DescrTransaction). Null while closed.
    std::unique_ptr<FbStatement> NewDescrQuery();

    // ---- members lent to other parts (null while closed) -------------------------
    std::unique_ptr<FbAttachment> Connection;
    // concurrency, wait: the explicit write transactions of the model rows and reports.
    std::unique_ptr<FbTransaction> WriteTransaction;
    // read_committed, read, wait: channel history.
    std::unique_ptr<FbTransaction> ReadTransaction1;
    // concurrency, read, wait: domain loader.
    std::unique_ptr<FbTransaction> ReadTransaction2;
    // read_committed, read, wait: reports.
    std::unique_ptr<FbTransaction> ReadTransaction3;
    // concurrency, read, wait: reports.
    std::unique_ptr<FbTransaction> ReadTransaction4;
    std::unique_ptr<FbAttachment> DescrConnection;
    // read_committed, read, wait: the descriptions database is read only.
    std::unique_ptr<FbTransaction> DescrTransaction;

    // Entry 0 holds only the row count in Code; entries 1..count the rows by code.
    std::vector<TErrorDescr> ErrorDescr;
    // Values that could not be stored since the start; LostValuesChanged (the main
    // window's status bar) learns each new count.
    int64_t LostValues = 0;
    std::function<void(int64_t)> LostValuesChanged;
    // A connection that goes away (a server stopped or restarted, a network cut) is
    // attached anew by itself at the first statement once this many milliseconds have
    // passed since the last attempt; until then every operation fails at once and every
    // value is counted lost. The loss and the return are written to the log (for the
    // measurement database whatever LogEvents says), the return with the number of values
    // lost meanwhile. Takes effect at the next Open.
    int ReconnectIntervalMs = 10000;
    // The store writer says that storing works again once it has gone on this long without
    // a failure (see StoreWriter::Options). Takes effect at the next Open.
    int StoreSteadyMs = 30000;
    // Store operations the writer keeps in memory at most while the engine is slow (see
    // StoreWriter::Options). Takes effect at the next Open.
    size_t StoreBacklogBound = StoreWriter::kMaxBacklog;
    // Commits of WriteTransaction made here since the start (observers, tests).
    int64_t WriteCommits = 0;

    // ---- the database file under the running program ----------------------------
    // Whether the open measurement database is still the file at its path (see
    // DatabaseFileWatch). Asked before every commit, here and by the store writer, so that
    // nothing is committed into a file removed or replaced. Found so, it is said once in
    // the log, everything stored from then on (and what the commit would have taken) is
    // counted as not stored (LostValues; the writer's end logs the counts), every other
    // write is refused (a panel shows its failure) and DatabaseFileGone() turns true
    // (LostValuesChanged tells the status bar), until the database is opened again. False
    // when the file is gone. Runs by itself every FileCheckIntervalMs as well (0: never;
    // takes effect at the next Open), so that the status bar shows it while nothing is
    // written; a server database (host:path) is not checked.
    bool CheckDatabaseFile();
    // Open and still the file at its path: what a rebuild of the model needs, which frees
    // the model before it opens the database again.
    bool KeepsModel() { return Connected() && CheckDatabaseFile(); }
    bool DatabaseFileGone() const { return fileWatch_ && fileWatch_->Gone(); }
    int FileCheckIntervalMs = 60000;

    // The measurement database of this run. The session pins the path its first model
    // opened; from then on Open, the reservation copies and the maintenance use it, whatever
    // the setting DatabasePath says by now: a path changed in the options is the next
    // start's. Empty (the setting's path is used) until pinned and after the session ends.
    void PinPath(const QString &path);
    QString PinnedPath() const;
    // Connection settings of the measurement database: the pinned path, else DatabasePath,
    // with DatabaseUser and DatabasePassword.
    static FbConnectParams MeasurementParams();
    static FbConnectParams DescriptionsParams();
    // Attaches att as Open attaches the measurement database (a Windows network path is
    // tried again in its server form); for readers with an attachment of their own.
    static bool Attach(FbAttachment &att, const FbConnectParams &params);

private:
    friend class StoreBatch;
    bool upgradeSchema();
    void releaseMembers(CloseAt at);
    // Rolls back the transactions and detaches, in a bounded wait (kCloseBoundSeconds), after
    // a write left in the engine's hands (waited for within the same bound): an engine that
    // does not finish is left with them (FbAbandonEngine). silent: the writer found the
    // server silent. Running: the bound is told once in the log and waited past; only the
    // end's deadline leaves the engine.
    void closeEngineSide(bool silent, CloseAt at);
    static constexpr int kCloseBoundSeconds = 2 * kFbServerTimeoutSeconds;
    void watchConnection(FbAttachment &att, bool measurement);
    void connectionChanged(bool measurement, bool lost, const QString &why);
    void logStoreFailure(const QString &sentence);
    // One write statement; joinBatch: a measurement store, left uncommitted inside a batch.
    // affected: the rows the statement changed (when it ran).
    bool write(const QString &sql, const FbParams &params, FbValue *returned, bool joinBatch,
               int64_t *affected = nullptr);
    // A statement outside a batch with its commit, beside the caller and waited for
    // kWriteBoundSeconds: past it the call is cancelled and fails alone (logged, false with
    // the reason), and the engine stays in use. An engine that does not take the cancel
    // within another bound keeps the call: this write fails, and so does every later one at
    // once (its reason says why) until that call has returned; the close waits for it
    // within its own bound, and only the end gives the engine up. A write whose caller has
    // stopped waiting is never committed after that; only a commit already begun may still
    // go through, which the log and LateWriteSettled tell when the engine returns.
    bool writeAlone(const QString &sql, const FbParams &params, FbValue *returned, int64_t *affected);
    static constexpr int kWriteBoundSeconds = 2 * kFbServerTimeoutSeconds;
    // The bound of long work of the database's own on the caller's thread (FbPatience): a
    // schema change that builds an index.
    static constexpr int kLongWriteBoundSeconds = 600;
    // Commits what the open batch wrote; on failure rolls back, counts and logs its
    // values and gives the channels' states back. True when nothing was lost.
    bool commitBatch();
    void failBatch(const QString &why);
    // Counts values that are lost and logs why, whatever LogEvents says; while the
    // measurement connection is gone the outage's own two lines say it instead.
    void lose(int64_t values, const QString &sentence);
    // The direct store after the file was found gone: values counted, nothing written.
    bool intoGoneFile(int64_t values);
    FbTransaction *readTransaction() const;
    // The threaded store: queues op in the open batch (posted at its end) or posts it now.
    void handOver(StoreOp &&op);
    // Posts the open batch's operations; with outcome, attached to them (null when there
    // were none).
    void postPending(std::shared_ptr<StoreOutcome> *outcome = nullptr);
    // fromLoop: posted by the writer (its watchers learn the lost count as announceLost
    // says), not a flush (they learn it at once).
    void takeResults(bool fromLoop = false);
    // LostValuesChanged for the writer's counts: at once, or (coalesce) at once and then at
    // most every kLostNoticeMs while they keep coming, the latest count always: at the
    // backlog's bound every poll brings one, and each new text of the status bar lays the
    // whole window out anew.
    void announceLost(bool coalesce);
    static constexpr int kLostNoticeMs = 250;
    std::unique_ptr<QTimer> lostNotice_;
    bool lostNoticeDue_ = false;
    // This thread learns whether the writer is stalled (StoresStalledChanged).
    void noteStall(bool stalled);
    // True when the writer found its server not answering (its connection cut).
    bool stopWriter(CloseAt at);

    int batchDepth_ = 0;
    int64_t batchValues_ = 0;  // LOG rows written in the open batch, not yet committed
    int64_t batchWrites_ = 0;  // statements written in the open batch, not yet committed
    bool batchFailed_ = false; // the open batch lost writes
    int64_t lostBeforeOutage_ = 0;  // LostValues when the measurement connection was lost
    // The channels' states of the open batch and of the batches handed over
    // (KeepForRollback).
    std::unique_ptr<dbdetail::BatchStates> states_;

    std::unique_ptr<StoreWriter> writer_;
    // The writer as other threads reach it (StopStoresBeside); its Stop runs under the lock.
    std::mutex writerBesideLock_;
    StoreWriter *writerBeside_ = nullptr;
    std::atomic<int> storesAwaited_{0};
    std::unique_ptr<QObject> resultsContext_;  // this thread's receiver of the writer's news
    std::atomic<bool> resultsPosted_{false};
    std::vector<StoreOp> pendingOps_;  // the open batch's operations
    uint64_t postedSeq_ = 0;
    int64_t writerCommitsBase_ = 0;
    mutable std::mutex pinLock_;  // other threads read the path for attachments of their own
    QString pinnedPath_;
    // The open measurement database's file as Open found it; null: not checked.
    std::shared_ptr<DatabaseFileWatch> fileWatch_;
    // This thread has taken the file's loss in (the writer told, the status bar learnt it).
    void noteFileGone();
    bool fileGoneNoted_ = false;
    // A write of writeAlone left in the engine's hands (null: none).
    std::shared_ptr<dbdetail::WriteCall> pendingWrite_;
    // Forgets pendingWrite_ once it has returned, telling a late outcome. What its callers
    // apply if it is stored (WhenLastWriteStoredLate) runs on the next turn of the loop, never
    // inside another write: a caller refused meanwhile puts back what it read before, and the
    // stored value must come after that. True while such applies wait.
    bool settlePending();
    // Runs the applies settlePending left for the next turn, then tells the outcome.
    void applyLate();
    // The log (and with window, LateWriteSettled) learns how a write left with the engine
    // in the middle of its commit ended.
    void tellLateOutcome(const dbdetail::WriteCall &call, bool window);
    std::unique_ptr<QTimer> settleCheck_;  // asks for pendingWrite_'s return meanwhile
    // What pendingWrite_'s callers apply if it is stored (WhenLastWriteStoredLate).
    struct LateApply {
        std::function<void(int key)> apply;
        std::function<void(int key)> leftAtEnd;
    };
    std::vector<LateApply> lateStored_;
    // A write stored late whose applies wait for the loop's next turn; writes are refused
    // until they have run (they were made from the model before it took what is stored).
    std::shared_ptr<dbdetail::WriteCall> lateCall_;
    std::vector<LateApply> lateDue_;
    std::unique_ptr<QTimer> lateApply_;
    bool lastWriteUnsettled_ = false;  // the last writeAlone left its commit with the engine
    QString writeRefusal_;  // see TakeWriteRefusal
    bool storesStalled_ = false;
    int64_t lostAtGone_ = 0;  // LostValues when the file was found gone
    std::unique_ptr<QTimer> fileCheck_;
};

// One write transaction for the stores of one outcome (the values of one polling job,
// a chunk of imported records, one logger-memory record): the measurement stores
// (AddLogValue, AddError, AddErrorIfAbsent, CloseError, CloseErrorsUpTo) made while a
// batch is open run in WriteTransaction without a commit each, and the outermost scope
// commits them once at its end (a commit writes through to the disk: per value it is
// what bounds the store rate). Nested scopes join the outer one. When the commit fails
// the transaction is rolled back, its values are counted in LostValues and logged, and
// channels' states kept with KeepForRollback are given back. A failing statement inside the batch
// is undone alone by the engine and reported by its operation as before.
// User-interface thread only; never held across a return to the event loop.
class StoreBatch {
public:
    explicit StoreBatch(Database &db);
    StoreBatch();  // on TheDatabase
    ~StoreBatch();  // Commit() unless done
    StoreBatch(const StoreBatch &) = delete;
    StoreBatch &operator=(const StoreBatch &) = delete;
    // Leaves the scope now. The outermost scope commits: true when everything the batch
    // wrote is committed (threaded: handed over). An inner scope commits nothing (the
    // outer one decides) and tells whether the batch has lost nothing so far.
    bool Commit();
    // As Commit; with the threaded store the outermost scope hands its stores over with
    // outcome, which tells later whether they were committed (StoreOutcome::Wait, any
    // thread). outcome stays null when there is nothing to wait for (the direct store,
    // an inner scope, a batch without stores): the result is then the whole answer.
    bool CommitTracked(std::shared_ptr<StoreOutcome> &outcome);

private:
    bool commit(std::shared_ptr<StoreOutcome> *outcome);
    Database &db_;
    bool open_ = true;
};

// Prepared statements are kept and reused on both connections of db while the scope is
// open (see FbAttachment::SetStatementReuse): for loads that run the same queries for
// every device. User-interface thread only.
class StatementReuseScope {
public:
    explicit StatementReuseScope(Database &db);
    ~StatementReuseScope();
    StatementReuseScope(const StatementReuseScope &) = delete;
    StatementReuseScope &operator=(const StatementReuseScope &) = delete;

private:
    void set(bool on);
    Database &db_;
};

// While one of these lives, Database::LoadChannel reads all the channel rows of a
// device with one query when the device's first channel loads, instead of one query per
// channel (the model load); what a channel gets is the same. Storing a channel row
// (SaveChannel) drops what was read. A scope inside another leaves the outer one in
// charge. User-interface thread only.
class ChannelRowsScope {
public:
    ChannelRowsScope();
    ~ChannelRowsScope();
    ChannelRowsScope(const ChannelRowsScope &) = delete;
    ChannelRowsScope &operator=(const ChannelRowsScope &) = delete;

private:
    friend class Database;
    struct Rows;
    ChannelRowsScope *previous_ = nullptr;
    std::unique_ptr<Rows> rows_;
};

// The process-wide instance.
extern Database TheDatabase;

// The language suffix of ERR_CODES' description columns for a language name:
// "Русский" -> "_RU", "Український" -> "_UA", anything else "_EN".
QString ErrorCodeLanguageSuffix(const QString &languageName);
