#!/usr/bin/python3
"""A real SMTP server for tests: aiosmtpd with a handler that keeps every message.

Each accepted message is stored in FOLDER as two files:
  N.env  the envelope, one item a line: "helo <name>", "from <address>", "rcpt <address>"...
  N.eml  the message data exactly as received after DATA (dot transparency undone,
         line ends and headers untouched; aiosmtpd's stock handlers rewrite both).
N counts from 1. The .eml file appears last and complete (written beside, then renamed),
so a reader that lists *.eml never sees half a message.

When started with port 0 the server binds a free port; in every case it writes the
bound port to FOLDER/port once it accepts connections.

With --cert and --key the server speaks TLS: it offers STARTTLS (and with
--require-starttls refuses everything but EHLO, NOOP, QUIT and STARTTLS before it),
or with --implicit-tls it speaks TLS from the first byte. With --user and --password it
requires AUTH (PLAIN and LOGIN, only inside TLS; --no-auth-plain offers LOGIN alone)
and writes each attempt to FOLDER/auth as "MECHANISM login ok" or "... refused".

Usage: smtp_store_server.py --host 127.0.0.1 --port 0 --folder DIR
         [--cert CERT --key KEY [--require-starttls | --implicit-tls]]
         [--user NAME --password SECRET [--no-auth-plain]]
"""
import argparse
import asyncio
import itertools
import os
import signal
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

DATA_SIZE_LIMIT = 100 * 1024 * 1024


def write_file(path, data):
    partial = path + ".part"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, path)


class StoringHandler:
    def __init__(self, folder):
        self.folder = folder
        self.numbers = itertools.count(1)

    async def handle_DATA(self, server, session, envelope):
        number = next(self.numbers)
        lines = ["helo " + (session.host_name or ""), "from " + (envelope.mail_from or "")]
        lines += ["rcpt " + rcpt for rcpt in envelope.rcpt_tos]
        base = os.path.join(self.folder, str(number))
        write_file(base + ".env", ("\n".join(lines) + "\n").encode("utf-8", "surrogateescape"))
        write_file(base + ".eml", envelope.original_content)
        return "250 OK stored as " + str(number)


class Authenticator:
    def __init__(self, folder, user, password):
        self.path = os.path.join(folder, "auth")
        self.user = user.encode("utf-8", "surrogateescape")
        self.password = password.encode("utf-8", "surrogateescape")

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        login = auth_data.login if isinstance(auth_data, LoginPassword) else b""
        with open(self.path, "ab") as f:
            f.write(mechanism.encode() + b" " + login + (b" ok\n" if ok else b" refused\n"))
        return AuthResult(success=ok, handled=False)


def server_options(args, tls_context):
    options = dict(data_size_limit=DATA_SIZE_LIMIT, hostname="store.test", ident="smtp store server")
    if tls_context and not args.implicit_tls:
        options.update(tls_context=tls_context, require_starttls=args.require_starttls)
    if args.user is not None:
        options.update(authenticator=Authenticator(args.folder, args.user, args.password),
                       auth_required=True,
                       # aiosmtpd sees STARTTLS only; an implicit TLS listener is TLS anyway.
                       auth_require_tls=not args.implicit_tls)
        if args.no_auth_plain:
            options.update(auth_exclude_mechanism=["PLAIN"])
    return options


async def serve(args):
    loop = asyncio.get_running_loop()
    handler = StoringHandler(args.folder)
    tls_context = None
    if args.cert:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(args.cert, args.key)
    options = server_options(args, tls_context)
    server = await loop.create_server(
        lambda: SMTP(handler, **options), host=args.host, port=args.port,
        ssl=tls_context if args.implicit_tls else None)
    bound = server.sockets[0].getsockname()[1]
    write_file(os.path.join(args.folder, "port"), (str(bound) + "\n").encode())
    stop = asyncio.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    async with server:
        await stop.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--require-starttls", action="store_true")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--no-auth-plain", action="store_true")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
