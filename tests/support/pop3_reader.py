#!/usr/bin/python3
"""Reads a whole POP3 mailbox as another mail program would (Python's poplib and email
packages) and prints, as JSON, each message's subject and attachments (the name a
reader shows, size, SHA-256). Leaves the mailbox as it was.

Usage: pop3_reader.py PORT USER PASSWORD
"""
import hashlib
import json
import poplib
import sys
from email import policy
from email.parser import BytesParser


def main():
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    server = poplib.POP3("127.0.0.1", port, timeout=30)
    server.user(user)
    server.pass_(password)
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
