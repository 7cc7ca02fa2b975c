#pragma once
// Certificates for TLS tests, made with the openssl command when the object is built:
// a trusted test CA, a second CA that nobody trusts, and server certificates signed by
// either (or self-signed), each for the names and addresses given. Keys and
// certificates live in a temporary folder for the object's life; none is kept in the
// repository.
#include <QTemporaryDir>
#include <string>
#include <vector>

class TestCertificates {
public:
    enum class Issuer { TrustedCa, UntrustedCa, SelfSigned };

    struct Server {
        std::string certificate; // PEM file
        std::string key;         // PEM file
        std::string fingerprint; // SHA-256, "AB:CD:..." as openssl prints it
    };

    TestCertificates();

    // names: DNS names and IPv4 addresses for the certificate's subjectAltName.
    Server MakeServer(const std::string& label, const std::vector<std::string>& names,
                      Issuer issuer = Issuer::TrustedCa);

    // PEM file of the trusted test CA (curl's --cacert, Dovecot's clients).
    std::string TrustedCaFile() const;
    // Makes OpenSSL in this process (and in children started later) trust the test CA
    // and nothing else: SSL_CERT_FILE, and SSL_CERT_DIR at an empty folder.
    void TrustOnlyTestCa() const;

private:
    std::string Path(const std::string& name) const;
    void MakeCa(const std::string& name, const std::string& commonName);

    QTemporaryDir folder_;
};

// The certificates of a TLS test program, made once: OpenSSL in this process (and in
// the servers it starts) trusts the test CA and nothing else.
TestCertificates& TrustedTestCertificates();
// Signed by that CA: for the scripted peers on 127.0.0.1, and for the real servers on
// mail.postvane.test (127.0.0.2 in the test sandbox).
const TestCertificates::Server& LoopbackCertificate();
const TestCertificates::Server& MailServerCertificate();
