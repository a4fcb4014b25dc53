#pragma once

// The logged values of a channel for a chart, read off the window's thread.
//
// A chart of a year of one-minute values of eight channels holds four million rows; read
// and converted one by one on the window's thread they froze it for half a minute. Here a
// thread of its own reads them through an attachment of its own (never the window's
// Database members) and hands over only what a chart can show: of every slice of the
// window the first, lowest, highest and last value. Every peak stays; a window with few
// rows per slice keeps every row.
//
// The same thread reads the data tab's rows of a database on a server (newest first, a
// part at a time, as the tab is scrolled) and the tiles' newest rows.
//
// A read that is no longer wanted (another node selected, the line taken off the chart,
// the window closed) is given up: its flag is set on the window's thread, the reader
// stops at its next look at it, and nothing of it is delivered. Drain and the end also cut
// the reader's connection to a server (FbAttachment::Abort): a read that waits on a server
// that does not answer never looks at its flag.

#include "core/HistoryRow.h"
#include "core/fb/FbLayer.h"

#include <QDateTime>
#include <QPointF>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QObject;

// Thins points that come in ascending time order: of every slice of the window
// [fromMs, toMs] it keeps the first, the lowest, the highest and the last point, in
// their order, each once. Points outside the window go into slices of the same width.
// With no slices, or a window of no length, every point is kept.
class SliceThinner {
public:
    SliceThinner(qint64 fromMs, qint64 toMs, int slices);
    // x: milliseconds since the epoch, not below the x before.
    void Add(double x, double y);
    // The points kept so far; the thinner starts empty again.
    std::vector<QPointF> Take();

private:
    void flush();
    double from_;
    double width_;  // 0: keep every point
    std::vector<QPointF> out_;
    bool open_ = false;
    qint64 slice_ = 0;
    QPointF first_, low_, high_, last_;
    // Order of arrival of low_ and high_ within the slice.
    int lowAt_ = 0, highAt_ = 0, count_ = 0;
};

// Wall-clock times of the database (local time without a zone) to instants. Days whose
// start and end have the same offset from UTC share one conversion; a day with a change
// of daylight-saving time converts each time as QDateTime does. One thread at a time.
class WallClockToEpoch {
public:
    // wallMs: milliseconds since 1970-01-01 00:00 on the wall clock. False for a time the
    // local clock skips (no instant has it).
    bool Convert(qint64 wallMs, qint64 &epochMs);

private:
    qint64 day_ = std::numeric_limits<qint64>::min();
    bool uniform_ = false;  // the whole day has one offset
    qint64 offsetMs_ = 0;
};

// The newest LOG row of a channel from `from` on, into time (the stored wall-clock reading)
// and value: 1 found, 0 none, -1 the read failed (time and value untouched but for 1).
// The window is neither read whole nor sorted: the rows of its last minutes are read in
// time order, and where they are none or too many a binary search by probes of the index
// finds the newest, so a year of values costs about what a minute does.
// error (optional) gets the engine's message of a failure.
int NewestLogRow(FbAttachment &att, FbTransaction &tra, int32_t channel, const QDateTime &from, QDateTime &time,
                 double &value, QString *error = nullptr);
// The newest open error interval of a channel: its start (local time) and code; 1 found,
// 0 none, -1 the read failed.
int NewestOpenError(FbAttachment &att, FbTransaction &tra, int32_t channel, QDateTime &start, int &code,
                    QString *error = nullptr);

// What the tiles of several channels show, read in one statement: over a slow link each
// statement costs round trips, and a tile read by its own statements waits for those of
// the tiles before it.
struct TileAsk {
    int32_t Channel = 0;
    QDateTime From;  // the newest row from this time on
};
struct TileState {
    int32_t Channel = 0;
    // The newest open error interval: its code (0: none) and start (local time).
    int ErrorCode = 0;
    QDateTime ErrorTime;
    // The newest row from the ask's From on (the stored wall-clock reading), as NewestLogRow
    // finds it.
    bool HasRow = false;
    QDateTime RowTime;
    double RowValue = 0;
};
// One state for each ask, in their order: the engine runs NewestOpenError and NewestLogRow
// of every channel itself (now: the wall clock of NewestLogRow's "now"). False when the
// read failed, with the engine's message in error (optional).
bool NewestTileStates(FbAttachment &att, FbTransaction &tra, const std::vector<TileAsk> &asks, const QDateTime &now,
                      std::vector<TileState> &states, QString *error = nullptr);
// The statement of NewestTileStates for that many channels: its parameters are "now", then
// each channel's key and From. A procedure of its own finds one channel's state as
// NewestOpenError and NewestLogRow do, and the statement runs it for each. planned: through
// the index on (CHANNEL_ID, LOG_TIME); a database without that index runs it unplanned,
// with one sort of the window per channel.
QString TileStatesSql(size_t channels, bool planned);

// The statement of a channel's LOG rows from a time on, newest first (the data tab's
// history query): the channel's key and the time are bound. planned: with the plan through
// the index on (CHANNEL_ID, LOG_TIME); a database without that index runs it unplanned.
QString HistoryRowsSql(bool planned);

