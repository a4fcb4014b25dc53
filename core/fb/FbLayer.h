#pragma once

// A thin layer over the Firebird OO client API (firebird/Interface.h).
//
// - A database path without a host ("/data/KLDBase.fdb") is opened in-process by the
//   embedded engine; "host:path" reaches a Firebird server.
// - Nothing here throws: every operation returns false (or null) on failure and keeps
//   the engine's message in LastError(); callers decide what to log. Messages never
//   contain the password.
// - Values reach SQL only as bound parameters; timestamps are bound, never formatted.
// - Objects are used on one thread at a time.

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
}  // namespace Firebird

// Connection settings of one database. An open attachment keeps them (the password
// too, in memory only) to attach anew after its connection was lost.
struct FbConnectParams {
    QString Path;        // file path, or host:path for a server
    QString User = QStringLiteral("SYSDBA");
    QString Password;
    // Connection character set. Empty: chosen from the database, UTF8, or WIN1251 for a
    // database whose default character set is NONE (its texts are windows-1251 bytes).
    QString Charset;
    // The process name the attachment shows in the engine's monitoring tables
    // (MON$ATTACHMENTS.MON$REMOTE_PROCESS); empty: the client library's own (the executable).
    QString ProcessName;
};

// Seconds a Firebird server has to answer: the connect time-out of every attachment to a
// server (the client library's own default is three minutes), and the bound of the waits
// for a server at the end of the work (FbAbortAfter). A server silent for longer is taken
// as one that does not answer.
constexpr int kFbServerTimeoutSeconds = 5;

// A thread that waits on a server can be watched from another: while a stamp is set for
// the calling thread, each of its calls into the client library that comes back with an
// answer of the engine or the server (not a failure) stores the time (FbSteadyMs) in it.
// Null: none. A server that answers slowly thus tells apart from one that is silent.
void FbStampAnswers(std::atomic<qint64> *stamp);
// Milliseconds of a steady clock: the stamps' clock.
qint64 FbSteadyMs();

// Windows-1251 bytes and text; a character without a byte becomes "?".
QString FbWin1251ToText(const QByteArray &bytes);
QByteArray FbTextToWin1251(const QString &text);

// True when the path names a server ("host:path" or "host/port:path"); a plain file
// path (embedded engine) has no host part.
bool FbPathHasHost(const QString &path);
// The TCP port a server path reaches: its own ("host/3051:path", "host/gds_db:path",
// "inet://host:3051/path"), else the client library's default 3050; 0 for a path without a
// host or a service the system does not know.
int FbServerPort(const QString &path);

// Timestamps are wall-clock readings without a zone: what the clock showed when a value
// was taken (this computer's local time, or a data logger's own clock). A QDateTime is
// bound by its date and time fields, whatever its zone, and a timestamp is read back as a
// UTC QDateTime whose fields are the reading: every reading stays valid (one inside the
// hour a spring-forward change skips too) and readings keep their clock's order.
//
// The wall-clock form of a time: its date and time fields, in UTC.
QDateTime FbWallClock(const QDateTime &t);
// The local time that shows a wall-clock reading; a reading inside a spring-forward gap
// (the clock had not been put forward yet) is moved forward by the gap. Invalid stays
// invalid.
QDateTime FbLocalTime(const QDateTime &wallClock);

// The end of the embedded engine belongs to the program. The client library catches
// SIGINT and SIGTERM itself and shuts the engine down at once, under the feet of a
// program that is still storing and saving; after FbKeepEngineOnSignals it refuses such a
// shutdown (the program handles the signals and ends in its own order). FbShutdownEngine
// is the program's last word to the engine: every attachment of the process ends.
// Process-wide; call FbKeepEngineOnSignals before the first attachment.
void FbKeepEngineOnSignals();
bool FbShutdownEngine();

// A call into the engine that does not return (a write the engine repeats for ever on a
// disk that will not take it, a client library waiting on a server that never answers)
// cannot be interrupted. The waits on such a call are bounded instead: past the bound the
// thread is left inside it, with what it reaches, and the engine is given up for the rest
// of the process: nothing more is asked of it (FbShutdownEngine included), and the
// program ends without the library's own end, which would wait for that call. Any thread.
void FbAbandonEngine();
bool FbEngineAbandoned();
// Runs work on a thread of its own and waits for it ms at most. False when it has not
// returned by then: the thread is left in it (FbAbandonEngine), and whatever work reaches
// must never be destroyed. With late (work while the program runs, which gives the engine
// up only at its end): past ms late runs once and the wait goes on until work returns, or
// until the end's deadline passes (FbEngineDeadlinePassed), which leaves the thread as above.
bool FbBounded(int ms, std::function<void()> work, std::function<void()> late = {});
// The end of the program gives the engine a last moment (an FbSteadyMs time): the waits on
// the engine's work at the end (the store writer's) give it up by then, whatever their own
// bounds. Set once (the first call wins); any thread. FbEngineDeadlinePassed: set and reached.
void FbSetEngineDeadline(qint64 steadyMs);
bool FbEngineDeadlinePassed();

