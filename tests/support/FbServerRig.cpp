/*
 * Runs a private Firebird server as a forked child and reads its port from /proc. The first Start
 * calls setUp, which checks the binaries, builds lock, tmp and data folders under the temporary
 * folder, links the package's shared files, writes firebird.conf with service "0", and has isql-fb
 * create the security database and SYSDBA with a random password. Start then execs the server with
 * a filtered environment and polls until it listens, keeping the port in port_ so later starts
 * bind it again. pid_ of -1 means no server, and error_ keeps the last failure for LastError().
 */
#include "tests/support/FbServerRig.h"
#include "tests/support/ChildProcess.h"

#include <firebird/Interface.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// The process environment, copied by childEnvironment for both children.
extern char **environ;

namespace {

const char *kServer = "/usr/sbin/firebird";
const char *kServerPackage = "firebird3.0-server";
// Bounds both isql's run in setUp and the wait for the server to listen in Start.
constexpr int kBoundMs = 60000;
// A server that has not ended this long after SIGTERM is killed: its shutdown now and
// then waits on a connection for longer than a test should.
constexpr int kTermMs = 10000;

// Returns the first executable of two fixed paths, or an empty string, which setUp reports as a
// missing package.
QString findIsql()
{
    for (const char *p : {"/usr/bin/isql-fb", "/usr/local/bin/isql-fb"})
        if (QFileInfo(QString::fromLatin1(p)).isExecutable())
            return QString::fromLatin1(p);
    return QString();
}

// The client library's own root: where the package keeps firebird.msg, intl/ and
// plugins.conf, which the server with our root finds through links.
QString systemRoot()
{
    // A null master interface or a null root both give an empty string, and setUp stops on it.
    Firebird::IMaster *m = Firebird::fb_get_master_interface();
    const char *r = m ? m->getConfigManager()->getRootDirectory() : nullptr;
    return r ? QString::fromLocal8Bit(r) : QString();
}

// The environment of the children: ours without the Firebird and ISC variables, with
// the server's root, lock and temporary folders.
std::vector<QByteArray> childEnvironment(const QString &root)
{
    // Drops every inherited variable starting with FIREBIRD or ISC_, so the caller's settings
    // cannot point the children at another root. Our three are then appended last.
    std::vector<QByteArray> env;
    for (char **e = environ; e && *e; ++e) {
        const QByteArray v(*e);
        if (v.startsWith("FIREBIRD") || v.startsWith("ISC_"))
            continue;
        env.push_back(v);
    }
    env.push_back("FIREBIRD=" + QFile::encodeName(root));
    env.push_back("FIREBIRD_LOCK=" + QFile::encodeName(root + QStringLiteral("/lock")));
    env.push_back("FIREBIRD_TMP=" + QFile::encodeName(root + QStringLiteral("/tmp")));
    return env;
}

// Gives the last 2000 bytes of a child's output for error messages; empty when the file cannot be
// opened.
QString tail(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray all = f.readAll();
    return QString::fromLocal8Bit(all.right(2000)).trimmed();
}

}  // namespace

FbServerRig::FbServerRig() = default;

FbServerRig::~FbServerRig()
{
    Stop();
}

// A function-local static is built on the first call and destroyed at process exit, when its
// destructor's Stop ends the server.
FbServerRig &FbServerRig::Shared()
{
    static FbServerRig rig;
    return rig;
}

// Always false, so callers can write return fail(...).
bool FbServerRig::fail(const QString &why)
{
    error_ = why;
    return false;
}

QString FbServerRig::DataDir() const
{
    return root() + QStringLiteral("/data");
}

QString FbServerRig::PathOf(const QString &file) const
{
    return QStringLiteral("127.0.0.1/%1:%2/%3").arg(port_).arg(DataDir(), file);
}

FbConnectParams FbServerRig::Params(const QString &file) const
{
    FbConnectParams p;
    p.Path = PathOf(file);
    p.User = User();
    p.Password = password_;
    return p;
}

