#include "core/Db.h"
#include "core/ZarviKlac.h"

#include "core/SysVars.h"
#include "platform/IniFile.h"

#include <QFileInfo>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <thread>
#include <unordered_map>

Database TheDatabase;

namespace dbdetail {
// Receives the writer's news on the thread that opened the database. The call is queued by
// the slot's name, so Qt builds and runs it inside its own code; a queued functor would be
// built on the writer's thread and run here, an order kept only by Qt's event-queue lock.
class ResultsReceiver final : public QObject {
    Q_OBJECT
public:
    explicit ResultsReceiver(std::function<void()> onResults) : onResults_(std::move(onResults)) {}
    Q_INVOKABLE void take() { onResults_(); }

private:
    std::function<void()> onResults_;
};

// One write of writeAlone on a thread of its own. What it reaches outlives a wait given
// up: the thread may finish later. Whether the write may still be committed is decided
// under M by both sides: the thread begins a commit only while the caller waits for it,
// and the caller that gives up learns whether a commit had begun.
struct WriteCall {
    enum class Left { Finished, NotCommitted, Committing };

    std::mutex M;
    std::condition_variable Cv;
    bool Done = false;        // under M
    bool Cancelled = false;   // under M: the caller's bound passed; no commit begins after it
    bool Committing = false;  // under M: the commit has begun; the engine decides the rest
    bool Ok = false;
    FbValue Returned;
    int64_t Affected = 0;
    QString Error;
    // The statement, and when the caller gave up, for the line that tells a late outcome.
    QString Sql;
    FbValue LastParam;
    qint64 GivenUpAt = 0;

    bool Finished()
    {
        std::lock_guard<std::mutex> l(M);
        return Done;
    }
    bool WaitFor(int ms)
    {
        std::unique_lock<std::mutex> l(M);
        return Cv.wait_for(l, std::chrono::milliseconds(ms), [this] { return Done; });
    }
    void Cancel()
    {
        {
            std::lock_guard<std::mutex> l(M);
            Cancelled = true;
        }
        Cv.notify_all();
    }
    // The thread, before its commit: false when the caller's bound has passed.
    bool BeginCommit()
    {
        std::lock_guard<std::mutex> l(M);
        if (Cancelled)
            return false;
        Committing = true;
        return true;
    }
    // The caller leaves the call with the engine.
    Left GiveUp()
    {
        std::lock_guard<std::mutex> l(M);
        if (Done)
            return Left::Finished;
        Cancelled = true;
        GivenUpAt = FbSteadyMs();
        return Committing ? Left::Committing : Left::NotCommitted;
    }
    // The tests' slow disk (ZARVI_TEST_WRITE_HOLD_MS): the commit waits ms first; a cancel
    // ends the wait as the engine's cancel ends a call, and the write fails. stubborn: the
    // hold does not take the cancel (an engine that loops in a write).
    bool Hold(int ms, bool stubborn)
    {
        std::unique_lock<std::mutex> l(M);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until && (stubborn || !Cancelled))
            Cv.wait_until(l, until);
        return stubborn || !Cancelled;
    }
    void Finish()
    {
        {
            std::lock_guard<std::mutex> l(M);
            Done = true;
        }
        Cv.notify_all();
    }
};

// A channel's state as a store batch found it (Database::KeepForRollback). Owner is the
// channel's key in BatchStates::Owners; the open error codes of a channel that had any
// wait beside, in a list of their own, in the same order.
struct ChannelState {
    uint32_t Owner = 0;
    uint8_t Range = 0;  // Alarm::RangeOpen
    bool HasErrors = false;
    QDateTime Saved;    // LastSaveToDB
};
static_assert(sizeof(ChannelState) == 16, "a state stays within its 16 bytes");

// The channels' states of batches handed over, in the order they were handed over, until
// each batch's result comes. Flat rather than a list per batch, since a slow engine may
// keep millions waiting; a batch's states are found at the places its entry names. A
// channel keeps its key and a byte (its range interval, whether it has open error
// intervals); the time of the last stored value, which the channels of a device polled
// together share, is kept once a batch, and apart only for a channel that differs.
class StatesInFlight {
public:
    // Takes the states of batch seq over (one a channel, and the error lists of those that
    // have open intervals, in the same order).
    void Add(uint64_t seq, const std::vector<ChannelState> &states, std::vector<QStringList> &lists)
    {
        Entry e{seq, states.front().Saved, keysFront_ + uint32_t(keys_.size()), apartFront_ + uint32_t(apart_.size()),
                listsFront_ + uint32_t(lists_.size()), uint32_t(states.size()), 0, 0, false};
        for (const ChannelState &s : states) {
            uint8_t mark = s.Range & kRange;
            if (s.HasErrors) {
                mark |= kErrors;
                ++e.Lists;
            }
            if (s.Saved.timeSpec() != e.Saved.timeSpec() || s.Saved != e.Saved) {
                mark |= kSavedApart;
                apart_.push_back(s.Saved);
                ++e.Apart;
            }
            keys_.push_back(s.Owner);
            marks_.push_back(mark);
        }
        std::move(lists.begin(), lists.end(), std::back_inserter(lists_));
        batches_.push_back(e);
    }
    // The result of batch seq has come: not committed, each of its channels' states is
    // handed to give with the channel's key and error list (null: none). False when the
    // batch is not here.
    template <class Give>
    bool Settle(uint64_t seq, bool committed, const Give &give)
    {
        const auto it = std::lower_bound(batches_.begin(), batches_.end(), seq,
                                         [](const Entry &e, uint64_t s) { return e.Seq < s; });
        if (it == batches_.end() || it->Seq != seq || it->Done)
            return false;
        it->Done = true;
        if (!committed) {
            const size_t first = uint32_t(it->First - keysFront_);
            size_t apart = uint32_t(it->FirstApart - apartFront_);
            size_t list = uint32_t(it->FirstList - listsFront_);
            for (size_t i = first; i < first + it->Count; ++i) {
                const uint8_t mark = marks_[i];
                ChannelState s;
                s.Owner = keys_[i];
                s.Range = mark & kRange;
                s.HasErrors = (mark & kErrors) != 0;
                s.Saved = (mark & kSavedApart) ? apart_[apart++] : it->Saved;
                give(s, s.HasErrors ? &lists_[list++] : nullptr);
            }
        }
        // Results come in the order of the batches (the writer's end aside): what is
        // settled leaves from the front.
        while (!batches_.empty() && batches_.front().Done) {
            const Entry &e = batches_.front();
            keys_.erase(keys_.begin(), keys_.begin() + e.Count);
            marks_.erase(marks_.begin(), marks_.begin() + e.Count);
            apart_.erase(apart_.begin(), apart_.begin() + e.Apart);
            lists_.erase(lists_.begin(), lists_.begin() + e.Lists);
            keysFront_ += e.Count;
            apartFront_ += e.Apart;
            listsFront_ += e.Lists;
            batches_.pop_front();
        }
        return true;
    }
    void Clear()
    {
        keysFront_ += uint32_t(keys_.size());
        apartFront_ += uint32_t(apart_.size());
        listsFront_ += uint32_t(lists_.size());
        batches_.clear();
        keys_.clear();
        marks_.clear();
        apart_.clear();
        lists_.clear();
    }

private:
    // A channel's byte: its range interval (Alarm::RangeOpen), whether it has an error
    // list, whether its time is kept apart.
    static constexpr uint8_t kRange = 3, kErrors = 4, kSavedApart = 8;
    static_assert(int(Alarm::RangeOpen::Unknown) <= kRange, "a range interval fits its bits");
    // A batch: the keys and bytes of its Count channels from First on, in the order of
    // their first stores; the time most of them share (the first one's) in Saved, the Apart
    // others from FirstApart on; the Lists error lists from FirstList on. Places are counted
    // since the start (modulo 2^32).
    struct Entry {
        uint64_t Seq;
        QDateTime Saved;
        uint32_t First, FirstApart, FirstList, Count, Apart;
        uint32_t Lists : 31;
        uint32_t Done : 1;
    };
    static_assert(sizeof(Entry) == 40, "a waiting batch keeps 40 bytes besides its channels'");
    std::deque<Entry> batches_;
    std::deque<uint32_t> keys_;
    std::deque<uint8_t> marks_;  // beside keys_
    std::deque<QDateTime> apart_;
    std::deque<QStringList> lists_;
    uint32_t keysFront_ = 0;  // the place of keys_.front()
    uint32_t apartFront_ = 0;
    uint32_t listsFront_ = 0;
};

