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
        return errno == ENOENT ? State::Missing : State::Busy;
    // A privileged process gets through TIOCEXCL, so the exclusive mode is also asked.
    int exclusive = 0;
    const bool held = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    const bool locked = held || (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK);
    ::close(fd);  // also drops a lock of our own
    return locked ? State::Busy : State::Free;
}

}  // namespace SerialProbe
