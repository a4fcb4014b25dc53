#pragma once

// The views' reads of a measurement database on a Firebird server, off the window's thread:
// the tiles' newest rows and the data tab's rows.
//
// A server can stop answering (a server stopped, a machine that hangs, a cable pulled)
// without the connection breaking: a statement on the window's own attachment would then
// hold the window for as long as the server is silent. Here a thread of its own with an
// attachment of its own (HistoryReader) reads the tiles' newest open errors and newest rows,
// the tiles asked in one turn of the event loop together (a device's in one read), and the
// data tab's rows of the channel's history query a part at a time (the query's cursor stays
// with the reader between the parts); one read of a kind per channel at a time, in the
// order asked. The read under way that hears nothing from the server for the server's
// time-out (kFbServerTimeoutSeconds) makes the server silent (a read waiting in the queue
// behind others, or a slow server or link that answers, however many round trips a read
// takes, does not): the tiles waiting for
// it show "---", the data tab waiting for its rows shows none and says so, and the window is
// told, until a read comes back. A read that fails says the server cannot be reached, or
// that it does not answer when it heard nothing for the time-out before it failed (an
// attach that timed out).
//
// A read names its channel by key (its device's handle, the channel's row and number),
// looked up when the answer comes: a channel deleted meanwhile (its device or domain
// removed, the model built anew) gets nothing. Window's thread only; it never waits on
// the server.

#include "config/PanelHost.h"
#include "core/HistoryReader.h"

#include <QDateTime>
#include <QObject>

#include <atomic>
#include <compare>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class KlChannel;
class QTimer;

// What a read brought to a channel's tile: Read false when nothing could be read (the tile
// shows "---"); else the channel's newest open error (code 0: none) and, Any, its newest row.
struct TileRead {
    bool Read = false;
    bool Any = false;
    int ErrorCode = 0;
    QDateTime ErrorTime;
    QDateTime RowTime;
    double RowValue = 0;
};

class ServerReads : public QObject {
    Q_OBJECT
public:
    using Server = DbServerState;
    // Paints the channel's tile.
    using Paint = std::function<void(KlChannel *ch, int flagLevel, const TileRead &read)>;
    // What a read of the data tab's rows brought: the channel holds them (Answers), or they
    // cannot be had now (Silent: the rows asked for are not there; Unreachable: the read
    // failed, the channel holds none but those read before more). more: the read was of the
    // rows that follow those the channel holds.
    using Rows = std::function<void(KlChannel *ch, bool more, Server state)>;

    ServerReads(Paint paint, Rows rows, std::function<void(Server)> serverChanged, QObject *parent = nullptr);
    ~ServerReads() override;

    // Reads the channel's newest open error and its newest row from `from` on into the
    // channel (LastErrorCode, LastErrorTime, LastDbTime, LastDbValue) and paints its tile;
    // nothing more while a read of the channel is under way (it answers for this one). The
    // tiles asked until the window's thread is idle again are read together.
    // The tile (perhaps built anew) shows at once what is known meanwhile: "---" while the
    // server does not answer or cannot be reached, else what the channel's last read brought.
    void Ask(KlChannel *ch, int flagLevel, const QDateTime &from);
    // Reads the first rows of the channel's history query (KlChannel::SetHistoryQuery)
    // into the channel (KlChannel::TakeHistoryRows); nothing more while a read of the same
    // window of the channel is under way.
    void AskRows(KlChannel *ch);
    // Reads the rows that follow those of the channel's query read
    // (KlChannel::TakeMoreHistoryRows); nothing more while such a read is under way.
    void AskMoreRows(KlChannel *ch);
    // The model goes: nothing asked reaches a channel any more, and a read waiting on the
    // server is cut (FbAttachment::Abort), without waiting for the reader.
    void Forget();
    // Reads asked and not come back (the tiles read together count once).
    int Pending() const { return int(pending_.size()); }
    Server State() const { return state_; }

private:
    enum class Kind { Tile, Rows, MoreRows };
    // What a read is for, as the model names it.
    struct Key {
        uint64_t device = 0;  // KlDevice::Handle
        int channel = 0;      // KlChannel::ChannelIdx
        int number = 0;       // KlChannel::DevChannel
        auto operator<=>(const Key &) const = default;
    };
    static Key keyOf(const KlChannel &ch);
    // The channel of the current model with that key; null when it is gone.
    static KlChannel *channelOf(const Key &key);
    struct Tile {
        Key key;
        int flagLevel = 0;
        QDateTime from;
        bool silent = false;  // told that the server does not answer
    };
    struct Asked {
        Key key;             // Rows, MoreRows: the channel
        Kind kind = Kind::Tile;
        std::vector<Tile> tiles;  // Tile: the channels read together
        qint64 spanMs = 0;   // Rows: the window's length when asked
        QDateTime from;      // Rows, MoreRows: the start of the query's window
        bool silent = false; // told that the server does not answer
        bool sent = false;   // handed to the reader (tiles still gathering are not)
    };
    Asked *find(const Key &key, Kind kind);
    Tile *findTile(const Key &key);
    void read(Asked asked, HistoryReader::Request rq);
    // Hands the tiles gathered to the reader, after the reads asked before them.
    void sendTiles();
    void send(Asked &asked, HistoryReader::Request rq);
    void delivered(HistoryReader::Result &r);
    void deliveredTiles(const Asked &a, HistoryReader::Result &r);
    // A read waits on a silent server: its view says so.
    void tellSilent(Asked &a);
    // The server is silent: every read pending waits for it, and each view says so once.
    void tellAllSilent();
    void check();
    // Says each change in the log once.
    void setState(Server s, const QString &why);

    Paint paint_;
    Rows rows_;
    std::function<void(Server)> serverChanged_;
    std::unique_ptr<HistoryReader> reader_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    // The reads asked, oldest first: the reader answers in that order.
    std::deque<Asked> pending_;
    // What each channel's last tile read brought: a tile built while its next read is under
    // way shows it.
    std::map<Key, TileRead> lastTile_;
    QTimer *watch_ = nullptr;
    QTimer *gather_ = nullptr;  // sends the tiles of one turn together
    Server state_ = Server::Answers;
};