class FbAttachment;

// The calls into the engine of one thread (the window's), watched from a thread of its
// own. The layer marks each call of a watched thread (a thread_local pointer: other
// threads pay nothing). A call that has not returned after the bound is cancelled once,
// with a line to log: a server's connection is cut (FbAttachment::Abort: attached anew
// later, as after any lost connection), the embedded engine is asked to stop the
// statement; the call then fails as any failed statement. Nothing can cancel an engine
// that loops in a write: when the end of the program is asked and the watched thread is
// still inside one call three bounds later (a loaded machine's own slow calls finish
// first, and the program's ordinary end with them), the watch runs the held end (which
// ends the process). The watch ends with this object, destroyed on the watched thread, which is
// watched no more.
class FbCallWatch {
public:
    static constexpr int kBoundSeconds = 2 * kFbServerTimeoutSeconds;
    explicit FbCallWatch(std::function<void(const QString &line)> log, int boundMs = kBoundSeconds * 1000);
    ~FbCallWatch();
    FbCallWatch(const FbCallWatch &) = delete;
    FbCallWatch &operator=(const FbCallWatch &) = delete;

    // The calling thread's calls are watched from now on. One thread per watch.
    void WatchThisThread();
    // asked: any thread, true once the end of the program is asked (a signal's flag).
    // heldEnd runs on the watch's thread, once, with the seconds the call has lasted.
    void OnHeldEnd(std::function<bool()> asked, std::function<void(int heldSeconds)> heldEnd);
    // Calls cancelled since the start.
    int Cancelled() const;
    // Any thread: seconds the watched thread has been inside its current call; -1: in none.
    int HeldSeconds() const;
    // Tests only: the watched thread's next call is held ms before it reaches the engine,
    // as by an engine that does not return; nothing cancels it.
    void HoldNextCall(int ms);

    struct State;

private:
    void run();
    std::shared_ptr<State> s_;
    std::thread thread_;
};

// The calling thread waits for a call into the engine that runs on another thread (a
// bounded write): for a watched thread's held end it is a call of its own; the watch
// cancels nothing for it.
class CallMarkHolder;
class FbBesideWait {
public:
    FbBesideWait();
    ~FbBesideWait();
    FbBesideWait(const FbBesideWait &) = delete;
    FbBesideWait &operator=(const FbBesideWait &) = delete;

private:
    std::unique_ptr<CallMarkHolder> mark_;
};

// Long work of the calling thread's own (a schema change that builds an index over the
// measurements, a deletion of much data): while it lives, a watched thread's calls are
// cancelled only after ms, and the bounded writes of the database (Database::writeAlone)
// wait that long; the end a signal asks is held no longer than otherwise (the watch ends
// the program three bounds after the signal). Nested scopes: the longest holds.
class FbPatience {
public:
    explicit FbPatience(int ms);
    ~FbPatience();
    FbPatience(const FbPatience &) = delete;
    FbPatience &operator=(const FbPatience &) = delete;
    // The calling thread's patience in ms; 0: none.
    static int Current();

private:
    int previous_;
};

// One bound parameter value. std::monostate is SQL NULL.
using FbValue = std::variant<std::monostate, int32_t, int64_t, double, QString, QDateTime>;
using FbParams = std::vector<FbValue>;

class FbTransaction;
class FbStatement;

class FbAttachment {
public:
    FbAttachment();
    ~FbAttachment();  // detaches quietly when still attached
    FbAttachment(const FbAttachment &) = delete;
    FbAttachment &operator=(const FbAttachment &) = delete;

    // A server path is attached with the connect time-out kFbServerTimeoutSeconds.
    bool Open(const FbConnectParams &params);
    // Creates a new database file (fails when it exists); the attachment is open afterwards.
    bool Create(const FbConnectParams &params, int pageSize = 8192, const QString &defaultCharset = QStringLiteral("UTF8"));
    bool Close();
    bool IsOpen() const { return att_ != nullptr; }
    const QString &Path() const { return path_; }
    // The connection character set in use ("UTF8" or "WIN1251" when chosen here).
    const QString &Charset() const { return charset_; }
    const QString &LastError() const { return error_; }

