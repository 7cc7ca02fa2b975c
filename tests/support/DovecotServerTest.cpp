// The POP3 test peer itself: Dovecot serves the mailbox that the mailer built, and
// another mail program (Python's poplib and email packages) reads back every message
// and every attachment as the builder says it should.
#include "tests/support/DovecotServer.h"
#include "tests/support/TestCertificates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct Reading {
    int exitCode;
    std::string errors;
    QJsonArray messages;
};

Reading RunPoplib(uint16_t port = DovecotServer::kPort, const QStringList& options = {})
{
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral(VP_POP3_READER_SCRIPT), QString::number(port),
                             QLatin1String(DovecotServer::kUser), QLatin1String(DovecotServer::kPassword)} +
                     options);
    EXPECT_TRUE(reader.waitForFinished(60000));
    return {reader.exitCode(), reader.readAllStandardError().toStdString(),
            QJsonDocument::fromJson(reader.readAllStandardOutput()).object().value(QLatin1String("messages")).toArray()};
}

QJsonArray ReadWithPoplib()
{
    const Reading reading = RunPoplib();
    EXPECT_EQ(reading.exitCode, 0) << reading.errors;
    return reading.messages;
}

std::string Text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString().toStdString();
}

} // namespace

TEST(DovecotServerTest, ServesTheBuiltMailboxToAnotherMailProgram)
{
    DovecotServer server;
    const std::vector<BuiltMessage> built = server.Fill(EveryMessageKind());
    const QJsonArray seen = ReadWithPoplib();
    ASSERT_EQ(seen.size(), static_cast<qsizetype>(built.size())) << server.Log();
    for (size_t i = 0; i < built.size(); ++i) {
        const QJsonObject message = seen[static_cast<qsizetype>(i)].toObject();
        EXPECT_EQ(Text(message, "subject"), built[i].subject);
        std::vector<BuiltAttachment> files;
        for (const BuiltAttachment& file : built[i].attachments)
            if (file.name != "text.tmp") // a single-part base64 body: our client's file, no attachment
                files.push_back(file);
        const QJsonArray parts = message.value(QLatin1String("attachments")).toArray();
        ASSERT_EQ(parts.size(), static_cast<qsizetype>(files.size())) << built[i].subject;
        for (size_t k = 0; k < files.size(); ++k) {
            const QJsonObject part = parts[static_cast<qsizetype>(k)].toObject();
            EXPECT_EQ(part.value(QLatin1String("name")).toString().toUtf8().toStdString(), files[k].name);
            EXPECT_EQ(part.value(QLatin1String("size")).toInteger(), files[k].size);
            EXPECT_EQ(Text(part, "sha256"), files[k].sha256);
            EXPECT_EQ(std::filesystem::file_size(files[k].copy), static_cast<uintmax_t>(files[k].size));
        }
    }
    EXPECT_EQ(server.SubjectsOnServer().size(), built.size()) << "reading must leave the mailbox as it was";
}

TEST(DovecotServerTest, RefillReplacesTheMailbox)
{
    DovecotServer server;
    server.Fill({"multipart", "plain"});
    EXPECT_EQ(server.Fill({"bulk:3:1000"}).size(), 3u);
    EXPECT_EQ(server.SubjectsOnServer(),
              (std::vector<std::string>{"Bulk message 1", "Bulk message 2", "Bulk message 3"}));
    EXPECT_EQ(ReadWithPoplib().size(), 3);
}

// The TLS rig itself: the mailbox is served inside TLS only, a password in clear is
// refused (Dovecot would accept it from a client on its own address).
TEST(DovecotServerTest, WithTlsServesOnlyInsideTls)
{
    TestCertificates certificates;
    certificates.TrustOnlyTestCa();
    const auto certificate = certificates.MakeServer("dovecot", {"mail.postvane.test"});
    DovecotServer server(DovecotServer::kPort, DovecotTls{.address = "127.0.0.2", .certificate = certificate.certificate,
                                                          .key = certificate.key, .tlsPort = 995});
    server.Fill({"plain", "multipart"});
    const QStringList host{QStringLiteral("--host"), QStringLiteral("mail.postvane.test")};

    const Reading implicit = RunPoplib(995, host + QStringList{QStringLiteral("--tls"), QStringLiteral("implicit")});
    const Reading stls = RunPoplib(110, host + QStringList{QStringLiteral("--tls"), QStringLiteral("stls")});
    const Reading plain = RunPoplib(110, host);

    EXPECT_EQ(implicit.exitCode, 0) << implicit.errors;
    EXPECT_EQ(implicit.messages.size(), 2);
    EXPECT_EQ(stls.exitCode, 0) << stls.errors;
    EXPECT_EQ(stls.messages.size(), 2);
    EXPECT_NE(plain.exitCode, 0);
    EXPECT_NE(plain.errors.find("Plaintext authentication disallowed"), std::string::npos) << plain.errors;
}
