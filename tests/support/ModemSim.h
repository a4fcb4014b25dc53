#pragma once

// A GSM modem for the SMS tests, on the far side of a pseudo-terminal pair.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A GSM modem on the far side of a pseudo-terminal pair: answers AT+CMGF and AT+CMGS
// the way the mode asks and records every command line and PDU it receives. Unaccepted:
// a PDU is never answered (the network does not take the message).
class ModemSim {
public:
    enum Mode { Normal, Silent, ErrorAll, CmsError, Garbage, NoPrompt, Unaccepted };

    // refusePdu: the index (from 0) of the PDU answered with +CMS ERROR whatever the mode.
    explicit ModemSim(Mode mode, bool echo = false, int refusePdu = -1)
        : mode_(mode), echo_(echo), refusePdu_(refusePdu)
    {
        char name[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
            return;
        path_ = QString::fromLocal8Bit(name);
        thread_ = std::thread([this] { run(); });
    }
    ~ModemSim()
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        gate_.notify_all();
        if (thread_.joinable())
            thread_.join();
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
    }
    QString Path() const { return path_; }
    // Until Release(), what the program sends waits unread and nothing is answered.
    void Hold()
    {
        std::lock_guard<std::mutex> g(lock_);
        held_ = true;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            held_ = false;
        }
        gate_.notify_all();
    }
    std::vector<QByteArray> Received()
    {
        std::lock_guard<std::mutex> g(lock_);
        return received_;
    }

private:
    void reply(const QByteArray &b) { (void)::write(master_, b.constData(), size_t(b.size())); }
    void record(const QByteArray &b)
    {
        std::lock_guard<std::mutex> g(lock_);
        received_.push_back(b);
    }
    void command(const QByteArray &line)
    {
        record(line);
        switch (mode_) {
        case Silent:
            return;
        case ErrorAll:
            return reply("\r\nERROR\r\n");
        case Garbage:
            return reply(QByteArray(5000, '\x7F'));
        default:
            break;
        }
        if (line.startsWith("AT+CMGS=")) {
            if (mode_ != NoPrompt) {
                reply("\r\n> ");
                pdu_ = true;
            }
        } else {
            reply("\r\nOK\r\n");
        }
    }
    void run()
    {
        QByteArray buf;
        while (!stop_) {
            {
                std::unique_lock<std::mutex> g(lock_);
                gate_.wait(g, [this] { return !held_ || stop_; });
            }
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0)
                continue;
            if (echo_)
                reply(QByteArray(chunk, n));
            buf.append(chunk, n);
            for (;;) {
                const qsizetype end = buf.indexOf(pdu_ ? '\x1A' : '\r');
                if (end < 0)
                    break;
                const QByteArray item = buf.left(end + 1);
                buf.remove(0, end + 1);
                if (pdu_) {
                    pdu_ = false;
                    record(item);
                    if (mode_ == Unaccepted)
                        continue;
                    const bool refuse = mode_ == CmsError || pdus_++ == refusePdu_;
                    reply(refuse ? "\r\n+CMS ERROR: 500\r\n" : "\r\n+CMGS: 17\r\n\r\nOK\r\n");
                } else {
                    command(item);
                }
            }
        }
    }

    Mode mode_;
    bool echo_;
    int refusePdu_;
    int pdus_ = 0;
    int master_ = -1;
    int slave_ = -1;  // kept open so the line stays up between the program's opens
    QString path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool pdu_ = false;
    std::mutex lock_;
    std::condition_variable gate_;
    bool held_ = false;
    std::vector<QByteArray> received_;
};
