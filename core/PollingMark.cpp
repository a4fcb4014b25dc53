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
}

void PollingMark::Start(const FbConnectParams &db)
{
    if (Running() && path_ == db.Path)
        return;
    Stop();
    path_ = db.Path;
    {
        std::lock_guard<std::mutex> l(m_);
        stop_ = false;
        found_ = false;
    }
    thread_ = std::thread([this, db] { run(db); });
}

void PollingMark::Stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> l(m_);
        stop_ = true;
        // A look waiting on a server that does not answer ends at once.
        if (live_)
            live_->Abort();
        found_ = false;
    }
    cv_.notify_all();
    thread_.join();
    path_.clear();
}

void PollingMark::run(FbConnectParams db)
{
    db.ProcessName = kProcessName;
    FbAttachment att;
    {
        std::lock_guard<std::mutex> l(m_);
        live_ = &att;
    }
    QStringList last;
    bool told = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> l(m_);
            if (stop_)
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
                std::lock_guard<std::mutex> l(m_);
                if (!stop_) {
                    result_ = others;
                    post = !found_;
                    found_ = true;
                }
            }
            if (post)
                QMetaObject::invokeMethod(receiver_.get(), "take", Qt::QueuedConnection);
        }
        std::unique_lock<std::mutex> l(m_);
        cv_.wait_for(l, std::chrono::milliseconds(kCheckMs), [this] { return stop_; });
        if (stop_)
            break;
    }
    {
        std::lock_guard<std::mutex> l(m_);
        live_ = nullptr;
    }
    // Nothing more is asked: the connection is cut rather than detached, so that the end
    // never waits for a server that does not answer.
    att.Abort();
    if (att.IsOpen())
        att.Close();
}

void PollingMark::take()
{
    QStringList others;
    {
        std::lock_guard<std::mutex> l(m_);
        if (!found_)
            return;  // stopped meanwhile
        found_ = false;
        others = result_;
    }
    if (others_)
        others_(others);
}

#include "PollingMark.moc"
