/*
 * Translates the options into the script's command line and reads the results back from the
 * server's folder. No message is kept in memory: Messages() rebuilds the whole list from the
 * numbered files on each call, and WaitForMessages() repeats that until the list is long enough.
 */
#include "tests/support/SmtpStoreServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <algorithm>

namespace {

const auto kPollInterval = std::chrono::milliseconds(20);

void ParseEnvelope(const std::vector<std::string>& lines, SmtpStoreServer::Message& message)
{
    for (const std::string& line : lines) {
        // Only the first blank separates, so "from a b" gives the value "a b". A line without a
        // blank is all key with an empty value. Repeated rcpt lines add up, while a later helo or
        // from replaces the earlier one, and other keys are skipped.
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

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

QStringList Arguments(uint16_t port, const SmtpStoreServerOptions& options)
{
    QStringList arguments{QStringLiteral("--host"), Q(options.host), QStringLiteral("--port"), QString::number(port)};
    using Tls = SmtpStoreServerOptions::Tls;
    // StartTls passes the certificate and key alone; the other two TLS modes add one flag each
    // below.
    if (options.tls != Tls::None)
        arguments << QStringLiteral("--cert") << Q(options.certificate) << QStringLiteral("--key") << Q(options.key);
    if (options.tls == Tls::RequireStartTls)
        arguments << QStringLiteral("--require-starttls");
    if (options.tls == Tls::Implicit)
        arguments << QStringLiteral("--implicit-tls");
    if (!options.user.empty())
        arguments << QStringLiteral("--user") << Q(options.user) << QStringLiteral("--password") << Q(options.password);
    if (!options.authPlain)
        arguments << QStringLiteral("--no-auth-plain");
    return arguments;
}

} // namespace

SmtpStoreServer::SmtpStoreServer(uint16_t port, const SmtpStoreServerOptions& options)
    : process_(std::make_unique<ServerProcess>(QStringLiteral(VP_SMTP_STORE_SERVER_SCRIPT), Arguments(port, options)))
{
}

std::string SmtpStoreServer::Folder() const
{
    return process_->Folder().toStdString();
}

std::vector<SmtpStoreServer::Message> SmtpStoreServer::Messages() const
{
    const QDir dir(process_->Folder());
    std::vector<int> numbers;
    // Cutting four characters turns "12.eml" into 12. The sort is by number because a listing by
    // name puts 10.eml before 2.eml.
    for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files))
        numbers.push_back(name.chopped(4).toInt());
    std::sort(numbers.begin(), numbers.end());
    std::vector<Message> messages;
    for (int number : numbers) {
        Message message;
        ParseEnvelope(process_->ReadLines(QString::number(number) + QStringLiteral(".env")), message);
        message.data = process_->ReadFile(QString::number(number) + QStringLiteral(".eml"));
        messages.push_back(std::move(message));
    }
    return messages;
}

bool SmtpStoreServer::WaitForMessages(size_t count, std::chrono::milliseconds limit) const
{
    const QDeadlineTimer deadline(limit);
    // The folder is read before the deadline is tested, so even a limit of zero gets one look.
    // More messages than asked for also count as success.
    while (Messages().size() < count) {
        if (deadline.hasExpired())
            return false;
        // Keeps this thread's Qt objects working during the wait, so a client that runs on the
        // same event loop can go on sending.
        QCoreApplication::processEvents();
        QThread::msleep(static_cast<unsigned long>(kPollInterval.count()));
    }
    return true;
}

std::vector<std::string> SmtpStoreServer::AuthAttempts() const
{
    return process_->ReadLines(QStringLiteral("auth"));
}
