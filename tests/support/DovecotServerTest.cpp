// The POP3 test peer itself: Dovecot serves the mailbox that the mailer built, and
// another mail program (Python's poplib and email packages) reads back every message
// and every attachment as the builder says it should.
#include "tests/support/DovecotServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// The script gets port, user and password as arguments and answers on standard output. Output that
// isn't JSON becomes an empty array here, so the callers' size checks are what catch it.
QJsonArray ReadWithPoplib()
{
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VP_POP3_READER_SCRIPT), QString::number(DovecotServer::kPort),
                  QLatin1String(DovecotServer::kUser), QLatin1String(DovecotServer::kPassword)});
    // False after 60 seconds, and also when the process could not start. EXPECT rather than
    // ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(reader.waitForFinished(60000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).object().value(QLatin1String("messages")).toArray();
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
    // ASSERT, since the loop below uses the indexes of built to reach into seen.
    ASSERT_EQ(seen.size(), static_cast<qsizetype>(built.size())) << server.Log();
    for (size_t i = 0; i < built.size(); ++i) {
        const QJsonObject message = seen[static_cast<qsizetype>(i)].toObject();
        EXPECT_EQ(Text(message, "subject"), built[i].subject);
        // The attachments another program should see, in the builder's order, so that index k
        // means the same file in files and parts.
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
            // The copy on disk must agree with the manifest too, as other checks may compare
            // against its bytes.
            EXPECT_EQ(std::filesystem::file_size(files[k].copy), static_cast<uintmax_t>(files[k].size));
        }
    }
    EXPECT_EQ(server.SubjectsOnServer().size(), built.size()) << "reading must leave the mailbox as it was";
}

TEST(DovecotServerTest, RefillReplacesTheMailbox)
{
    DovecotServer server;
    server.Fill({"multipart", "plain"});
    // Two kinds were filled in before. Had their messages stayed, the exact list of three subjects
    // below would not match.
    EXPECT_EQ(server.Fill({"bulk:3:1000"}).size(), 3u);
    EXPECT_EQ(server.SubjectsOnServer(),
              (std::vector<std::string>{"Bulk message 1", "Bulk message 2", "Bulk message 3"}));
    EXPECT_EQ(ReadWithPoplib().size(), 3);
}
