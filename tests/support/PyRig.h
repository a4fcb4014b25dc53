#pragma once

#include <sys/types.h>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

// A loopback peer of tests/support/ftp_rig.py (FTP server, silent server or HTTP CONNECT
// proxy), started for one test and stopped with it. Started with fork and exec rather
// than QProcess: ThreadSanitizer loses the happens-before of the test's own threads after
// a QProcess start (it reports races on correctly ordered atomics), so the thread tests
// of scripts/tsan.sh could not run beside an FTP peer.
class PyRig {
public:
    // args after the script; logPath receives the peer's own log (stderr).
    PyRig(const QStringList &args, const QString &logPath);
    ~PyRig();
    bool Started() const { return port_ > 0; }
    int Port() const { return port_; }
    QString Log() const;

private:
    pid_t pid_ = -1;
    QString logPath_;
    int port_ = 0;
};

// Success when python3 with pyftpdlib is present; otherwise a failure that names the
// missing package (a test that needs the FTP peer fails without it, it never skips).
::testing::AssertionResult PyftpdlibPresent();
