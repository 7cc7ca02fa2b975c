#pragma once
// Reading stored messages as a mail reader would: Python's email package parses the
// bytes and answers with JSON (headers, text part, attachments with size and SHA-256).
#include <QJsonObject>
#include <filesystem>
#include <string>

QJsonObject ReadAsMailReader(const std::string& data, const std::filesystem::path& scratchFolder);
// A text member of the reader's answer.
std::string JsonText(const QJsonObject& object, const char* key);

std::string RandomBytes(size_t count, unsigned seed);
std::string Sha256(const std::string& bytes);
