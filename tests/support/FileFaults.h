#pragma once

// Faults of a real file that the database engine meets as it would on a station, for a
// process running as root (whom file modes do not stop):
// - ImmutableFile: the file's immutable flag (chattr +i). Every write fails, also through
//   the descriptors the engine holds open, until the flag is cleared: a file made read
//   only under the running program. Needs the capability CAP_LINUX_IMMUTABLE and a
//   filesystem that keeps the flag (ext4, xfs, btrfs, tmpfs).
// - FileSizeLimit: the process may not grow a file beyond a size (RLIMIT_FSIZE, SIGXFSZ
//   ignored): writes that need more room fail as on a full disk. Needs nothing.
// Both are undone when they go out of scope.

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

class ImmutableFile {
public:
    explicit ImmutableFile(QString path) : path_(std::move(path)) {}
    ~ImmutableFile() { Set(false); }
    ImmutableFile(const ImmutableFile &) = delete;
    ImmutableFile &operator=(const ImmutableFile &) = delete;

    // False with Error() when the flag cannot be changed here.
    bool Set(bool on)
    {
        if (on == on_)
            return true;
        const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return fail("open");
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        const int err = errno;
        ::close(fd);
        if (!ok) {
            errno = err;
            return fail("the immutable flag (needs root with CAP_LINUX_IMMUTABLE on ext4, xfs, btrfs or tmpfs)");
        }
        on_ = on;
        return true;
    }
    const QString &Error() const { return error_; }

private:
    bool fail(const char *what)
    {
        error_ = path_ + QStringLiteral(": ") + QString::fromLatin1(what) + QStringLiteral(": ")
                 + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    QString path_;
    bool on_ = false;
    QString error_;
};

class FileSizeLimit {
public:
    FileSizeLimit() = default;
    ~FileSizeLimit() { Lift(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // No file of the process may grow beyond bytes from now on.
    bool Set(qint64 bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails with EFBIG instead
        rlimit r{};
        if (getrlimit(RLIMIT_FSIZE, &r) != 0)
            return false;
        if (!set_) {
            saved_ = r.rlim_cur;
            set_ = true;
        }
        r.rlim_cur = rlim_t(bytes);
        return setrlimit(RLIMIT_FSIZE, &r) == 0;
    }
    void Lift()
    {
        if (!set_)
            return;
        rlimit r{};
        getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = saved_;
        setrlimit(RLIMIT_FSIZE, &r);
        set_ = false;
    }

private:
    bool set_ = false;
    rlim_t saved_ = RLIM_INFINITY;
};