// Database::KeepForRollback's bookkeeping.
struct BatchStates {
    std::vector<ChannelState> Open;  // the open batch's, one a channel
    std::vector<QStringList> OpenLists;
    StatesInFlight Queued;   // batches the writer holds
    StatesInFlight Refused;  // batches it counted as not stored at once, until their results are taken
    // The channels by key: a state reaches its channel only while the channel is there.
    std::unordered_map<uint32_t, KlChannel *> Owners;
    uint32_t LastOwner = 0;

    void ClearOpen()
    {
        Open.clear();
        OpenLists.clear();
    }
    // The channel, when it is still there, takes its state back.
    void GiveBack(const ChannelState &s, const QStringList *errors) const
    {
        const auto it = Owners.find(s.Owner);
        if (it == Owners.end())
            return;
        KlChannel &ch = *it->second;
        ch.OpenErrors = errors ? *errors : QStringList();
        ch.OpenRange = Alarm::RangeOpen(s.Range);
        ch.LastSaveToDB = s.Saved;
    }
};
}  // namespace dbdetail

namespace {

void logSentence(const QString &sentence, const QString &detail = QString())
{
    TheAppLog.WriteLog(detail.isEmpty() ? sentence : sentence + QStringLiteral(" ") + detail);
}

// Values are kept to whole seconds, as the database has always held them. Only the
// wall-clock fields reach the database (a TIMESTAMP has no zone), so they are carried
// without one: setting a local time again would look the zone up once more for every
// value. A time that is not valid stays so (stored as NULL).
QDateTime dbTime(const QDateTime &t)
{
    if (!t.isValid())
        return QDateTime();
    const QTime tm = t.time();
    return QDateTime(t.date(), QTime(tm.hour(), tm.minute(), tm.second()), Qt::UTC);
}

// A fractional value as the database has always received it: 15 significant digits.
// A value whose shortest exact text has at most 15 of them comes back unchanged from
// that rounding (a double's own spacing is finer than 15 digits), so only longer ones
// need the text round trip.
double dbNumber(double v)
{
    if (v == 0)
        return 0.0;  // the text of -0 is "0"
    if (std::isfinite(v)) {
        char buf[32];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        if (ec == std::errc()) {
            // The significant digits: the mantissa without sign, point, leading and
            // trailing zeros.
            const char *e = std::find(buf, end, 'e');
            const char *first = buf;
            while (first < e && (*first == '-' || *first == '0' || *first == '.'))
                ++first;
            const char *last = e;
            while (last > first && (last[-1] == '0' || last[-1] == '.'))
                --last;
            const auto digits = std::count_if(first, last, [](char c) { return c != '.'; });
            if (digits <= 15)
                return v;
        }
    }
    return QString::number(v, 'g', 15).toDouble();
}

// "\\server\D\Data\KLDBase.fdb" -> "server:D:\Data\KLDBase.fdb"; empty when the path
// is not of that form.
QString rewriteNetworkPath(const QString &path)
{
    if (!path.startsWith(QLatin1String("\\\\")))
        return QString();
    const QString rest = path.mid(2);
    const int a = rest.indexOf(QLatin1Char('\\'));
    if (a < 0)
        return QString();
    const int b = rest.indexOf(QLatin1Char('\\'), a + 1);
    if (b < 0)
        return QString();
    return rest.left(a) + QLatin1Char(':') + rest.mid(a + 1, b - a - 1) + QLatin1Char(':') + rest.mid(b);
}

bool openWithRewrite(FbAttachment &att, FbConnectParams params)
{
    if (att.Open(params))
        return true;
    const QString rewritten = rewriteNetworkPath(params.Path);
    if (rewritten.isEmpty())
        return false;
    const QString firstError = att.LastError();
    params.Path = rewritten;
    if (att.Open(params))
        return true;
    att.SetError(firstError + QStringLiteral("; ") + att.LastError());
    return false;
}

const QString kSentenceOpen = QStringLiteral("An exception occured during open database.");
const QString kSentenceOpenDescr = QStringLiteral("An exception occured during open database Descriptions.");
const QString kSentenceClose = QStringLiteral("An exception occured during close the database.");
const QString kSentenceAddRecord = QStringLiteral("An exception occured during add the new record.");
const QString kSentenceAddError = QStringLiteral("An exception occured during adding error to db.");
const QString kSentenceFinalize = QStringLiteral("An exception occured during finalize the error.");

// A close while the program runs: a write left in the engine's hands is waited for past the
// close's bound (told once by late) until it returns; false only once the end's deadline
// has passed.
bool waitPastBound(dbdetail::WriteCall &call, const std::function<void()> &late)
{
    late();
    while (!call.WaitFor(200))
        if (FbEngineDeadlinePassed())
            return false;
    return true;
}

// Why a write is refused while the database file is gone.
QString fileGoneError()
{
    return QStringLiteral("the database file was removed or replaced while the program runs; nothing is written to it");
}

// The row a write changed (defined with the late outcome's words below).
int64_t writeRow(const dbdetail::WriteCall &call);

}  // namespace

QString ErrorCodeLanguageSuffix(const QString &languageName)
{
    if (languageName == QStringLiteral("Русский"))
        return QStringLiteral("_RU");
    if (languageName == QStringLiteral("Український"))
        return QStringLiteral("_UA");
    return QStringLiteral("_EN");
}

Database::Database() : states_(std::make_unique<dbdetail::BatchStates>()) {}

Database::~Database()
{
    if (Connection)
        releaseMembers(CloseAt::End);
}

void Database::PinPath(const QString &path)
{
    std::lock_guard<std::mutex> g(pinLock_);
    pinnedPath_ = path;
}

QString Database::PinnedPath() const
{
    std::lock_guard<std::mutex> g(pinLock_);
    return pinnedPath_;
}

FbConnectParams Database::MeasurementParams()
{
    FbConnectParams p;
    const QString pinned = TheDatabase.PinnedPath();
    p.Path = pinned.isEmpty() ? DatabasePath : pinned;
    p.User = DatabaseUser;
    p.Password = DatabasePassword;
    return p;
}

bool Database::Attach(FbAttachment &att, const FbConnectParams &params) { return openWithRewrite(att, params); }

FbConnectParams Database::DescriptionsParams()
{
    FbConnectParams p = MeasurementParams();
    p.Path = DescriptorsPath;
    return p;
}

void Database::releaseMembers(CloseAt at)
{
    // Everything handed over is stored (or counted and logged) before the database goes.
    const bool threaded = writer_ != nullptr;
    const bool silent = stopWriter(at);
    // An outage that lasts until the close is counted too (the writer counts its own).
    if (!threaded && Connection && Connection->Lost())
        TheAppLog.WriteLoss(QStringLiteral("Connection to the measurement database still lost as it is closed; %1 values "
                                           "were not stored while it was lost.")
                                .arg(LostValues - lostBeforeOutage_));
    // What an open store batch wrote is lost with its transaction: counted, not silent.
    if (batchDepth_ > 0 && batchWrites_ > 0)
        failBatch(QStringLiteral("the database was closed"));
    fileCheck_.reset();
    settleCheck_.reset();
    // The writer said its own count of what it could not store into a file gone.
    if (fileGoneNoted_ && !threaded)
        TheAppLog.WriteLoss(QStringLiteral("The measurement database is closed; %1 values were not stored since its file "
                                           "was removed or replaced.")
                                .arg(LostValues - lostAtGone_));
    fileGoneNoted_ = false;
    fileWatch_.reset();
    closeEngineSide(silent, at);
}

