#pragma once

// A Firebird 3 server of the test's own: the Debian server binary (firebird3.0-server)
// started as a child process with a configuration, lock folder, temporary folder and
// security database of its own in a temporary folder, listening on 127.0.0.1 only. The
// kernel picks the port when the server binds it (no port is probed and handed over);
// the rig reads the bound port from /proc. The security database holds one user
// (SYSDBA) with a password the rig makes up. No system service or system file is
// touched, except that the server writes its own log where the package put it
// (/var/log/firebird). The server ends with the rig, and with the test process.
//
//     FbServerRig server;
//     ASSERT_TRUE(server.Start()) << server.LastError();
//     DatabasePath = server.PathOf("KLDBase.fdb");   // "127.0.0.1/<port>:<folder>/KLDBase.fdb"
//
// Stop() and Start() again bring the same server back on the same port (a server going
// away under a running program). Pause() stops the server's process (SIGSTOP) without
// ending it: its connections stay open and new ones are taken by the kernel, but nothing
// is answered until Resume() (a server that hangs, a machine that stops answering).

#include "core/fb/FbLayer.h"

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

class FbServerRig {
public:
    FbServerRig();
    ~FbServerRig();
    FbServerRig(const FbServerRig &) = delete;
    FbServerRig &operator=(const FbServerRig &) = delete;
    // One server for the whole test process (not started yet); it ends at the exit.
    static FbServerRig &Shared();

    // Starts the server and waits until it listens. The first start sets up the folder
    // and the security database; a later one reuses them and the port. False with
    // LastError() when a package is missing or the server does not come up.
    bool Start();
    // Ends the server (SIGTERM, as a shutdown of the machine would; SIGKILL when it has
    // not ended 10 s later) and waits for it.
    bool Stop();
    bool Running() const { return pid_ > 0; }
    bool Pause();
    bool Resume();
    bool Paused() const { return paused_; }
    // Bytes the clients sent that the server has not read (its connections' receive
    // queues): while it is paused, a request some client waits on.
    qint64 UnreadBytes() const;

    int Port() const { return port_; }
    QString User() const { return QStringLiteral("SYSDBA"); }
    QString Password() const { return password_; }
    // Folder of the database files, as the server sees it (the same machine).
    QString DataDir() const;
    // "127.0.0.1/<port>:<DataDir>/<file>"
    QString PathOf(const QString &file) const;
    FbConnectParams Params(const QString &file) const;
    const QString &LastError() const { return error_; }

private:
    bool setUp();
    bool fail(const QString &why);
    QString root() const { return dir_.path(); }
    bool writeConfig(const QString &serviceName);
    // The port a listening TCP socket of the child is bound to; 0 when none yet.
    int listeningPort() const;

    QTemporaryDir dir_;
    bool setUp_ = false;
    pid_t pid_ = -1;
    bool paused_ = false;
    int port_ = 0;
    QString password_;
    QString error_;
};
