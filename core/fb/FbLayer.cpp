#include "core/fb/FbLayer.h"

#include "platform/Sockets.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <optional>
#include <utility>

using namespace Firebird;

namespace {

IMaster *master()
{
    static IMaster *m = fb_get_master_interface();
    return m;
}

IUtil *util()
{
    static IUtil *u = master()->getUtilInterface();
    return u;
}

// The dispatcher lives for the whole process: releasing it while the embedded engine
// still holds attachments of other objects would tear them down.
IProvider *provider()
{
    static IProvider *p = master()->getDispatcher();
    return p;
}

// The stamp of the calling thread's answers (FbStampAnswers).
thread_local std::atomic<qint64> *answerStamp = nullptr;

// The watch over the calling thread's calls (FbCallWatch::WatchThisThread); null: none.
thread_local FbCallWatch::State *watchedCalls = nullptr;
// The calling thread's FbPatience in ms; 0: none.
thread_local int patienceMs = 0;

// Marks one call into the engine of a watched thread, on the attachment it serves (null:
// none yet, an attach).
class CallMark {
public:
    // cancellable false: a wait beside the engine (FbBounded) that only the held end
    // concerns; nothing is cancelled or logged for it.
    explicit CallMark(FbAttachment *att, bool cancellable = true);
    ~CallMark();
    CallMark(const CallMark &) = delete;
    CallMark &operator=(const CallMark &) = delete;

private:
    FbCallWatch::State *s_;
};

// A status vector of our own with its wrapper; disposed on scope exit, when the call it
// served has come back.
class Status {
public:
    Status() : status_(master()->getStatus()), wrap_(status_) {}
    ~Status()
    {
        // A failure (a connection cut or timed out) is no answer of the server.
        if (answerStamp && !failed())
            answerStamp->store(FbSteadyMs(), std::memory_order_relaxed);
        status_->dispose();
    }
    CheckStatusWrapper *operator&() { return &wrap_; }
    bool failed() const { return (wrap_.getState() & IStatus::STATE_ERRORS) != 0; }
    // The engine's message on one line: its parts ("-" at the start of each further line)
    // joined by "; ", so that a log entry or a status line holds all of it.
    QString message()
    {
        char buf[2048];
        const unsigned n = util()->formatStatus(buf, sizeof buf - 1, &wrap_);
        buf[std::min<unsigned>(n, sizeof buf - 1)] = 0;
        QStringList parts;
        for (QString line : QString::fromUtf8(buf).split(QLatin1Char('\n'))) {
            line = line.trimmed();
            if (line.startsWith(QLatin1Char('-')))
                line = line.mid(1).trimmed();
            if (!line.isEmpty())
                parts << line;
        }
        return parts.join(QStringLiteral("; "));
    }
    void clear() { wrap_.init(); }
    // The failure says that the connection to the database is gone (server stopped or
    // shut down, network cut), as opposed to a failing statement.
    bool connectionGone()
    {
        static const ISC_STATUS gone[] = {isc_network_error, isc_net_read_err,       isc_net_write_err, isc_lost_db_connection,
                                          isc_conn_lost,     isc_att_shutdown,       isc_shutdown};
        const ISC_STATUS *v = wrap_.getErrors();
        for (int i = 0; v && v[i] != isc_arg_end; i += 2) {
            if (v[i] == isc_arg_gds && std::find(std::begin(gone), std::end(gone), v[i + 1]) != std::end(gone))
                return true;
            if (v[i] == isc_arg_cstring)
                ++i;  // length and text
        }
        return false;
    }
    // The failure is a clash with a change of another transaction (an update or lock
    // conflict, a deadlock): the statement may pass when run again.
    bool conflict()
    {
        static const ISC_STATUS clash[] = {isc_update_conflict, isc_lock_conflict, isc_deadlock};
        const ISC_STATUS *v = wrap_.getErrors();
        for (int i = 0; v && v[i] != isc_arg_end; i += 2) {
            if (v[i] == isc_arg_gds && std::find(std::begin(clash), std::end(clash), v[i + 1]) != std::end(clash))
                return true;
            if (v[i] == isc_arg_cstring)
                ++i;  // length and text
        }
        return false;
    }

private:
    IStatus *status_;
    CheckStatusWrapper wrap_;
};

// Detaches; an attachment whose connection is gone is released all the same.
void detachQuietly(IAttachment *a)
{
    Status st;
    a->detach(&st);
    if (st.failed())
        a->release();
}

QByteArray pathBytes(const QString &path)
{
    // A local file name goes in the file system's encoding, a server path as UTF-8.
    return FbPathHasHost(path) ? path.toUtf8() : QFile::encodeName(path);
}

// ISC dates count days from 17 November 1858 (Julian day 2400001).
constexpr qint64 kIscDateBase = 2400001;

// Character set ids of RDB$CHARACTER_SETS.
constexpr unsigned kCharsetNone = 0;
constexpr unsigned kCharsetUtf8 = 4;
constexpr unsigned kCharsetWin1251 = 52;

// Windows-1251 bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F in order.
constexpr char16_t kWin1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

char win1251Byte(char16_t c)
{
    if (c < 0x80)
        return char(c);
    if (c >= 0x0410 && c <= 0x044F)
        return char(0xC0 + (c - 0x0410));
    for (int i = 0; i < 64; ++i)
        if (kWin1251High[i] == c)
            return char(0x80 + i);
    return '?';
}

ISC_TIMESTAMP toIsc(const QDateTime &t)
{
    ISC_TIMESTAMP ts{};
    ts.timestamp_date = ISC_DATE(t.date().toJulianDay() - kIscDateBase);
    const QTime tm = t.time();
    ts.timestamp_time = ISC_TIME(((tm.hour() * 60 + tm.minute()) * 60 + tm.second()) * 10000u + tm.msec() * 10u);
    return ts;
}

// A stored timestamp is a wall-clock reading: it comes back as a UTC QDateTime whose
// fields are the reading, valid whatever the local zone did at that hour.
QDateTime fromIsc(ISC_DATE d, ISC_TIME t)
{
    const QDate date = QDate::fromJulianDay(qint64(d) + kIscDateBase);
    const unsigned ms = t / 10;
    return QDateTime(date, QTime(0, 0).addMSecs(int(ms)), Qt::UTC);
}

}  // namespace

QDateTime FbWallClock(const QDateTime &t)
{
    if (t.timeSpec() == Qt::UTC || !t.isValid())
        return t;
    return QDateTime(t.date(), t.time(), Qt::UTC);
}

QDateTime FbLocalTime(const QDateTime &wallClock)
{
    if (!wallClock.isValid())
        return QDateTime();
    QDateTime local(wallClock.date(), wallClock.time(), Qt::LocalTime);
    if (local.isValid())
        return local;
    // Inside a spring-forward gap: read with the offset in force before the change (two
    // days earlier, long after any change before it).
    const qint64 ms = FbWallClock(wallClock).toMSecsSinceEpoch();
    const int before = QDateTime::fromMSecsSinceEpoch(ms - 2 * 86400000LL).offsetFromUtc();
    return QDateTime::fromMSecsSinceEpoch(ms - qint64(before) * 1000);
}

QString FbWin1251ToText(const QByteArray &bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (char b : bytes) {
        const unsigned char u = static_cast<unsigned char>(b);
        *d++ = QChar(u < 0x80 ? char16_t(u) : u < 0xC0 ? kWin1251High[u - 0x80] : char16_t(0x0410 + (u - 0xC0)));
    }
    return out;
}

QByteArray FbTextToWin1251(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;  // one character, one "?"
        out += win1251Byte(c.unicode());
    }
    return out;
}

namespace {

int refuseSignalShutdown(const int reason, const int, void *)
{
    return reason == fb_shutrsn_signal ? 1 : 0;
}

}  // namespace

void FbStampAnswers(std::atomic<qint64> *stamp) { answerStamp = stamp; }

qint64 FbSteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void FbKeepEngineOnSignals()
{
    ISC_STATUS_ARRAY status;
    fb_shutdown_callback(status, refuseSignalShutdown, fb_shut_confirmation, nullptr);
}

namespace {

std::atomic<bool> engineAbandoned{false};

}  // namespace

