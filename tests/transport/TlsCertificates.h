#pragma once
// The certificates of a TLS test program, made once: OpenSSL in this process (and in
// the servers it starts) trusts the test CA and nothing else, and the loopback
// certificate serves the scripted peers on 127.0.0.1.
#include "tests/support/TestCertificates.h"

inline TestCertificates& TrustedTestCertificates()
{
    static TestCertificates certificates = [] {
        TestCertificates made;
        made.TrustOnlyTestCa();
        return made;
    }();
    return certificates;
}

inline const TestCertificates::Server& LoopbackCertificate()
{
    static const TestCertificates::Server server = TrustedTestCertificates().MakeServer("loopback", {"127.0.0.1"});
    return server;
}
