"""A local SMTP server for the alarm e-mail tests (aiosmtpd on 127.0.0.1).

Prints "PORT <n>" once it listens, then one JSON line per received message:
{"from", "rcpt", "data" (the raw message, latin-1), "login", and the subject,
From header, charset and body as Python's mail parser decodes them}.
"""
import argparse
import email
import email.policy
import json
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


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

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]

    kw = {}
    if a.user:
        kw.update(authenticator=authenticator, auth_required=True, auth_require_tls=False)
    ctx = None
    if a.mode != "plain":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(a.cert, a.key)
    if a.mode == "starttls":
        kw.update(tls_context=ctx, require_starttls=True)
    elif a.mode == "smtps":
        kw.update(ssl_context=ctx)

    c = Controller(Handler(), hostname="127.0.0.1", port=port, **kw)
    c.start()
    print("PORT %d" % port, flush=True)
    try:
        for _ in sys.stdin:
            pass
    finally:
        c.stop()


if __name__ == "__main__":
    main()
