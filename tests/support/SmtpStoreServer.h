#pragma once
// A real SMTP server for end-to-end tests: Python's aiosmtpd with a handler that stores
// every message's exact bytes and its envelope. Started by the constructor (which
// returns once the server listens), stopped by the destructor. Port 0 lets the server
// take a free port; the windows, which connect to port 25 unless told otherwise, need
// 25 (ctest RESOURCE_LOCK smtp_port_25 on their binary).
//
// Options make it a submission server: STARTTLS offered or required, or implicit TLS,
// with the certificate given; AUTH PLAIN and LOGIN required (inside TLS only).
#include "tests/support/ServerProcess.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SmtpStoreServerOptions {
    enum class Tls { None, StartTls, RequireStartTls, Implicit };
    std::string host = "127.0.0.1";
    Tls tls = Tls::None;
    std::string certificate; // PEM files, for every Tls but None
    std::string key;
    std::string user;        // not empty: AUTH required, with this user and password
    std::string password;
    bool authPlain = true;   // false: AUTH LOGIN only
};

class SmtpStoreServer {
public:
    struct Message {
        std::string heloName;
        std::string mailFrom;
        std::vector<std::string> rcptTo;
        std::string data; // everything after DATA up to the final ".", dots unstuffed
    };

    explicit SmtpStoreServer(uint16_t port = 0, const SmtpStoreServerOptions& options = {});

    uint16_t Port() const { return process_->Port(); }
    // The folder that holds N.eml and N.env for each stored message.
    std::string Folder() const;
    // The stored messages in the order they arrived.
    std::vector<Message> Messages() const;
    // Polls the folder until `count` messages are stored; false when the time runs out.
    bool WaitForMessages(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Each AUTH the server judged, in order: "PLAIN user ok", "LOGIN user refused".
    std::vector<std::string> AuthAttempts() const;

private:
    std::unique_ptr<ServerProcess> process_;
};
