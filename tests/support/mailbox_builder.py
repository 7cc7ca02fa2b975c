#!/usr/bin/python3
"""Fills a Maildir with messages as a real mailer builds them (Python's email package)
and writes beside it what each message should look like once fetched and stored.

Kinds, built in the order given:
  plain      8-bit Latin-1 text, lines that begin with "." (the server dot-stuffs them)
  multipart  a text part and two base64 attachments: photo.jpg (20 KB) and random.bin (5 MB)
  base64     a single-part message whose whole body is base64 text, without a name
  uuencode   a text part and an x-uuencode attachment
  names      attachments named in RFC 2231 (one of them continued over three lines) and
             in an RFC 2047 encoded word
  bulk:N:B   N plain messages of about B bytes each
  large:M    one message with an attachment of M MB

Random bytes come from a generator seeded per message, so a run is reproducible.
Each attachment's bytes are written to ATTACHED/<message>_<attachment>.bin.

The manifest (JSON) lists the messages in the order built, oldest first (each message is
dated a day after the one before). Texts in it are bytes, each byte given as the
character of the same number (Latin-1), since headers and bodies need not be UTF-8:
  subject, from  the header values as written
  shownSubject, shownFrom  the same decoded from RFC 2047 words as a reader shows them
                 (UTF-8)
  date           the Date header as written
  text           the text lines of the body as a POP3 client stores them: the whole
                 body of a plain single-part message, the first part of a multipart one
                 (every line up to its boundary line), the decoded lines of a single-part
                 base64 body
  attachments    per attachment file: name (the file name a mail reader shows, UTF-8),
                 size, sha256 and copy (the path of the bytes attached)
  notes          how many note lines ("File ... extracted") follow the text lines

Usage: mailbox_builder.py --maildir DIR --attached DIR --manifest FILE KIND...
"""
import argparse
import binascii
import datetime
import email.utils
import hashlib
import json
import mailbox
import os
import random
from email import policy
from email.header import Header, decode_header, make_header
from email.message import EmailMessage

FIRST_DATE = datetime.datetime(2024, 3, 1, 9, 30, 15, tzinfo=datetime.timezone(datetime.timedelta(hours=1)))
RECIPIENT = "Pat Receiver <pat@receiver.test>"
# Header lines set raw (an RFC 2047 name as older mailers write it) stay as written.
POLICY = policy.default.clone(refold_source="none")


class Builder:
    def __init__(self, maildir, attached):
        self.maildir = mailbox.Maildir(maildir, create=True)
        self.attached = attached
        self.entries = []

    def new_message(self, subject, sender):
        number = len(self.entries) + 1
        message = EmailMessage(policy=POLICY)
        message["From"] = sender
        message["To"] = RECIPIENT
        message["Subject"] = subject
        message["Date"] = email.utils.format_datetime(FIRST_DATE + datetime.timedelta(days=number - 1))
        message["Message-ID"] = "<m%d.%s@sender.test>" % (number, subject.split()[0].lower())
        return message, random.Random(number)

    def keep(self, data, number, index):
        path = os.path.join(self.attached, "%d_%d.bin" % (number, index))
        with open(path, "wb") as f:
            f.write(data)
        return path

    def add(self, message, attachments, text=None):
        """attachments: (name shown, bytes) in message order. text: the stored text
        lines when they are not the message's own (a single-part base64 body)."""
        raw = message.as_bytes()
        self.maildir.add(raw)
        number = len(self.entries) + 1
        files = []
        for index, (name, data) in enumerate(attachments, 1):
            files.append({"name": latin1(name.encode("utf-8")), "size": len(data),
                          "sha256": hashlib.sha256(data).hexdigest(),
                          "copy": self.keep(data, number, index)})
        self.entries.append({
            "subject": latin1(header_value(raw, b"Subject")),
            "from": latin1(header_value(raw, b"From")),
            "shownSubject": latin1(shown(header_value(raw, b"Subject")).encode("utf-8")),
            "shownFrom": latin1(shown(header_value(raw, b"From")).encode("utf-8")),
            "date": latin1(header_value(raw, b"Date")),
            "text": [latin1(line) for line in (text if text is not None else stored_text_lines(raw))],
            "attachments": files,
            # A single-part body becomes the text itself; every attachment part of a
            # multipart message leaves a note line in the text.
            "notes": 0 if text is not None else len(files),
        })


def latin1(data):
    return data.decode("latin-1")


def shown(value):
    """A header value with its RFC 2047 words decoded."""
    return str(make_header(decode_header(latin1(value))))


def header_value(raw, name):
    """A header field's value as written, after the colon and its blank (one line)."""
    start = b"\n" + name + b": "
    header = b"\n" + raw.partition(b"\n\n")[0] + b"\n"
    at = header.index(start) + len(start)
    return header[at:header.index(b"\n", at)]


def stored_text_lines(raw):
    """The text lines of a message as they stand in its bytes: the body of a single-part
    message, or the first part of a multipart one up to its boundary line."""
    header, _, body = raw.partition(b"\n\n")
    lines = body.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    boundary = boundary_of(header)
    if boundary is None:
        return lines
    delimiter = b"--" + boundary
    start = lines.index(delimiter) + 1
    start = lines.index(b"", start) + 1  # past the first part's header
    end = next(i for i in range(start, len(lines)) if lines[i].startswith(delimiter))
    return lines[start:end]


