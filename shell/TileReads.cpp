/*
 * Keeps at most one read under way per channel, plus a queue of the times reads were asked. A
 * half-second watch timer compares the oldest unanswered ask with the server time-out and turns
 * the state to Silent. A delivered result sets Answers and a failed one sets Unreachable. setState
 * logs and reports only real changes. Forget replaces the shared cancel flag, so reads asked for
 * the old model are dropped.
 */
#include "shell/TileReads.h"

#include "core/Db.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"

#include <QTimer>

TileReads::TileReads(Paint paint, std::function<void(Server)> serverChanged, QObject *parent)
    : QObject(parent), paint_(std::move(paint)), serverChanged_(std::move(serverChanged)),
      cancelled_(std::make_shared<std::atomic<bool>>(false))
{
    clock_.start();
    watch_ = new QTimer(this);
    watch_->setInterval(500);
    connect(watch_, &QTimer::timeout, this, &TileReads::check);
}

TileReads::~TileReads()
{
    cancelled_->store(true);
}

void TileReads::Ask(KlChannel *ch, int flagLevel, const QDateTime &from)
{
    if (!ch)
        return;
    // A repeated ask for a channel already being read only updates its flag level, and the
    // delivery paints with the newest level.
    if (auto it = reading_.find(ch); it != reading_.end()) {
        it->second = flagLevel;
        return;
    }
    // Created at the first ask and reused after that.
    if (!reader_)
        reader_ = std::make_unique<HistoryReader>();
    HistoryReader::Request rq;
    rq.Database = Database::MeasurementParams();
    rq.Channel = ch->ChannelIdx;
    rq.From = from;
    rq.Newest = true;
    rq.Cancelled = cancelled_;
    reading_[ch] = flagLevel;
    asked_.push_back(clock_.elapsed());
    if (!watch_->isActive())
        watch_->start();
    reader_->Read(std::move(rq), [this, ch](HistoryReader::Result &r) {
        auto it = reading_.find(ch);
        // The level is -1 when the channel's entry is already gone.
        const int level = it == reading_.end() ? -1 : it->second;
        delivered(ch, level, r);
    });
}

void TileReads::Forget()
{
    // The deliveries still on their way carry the old flag: none of them runs.
    cancelled_->store(true);
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    reading_.clear();
    asked_.clear();
    watch_->stop();
    if (reader_)
        reader_->Drain();
}

void TileReads::delivered(KlChannel *ch, int flagLevel, HistoryReader::Result &r)
{
    reading_.erase(ch);
    // Pops the oldest time whatever the channel, since the reader answers in the order asked.
    if (!asked_.empty())
        asked_.pop_front();
    if (asked_.empty())
        watch_->stop();
    if (!r.Ok) {
        setState(Server::Unreachable, r.Error);
        paint_(ch, flagLevel, false, false);
        return;
    }
    setState(Server::Answers, QString());
    ch->LastErrorCode = r.ErrorCode;
    ch->LastErrorTime = r.ErrorTime;
    // A device not stored yet has no rows of its own.
    const bool any = r.HasRow && ch->Device && ch->Device->DeviceIdx != 0;
    ch->LastDbTime = any ? r.RowTime : QDateTime();
    ch->LastDbValue = any ? r.RowValue : 0;
    paint_(ch, flagLevel, true, any);
}

void TileReads::check()
{
    if (asked_.empty()) {
        watch_->stop();
        return;
    }
    // With a 10 s time-out, for example, a read asked at 1000 ms is still unanswered at 11500 ms:
    // 10500 ≥ 10000 makes the server silent.
    if (clock_.elapsed() - asked_.front() < qint64(kFbServerTimeoutSeconds) * 1000)
        return;
    // The tiles waiting show that nothing is known of them now.
    if (state_ != Server::Silent)
        for (const auto &[ch, level] : reading_)
            paint_(ch, level, false, false);
    setState(Server::Silent, QString());
}

void TileReads::setState(Server s, const QString &why)
{
    if (s == state_)
        return;
    // Each change once: a refresh that fails again says nothing new.
    if (s == Server::Unreachable)
        TheAppLog.WriteLog(QStringLiteral("The measurement database cannot be read for the tiles: %1").arg(why));
    else if (s == Server::Silent)
        TheAppLog.WriteLog(QStringLiteral("The database server has not answered the tiles' reads for %1 s; they show "
                                          "\"---\" until it answers.")
                               .arg(kFbServerTimeoutSeconds));
    else
        TheAppLog.WriteLog(QStringLiteral("The measurement database is read for the tiles again."));
    state_ = s;
    if (serverChanged_)
        serverChanged_(s);
}
