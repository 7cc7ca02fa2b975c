#pragma once
// Reading stored messages as a mail reader would: Python's email package parses the
// bytes and answers with JSON: the headers decoded ("from", "to", "cc", "subject"), the
// sender ("fromName", "fromAddress"), the text part decoded from its transfer encoding
// and charset ("text", with "textCharset" and "textEncoding" as declared), the
// attachments ("filename", "name", "size", "sha256") and every defect found.
#include <QJsonObject>
#include <filesystem>
#include <string>

QJsonObject ReadAsMailReader(const std::string& data, const std::filesystem::path& scratchFolder);
// A text member of the reader's answer.
std::string JsonText(const QJsonObject& object, const char* key);

std::string RandomBytes(size_t count, unsigned seed);
std::string Sha256(const std::string& bytes);
