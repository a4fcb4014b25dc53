#include "shell/ServerReads.h"

#include "config/HistoryTable.h"
#include "core/Db.h"
#include "core/SysVars.h"
#include "core/ZarviKlac.h"

#include <QTimer>

#include <cstdlib>

namespace {

// The tiles of one read: whole devices while the read holds fewer than this many, and never
// more than kTilesMost (the statement grows with each).
constexpr size_t kTilesPerRead = 64;
constexpr size_t kTilesMost = 128;

}  // namespace

ServerReads::ServerReads(Paint paint, Rows rows, std::function<void(Server)> serverChanged, QObject *parent)
    : QObject(parent), paint_(std::move(paint)), rows_(std::move(rows)), serverChanged_(std::move(serverChanged)),
      cancelled_(std::make_shared<std::atomic<bool>>(false))
{
    watch_ = new QTimer(this);
    watch_->setInterval(500);
    connect(watch_, &QTimer::timeout, this, &ServerReads::check);
    gather_ = new QTimer(this);
    gather_->setSingleShot(true);
    gather_->setInterval(0);
    connect(gather_, &QTimer::timeout, this, &ServerReads::sendTiles);
}

ServerReads::~ServerReads()
{
    cancelled_->store(true);
}

ServerReads::Key ServerReads::keyOf(const KlChannel &ch)
{
    return Key{ch.Device ? ch.Device->Handle : 0, ch.ChannelIdx, ch.DevChannel};
}

KlChannel *ServerReads::channelOf(const Key &key)
{
    KlDispatcher *disp = KlDispatcher::Current();
    // A removed device is no longer in the list (a parked one neither).
    KlDevice *d = disp && key.device ? disp->FindDevice(key.device) : nullptr;
    if (!d)
        return nullptr;
    for (const auto &c : d->Channels)
        if (keyOf(*c) == key)
            return c.get();
    return nullptr;
}

ServerReads::Asked *ServerReads::find(const Key &key, Kind kind)
{
    // The newest of its kind: an older one may read a window no longer wanted.
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
        if (it->key == key && it->kind == kind)
            return &*it;
    return nullptr;
}

ServerReads::Tile *ServerReads::findTile(const Key &key)
{
    for (Asked &a : pending_)
        if (a.kind == Kind::Tile)
            for (Tile &t : a.tiles)
                if (t.key == key)
                    return &t;
    return nullptr;
}

void ServerReads::send(Asked &asked, HistoryReader::Request rq)
{
    if (!reader_)
        reader_ = std::make_unique<HistoryReader>();
    rq.Database = Database::MeasurementParams();
    rq.Cancelled = cancelled_;
    asked.sent = true;
    if (!watch_->isActive())
        watch_->start();
    // The reader answers in the order asked: each answer is the oldest read sent.
    reader_->Read(std::move(rq), [this](HistoryReader::Result &r) { delivered(r); });
}

void ServerReads::read(Asked asked, HistoryReader::Request rq)
{
    // The tiles gathered were asked first.
    sendTiles();
    rq.Channel = asked.key.channel;
    pending_.push_back(std::move(asked));
    send(pending_.back(), std::move(rq));
    // Asked while the server is silent: it waits behind the read that hears nothing.
    if (state_ == Server::Silent)
        tellSilent(pending_.back());
}

void ServerReads::sendTiles()
{
    gather_->stop();
    // Those not sent are the last ones.
    for (Asked &a : pending_) {
        if (a.sent)
            continue;
        HistoryReader::Request rq;
        for (const Tile &t : a.tiles)
            rq.Tiles.push_back(TileAsk{t.key.channel, t.from});
        send(a, std::move(rq));
    }
}

