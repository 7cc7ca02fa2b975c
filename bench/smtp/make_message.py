#!/usr/bin/python3
"""Builds the comparison message once with Python's email package: a text part and
one base64 part per attachment, written with CR LF line ends for curl and msmtp.

Usage: make_message.py OUT.eml FROM TO SUBJECT BODYFILE ATTACHMENT...
"""
import os
import sys
from email.message import EmailMessage
from email.policy import SMTP


def main():
    out, sender, recipient, subject, body_file, *attachments = sys.argv[1:]
    message = EmailMessage(policy=SMTP)
    message["From"] = sender
    message["To"] = recipient
    message["Subject"] = subject
    with open(body_file, encoding="ascii") as f:
        message.set_content(f.read())
    for path in attachments:
        with open(path, "rb") as f:
            message.add_attachment(f.read(), maintype="application", subtype="octet-stream",
                                   filename=os.path.basename(path))
    with open(out, "wb") as f:
        f.write(message.as_bytes())


if __name__ == "__main__":
    main()
