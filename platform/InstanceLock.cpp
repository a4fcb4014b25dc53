/*
 * Takes an exclusive, non-blocking flock on <folder><name>.lock and keeps the descriptor in fd_
 * until destruction, because closing it releases the lock. A repeated Acquire reports Held at
 * once.
 */
#include "platform/InstanceLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

InstanceLock::InstanceLock(const QString &folder, const QString &name) : path_(folder + name + QStringLiteral(".lock")) {}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

InstanceLock::Outcome InstanceLock::Acquire()
{
    if (fd_ >= 0)
        return Outcome::Held;
    // O_CLOEXEC keeps child processes from inheriting the descriptor and with it the lock.
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return Outcome::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        // EWOULDBLOCK means another open file holds the lock; any other error becomes Unavailable
        // with its text.
        if (err == EWOULDBLOCK)
            return Outcome::HeldElsewhere;
        error_ = QString::fromLocal8Bit(std::strerror(err));
        return Outcome::Unavailable;
    }
    fd_ = fd;
    return Outcome::Held;
}