bool FbShutdownEngine()
{
    if (FbEngineAbandoned())
        return false;  // it would wait for the call left inside the engine
    return fb_shutdown(10000, fb_shutrsn_app_stopped) == 0;
}

void FbAbandonEngine()
{
    engineAbandoned.store(true, std::memory_order_release);
}

bool FbEngineAbandoned()
{
    return engineAbandoned.load(std::memory_order_acquire);
}

namespace {
std::atomic<qint64> engineDeadline{0};
}  // namespace

void FbSetEngineDeadline(qint64 steadyMs)
{
    qint64 none = 0;
    engineDeadline.compare_exchange_strong(none, steadyMs);
}

bool FbEngineDeadlinePassed()
{
    const qint64 at = engineDeadline.load();
    return at != 0 && FbSteadyMs() >= at;
}

bool FbBounded(int ms, std::function<void()> work, std::function<void()> late)
{
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    // A long wait of the watched thread's own (FbPatience) holds a signal's end no longer
    // than a call would.
    std::optional<CallMark> mark;
    if (patienceMs > 0)
        mark.emplace(nullptr, false);
    std::thread t([state, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception &e) {
            // The layer throws nothing; memory running out ends the work like a failure.
            std::fprintf(stderr, "Bounded database work failed: %s\n", e.what());
        }
        std::lock_guard<std::mutex> l(state->m);
        state->done = true;
        state->cv.notify_all();
    });
    std::unique_lock<std::mutex> l(state->m);
    bool done = state->cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return state->done; });
    if (!done && late) {
        l.unlock();
        late();
        l.lock();
        while (!(done = state->cv.wait_for(l, std::chrono::milliseconds(200), [&] { return state->done; }))
               && !FbEngineDeadlinePassed()) {
        }
    }
    if (done) {
        l.unlock();
        t.join();
        return true;
    }
    l.unlock();
    FbAbandonEngine();
    t.detach();
    return false;
}

// ---- FbCallWatch -------------------------------------------------------------------

struct FbCallWatch::State {
    std::function<void(const QString &)> log;
    int boundMs = 0;
    int depth = 0;  // the watched thread's own
    mutable std::mutex m;
    std::condition_variable cv;
    // Under m. A cancel runs under it too: the call's end waits for it, so the attachment
    // cannot go meanwhile.
    bool stop = false;
    bool inCall = false;
    qint64 since = 0;
    FbAttachment *att = nullptr;
    bool cancelled = false;  // the current call was cancelled
    int cancelledCount = 0;
    int holdMs = 0;
    int patienceMs = 0;  // the watched thread's FbPatience
    std::function<bool()> asked;
    std::function<void(int)> heldEnd;
};

CallMark::CallMark(FbAttachment *att, bool cancellable) : s_(watchedCalls)
{
    if (!s_ || s_->depth++ > 0)
        return;
    int hold = 0;
    {
        std::lock_guard<std::mutex> g(s_->m);
        s_->inCall = true;
        s_->since = FbSteadyMs();
        s_->att = att;
        s_->cancelled = !cancellable;
        hold = std::exchange(s_->holdMs, 0);
    }
    if (hold > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(hold));
}

CallMark::~CallMark()
{
    if (!s_ || --s_->depth > 0)
        return;
    std::lock_guard<std::mutex> g(s_->m);
    s_->inCall = false;
    s_->att = nullptr;
}

FbCallWatch::FbCallWatch(std::function<void(const QString &)> log, int boundMs) : s_(std::make_shared<State>())
{
    s_->log = std::move(log);
    s_->boundMs = boundMs;
    thread_ = std::thread([this] { run(); });
}

FbCallWatch::~FbCallWatch()
{
    if (watchedCalls == s_.get())
        watchedCalls = nullptr;
    {
        std::lock_guard<std::mutex> g(s_->m);
        s_->stop = true;
    }
    s_->cv.notify_all();
    thread_.join();
}

void FbCallWatch::WatchThisThread()
{
    watchedCalls = s_.get();
}

void FbCallWatch::OnHeldEnd(std::function<bool()> asked, std::function<void(int)> heldEnd)
{
    std::lock_guard<std::mutex> g(s_->m);
    s_->asked = std::move(asked);
    s_->heldEnd = std::move(heldEnd);
}

int FbCallWatch::Cancelled() const
{
    std::lock_guard<std::mutex> g(s_->m);
    return s_->cancelledCount;
}

int FbCallWatch::HeldSeconds() const
{
    std::lock_guard<std::mutex> g(s_->m);
    return s_->inCall ? int((FbSteadyMs() - s_->since) / 1000) : -1;
}

void FbCallWatch::HoldNextCall(int ms)
{
    std::lock_guard<std::mutex> g(s_->m);
    s_->holdMs = ms;
}

void FbCallWatch::run()
{
    State &s = *s_;
    std::unique_lock<std::mutex> l(s.m);
    qint64 askedAt = -1;
    bool ending = false;
    while (!s.stop) {
        s.cv.wait_for(l, std::chrono::milliseconds(100));
        if (s.stop)
            break;
        const qint64 now = FbSteadyMs();
        if (s.inCall && !s.cancelled && now - s.since >= std::max(s.boundMs, s.patienceMs)) {
            s.cancelled = true;
            ++s.cancelledCount;
            if (s.att)
                s.att->Cancel();
            const int boundMs = std::max(s.boundMs, s.patienceMs);
            l.unlock();
            if (s.log)
                s.log(QStringLiteral("The database engine has not answered the window's work within %1 s; the call is "
                                     "cancelled.")
                          .arg((boundMs + 999) / 1000));
            l.lock();
            continue;
        }
        if (ending || !s.asked || !s.asked())
            continue;
        if (askedAt < 0)
            askedAt = now;
        // A call that a cancel did not end, three bounds after the end was asked: the thread
        // that would run the end never comes back.
        if (s.inCall && now - std::max(askedAt, s.since) >= 3 * s.boundMs && s.heldEnd) {
            ending = true;
            const auto end = s.heldEnd;
            const int held = int((now - s.since) / 1000);
            l.unlock();
            end(held);
            l.lock();
        }
    }
}

class CallMarkHolder {
public:
    CallMark Mark{nullptr, false};
};

FbBesideWait::FbBesideWait() : mark_(std::make_unique<CallMarkHolder>()) {}

FbBesideWait::~FbBesideWait() = default;

FbPatience::FbPatience(int ms) : previous_(patienceMs)
{
    patienceMs = std::max(previous_, ms);
    if (FbCallWatch::State *s = watchedCalls) {
        std::lock_guard<std::mutex> g(s->m);
        s->patienceMs = patienceMs;
    }
}

FbPatience::~FbPatience()
{
    patienceMs = previous_;
    if (FbCallWatch::State *s = watchedCalls) {
        std::lock_guard<std::mutex> g(s->m);
        s->patienceMs = patienceMs;
    }
}

int FbPatience::Current()
{
    return patienceMs;
}

bool FbPathHasHost(const QString &path)
{
    // "host:path" or "host/port:path"; a plain Unix path has no colon before its first
    // slash. A single letter before the colon is a Windows drive, not a host.
    const int colon = path.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    const int slash = path.indexOf(QLatin1Char('/'));
    if (slash == 0)
        return false;
    if (colon == 1 && path.at(0).isLetter())
        return false;
    return true;
}

int FbServerPort(const QString &path)
{
    if (!FbPathHasHost(path))
        return 0;
    constexpr int kDefault = 3050;
    QString service;
    static const QRegularExpression url(QStringLiteral("^inet[46]?://"), QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = url.match(path); m.hasMatch()) {
        // inet://host[:port]/path, the host perhaps an IPv6 address in brackets.
        const QString rest = path.mid(m.capturedLength());
        const QString host = rest.left(rest.indexOf(QLatin1Char('/')));
        const int bracket = host.lastIndexOf(QLatin1Char(']'));
        const int colon = host.indexOf(QLatin1Char(':'), bracket < 0 ? 0 : bracket);
        if (colon < 0)
            return kDefault;
        service = host.mid(colon + 1);
    } else {
        // host[/port]:path, the host perhaps an IPv6 address in brackets.
        const int bracket = path.startsWith(QLatin1Char('[')) ? path.indexOf(QLatin1Char(']')) : -1;
        const int colon = path.indexOf(QLatin1Char(':'), bracket < 0 ? 0 : bracket);
        const int slash = path.indexOf(QLatin1Char('/'), bracket < 0 ? 0 : bracket);
        if (slash < 0 || slash > colon)
            return kDefault;
        service = path.mid(slash + 1, colon - slash - 1);
    }
    bool number = false;
    const int port = service.toInt(&number);
    if (number)
        return port > 0 && port < 65536 ? port : 0;
    return TcpServicePort(service);
}