    // Runs one statement (DDL, or DML without parameters) in a transaction of its own
    // and commits it.
    bool ExecuteImmediate(const QString &sql);
    // Runs a script: statements separated by ";" at line ends; "SET TERM" blocks
    // (procedure/trigger bodies) are honoured. Each statement commits by itself.
    bool ExecuteScript(const QString &script);

    Firebird::IAttachment *Raw() const { return att_; }
    void SetError(const QString &e) { error_ = e; }

    // Any thread: when the connection to a server last heard the server (FbSteadyMs):
    // anything that came in on it, its opening and the acknowledgements of what was sent
    // included, also in the middle of an attach (Open, Reconnect), which takes several
    // round trips in one call. 0 when nothing is known: the embedded engine, or a connection
    // not found (the client library told to use another port than the path's).
    qint64 HeardAt() const;

    // Any thread: cuts the connection to a server at once, as a pulled cable would: what
    // the owner's thread waits for on it fails with the network's error (the attachment is
    // Lost() from then on, and attaches anew as its reconnect interval says). The client
    // library bounds no wait for a server that has stopped answering; this does. An
    // attachment of the embedded engine is left alone.
    void Abort();
    // Any thread: stops the call the owner's thread waits in: a server's connection is
    // cut (Abort); the embedded engine is asked to stop the running statement, which then
    // fails, and the attachment stays usable.
    void Cancel();

    // ---- a connection that goes away (a server stopped or restarted, a network cut) --
    // Lost() turns true when an operation fails because the connection is gone; every
    // later operation fails at once (no waiting on the network) until the attachment is
    // back. With a reconnect interval it attaches anew by itself, with the settings of
    // its Open, at the first transaction start or statement preparation once the
    // interval has passed since the last attempt (the first time at once). Its
    // transactions and statements stay valid objects: statements are prepared anew by
    // their users, and a transaction that held uncommitted changes reports them gone
    // (FbTransaction::Lost) instead of committing the rest as if nothing had happened.
    bool Lost() const { return lost_; }
    // Milliseconds between attempts; 0 (the default): no attempt by itself.
    void SetReconnectInterval(int ms) { reconnectMs_ = ms; }
    // With this on, the attempts that come by themselves run on a thread of their own,
    // for an attachment whose thread must not wait on the network (the window's): while
    // one is in flight every operation fails at once, and the first operation after it
    // succeeded takes the new connection. Close and the destructor wait for an attempt
    // in flight, which a reconnect's connect time-out bounds.
    void SetReconnectInBackground(bool on) { background_ = on; }
    // A background attempt is in flight.
    bool Reconnecting() const;
    // Attaches anew now; true when attached. What lived on the old attachment is dropped.
    bool Reconnect();
    // Told when the connection is found lost (true, the engine's message) and when it is
    // back (false). Runs inside the operation that found it.
    std::function<void(bool lost, const QString &why)> OnConnectionChange;

    // While on, a statement released (destroyed or prepared anew) keeps its prepared
    // handle here, and the next Prepare of the same text takes it instead of preparing
    // again: loading the model runs the same few queries for every device. Off frees
    // the kept handles, so that no table stays locked against changes to its structure.
    void SetStatementReuse(bool on);

private:
    friend class FbTransaction;
    friend class FbStatement;
    Firebird::IStatement *takeIdle(const QString &sql);
    void freeIdle();
    bool reuse_ = false;
    std::vector<std::pair<QString, Firebird::IStatement *>> idle_;
    // Statements and transactions on this attachment: they are closed before it
    // detaches, since the client library must not see them after the detach.
    void releaseChildren();
    // Attaches with this connection character set; the parameters kept for reconnects
    // carry it, so a reconnect speaks as the first attachment did.
    bool attachAs(const FbConnectParams &params, const QString &charset);
    // Takes over a new attachment made with params (their Charset is the one in use).
    void adopt(Firebird::IAttachment *a, const FbConnectParams &params);
    // Texts in the connection character set, and back from a column's character set.
    QByteArray encode(const QString &text) const;
    QString decode(const char *data, qsizetype size, unsigned columnCharset) const;
    // The handles of the children on a connection that is gone, without a word to it.
    void dropChildren();
    // An operation failed; gone: its status says that the connection is gone.
    void noteFailure(bool gone, const QString &why);
    // True when attached and not lost, or when a due reconnect succeeds (in the
    // background: when one that succeeded meanwhile is taken over).
    bool reconnectIfDue();
    // Takes over a new attachment after the old connection was lost.
    void adoptReconnected(Firebird::IAttachment *a);
    // A background attempt: started; its end taken over (false while it runs).
    struct Attempt;
    void startAttempt();
    bool finishAttempt();
    // Waits for an attempt in flight and drops what it brought.
    void abandonAttempt();
    std::shared_ptr<Attempt> attempt_;
    bool background_ = false;
    std::vector<FbStatement *> statements_;
    std::vector<FbTransaction *> transactions_;
    Firebird::IAttachment *att_ = nullptr;
    QString path_;
    QString charset_;
    bool win1251_ = false;
    // Held while att_ changes and by Abort, which may come from another thread.
    mutable std::mutex rawLock_;
    void setRaw(Firebird::IAttachment *a);
    // Detaches att_ (false with error_ when the engine refused; it is gone either way).
    bool detachRaw();
    std::atomic<bool> aborted_{false};  // Abort cut the connection; its failure is yet to come
    // The connection's sockets as the client library made them (HeardAt).
    struct Hearing;
    std::unique_ptr<Hearing> hearing_;
    QString error_;
    FbConnectParams params_;
    bool lost_ = false;
    QString lostWhy_;
    int reconnectMs_ = 0;
    QElapsedTimer lastAttempt_;
};

