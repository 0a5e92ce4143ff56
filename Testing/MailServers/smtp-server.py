#!/usr/bin/python3
"""A throw-away SMTP server for tests: it listens on loopback (offering STARTTLS when given a
certificate), requires AUTH PLAIN or LOGIN against a file of "name:password" lines (unless --no-auth), and
delivers each recipient's copy into the Maildir that the test's IMAP server serves
(<maildirs>/<address>/new): the message as received, after a line the server adds naming
who logged on, and the delivery notices asked for (it offers DSN). It prints "ready <port>"
once it listens.
"""
import argparse
import os
import ssl
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class DsnSmtp(SMTP):
    """Takes the DSN parameters of MAIL and RCPT, which the base class refuses, and keeps
    those of each recipient."""

    async def smtp_MAIL(self, arg):
        if arg and ">" in arg:
            arg = arg.partition(">")[0] + ">"
        return await super().smtp_MAIL(arg)

    async def smtp_RCPT(self, arg):
        if arg and ">" in arg:
            address, _, params = arg.partition(">")
            if params.strip():
                self.envelope.__dict__.setdefault("dsn", {})[address.split("<")[-1].strip().lower()] = params.strip()
            arg = address + ">"
        return await super().smtp_RCPT(arg)


class Handler:
    def __init__(self, maildirs):
        self.maildirs = maildirs
        self.counter = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        responses.insert(len(responses) - 1, "250-DSN")
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if not os.path.isdir(os.path.join(self.maildirs, address.lower())):
            return "550 no such mailbox"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        login = session.auth_data.login.decode() if session.auth_data else ""
        for rcpt in envelope.rcpt_tos:
            extra = "X-Test-Authenticated: %s\r\n" % login
            dsn = envelope.__dict__.get("dsn", {}).get(rcpt.lower(), "")
            if dsn:
                extra += "X-Test-Dsn: %s\r\n" % dsn
            self.counter += 1
            name = "%d.%d_%d.test" % (time.time(), os.getpid(), self.counter)
            box = os.path.join(self.maildirs, rcpt.lower())
            tmp = os.path.join(box, "tmp", name)
            with open(tmp, "wb") as f:
                f.write(extra.encode() + envelope.original_content)
            os.rename(tmp, os.path.join(box, "new", name))
        return "250 delivered"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--users", required=True)
    parser.add_argument("--maildirs", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    # Take mail without a logon, as a local mail transfer agent does.
    parser.add_argument("--no-auth", action="store_true")
    args = parser.parse_args()
    users = {}
    with open(args.users) as f:
        for line in f:
            name, _, password = line.rstrip("\n").partition(":")
            users[name] = password

    def authenticate(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword) and users.get(auth_data.login.decode()) == auth_data.password.decode():
            return AuthResult(success=True, auth_data=auth_data)
        return AuthResult(success=False, handled=False)

    tls = None
    if args.cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.cert, args.key)

    class Control(Controller):
        def factory(self):
            return DsnSmtp(self.handler, authenticator=authenticate, auth_required=not args.no_auth,
                           auth_require_tls=False, decode_data=False, tls_context=tls)

    control = Control(Handler(args.maildirs), hostname="127.0.0.1", port=args.port)
    control.start()
    print("ready %d" % args.port, flush=True)
    try:
        sys.stdin.read()  # ends when the test closes our input or kills us
    finally:
        control.stop()


if __name__ == "__main__":
    main()