void Database::closeEngineSide(bool silent, CloseAt at)
{
    // Moved out whole: a close the engine does not finish keeps them for its thread.
    struct Held {
        std::unique_ptr<FbTransaction> Transactions[6];
        std::unique_ptr<FbAttachment> Descr, Main;
        bool Fired = false;  // the server's bound cut the connections
    };
    auto held = std::make_unique<Held>();
    // Statements and transactions go before their attachments.
    held->Transactions[0] = std::move(DescrTransaction);
    held->Transactions[1] = std::move(WriteTransaction);
    held->Transactions[2] = std::move(ReadTransaction1);
    held->Transactions[3] = std::move(ReadTransaction2);
    held->Transactions[4] = std::move(ReadTransaction3);
    held->Transactions[5] = std::move(ReadTransaction4);
    held->Descr = std::move(DescrConnection);
    held->Main = std::move(Connection);
    const bool running = at == CloseAt::Running;
    // While the program runs the bound is told and waited past: the engine is given up only
    // at the end.
    const auto late = [] {
        TheAppLog.WriteLoss(QStringLiteral("The database engine has not finished closing the measurement database within "
                                           "%1 s; the program waits for it.")
                                .arg(kCloseBoundSeconds));
    };
    // A write left in the engine's hands still reaches the connection: waited for within
    // the close's bound; one that does not return by then is left with the engine.
    // The model the callers would apply to goes with the close: they name what they leave undone.
    const auto leftUndone = std::exchange(lateStored_, {});
    lastWriteUnsettled_ = false;
    lateApply_.reset();
    // Applies stored that wait for the loop's next turn: the model goes, so they are named too.
    if (const auto told = std::exchange(lateCall_, nullptr)) {
        tellLateOutcome(*told, false);
        for (const auto &late : std::exchange(lateDue_, {}))
            if (late.leftAtEnd)
                late.leftAtEnd(int(writeRow(*told)));
    }
    lateDue_.clear();
    if (auto pending = std::exchange(pendingWrite_, nullptr);
        pending && !pending->WaitFor(kCloseBoundSeconds * 1000) && !(running && waitPastBound(*pending, late))) {
        FbAbandonEngine();
        (void)held.release();
        TheAppLog.WriteLoss(QStringLiteral("The database engine has not finished closing the measurement database within "
                                           "%1 s; it is left as it is, and nothing more is asked of it.")
                                .arg(kCloseBoundSeconds));
        return;
    } else if (pending && pending->Committing) {
        tellLateOutcome(*pending, false);
        // Its callers' model went before the close: what they would have done is named.
        if (pending->Ok)
            for (const auto &late : leftUndone)
                if (late.leftAtEnd)
                    late.leftAtEnd(int(writeRow(*pending)));
    }
    if (FbEngineAbandoned()) {
        // A call left inside the engine: asking it anything more may wait for that call.
        (void)held.release();
        return;
    }
    const bool server = held->Main && FbPathHasHost(held->Main->Path());
    Held *h = held.get();
    const bool closed = FbBounded(kCloseBoundSeconds * 1000, [h, server, silent] {
        // Rolling back and detaching wait for the server's answer: a server that does not
        // answer holds them no longer than its time-out (at once when the writer found it so).
        std::unique_ptr<FbAbortAfter> bound;
        if (server)
            bound = std::make_unique<FbAbortAfter>(std::vector<FbAttachment *>{h->Main.get(), h->Descr.get()},
                                                   silent ? 0 : kFbServerTimeoutSeconds * 1000);
        for (auto &t : h->Transactions)
            t.reset();
        if (h->Descr && h->Descr->IsOpen())
            h->Descr->Close();
        if (h->Main && h->Main->IsOpen())
            h->Main->Close();
        if (bound) {
            bound->Done();
            h->Fired = bound->Fired();
        }
        h->Descr.reset();
        h->Main.reset();
    }, running ? std::function<void()>(late) : std::function<void()>());
    if (!closed) {
        (void)held.release();
        TheAppLog.WriteLoss(QStringLiteral("The database engine has not finished closing the measurement database within "
                                           "%1 s; it is left as it is, and nothing more is asked of it.")
                                .arg(kCloseBoundSeconds));
        return;
    }
    if (h->Fired && !silent)
        TheAppLog.WriteLog(QStringLiteral("The database server did not answer the close within %1 s; the connection was cut.")
                               .arg(kFbServerTimeoutSeconds));
}

void Database::watchConnection(FbAttachment &att, bool measurement)
{
    att.SetReconnectInterval(ReconnectIntervalMs);
    // The window's thread never waits for a server that is away: attempts run beside it.
    att.SetReconnectInBackground(true);
    att.OnConnectionChange = [this, measurement](bool lost, const QString &why) { connectionChanged(measurement, lost, why); };
}

void Database::connectionChanged(bool measurement, bool lost, const QString &why)
{
    const QString which = measurement ? QStringLiteral("measurement") : QStringLiteral("descriptions");
    // With the store writer the stores run on its own connection, which counts and logs
    // what they lose; this one stores nothing.
    if (measurement && writer_) {
        TheAppLog.WriteLoss(lost ? QStringLiteral("Connection to the measurement database lost: %1.").arg(why)
                                 : QStringLiteral("Connection to the measurement database restored."));
        return;
    }
    if (lost) {
        if (measurement)
            lostBeforeOutage_ = LostValues;
        const QString text = QStringLiteral("Connection to the %1 database lost: %2. Until it is back nothing is stored "
                                            "there, and every value is counted as lost.")
                                 .arg(which, why);
        // The measurement database's outage loses values: it reaches the log whatever
        // LogEvents says, and so does its summary.
        if (measurement)
            TheAppLog.WriteLoss(text);
        else
            TheAppLog.WriteLog(text);
        return;
    }
    if (measurement)
        TheAppLog.WriteLoss(QStringLiteral("Connection to the measurement database restored; %1 values were not stored "
                                           "while it was lost.")
                                .arg(LostValues - lostBeforeOutage_));
    else
        TheAppLog.WriteLog(QStringLiteral("Connection to the descriptions database restored."));
}

bool Database::Open()
{
    if (Connection)
        return false;
    if (FbEngineAbandoned()) {
        logSentence(kSentenceOpen, QStringLiteral("the database engine was left inside a call that did not return; the "
                                                  "program must be started again"));
        return false;
    }
    Connection = std::make_unique<FbAttachment>();
    if (!openWithRewrite(*Connection, MeasurementParams())) {
        logSentence(kSentenceOpen, Connection->LastError());
        releaseMembers(CloseAt::Running);
        return false;
    }
    watchConnection(*Connection, true);
    using K = FbTransaction::Kind;
    WriteTransaction = std::make_unique<FbTransaction>(Connection.get(), K::ConcurrencyWrite);
    ReadTransaction1 = std::make_unique<FbTransaction>(Connection.get(), K::ReadCommittedRead);
    ReadTransaction2 = std::make_unique<FbTransaction>(Connection.get(), K::ConcurrencyRead);
    ReadTransaction3 = std::make_unique<FbTransaction>(Connection.get(), K::ReadCommittedRead);
    ReadTransaction4 = std::make_unique<FbTransaction>(Connection.get(), K::ConcurrencyRead);

    upgradeSchema();

    // Without descriptions no device can be built: the caller runs in safe mode, and
    // nothing stays open behind its back.
    if (!FbPathHasHost(DescriptorsPath) && !QFileInfo::exists(DescriptorsPath)) {
        logSentence(kSentenceOpenDescr, DescriptorsPath);
        releaseMembers(CloseAt::Running);
        return false;
    }
    DescrConnection = std::make_unique<FbAttachment>();
    if (DescrConnection->Open(DescriptionsParams())) {
        watchConnection(*DescrConnection, false);
        // The descriptions are only read: a read-only read-committed transaction holds
        // back no garbage collection however long it stays open.
        DescrTransaction = std::make_unique<FbTransaction>(DescrConnection.get(), K::ReadCommittedRead);
    } else {
        // The measurement database stays usable; devices show "no description".
        logSentence(kSentenceOpenDescr, DescrConnection->LastError());
        DescrConnection.reset();
    }

    if (!LoadErrorCodes()) {
        logSentence(kSentenceOpen);
        releaseMembers(CloseAt::Running);
        return false;
    }
    // The file the engine holds from now on: checked to stay the one at its path.
    if (!FbPathHasHost(Connection->Path())) {
        fileWatch_ = std::make_shared<DatabaseFileWatch>(Connection->Path());
        if (FileCheckIntervalMs > 0) {
            fileCheck_ = std::make_unique<QTimer>();
            fileCheck_->setInterval(FileCheckIntervalMs);
            QObject::connect(fileCheck_.get(), &QTimer::timeout, [this] { CheckDatabaseFile(); });
            fileCheck_->start();
        }
    }
    if (StoreThread) {
        auto att = std::make_unique<FbAttachment>();
        if (openWithRewrite(*att, MeasurementParams())) {
            resultsContext_ = std::make_unique<dbdetail::ResultsReceiver>([this] {
                resultsPosted_ = false;
                takeResults(true);
            });
            QObject *ctx = resultsContext_.get();
            // One queued call at a time, however many batches finish meanwhile.
            StoreWriter::Options options;
            options.ReconnectMs = ReconnectIntervalMs;
            options.SteadyMs = StoreSteadyMs;
            options.MaxBacklog = StoreBacklogBound;
            if (fileWatch_)
                options.FileThere = [watch = fileWatch_] { return watch->Check(); };
            writer_ = std::make_unique<StoreWriter>(std::move(att), options, [this, ctx] {
                if (!resultsPosted_.exchange(true))
                    QMetaObject::invokeMethod(ctx, "take", Qt::QueuedConnection);
            });
            std::lock_guard<std::mutex> g(writerBesideLock_);
            writerBeside_ = writer_.get();
        } else {
            // Stores then run on the main connection, as without the writer.
            logSentence(kSentenceOpen, QStringLiteral("(store writer) ") + att->LastError());
        }
    }
    return true;
}

