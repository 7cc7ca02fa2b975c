#!/usr/bin/python3
"""A fast SMTP submission sink for the TLS benchmark: STARTTLS (RFC 3207) before
anything else, then AUTH PLAIN or LOGIN (any credentials), then the envelope and the
data, which it reads in large pieces and throws away. One connection at a time, on
loopback; the Python SMTP servers read a message line by line, far slower than the
clients under test. Writes the bound port to PORT_FILE once it listens.

Usage: submission_sink.py --cert CERT --key KEY --port-file PORT_FILE [--host 127.0.0.1]
"""
import argparse
import os
import socket
import ssl

END_OF_DATA = b"\r\n.\r\n"


class Session:
    def __init__(self, sock, context):
        self.sock = sock
        self.context = context
        self.unread = b""
        self.secure = False

    def send(self, text):
        self.sock.sendall(text.encode("ascii") + b"\r\n")

    def line(self):
        while b"\n" not in self.unread:
            data = self.sock.recv(1 << 16)
            if not data:
                raise EOFError()
            self.unread += data
        line, self.unread = self.unread.split(b"\n", 1)
        return line.rstrip(b"\r")

    def swallow_data(self):
        """Reads up to and including the line "." without keeping the message."""
        tail = b"\r\n" + self.unread
        buffer = bytearray(1 << 20)
        view = memoryview(buffer)
        while True:
            at = tail.find(END_OF_DATA)
            if at >= 0:
                self.unread = tail[at + len(END_OF_DATA):]
                return
            tail = tail[-(len(END_OF_DATA) - 1):]
            count = self.sock.recv_into(view)
            if count == 0:
                raise EOFError()
            tail += bytes(view[:count])

    def authenticate(self, words):
        """Any credentials pass; what is asked for is the mechanism's next response."""
        mechanism, initial = (words + [b"", b""])[:2]
        prompts = []
        if mechanism.upper() == b"LOGIN":
            prompts = ["334 UGFzc3dvcmQ6"] if initial else ["334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6"]
        elif not initial:
            prompts = ["334 "]
        for prompt in prompts:
            self.send(prompt)
            self.line()
        self.send("235 2.7.0 accepted")

    def run(self):
        self.send("220 sink.test ESMTP")
        while True:
            line = self.line()
            verb = line.split(b" ", 1)[0].upper()
            if verb == b"EHLO":
                self.send("250-sink.test")
                self.send("250 AUTH PLAIN LOGIN" if self.secure else "250 STARTTLS")
            elif verb == b"STARTTLS" and not self.secure:
                self.send("220 go ahead")
                self.unread = b""
                self.sock = self.context.wrap_socket(self.sock, server_side=True)
                self.secure = True
            elif not self.secure:
                self.send("530 5.7.0 STARTTLS first")
            elif verb == b"AUTH":
                self.authenticate(line.split(b" ")[1:])
            elif verb in (b"MAIL", b"RCPT", b"RSET", b"NOOP"):
                self.send("250 OK")
            elif verb == b"DATA":
                self.send("354 go ahead")
                self.swallow_data()
                self.send("250 OK discarded")
            elif verb == b"QUIT":
                self.send("221 bye")
                return
            else:
                self.send("500 unknown command")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    listener = socket.create_server((args.host, 0))
    partial = args.port_file + ".part"
    with open(partial, "w", encoding="ascii") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.replace(partial, args.port_file)
    while True:
        sock, _ = listener.accept()
        try:
            Session(sock, context).run()
        except (EOFError, OSError, ssl.SSLError):
            pass
        finally:
            sock.close()


if __name__ == "__main__":
    main()
