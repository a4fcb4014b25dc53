#pragma once

// The TCP connections a library of the process holds (the Firebird client's), looked at
// from another thread: found by the port they are connected to, and asked of the kernel
// when they last heard their peer. Nothing is read from or written to them.

#include <QString>
#include <QtGlobal>

#include <vector>

// One socket of the process: its descriptor, and its inode, which tells it from a later
// socket the same descriptor may hold once the library closed it.
struct TcpSocketRef {
    int Fd = -1;
    quint64 Inode = 0;
    bool operator==(const TcpSocketRef &) const = default;
};

// The process's TCP sockets connected to that remote port, on any address.
std::vector<TcpSocketRef> TcpSocketsTo(int port);

// Milliseconds since the socket last heard its peer: data, or the acknowledgement of what
// it sent (its connection's opening counts), counted for what it sent last only from the
// connection's round trip after it (TcpQuietMs). -1 when the descriptor no longer holds
// that socket.
qint64 TcpSocketQuietMs(const TcpSocketRef &socket);
// The quiet of a connection from the kernel's figures: milliseconds since data and since an
// acknowledgement came in and since data went out, and its round trip. What was sent can
// be answered one round trip later at the earliest: until then the peer is not quiet.
qint64 TcpQuietMs(qint64 sinceDataRecv, qint64 sinceAckRecv, qint64 sinceDataSent, qint64 roundTripMs);

// The port of a TCP service name ("gds_db") of the system's list; 0 when it has none.
int TcpServicePort(const QString &name);