class FbTransaction {
public:
    enum class Kind {
        ReadCommittedRead,   // read_committed, rec_version, read, wait
        ConcurrencyRead,     // concurrency, read, wait
        ConcurrencyWrite,    // concurrency, write, wait
        ReadCommittedWrite,  // read_committed, rec_version, write, wait
    };

    FbTransaction(FbAttachment *att, Kind kind);
    ~FbTransaction();  // rolls back a transaction still active
    FbTransaction(const FbTransaction &) = delete;
    FbTransaction &operator=(const FbTransaction &) = delete;

    bool Start();  // no-op when active
    bool Commit();
    bool Rollback();
    bool Active() const { return tra_ != nullptr; }
    // The connection went away while this transaction held uncommitted changes: they are
    // gone. Start and Commit fail until Rollback() acknowledges it.
    bool Lost() const { return lost_; }
    Kind GetKind() const { return kind_; }
    FbAttachment *Attachment() const { return att_; }
    const QString &LastError() const { return error_; }

    Firebird::ITransaction *Raw() const { return tra_; }

private:
    friend class FbAttachment;
    friend class FbStatement;
    FbAttachment *att_;
    Kind kind_;
    Firebird::ITransaction *tra_ = nullptr;
    bool changed_ = false;  // a statement ran in it since its start
    bool lost_ = false;
    QString error_;
};

// One prepared statement with bound parameters; also the cursor of a select and the
// output row of "INSERT ... RETURNING" / "EXECUTE PROCEDURE". Column values read from
// the current row are converted: text of any type, numbers to int/int64/double,
// timestamps and dates to wall-clock QDateTime (UTC fields, see FbWallClock).
class FbStatement {
public:
    // The transaction is started when it is not active.
    FbStatement(FbAttachment *att, FbTransaction *tra);
    ~FbStatement();
    FbStatement(const FbStatement &) = delete;
    FbStatement &operator=(const FbStatement &) = delete;

    bool Prepare(const QString &sql);
    // Prepared and still valid: kept statements are prepared once and run many times
    // (a statement dropped with a lost connection reports false and is prepared anew).
    bool Prepared() const { return stmt_ != nullptr; }
    // Runs a statement that returns no cursor. A singleton output (RETURNING, procedure
    // outputs) becomes the current row.
    bool Execute(const FbParams &params = {});
    // Opens the cursor of a select; Fetch() moves to the next row (false at the end or on error).
    bool Open(const FbParams &params = {});
    bool Fetch();
    void CloseCursor();
    // Prepare + Execute / Prepare + Open.
    bool Exec(const QString &sql, const FbParams &params = {}) { return Prepare(sql) && Execute(params); }
    bool Query(const QString &sql, const FbParams &params = {}) { return Prepare(sql) && Open(params); }

    bool HasRow() const { return hasRow_; }
    int ColumnCount() const;
    int ColumnIndex(const QString &name) const;  // -1 when missing; case-insensitive

    bool IsNull(int i) const;
    int32_t AsInt(int i, int32_t def = 0) const;
    int64_t AsInt64(int i, int64_t def = 0) const;
    double AsDouble(int i, double def = 0) const;
    QString AsText(int i) const;  // empty for NULL
    QDateTime AsDateTime(int i) const;  // invalid for NULL
    FbValue Value(int i) const;

