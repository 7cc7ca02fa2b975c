/*
 * Hands a scripted dialogue to the peer process as a JSON array in a temporary file and then
 * starts the peer with that file, a certificate and the options. The outcome comes back through
 * files in the peer's folder.
 */
#include "tests/support/TlsPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <stdexcept>

TlsPeer::TlsPeer(const std::vector<std::string>& script, const TestCertificates::Server& certificate,
                 const TlsPeerOptions& options)
{
    QJsonArray steps;
    for (const std::string& step : script)
        steps.append(QString::fromStdString(step));
    // The file gets its name only when it is opened, and the arguments below need that name.
    if (!script_.open())
        throw std::runtime_error("tls peer: cannot write its script");
    script_.write(QJsonDocument(steps).toJson());
    // The peer opens the file by name, so the steps must have left this process's buffer before it
    // starts.
    script_.flush();
    QStringList arguments{QStringLiteral("--script"), script_.fileName(),
                          QStringLiteral("--cert"), QString::fromStdString(certificate.certificate),
                          QStringLiteral("--key"), QString::fromStdString(certificate.key)};
    if (options.byteByByte)
        arguments << QStringLiteral("--byte-by-byte");
    if (!options.tlsVersion.empty())
        arguments << QStringLiteral("--tls-version") << QString::fromStdString(options.tlsVersion);
    process_ = std::make_unique<ServerProcess>(QStringLiteral(VP_TLS_PEER_SCRIPT), arguments);
}

bool TlsPeer::WaitFinished(std::chrono::milliseconds limit) const
{
    const QDeadlineTimer deadline(limit);
    // The mere existence of the file marks the end; its content is not read.
    while (!QFile::exists(process_->FilePath(QStringLiteral("finished")))) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

std::vector<std::string> TlsPeer::Mismatches() const
{
    return process_->ReadLines(QStringLiteral("mismatches"));
}
