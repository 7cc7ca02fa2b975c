#!/usr/bin/python3
"""Reads a whole POP3 mailbox as another mail program would (Python's poplib and email
packages) and prints, as JSON, each message's subject and attachments (the name a
reader shows, size, SHA-256). Leaves the mailbox as it was.

With --tls implicit (POP3S) or stls (RFC 2595) it logs in only inside TLS, trusting
the system's CA store as OpenSSL finds it (SSL_CERT_FILE).

Usage: pop3_reader.py PORT USER PASSWORD [--host HOST] [--tls implicit|stls]
"""
import argparse
import hashlib
import json
import poplib
import ssl
from email import policy
from email.parser import BytesParser


def connect(args):
    if args.tls == "implicit":
        return poplib.POP3_SSL(args.host, args.port, timeout=30, context=ssl.create_default_context())
    server = poplib.POP3(args.host, args.port, timeout=30)
    if args.tls == "stls":
        server.stls(context=ssl.create_default_context())
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("user")
    parser.add_argument("password")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--tls", choices=["implicit", "stls"])
    args = parser.parse_args()
    server = connect(args)
    server.user(args.user)
    server.pass_(args.password)
    count, _ = server.stat()
    messages = []
    for number in range(1, count + 1):
        _, lines, _ = server.retr(number)
        message = BytesParser(policy=policy.default).parsebytes(b"\r\n".join(lines) + b"\r\n")
        attachments = []
        for part in message.iter_attachments():
            data = part.get_payload(decode=True)
            attachments.append({"name": part.get_filename(), "size": len(data),
                                "sha256": hashlib.sha256(data).hexdigest()})
        messages.append({"subject": str(message["Subject"]), "attachments": attachments})
    server.quit()
    print(json.dumps({"messages": messages}))


if __name__ == "__main__":
    main()