    bool IsNull(const QString &col) const { return IsNull(ColumnIndex(col)); }
    int32_t AsInt(const QString &col, int32_t def = 0) const { return AsInt(ColumnIndex(col), def); }
    int64_t AsInt64(const QString &col, int64_t def = 0) const { return AsInt64(ColumnIndex(col), def); }
    double AsDouble(const QString &col, double def = 0) const { return AsDouble(ColumnIndex(col), def); }
    QString AsText(const QString &col) const { return AsText(ColumnIndex(col)); }
    QDateTime AsDateTime(const QString &col) const { return AsDateTime(ColumnIndex(col)); }

    // Rows changed by the last Execute (insert/update/delete); -1 when unknown.
    int64_t AffectedRows() const;
    const QString &LastError() const { return error_; }
    // The last failure clashed with a change of another transaction (an update or lock
    // conflict, a deadlock): run again, the statement may pass.
    bool Conflicted() const { return conflict_; }

private:
    friend class FbAttachment;
    struct Column;
    bool bindInput(const FbParams &params, std::vector<unsigned char> &buf, Firebird::IMessageMetadata *&meta);
    // The input message layout of the last Execute/Open: a statement run again with
    // parameters of the same types (and text lengths) reuses it.
    bool inputLayout(const FbParams &params, std::vector<QByteArray> &texts, Firebird::IMessageMetadata *&meta);
    void releaseInputLayout();
    // The common start of Execute and Open: prepared, cursor closed, transaction up, input bound.
    bool begin(const FbParams &params, std::vector<unsigned char> &in, Firebird::IMessageMetadata *&inMeta);
    bool prepareOutput();
    void release();
    const Column *col(int i) const;
    QString blobText(int i) const;
    QString decodeText(const char *data, qsizetype size, unsigned charset) const;

    FbAttachment *att_;
    FbTransaction *tra_;
    Firebird::IStatement *stmt_ = nullptr;
    QString sql_;  // the text stmt_ was prepared from
    Firebird::IResultSet *cursor_ = nullptr;
    Firebird::IMessageMetadata *outMeta_ = nullptr;
    std::vector<Column> cols_;
    std::vector<unsigned char> outBuf_;
    // The cached input layout (see inputLayout): metadata, the parameter signature it was
    // built for, the message length and each parameter's value and null offsets.
    Firebird::IMessageMetadata *inMeta_ = nullptr;
    bool inCached_ = false;
    std::vector<uint32_t> inSignature_;
    unsigned inLength_ = 0;
    std::vector<std::pair<unsigned, unsigned>> inOffsets_;
    bool hasRow_ = false;
    bool conflict_ = false;
    QString error_;
};

// A bound for work that waits on a server: unless Done() comes within the given time, the
// attachments are aborted (FbAttachment::Abort) from a thread of its own, so that the wait
// ends with the network's error. For closing attachments whose server may not answer. The
// attachments outlive this object. One owner thread.
class FbAbortAfter {
public:
    FbAbortAfter(std::vector<FbAttachment *> attachments, int ms);
    ~FbAbortAfter();  // Done()
    FbAbortAfter(const FbAbortAfter &) = delete;
    FbAbortAfter &operator=(const FbAbortAfter &) = delete;
    // The work returned: nothing is aborted any more.
    void Done();
    // The bound passed and the attachments were aborted.
    bool Fired() const { return fired_.load(); }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

// The services manager: backup and restore of a database that may be open in this
// process (the embedded engine locks the file against other processes). Arguments are
// service parameters, never a command line. For a server path the files are the
// server's.
//
// A watch hears a running service: each line of its report (with a watch, a backup or
// restore reports its progress every 100000 records) and, while it runs without a word,
// an empty line about once a second. Returning false gives the service up: the call
// fails with "cancelled" once the service has ended, so that nothing writes its files
// any more. The engine does not stop a service its caller leaves: a backup and a check
// of a local database are cut short (their attachment to it is ended, within about a
// second); a restore runs to its end. Runs on the calling thread.
using FbServiceWatch = std::function<bool(const QString &line)>;
namespace FbServices {
bool Backup(const FbConnectParams &db, const QString &backupFile, QString *error, const FbServiceWatch &watch = {});
// Restores backupFile into db.Path; replace allows overwriting an existing file.
bool Restore(const QString &backupFile, const FbConnectParams &db, bool replace, QString *error,
             const FbServiceWatch &watch = {});
// The engine's online check of every page, record and index of the database; false,
// with the lines that name the damage, when it finds any.
bool Validate(const FbConnectParams &db, QString *error, const FbServiceWatch &watch = {});
}  // namespace FbServices
