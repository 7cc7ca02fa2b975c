#!/usr/bin/python3
"""A scripted server that can speak TLS, for exact protocol cases around STARTTLS/STLS.

The script is a JSON list of steps, the same letters as the C++ scripted server's, and
"T" for the server's side of a TLS handshake:
  "S: text"  send text followed by CR LF (inside TLS once "T" has run)
  "R: bytes" send the bytes exactly, no line end added (one send, so one packet)
  "C: text"  expect one line from the client: text followed by CR LF
  "D"        expect a mail body: lines up to and including the line "."
  "W: ms"    pause that many milliseconds, reading nothing
  "T"        TLS handshake now; from here on the connection is inside TLS
  "E"        echo every byte back until the client closes
  "X"        close the connection
The first step accepts a connection, and so does the first step after "X"; once the
script has run, the server keeps reading until the client closes.

FOLDER receives, once listening, "port" (the bound port); then, as they arrive,
"plain" (every byte the client sent outside TLS) and "secure" (every byte it sent
inside TLS, decrypted); "mismatches" (one failed expectation a line); and "finished"
once every step has run. With --byte-by-byte every byte that goes out, TLS records
included, is sent alone with TCP_NODELAY, so the client's reads split at every point.

Usage: tls_peer.py --folder DIR --script FILE --cert CERT --key KEY
                   [--host 127.0.0.1] [--port 0] [--byte-by-byte] [--tls-version 1.2]
"""
import argparse
import json
import os
import socket
import ssl
import time

TLS_VERSIONS = {"1.1": ssl.TLSVersion.TLSv1_1, "1.2": ssl.TLSVersion.TLSv1_2,
                "1.3": ssl.TLSVersion.TLSv1_3}


class ClientClosed(Exception):
    pass


def write_file(path, data):
    partial = path + ".part"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, path)


class Connection:
    def __init__(self, sock, peer):
        self.sock = sock
        self.peer = peer
        self.tls = None
        self.incoming = None
        self.outgoing = None
        self.unread = b""
        self.closed = False

    # ---- raw bytes ----

    def send_raw(self, data):
        if not self.peer.byte_by_byte:
            self.sock.sendall(data)
            return
        for i in range(len(data)):
            self.sock.sendall(data[i:i + 1])
            time.sleep(0.0002)

    def recv_raw(self):
        data = self.sock.recv(65536)
        if not data:
            raise ClientClosed()
        return data

    # ---- through TLS when it is on ----

    def flush_tls(self):
        data = self.outgoing.read()
        if data:
            self.send_raw(data)

    def send(self, data):
        if self.tls is None:
            self.send_raw(data)
            return
        self.tls.write(data)
        self.flush_tls()

    def receive(self):
        if self.tls is None:
            data = self.recv_raw()
            self.peer.record("plain", data)
            return data
        while True:
            try:
                data = self.tls.read(65536)
            except ssl.SSLWantReadError:
                self.flush_tls()
                self.incoming.write(self.recv_raw())
                continue
            except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
                raise ClientClosed()
            if not data:
                raise ClientClosed()
            self.peer.record("secure", data)
            return data

    def handshake(self):
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = self.peer.context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        # Bytes already read belong to the TLS stream now.
        self.incoming.write(self.unread)
        self.unread = b""
        while True:
            try:
                self.tls.do_handshake()
                self.flush_tls()
                return
            except ssl.SSLWantReadError:
                self.flush_tls()
                self.incoming.write(self.recv_raw())
            except ssl.SSLError:
                self.flush_tls() # the alert that says why
                raise

    def read_line(self):
        while b"\n" not in self.unread:
            self.unread += self.receive()
        line, self.unread = self.unread.split(b"\n", 1)
        return line + b"\n"

    def drain(self):
        try:
            while True:
                self.receive()
        except (ClientClosed, OSError, ssl.SSLError):
            pass

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Peer:
    def __init__(self, args):
        self.folder = args.folder
        self.byte_by_byte = args.byte_by_byte
        with open(args.script, encoding="utf-8") as f:
            self.script = json.load(f)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(args.cert, args.key)
        if args.tls_version:
            version = TLS_VERSIONS[args.tls_version]
            if version < ssl.TLSVersion.TLSv1_2:
                self.context.set_ciphers("DEFAULT:@SECLEVEL=0")
            self.context.minimum_version = version
            self.context.maximum_version = version
        self.listener = socket.create_server((args.host, args.port))
        self.mismatches = []
        write_file(os.path.join(self.folder, "port"), b"%d\n" % self.listener.getsockname()[1])

    def record(self, name, data):
        with open(os.path.join(self.folder, name), "ab") as f:
            f.write(data)

    def mismatch(self, text):
        self.mismatches.append(text)
        write_file(os.path.join(self.folder, "mismatches"),
                   "".join(m + "\n" for m in self.mismatches).encode("utf-8", "backslashreplace"))

    def accept(self):
        sock, _ = self.listener.accept()
        if self.byte_by_byte:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return Connection(sock, self)

    def expect(self, conn, text):
        line = conn.read_line()
        wanted = text.encode("utf-8", "surrogateescape") + b"\r\n"
        if line != wanted:
            self.mismatch("expected %r, got %r" % (wanted, line))

    def expect_body(self, conn):
        while conn.read_line() != b".\r\n":
            pass

    def run_step(self, conn, step):
        kind, _, argument = step.partition(":")
        argument = argument[1:] if argument.startswith(" ") else argument
        if kind == "S":
            conn.send(argument.encode("utf-8", "surrogateescape") + b"\r\n")
        elif kind == "R":
            conn.send(argument.encode("utf-8", "surrogateescape"))
        elif kind == "C":
            self.expect(conn, argument)
        elif kind == "D":
            self.expect_body(conn)
        elif kind == "W":
            time.sleep(int(argument) / 1000)
        elif kind == "T":
            conn.handshake()
        elif kind == "E":
            try:
                while True:
                    conn.send(conn.receive())
            except ClientClosed:
                conn.closed = True
        else:
            raise ValueError("unknown step " + step)

    def run(self):
        conn = None
        for step in self.script:
            if conn is None:
                conn = self.accept()
            if step == "X":
                conn.close()
                conn = None
                continue
            try:
                self.run_step(conn, step)
            except (ClientClosed, OSError, ssl.SSLError) as error:
                self.mismatch("step %r: %s" % (step, error.__class__.__name__ + " " + str(error)))
                conn.closed = True
            if conn.closed:
                conn.close()
                conn = None
        write_file(os.path.join(self.folder, "finished"), b"")
        if conn:
            conn.drain()
            conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--byte-by-byte", action="store_true")
    parser.add_argument("--tls-version", choices=sorted(TLS_VERSIONS))
    Peer(parser.parse_args()).run()


if __name__ == "__main__":
    main()