bool FbServerRig::writeConfig(const QString &serviceName)
{
    // A service name of "0" lets the kernel choose the port at bind time.
    const QString conf = QStringLiteral(
                             "RemoteBindAddress = 127.0.0.1\n"
                             "RemoteServiceName = %1\n"
                             "SecurityDatabase = %2/security3.fdb\n"
                             "AuthServer = Srp\n"
                             "AuthClient = Srp\n"
                             "UserManager = Srp\n"
                             "ServerMode = Super\n")
                             .arg(serviceName, root());
    // Truncate makes a restart's rewrite replace the whole file.
    QFile f(root() + QStringLiteral("/firebird.conf"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(conf.toUtf8()) < 0)
        return fail(QStringLiteral("cannot write ") + f.fileName());
    return true;
}

bool FbServerRig::setUp()
{
    if (!QFileInfo(QString::fromLatin1(kServer)).isExecutable())
        return fail(QStringLiteral("%1 is missing: install the Debian package %2 (scripts/deps.sh does)")
                        .arg(QLatin1String(kServer), QLatin1String(kServerPackage)));
    const QString isql = findIsql();
    if (isql.isEmpty())
        return fail(QStringLiteral("isql-fb is missing: install the Debian package firebird3.0-utils"));
    if (!dir_.isValid())
        return fail(QStringLiteral("no temporary folder"));
    const QString sys = systemRoot();
    if (sys.isEmpty())
        return fail(QStringLiteral("the Firebird client library names no root folder"));
    for (const char *d : {"lock", "tmp", "data"})
        if (!QDir().mkpath(root() + QLatin1Char('/') + QLatin1String(d)))
            return fail(QStringLiteral("cannot create folders in ") + root());
    // Results are not checked, so a link that already exists from an earlier setUp stays as it is.
    for (const char *l : {"firebird.msg", "intl", "plugins.conf"})
        QFile::link(QDir(sys).filePath(QLatin1String(l)), root() + QLatin1Char('/') + QLatin1String(l));
    // Creates an empty databases.conf; the temporary QFile closes it at the end of the statement.
    QFile(root() + QStringLiteral("/databases.conf")).open(QIODevice::WriteOnly);
    if (!writeConfig(QStringLiteral("0")))
        return false;

    // A 64-bit random number in hex, at most 16 digits.
    password_ = QString::number(QRandomGenerator::system()->generate64(), 16);
    // The security database, made by isql through the embedded engine with our root, so
    // that the user goes into our file. The password travels on standard input only.
    ChildProcess p;
    QStringList env;
    for (const QByteArray &e : childEnvironment(root()))
        env << QString::fromLocal8Bit(e);
    const QString out = root() + QStringLiteral("/isql.out");
    if (!p.Start(isql, {QStringLiteral("-q")}, out, {}, env))
        return fail(QStringLiteral("isql-fb did not start"));
    p.Write(QStringLiteral("CREATE DATABASE '%1/security3.fdb' USER 'SYSDBA';\n"
                           "CREATE USER SYSDBA PASSWORD '%2' USING PLUGIN Srp;\n"
                           "COMMIT;\nQUIT;\n")
                .arg(root(), password_)
                .toUtf8());
    // End of input lets isql finish after reading the script.
    p.CloseInput();
    int exitCode = -1;
    // Success needs exit code 0 and the database file on disk. On failure the message ends with
    // isql's output.
    if (!p.WaitForFinished(kBoundMs, &exitCode) || exitCode != 0
        || !QFileInfo::exists(root() + QStringLiteral("/security3.fdb")))
        return fail(QStringLiteral("the security database was not made: ") + tail(out));
    // Set only after a complete setUp, so a failed one is run again by the next Start.
    setUp_ = true;
    return true;
}

int FbServerRig::listeningPort() const
{
    // Until the child has become the server, it holds the test's own sockets (a listening
    // proxy's among them).
    if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid_)).canonicalFilePath()
        != QFileInfo(QString::fromLatin1(kServer)).canonicalFilePath())
        return 0;
    // Collects the child's socket inodes: a link "socket:[12345]" yields "12345", and n > 9
    // ensures at least one digit between the brackets.
    QSet<QByteArray> sockets;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid_);
    for (const QString &fd : QDir(fdDir).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        char buf[64];
        const ssize_t n = ::readlink(QFile::encodeName(fdDir + QLatin1Char('/') + fd).constData(), buf, sizeof buf - 1);
        if (n > 9 && std::strncmp(buf, "socket:[", 8) == 0)
            sockets.insert(QByteArray(buf + 8, int(n) - 9));
    }
    // The child's view of IPv4 TCP sockets. Only rows in state 0A (listening) whose inode field
    // matches one of the child's sockets count.
    QFile tcp(QStringLiteral("/proc/%1/net/tcp").arg(pid_));
    if (sockets.isEmpty() || !tcp.open(QIODevice::ReadOnly))
        return 0;
    tcp.readLine();  // header
    while (!tcp.atEnd()) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        const QList<QByteArray> f = tcp.readLine().simplified().split(' ');
        if (f.size() < 10 || f[3] != "0A" || !sockets.contains(f[9]))
            continue;
        // The port is the hex part after the colon: a local address ending ":9C7B" gives 40059.
        const QList<QByteArray> local = f[1].split(':');
        if (local.size() == 2)
            return local[1].toInt(nullptr, 16);
    }
    return 0;
}

