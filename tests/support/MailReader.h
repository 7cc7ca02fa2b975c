#pragma once
// Reading stored messages as a mail reader would: Python's email package parses the
// bytes and answers with JSON: the headers decoded ("from", "to", "cc", "subject"), the
// sender ("fromName", "fromAddress"), the text part decoded from its transfer encoding
// and charset ("text", with "textCharset" and "textEncoding" as declared), the
// attachments ("filename", "name", "size", "sha256") and every defect found ("defects":
// a message's or part's by type name, a header field's as "Field: what is wrong").
#include <QJsonObject>
#include <filesystem>
#include <string>
#include <vector>

QJsonObject ReadAsMailReader(const std::string& data, const std::filesystem::path& scratchFolder);
// A text member of the reader's answer.
std::string JsonText(const QJsonObject& object, const char* key);
// The reader's text as lines: line ends of either kind, none before the first line or
// after the last (those belong to the message's layout, not to its text).
std::vector<std::string> TextLines(const QJsonObject& seen);
// The first line of a message that breaks a rule for 7-bit mail, "" when every byte is
// below 128 and every line at most 76 characters long (RFC 2047 section 2, RFC 2045
// section 6.7). The multipart type line, whose boundary stands in column 50 whatever
// its length, is the layout's own and is not counted.
std::string FirstLineBeyond7BitOr76(const std::string& data);

std::string RandomBytes(size_t count, unsigned seed);
std::string Sha256(const std::string& bytes);
