#pragma once
// Messages as a real mailer builds them: Python's email package (mailbox_builder.py, run
// by /usr/bin/python3) writes them into a Maildir and tells what each one should look
// like once a POP3 client has fetched and stored it. Texts are bytes, as on the wire.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct BuiltAttachment {
    std::string name;   // the file name a mail reader shows (UTF-8)
    int64_t size = 0;
    std::string sha256; // of the bytes attached
    std::filesystem::path copy; // those bytes, kept beside the Maildir
};

struct BuiltMessage {
    std::string subject; // the header values as written
    std::string from;
    std::string shownSubject; // the same with RFC 2047 words decoded (UTF-8)
    std::string shownFrom;
    std::string date;
    std::vector<std::string> text; // the text lines a POP3 client stores for it
    std::vector<BuiltAttachment> attachments;
    size_t notes = 0; // note lines ("File ... extracted") after the text lines
};

// kinds as mailbox_builder.py takes them: "plain", "multipart", "base64", "uuencode",
// "names", "bulk:N:BYTES", "large:MB". The messages come back in the order built,
// oldest first.
std::vector<BuiltMessage> BuildMailbox(const std::filesystem::path& maildir, const std::filesystem::path& attached,
                                       const std::vector<std::string>& kinds);

// Every kind above but the benchmark ones: the mailbox of the end-to-end tests.
std::vector<std::string> EveryMessageKind();

// The whole content of a file.
std::string ReadFileBytes(const std::filesystem::path& path);
