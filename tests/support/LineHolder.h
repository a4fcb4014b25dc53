#pragma once

// Another program's hold on a serial line: its own open of the device with a lock on it
// (flock), or with the line in exclusive mode (TIOCEXCL, given up again at its end, as
// the exclusive mode belongs to the line and would outlive the holder on a
// pseudo-terminal). It sets its own line speed, so that a test sees whether anyone else
// touched the line's settings.

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

class LineHolder {
public:
    enum class How { Lock, Exclusive };

    LineHolder(const QString &path, How how, speed_t speed = B9600) : how_(how)
    {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return;
        termios t{};
        held_ = ::tcgetattr(fd_, &t) == 0 && ::cfsetispeed(&t, speed) == 0 && ::cfsetospeed(&t, speed) == 0
                && ::tcsetattr(fd_, TCSANOW, &t) == 0
                && (how == How::Lock ? ::flock(fd_, LOCK_EX | LOCK_NB) == 0 : ::ioctl(fd_, TIOCEXCL) == 0);
    }
    ~LineHolder()
    {
        if (fd_ < 0)
            return;
        if (how_ == How::Exclusive)
            ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    LineHolder(const LineHolder &) = delete;
    LineHolder &operator=(const LineHolder &) = delete;

    bool Ok() const { return held_; }
    // The line's output speed as the line holds it now.
    speed_t Speed() const
    {
        termios t{};
        return fd_ >= 0 && ::tcgetattr(fd_, &t) == 0 ? ::cfgetospeed(&t) : B0;
    }

private:
    How how_;
    int fd_ = -1;
    bool held_ = false;
};
