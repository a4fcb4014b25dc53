#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

// A loopback peer of tests/comm/ftp_rig.py (FTP server, silent server or HTTP CONNECT
// proxy), started for one test and stopped with it.
class PyRig {
public:
    // args after the script; logPath receives the peer's own log (stderr).
    PyRig(const QStringList &args, const QString &logPath);
    ~PyRig();
    bool Started() const { return port_ > 0; }
    int Port() const { return port_; }
    QString Log() const;

private:
    QProcess proc_;
    QString logPath_;
    int port_ = 0;
};

// Success when python3 with pyftpdlib is present; otherwise a failure that names the
// missing package (a test that needs the FTP peer fails without it, it never skips).
::testing::AssertionResult PyftpdlibPresent();
