#!/usr/bin/python3
"""Parses one stored message with Python's email package and prints what a mail
reader would see, as JSON: the main headers, the text, each attachment's file name,
size and SHA-256, and every defect the parser found.

Usage: mail_reader.py MESSAGE.eml
"""
import hashlib
import json
import sys
from email import policy
from email.parser import BytesParser


def main():
    with open(sys.argv[1], "rb") as f:
        message = BytesParser(policy=policy.default).parse(f)
    defects = [type(d).__name__ for d in message.defects]
    text = None
    attachments = []
    for part in message.walk():
        defects += [type(d).__name__ for d in part.defects]
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True)
        if part.get_filename() is None and text is None:
            text = payload.decode("latin-1")
            continue
        attachments.append({"filename": part.get_filename(),
                            "name": part.get_param("name"),
                            "size": len(payload),
                            "sha256": hashlib.sha256(payload).hexdigest()})
    print(json.dumps({
        "from": message["From"], "to": message["To"], "cc": message["CC"],
        "subject": message["Subject"], "multipart": message.is_multipart(),
        "contentType": message.get_content_type(),
        "text": text, "attachments": attachments, "defects": defects,
    }))


if __name__ == "__main__":
    main()
