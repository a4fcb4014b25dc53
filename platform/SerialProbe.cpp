#include "platform/SerialProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace SerialProbe {

QStringList DefaultLockDirs() { return {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")}; }

QString LockFileName(const QString &devicePath)
{
    QString real = QFileInfo(devicePath).canonicalFilePath();
    if (real.isEmpty())
        real = devicePath;
    if (real.startsWith(QLatin1String("/dev/")))
        real = real.mid(5);
    else
        real = QFileInfo(real).fileName();
    return QStringLiteral("LCK..") + real.replace(QLatin1Char('/'), QLatin1Char('_'));
}

namespace {

// A lock file names the process that holds the line: its number as text (or, from old
// programs, as a binary int). A file naming no live process is stale.
bool lockedByLiveProcess(const QString &lockPath)
{
    QFile f(lockPath);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.read(64);
    bool ok = false;
    long pid = data.trimmed().toLong(&ok);
    if (!ok && data.size() == int(sizeof(int))) {
        int binary = 0;
        std::memcpy(&binary, data.constData(), sizeof binary);
        pid = binary;
        ok = true;
    }
    if (!ok || pid <= 0)
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

namespace {

// The pseudo-terminal index of a /dev/pts/<n> path; -1 for any other device.
int ptyIndex(const QString &real)
{
    if (!real.startsWith(QLatin1String("/dev/pts/")))
        return -1;
    bool ok = false;
    const int n = real.mid(9).toInt(&ok);
    return ok ? n : -1;
}

// Whether fd of process pid is the master of pseudo-terminal index (its fdinfo names it).
bool isMasterOf(const QString &pid, const QString &fd, const QByteArray &linkTarget, int index)
{
    if (linkTarget != "/dev/ptmx" && linkTarget != "/dev/pts/ptmx")
        return false;
    QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid, fd));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : info.readAll().split('\n'))
        if (line.startsWith("tty-index:"))
            return line.mid(10).trimmed().toInt() == index;
    return false;
}

}  // namespace

bool OpenAnywhere(const QString &devicePath)
{
    const QString real = QFileInfo(devicePath).canonicalFilePath();
    if (real.isEmpty())
        return false;
    const QByteArray target = QFile::encodeName(real);
    const int index = ptyIndex(real);
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.isEmpty() || !pid.at(0).isDigit())
            continue;
        const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
        int opens = 0;
        bool maker = false;
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char link[4096];
            const QByteArray path = QFile::encodeName(fds.filePath(fd));
            const ssize_t n = ::readlink(path.constData(), link, sizeof link);
            if (n <= 0)
                continue;
            const QByteArray linkTarget(link, n);
            if (linkTarget == target)
                ++opens;
            else if (index >= 0 && !maker)
                maker = isMasterOf(pid, fd, linkTarget, index);
        }
        // The maker of a pseudo-terminal (it holds the master) keeps one end of the far
        // side open for itself (openpty): that one is no user of the line.
        if (opens > (maker ? 1 : 0))
            return true;
    }
    return false;
}

State RefusedOpen(const QString &devicePath, int err)
{
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return State::Missing;
    case EACCES:
    case EPERM:
    case EROFS:
        return State::Denied;
    case EBUSY:
        // The exclusive mode belongs to the line: a holder that was killed leaves it set.
        return OpenAnywhere(devicePath) ? State::Busy : State::Left;
    default:
        return State::Busy;
    }
}

QString Describe(State s)
{
    switch (s) {
    case State::Free: return QStringLiteral("is free");
    case State::Busy: return QStringLiteral("is held by another program");
    case State::Missing: return QStringLiteral("is gone (no such device)");
    case State::Denied: return QStringLiteral("may not be opened by this user (permission denied)");
    case State::Left:
        return QStringLiteral("is left in exclusive mode by a program that ended without giving it up; make the "
                              "pseudo-terminal again, or clear the mode as administrator");
    }
    return {};
}

State Probe(const QString &devicePath, const QStringList &lockDirs)
{
    if (devicePath.isEmpty() || !QFileInfo::exists(devicePath))
        return State::Missing;
    const QString lockName = LockFileName(devicePath);
    for (const QString &dir : lockDirs)
        if (lockedByLiveProcess(QDir(dir).filePath(lockName)))
            return State::Busy;
    const int fd = ::open(QFile::encodeName(devicePath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return RefusedOpen(devicePath, errno);
    // A privileged process gets through TIOCEXCL, so the exclusive mode is also asked.
    int exclusive = 0;
    const bool held = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    const bool locked = !held && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // also drops a lock of our own
    if (held)
        return OpenAnywhere(devicePath) ? State::Busy : State::Left;
    return locked ? State::Busy : State::Free;
}

}  // namespace SerialProbe
