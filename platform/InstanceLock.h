#pragma once

#include <QString>

// The single-instance guard: an exclusive lock on a file named by the program's
// instance name, held for the life of the process and released by the system when
// the process ends, however it ends. The file lies in the folder of what it protects, so
// that every process meant to be kept apart meets the same file.
class InstanceLock {
public:
    // The lock file <name>.lock in folder (ending with '/').
    InstanceLock(const QString &folder, const QString &name);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    enum class Outcome {
        Held,         // this process holds the lock now
        HeldElsewhere,  // another process holds it
        Unavailable,  // the lock file cannot be made (Error() says why)
    };
    Outcome Acquire();
    const QString &Path() const { return path_; }
    const QString &Error() const { return error_; }

private:
    QString path_;
    QString error_;
    int fd_ = -1;
};
