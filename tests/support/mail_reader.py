#!/usr/bin/python3
"""Parses one stored message with Python's email package (policy default) and prints
what a mail reader would see, as JSON: the main headers decoded (RFC 2047), the sender's
display name and address, the text decoded from its transfer encoding and its declared
charset, each attachment's file name (RFC 2231 or RFC 2047 decoded), size and SHA-256,
and every defect the parser found in the message, its parts and their header fields.

Usage: mail_reader.py MESSAGE.eml
"""
import hashlib
import json
import sys
from email import policy
from email.parser import BytesParser


def defects_of(part):
    """The part's defects by type, its header fields' as "Name: what is wrong"."""
    found = [type(d).__name__ for d in part.defects]
    for name, value in part.items():
        found += [name + ": " + str(d) for d in getattr(value, "defects", ())]
    return found


def text_of(part):
    if part.get_content_maintype() == "text":
        return part.get_content()
    return part.get_payload(decode=True).decode("latin-1")


def sender_of(message):
    header = message["From"]
    addresses = getattr(header, "addresses", ()) if header is not None else ()
    if not addresses:
        return None, None
    return addresses[0].display_name, addresses[0].addr_spec


def header_text(message, name):
    value = message[name]
    return None if value is None else str(value)


def main():
    with open(sys.argv[1], "rb") as f:
        message = BytesParser(policy=policy.default).parse(f)
    defects = []
    text = None
    text_part = None
    attachments = []
    for part in message.walk():
        defects += defects_of(part)
        if part.is_multipart():
            continue
        if part.get_filename() is None and text is None:
            text = text_of(part)
            text_part = part
            continue
        payload = part.get_payload(decode=True)
        attachments.append({"filename": part.get_filename(),
                            "name": part.get_param("name"),
                            "size": len(payload),
                            "sha256": hashlib.sha256(payload).hexdigest()})
    from_name, from_address = sender_of(message)
    print(json.dumps({
        "from": header_text(message, "From"), "to": header_text(message, "To"),
        "cc": header_text(message, "CC"), "subject": header_text(message, "Subject"),
        "fromName": from_name, "fromAddress": from_address,
        "multipart": message.is_multipart(),
        "contentType": message.get_content_type(),
        "text": text,
        "textCharset": None if text_part is None else text_part.get_content_charset(),
        "textEncoding": None if text_part is None else text_part.get("Content-Transfer-Encoding"),
        "attachments": attachments, "defects": defects,
    }))


if __name__ == "__main__":
    main()
