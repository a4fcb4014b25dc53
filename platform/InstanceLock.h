#pragma once

#include <QString>

// The single-instance guard: an exclusive lock on a file named by the program's
// instance name, held for the life of the process and released by the system when
// the process ends, however it ends.
class InstanceLock {
public:
    explicit InstanceLock(const QString &name);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // True when this process now holds the lock; false when another one does.
    bool Acquire();
    const QString &Path() const { return path_; }

private:
    QString path_;
    int fd_ = -1;
};
