#include "core/PollingMark.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>

namespace pollingmarkdetail {
// Wakes the creating thread by the slot's name: the queued call carries nothing built on
// the mark's thread (what it found waits under the mark's lock).
class Receiver final : public QObject {
    Q_OBJECT
public:
    explicit Receiver(std::function<void()> onResult) : onResult_(std::move(onResult)) {}
    Q_INVOKABLE void take() { onResult_(); }

private:
    std::function<void()> onResult_;
};
}  // namespace pollingmarkdetail

PollingMark::PollingMark(std::function<void(const QStringList &)> others)
    : others_(std::move(others)), receiver_(std::make_unique<pollingmarkdetail::Receiver>([this] { take(); }))
{
}

PollingMark::~PollingMark()
{
    Stop();
    reap(true);
}

void PollingMark::Start(const FbConnectParams &db)
{
    if (Running() && path_ == db.Path)
        return;
    Stop();
    path_ = db.Path;
    run_ = std::make_shared<Run>();
    Run *r = run_.get();
    r->thread = std::thread([this, r, db] { run(*r, db); });
}

void PollingMark::Stop()
{
    reap(false);
    if (!run_)
        return;
    {
        std::lock_guard<std::mutex> l(run_->m);
        run_->stop = true;
        // A look waiting on a server that does not answer ends at once. An attach under
        // way cannot be cut: the thread ends at its connect time-out, unwaited for.
        if (run_->live)
            run_->live->Abort();
        run_->found = false;
    }
    run_->cv.notify_all();
    stopped_.push_back(std::move(run_));
    run_.reset();
    path_.clear();
}

void PollingMark::reap(bool all)
{
    for (auto it = stopped_.begin(); it != stopped_.end();) {
        if (all || (*it)->ended.load()) {
            (*it)->thread.join();
            it = stopped_.erase(it);
        } else {
            ++it;
        }
    }
}

void PollingMark::run(Run &r, FbConnectParams db)
{
    db.ProcessName = kProcessName;
    FbAttachment att;
    {
        std::lock_guard<std::mutex> l(r.m);
        r.live = &att;
    }
    QStringList last;
    bool told = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> l(r.m);
            if (r.stop)
                break;
        }
        if (att.IsOpen() && att.Lost())
            att.Close();
        QStringList others;
        bool known = false;
        if (att.IsOpen() || att.Open(db)) {
            FbTransaction tr(&att, FbTransaction::Kind::ReadCommittedRead);
            FbStatement q(&att, &tr);
            if (q.Query(QStringLiteral("SELECT MON$REMOTE_ADDRESS, MON$REMOTE_PID FROM MON$ATTACHMENTS "
                                       "WHERE MON$REMOTE_PROCESS = ? AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                       "ORDER BY MON$ATTACHMENT_ID"),
                        {kProcessName})) {
                known = true;
                while (q.Fetch()) {
                    const QString address = q.AsText(0).trimmed();
                    others << QStringLiteral("%1 (process %2)")
                                  .arg(address.isEmpty() ? QStringLiteral("this computer") : address)
                                  .arg(q.AsInt64(1));
                }
                known = q.LastError().isEmpty();
            }
            tr.Rollback();
        }
        // A look that failed (the server away) changes nothing of what was found.
        if (known && (!told || others != last)) {
            last = others;
            told = true;
            bool post = false;
            {
                std::lock_guard<std::mutex> l(r.m);
                if (!r.stop) {
                    r.result = others;
                    post = !r.found;
                    r.found = true;
                }
            }
            if (post)
                QMetaObject::invokeMethod(receiver_.get(), "take", Qt::QueuedConnection);
        }
        std::unique_lock<std::mutex> l(r.m);
        r.cv.wait_for(l, std::chrono::milliseconds(kCheckMs), [&r] { return r.stop; });
        if (r.stop)
            break;
    }
    {
        std::lock_guard<std::mutex> l(r.m);
        r.live = nullptr;
    }
    // Nothing more is asked: the connection is cut rather than detached, so that the end
    // never waits for a server that does not answer.
    att.Abort();
    if (att.IsOpen())
        att.Close();
    r.ended = true;
}

void PollingMark::take()
{
    // What the mark running found; a stopped mark's finding is dropped.
    if (!run_)
        return;
    QStringList others;
    {
        std::lock_guard<std::mutex> l(run_->m);
        if (!run_->found)
            return;  // stopped meanwhile
        run_->found = false;
        others = run_->result;
    }
    if (others_)
        others_(others);
}

#include "PollingMark.moc"
