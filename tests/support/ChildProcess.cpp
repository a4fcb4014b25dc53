/*
 * Runs a test's peer process with fork and exec and talks to it through pipes. Start builds argv
 * and envp before forking. It wires the child's standard input to a pipe whose write end becomes
 * in_, and its output either to a pipe read through out_ or to a file. The child is killed when
 * the test process dies. ReadLine buffers pipe output in pending_ and cuts it at line ends. reap
 * is the one place that clears pid_ and sets exitCode_, and Running, WaitForFinished and the
 * destructor all reach the child's end through it.
 */
#include "tests/support/ChildProcess.h"

#include <QDeadlineTimer>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int remaining(const QDeadlineTimer &deadline)
{
    // A spent deadline gives 0, so poll returns at once instead of waiting.
    return int(std::max<qint64>(0, deadline.remainingTime()));
}

}  // namespace

ChildProcess::~ChildProcess()
{
    if (Running()) {
        Signal(SIGKILL);
        // Blocks until the killed child is collected, so no zombie is left behind.
        reap(0);
    }
    closeFd(in_);
    closeFd(out_);
}

bool ChildProcess::Start(const QString &program, const QStringList &args, const QString &outFile,
                         const QString &errFile, const QStringList &env)
{
    // Refuses while a child is still tracked.
    if (pid_ > 0)
        return false;
    // Everything the child needs is made before the fork: after it, only calls that are
    // safe in a child of a threaded process.
    std::vector<QByteArray> argData{QFile::encodeName(program)};
    for (const QString &a : args)
        argData.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : argData)
        argv.push_back(a.data());
    // exec needs a null-terminated array; its pointers point into argData, which lives past the
    // fork.
    argv.push_back(nullptr);
    std::vector<QByteArray> envData;
    for (const QString &e : env)
        envData.push_back(e.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &e : envData)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of other children; dup2 onto 0, 1 and 2 gives the child
    // copies without the flag.
    if (::pipe2(inPipe, O_CLOEXEC) != 0)
        return false;
    int outFd = -1, errFd = -1;
    if (outFile.isEmpty()) {
        if (::pipe2(outPipe, O_CLOEXEC) != 0) {
            closeFd(inPipe[0]);
            closeFd(inPipe[1]);
            return false;
        }
        outFd = outPipe[1];
    } else {
        // When the open fails, outFd stays -1 and the child keeps the parent's standard output.
        outFd = ::open(QFile::encodeName(outFile).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    if (!errFile.isEmpty())
        errFd = ::open(QFile::encodeName(errFile).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal would never come, so the
        // child quits with 127.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(inPipe[0], 0);
        if (outFd >= 0)
            ::dup2(outFd, 1);
        ::dup2(errFd >= 0 ? errFd : 1, 2);
        ::close_range(3, ~0U, 0);
        // A blocked signal mask survives exec, so the program starts with nothing blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (env.isEmpty())
            ::execvp(argv[0], argv.data());
        else
            ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent drops the child's ends, so the child's exit shows as end of file in ReadLine.
    closeFd(inPipe[0]);
    if (outFile.isEmpty())
        closeFd(outPipe[1]);
    else
        closeFd(outFd);
    closeFd(errFd);
    if (pid < 0) {
        closeFd(inPipe[1]);
        closeFd(outPipe[0]);
        return false;
    }
    pid_ = pid;
    in_ = inPipe[1];
    out_ = outPipe[0];
    return true;
}

bool ChildProcess::reap(int options)
{
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, options) != pid_)
        return false;
    // Example: exit(3) gives 3; death by SIGKILL gives -1.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return true;
}

bool ChildProcess::Running()
{
    // A child that has ended is reaped here, which also records its exit code.
    return pid_ > 0 && !reap(WNOHANG);
}

bool ChildProcess::Write(const QByteArray &data)
{
    qsizetype done = 0;
    while (in_ >= 0 && done < data.size()) {
        const ssize_t n = ::write(in_, data.constData() + done, size_t(data.size() - done));
        // A write error stops the loop; a short write loops with the rest.
        if (n <= 0)
            return false;
        done += n;
    }
    return done == data.size();
}

void ChildProcess::CloseInput()
{
    closeFd(in_);
}

std::optional<QByteArray> ChildProcess::ReadLine(int ms)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        const qsizetype end = pending_.indexOf('\n');
        if (end >= 0) {
            QByteArray line = pending_.left(end);
            // Example: pending_ "ab\r\ncd" yields "ab" and keeps "cd".
            pending_.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            return line;
        }
        if (out_ < 0)
            break;
        pollfd p{out_, POLLIN, 0};
        // On a timeout, pending_ and out_ are kept, so a later call picks up where this one
        // stopped.
        if (::poll(&p, 1, remaining(deadline)) <= 0)
            return std::nullopt;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            closeFd(out_);
            break;
        }
        pending_.append(buf, n);
    }
    // The output ended: its last line may lack a line end.
    if (pending_.isEmpty())
        return std::nullopt;
    QByteArray line = pending_;
    pending_.clear();
    return line;
}

bool ChildProcess::WaitForFinished(int ms, int *exitCode)
{
    if (pid_ > 0) {
        // The child's pidfd becomes readable when it ends.
        const int fd = int(::syscall(SYS_pidfd_open, pid_, 0));
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, std::max(ms, 0));
            ::close(fd);
        } else {
            // Without pidfds: looked at every 10 ms until the bound.
            const QDeadlineTimer deadline(ms);
            while (!deadline.hasExpired() && !reap(WNOHANG))
                ::usleep(10000);
        }
        // The wait only shows the end; reap still collects the child and its exit code.
        if (pid_ > 0 && !reap(WNOHANG))
            return false;
    }
    if (exitCode)
        *exitCode = exitCode_;
    return true;
}

void ChildProcess::Signal(int sig)
{
    if (pid_ > 0)
        ::kill(pid_, sig);
}
