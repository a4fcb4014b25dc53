/*
 * Runs the Python peer script as a child process for the length of one test and learns the port it
 * listens on. The constructor sends the peer's stderr into a log file and reads stdout until the
 * first line. If that line is "PORT n", port_ becomes n; otherwise it stays 0 and Started()
 * reports false. The destructor kills a peer that is still running, and Log() reads the stderr
 * file back.
 */
#include "rig_support.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

namespace {

QString python()
{
    // The system interpreter carries the Debian packages (pyftpdlib).
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

QString script()
{
    return qEnvironmentVariable("ZARVI_SOURCE_DIR") + QStringLiteral("/tests/comm/ftp_rig.py");
}

} // namespace

PyRig::PyRig(const QStringList &args, const QString &logPath) : logPath_(logPath)
{
    proc_.setStandardErrorFile(logPath);
    // "-u" makes Python's stdout unbuffered, so the PORT line arrives as soon as it is printed
    // rather than when the process flushes or exits.
    proc_.start(python(), QStringList{QStringLiteral("-u"), script()} + args);
    if (!proc_.waitForStarted(20000))
        return;
    QByteArray out;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && !out.contains('\n')) {
        // The remaining time is kept at 1 ms or more, so the wait is never handed zero.
        if (!proc_.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        out += proc_.readAllStandardOutput();
    }
    // For example, output "PORT 2121\n" gives port_ 2121. Other output leaves port_ at 0.
    if (out.startsWith("PORT "))
        port_ = out.mid(5).trimmed().toInt();
}

PyRig::~PyRig()
{
    if (proc_.state() != QProcess::NotRunning) {
        proc_.kill();
        proc_.waitForFinished(10000);
    }
}

QString PyRig::Log() const
{
    QFile f(logPath_);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

::testing::AssertionResult PyftpdlibPresent()
{
    QProcess p;
    p.start(python(), {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")});
    // Only a normal exit with code 0 counts as present. A timeout, crash or failed import returns
    // a failure carrying the trimmed stderr text.
    if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the FTP test peer needs python3 with pyftpdlib (Debian package "
                                            "python3-pyftpdlib, installed by scripts/deps.sh): "
                                         << p.readAllStandardError().trimmed().constData();
}