void ServerReads::Ask(KlChannel *ch, int flagLevel, const QDateTime &from)
{
    if (!ch || !ch->Device)
        return;
    const Key key = keyOf(*ch);
    if (Tile *t = findTile(key)) {
        // The read under way answers for this one, into the tile as it is then.
        t->flagLevel = flagLevel;
    } else {
        // Over a slow link each read costs round trips: the tiles asked in this turn (a
        // refresh, a node shown) are read together, a device's all in one read.
        Asked *group = nullptr;
        if (!pending_.empty() && !pending_.back().sent) {
            Asked &last = pending_.back();
            const size_t n = last.tiles.size();
            if (n < kTilesPerRead || (last.tiles.back().key.device == key.device && n < kTilesMost))
                group = &last;
        }
        if (!group) {
            pending_.push_back(Asked{});
            group = &pending_.back();
            group->kind = Kind::Tile;
        }
        group->tiles.push_back(Tile{key, flagLevel, from, false});
        if (state_ == Server::Silent) {
            // It waits behind the read that hears nothing.
            group->tiles.back().silent = true;
            lastTile_[key] = TileRead{};
        }
        gather_->start();
    }
    // The refresh builds the tiles anew, and on a slow link the reads take longer than
    // its period: a tile shows what is known until its read comes back, never nothing.
    if (state_ != Server::Answers)
        paint_(ch, flagLevel, TileRead{});
    else if (const auto it = lastTile_.find(key); it != lastTile_.end())
        paint_(ch, flagLevel, it->second);
}

void ServerReads::AskRows(KlChannel *ch)
{
    if (!ch || !ch->Device)
        return;
    // The same window a moment later (the client's next refresh): the read under way
    // serves it.
    const qint64 span = ch->QueryFrom.msecsTo(QDateTime::currentDateTime());
    if (const Asked *a = find(keyOf(*ch), Kind::Rows); a && std::llabs(a->spanMs - span) <= 1000)
        return;
    HistoryReader::Request rq;
    rq.From = ch->QueryFrom;
    rq.Rows = KlChannel::HistoryFirstRows;
    Asked a;
    a.key = keyOf(*ch);
    a.kind = Kind::Rows;
    a.spanMs = span;
    a.from = rq.From;
    read(a, std::move(rq));
}

void ServerReads::AskMoreRows(KlChannel *ch)
{
    if (!ch || !ch->Device || !ch->RowsWaitElsewhere() || find(keyOf(*ch), Kind::MoreRows))
        return;
    HistoryReader::Request rq;
    rq.From = ch->RowsFromElsewhere();
    rq.Rows = HistoryTableModel::kFetchBlock;
    rq.More = true;
    Asked a;
    a.key = keyOf(*ch);
    a.kind = Kind::MoreRows;
    a.from = rq.From;
    read(a, std::move(rq));
}

void ServerReads::Forget()
{
    // The deliveries still on their way carry the old flag: none of them runs.
    cancelled_->store(true);
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    pending_.clear();
    lastTile_.clear();
    watch_->stop();
    gather_->stop();
    // The reader reads a server, not a file of ours: nothing waits for it to let go.
    if (reader_)
        reader_->Abandon();
}

void ServerReads::delivered(HistoryReader::Result &r)
{
    if (pending_.empty() || !pending_.front().sent)
        return;
    const Asked a = std::move(pending_.front());
    pending_.pop_front();
    if (pending_.empty() || !pending_.front().sent)
        watch_->stop();
    // A read that heard nothing for the time-out before it failed (an attach that timed
    // out) met a server that does not answer, not one that cannot be reached.
    const Server failed = r.Ok                                                   ? Server::Answers
                          : r.QuietMs >= qint64(kFbServerTimeoutSeconds) * 1000 ? Server::Silent
                                                                                 : Server::Unreachable;
    setState(failed, r.Error);
    if (a.kind == Kind::Tile) {
        deliveredTiles(a, r);
    } else if (KlChannel *ch = channelOf(a.key)) {
        // Looked up now: the channel may have gone while its read was on the way.
        switch (a.kind) {
        case Kind::Tile:
            break;
        case Kind::Rows:
            if (!r.Ok) {
                // As a query that cannot be opened: no rows.
                ch->CloseQuery();
                rows_(ch, false, failed);
                break;
            }
            ch->TakeHistoryRows(a.from, std::move(r.Table), r.Complete);
            rows_(ch, false, Server::Answers);
            break;
        case Kind::MoreRows:
            if (!r.Ok) {
                // The rows read stay; the rest cannot be had from that cursor any more.
                ch->TakeMoreHistoryRows(a.from, {}, true);
                rows_(ch, true, failed);
                break;
            }
            // Rows of a query the channel no longer shows are dropped.
            if (ch->TakeMoreHistoryRows(a.from, r.Table, r.Complete) || a.silent)
                rows_(ch, true, Server::Answers);
            break;
        }
    }
    // The reads behind it wait for the same silent server, as after the time-out.
    if (failed == Server::Silent)
        tellAllSilent();
}