// ---- FbAttachment ------------------------------------------------------------------

// What the connection of an attachment to a server hears, for HeardAt. The client library
// keeps its socket to itself: the attach finds it among the process's sockets to the
// server's port as the one that was not there before. Another attach to the same server
// at the same moment may be taken for it as well: it hears the same server.
struct FbAttachment::Hearing {
    std::mutex m;
    int port = 0;                       // 0: not watched
    bool attaching = false;
    std::vector<quint64> before;        // the sockets to the port when the attach began
    std::vector<TcpSocketRef> sockets;  // the connection's
    qint64 heardAt = 0;

    // The owner's thread, before an attach.
    void begin(const QString &path)
    {
        const int p = FbServerPort(path);
        std::vector<quint64> was;
        if (p > 0)
            for (const TcpSocketRef &s : TcpSocketsTo(p))
                was.push_back(s.Inode);
        std::lock_guard<std::mutex> g(m);
        port = p;
        attaching = p > 0;
        before = std::move(was);
        sockets.clear();
        heardAt = 0;
    }
    // After it: the sockets it made stay the connection's.
    void end(bool attached)
    {
        std::lock_guard<std::mutex> g(m);
        if (attached && attaching)
            collect();
        else if (!attached)
            sockets.clear();
        attaching = false;
        before.clear();
    }
    void forget()
    {
        std::lock_guard<std::mutex> g(m);
        attaching = false;
        sockets.clear();
    }
    qint64 at()
    {
        std::lock_guard<std::mutex> g(m);
        if (attaching)
            collect();
        const qint64 now = FbSteadyMs();
        for (const TcpSocketRef &s : sockets)
            if (const qint64 quiet = TcpSocketQuietMs(s); quiet >= 0)
                heardAt = std::max(heardAt, now - quiet);
        return heardAt;
    }

private:
    void collect()
    {
        for (const TcpSocketRef &s : TcpSocketsTo(port))
            if (std::find(before.begin(), before.end(), s.Inode) == before.end()
                && std::find(sockets.begin(), sockets.end(), s) == sockets.end())
                sockets.push_back(s);
    }
};

FbAttachment::FbAttachment() : hearing_(std::make_unique<Hearing>()) {}

qint64 FbAttachment::HeardAt() const { return hearing_->at(); }

void FbAttachment::releaseChildren()
{
    for (FbStatement *s : statements_)
        s->release();
    freeIdle();
    for (FbTransaction *t : transactions_)
        if (t->tra_)
            t->Rollback();
}

FbAttachment::~FbAttachment()
{
    OnConnectionChange = nullptr;  // its owner may be going as well
    abandonAttempt();
    reuse_ = false;
    releaseChildren();
    for (FbStatement *s : statements_)
        s->att_ = nullptr;
    for (FbTransaction *t : transactions_)
        t->att_ = nullptr;
    if (att_)
        detachRaw();
}

