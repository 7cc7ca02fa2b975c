/*
 * Hands message bytes to a Python script and returns its view of them as JSON, from which the text
 * helpers pick strings and lines. The remaining functions work on plain bytes: one looks for a
 * line unfit for 7-bit mail, the others make repeatable test data and its digest. No state is kept
 * between calls except the file written into the scratch folder.
 */
#include "tests/support/MailReader.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QProcess>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

QJsonObject ReadAsMailReader(const std::string& data, const std::filesystem::path& scratchFolder)
{
    const auto path = scratchFolder / "checked.eml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the script starts. Binary mode leaves CR LF as it is.
    std::ofstream(path, std::ios::binary) << data;
    QProcess checker;
    checker.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(VP_MAIL_READER_SCRIPT), QString::fromStdString(path.string())});
    EXPECT_TRUE(checker.waitForFinished(60000));
    EXPECT_EQ(checker.exitCode(), 0) << checker.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(checker.readAllStandardOutput()).object();
}

std::string JsonText(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString().toStdString();
}

std::vector<std::string> TextLines(const QJsonObject& seen)
{
    std::string text;
    for (const char c : JsonText(seen, "text"))
        if (c != '\r')
            text += c;
    const size_t first = text.find_first_not_of('\n');
    // "\n\na\n\nb\n" has first 2 and last 5, so 4 characters stay: "a\n\nb", giving the lines "a",
    // "" and "b". Text without content gives one empty line, not an empty list.
    text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of('\n') + 1 - first);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

std::string FirstLineBeyond7BitOr76(const std::string& data)
{
    size_t start = 0;
    for (size_t end; start < data.size(); start = end + 2) {
        end = data.find("\r\n", start);
        if (end == std::string::npos)
            end = data.size();
        const std::string line = data.substr(start, end - start);
        const bool multipartType = line.rfind("Content-Type: multipart/", 0) == 0;
        // Where char is signed, a byte such as 0xC3 is negative, and without the cast it would
        // never reach 0x80.
        const bool eightBit =
            std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if ((line.size() > 76 && !multipartType) || eightBit)
            return line;
    }
    return {};
}

std::string RandomBytes(size_t count, unsigned seed)
{
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every run.
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

std::string Sha256(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}
