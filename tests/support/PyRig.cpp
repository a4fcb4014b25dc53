/*
 * Starts a Python FTP test peer as a child process and learns its port. spawn() forks with stdout
 * on a pipe and stderr on a log file; the PyRig constructor reads the child's first stdout line,
 * expecting "PORT n", for up to 30 seconds, and the destructor kills and reaps the child.
 * PyftpdlibPresent runs a one-line import through the same spawn to tell a test whether the peer
 * can run at all.
 */
#include "tests/support/PyRig.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

QString python()
{
    // The system interpreter carries the Debian packages (pyftpdlib).
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

QString script()
{
    // With the environment variable unset the path is just /tests/support/ftp_rig.py.
    return qEnvironmentVariable("ZARVI_SOURCE_DIR") + QStringLiteral("/tests/support/ftp_rig.py");
}

} // namespace

namespace {

// Runs argv with stdout into a pipe (returned in out) and stderr into errPath; -1 on failure.
pid_t spawn(const QStringList &args, const QString &errPath, int *out)
{
    int fds[2];
    // O_CLOEXEC keeps the pipe out of the executed program except through the dup2 onto stdout,
    // since the copy dup2 makes does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    // The byte arrays must outlive argv, whose pointers point into them, until exec.
    std::vector<QByteArray> store;
    for (const QString &a : args)
        store.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray err = errPath.toLocal8Bit();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        // An empty errPath sends stderr to /dev/null. If exec fails the child leaves with status
        // 127 through _exit, without running the parent's exit handlers.
        const int e = err.isEmpty() ? ::open("/dev/null", O_WRONLY) : ::open(err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (e >= 0)
            ::dup2(e, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The write end is closed in the parent first, so reads on the pipe see end of file once the
    // child exits or closes stdout.
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    *out = fds[0];
    return pid;
}

} // namespace

PyRig::PyRig(const QStringList &args, const QString &logPath) : logPath_(logPath)
{
    int out = -1;
    pid_ = spawn(QStringList{python(), QStringLiteral("-u"), script()} + args, logPath, &out);
    if (pid_ < 0)
        return;
    QByteArray line;
    QDeadlineTimer deadline(30000);
    // Reads until a newline arrives, the child closes stdout or the deadline passes; poll waits
    // the time left, at least 1 ms.
    while (!deadline.hasExpired() && !line.contains('\n')) {
        pollfd p{out, POLLIN, 0};
        if (::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
            break;
        char buf[256];
        const ssize_t n = ::read(out, buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, int(n));
    }
    ::close(out);
    // Without a PORT line, for instance when the script failed, port_ is left unset while the
    // child, if it still runs, stays up until destruction.
    if (line.startsWith("PORT "))
        port_ = line.mid(5).trimmed().toInt();
}

PyRig::~PyRig()
{
    // SIGKILL, then waitpid, so no zombie child is left behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

QString PyRig::Log() const
{
    QFile f(logPath_);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

::testing::AssertionResult PyftpdlibPresent()
{
    // The process id in the file name keeps parallel test processes from mixing their error
    // output.
    const QString err = QDir::temp().filePath(QStringLiteral("zarvi-pyftpdlib-%1.txt").arg(::getpid()));
    int out = -1;
    const pid_t pid = spawn({python(), QStringLiteral("-c"), QStringLiteral("import pyftpdlib")}, err, &out);
    int status = 0;
    // Present only when the interpreter ran and exited with status 0; an interpreter that cannot
    // be run gives the 127 from spawn.
    const bool ok = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (out >= 0)
        ::close(out);
    QFile f(err);
    const QByteArray why = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    f.remove();
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the FTP test peer needs python3 with pyftpdlib (Debian package "
                                            "python3-pyftpdlib, installed by scripts/deps.sh): "
                                         << why.constData();
}
