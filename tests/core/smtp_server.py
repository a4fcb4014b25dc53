"""A local SMTP server for the alarm e-mail tests (aiosmtpd on 127.0.0.1).

Prints "PORT <n>" once it listens, then one JSON line per received message:
{"from", "rcpt", "data" (the raw message, latin-1), "login", and the subject,
From header, charset and body as Python's mail parser decodes them}.
"""
import argparse
import asyncio
import email
import email.policy
import json
import socket
import ssl
import sys
import threading

try:
    from aiosmtpd.smtp import SMTP, AuthResult
except ImportError as e:
    sys.exit("the SMTP test peer needs aiosmtpd (Debian package python3-aiosmtpd, installed by "
             "scripts/deps.sh): %s" % e)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        login = None
        if session.auth_data is not None:
            login = session.auth_data.login.decode("utf-8", "replace")
        msg = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        rec = {
            "from": envelope.mail_from,
            "rcpt": envelope.rcpt_tos,
            "data": envelope.original_content.decode("latin-1"),
            "login": login,
            "subject": str(msg["subject"]),
            "from_header": str(msg["from"]),
            "charset": msg.get_content_charset(),
            "body": msg.get_content(),
        }
        print(json.dumps(rec), flush=True)
        return "250 OK"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["plain", "starttls", "smtps"], default="plain")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password")
    a = p.parse_args()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login.decode() == a.user and auth_data.password.decode() == a.password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    # The listening socket is bound to port 0 and handed to the server as it is: the port
    # reported is the one that listens, never one another process could take meanwhile.
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    port = sock.getsockname()[1]

    kw = {}
    if a.user:
        kw.update(authenticator=authenticator, auth_required=True, auth_require_tls=False)
    ctx = None
    if a.mode != "plain":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(a.cert, a.key)
    if a.mode == "starttls":
        kw.update(tls_context=ctx, require_starttls=True)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: SMTP(Handler(), loop=loop, **kw), sock=sock,
                           ssl=ctx if a.mode == "smtps" else None))
    print("PORT %d" % port, flush=True)

    # Runs until the test closes our standard input.
    def wait_for_eof():
        for _ in sys.stdin:
            pass
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=wait_for_eof, daemon=True).start()
    try:
        loop.run_forever()
    finally:
        server.close()
        loop.run_until_complete(server.wait_closed())
        loop.close()


if __name__ == "__main__":
    main()
