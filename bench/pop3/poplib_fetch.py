#!/usr/bin/python3
"""The POP3 benchmark's plain-Python fetcher: the dialogue our mail check has with the
server (TOP n 0, LIST n, RETR n for every message), each message written to a file.

Usage: poplib_fetch.py OUTDIR PORT USER PASSWORD
"""
import os
import poplib
import sys


def main():
    out, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    server = poplib.POP3("127.0.0.1", port, timeout=60)
    server.user(user)
    server.pass_(password)
    count, _ = server.stat()
    for number in range(1, count + 1):
        server.top(number, 0)
        server.list(number)
        _, lines, _ = server.retr(number)
        with open(os.path.join(out, "%d.eml" % number), "wb") as f:
            f.write(b"\r\n".join(lines) + b"\r\n")
    server.quit()


if __name__ == "__main__":
    main()
