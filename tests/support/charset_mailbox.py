#!/usr/bin/python3
"""Builds messages as a real mailer would (Python's email package), one for each
character set that the incoming mail window reads, and prints them with what a mail
reader shows of them, as JSON on standard output.

Each set's message holds every printable character of the set beyond ASCII, in its
text, in its subject and in its sender's name (the headers as RFC 2047 words in that
set). The text goes quoted-printable, base64 or 8bit in turn, every third message as
the first part of a multipart message with an attachment. Two more messages name a
set nobody knows and carry a broken UTF-8 sequence.

Output: {"messages": [...]}, each with
  name          the set (or what the message shows)
  raw           the message's bytes, CR LF line ends
  shownFrom, shownSubject, shownText (lines)   what a reader shows (UTF-8), the text
                followed by the note on the attachment that a POP3 client leaves
  storedText    the text lines as a POP3 client stores them, bytes as they came
Byte strings are given as the characters of the same numbers (Latin-1).
"""
import json
import os
import sys
import unicodedata
from email import policy
from email.header import Header, decode_header, make_header
from email.message import EmailMessage
from email.utils import formataddr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mailbox_builder import header_value, stored_text_lines  # noqa: E402

CHARSETS = (["utf-8", "us-ascii"] + ["iso-8859-%d" % n for n in range(1, 17) if n != 12]
            + ["windows-%d" % n for n in range(1250, 1259)] + ["koi8-r"])
ENCODINGS = ["quoted-printable", "base64", "8bit"]
POLICY = policy.SMTP.clone(refold_source="none")
SAMPLE_UTF8 = "caf\u00e9 \u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u4f60\u597d \U0001F600"


def latin1(data):
    return data.decode("latin-1")


def shown(data):
    return str(make_header(decode_header(latin1(data))))


def characters_of(charset):
    """Every printable character of a single-byte set beyond ASCII, in byte order."""
    if charset == "utf-8":
        return SAMPLE_UTF8
    if charset == "us-ascii":
        return ""
    found = []
    for byte in range(0x80, 0x100):
        try:
            c = bytes([byte]).decode(charset)
        except UnicodeDecodeError:
            continue
        if not unicodedata.category(c).startswith(("C", "M", "Z")):
            found.append(c)
    return "".join(found)


def lines_of(text):
    text = text.replace("\r\n", "\n")
    return text[:-1].split("\n") if text.endswith("\n") else text.split("\n")


def entry(name, raw, shown_text, stored):
    return {"name": name, "raw": latin1(raw),
            "shownFrom": latin1(shown(header_value(raw.replace(b"\r\n", b"\n"), b"From")).encode("utf-8")),
            "shownSubject": latin1(shown(header_value(raw.replace(b"\r\n", b"\n"), b"Subject")).encode("utf-8")),
            "shownText": [latin1(line.encode("utf-8")) for line in shown_text],
            "storedText": [latin1(line) for line in stored]}


def charset_message(index, charset):
    chars = characters_of(charset)
    text = "Text in %s:\n" % charset
    for at in range(0, len(chars), 24):
        text += chars[at:at + 24] + "\n"
    text += "The end.\n"
    message = EmailMessage(policy=POLICY)
    # Encoded words in the message's own set, as a mailer of that set writes them.
    message.set_raw("From", formataddr(("Sender " + chars[:6], "sender@charsets.test"), charset=charset))
    message["To"] = "pat@receiver.test"
    message.set_raw("Subject", Header("Subject " + chars[-12:] + " " + charset, charset).encode(linesep="\r\n"))
    message["Date"] = "Mon, 5 Mar 2001 14:%02d:00 +0100" % index
    encoding = ENCODINGS[index % 3]
    message.set_content(text, charset=charset, cte="7bit" if charset == "us-ascii" else encoding)
    if index % 4 == 3:
        message.add_attachment(b"attached bytes", maintype="application", subtype="octet-stream",
                               filename="file.bin")
    raw = message.as_bytes()
    text_part = message if not message.is_multipart() else message.get_payload()[0]
    unix = raw.replace(b"\r\n", b"\n")
    base64_body = not message.is_multipart() and text_part["Content-Transfer-Encoding"] == "base64"
    stored = text_part.get_payload(decode=True).splitlines() if base64_body else stored_text_lines(unix)
    shown_text = lines_of(text_part.get_content())
    if message.is_multipart():
        # A POP3 client keeps the line end before the boundary as an empty text line
        # (in base64 it decodes to nothing), and notes the attachment after the text.
        shown_text += ([] if encoding == "base64" else [""]) + ["", 'File "file.bin" extracted']
    return entry(charset, raw, shown_text, stored)


def raw_message(name, content_type, body):
    header = ("From: Raw Sender <raw@charsets.test>\r\nSubject: %s\r\nDate: Mon, 5 Mar 2001 15:00:00 +0100\r\n"
              "MIME-Version: 1.0\r\nContent-Type: %s\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
              % (name, content_type)).encode("ascii")
    return header + body


def main():
    messages = [charset_message(i, charset) for i, charset in enumerate(CHARSETS)]
    unknown = b"Na\xefve text in no known set.\r\n"
    messages.append(entry("Unknown set", raw_message("Unknown set", "text/plain; charset=x-no-such-set", unknown),
                          ["Na\ufffdve text in no known set."], unknown.splitlines()))
    broken = b"caf\xc3 and \xff here\r\n"
    messages.append(entry("Broken UTF-8", raw_message("Broken UTF-8", "text/plain; charset=utf-8", broken),
                          [broken.decode("utf-8", "replace").rstrip("\r\n")], broken.splitlines()))
    json.dump({"messages": messages}, sys.stdout)


if __name__ == "__main__":
    main()
