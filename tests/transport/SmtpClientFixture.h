#pragma once
// What the SMTP client's tests share: scripts of the dialogue and a fixture with a
// client that records its events, against the scripted server.
#include "platform/Clock.h"
#include "tests/support/MailReader.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/WorkingFolder.h"
#include "tests/support/Script.h"
#include "transport/smtp/SmtpClient.h"

#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace smtptest {

inline const Script kGreet = {"S: 220 ready", "C: HELO me", "S: 250 hello"};
inline const Script kEnvelope = {"C: RSET",
                          "S: 250 reset",
                          "C: MAIL FROM:<ann@client.test>",
                          "S: 250 sender ok",
                          "C: RCPT TO:<bob@client.test>",
                          "S: 250 ok",
                          "C: RCPT TO:<carl@client.test>",
                          "S: 250 ok"};
inline const Script kData = {"C: DATA", "S: 354 go ahead", "D", "S: 250 queued"};
inline const Script kQuit = {"C: QUIT", "S: 221 bye"};

// What the client must have sent for a script: every "C:" line with its CR LF. A mail
// body ("D") is left open: what comes before it is a prefix, what follows a suffix.
inline std::pair<std::string, std::string> ExpectedClientBytes(const Script& script)
{
    std::string before;
    std::string after;
    bool body = false;
    for (const std::string& step : script) {
        if (step == "D")
            body = true;
        else if (step.rfind("C: ", 0) == 0)
            (body ? after : before) += step.substr(3) + "\r\n";
    }
    return {before, body ? after : std::string("\x01")};
}

inline std::string TypeLine(const std::string& lead, size_t blanks, const std::string& parameter)
{
    return lead + std::string(blanks, ' ') + parameter + "\r\n";
}

inline const std::string kBoundary = "====================54535" "09:05:42" "====";

class SmtpClientTest : public WorkingFolderTest {
protected:
    SmtpClientTest()
    {
        platform::SetNowForTesting(QDateTime(QDate(2026, 3, 4), QTime(9, 5, 42)));
        platform::SetRegionalForTesting(QLocale::c());
        client.Host = "127.0.0.1";
        client.TimeOut = 10000;
        client.UserID = "me";
        TPostMessage& m = client.PostMessage;
        m.FromAddress = "ann@client.test";
        m.ToAddress = {"bob@client.test", "Carl <carl@client.test>"};
        m.Body = {"hi"};
        client.OnConnect = [this](TSmtpClient&) { log.push_back("Connect"); };
        client.OnSendStart = [this](TSmtpClient&) { log.push_back("SendStart"); };
        client.OnSuccess = [this](TSmtpClient&) { log.push_back("Success"); };
        client.OnFailure = [this](TSmtpClient&) { log.push_back("Failure"); };
        client.OnRecipientNotFound = [this](const std::string& entry) { log.push_back("RecipientNotFound " + entry); };
        client.OnEncodeStart = [this](const std::string& path) { log.push_back("EncodeStart " + path); };
        client.OnEncodeEnd = [this](const std::string& path) { log.push_back("EncodeEnd " + path); };
        client.OnAttachmentNotFound = [this](const std::string& path) { log.push_back("AttachmentNotFound " + path); };
    }

    void Serve(const Script& script, ScriptedServerOptions options = {})
    {
        server = std::make_unique<ScriptedServer>(script, options);
        client.Port = server->Port();
    }

    // Drops the connection and returns every byte the client sent. A script that ends
    // in "X" has closed the connection itself and received everything by then.
    // A client that leaves while the server still sends makes that send fail once.
    std::string AllSent(bool serverClosed = false, bool clientLeftEarly = false)
    {
        EXPECT_TRUE(server->WaitFinished());
        client.Abort();
        if (!serverClosed) {
            EXPECT_TRUE(server->WaitClientClosed());
        }
        std::vector<std::string> mismatches = server->Mismatches();
        if (clientLeftEarly)
            std::erase(mismatches, "the client went away while the server sent");
        EXPECT_EQ(mismatches, std::vector<std::string>{});
        return server->Received();
    }

    void PutFolder(const std::string& name) const { std::filesystem::create_directories(Folder() / name); }

    std::vector<std::string> log;
    std::unique_ptr<ScriptedServer> server; // outlives the client's connection
    TSmtpClient client;
};

} // namespace smtptest