DatabaseFileWatch::DatabaseFileWatch(QString path) : path_(std::move(path)), opened_(IdentityOf(path_)) {}

bool DatabaseFileWatch::Check()
{
    if (Gone())
        return false;
    const FileIdentity now = IdentityOf(path_);
    if (!opened_.Exists || now == opened_)
        return true;
    if (gone_.exchange(true, std::memory_order_acq_rel))
        return false;  // another thread found it first and said so
    TheAppLog.WriteLoss(QStringLiteral("The measurement database file %1 was %2 while the program runs; the database "
                                       "engine would go on writing the file it opened, which is gone. From now on "
                                       "nothing is stored or changed there: every value is counted as not stored and "
                                       "every edit is refused, until the database is opened again.")
                            .arg(path_, now.Exists ? QStringLiteral("replaced") : QStringLiteral("removed")));
    return false;
}

bool Database::CheckDatabaseFile()
{
    if (!Connection || !fileWatch_)
        return true;
    if (fileWatch_->Check())
        return true;
    noteFileGone();
    return false;
}

void Database::noteFileGone()
{
    if (fileGoneNoted_)
        return;
    fileGoneNoted_ = true;
    lostAtGone_ = LostValues;
    if (writer_)
        writer_->DiscardFromNow();
    if (LostValuesChanged)
        LostValuesChanged(LostValues);
}

// ---- the store writer ----------------------------------------------------------------

void Database::handOver(StoreOp &&op)
{
    pendingOps_.push_back(std::move(op));
    if (batchDepth_ == 0)
        postPending();
}

void Database::postPending(std::shared_ptr<StoreOutcome> *outcome)
{
    dbdetail::BatchStates &states = *states_;
    if (pendingOps_.empty()) {
        states.ClearOpen();  // states without a store have nothing to give back
        return;
    }
    StoreWriter::Batch b;
    b.Seq = ++postedSeq_;
    // Sized to what it holds, as it may wait long; the open batch's room is kept for the next.
    b.Ops.assign(std::make_move_iterator(pendingOps_.begin()), std::make_move_iterator(pendingOps_.end()));
    pendingOps_.clear();
    if (outcome)
        b.Outcome = *outcome = std::make_shared<StoreOutcome>();
    const uint64_t seq = b.Seq;
    const bool waits = writer_->Post(std::move(b));
    if (!states.Open.empty())
        (waits ? states.Queued : states.Refused).Add(seq, states.Open, states.OpenLists);
    states.ClearOpen();
}

void Database::takeResults(bool fromLoop)
{
    if (!writer_)
        return;
    const std::vector<StoreWriter::Result> results = writer_->TakeResults();
    noteStall(writer_->Stalled());
    // The writer found the file gone before a commit: the status bar shows it.
    if (DatabaseFileGone())
        noteFileGone();
    // The channels forget what the lost statements would have recorded (open intervals).
    const dbdetail::BatchStates &states = *states_;
    const auto giveBack = [&states](const dbdetail::ChannelState &s, const QStringList *errors) {
        states.GiveBack(s, errors);
    };
    const int64_t lostBefore = LostValues;
    for (const StoreWriter::Result &r : results) {
        // The writer has logged them; the count learns them here, its watchers once.
        LostValues += r.Lost;
        // A batch the backlog had no room for has its result at once, before those of the
        // batches handed over earlier.
        if (!states_->Refused.Settle(r.Seq, r.Committed, giveBack))
            states_->Queued.Settle(r.Seq, r.Committed, giveBack);
    }
    if (LostValues != lostBefore || (!fromLoop && lostNoticeDue_))
        announceLost(fromLoop);
}

void Database::announceLost(bool coalesce)
{
    if (!LostValuesChanged)
        return;
    if (!coalesce) {
        lostNoticeDue_ = false;
        LostValuesChanged(LostValues);
        return;
    }
    if (!lostNotice_) {
        lostNotice_ = std::make_unique<QTimer>();
        lostNotice_->setSingleShot(true);
        lostNotice_->setInterval(kLostNoticeMs);
        QObject::connect(lostNotice_.get(), &QTimer::timeout, [this] {
            if (!std::exchange(lostNoticeDue_, false))
                return;
            if (LostValuesChanged)
                LostValuesChanged(LostValues);
            lostNotice_->start();
        });
    }
    if (lostNotice_->isActive()) {
        lostNoticeDue_ = true;
        return;
    }
    LostValuesChanged(LostValues);
    lostNotice_->start();
}

void Database::noteStall(bool stalled)
{
    if (stalled == storesStalled_)
        return;
    storesStalled_ = stalled;
    if (StoresStalledChanged)
        StoresStalledChanged(stalled);
}

void Database::FlushStores()
{
    if (!writer_)
        return;
    if (batchDepth_ == 0)
        postPending();
    writer_->WaitIdle();
    takeResults();
}

Database::StoresMark Database::MarkStores()
{
    if (!writer_)
        return {};
    if (batchDepth_ == 0)
        postPending();
    return {writer_.get(), postedSeq_};
}

bool Database::StoresDone(const StoresMark &mark) const
{
    // Another writer (or none): the one marked was stopped, and its stop ran or counted
    // everything it held.
    return !mark.Writer || writer_.get() != mark.Writer || writer_->DoneUpTo(mark.Seq);
}

bool Database::WaitStoresBeside(const StoresMark &mark, const std::function<bool()> &stop)
{
    if (!mark.Writer)
        return true;
    ++storesAwaited_;
    const auto doneYet = [&] {
        std::lock_guard<std::mutex> g(writerBesideLock_);
        // Another writer (or none): the one marked was stopped, and its stop ran or
        // counted everything it held.
        return writerBeside_ != mark.Writer || writerBeside_->DoneUpTo(mark.Seq);
    };
    bool done = false;
    while (!(done = doneYet()) && !(stop && stop()))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --storesAwaited_;
    return done;
}

bool Database::stopWriter(CloseAt at)
{
    if (!writer_)
        return false;
    postPending();  // an open batch too: its values are stored, not dropped
    // No one waits for a server any more: what cannot be stored now is counted lost.
    writer_->SetClosing();
    bool ended;
    {
        std::lock_guard<std::mutex> g(writerBesideLock_);
        writerBeside_ = nullptr;
        ended = at == CloseAt::End ? writer_->Stop() : writer_->StopRunning();
    }
    takeResults();
    writerCommitsBase_ += writer_->Commits();
    const bool silent = writer_->ServerSilent();
    if (ended)
        writer_.reset();
    else
        (void)writer_.release();  // its thread, left inside the engine, may still reach it
    resultsContext_.reset();
    resultsPosted_ = false;
    lostNotice_.reset();  // its last count was announced with the results above
    states_->Queued.Clear();
    states_->Refused.Clear();
    noteStall(false);
    return silent;
}

size_t Database::StoreBacklog() const
{
    return writer_ ? writer_->Backlog() : 0;
}

int64_t Database::WriterCommits() const
{
    return writerCommitsBase_ + (writer_ ? writer_->Commits() : 0);
}

int64_t Database::StopStoresBeside()
{
    std::lock_guard<std::mutex> g(writerBesideLock_);
    if (!writerBeside_)
        return 0;
    writerBeside_->SetClosing();
    writerBeside_->Stop();
    return writerBeside_->NotSaid();
}

void Database::ForgetBatchOwner(KlChannel &channel)
{
    if (channel.BatchKey == 0)
        return;
    states_->Owners.erase(channel.BatchKey);
    channel.BatchKey = 0;
}

bool Database::Close(CloseAt at)
{
    if (!Connection) {
        logSentence(kSentenceClose);
        return false;
    }
    releaseMembers(at);
    return true;
}

Database::CloseWait Database::BeforeClose()
{
    CloseWait wait;
    if (pendingWrite_ && !pendingWrite_->Finished()) {
        wait.Write = pendingWrite_;
        wait.Settled = false;
    }
    if (writer_) {
        const StoresMark mark = MarkStores();
        wait.Writer = mark.Writer;
        wait.Seq = mark.Seq;
        if (!writer_->DoneUpTo(mark.Seq)) {
            wait.Settled = false;
            wait.Values = writer_->WaitingValues();
        }
    }
    return wait;
}

bool Database::WaitBeforeClose(const CloseWait &wait, const std::function<bool()> &stop)
{
    if (!WaitStoresBeside({wait.Writer, wait.Seq}, stop))
        return false;
    while (wait.Write && !wait.Write->WaitFor(50))
        if (stop && stop())
            return false;
    return true;
}

bool Database::TestConnection(const QString &path, const QString &user, const QString &password)
{
    FbConnectParams p;
    p.Path = path;
    p.User = user;
    p.Password = password;
    FbAttachment att;
    if (!openWithRewrite(att, p))
        return false;
    att.Close();
    return true;
}

