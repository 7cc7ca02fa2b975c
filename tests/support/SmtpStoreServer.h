#pragma once
// A real SMTP server on 127.0.0.1 for end-to-end tests: Python's aiosmtpd with a
// handler that stores every message's exact bytes and its envelope. Started by the
// constructor (which returns once the server accepts connections), stopped by the
// destructor. Port 0 lets the server take a free port; the windows, which always
// connect to port 25, need 25 (ctest RESOURCE_LOCK smtp_port_25 on their binary).
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class SmtpStoreServer {
public:
    struct Message {
        std::string heloName;
        std::string mailFrom;
        std::vector<std::string> rcptTo;
        std::string data; // everything after DATA up to the final ".", dots unstuffed
    };

    explicit SmtpStoreServer(uint16_t port = 0);
    ~SmtpStoreServer();
    SmtpStoreServer(const SmtpStoreServer&) = delete;
    SmtpStoreServer& operator=(const SmtpStoreServer&) = delete;

    uint16_t Port() const { return port_; }
    // The folder that holds N.eml and N.env for each stored message.
    std::string Folder() const;
    // The stored messages in the order they arrived.
    std::vector<Message> Messages() const;
    // Polls the folder until `count` messages are stored; false when the time runs out.
    bool WaitForMessages(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    void WaitUntilAccepting();

    QTemporaryDir folder_;
    QProcess process_;
    uint16_t port_ = 0;
};
