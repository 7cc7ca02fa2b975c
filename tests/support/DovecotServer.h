#pragma once
// A real POP3 server on 127.0.0.1 for end-to-end tests: Dovecot (dovecot -F) with a
// configuration of our own (dovecot.conf.in) that keeps its sockets, state, log and the
// one mailbox in a temporary folder. Started by the constructor, which returns once the
// server greets; stopped by the destructor. The windows always connect to port 110, so
// every test binary that starts it holds ctest's RESOURCE_LOCK pop3_port_110.
//
// Runs as root inside the test sandbox (Dovecot's master needs root to bind port 110
// and switch users). The mailbox belongs to "nobody": Dovecot's mail processes refuse
// root, and "nobody" exists on every Debian system.
#include "tests/support/MailboxBuilder.h"

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class DovecotServer {
public:
    static constexpr uint16_t kPort = 110;
    static constexpr const char* kUser = "pat";
    static constexpr const char* kPassword = "pop-secret";

    explicit DovecotServer(uint16_t port = kPort);
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // Replaces the mailbox's messages with newly built ones (kinds as BuildMailbox takes
    // them) and answers what each should look like once stored. Call it while no client
    // is logged in.
    std::vector<BuiltMessage> Fill(const std::vector<std::string>& kinds);
    // Puts the messages of the last Fill back, as they were built.
    void Restore();
    // Waits until every logged-in session has ended (after QUIT: its deletions done);
    // false when the time runs out.
    bool WaitUntilSessionsEnded(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The Subject values of the messages in the mailbox, in the server's order.
    std::vector<std::string> SubjectsOnServer() const;
    // Dovecot's log, for the messages of failing tests.
    std::string Log() const;

private:
    void WriteConfiguration(uint16_t port) const;
    void EmptyMailbox() const;
    void HandMailboxToOwner() const;
    void WaitUntilGreeting(uint16_t port);
    std::filesystem::path Folder() const;
    std::filesystem::path Maildir() const;
    std::filesystem::path Pristine() const;

    QTemporaryDir folder_;
    QProcess process_;
};
