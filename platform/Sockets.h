#pragma once

// The TCP connections a library of the process holds (the Firebird client's), looked at
// from another thread: found by the port they are connected to, and asked of the kernel
// (its socket diagnostics) when they last heard their peer. Their descriptors are never
// used: the library may close one and open another on it at any moment.

#include <QString>
#include <QtGlobal>

#include <vector>

// One socket of the process, by its inode: a later socket, on the same descriptor or not,
// has another.
struct TcpSocketRef {
    quint64 Inode = 0;
    bool operator==(const TcpSocketRef &) const = default;
};

// The process's TCP sockets connected to that remote port, on any address.
std::vector<TcpSocketRef> TcpSocketsTo(int port);

// Milliseconds since the socket last heard its peer: data, or the acknowledgement of what
// it sent (its connection's opening counts), counted for what it sent last only from the
// connection's round trip after it (TcpQuietMs). -1 once the socket is closed.
qint64 TcpSocketQuietMs(const TcpSocketRef &socket);
// The quiet of a connection from the kernel's figures: milliseconds since data and since an
// acknowledgement came in and since data went out, and its round trip. What was sent can
// be answered one round trip later at the earliest: until then the peer is not quiet.
qint64 TcpQuietMs(qint64 sinceDataRecv, qint64 sinceAckRecv, qint64 sinceDataSent, qint64 roundTripMs);

// The port of a TCP service name ("gds_db") of the system's list; 0 when it has none.
int TcpServicePort(const QString &name);
