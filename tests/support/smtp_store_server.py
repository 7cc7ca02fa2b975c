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

Usage: smtp_store_server.py --host 127.0.0.1 --port 0 --folder DIR
"""
import argparse
import asyncio
import itertools
import os
import signal

from aiosmtpd.smtp import SMTP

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


async def serve(host, port, folder):
    loop = asyncio.get_running_loop()
    handler = StoringHandler(folder)
    server = await loop.create_server(
        lambda: SMTP(handler, data_size_limit=DATA_SIZE_LIMIT, hostname="store.test",
                     ident="smtp store server"),
        host=host, port=port)
    bound = server.sockets[0].getsockname()[1]
    write_file(os.path.join(folder, "port"), (str(bound) + "\n").encode())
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
    args = parser.parse_args()
    asyncio.run(serve(args.host, args.port, args.folder))


if __name__ == "__main__":
    main()
