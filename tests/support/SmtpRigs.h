#pragma once

// Peers of the alarm e-mail tests: aiosmtpd on 127.0.0.1 (tests/core/smtp_server.py,
// plain, STARTTLS or SMTPS, with or without a login) and a raw TCP listener that greets
// with a fixed text and hangs up, and a self-signed certificate for 127.0.0.1.

#include "tests/support/ChildProcess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <signal.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The system's python3 (aiosmtpd lives there).
QString systemPython();
// A self-signed certificate for 127.0.0.1, written as PEM files.
bool makeCertificate(const QString &certPath, const QString &keyPath);

// aiosmtpd on 127.0.0.1, started for one test (ends when its standard input closes).
class SmtpServer {
public:
    explicit SmtpServer(const QStringList &args)
        : errors_(QDir::temp().filePath(QStringLiteral("zarvi-smtp-%1-%2.txt").arg(::getpid()).arg(++serial())))
    {
        const QString script = qEnvironmentVariable("ZARVI_SOURCE_DIR") + QStringLiteral("/tests/core/smtp_server.py");
        if (!proc_.Start(systemPython(), QStringList{script} + args, {}, errors_))
            return;
        while (const std::optional<QByteArray> line = proc_.ReadLine(20000)) {
            if (line->trimmed().startsWith("PORT ")) {
                port_ = line->trimmed().mid(5).toInt();
                break;
            }
        }
    }
    ~SmtpServer()
    {
        proc_.CloseInput();
        if (!proc_.WaitForFinished(5000)) {
            proc_.Signal(SIGKILL);
            proc_.WaitForFinished(5000);
        }
        QFile::remove(errors_);
    }
    int Port() const { return port_; }
    // A server stopped in its tracks (SIGSTOP): connections wait in its backlog, unanswered,
    // until it goes on.
    void Pause() { proc_.Signal(SIGSTOP); }
    void Resume() { proc_.Signal(SIGCONT); }
    QString Errors() const
    {
        QFile f(errors_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The next message the server received; empty after a generous wait.
    QJsonObject NextMessage()
    {
        const std::optional<QByteArray> line = proc_.ReadLine(60000);
        return line ? QJsonDocument::fromJson(*line).object() : QJsonObject();
    }

private:
    static int &serial()
    {
        static int n = 0;
        return n;
    }
    ChildProcess proc_;
    QString errors_;
    int port_ = 0;
};

// A TCP listener on 127.0.0.1 that takes each connection and says nothing on it (no
// greeting, no close) until HangUp: a server that accepts and then does not answer.
class SilentServer {
public:
    SilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 4);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                std::lock_guard<std::mutex> g(lock_);
                taken_.push_back(c);
            }
        });
    }
    ~SilentServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        HangUp();
    }
    int Port() const { return port_; }
    int Accepted()
    {
        std::lock_guard<std::mutex> g(lock_);
        return accepted_ + int(taken_.size());
    }
    // Closes every connection taken so far.
    void HangUp()
    {
        std::lock_guard<std::mutex> g(lock_);
        for (int c : taken_)
            ::close(c);
        accepted_ += int(taken_.size());
        taken_.clear();
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::vector<int> taken_;  // open, under lock_
    int accepted_ = 0;        // hung up, under lock_
};

// A TCP listener on 127.0.0.1 that greets each connection with a fixed text (maybe
// none) and hangs up: a server that drops or refuses the session.
class RawServer {
public:
    explicit RawServer(QByteArray greeting) : greeting_(std::move(greeting))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 4);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return;
                ++accepted;
                if (!greeting_.isEmpty())
                    (void)::write(c, greeting_.constData(), size_t(greeting_.size()));
                ::close(c);
            }
        });
    }
    ~RawServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int Port() const { return port_; }
    std::atomic<int> accepted{0};

private:
    QByteArray greeting_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};