bool Database::upgradeSchema()
{
    // An index built over the measurements of an older database takes its time.
    FbPatience patience(kLongWriteBoundSeconds * 1000);
    // What an older database lacks is read from the catalogue, so that only the needed
    // changes run (instead of statements that fail at every start).
    struct Col {
        int type = 0;
        int length = 0;
    };
    std::map<QString, Col> cols;
    bool logIndexed = true;
    {
        FbTransaction tr(Connection.get(), FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(Connection.get(), &tr);
        if (!q.Query(QStringLiteral(
                "SELECT TRIM(RF.RDB$RELATION_NAME), TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, "
                "COALESCE(F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH) "
                "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                "WHERE RF.RDB$RELATION_NAME IN ('DOMAINS', 'DEVICE', 'CHANNELS', 'ERR_CODES', 'LOG')"))) {
            TheAppLog.WriteLog(QStringLiteral("Schema check failed: ") + q.LastError());
            return false;
        }
        while (q.Fetch())
            cols[q.AsText(0) + QLatin1Char('.') + q.AsText(1)] = Col{q.AsInt(2), q.AsInt(3)};
        // An ascending index of LOG that starts with the channel and the time: what finds a
        // channel's history and tells whether an imported record is stored already.
        if (q.Query(QStringLiteral(
                "SELECT COUNT(*) FROM RDB$INDICES I WHERE I.RDB$RELATION_NAME = 'LOG' "
                "AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0 AND COALESCE(I.RDB$INDEX_TYPE, 0) = 0 "
                "AND EXISTS (SELECT 1 FROM RDB$INDEX_SEGMENTS S WHERE S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
                "AND S.RDB$FIELD_NAME = 'CHANNEL_ID' AND S.RDB$FIELD_POSITION = 0) "
                "AND EXISTS (SELECT 1 FROM RDB$INDEX_SEGMENTS S WHERE S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
                "AND S.RDB$FIELD_NAME = 'LOG_TIME' AND S.RDB$FIELD_POSITION = 1)"))
            && q.Fetch())
            logIndexed = q.AsInt(0) > 0;
    }
    auto has = [&](const char *c) { return cols.count(QString::fromLatin1(c)) > 0; };
    // CHAR (14) or VARCHAR (37) shorter than the width the program writes.
    auto narrower = [&](const char *c, int len) {
        auto it = cols.find(QString::fromLatin1(c));
        return it != cols.end() && (it->second.type == 14 || it->second.type == 37) && it->second.length < len;
    };
    bool ok = true;
    auto run = [&](const QString &sql) {
        if (Connection->ExecuteImmediate(sql))
            return true;
        TheAppLog.WriteLog(QStringLiteral("Schema upgrade failed: ") + sql + QStringLiteral(": ")
                           + Connection->LastError());
        ok = false;
        return false;
    };
    // The three widenings form one group: after a failure the rest is not tried.
    bool group = true;
    if (group && narrower("DEVICE.NAME_SHORT", 50))
        group = run(QStringLiteral("ALTER TABLE DEVICE ALTER NAME_SHORT TYPE CHAR(50)"));
    if (group && narrower("DEVICE.FACTORY_NUMB", 20))
        group = run(QStringLiteral("ALTER TABLE DEVICE ALTER FACTORY_NUMB TYPE CHAR(20)"));
    if (group && narrower("CHANNELS.FACTORY_NUMB", 20))
        run(QStringLiteral("ALTER TABLE CHANNELS ALTER FACTORY_NUMB TYPE CHAR(20)"));
    if (has("DOMAINS.DOMAIN_IDX") && !has("DOMAINS.TREE_ORDER"))
        run(QStringLiteral("ALTER TABLE DOMAINS ADD TREE_ORDER INT"));
    if (has("DEVICE.DEVICE_IDX") && !has("DEVICE.TREE_ORDER"))
        run(QStringLiteral("ALTER TABLE DEVICE ADD TREE_ORDER INT"));
    QStringList drops;
    for (const char *c : {"COORDINATE_X", "COORDINATE_Y", "COORDINATE_Z", "DIG_ANALOG"})
        if (has((QByteArray("CHANNELS.") + c).constData()))
            drops << QStringLiteral("DROP ") + QLatin1String(c);
    if (!drops.isEmpty())
        run(QStringLiteral("ALTER TABLE CHANNELS ") + drops.join(QStringLiteral(", ")));
    if (has("CHANNELS.CHANNEL_IDX") && !has("CHANNELS.TREE_ORDER"))
        run(QStringLiteral("ALTER TABLE CHANNELS ADD TREE_ORDER INT"));
    if (has("ERR_CODES.ERR_CODE") && !has("ERR_CODES.DESCRIPTION_SHORT"))
        run(QStringLiteral("ALTER TABLE ERR_CODES ADD DESCRIPTION_SHORT CHAR(20)"));
    // Not unique: a database may hold two rows of a channel at one time already.
    if (has("LOG.CHANNEL_ID") && has("LOG.LOG_TIME") && !logIndexed)
        run(QStringLiteral("CREATE INDEX IDX_LOG_CHANNEL_TIME ON LOG (CHANNEL_ID, LOG_TIME)"));
    return ok;
}

bool Database::LoadErrorCodes()
{
    if (!Connected())
        return false;
    QString language = QStringLiteral("Український");
    if (!SettingsIniPath.isEmpty()) {
        IniFile ini(SettingsIniPath);
        language = ini.ReadString(QStringLiteral("TZARVI_MAIN"), QStringLiteral("Language"), language);
    }
    return LoadErrorCodes(language);
}

bool Database::LoadErrorCodes(const QString &languageName)
{
    if (!Connected())
        return false;
    FbTransaction tr(Connection.get(), FbTransaction::Kind::ReadCommittedRead);
    FbStatement q(Connection.get(), &tr);
    if (!q.Prepare(QStringLiteral("SELECT * FROM ERR_CODES"))) {
        TheAppLog.WriteLog(QStringLiteral("Error codes not read: ") + q.LastError());
        return false;
    }
    const QString suffix = q.ColumnCount() > 2 ? ErrorCodeLanguageSuffix(languageName) : QString();
    const bool hasShort = q.ColumnIndex(QStringLiteral("DESCRIPTION_SHORT")) >= 0;
    // The suffix is one of three fixed texts, never outside input.
    const QString sql = QStringLiteral("SELECT ERR_CODE, ") + (hasShort ? QStringLiteral("DESCRIPTION_SHORT") : QStringLiteral("''"))
                        + QStringLiteral(", DESCRIPTION") + suffix + QStringLiteral(" FROM ERR_CODES ORDER BY ERR_CODE");
    if (!q.Query(sql)) {
        TheAppLog.WriteLog(QStringLiteral("Error codes not read: ") + q.LastError());
        return false;
    }
    std::vector<TErrorDescr> table(1);
    while (q.Fetch())
        table.push_back(TErrorDescr{q.AsInt(0), TrimRight(q.AsText(2)), TrimRight(q.AsText(1))});
    if (!q.LastError().isEmpty() && table.size() == 1) {
        TheAppLog.WriteLog(QStringLiteral("Error codes not read: ") + q.LastError());
        return false;
    }
    table[0].Code = int(table.size()) - 1;
    ErrorDescr.swap(table);
    return true;
}

bool Database::GetErrorDescription(int code, QString &shortText, QString &text) const
{
    for (size_t i = 1; i < ErrorDescr.size(); ++i) {
        if (ErrorDescr[i].Code == code) {
            shortText = ErrorDescr[i].ShortText;
            text = ErrorDescr[i].Text;
            return true;
        }
    }
    shortText.clear();
    text.clear();
    return false;
}

// ---- helpers -----------------------------------------------------------------------

bool Database::ExecWrite(const QString &sql, const FbParams &params, FbValue *returned)
{
    return write(sql, params, returned, false);
}

bool Database::write(const QString &sql, const FbParams &params, FbValue *returned, bool joinBatch, int64_t *affected)
{
    if (!Connected() || !WriteTransaction)
        return false;
    if (batchDepth_ == 0)
        return writeAlone(sql, params, returned, affected);
    bool ok;
    {
        FbStatement st(Connection.get(), WriteTransaction.get());
        ok = st.Exec(sql, params);
        if (ok && returned)
            *returned = st.ColumnCount() > 0 ? st.Value(0) : FbValue{};
        if (ok && affected)
            *affected = st.AffectedRows();
        if (!ok)
            Connection->SetError(st.LastError());
    }
    // A failed statement is undone alone by the engine; the batch goes on.
    if (!ok)
        return false;
    ++batchWrites_;
    if (joinBatch)
        return true;
    // Any other write commits at once, with what the batch holds so far.
    if (!commitBatch()) {
        Connection->SetError(WriteTransaction ? WriteTransaction->LastError() : QString());
        return false;
    }
    return true;
}

namespace {

QString writeBusyText()
{
    return LangText(QStringLiteral("Common"), QStringLiteral("MsgDbWriteBusy"),
                    QStringLiteral("Ядро БД ещё не завершило предыдущую запись"));
}

QString writeCancelledText()
{
    return LangText(QStringLiteral("Common"), QStringLiteral("MsgDbWriteCancelled"),
                    QStringLiteral("Ядро БД не завершило запись вовремя, запись отменена"));
}

// The statement kind and table of a write: "UPDATE DOMAINS", "INSERT INTO DEVICE".
QString writeKind(const dbdetail::WriteCall &call)
{
    const QStringList words = call.Sql.simplified().split(QLatin1Char(' '));
    const int n = words.size() > 2 && (words[0].compare(QLatin1String("UPDATE"), Qt::CaseInsensitive) != 0) ? 3 : 2;
    return words.mid(0, n).join(QLatin1Char(' '));
}

// The row a write changed: an insert's key is what it returned; an update's or a
// deletion's is its last parameter. 0: none.
int64_t writeRow(const dbdetail::WriteCall &call)
{
    const FbValue &key = call.Sql.contains(QLatin1String("RETURNING"), Qt::CaseInsensitive) ? call.Returned : call.LastParam;
    if (const auto *k = std::get_if<int32_t>(&key))
        return *k;
    if (const auto *l = std::get_if<int64_t>(&key))
        return *l;
    return 0;
}

// What a write changed, for the lines that tell its late outcome: "UPDATE DOMAINS, row 5".
QString writeNamed(const dbdetail::WriteCall &call)
{
    QString what = writeKind(call);
    if (const int64_t row = writeRow(call))
        what += QStringLiteral(", row %1").arg(row);
    return what;
}

}  // namespace

QString Database::TakeWriteRefusal() { return std::exchange(writeRefusal_, QString()); }

bool Database::WhenLastWriteStoredLate(const QString &changes, std::function<void(int key)> apply,
                                       std::function<void(int key)> leftAtEnd)
{
    if (!lastWriteUnsettled_ || !pendingWrite_ || !apply
        || writeKind(*pendingWrite_).compare(changes, Qt::CaseInsensitive) != 0)
        return false;
    // The key is known once the engine returns (an insert's).
    lateStored_.push_back({std::move(apply), std::move(leftAtEnd)});
    return true;
}

bool Database::settlePending()
{
    if (!pendingWrite_ || !pendingWrite_->Finished())
        return false;
    const std::shared_ptr<dbdetail::WriteCall> call = std::exchange(pendingWrite_, nullptr);
    if (settleCheck_)
        settleCheck_->stop();
    lastWriteUnsettled_ = false;
    auto stored = std::exchange(lateStored_, {});
    // A write given up before its commit was rolled back: nothing is left to tell.
    if (!call->Committing)
        return false;
    if (!call->Ok || stored.empty()) {
        tellLateOutcome(*call, true);
        return false;
    }
    // The model takes what is stored first, so that the status line tells what is shown.
    lateCall_ = call;
    lateDue_ = std::move(stored);
    if (!lateApply_) {
        lateApply_ = std::make_unique<QTimer>();
        lateApply_->setSingleShot(true);
        lateApply_->setInterval(0);
        QObject::connect(lateApply_.get(), &QTimer::timeout, [this] { applyLate(); });
    }
    lateApply_->start();
    return true;
}

void Database::applyLate()
{
    const std::shared_ptr<dbdetail::WriteCall> call = std::exchange(lateCall_, nullptr);
    auto due = std::exchange(lateDue_, {});
    if (!call)
        return;
    const int key = int(writeRow(*call));
    for (const auto &late : due)
        late.apply(key);
    tellLateOutcome(*call, true);
}

void Database::tellLateOutcome(const dbdetail::WriteCall &call, bool window)
{
    const QString what = writeNamed(call);
    const qint64 late = (FbSteadyMs() - call.GivenUpAt + 999) / 1000;
    // Said whatever LogEvents says, as the line it answers was.
    if (call.Ok)
        TheAppLog.WriteLoss(QStringLiteral("The database engine has returned %1 s later from the write it kept (%2): it is "
                                           "stored after all.")
                                .arg(late)
                                .arg(what));
    else
        TheAppLog.WriteLoss(QStringLiteral("The database engine has returned %1 s later from the write it kept (%2): it is "
                                           "not stored: %3")
                                .arg(late)
                                .arg(what, call.Error));
    if (window && LateWriteSettled)
        LateWriteSettled(call.Ok, what);
}

bool Database::writeAlone(const QString &sql, const FbParams &params, FbValue *returned, int64_t *affected)
{
    writeRefusal_.clear();
    lastWriteUnsettled_ = false;
    // A file replaced or removed underneath takes no write.
    if (!CheckDatabaseFile()) {
        Connection->SetError(fileGoneError());
        return false;
    }
    // An earlier write the engine still holds has the connection: this one would wait for it.
    // One that has returned stored changes the model this write was made from (its values
    // were read before) on the loop's next turn: until then it would write the old values back.
    const bool modelTakesLate = settlePending() || lateCall_;
    if (pendingWrite_ || modelTakesLate) {
        writeRefusal_ = writeBusyText();
        Connection->SetError(writeRefusal_);
        return false;
    }
    auto call = std::make_shared<dbdetail::WriteCall>();
    call->Sql = sql;
    if (!params.empty())
        call->LastParam = params.back();
    FbAttachment *att = Connection.get();
    FbTransaction *tra = WriteTransaction.get();
    // The tests' slow disk: a commit the engine takes that long over (stubborn: whatever a
    // cancel asks). inCommit: the commit is made first and its call returns that much later.
    const int hold = qEnvironmentVariableIntValue("ZARVI_TEST_WRITE_HOLD_MS");
    static std::atomic<bool> holdSaid{false};
    if (hold > 0 && !holdSaid.exchange(true)) {
        // Tells the test that the slow writes have begun.
        std::fprintf(stderr, "ZARVI_TEST_WRITE_HOLD: writes are held\n");
        std::fflush(stderr);
    }
    const bool stubborn = qEnvironmentVariableIntValue("ZARVI_TEST_WRITE_HOLD_STUBBORN") != 0;
    const bool inCommit = qEnvironmentVariableIntValue("ZARVI_TEST_WRITE_HOLD_IN_COMMIT") != 0;
    // With inCommit: the commit is held and then fails, as on a disk that gives out.
    const bool commitFails = inCommit && qEnvironmentVariableIntValue("ZARVI_TEST_WRITE_HOLD_COMMIT_FAILS") != 0;
    const int boundMs = std::max(kWriteBoundSeconds * 1000, FbPatience::Current());
    // The wait is the window's call as far as a signal's held end goes.
    FbBesideWait mark;
    std::thread worker([att, tra, sql, params, call, hold, stubborn, inCommit, commitFails] {
        {
            FbStatement st(att, tra);
            call->Ok = st.Exec(sql, params);
            if (call->Ok) {
                // Kept whoever asks: a late outcome names the row by it.
                call->Returned = st.ColumnCount() > 0 ? st.Value(0) : FbValue{};
                call->Affected = st.AffectedRows();
            } else {
                call->Error = st.LastError();
            }
        }
        if (call->Ok && hold > 0 && !inCommit && !call->Hold(hold, stubborn)) {
            call->Ok = false;
            call->Error = QStringLiteral("operation was cancelled");
        }
        // A caller that has stopped waiting was told the write is not stored: it is not.
        if (call->Ok && !call->BeginCommit()) {
            call->Ok = false;
            call->Error = QStringLiteral("operation was cancelled");
        }
        if (call->Ok && hold > 0 && commitFails) {
            call->Hold(hold, stubborn);
            call->Ok = false;
            call->Error = QStringLiteral("the commit failed");
        }
        if (call->Ok && !tra->Commit()) {
            call->Error = tra->LastError();
            call->Ok = false;
        }
        if (!call->Ok && (tra->Active() || tra->Lost()))
            tra->Rollback();
        if (call->Ok && hold > 0 && inCommit)
            call->Hold(hold, stubborn);
        call->Finish();
    });
    if (!call->WaitFor(boundMs)) {
        // Past the bound the call is cancelled: it fails alone, as a failed statement does
        // (a commit already under way may still go through, and is then stored). The engine
        // stays in use.
        att->Cancel();
        call->Cancel();
        if (!call->WaitFor(kWriteBoundSeconds * 1000)) {
            const dbdetail::WriteCall::Left left = call->GiveUp();
            if (left != dbdetail::WriteCall::Left::Finished) {
                // An engine that does not take the cancel: the call is left with it, and the
                // writes after it fail at once until it returns. Without a commit begun it is
                // rolled back then; with one, the engine decides, and the log and the window
                // learn which when it returns.
                worker.detach();
                pendingWrite_ = call;
                const bool committing = left == dbdetail::WriteCall::Left::Committing;
                writeRefusal_ = committing ? LangText(QStringLiteral("Common"), QStringLiteral("MsgDbWriteUnsettled"),
                                                      QStringLiteral("Ядро БД не завершило запись вовремя и ещё фиксирует "
                                                                     "её; сохранена ли она, строка состояния покажет, "
                                                                     "когда ядро вернётся"))
                                           : writeCancelledText();
                Connection->SetError(writeRefusal_);
                lastWriteUnsettled_ = committing;
                if (committing) {
                    TheAppLog.WriteLoss(QStringLiteral("The database engine has not finished committing a write to the "
                                                       "measurement database within %1 s, nor taken its cancel; whether "
                                                       "it is stored is said when the engine returns, and the writes "
                                                       "after it are refused until then.")
                                            .arg((boundMs + 999) / 1000));
                    // The window learns the outcome when the engine returns, without waiting for it.
                    if (!settleCheck_) {
                        settleCheck_ = std::make_unique<QTimer>();
                        settleCheck_->setInterval(250);
                        QObject::connect(settleCheck_.get(), &QTimer::timeout, [this] { (void)settlePending(); });
                    }
                    settleCheck_->start();
                } else {
                    TheAppLog.WriteLoss(QStringLiteral("The database engine has not finished a write to the measurement "
                                                       "database within %1 s, nor taken its cancel; the write is not "
                                                       "stored (it is rolled back when the engine returns), and the writes "
                                                       "after it are refused until then.")
                                            .arg((boundMs + 999) / 1000));
                }
                return false;
            }
        }
        if (!call->Ok)
            TheAppLog.WriteLoss(QStringLiteral("The database engine has not finished a write to the measurement database "
                                               "within %1 s; the write is cancelled and not stored: %2")
                                    .arg((boundMs + 999) / 1000)
                                    .arg(call->Error));
    }
    worker.join();
    if (!call->Ok) {
        if (call->Cancelled) {
            writeRefusal_ = writeCancelledText();
            Connection->SetError(writeRefusal_ + QStringLiteral(": ") + call->Error);
        } else {
            Connection->SetError(call->Error);
        }
        return false;
    }
    if (returned)
        *returned = call->Returned;
    if (affected)
        *affected = call->Affected;
    ++WriteCommits;
    return true;
}

void Database::logStoreFailure(const QString &sentence)
{
    // While the connection is gone its loss and its return say it once, with the count.
    if (!Connection->Lost())
        logSentence(sentence, Connection->LastError());
}

// ---- store batches -------------------------------------------------------------------

StoreBatch::StoreBatch() : StoreBatch(TheDatabase) {}

StoreBatch::StoreBatch(Database &db) : db_(db)
{
    if (db_.batchDepth_++ == 0) {
        db_.batchValues_ = 0;
        db_.batchWrites_ = 0;
        db_.batchFailed_ = false;
        db_.states_->ClearOpen();
    }
}

StoreBatch::~StoreBatch()
{
    Commit();
}

bool StoreBatch::Commit()
{
    return commit(nullptr);
}

bool StoreBatch::CommitTracked(std::shared_ptr<StoreOutcome> &outcome)
{
    outcome.reset();
    return commit(&outcome);
}

bool StoreBatch::commit(std::shared_ptr<StoreOutcome> *outcome)
{
    if (!open_)
        return true;
    open_ = false;
    if (db_.batchDepth_ > 1) {
        --db_.batchDepth_;
        return !db_.batchFailed_;
    }
    bool ok = true;
    if (db_.writer_)
        db_.postPending(outcome);
    else
        ok = db_.commitBatch();
    const bool lost = db_.batchFailed_;
    db_.batchDepth_ = 0;
    db_.batchFailed_ = false;
    db_.states_->ClearOpen();
    return ok && !lost;
}

void Database::KeepForRollback(KlChannel &channel)
{
    if (batchDepth_ == 0)
        return;
    dbdetail::BatchStates &states = *states_;
    if (channel.BatchKey == 0) {
        // A key not in use: a state finds its channel by it, or nothing once it is gone.
        do
            ++states.LastOwner;
        while (states.LastOwner == 0 || states.Owners.count(states.LastOwner) > 0);
        channel.BatchKey = states.LastOwner;
        states.Owners.emplace(channel.BatchKey, &channel);
    }
    // The state from before the batch: a channel's later stores in it keep nothing more.
    for (const dbdetail::ChannelState &s : states.Open)
        if (s.Owner == channel.BatchKey)
            return;
    const bool errors = !channel.OpenErrors.isEmpty();
    states.Open.push_back({channel.BatchKey, uint8_t(channel.OpenRange), errors, channel.LastSaveToDB});
    if (errors)
        states.OpenLists.push_back(channel.OpenErrors);
}

FbTransaction *Database::readTransaction() const
{
    return batchDepth_ > 0 && WriteTransaction && !writer_ ? WriteTransaction.get() : ReadTransaction1.get();
}

bool Database::commitBatch()
{
    if (batchWrites_ == 0) {
        // Nothing written: only reads may have started the transaction.
        if (WriteTransaction && WriteTransaction->Active() && WriteTransaction->Commit())
            ++WriteCommits;
        if (WriteTransaction && WriteTransaction->Active())
            WriteTransaction->Rollback();
        states_->ClearOpen();
        return true;
    }
    if (!WriteTransaction || !WriteTransaction->Active()) {
        // The transaction went away underneath (the connection was closed or lost).
        failBatch(WriteTransaction && WriteTransaction->Lost() ? WriteTransaction->LastError()
                                                              : QStringLiteral("the transaction was ended underneath"));
        return false;
    }
    if (!CheckDatabaseFile()) {
        failBatch(fileGoneError());
        return false;
    }
    if (!WriteTransaction->Commit()) {
        failBatch(WriteTransaction->LastError());
        return false;
    }
    ++WriteCommits;
    batchValues_ = 0;
    batchWrites_ = 0;
    states_->ClearOpen();
    return true;
}

void Database::failBatch(const QString &why)
{
    if (WriteTransaction && (WriteTransaction->Active() || WriteTransaction->Lost()))
        WriteTransaction->Rollback();
    lose(batchValues_, kSentenceAddRecord + QLatin1Char(' ') + why
                           + QStringLiteral(" (%1 values and %2 statements not stored)").arg(batchValues_).arg(batchWrites_));
    batchValues_ = 0;
    batchWrites_ = 0;
    batchFailed_ = true;
    // The channels forget what the lost statements would have recorded (open intervals).
    dbdetail::BatchStates &states = *states_;
    const std::vector<dbdetail::ChannelState> open = std::move(states.Open);
    const std::vector<QStringList> lists = std::move(states.OpenLists);
    states.ClearOpen();
    size_t list = 0;
    for (const dbdetail::ChannelState &s : open)
        states.GiveBack(s, s.HasErrors ? &lists[list++] : nullptr);
}

int64_t Database::QueryInt(const QString &sql, const FbParams &params, int64_t def, bool *ok)
{
    if (ok)
        *ok = false;
    auto q = NewQuery(readTransaction());
    if (!q)
        return def;
    if (!q->Query(sql, params)) {
        Connection->SetError(q->LastError());
        return def;
    }
    if (!q->Fetch()) {
        if (ok)
            *ok = q->LastError().isEmpty();
        return def;
    }
    if (ok)
        *ok = true;
    return q->AsInt64(0, def);
}

std::unique_ptr<FbStatement> Database::NewQuery(FbTransaction *tra)
{
    if (!Connected())
        return nullptr;
    return std::make_unique<FbStatement>(Connection.get(), tra ? tra : ReadTransaction1.get());
}

std::unique_ptr<FbStatement> Database::NewDescrQuery()
{
    if (!DescriptionsOpen() || !DescrTransaction)
        return nullptr;
    return std::make_unique<FbStatement>(DescrConnection.get(), DescrTransaction.get());
}

StatementReuseScope::StatementReuseScope(Database &db) : db_(db) { set(true); }

StatementReuseScope::~StatementReuseScope() { set(false); }

void StatementReuseScope::set(bool on)
{
    // Read anew at the end: the database may have been closed or reopened meanwhile.
    if (db_.Connection)
        db_.Connection->SetStatementReuse(on);
    if (db_.DescrConnection)
        db_.DescrConnection->SetStatementReuse(on);
}

// ---- measurements and error intervals ----------------------------------------------

void Database::lose(int64_t values, const QString &sentence)
{
    // While the measurement connection is gone, its loss and its return say it once,
    // the return with the count; a line per value would bury the log.
    if ((!Connection || !Connection->Lost()) && !DatabaseFileGone())
        TheAppLog.WriteLoss(sentence);
    if (values <= 0)
        return;
    LostValues += values;
    if (LostValuesChanged)
        LostValuesChanged(LostValues);
}

bool Database::intoGoneFile(int64_t values)
{
    if (!DatabaseFileGone() || writer_)
        return false;
    noteFileGone();
    lose(values, QString());  // said once, when the file was found gone
    return true;
}

int Database::AddLogValue(int channelIdx, const QDateTime &time, double value)
{
    if (!std::isfinite(value)) {
        lose(1, QStringLiteral("Value of channel %1 not stored: not a finite number.").arg(channelIdx));
        return 0;
    }
    if (!Connected()) {
        lose(1, QStringLiteral("Value of channel %1 not stored: the database is not open.").arg(channelIdx));
        return 0;
    }
    if (channelIdx <= 0) {
        // A row under no channel could never be found again.
        lose(1, QStringLiteral("Value of a channel without a database row not stored."));
        return 0;
    }
    if (writer_) {
        handOver({.Op = StoreOp::LogValue, .Channel = int32_t(channelIdx), .Value = dbNumber(value), .Time = dbTime(time)});
        return 1;
    }
    if (intoGoneFile(1))
        return 0;
    if (!write(QStringLiteral("INSERT INTO LOG (CHANNEL_ID, LOG_VALUE, LOG_TIME) VALUES (?, ?, ?)"),
               {int32_t(channelIdx), dbNumber(value), dbTime(time)}, nullptr, true)) {
        lose(1, kSentenceAddRecord + QLatin1Char(' ') + Connection->LastError());
        return 0;
    }
    if (batchDepth_ > 0)
        ++batchValues_;  // counted as lost when the batch's commit fails
    return 1;
}

int Database::AddLogRecord(int channelIdx, const QDateTime &time, double value, bool *present, int occurrence)
{
    if (present)
        *present = false;
    if (!std::isfinite(value) || !Connected() || channelIdx <= 0)
        return AddLogValue(channelIdx, time, value);  // refused and counted there
    const QDateTime t = dbTime(time);
    const int32_t nth = std::max(occurrence, 1);
    if (writer_) {
        handOver({.Op = StoreOp::LogRecord, .Channel = int32_t(channelIdx), .Occurrence = nth, .Value = dbNumber(value), .Time = t});
        return 1;
    }
    if (intoGoneFile(1))
        return 0;
    int64_t inserted = -1;
    if (!write(QString::fromLatin1(StoreOp::kInsertRecordSql),
               {int32_t(channelIdx), dbNumber(value), t, int32_t(channelIdx), t, nth}, nullptr, true, &inserted)) {
        lose(1, kSentenceAddRecord + QLatin1Char(' ') + Connection->LastError());
        return 0;
    }
    if (inserted == 0) {
        // Stored already: nothing of it waits for the batch's commit.
        if (present)
            *present = true;
        return 1;
    }
    if (batchDepth_ > 0)
        ++batchValues_;
    return 1;
}

namespace {

FbValue intervalValue(float value)
{
    if (value == 0.0f)
        return std::monostate{};
    return dbNumber(double(value));
}

// The same for the writer, where 0 stands for NULL.
double intervalNumber(float value)
{
    return value == 0.0f ? 0.0 : dbNumber(double(value));
}

// Intervals under no channel row would be shared by every channel without one: each
// would find, extend and close the others' intervals.
bool refusedChannel(int channelIdx)
{
    if (channelIdx > 0)
        return false;
    TheAppLog.WriteLog(QStringLiteral("Error interval of a channel without a database row refused."));
    return true;
}

}  // namespace

bool Database::AddError(int channelIdx, uint16_t code, const QDateTime &start, float value)
{
    if (!Connected() || refusedChannel(channelIdx))
        return false;
    if (writer_) {
        handOver({.Op = StoreOp::AddError, .Code = code, .Channel = int32_t(channelIdx), .Value = intervalNumber(value),
                  .Time = dbTime(start)});
        return true;
    }
    if (intoGoneFile(0))
        return false;
    auto q = NewQuery(readTransaction());
    if (!q->Query(QStringLiteral("SELECT FIRST 1 ERR_CODE_ID FROM ERRORS_LOG WHERE CHANNEL_ID = ? AND ERR_END IS NULL "
                                 "ORDER BY ERRS_IDX DESC"),
                  {int32_t(channelIdx)})) {
        Connection->SetError(q->LastError());
        logStoreFailure(kSentenceAddError);
        return false;
    }
    if (q->Fetch() && q->AsInt(0) == int(code))
        return true;  // the newest open interval has this code already
    q.reset();
    if (!write(QStringLiteral("INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID, VAL_SET) "
                                  "VALUES (?, ?, NULL, ?, ?)"),
                   {int32_t(channelIdx), dbTime(start), int32_t(code), intervalValue(value)}, nullptr, true)) {
        lose(0, kSentenceAddError + QLatin1Char(' ') + Connection->LastError());
        return false;
    }
    return true;
}

bool Database::AddErrorIfAbsent(int channelIdx, uint16_t code, const QDateTime &time, float value)
{
    if (!Connected() || refusedChannel(channelIdx))
        return false;
    if (writer_) {
        handOver({.Op = StoreOp::AddErrorIfAbsent, .Code = code, .Channel = int32_t(channelIdx), .Value = intervalNumber(value),
                  .Time = dbTime(time)});
        return true;
    }
    if (intoGoneFile(0))
        return false;
    const QDateTime t = dbTime(time);
    bool ok = false;
    // An open interval with this code, or a closed one covering the time (both ends count).
    const int64_t found = QueryInt(
        QStringLiteral("SELECT COUNT(*) FROM ERRORS_LOG WHERE CHANNEL_ID = ? AND ERR_CODE_ID = ? AND "
                       "(ERR_END IS NULL OR (ERR_START <= ? AND ? <= ERR_END))"),
        {int32_t(channelIdx), int32_t(code), t, t}, -1, &ok);
    if (!ok) {
        logStoreFailure(kSentenceAddError);
        return false;
    }
    if (found > 0)
        return true;
    if (!write(QStringLiteral("INSERT INTO ERRORS_LOG (CHANNEL_ID, ERR_START, ERR_END, ERR_CODE_ID, VAL_SET) "
                                  "VALUES (?, ?, NULL, ?, ?)"),
                   {int32_t(channelIdx), t, int32_t(code), intervalValue(value)}, nullptr, true)) {
        lose(0, kSentenceAddError + QLatin1Char(' ') + Connection->LastError());
        return false;
    }
    return true;
}

bool Database::CloseError(int channelIdx, uint16_t code, const QDateTime &end)
{
    if (!Connected() || refusedChannel(channelIdx))
        return false;
    if (writer_) {
        handOver({.Op = StoreOp::CloseError, .Code = code, .Channel = int32_t(channelIdx), .Time = dbTime(end)});
        return true;
    }
    if (intoGoneFile(0))
        return false;
    if (!write(QStringLiteral("UPDATE ERRORS_LOG SET ERR_END = ? WHERE ERR_END IS NULL AND CHANNEL_ID = ? AND "
                                  "ERR_CODE_ID = ?"),
                   {dbTime(end), int32_t(channelIdx), int32_t(code)}, nullptr, true)) {
        logStoreFailure(kSentenceFinalize);
        return false;
    }
    return true;
}

bool Database::CloseErrorsUpTo(int channelIdx, const QDateTime &time, uint32_t openScope)
{
    if (!Connected() || refusedChannel(channelIdx))
        return false;
    if (writer_) {
        handOver({.Op = StoreOp::CloseErrorsUpTo, .Channel = int32_t(channelIdx), .OpenScope = openScope, .Time = dbTime(time)});
        return true;
    }
    if (intoGoneFile(0))
        return false;
    const QDateTime t = dbTime(time);
    if (!write(QStringLiteral("UPDATE ERRORS_LOG SET ERR_END = ? WHERE ERR_END IS NULL AND CHANNEL_ID = ? AND "
                                  "ERR_START <= ?"),
                   {t, int32_t(channelIdx), t}, nullptr, true)) {
        logStoreFailure(kSentenceFinalize);
        return false;
    }
    return true;
}

#include "Db.moc"