def boundary_of(header):
    marker = b'boundary="'
    at = header.find(marker)
    if at < 0:
        return None
    at += len(marker)
    return header[at:header.index(b'"', at)]


def build_plain(builder):
    message, _ = builder.new_message("Plain text with dots", "Ann Sender <ann@sender.test>")
    text = ("Hello Pat,\n\nthe caf\xe9 opens at nine.\n.a line that begins with a dot\n"
            "..two dots\n.\nThe end.\n")
    message.set_content(text, charset="iso-8859-1", cte="8bit")
    builder.add(message, [])


def build_multipart(builder):
    message, rng = builder.new_message("Holiday photos", "Bob Traveller <bob@sender.test>")
    message.set_content("Two files attached: a photo and the raw data.\n")
    files = [("photo.jpg", rng.randbytes(20 * 1024)), ("random.bin", rng.randbytes(5 * 1024 * 1024))]
    for name, data in files:
        message.add_attachment(data, maintype="application", subtype="octet-stream", filename=name)
    builder.add(message, files)


def build_base64(builder):
    message, _ = builder.new_message("Encoded body", "Cleo Encoder <cleo@sender.test>")
    decoded = b"This whole body travels in base64.\r\nSecond line.\r\n"
    message.set_content(decoded, maintype="text", subtype="plain", cte="base64")
    builder.add(message, [("text.tmp", decoded)], text=decoded.splitlines())


def uuencode(name, data):
    lines = [b"begin 644 " + name.encode("ascii")]
    lines += [binascii.b2a_uu(data[i:i + 45], backtick=True).rstrip(b"\n") for i in range(0, len(data), 45)]
    lines += [b"`", b"end"]
    return b"\n".join(lines) + b"\n"


def build_uuencode(builder):
    message, rng = builder.new_message("Drawing uuencoded", "Dan Oldschool <dan@sender.test>")
    message.set_content("The drawing comes uuencoded.\n")
    data = rng.randbytes(3000)
    part = EmailMessage(policy=POLICY)
    part["Content-Type"] = 'application/octet-stream; name="drawing.png"'
    part["Content-Transfer-Encoding"] = "x-uuencode"
    part["Content-Disposition"] = 'attachment; filename="drawing.png"'
    part.set_payload(uuencode("drawing.png", data).decode("ascii"))
    message.make_mixed()
    message.attach(part)
    assert part.get_payload(decode=True) == data
    builder.add(message, [("drawing.png", data)])


def build_names(builder):
    message, rng = builder.new_message("Files with foreign names", "Eva M\u00fcller <eva@sender.test>")
    message.set_content("Three files with names beyond ASCII.\n")
    short = "\u00e9t\u00e9.pdf"
    long = "\u00c5ngstr\u00f6m r\u00e9sum\u00e9 f\u00fcr Zo\u00eb \u2013 quarterly report of the northern region 2024.txt"
    encoded_word = "\u00dcbersicht M\u00e4rz.xlsx"
    files = [(short, rng.randbytes(1500)), (long, rng.randbytes(2500)), (encoded_word, rng.randbytes(3500))]
    for name, data in files[:2]:  # RFC 2231: the package writes filename*= (continued when long)
        message.add_attachment(data, maintype="application", subtype="octet-stream", filename=name)
    # RFC 2047 in Content-Type's name, as older mailers write it, and no filename.
    message.add_attachment(files[2][1], maintype="application", subtype="octet-stream", disposition="attachment")
    last = message.get_payload()[-1]
    del last["Content-Type"]
    last.set_raw("Content-Type", 'application/octet-stream;\n name="%s"' % Header(encoded_word, "utf-8").encode())
    builder.add(message, files)


def build_bulk(builder, count, size):
    line = "All work and no play makes a benchmark message. " * 2
    for k in range(count):
        message, _ = builder.new_message("Bulk message %d" % (k + 1), "Bulk Sender <bulk@sender.test>")
        message.set_content((line.rstrip() + "\n") * max(1, size // len(line)))
        builder.add(message, [])


def build_large(builder, megabytes):
    message, rng = builder.new_message("Large attachment", "Fay Archiver <fay@sender.test>")
    message.set_content("One large file attached.\n")
    data = rng.randbytes(megabytes * 1024 * 1024)
    message.add_attachment(data, maintype="application", subtype="octet-stream", filename="archive.bin")
    builder.add(message, [("archive.bin", data)])


KINDS = {"plain": build_plain, "multipart": build_multipart, "base64": build_base64,
         "uuencode": build_uuencode, "names": build_names}


def build(builder, kind):
    name, *numbers = kind.split(":")
    if name == "bulk":
        build_bulk(builder, int(numbers[0]), int(numbers[1]))
    elif name == "large":
        build_large(builder, int(numbers[0]))
    else:
        KINDS[name](builder)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--maildir", required=True)
    parser.add_argument("--attached", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("kinds", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.attached, exist_ok=True)
    builder = Builder(args.maildir, args.attached)
    for kind in args.kinds:
        build(builder, kind)
    with open(args.manifest, "w", encoding="ascii") as f:
        json.dump({"messages": builder.entries}, f, indent=1)


if __name__ == "__main__":
    main()
