#pragma once

// A polling station made visible to the others on a Firebird server. Two stations polling
// one database write each channel's values twice, interleaved in its rows, with nothing
// said anywhere. While a station polls a database on a server, an attachment of its own
// carries the process name kProcessName, which the engine's monitoring table shows
// (MON$ATTACHMENTS.MON$REMOTE_PROCESS): no stored table changes. The same attachment looks
// for other attachments of that name at once and then every kCheckMs. The engine shows a
// user the attachments of every user only for SYSDBA or the database's owner: stations that
// log in as other users see only their own user's.
//
// The attachment lives on a thread of its own: a server that does not answer holds that
// thread, never the caller; Stop cuts the attachment (FbAttachment::Abort) and does not
// wait for the thread, which may still be attaching (up to the connect time-out): a
// stopped mark's thread is joined once it has ended, at the latest by the destructor.

#include "core/fb/FbLayer.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QObject;

class PollingMark {
public:
    static constexpr int kCheckMs = 15000;
    static inline const QString kProcessName = QStringLiteral("ZARVI polling station");

    // others runs on the creating thread (its event loop) whenever the other polling
    // stations change: each as its address and process id; empty when there are none.
    explicit PollingMark(std::function<void(const QStringList &others)> others);
    // Stop(), and waits for the threads of the marks stopped.
    ~PollingMark();
    PollingMark(const PollingMark &) = delete;
    PollingMark &operator=(const PollingMark &) = delete;

    // Shows this station as polling the database db and looks for others; a mark running
    // for another database stops first.
    void Start(const FbConnectParams &db);
    // The mark goes (the attachment is cut); nothing more is told. Idempotent; never
    // waits on the server.
    void Stop();
    bool Running() const { return run_ != nullptr; }

private:
    // One mark's thread and what it shares with the creating thread.
    struct Run {
        std::mutex m;
        std::condition_variable cv;
        bool stop = false;
        FbAttachment *live = nullptr;  // the thread's attachment (under m)
        bool found = false;            // a result waits for take (under m)
        QStringList result;            // under m
        std::atomic<bool> ended{false};
        std::thread thread;
    };
    void run(Run &r, FbConnectParams db);
    void take();
    // Joins the threads of stopped marks that have ended.
    void reap(bool all);

    std::function<void(const QStringList &)> others_;
    std::unique_ptr<QObject> receiver_;  // lives on the creating thread
    std::shared_ptr<Run> run_;           // the mark running
    std::vector<std::shared_ptr<Run>> stopped_;
    QString path_;  // the database marked
};
