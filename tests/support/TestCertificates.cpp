/*
 * Drives the openssl command to make short-lived certificates in a temporary folder. The
 * constructor creates both CAs, and MakeServer later finds them again by their file names when it
 * signs. The functions at the end share one lazily built object per program, and building it also
 * points the process environment at the test CA. Every openssl call that fails throws, so no
 * caller goes on with a certificate that was not made.
 */
#include "tests/support/TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <stdexcept>

namespace {

// Runs openssl with the arguments; gives what it printed.
std::string OpenSsl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished is also false when openssl could not be started or took longer than 30 s.
    // The exit status is tested before the exit code, which means something only after a normal
    // exit.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("openssl " + arguments.join(QLatin1Char(' ')).toStdString() + " failed: " +
                                 process.readAllStandardError().toStdString());
    return process.readAllStandardOutput().toStdString();
}

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// "DNS:mail.test,IP:127.0.0.2"
std::string AltNames(const std::vector<std::string>& names)
{
    std::string list;
    for (const std::string& name : names) {
        if (!list.empty())
            list += ',';
        const bool address = !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
        list += (address ? "IP:" : "DNS:") + name;
    }
    return list;
}

// -nodes leaves the key file without a passphrase, so neither openssl nor a server stops to ask
// for one.
const QStringList kNewKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

} // namespace

TestCertificates::TestCertificates()
{
    if (!folder_.isValid())
        throw std::runtime_error("test certificates: no temporary folder");
    // TrustOnlyTestCa names this folder as the certificate directory; it has to stay empty, or its
    // content could add trusted CAs.
    QDir(folder_.path()).mkdir(QStringLiteral("empty"));
    // The first argument is the file stem that MakeServer uses to pick a CA's certificate and key.
    MakeCa("trusted", "Velmora Test CA");
    MakeCa("untrusted", "Unknown Test CA");
}

std::string TestCertificates::Path(const std::string& name) const
{
    return folder_.filePath(Q(name)).toStdString();
}

void TestCertificates::MakeCa(const std::string& name, const std::string& commonName)
{
    // With -x509, req writes a self-signed certificate instead of a request. The two extensions
    // mark it as a CA that may sign certificates, which verifiers ask of an issuer.
    OpenSsl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kNewKey +
            QStringList{QStringLiteral("-keyout"), Q(Path(name + ".key")), QStringLiteral("-out"),
                        Q(Path(name + ".pem")), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                        Q("/CN=" + commonName), QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                        QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

TestCertificates::Server TestCertificates::MakeServer(const std::string& label, const std::vector<std::string>& names,
                                                      Issuer issuer)
{
    // The label names all files of this certificate. Using one again overwrites the earlier files,
    // and "trusted" or "untrusted" would overwrite a CA.
    Server server{Path(label + ".pem"), Path(label + ".key"), {}};
    const std::string altNames = "subjectAltName=" + AltNames(names);
    const QString subject = Q("/CN=" + (names.empty() ? label : names.front()));
    if (issuer == Issuer::SelfSigned) {
        OpenSsl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kNewKey +
                QStringList{QStringLiteral("-keyout"), Q(server.key), QStringLiteral("-out"), Q(server.certificate),
                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), subject,
                            QStringLiteral("-addext"), Q(altNames)});
    } else {
        // Signing by a CA takes two steps: a request with a new key, then the certificate made
        // from it. The extensions come from a file in the second step, as the request holds only
        // key and subject.
        const std::string ca = issuer == Issuer::TrustedCa ? "trusted" : "untrusted";
        const std::string request = Path(label + ".csr");
        const std::string extensions = Path(label + ".ext");
        OpenSsl(QStringList{QStringLiteral("req")} + kNewKey +
                QStringList{QStringLiteral("-keyout"), Q(server.key), QStringLiteral("-out"), Q(request),
                            QStringLiteral("-subj"), subject});
        QFile file(Q(extensions));
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("test certificates: cannot write " + extensions);
        file.write(QByteArray::fromStdString(altNames + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"));
        // Closing writes out the buffered text, which openssl must find complete when it opens the
        // file by name.
        file.close();
        // -CAcreateserial makes the CA's serial number file when there is none yet, as at the
        // first signing.
        OpenSsl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), Q(request), QStringLiteral("-CA"),
                 Q(Path(ca + ".pem")), QStringLiteral("-CAkey"), Q(Path(ca + ".key")), QStringLiteral("-CAcreateserial"),
                 QStringLiteral("-out"), Q(server.certificate), QStringLiteral("-days"), QStringLiteral("2"),
                 QStringLiteral("-extfile"), Q(extensions)});
    }
    const std::string printed = OpenSsl({QStringLiteral("x509"), QStringLiteral("-in"), Q(server.certificate),
                                         QStringLiteral("-noout"), QStringLiteral("-fingerprint"), QStringLiteral("-sha256")});
    // "sha256 Fingerprint=AB:CD:...\n"
    const std::size_t equals = printed.find('=');
    // For "sha256 Fingerprint=AB:CD\n" the equals sign is at 18 and the last character before the
    // line end at 23, so 5 characters from 19 on give "AB:CD".
    server.fingerprint = printed.substr(equals + 1, printed.find_last_not_of("\r\n") - equals);
    return server;
}

std::string TestCertificates::TrustedCaFile() const
{
    return Path("trusted.pem");
}

void TestCertificates::TrustOnlyTestCa() const
{
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(TrustedCaFile()));
    qputenv("SSL_CERT_DIR", QByteArray::fromStdString(Path("empty")));
}

TestCertificates& TrustedTestCertificates()
{
    // Built on the first call only. The folder keeps its path when the object leaves the lambda,
    // so the paths already put in the environment stay right.
    static TestCertificates certificates = [] {
        TestCertificates made;
        made.TrustOnlyTestCa();
        return made;
    }();
    return certificates;
}

const TestCertificates::Server& LoopbackCertificate()
{
    // Asking for this certificate builds the shared object first and so sets the trust environment
    // too. The reference stays valid until the program ends.
    static const TestCertificates::Server server = TrustedTestCertificates().MakeServer("loopback", {"127.0.0.1"});
    return server;
}

const TestCertificates::Server& MailServerCertificate()
{
    static const TestCertificates::Server server =
        TrustedTestCertificates().MakeServer("mail", {"mail.postvane.test"});
    return server;
}