void ServerReads::deliveredTiles(const Asked &a, HistoryReader::Result &r)
{
    for (size_t i = 0; i < a.tiles.size(); ++i) {
        const Tile &tile = a.tiles[i];
        // Looked up now: the channel may have gone while its read was on the way.
        KlChannel *ch = channelOf(tile.key);
        if (!ch) {
            lastTile_.erase(tile.key);
            continue;
        }
        TileRead t;
        if (r.Ok && i < r.Tiles.size() && r.Tiles[i].Channel == tile.key.channel) {
            const TileState &s = r.Tiles[i];
            t.Read = true;
            // A device not stored yet has no rows of its own.
            t.Any = s.HasRow && ch->Device && ch->Device->DeviceIdx != 0;
            t.ErrorCode = s.ErrorCode;
            t.ErrorTime = s.ErrorTime;
            t.RowTime = t.Any ? s.RowTime : QDateTime();
            t.RowValue = t.Any ? s.RowValue : 0;
            ch->LastErrorCode = t.ErrorCode;
            ch->LastErrorTime = t.ErrorTime;
            ch->LastDbTime = t.RowTime;
            ch->LastDbValue = t.RowValue;
        }
        lastTile_[tile.key] = t;
        paint_(ch, tile.flagLevel, t);
    }
}

void ServerReads::tellSilent(Asked &a)
{
    a.silent = true;
    if (a.kind == Kind::Tile) {
        for (Tile &t : a.tiles) {
            if (t.silent)
                continue;
            t.silent = true;
            // Until its read comes back, also in a tile built anew once the server answers
            // others: no value of before the silence comes back meanwhile.
            if (KlChannel *ch = channelOf(t.key)) {
                lastTile_[t.key] = TileRead{};
                paint_(ch, t.flagLevel, TileRead{});
            }
        }
        return;
    }
    KlChannel *ch = channelOf(a.key);
    if (!ch)
        return;
    switch (a.kind) {
    case Kind::Tile:
        break;
    case Kind::Rows:
        // The rows shown are of a window gone by: none, until the read comes back.
        ch->CloseQuery();
        rows_(ch, false, Server::Silent);
        break;
    case Kind::MoreRows:
        // The rows read stay; those that follow wait for the server.
        rows_(ch, true, Server::Silent);
        break;
    }
}

void ServerReads::check()
{
    if (pending_.empty()) {
        watch_->stop();
        return;
    }
    // Silent is what the read under way hears: nothing for the time-out. Reads waiting
    // behind it, and a slow server that answers each call, keep the server answering.
    if (!reader_ || reader_->QuietMs() < qint64(kFbServerTimeoutSeconds) * 1000)
        return;
    tellAllSilent();
    setState(Server::Silent, QString());
}

void ServerReads::tellAllSilent()
{
    // Every read pending waits behind the oldest: their views show that nothing is known
    // of them now, each once.
    // (By index: a view told may ask for more, which joins the end.)
    for (size_t i = 0; i < pending_.size(); ++i)
        if (!pending_[i].silent || pending_[i].kind == Kind::Tile)
            tellSilent(pending_[i]);
}

void ServerReads::setState(Server s, const QString &why)
{
    if (s == state_)
        return;
    // Each change once: a refresh that fails again says nothing new.
    if (s == Server::Unreachable)
        TheAppLog.WriteLog(QStringLiteral("The measurement database cannot be read for the tiles and the data tab: %1").arg(why));
    else if (s == Server::Silent)
        TheAppLog.WriteLog(QStringLiteral("The database server has not answered the reads of the tiles and the data tab for "
                                          "%1 s; they show \"---\" and no rows until it answers.")
                               .arg(kFbServerTimeoutSeconds));
    else
        TheAppLog.WriteLog(QStringLiteral("The measurement database is read for the tiles and the data tab again."));
    state_ = s;
    if (serverChanged_)
        serverChanged_(s);
}
