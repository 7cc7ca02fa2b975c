#pragma once
// The scripted TLS peer (tls_peer.py, run by /usr/bin/python3) on 127.0.0.1 with an
// ephemeral port: scripts as data, as for ScriptedServer, plus "T" for a TLS handshake
// on the server's side (a first step "T" is implicit TLS). What the client sent is
// recorded apart: outside TLS (Plain) and inside it, decrypted (Secure).
//
//   TlsPeer peer({"S: 220 hi", "C: STARTTLS", "R: 220 go\r\n250 injected\r\n", "T",
//                 "C: EHLO me", ...}, certificates.MakeServer("mail", {"127.0.0.1"}));
#include "tests/support/ServerProcess.h"
#include "tests/support/TestCertificates.h"

#include <QTemporaryFile>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TlsPeerOptions {
    bool byteByByte = false;  // every byte that goes out in its own segment
    std::string tlsVersion;   // "1.1", "1.2" or "1.3": that version only; "" any
};

class TlsPeer {
public:
    TlsPeer(const std::vector<std::string>& script, const TestCertificates::Server& certificate,
            const TlsPeerOptions& options = {});

    uint16_t Port() const { return process_->Port(); }
    bool WaitFinished(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    std::string Plain() const { return process_->ReadFile(QStringLiteral("plain")); }
    std::string Secure() const { return process_->ReadFile(QStringLiteral("secure")); }
    std::vector<std::string> Mismatches() const;

private:
    QTemporaryFile script_;
    std::unique_ptr<ServerProcess> process_;
};