namespace {

IXpbBuilder *buildDpb(Status &st, const FbConnectParams &p, const QString &charset, int connectTimeout = 0)
{
    IXpbBuilder *dpb = util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    if (st.failed())
        return nullptr;
    dpb->insertString(&st, isc_dpb_user_name, p.User.toUtf8().constData());
    dpb->insertString(&st, isc_dpb_password, p.Password.toUtf8().constData());
    dpb->insertString(&st, isc_dpb_lc_ctype, charset.toUtf8().constData());
    if (connectTimeout > 0)
        dpb->insertInt(&st, isc_dpb_connect_timeout, connectTimeout);
    if (!p.ProcessName.isEmpty())
        dpb->insertString(&st, isc_dpb_process_name, p.ProcessName.toUtf8().constData());
    return dpb;
}

IAttachment *attachDb(const FbConnectParams &params, const QString &charset, int connectTimeout, QString &error)
{
    Status st;
    IXpbBuilder *dpb = buildDpb(st, params, charset, connectTimeout);
    if (!dpb) {
        error = st.message();
        return nullptr;
    }
    const QByteArray p = pathBytes(params.Path);
    CallMark mark(nullptr, false);  // nothing to cancel yet; the held end still applies
    IAttachment *a = provider()->attachDatabase(&st, p.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    dpb->dispose();
    if (st.failed() || !a) {
        error = st.message();
        return nullptr;
    }
    return a;
}

}  // namespace

void FbAttachment::setRaw(IAttachment *a)
{
    std::lock_guard<std::mutex> g(rawLock_);
    att_ = a;
}

void FbAttachment::Abort()
{
    IAttachment *a = nullptr;
    {
        std::lock_guard<std::mutex> g(rawLock_);
        if (!att_ || !FbPathHasHost(params_.Path))
            return;
        // Kept alive for the call: the owner may detach it meanwhile.
        a = att_;
        a->addRef();
    }
    aborted_ = true;
    Status st;
    a->cancelOperation(&st, fb_cancel_abort);
    a->release();
}

void FbAttachment::Cancel()
{
    IAttachment *a = nullptr;
    {
        std::lock_guard<std::mutex> g(rawLock_);
        if (!att_)
            return;
        if (FbPathHasHost(params_.Path)) {
            a = nullptr;
        } else {
            a = att_;
            a->addRef();
        }
    }
    if (!a) {
        Abort();
        return;
    }
    Status st;
    a->cancelOperation(&st, fb_cancel_raise);
    a->release();
}

void FbAttachment::adopt(IAttachment *a, const FbConnectParams &params)
{
    std::lock_guard<std::mutex> g(rawLock_);
    att_ = a;
    path_ = params.Path;
    params_ = params;
    charset_ = params.Charset;
    win1251_ = charset_.compare(QLatin1String("WIN1251"), Qt::CaseInsensitive) == 0;
    lost_ = false;
    aborted_ = false;
    error_.clear();
}

bool FbAttachment::attachAs(const FbConnectParams &params, const QString &charset)
{
    // A server that takes the connection and never answers would hold the caller for the
    // client library's three minutes.
    const bool server = FbPathHasHost(params.Path);
    if (server)
        hearing_->begin(params.Path);
    IAttachment *a = attachDb(params, charset, server ? kFbServerTimeoutSeconds : 0, error_);
    if (server)
        hearing_->end(a != nullptr);
    if (!a)
        return false;
    FbConnectParams chosen = params;
    chosen.Charset = charset;
    adopt(a, chosen);
    return true;
}

bool FbAttachment::Open(const FbConnectParams &params)
{
    if (att_) {
        error_ = QStringLiteral("already attached");
        return false;
    }
    if (!params.Charset.isEmpty())
        return attachAs(params, params.Charset);
    if (!attachAs(params, QStringLiteral("UTF8")))
        return false;
    // A database without a default character set holds its texts as the bytes its
    // clients sent: windows-1251 for this program's installations. UTF8 would read them
    // as garbage and write UTF-8 bytes beside them.
    QString dbCharset = QStringLiteral("NONE");
    {
        FbTransaction tr(this, FbTransaction::Kind::ReadCommittedRead);
        FbStatement q(this, &tr);
        if (q.Query(QStringLiteral("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE")) && q.Fetch() && !q.IsNull(0))
            dbCharset = q.AsText(0);
    }
    if (dbCharset != QLatin1String("NONE"))
        return true;
    Close();
    return attachAs(params, QStringLiteral("WIN1251"));
}

QByteArray FbAttachment::encode(const QString &text) const
{
    return win1251_ ? FbTextToWin1251(text) : text.toUtf8();
}

QString FbAttachment::decode(const char *data, qsizetype size, unsigned columnCharset) const
{
    const unsigned cs = columnCharset & 0xFF;
    if (cs == kCharsetWin1251 || (cs == kCharsetNone && win1251_))
        return FbWin1251ToText(QByteArray::fromRawData(data, size));
    return QString::fromUtf8(data, size);
}

bool FbAttachment::Create(const FbConnectParams &params, int pageSize, const QString &defaultCharset)
{
    if (att_) {
        error_ = QStringLiteral("already attached");
        return false;
    }
    // A new database of character set NONE gets the texts its later connections send.
    const QString charset = !params.Charset.isEmpty() ? params.Charset
                            : defaultCharset.compare(QLatin1String("NONE"), Qt::CaseInsensitive) == 0
                                ? QStringLiteral("WIN1251")
                                : QStringLiteral("UTF8");
    Status st;
    IXpbBuilder *dpb = buildDpb(st, params, charset);
    if (!dpb) {
        error_ = st.message();
        return false;
    }
    dpb->insertInt(&st, isc_dpb_page_size, pageSize);
    dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
    dpb->insertString(&st, isc_dpb_set_db_charset, defaultCharset.toUtf8().constData());
    const QByteArray p = pathBytes(params.Path);
    CallMark mark(nullptr, false);  // nothing to cancel yet; the held end still applies
    IAttachment *a = provider()->createDatabase(&st, p.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    dpb->dispose();
    if (st.failed() || !a) {
        error_ = st.message();
        return false;
    }
    FbConnectParams chosen = params;
    chosen.Charset = charset;
    adopt(a, chosen);
    return true;
}

bool FbAttachment::Close()
{
    if (!att_) {
        error_ = QStringLiteral("not attached");
        return false;
    }
    abandonAttempt();
    releaseChildren();
    lost_ = false;
    lostWhy_.clear();
    const bool ok = detachRaw();
    hearing_->forget();
    return ok;
}

bool FbAttachment::detachRaw()
{
    // Abort may reach the attachment until it is forgotten: it stays alive until then.
    IAttachment *a = att_;
    a->addRef();
    Status st;
    {
        CallMark mark(this);
        a->detach(&st);
    }
    const bool ok = !st.failed();
    if (!ok) {
        error_ = st.message();
        // The attachment is unusable either way; drop our reference.
        a->release();
    }
    setRaw(nullptr);
    a->release();
    return ok;
}

void FbAttachment::SetStatementReuse(bool on)
{
    reuse_ = on;
    if (!on)
        freeIdle();
}

IStatement *FbAttachment::takeIdle(const QString &sql)
{
    for (auto it = idle_.begin(); it != idle_.end(); ++it)
        if (it->first == sql) {
            IStatement *s = it->second;
            idle_.erase(it);
            return s;
        }
    return nullptr;
}

void FbAttachment::freeIdle()
{
    for (auto &[sql, stmt] : idle_) {
        Status st;
        CallMark mark(this);
        stmt->free(&st);
        if (st.failed())
            stmt->release();
    }
    idle_.clear();
}

void FbAttachment::dropChildren()
{
    const bool reuse = reuse_;
    reuse_ = false;  // the handles belong to the connection that is gone
    for (FbStatement *s : statements_)
        s->release();
    reuse_ = reuse;
    for (auto &[sql, stmt] : idle_)
        stmt->release();
    idle_.clear();
    for (FbTransaction *t : transactions_) {
        if (t->tra_) {
            t->tra_->release();
            t->tra_ = nullptr;
            if (t->changed_) {
                t->lost_ = true;
                t->error_ = QStringLiteral("its uncommitted changes were lost with the connection to the database");
            }
        }
        t->changed_ = false;
    }
}

void FbAttachment::noteFailure(bool gone, const QString &why)
{
    if (!gone || lost_ || !att_)
        return;
    lost_ = true;
    lostWhy_ = why;
    // The first attempt comes at the next operation; after a cut for a server that does not
    // answer, only after the interval (it would wait its whole time-out now).
    if (aborted_.exchange(false))
        lastAttempt_.start();
    else
        lastAttempt_.invalidate();
    if (OnConnectionChange)
        OnConnectionChange(true, why);
}

// One background attempt: the thread attaches and publishes its result with done; the
// owner reads it once done says so.
struct FbAttachment::Attempt {
    std::atomic<bool> done{false};
    IAttachment *att = nullptr;
    QString error;
    std::thread thread;
};

bool FbAttachment::Reconnecting() const
{
    return attempt_ != nullptr;
}

bool FbAttachment::reconnectIfDue()
{
    if (!lost_)
        return att_ != nullptr;
    if (background_) {
        if (attempt_ && finishAttempt() && !lost_)
            return true;
        if (!attempt_ && reconnectMs_ > 0 && (!lastAttempt_.isValid() || lastAttempt_.elapsed() >= reconnectMs_))
            startAttempt();
        error_ = QStringLiteral("no connection to the database: ") + lostWhy_;
        return false;
    }
    if (reconnectMs_ > 0 && (!lastAttempt_.isValid() || lastAttempt_.elapsed() >= reconnectMs_))
        return Reconnect();
    error_ = QStringLiteral("no connection to the database: ") + lostWhy_;
    return false;
}

void FbAttachment::startAttempt()
{
    lastAttempt_.start();
    if (params_.Path.isEmpty())
        return;
    auto attempt = std::make_shared<Attempt>();
    // The thread gets copies of what it needs: the owner may go on (or go) meanwhile.
    const FbConnectParams params = params_;
    const int timeout = FbPathHasHost(params.Path) ? kFbServerTimeoutSeconds : 0;
    attempt->thread = std::thread([attempt, params, timeout] {
        QString error;
        IAttachment *a = attachDb(params, params.Charset, timeout, error);
        attempt->att = a;
        attempt->error = error;
        attempt->done.store(true, std::memory_order_release);
    });
    attempt_ = std::move(attempt);
}

bool FbAttachment::finishAttempt()
{
    if (!attempt_->done.load(std::memory_order_acquire))
        return false;
    IAttachment *a = attempt_->att;
    const QString why = attempt_->error;
    attempt_->thread.join();
    attempt_.reset();
    // The next attempt is an interval after this one's end, not its start: a server
    // that makes each attempt wait its time-out is not asked without a pause.
    lastAttempt_.start();
    if (!a) {
        lostWhy_ = why.isEmpty() ? lostWhy_ : why;
        return true;
    }
    adoptReconnected(a);
    return true;
}

void FbAttachment::abandonAttempt()
{
    if (!attempt_)
        return;
    attempt_->thread.join();
    if (attempt_->att)
        detachQuietly(attempt_->att);
    attempt_.reset();
}

bool FbAttachment::Reconnect()
{
    abandonAttempt();
    lastAttempt_.start();
    if (params_.Path.isEmpty()) {
        error_ = QStringLiteral("never attached");
        return false;
    }
    const bool server = FbPathHasHost(params_.Path);
    if (server)
        hearing_->begin(params_.Path);
    IAttachment *a = attachDb(params_, params_.Charset, server ? kFbServerTimeoutSeconds : 0, error_);
    if (server)
        hearing_->end(a != nullptr);
    if (!a) {
        error_ = QStringLiteral("no connection to the database: ") + error_;
        return false;
    }
    adoptReconnected(a);
    return true;
}

void FbAttachment::adoptReconnected(IAttachment *a)
{
    // What lived on the old attachment went with it.
    dropChildren();
    if (att_)
        detachRaw();
    setRaw(a);
    const bool wasLost = lost_;
    lost_ = false;
    lostWhy_.clear();
    error_.clear();
    if (wasLost && OnConnectionChange)
        OnConnectionChange(false, QString());
}

bool FbAttachment::ExecuteImmediate(const QString &sql)
{
    if (!att_) {
        error_ = QStringLiteral("not attached");
        return false;
    }
    FbTransaction tr(this, FbTransaction::Kind::ConcurrencyWrite);
    if (!tr.Start()) {
        error_ = tr.LastError();
        return false;
    }
    Status st;
    const QByteArray text = encode(sql);
    CallMark mark(this);
    att_->execute(&st, tr.Raw(), unsigned(text.size()), text.constData(), SQL_DIALECT_V6, nullptr, nullptr, nullptr, nullptr);
    if (st.failed()) {
        error_ = st.message();
        noteFailure(st.connectionGone(), error_);
        tr.Rollback();
        return false;
    }
    if (!tr.Commit()) {
        error_ = tr.LastError();
        return false;
    }
    return true;
}

bool FbAttachment::ExecuteScript(const QString &script)
{
    // Split at the terminator outside string literals and comments. Data statements
    // share one transaction; every other statement commits it first and runs alone,
    // so that tables exist before rows go in.
    QString term = QStringLiteral(";");
    QString current;
    const int n = int(script.size());
    static const QRegularExpression setTerm(QStringLiteral("^\\s*SET\\s+TERM\\s+(\\S+)\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dml(QStringLiteral("^(INSERT|UPDATE|DELETE)\\b"),
                                        QRegularExpression::CaseInsensitiveOption);
    FbTransaction data(this, FbTransaction::Kind::ConcurrencyWrite);
    auto fail = [&](const QString &e, const QString &stmt) {
        error_ = e + QStringLiteral(" [") + stmt.left(200) + QLatin1Char(']');
        if (data.Active())
            data.Rollback();
        return false;
    };
    auto flush = [&](QString stmt) -> bool {
        stmt = stmt.trimmed();
        if (stmt.isEmpty())
            return true;
        const auto m = setTerm.match(stmt);
        if (m.hasMatch()) {
            term = m.captured(1);
            return true;
        }
        if (dml.match(stmt).hasMatch()) {
            FbStatement st(this, &data);
            if (!st.Exec(stmt))
                return fail(st.LastError(), stmt);
            return true;
        }
        if (data.Active() && !data.Commit())
            return fail(data.LastError(), stmt);
        if (!ExecuteImmediate(stmt))
            return fail(error_, stmt);
        return true;
    };
    for (int i = 0; i < n;) {
        const QChar c = script.at(i);
        if (c == QLatin1Char('\'')) {
            const int end = script.indexOf(QLatin1Char('\''), i + 1);
            const int stop = end < 0 ? n : end + 1;
            current += script.mid(i, stop - i);
            i = stop;
            continue;
        }
        if (c == QLatin1Char('-') && i + 1 < n && script.at(i + 1) == QLatin1Char('-')) {
            const int end = script.indexOf(QLatin1Char('\n'), i);
            i = end < 0 ? n : end;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && script.at(i + 1) == QLatin1Char('*')) {
            const int end = script.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 2;
            continue;
        }
        if (script.mid(i, term.size()) == term) {
            if (!flush(current))
                return false;
            current.clear();
            i += int(term.size());
            continue;
        }
        current += c;
        ++i;
    }
    if (!flush(current))
        return false;
    if (data.Active() && !data.Commit())
        return fail(data.LastError(), QString());
    return true;
}

// ---- FbAbortAfter ------------------------------------------------------------------

FbAbortAfter::FbAbortAfter(std::vector<FbAttachment *> attachments, int ms)
{
    thread_ = std::thread([this, attachments = std::move(attachments), ms] {
        std::unique_lock<std::mutex> l(m_);
        if (cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return done_; }))
            return;
        fired_ = true;
        for (FbAttachment *a : attachments)
            if (a)
                a->Abort();
    });
}

FbAbortAfter::~FbAbortAfter()
{
    Done();
}

void FbAbortAfter::Done()
{
    {
        std::lock_guard<std::mutex> l(m_);
        done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

// ---- FbTransaction -----------------------------------------------------------------

FbTransaction::FbTransaction(FbAttachment *att, Kind kind) : att_(att), kind_(kind)
{
    if (att_)
        att_->transactions_.push_back(this);
}

FbTransaction::~FbTransaction()
{
    if (tra_)
        Rollback();
    if (att_)
        std::erase(att_->transactions_, this);
}

bool FbTransaction::Start()
{
    if (lost_)
        return false;  // error_ says why until Rollback()
    if (att_ && att_->Lost() && !att_->reconnectIfDue()) {
        error_ = att_->LastError();
        return false;
    }
    if (lost_)
        return false;  // the reconnect just now dropped its changes
    if (tra_)
        return true;
    if (!att_ || !att_->Raw()) {
        error_ = QStringLiteral("not attached");
        return false;
    }
    Status st;
    IXpbBuilder *tpb = util()->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0);
    if (st.failed()) {
        error_ = st.message();
        return false;
    }
    switch (kind_) {
    case Kind::ReadCommittedRead:
        tpb->insertTag(&st, isc_tpb_read_committed);
        tpb->insertTag(&st, isc_tpb_rec_version);
        tpb->insertTag(&st, isc_tpb_read);
        break;
    case Kind::ConcurrencyRead:
        tpb->insertTag(&st, isc_tpb_concurrency);
        tpb->insertTag(&st, isc_tpb_read);
        break;
    case Kind::ConcurrencyWrite:
        tpb->insertTag(&st, isc_tpb_concurrency);
        tpb->insertTag(&st, isc_tpb_write);
        break;
    case Kind::ReadCommittedWrite:
        tpb->insertTag(&st, isc_tpb_read_committed);
        tpb->insertTag(&st, isc_tpb_rec_version);
        tpb->insertTag(&st, isc_tpb_write);
        break;
    }
    tpb->insertTag(&st, isc_tpb_wait);
    CallMark mark(att_);
    ITransaction *t = att_->Raw()->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
    tpb->dispose();
    if (st.failed() || !t) {
        error_ = st.message();
        att_->noteFailure(st.connectionGone(), error_);
        return false;
    }
    tra_ = t;
    changed_ = false;
    return true;
}

bool FbTransaction::Commit()
{
    if (lost_)
        return false;
    if (!tra_) {
        error_ = QStringLiteral("no active transaction");
        return false;
    }
    Status st;
    {
        CallMark mark(att_);
        tra_->commit(&st);
    }
    if (st.failed()) {
        error_ = st.message();
        if (att_)
            att_->noteFailure(st.connectionGone(), error_);
        return false;  // still active: the caller rolls back
    }
    tra_ = nullptr;
    changed_ = false;
    return true;
}

bool FbTransaction::Rollback()
{
    changed_ = false;
    if (lost_) {
        // Its changes went with the old connection: nothing is left to undo.
        lost_ = false;
        error_.clear();
        return true;
    }
    if (!tra_) {
        error_ = QStringLiteral("no active transaction");
        return false;
    }
    Status st;
    {
        CallMark mark(att_);
        tra_->rollback(&st);
    }
    if (st.failed()) {
        error_ = st.message();
        if (att_)
            att_->noteFailure(st.connectionGone(), error_);
        tra_->release();  // a transaction whose connection is gone: forget it
        tra_ = nullptr;
        return false;
    }
    tra_ = nullptr;
    return true;
}

// ---- FbStatement -------------------------------------------------------------------

struct FbStatement::Column {
    QString name;
    unsigned type = 0;
    int subType = 0;
    int scale = 0;
    unsigned length = 0;
    unsigned charset = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
};

FbStatement::FbStatement(FbAttachment *att, FbTransaction *tra) : att_(att), tra_(tra)
{
    if (att_)
        att_->statements_.push_back(this);
}

FbStatement::~FbStatement()
{
    release();
    if (att_)
        std::erase(att_->statements_, this);
}

void FbStatement::release()
{
    CloseCursor();
    releaseInputLayout();
    if (outMeta_) {
        outMeta_->release();
        outMeta_ = nullptr;
    }
    if (stmt_ && att_ && att_->reuse_ && !att_->lost_ && att_->att_) {
        att_->idle_.emplace_back(sql_, stmt_);
        stmt_ = nullptr;
    } else if (stmt_) {
        Status st;
        CallMark mark(att_);
        stmt_->free(&st);
        if (st.failed())
            stmt_->release();
        stmt_ = nullptr;
    }
    sql_.clear();
    cols_.clear();
    outBuf_.clear();
    hasRow_ = false;
}

void FbStatement::CloseCursor()
{
    if (cursor_) {
        Status st;
        CallMark mark(att_);
        cursor_->close(&st);
        if (st.failed())
            cursor_->release();
        cursor_ = nullptr;
    }
    hasRow_ = false;
}

bool FbStatement::Prepare(const QString &sql)
{
    release();
    error_.clear();
    conflict_ = false;
    if (!att_ || !att_->Raw() || !tra_) {
        error_ = QStringLiteral("not attached");
        return false;
    }
    // Starting the transaction attaches anew when the connection was lost.
    if (!tra_->Start()) {
        error_ = tra_->LastError();
        return false;
    }
    if (att_->reuse_ && (stmt_ = att_->takeIdle(sql))) {
        sql_ = sql;
        return prepareOutput();
    }
    Status st;
    const QByteArray text = att_->encode(sql);
    sql_ = sql;
    CallMark mark(att_);
    stmt_ = att_->Raw()->prepare(&st, tra_->Raw(), unsigned(text.size()), text.constData(), SQL_DIALECT_V6,
                                 IStatement::PREPARE_PREFETCH_METADATA);
    if (st.failed() || !stmt_) {
        error_ = st.message();
        att_->noteFailure(st.connectionGone(), error_);
        stmt_ = nullptr;
        return false;
    }
    return prepareOutput();
}

bool FbStatement::prepareOutput()
{
    Status st;
    outMeta_ = stmt_->getOutputMetadata(&st);
    if (st.failed() || !outMeta_) {
        error_ = st.message();
        outMeta_ = nullptr;
        return false;
    }
    const unsigned n = outMeta_->getCount(&st);
    cols_.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        Column &c = cols_[i];
        c.name = QString::fromUtf8(outMeta_->getAlias(&st, i));
        c.type = outMeta_->getType(&st, i) & ~1u;
        c.subType = outMeta_->getSubType(&st, i);
        c.scale = outMeta_->getScale(&st, i);
        c.length = outMeta_->getLength(&st, i);
        c.charset = outMeta_->getCharSet(&st, i);
        c.offset = outMeta_->getOffset(&st, i);
        c.nullOffset = outMeta_->getNullOffset(&st, i);
    }
    outBuf_.assign(outMeta_->getMessageLength(&st), 0);
    if (st.failed()) {
        error_ = st.message();
        return false;
    }
    return true;
}

void FbStatement::releaseInputLayout()
{
    if (inMeta_)
        inMeta_->release();
    inMeta_ = nullptr;
    inCached_ = false;
    inSignature_.clear();
    inOffsets_.clear();
    inLength_ = 0;
}

bool FbStatement::inputLayout(const FbParams &params, std::vector<QByteArray> &texts, IMessageMetadata *&meta)
{
    meta = nullptr;
    const size_t n = params.size();
    std::vector<uint32_t> signature(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t len = 0;
        if (const auto *s = std::get_if<QString>(&params[i])) {
            texts[i] = att_->encode(*s);
            len = uint32_t(std::max<qsizetype>(1, texts[i].size()));
        }
        signature[i] = (uint32_t(params[i].index()) << 24) | (len & 0xFFFFFF);
    }
    if (inCached_ && signature == inSignature_) {
        meta = inMeta_;
        return true;
    }
    releaseInputLayout();
    Status st;
    IMessageMetadata *in = stmt_->getInputMetadata(&st);
    if (st.failed()) {
        error_ = st.message();
        return false;
    }
    const unsigned count = in->getCount(&st);
    if (count != n) {
        in->release();
        error_ = QStringLiteral("statement expects %1 parameters, %2 given").arg(count).arg(n);
        return false;
    }
    if (n == 0) {
        in->release();
        inCached_ = true;
        return true;
    }
    IMetadataBuilder *b = in->getBuilder(&st);
    in->release();
    for (unsigned i = 0; i < n; ++i) {
        const FbValue &v = params[i];
        if (std::holds_alternative<int32_t>(v)) {
            b->setType(&st, i, SQL_LONG);
            b->setLength(&st, i, sizeof(int32_t));
            b->setScale(&st, i, 0);
        } else if (std::holds_alternative<int64_t>(v)) {
            b->setType(&st, i, SQL_INT64);
            b->setLength(&st, i, sizeof(int64_t));
            b->setScale(&st, i, 0);
        } else if (std::holds_alternative<double>(v)) {
            b->setType(&st, i, SQL_DOUBLE);
            b->setLength(&st, i, sizeof(double));
            b->setScale(&st, i, 0);
        } else if (std::holds_alternative<QString>(v)) {
            b->setType(&st, i, SQL_VARYING);
            b->setLength(&st, i, signature[i] & 0xFFFFFF);
            b->setCharSet(&st, i, att_->win1251_ ? kCharsetWin1251 : kCharsetUtf8);
        } else if (std::holds_alternative<QDateTime>(v)) {
            b->setType(&st, i, SQL_TIMESTAMP);
            b->setLength(&st, i, sizeof(ISC_TIMESTAMP));
        }
        // NULL keeps the statement's own type; only the null flag is set.
    }
    IMessageMetadata *m = b->getMetadata(&st);
    b->release();
    if (st.failed() || !m) {
        error_ = st.message();
        return false;
    }
    inLength_ = m->getMessageLength(&st);
    inOffsets_.resize(n);
    for (unsigned i = 0; i < n; ++i)
        inOffsets_[i] = {m->getOffset(&st, i), m->getNullOffset(&st, i)};
    if (st.failed()) {
        error_ = st.message();
        m->release();
        inOffsets_.clear();
        return false;
    }
    inMeta_ = m;
    inCached_ = true;
    inSignature_ = std::move(signature);
    meta = m;
    return true;
}

bool FbStatement::bindInput(const FbParams &params, std::vector<unsigned char> &buf, IMessageMetadata *&meta)
{
    std::vector<QByteArray> texts(params.size());
    if (!inputLayout(params, texts, meta))
        return false;
    if (!meta)
        return true;  // no parameters
    buf.assign(inLength_, 0);
    for (size_t i = 0; i < params.size(); ++i) {
        unsigned char *p = buf.data() + inOffsets_[i].first;
        int16_t *null = reinterpret_cast<int16_t *>(buf.data() + inOffsets_[i].second);
        const FbValue &v = params[i];
        *null = 0;
        if (std::holds_alternative<std::monostate>(v)) {
            *null = -1;
        } else if (auto *iv = std::get_if<int32_t>(&v)) {
            std::memcpy(p, iv, sizeof *iv);
        } else if (auto *lv = std::get_if<int64_t>(&v)) {
            std::memcpy(p, lv, sizeof *lv);
        } else if (auto *dv = std::get_if<double>(&v)) {
            std::memcpy(p, dv, sizeof *dv);
        } else if (std::holds_alternative<QString>(v)) {
            const uint16_t len = uint16_t(texts[i].size());
            std::memcpy(p, &len, sizeof len);
            std::memcpy(p + sizeof len, texts[i].constData(), len);
        } else if (auto *tv = std::get_if<QDateTime>(&v)) {
            if (!tv->isValid()) {
                *null = -1;
            } else {
                const ISC_TIMESTAMP ts = toIsc(*tv);
                std::memcpy(p, &ts, sizeof ts);
            }
        }
    }
    return true;
}

bool FbStatement::begin(const FbParams &params, std::vector<unsigned char> &in, IMessageMetadata *&inMeta)
{
    // LastError tells of this run only: a statement kept and run again after a failure
    // (the store writer's) would otherwise read a finished cursor as that old failure.
    error_.clear();
    conflict_ = false;
    if (att_ && att_->Lost()) {
        // Prepared on a connection that is gone: the next Prepare reconnects.
        error_ = QStringLiteral("no connection to the database: ") + att_->lostWhy_;
        return false;
    }
    if (!stmt_) {
        error_ = QStringLiteral("statement not prepared");
        return false;
    }
    CloseCursor();
    if (!tra_->Start()) {
        error_ = tra_->LastError();
        return false;
    }
    return bindInput(params, in, inMeta);
}

bool FbStatement::Execute(const FbParams &params)
{
    std::vector<unsigned char> in;
    IMessageMetadata *inMeta = nullptr;
    if (!begin(params, in, inMeta))
        return false;
    Status st;
    const bool hasOutput = !cols_.empty();
    {
        CallMark mark(att_);
        stmt_->execute(&st, tra_->Raw(), inMeta, inMeta ? in.data() : nullptr, hasOutput ? outMeta_ : nullptr,
                       hasOutput ? outBuf_.data() : nullptr);
    }
    if (st.failed()) {
        error_ = st.message();
        conflict_ = st.conflict();
        att_->noteFailure(st.connectionGone(), error_);
        return false;
    }
    // A read-only transaction changes nothing that a lost connection could take along.
    if (tra_->kind_ == FbTransaction::Kind::ConcurrencyWrite || tra_->kind_ == FbTransaction::Kind::ReadCommittedWrite)
        tra_->changed_ = true;
    hasRow_ = hasOutput;
    return true;
}

bool FbStatement::Open(const FbParams &params)
{
    std::vector<unsigned char> in;
    IMessageMetadata *inMeta = nullptr;
    if (!begin(params, in, inMeta))
        return false;
    Status st;
    {
        CallMark mark(att_);
        cursor_ = stmt_->openCursor(&st, tra_->Raw(), inMeta, inMeta ? in.data() : nullptr, outMeta_, 0);
    }
    if (st.failed() || !cursor_) {
        error_ = st.message();
        conflict_ = st.conflict();
        att_->noteFailure(st.connectionGone(), error_);
        cursor_ = nullptr;
        return false;
    }
    return true;
}

bool FbStatement::Fetch()
{
    hasRow_ = false;
    if (!cursor_)
        return false;  // the failed Open's message stays
    error_.clear();
    conflict_ = false;
    Status st;
    int r;
    {
        CallMark mark(att_);
        r = cursor_->fetchNext(&st, outBuf_.data());
    }
    if (st.failed()) {
        error_ = st.message();
        conflict_ = st.conflict();
        if (att_)
            att_->noteFailure(st.connectionGone(), error_);
        return false;
    }
    hasRow_ = r == IStatus::RESULT_OK;
    return hasRow_;
}

int FbStatement::ColumnCount() const
{
    return int(cols_.size());
}

int FbStatement::ColumnIndex(const QString &name) const
{
    for (int i = 0; i < int(cols_.size()); ++i)
        if (cols_[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

const FbStatement::Column *FbStatement::col(int i) const
{
    if (!hasRow_ || i < 0 || i >= int(cols_.size()))
        return nullptr;
    return &cols_[i];
}

bool FbStatement::IsNull(int i) const
{
    const Column *c = col(i);
    if (!c)
        return true;
    return *reinterpret_cast<const int16_t *>(outBuf_.data() + c->nullOffset) != 0;
}

FbValue FbStatement::Value(int i) const
{
    if (IsNull(i))
        return std::monostate{};
    const Column *c = col(i);
    const unsigned char *p = outBuf_.data() + c->offset;
    auto scaled = [&](int64_t v) -> FbValue {
        if (c->scale == 0)
            return v;
        return double(v) * std::pow(10.0, c->scale);
    };
    switch (c->type) {
    case SQL_TEXT:
        return decodeText(reinterpret_cast<const char *>(p), c->length, c->charset);
    case SQL_VARYING: {
        uint16_t len;
        std::memcpy(&len, p, sizeof len);
        return decodeText(reinterpret_cast<const char *>(p + 2), len, c->charset);
    }
    case SQL_SHORT: {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        return scaled(v);
    }
    case SQL_LONG: {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return c->scale == 0 ? FbValue(v) : scaled(v);
    }
    case SQL_INT64: {
        int64_t v;
        std::memcpy(&v, p, sizeof v);
        return scaled(v);
    }
    case SQL_FLOAT: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return double(v);
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, p, sizeof ts);
        return fromIsc(ts.timestamp_date, ts.timestamp_time);
    }
    case SQL_TYPE_DATE: {
        ISC_DATE d;
        std::memcpy(&d, p, sizeof d);
        return fromIsc(d, 0);
    }
    case SQL_TYPE_TIME: {
        ISC_TIME t;
        std::memcpy(&t, p, sizeof t);
        return QString(QTime(0, 0).addMSecs(int(t / 10)).toString(QStringLiteral("HH:mm:ss.zzz")));
    }
    case SQL_BOOLEAN:
        return int32_t(*p ? 1 : 0);
    case SQL_BLOB:
        return blobText(i);
    default:
        return std::monostate{};
    }
}

QString FbStatement::decodeText(const char *data, qsizetype size, unsigned charset) const
{
    return att_ ? att_->decode(data, size, charset) : QString::fromUtf8(data, size);
}

QString FbStatement::blobText(int i) const
{
    const Column *c = col(i);
    ISC_QUAD id;
    std::memcpy(&id, outBuf_.data() + c->offset, sizeof id);
    Status st;
    CallMark mark(att_);
    IBlob *blob = att_->Raw()->openBlob(&st, tra_->Raw(), &id, 0, nullptr);
    if (st.failed() || !blob)
        return QString();
    QByteArray data;
    char seg[4096];
    for (;;) {
        unsigned got = 0;
        const int r = blob->getSegment(&st, sizeof seg, seg, &got);
        if (r == IStatus::RESULT_OK || r == IStatus::RESULT_SEGMENT)
            data.append(seg, got);
        else
            break;
    }
    blob->close(&st);
    if (st.failed())
        blob->release();
    // A text blob arrives in the connection's character set.
    return decodeText(data.constData(), data.size(), kCharsetNone);
}

int32_t FbStatement::AsInt(int i, int32_t def) const
{
    const FbValue v = Value(i);
    if (auto *p = std::get_if<int32_t>(&v))
        return *p;
    if (auto *p = std::get_if<int64_t>(&v))
        return int32_t(*p);
    if (auto *p = std::get_if<double>(&v))
        return int32_t(std::llround(*p));
    if (auto *p = std::get_if<QString>(&v)) {
        bool ok = false;
        const int r = p->trimmed().toInt(&ok);
        return ok ? r : def;
    }
    return def;
}

int64_t FbStatement::AsInt64(int i, int64_t def) const
{
    const FbValue v = Value(i);
    if (auto *p = std::get_if<int32_t>(&v))
        return *p;
    if (auto *p = std::get_if<int64_t>(&v))
        return *p;
    if (auto *p = std::get_if<double>(&v))
        return std::llround(*p);
    if (auto *p = std::get_if<QString>(&v)) {
        bool ok = false;
        const qlonglong r = p->trimmed().toLongLong(&ok);
        return ok ? r : def;
    }
    return def;
}

double FbStatement::AsDouble(int i, double def) const
{
    const FbValue v = Value(i);
    if (auto *p = std::get_if<int32_t>(&v))
        return *p;
    if (auto *p = std::get_if<int64_t>(&v))
        return double(*p);
    if (auto *p = std::get_if<double>(&v))
        return *p;
    if (auto *p = std::get_if<QString>(&v)) {
        bool ok = false;
        const double r = p->trimmed().toDouble(&ok);  // always "." whatever the locale
        return ok ? r : def;
    }
    return def;
}

QString FbStatement::AsText(int i) const
{
    const FbValue v = Value(i);
    if (auto *p = std::get_if<QString>(&v))
        return *p;
    if (auto *p = std::get_if<int32_t>(&v))
        return QString::number(*p);
    if (auto *p = std::get_if<int64_t>(&v))
        return QString::number(*p);
    if (auto *p = std::get_if<double>(&v))
        return QString::number(*p, 'g', 15);
    if (auto *p = std::get_if<QDateTime>(&v))
        return p->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return QString();
}

QDateTime FbStatement::AsDateTime(int i) const
{
    const FbValue v = Value(i);
    if (auto *p = std::get_if<QDateTime>(&v))
        return *p;
    return QDateTime();
}

int64_t FbStatement::AffectedRows() const
{
    if (!stmt_)
        return -1;
    Status st;
    CallMark mark(att_);
    const ISC_UINT64 n = stmt_->getAffectedRecords(&st);
    return st.failed() ? -1 : int64_t(n);
}

// ---- services ----------------------------------------------------------------------

namespace {

// Records between two progress lines of a backup or restore.
constexpr int kVerboseInterval = 100000;

// Splits "host:path" into the service name ("host:service_mgr") and the path the
// server sees; a local path uses the embedded services manager.
void serviceTarget(const QString &dbPath, QByteArray &service, QString &path)
{
    if (FbPathHasHost(dbPath)) {
        const int colon = dbPath.indexOf(QLatin1Char(':'));
        service = dbPath.left(colon).toUtf8() + ":service_mgr";
        path = dbPath.mid(colon + 1);
    } else {
        service = "service_mgr";
        path = dbPath;
    }
}

// Runs one service action and waits for its end; the service's output lines are
// collected so that a failure carries the engine's text. With a watch, the output is
// read with a one-second time-out, so the watch hears from the service at least once a
// second and can give it up.
bool runService(const FbConnectParams &db, const QByteArray &service,
                const std::function<void(Status &, IXpbBuilder *)> &fill, QString *error,
                const FbServiceWatch &watch = {}, const std::function<void()> &cutShort = {})
{
    Status st;
    IXpbBuilder *att = util()->getXpbBuilder(&st, IXpbBuilder::SPB_ATTACH, nullptr, 0);
    if (st.failed()) {
        if (error)
            *error = st.message();
        return false;
    }
    att->insertString(&st, isc_spb_user_name, db.User.toUtf8().constData());
    att->insertString(&st, isc_spb_password, db.Password.toUtf8().constData());
    IService *svc = provider()->attachServiceManager(&st, service.constData(), att->getBufferLength(&st), att->getBuffer(&st));
    att->dispose();
    if (st.failed() || !svc) {
        if (error)
            *error = st.message();
        return false;
    }
    IXpbBuilder *start = util()->getXpbBuilder(&st, IXpbBuilder::SPB_START, nullptr, 0);
    fill(st, start);
    if (st.failed()) {
        if (error)
            *error = st.message();
        start->dispose();
        svc->detach(&st);
        return false;
    }
    svc->start(&st, start->getBufferLength(&st), start->getBuffer(&st));
    start->dispose();
    if (st.failed()) {
        if (error)
            *error = st.message();
        Status st2;
        svc->detach(&st2);
        return false;
    }
    // Read the output to its end; the service's own failure arrives in the status.
    const unsigned char timeout[] = {isc_info_svc_timeout, 4, 0, 1, 0, 0, 0};
    QString output;
    bool ok = true;
    bool cancelled = false;
    QElapsedTimer sinceCut;
    for (;;) {
        // A service given up is not left running behind our back (detaching alone does not
        // stop it): it is cut short where the engine allows it, and its end is waited for,
        // so that its files are no longer written when the caller removes them.
        if (cancelled && cutShort && (!sinceCut.isValid() || sinceCut.elapsed() >= 1000)) {
            sinceCut.start();
            cutShort();
        }
        const unsigned char items[] = {isc_info_svc_line};
        unsigned char result[8192];
        svc->query(&st, watch ? sizeof timeout : 0, watch ? timeout : nullptr, sizeof items, items, sizeof result, result);
        if (st.failed()) {
            ok = false;
            if (error)
                *error = cancelled ? QStringLiteral("cancelled") : st.message();
            break;
        }
        const unsigned char *p = result;
        bool more = false;
        bool heard = false;
        while (p < result + sizeof result && *p != isc_info_end) {
            const unsigned char tag = *p++;
            if (tag == isc_info_svc_line) {
                const unsigned len = unsigned(isc_portable_integer(p, 2));
                p += 2;
                if (len > 0) {
                    const QString line = QString::fromUtf8(reinterpret_cast<const char *>(p), int(len));
                    output += line + QLatin1Char('\n');
                    more = true;
                    heard = true;
                    if (!cancelled && watch && !watch(line))
                        cancelled = true;
                }
                p += len;
            } else if (tag == isc_info_truncated || tag == isc_info_data_not_ready || tag == isc_info_svc_timeout) {
                more = true;
                break;
            } else {
                break;
            }
        }
        if (!cancelled && more && !heard && watch && !watch(QString()))
            cancelled = true;
        if (cancelled) {
            ok = false;
            if (error)
                *error = QStringLiteral("cancelled");
        }
        if (!more)
            break;
    }
    Status st2;
    svc->detach(&st2);
    if (cancelled)
        return false;
    if (ok && output.contains(QLatin1String("ERROR:"), Qt::CaseInsensitive)) {
        ok = false;
        if (error)
            *error = output.trimmed();
    }
    return ok;
}

// Ends the engine's own attachments to a local database other than the caller's:
// those of a service that reads or checks it. gbakOnly: only the attachments with the
// character set NONE, which the backup makes and this program never does (it speaks UTF8
// or WIN1251), so that the program's own attachments stay.
void dropServiceAttachments(const FbConnectParams &db, bool gbakOnly)
{
    if (FbPathHasHost(db.Path))
        return;
    FbAttachment att;
    if (!att.Open(db))
        return;
    {
        FbTransaction tr(&att, FbTransaction::Kind::ConcurrencyWrite);
        FbStatement q(&att, &tr);
        if (q.Exec(QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                  "AND MON$SYSTEM_FLAG = 0")
                   + (gbakOnly ? QStringLiteral(" AND MON$CHARACTER_SET_ID = 0") : QString())))
            tr.Commit();
    }
    att.Close();
}

}  // namespace

bool FbServices::Backup(const FbConnectParams &db, const QString &backupFile, QString *error, const FbServiceWatch &watch)
{
    QByteArray service;
    QString path;
    serviceTarget(db.Path, service, path);
    const QByteArray dbName = FbPathHasHost(db.Path) ? path.toUtf8() : QFile::encodeName(path);
    const QByteArray file = FbPathHasHost(db.Path) ? backupFile.toUtf8() : QFile::encodeName(backupFile);
    return runService(db, service, [&](Status &st, IXpbBuilder *b) {
        b->insertTag(&st, isc_action_svc_backup);
        b->insertString(&st, isc_spb_dbname, dbName.constData());
        b->insertString(&st, isc_spb_bkp_file, file.constData());
        if (watch)
            b->insertInt(&st, isc_spb_verbint, kVerboseInterval);
    }, error, watch, [&db] { dropServiceAttachments(db, true); });
}

bool FbServices::Restore(const QString &backupFile, const FbConnectParams &db, bool replace, QString *error,
                         const FbServiceWatch &watch)
{
    QByteArray service;
    QString path;
    serviceTarget(db.Path, service, path);
    const QByteArray dbName = FbPathHasHost(db.Path) ? path.toUtf8() : QFile::encodeName(path);
    const QByteArray file = FbPathHasHost(db.Path) ? backupFile.toUtf8() : QFile::encodeName(backupFile);
    return runService(db, service, [&](Status &st, IXpbBuilder *b) {
        b->insertTag(&st, isc_action_svc_restore);
        b->insertString(&st, isc_spb_bkp_file, file.constData());
        b->insertString(&st, isc_spb_dbname, dbName.constData());
        b->insertInt(&st, isc_spb_options, replace ? isc_spb_res_replace : isc_spb_res_create);
        if (watch)
            b->insertInt(&st, isc_spb_verbint, kVerboseInterval);
    }, error, watch);
}

bool FbServices::Validate(const FbConnectParams &db, QString *error, const FbServiceWatch &watch)
{
    QByteArray service;
    QString path;
    serviceTarget(db.Path, service, path);
    const QByteArray dbName = FbPathHasHost(db.Path) ? path.toUtf8() : QFile::encodeName(path);
    // The report names each damaged page ("Error: Page 233 wrong type ...") and relation
    // ("Relation 133 (LOG) : 2 ERRORS found") and ends with "Validation finished"; a
    // report cut short is no clean one.
    QStringList damage;
    bool finished = false;
    const FbServiceWatch collect = [&](const QString &line) {
        static const QRegularExpression found(QStringLiteral("(\\d+) errors? found"), QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch f = found.match(line);
        if ((f.hasMatch() && f.captured(1).toInt() > 0) || line.contains(QLatin1String("Error:")))
            damage << line.trimmed();
        finished = finished || line.contains(QLatin1String("Validation finished"));
        return !watch || watch(line);
    };
    QString err;
    // A check given up is waited for to its end, not cut short: deleting the attachment of
    // a validation under way from another attachment of this process can leave both
    // waiting in the engine for ever. The check only reads, and only a copy beside the
    // database.
    const bool ran = runService(db, service, [&](Status &st, IXpbBuilder *b) {
        b->insertTag(&st, isc_action_svc_validate);
        b->insertString(&st, isc_spb_dbname, dbName.constData());
    }, &err, collect);
    if (!ran) {
        if (error)
            *error = err;
        return false;
    }
    if (!damage.isEmpty() || !finished) {
        if (error)
            *error = damage.isEmpty() ? QStringLiteral("the validation did not finish") : damage.join(QLatin1Char(10));
        return false;
    }
    return true;
}
