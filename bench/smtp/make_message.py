#!/usr/bin/python3
"""Writes the comparison message once, as a mailer lays it out: a text part and one
base64 part per attachment, with CR LF line ends, for curl and msmtp. The parts are
encoded in pieces, so attachments of gigabytes need no more memory than small ones.

Usage: make_message.py OUT.eml FROM TO SUBJECT BODYFILE ATTACHMENT...
"""
import base64
import os
import sys

BOUNDARY = "===============4242424242424242424=="
PIECE = 57 * 16384  # whole 76-character lines per piece


def write_base64(out, path):
    with open(path, "rb") as f:
        while True:
            piece = f.read(PIECE)
            if not piece:
                return
            out.write(base64.encodebytes(piece).replace(b"\n", b"\r\n"))


def main():
    out_path, sender, recipient, subject, body_file, *attachments = sys.argv[1:]
    with open(body_file, encoding="ascii") as f:
        body = f.read().replace("\n", "\r\n").encode("ascii")
    head = ("From: %s\r\nTo: %s\r\nSubject: %s\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"%s\"\r\n\r\n"
            "--%s\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n\r\n") % (sender, recipient, subject, BOUNDARY, BOUNDARY)
    with open(out_path, "wb") as out:
        out.write(head.encode("ascii") + body)
        for path in attachments:
            name = os.path.basename(path)
            out.write(("\r\n--%s\r\nContent-Type: application/octet-stream\r\n"
                       "Content-Transfer-Encoding: base64\r\n"
                       "Content-Disposition: attachment; filename=\"%s\"\r\n\r\n"
                       % (BOUNDARY, name)).encode("ascii"))
            write_base64(out, path)
        out.write(("\r\n--%s--\r\n" % BOUNDARY).encode("ascii"))


if __name__ == "__main__":
    main()
