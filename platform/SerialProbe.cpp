#include "platform/SerialProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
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

// What identifies an open file: its file system and inode, its device number for a device
// node, and its kind. Taken without asking a network file system's server (an open file of
// a stalled mount does not hold the probe up).
struct FileId {
    dev_t Dev = 0;
    ino_t Ino = 0;
    dev_t Rdev = 0;
    mode_t Mode = 0;
};

bool fileId(const char *path, FileId &out)
{
    struct statx x{};
    if (::statx(AT_FDCWD, path, AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &x) != 0)
        return false;
    out.Dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    out.Ino = x.stx_ino;
    out.Rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    out.Mode = x.stx_mode;
    return true;
}

bool onDevpts(const char *path)
{
    struct statfs fs{};
    return ::statfs(path, &fs) == 0 && fs.f_type == DEVPTS_SUPER_MAGIC;
}

// The line probed, and how an open file is told to be of it. Names and device numbers
// alone do not tell: a process in a container or a chroot with a devpts instance of its
// own shows its /dev/pts/N with the very text and number of another instance's.
struct Line {
    FileId Id;
    bool Pty = false;  // a pseudo-terminal's far side, known by its instance and inode
    int Index = -1;    // its number within its instance

    bool Holds(const FileId &f) const
    {
        if (!Pty && S_ISCHR(Id.Mode))
            return S_ISCHR(f.Mode) && f.Rdev == Id.Rdev;  // any node of the same device
        return f.Dev == Id.Dev && f.Ino == Id.Ino;
    }
    // Whether the open file f (fd of process pid) is the master of this pseudo-terminal: a
    // ptmx whose fdinfo names its number, of its own instance when opened through the
    // instance's ptmx (one opened through /dev/ptmx does not show its instance).
    bool IsMaster(const QString &pid, const QString &fd, const char *fdPath, const FileId &f) const
    {
        if (!Pty || !S_ISCHR(f.Mode) || f.Rdev != makedev(5, 2))
            return false;
        if (f.Dev != Id.Dev && onDevpts(fdPath))
            return false;
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid, fd));
        if (!info.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : info.readAll().split('\n'))
            if (line.startsWith("tty-index:"))
                return line.mid(10).trimmed().toInt() == Index;
        return false;
    }
};

}  // namespace

bool OpenAnywhere(const QString &devicePath)
{
    const QByteArray path = QFile::encodeName(devicePath);
    Line line;
    if (path.isEmpty() || !fileId(path.constData(), line.Id))
        return false;
    line.Pty = S_ISCHR(line.Id.Mode) && onDevpts(path.constData());
    line.Index = line.Pty ? int(minor(line.Id.Rdev)) : -1;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.isEmpty() || !pid.at(0).isDigit())
            continue;
        const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
        int opens = 0;
        bool maker = false;
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QByteArray fdPath = QFile::encodeName(fds.filePath(fd));
            // Sockets, pipes and the like are no device: not looked at further.
            char link[8];
            if (::readlink(fdPath.constData(), link, sizeof link) <= 0 || link[0] != '/')
                continue;
            FileId f;
            if (!fileId(fdPath.constData(), f))
                continue;
            if (line.Holds(f))
                ++opens;
            else if (!maker)
                maker = line.IsMaster(pid, fd, fdPath.constData(), f);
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
