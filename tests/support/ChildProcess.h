#pragma once

// A peer process of a test, started with fork and exec. Not QProcess: Qt starts its
// children vfork-like, in the parent's memory, and ThreadSanitizer then loses the lock
// and ordering history of the thread that started one (it reports races on accesses that
// are correctly ordered), so the tests of scripts/tsan.sh start their peers this way.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

class ChildProcess {
public:
    ChildProcess() = default;
    // A child still running is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts program (looked up on PATH when it has no slash) with args. Its standard
    // input is a pipe of ours (Write, CloseInput). Its output goes into a pipe of ours
    // (ReadLine) when outFile is empty, else into outFile; its errors go into errFile,
    // or where its output goes when errFile is empty. env replaces the environment when
    // not empty. The child ends with the test process.
    bool Start(const QString &program, const QStringList &args, const QString &outFile = {},
               const QString &errFile = {}, const QStringList &env = {});
    pid_t Pid() const { return pid_; }
    // Started and not ended yet.
    bool Running();

    bool Write(const QByteArray &data);
    void CloseInput();
    // The next line of its output without the line end; nothing when none came within ms
    // (or the output ended).
    std::optional<QByteArray> ReadLine(int ms);

    // Waits up to ms for its end; true when it has ended, with its exit code (-1 when a
    // signal ended it).
    bool WaitForFinished(int ms, int *exitCode = nullptr);
    void Signal(int sig);

private:
    bool reap(int options);
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int exitCode_ = -1;
    QByteArray pending_;  // output read and not yet returned as a line
};