bool FbServerRig::Start()
{
    // An already running server is left as it is, and the result is true.
    if (Running())
        return true;
    if (!setUp_ && !setUp())
        return false;
    // A restart binds the port the clients know.
    if (port_ > 0 && !writeConfig(QString::number(port_)))
        return false;

    // Everything the child needs is built before fork, because the child may only make
    // async-signal-safe calls and cannot allocate.
    const QByteArray server(kServer);
    const QByteArray out = QFile::encodeName(root() + QStringLiteral("/server.out"));
    std::vector<QByteArray> envData = childEnvironment(root());
    std::vector<char *> envp;
    for (QByteArray &e : envData)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(server.constData()), nullptr};
    sigset_t noSignals;
    sigemptyset(&noSignals);
    // The parent's pid is taken before fork. The child compares getppid after asking for SIGTERM
    // on the parent's death, so a parent that died in between makes the child exit instead of
    // running orphaned.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return fail(QStringLiteral("fork failed"));
    if (pid == 0) {
        // Only async-signal-safe calls here. The server ends with the test process.
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);  // the test thread's mask is not the server's
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        // Appending keeps the output of earlier starts in server.out.
        const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        // Standard input is /dev/null. All descriptors from 3 up are then closed, so the test's
        // sockets and files do not reach the server.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, 0);
        ::close_range(3, ~0u, 0);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    pid_ = pid;

    QElapsedTimer t;
    t.start();
    // Every 20 ms this reaps a child that ended early, reporting the tail of its output, or takes
    // the port once listeningPort finds one.
    while (t.elapsed() < kBoundMs) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return fail(QStringLiteral("the Firebird server ended at its start (port %1): %2; see also "
                                       "/var/log/firebird/firebird3.0.log")
                            .arg(port_)
                            .arg(tail(QString::fromLocal8Bit(out))));
        }
        const int port = listeningPort();
        if (port > 0) {
            port_ = port;
            return true;
        }
        QThread::msleep(20);
    }
    // The server did not listen within the bound, so it is ended before failing.
    Stop();
    return fail(QStringLiteral("the Firebird server did not listen within %1 s").arg(kBoundMs / 1000));
}

// Sums the receive-queue field (tx:rx, hex) of the non-listening rows whose local port is port_.
// For example "00000000:0000004C" adds 76.
qint64 FbServerRig::UnreadBytes() const
{
    if (!Running())
        return 0;
    QFile tcp(QStringLiteral("/proc/%1/net/tcp").arg(pid_));
    if (!tcp.open(QIODevice::ReadOnly))
        return 0;
    qint64 unread = 0;
    tcp.readLine();  // header
    while (!tcp.atEnd()) {
        // sl local_address rem_address st tx_queue:rx_queue ...
        const QList<QByteArray> f = tcp.readLine().simplified().split(' ');
        if (f.size() < 5 || f[3] == "0A")
            continue;
        const QList<QByteArray> local = f[1].split(':');
        const QList<QByteArray> queues = f[4].split(':');
        if (local.size() == 2 && local[1].toInt(nullptr, 16) == port_ && queues.size() == 2)
            unread += queues[1].toLongLong(nullptr, 16);
    }
    return unread;
}

bool FbServerRig::Pause()
{
    if (!Running())
        return fail(QStringLiteral("no server to pause"));
    // A second Pause sends SIGSTOP again and is not refused.
    if (::kill(pid_, SIGSTOP) != 0)
        return fail(QStringLiteral("SIGSTOP failed"));
    paused_ = true;
    return true;
}

bool FbServerRig::Resume()
{
    // Nothing to resume counts as success.
    if (!Running() || !paused_)
        return true;
    paused_ = false;
    return ::kill(pid_, SIGCONT) == 0 || fail(QStringLiteral("SIGCONT failed"));
}

bool FbServerRig::Stop()
{
    if (!Running())
        return true;
    // A stopped process takes SIGTERM only once it runs again.
    Resume();
    ::kill(pid_, SIGTERM);
    QElapsedTimer t;
    t.start();
    int status = 0;
    // Loops while waitpid reports the child alive. After kTermMs it sends SIGKILL and waits
    // without limit. pid_ is reset and the result is true in every case.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (t.elapsed() > kTermMs) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        QThread::msleep(20);
    }
    pid_ = -1;
    return true;
}
