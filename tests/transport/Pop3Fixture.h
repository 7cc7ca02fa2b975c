#pragma once
// The POP3 client against the scripted server, in a fresh working folder with the
// store's attachment folder ready, recording its events and level-1 status texts.
#include "tests/support/ScriptedServer.h"
#include "tests/support/WorkingFolder.h"
#include "tests/support/Script.h"
#include "transport/pop3/Pop3Client.h"

#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pop3test {

// Lines joined, each followed by CR LF.
inline std::string Lines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

const Script kLogin = {"S: +OK POP3 ready", "C: USER ann",  "S: +OK",
                       "C: PASS secret",    "S: +OK in",    "C: STAT",
                       "S: +OK 2 320"};
const Script kQuit = {"C: QUIT", "S: +OK bye"};

// A message as the server sends it (RFC 1939 section 3): each line that begins with
// "." gets one more in front.
inline std::string Stuffed(const std::string& message)
{
    std::string wire;
    for (size_t start = 0; start < message.size();) {
        if (message[start] == '.')
            wire += '.';
        const size_t lf = message.find('\n', start);
        const size_t end = lf == std::string::npos ? message.size() : lf + 1;
        wire.append(message, start, end - start);
        start = end;
    }
    return wire;
}

// RETR n answered with the message, dots stuffed, and the ending line.
inline Script Retr(const std::string& message, int n = 1)
{
    return {"C: RETR " + std::to_string(n), "R: +OK message follows\r\n" + Stuffed(message) + ".\r\n"};
}

// What the client must have sent: every "C:" line of the script with its CR LF.
inline std::string ClientLines(const Script& script)
{
    std::string sent;
    for (const std::string& step : script)
        if (step.rfind("C: ", 0) == 0)
            sent += step.substr(3) + "\r\n";
    return sent;
}

inline const std::string kAttachFolder = "Incoming/1.dat.attach";
inline const std::string kAttachFilePath = "incoming\\1.dat.attach\\";

class Pop3ClientTest : public WorkingFolderTest {
protected:
    Pop3ClientTest()
    {
        std::filesystem::create_directories(Folder() / kAttachFolder);
        client.Host = "127.0.0.1";
        client.TimeOut = 10000;
        client.UserID = "ann";
        client.Password = "secret";
        client.AttachFilePath = kAttachFilePath;
        client.ReportLevel = 1;
        client.OnConnect = [this](TPop3Client&) { log.push_back("Connect"); };
        client.OnRetrieveStart = [this](TPop3Client&) { log.push_back("RetrieveStart"); };
        client.OnRetrieveEnd = [this](TPop3Client&) { log.push_back("RetrieveEnd"); };
        client.OnNotice = [this](TPop3Client&, const std::string& text) { log.push_back("Notice" + text); };
        client.OnStatus = [this](TSockClient&, const std::string& text) { statuses.push_back(text); };
    }

    void Serve(const Script& script, bool byteByByte = false)
    {
        server = std::make_unique<ScriptedServer>(script, ScriptedServerOptions{byteByByte, {}});
        client.Port = server->Port();
    }

    // Drops the connection and returns every byte the client sent.
    std::string AllSent(bool serverClosed = false)
    {
        EXPECT_TRUE(server->WaitFinished());
        client.Abort();
        if (!serverClosed) {
            EXPECT_TRUE(server->WaitClientClosed());
        }
        EXPECT_EQ(server->Mismatches(), std::vector<std::string>{});
        return server->Received();
    }

    // Every entry under the working folder other than the store folders, by its path
    // relative to the working folder, with the bytes of each file ("<folder>" for a
    // folder).
    std::map<std::string, std::string> EntriesOutsideStoreFolders() const
    {
        std::map<std::string, std::string> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder())) {
            const std::string relative = std::filesystem::relative(entry.path(), Folder()).generic_string();
            if (relative == "Incoming" || relative == kAttachFolder)
                continue;
            entries[relative] = entry.is_directory() ? "<folder>" : FileBytes(relative);
        }
        return entries;
    }

    // The attachment folder's files by name, with their bytes.
    std::map<std::string, std::string> AttachedFiles() const
    {
        std::map<std::string, std::string> files;
        for (const auto& [path, bytes] : EntriesOutsideStoreFolders())
            files[path.substr(path.rfind('/') + 1)] = bytes;
        return files;
    }

    // Nothing but plain files directly inside the attachment folder.
    void ExpectNothingOutsideTheAttachmentFolder() const
    {
        for (const auto& [path, bytes] : EntriesOutsideStoreFolders()) {
            EXPECT_EQ(path.rfind(kAttachFolder + "/", 0), 0u) << path;
            EXPECT_EQ(path.find('/', kAttachFolder.size() + 1), std::string::npos) << path;
            EXPECT_NE(bytes, "<folder>") << path;
        }
    }

    std::vector<std::string> log;
    std::vector<std::string> statuses;
    std::unique_ptr<ScriptedServer> server; // outlives the client's connection
    TPop3Client client;
};

} // namespace pop3test
