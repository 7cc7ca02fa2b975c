#include "tests/support/MailReader.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QProcess>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

QJsonObject ReadAsMailReader(const std::string& data, const std::filesystem::path& scratchFolder)
{
    const auto path = scratchFolder / "checked.eml";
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

std::string RandomBytes(size_t count, unsigned seed)
{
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
