#include "tests/support/SmtpStoreServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <stdexcept>

namespace {

const auto kStartLimit = std::chrono::seconds(20);
const auto kPollInterval = std::chrono::milliseconds(20);

std::string ReadWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("smtp store server: cannot read " + path.toStdString());
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void ParseEnvelope(const std::string& text, SmtpStoreServer::Message& message)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (key == "helo")
            message.heloName = value;
        else if (key == "from")
            message.mailFrom = value;
        else if (key == "rcpt")
            message.rcptTo.push_back(value);
    }
}

} // namespace

SmtpStoreServer::SmtpStoreServer(uint16_t port)
{
    if (!folder_.isValid())
        throw std::runtime_error("smtp store server: no temporary folder");
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(VP_SMTP_STORE_SERVER_SCRIPT), QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                    QStringLiteral("--port"), QString::number(port), QStringLiteral("--folder"), folder_.path()});
    if (!process_.waitForStarted())
        throw std::runtime_error("smtp store server: /usr/bin/python3 did not start");
    WaitUntilAccepting();
}

SmtpStoreServer::~SmtpStoreServer()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate(); // SIGTERM to the server's PID; it closes its socket and exits
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

std::string SmtpStoreServer::Folder() const
{
    return folder_.path().toStdString();
}

void SmtpStoreServer::WaitUntilAccepting()
{
    const QDeadlineTimer deadline(kStartLimit);
    const QString portFile = folder_.filePath(QStringLiteral("port"));
    while (!deadline.hasExpired()) {
        if (process_.state() == QProcess::NotRunning)
            throw std::runtime_error("smtp store server exited at start (port in use, or python3-aiosmtpd missing?)");
        if (QFile::exists(portFile)) {
            port_ = static_cast<uint16_t>(std::stoi(ReadWhole(portFile)));
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), port_);
            if (probe.waitForConnected(1000))
                return;
        }
        process_.waitForFinished(static_cast<int>(kPollInterval.count()));
    }
    throw std::runtime_error("smtp store server did not start accepting connections");
}

std::vector<SmtpStoreServer::Message> SmtpStoreServer::Messages() const
{
    const QDir dir(folder_.path());
    std::vector<int> numbers;
    for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files))
        numbers.push_back(name.chopped(4).toInt());
    std::sort(numbers.begin(), numbers.end());
    std::vector<Message> messages;
    for (int number : numbers) {
        const QString base = folder_.filePath(QString::number(number));
        Message message;
        ParseEnvelope(ReadWhole(base + QStringLiteral(".env")), message);
        message.data = ReadWhole(base + QStringLiteral(".eml"));
        messages.push_back(std::move(message));
    }
    return messages;
}

bool SmtpStoreServer::WaitForMessages(size_t count, std::chrono::milliseconds limit) const
{
    const QDeadlineTimer deadline(limit);
    while (Messages().size() < count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(static_cast<unsigned long>(kPollInterval.count()));
    }
    return true;
}
