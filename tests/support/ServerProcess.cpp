/*
 * Runs a Python script as a child process and passes data back through files in a temporary
 * folder. The constructor prepares the process, starts it and then polls the folder until the port
 * file has content; a failure on the way ends in an exception. The file readers go to disk on each
 * call, so they show what the server has written so far.
 */
#include "tests/support/ServerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <csignal>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>

namespace {

const auto kStartLimit = std::chrono::seconds(20);
const auto kPollInterval = std::chrono::milliseconds(20);

} // namespace

void EndWithTheTest(QProcess& process)
{
    // The modifier runs in the child between fork and exec, so it must be set before start().
    // Linux ties this signal to the thread that started the child, not to the whole process.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

void StopProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

ServerProcess::ServerProcess(const QString& script, const QStringList& arguments)
{
    if (!folder_.isValid())
        throw std::runtime_error("test server: no temporary folder");
    // Forwarded output needs no reader here, so the server cannot block on a full pipe.
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    EndWithTheTest(process_);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   QStringList{script} + arguments + QStringList{QStringLiteral("--folder"), folder_.path()});
    if (!process_.waitForStarted())
        throw std::runtime_error("test server: /usr/bin/python3 did not start");
    WaitUntilListening(script);
}

ServerProcess::~ServerProcess()
{
    StopProcess(process_);
}

std::string ServerProcess::ReadFile(const QString& name) const
{
    QFile file(folder_.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::vector<std::string> ServerProcess::ReadLines(const QString& name) const
{
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(name));
    // Splits at LF only: "a\nb\n" gives two lines, and a CR before the LF would stay.
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

void ServerProcess::WaitUntilListening(const QString& script)
{
    const std::string name = QFileInfo(script).fileName().toStdString();
    const QDeadlineTimer deadline(kStartLimit);
    while (!deadline.hasExpired()) {
        // The file appears whole (written beside, then renamed) once the server listens;
        // a server with nothing to do may have ended already.
        if (const std::string port = ReadFile(QStringLiteral("port")); !port.empty()) {
            // stoi stops at the first character that is no digit, so "2525\n" gives 2525.
            port_ = static_cast<uint16_t>(std::stoi(port));
            return;
        }
        if (process_.state() == QProcess::NotRunning)
            throw std::runtime_error(name + " exited at start (port in use, or a Python package missing?)");
        // Serves as the pause between polls, but returns at once when the process ends.
        process_.waitForFinished(static_cast<int>(kPollInterval.count()));
    }
    throw std::runtime_error(name + " did not start accepting connections");
}
