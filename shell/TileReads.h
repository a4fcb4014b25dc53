#pragma once

// The tiles' reads of a measurement database on a Firebird server, off the window's thread.
//
// A server can stop answering (a server stopped, a machine that hangs, a cable pulled)
// without the connection breaking: a statement on the window's own attachment would then
// hold the window for as long as the server is silent. Here each tile's newest open error
// and newest row are read by a thread of its own with an attachment of its own
// (HistoryReader), one read per channel at a time, in the order asked. A read that has
// not come back within the server's time-out (kFbServerTimeoutSeconds) makes the server
// silent: the tiles waiting for it show "---" and the window is told, until a read comes
// back. A read that fails says the server cannot be reached. Window's thread only.

#include "core/HistoryReader.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>

class KlChannel;
class QTimer;

// What the tiles' reads tell of the database server.
enum class DbServerState : int { Answers, Silent, Unreachable };

class TileReads : public QObject {
    Q_OBJECT
public:
    using Server = DbServerState;
    // What a read brings to the channel's tile: read false when nothing could be read
    // (the tile shows "---"); any: the window holds a row (LastDbTime, LastDbValue).
    using Paint = std::function<void(KlChannel *ch, int flagLevel, bool read, bool any)>;

    TileReads(Paint paint, std::function<void(Server)> serverChanged, QObject *parent = nullptr);
    ~TileReads() override;

    // Reads the channel's newest open error and its newest row from `from` on into the
    // channel (LastErrorCode, LastErrorTime, LastDbTime, LastDbValue) and paints its tile;
    // nothing more while a read of the channel is under way (it answers for this one).
    void Ask(KlChannel *ch, int flagLevel, const QDateTime &from);
    // The model goes: nothing asked reaches a channel any more, and a read waiting on the
    // server is cut (FbAttachment::Abort).
    void Forget();
    // Reads asked and not come back.
    int Pending() const { return int(asked_.size()); }
    Server State() const { return state_; }

private:
    void delivered(KlChannel *ch, int flagLevel, HistoryReader::Result &r);
    void check();
    // Says each change in the log once.
    void setState(Server s, const QString &why);

    Paint paint_;
    std::function<void(Server)> serverChanged_;
    std::unique_ptr<HistoryReader> reader_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    // The channels read, with the level their tile belongs to, and when each read was
    // asked (the reader answers in order: the front is the oldest).
    std::map<KlChannel *, int> reading_;
    std::deque<qint64> asked_;
    QElapsedTimer clock_;
    QTimer *watch_ = nullptr;
    Server state_ = Server::Answers;
};