class HistoryReader {
public:
    struct Request {
        FbConnectParams Database;
        int Channel = 0;
        // The channel's values from From on (none before); the slices divide [From, To].
        QDateTime From, To;
        int Slices = 0;  // 0: every value
        // Set (window's thread) when the read is no longer wanted.
        std::shared_ptr<std::atomic<bool>> Cancelled;
        // Instead of the values: the tiles' states of these channels (NewestTileStates).
        std::vector<TileAsk> Tiles;
        // Instead of the values: the channel's rows from From on, newest first
        // (HistoryRowsSql), the first Rows of them. The cursor stays open for More reads
        // until the next such read, Drain or the end.
        int Rows = 0;
        // With Rows: that many rows more of the cursor a read of the same Channel and From
        // left open. Without a cursor the read fails; after a newer Rows read it brings
        // none and is Complete.
        bool More = false;
    };
    struct Result {
        int Channel = 0;
        bool Ok = false;
        QString Error;       // why the read failed
        qint64 QuietMs = 0;  // how long the read had heard nothing from the server at its end
        qint64 Rows = 0;     // values read
        qint64 ReadMs = 0;   // from the start of the read to its end
        // x: milliseconds since the epoch, ascending; y: the value.
        std::vector<QPointF> Points;
        // A read of Tiles: their states, in the order asked.
        std::vector<TileState> Tiles;
        // A Rows read: its rows (local times), and whether they end the query.
        std::vector<HistoryRow> Table;
        bool Complete = false;
    };
    // Runs on the thread that made the reader.
    using Done = std::function<void(Result &)>;

    HistoryReader();
    // Gives up every read and waits for the thread.
    ~HistoryReader();
    HistoryReader(const HistoryReader &) = delete;
    HistoryReader &operator=(const HistoryReader &) = delete;

    // Queues a read; reads run one after another in the order they were asked for. done
    // runs on this thread's event loop once the read has ended, unless the request's flag
    // was set before.
    void Read(Request request, Done done);
    // Gives up every read, queued or under way (nothing of them is delivered) and waits
    // until the reader's attachment of a database file is closed (before the file is
    // closed or replaced), a cursor of the rows left open with it. The read under way
    // stops at its next look at its flag. An attachment to a server holds no file of ours:
    // for it Drain is Abandon, and never waits on the server. A read of a file that has not
    // stopped within boundMs (a call into the engine on a disk that does not answer) is
    // left running, logged, and false returned: nothing of it is ever delivered, and the
    // reader must then never be destroyed (its thread may still be inside it).
    bool Drain(int boundMs = kDrainBoundSeconds * 1000);
    static constexpr int kDrainBoundSeconds = 2 * kFbServerTimeoutSeconds;
    // As Drain, without waiting: the connection is cut; the attachment and a cursor left
    // open go before the next read.
    void Abandon();
    // Milliseconds since the read under way began or last heard from the engine or the
    // server: a call that came back (FbStampAnswers), or anything that came in on the
    // connection to a server (FbAttachment::HeardAt); -1 while no read runs. Any thread.
    qint64 QuietMs() const;

private:
    struct Job {
        Request request;
        Done done;
        uint64_t epoch = 0;  // epoch_ when asked
    };
    struct Delivery {
        std::shared_ptr<std::atomic<bool>> cancelled;
        Done done;
        Result result;
    };
    // The rows' cursor a Rows read leaves open (reader's thread only).
    struct Cursor {
        int channel = 0;
        QDateTime from;
        std::unique_ptr<FbTransaction> tra;
        std::unique_ptr<FbStatement> q;
    };
    void run();
    void readOne(Job &job, std::unique_ptr<FbAttachment> &att, std::unique_ptr<Cursor> &cursor);
    void readRows(const Request &rq, Result &r, FbAttachment &att, std::unique_ptr<Cursor> &cursor);
    // Closes the cursor, then the attachment, which is live_ until closed (reader's thread).
    void release(std::unique_ptr<FbAttachment> &att, std::unique_ptr<Cursor> &cursor);
    void deliver(Job &job, Result &&result);
    // The creating thread: runs the deliveries waiting.
    void take();

    std::unique_ptr<QObject> receiver_;  // lives on the creating thread
    mutable std::mutex m_;
    // Results go to the creating thread through this queue under m_: the queued call that
    // wakes it carries nothing (the thread checkers cannot see Qt's event-queue locks).
    std::deque<Delivery> delivered_;
    bool takePosted_ = false;
    std::condition_variable cv_;
    std::condition_variable idleCv_;
    std::deque<Job> queue_;
    bool busy_ = false;      // a read runs, or the attachment is being closed
    bool holding_ = false;   // the reader's thread holds an attachment
    bool local_ = false;     // the reader attaches, or last attached, a database file
    bool drop_ = false;      // Drain: the attachment goes, a cursor left open with it
    // The reader's attachment while it has one (under m_): Drain and the end cut it, so
    // that a read waiting on a server that does not answer ends at once.
    FbAttachment *live_ = nullptr;
    void setLive(FbAttachment *att);
    // The attachment being made (under m_): what its connection hears counts (QuietMs);
    // nothing cuts it.
    FbAttachment *attaching_ = nullptr;
    void setAttaching(FbAttachment *att);
    // The character set of the database at charsetPath_ (reader's thread).
    QString charsetPath_, charset_;
    void abandon();  // under m_
    bool stopping_ = false;
    std::atomic<bool> giveUpAll_{false};  // Drain or the end: the read under way stops
    // Abandon: reads asked before are given up (under m_ when it changes).
    std::atomic<uint64_t> epoch_{0};
    uint64_t attEpoch_ = 0;  // the epoch the reader's attachment was made in (reader's thread)
    // When the read under way began or last heard an answer (FbSteadyMs); -1: none runs.
    std::atomic<qint64> heard_{-1};
    std::thread thread_;
};
