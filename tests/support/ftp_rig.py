#!/usr/bin/env python3
"""Loopback peers for the FTP tests. Prints "PORT <n>" once it listens on 127.0.0.1.

  ftp_rig.py ftp DIR [--user U --password P] [--names FILE] [--drop-retr]
      pyftpdlib server on DIR. --names: NLST answers with the lines of FILE (a hostile
      listing). --drop-retr: RETR sends half the file and drops the connection.
  ftp_rig.py silent
      accepts connections and never says a word.
  ftp_rig.py proxy LOGFILE
      HTTP CONNECT proxy; writes each CONNECT target as a line of LOGFILE.
"""
import argparse
import socket
import sys
import threading


def announce(port):
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()


def run_ftp(args):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    auth = DummyAuthorizer()
    if args.user:
        auth.add_user(args.user, args.password or "", args.dir, perm="elradfmwMT")
    else:
        auth.add_anonymous(args.dir, perm="elradfmwMT")

    class Handler(FTPHandler):
        def ftp_NLST(self, path):
            if not args.names:
                return FTPHandler.ftp_NLST(self, path)
            with open(args.names, "rb") as f:
                data = f.read()
            self.push_dtp_data(data, cmd="NLST")
            return path

        def ftp_RETR(self, file):
            if not args.drop_retr:
                return FTPHandler.ftp_RETR(self, file)
            with open(file, "rb") as f:
                half = f.read()
            half = half[: len(half) // 2]
            self.respond("150 File status okay. About to open data connection.")

            def drop(tries=[0]):
                if self.data_channel is None and tries[0] < 50:
                    tries[0] += 1
                    self.ioloop.call_later(0.05, drop)
                    return
                if self.data_channel is not None:
                    sock = self.data_channel.socket
                    sock.setblocking(True)
                    sock.sendall(half)
                    self.data_channel.close()
                self.close()

            self.ioloop.call_later(0.05, drop)

    Handler.authorizer = auth
    Handler.banner = "rig ready"
    Handler.auth_failed_timeout = 0
    server = FTPServer(("127.0.0.1", 0), Handler)
    announce(server.socket.getsockname()[1])
    server.serve_forever()


def run_silent():
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    announce(srv.getsockname()[1])
    held = []
    while True:
        conn, _ = srv.accept()
        held.append(conn)


def pipe(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def run_proxy(logfile):
    lock = threading.Lock()

    def serve(conn):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(4096)
            if not chunk:
                conn.close()
                return
            head += chunk
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split()
        if len(parts) < 2 or parts[0] != "CONNECT":
            conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\n\r\n")
            conn.close()
            return
        host, port = parts[1].rsplit(":", 1)
        with lock, open(logfile, "a") as f:
            f.write(parts[1] + "\n")
        if host.strip("[]") not in ("127.0.0.1", "localhost", "::1"):
            conn.sendall(b"HTTP/1.1 403 Forbidden\r\n\r\n")  # loopback only
            conn.close()
            return
        try:
            up = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
            up.settimeout(None)
        except OSError:
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\n\r\n")
            conn.close()
            return
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        threading.Thread(target=pipe, args=(conn, up), daemon=True).start()
        threading.Thread(target=pipe, args=(up, conn), daemon=True).start()

    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    announce(srv.getsockname()[1])
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["ftp", "silent", "proxy"])
    p.add_argument("target", nargs="?")
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--names")
    p.add_argument("--drop-retr", action="store_true")
    args = p.parse_args()
    if args.mode == "ftp":
        args.dir = args.target
        run_ftp(args)
    elif args.mode == "silent":
        run_silent()
    else:
        run_proxy(args.target)


if __name__ == "__main__":
    main()
