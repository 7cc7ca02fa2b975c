/*
 * Runs a Dovecot process for tests and manages its one mailbox through files on disk. The
 * constructor writes the configuration and an empty mailbox, starts the server and probes it until
 * it greets. Filling builds messages in the Maildir and keeps a second copy, from which restoring
 * rebuilds the mailbox after a test has changed it. What sessions did is read back from the
 * server's log and from the message files.
 */
#include "tests/support/DovecotServer.h"

#include "tests/support/ServerProcess.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// Checked between probes, so the last probe can run about three seconds past it.
const auto kStartLimit = std::chrono::seconds(20);
const char* const kMailUser = "nobody";

struct MailOwner {
    uid_t uid;
    gid_t gid;
};

MailOwner FindMailOwner()
{
    // getpwnam returns storage that a later call may overwrite, so the ids are copied out.
    const passwd* entry = getpwnam(kMailUser);
    if (!entry)
        throw std::runtime_error(std::string("dovecot fixture: no user ") + kMailUser);
    return {entry->pw_uid, entry->pw_gid};
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // Searching resumes behind the inserted text, so a replacement containing the placeholder is
    // not expanded again: a to aa turns "a-a" into "aa-aa". The placeholder must not be empty, or
    // the loop would not end.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

void Chown(const std::filesystem::path& path, MailOwner owner)
{
    if (::chown(path.c_str(), owner.uid, owner.gid) != 0)
        throw std::runtime_error("dovecot fixture: cannot hand " + path.string() + " to " + kMailUser);
}

// The value of a header field at the start of a line, up to its line end.
std::string HeaderValue(const std::filesystem::path& file, const std::string& name)
{
    std::ifstream in(file, std::ios::binary);
    const std::string start = name + ": ";
    // The header ends at the first empty line, which is a lone CR in a file with CRLF line ends,
    // so body text cannot match. A missing field or unreadable file gives an empty string.
    for (std::string line; std::getline(in, line) && !line.empty() && line != "\r";) {
        if (line.rfind(start, 0) == 0) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line.substr(start.size());
        }
    }
    return {};
}

} // namespace

DovecotServer::DovecotServer(uint16_t port, const std::optional<DovecotTls>& tls)
{
    if (!folder_.isValid())
        throw std::runtime_error("dovecot fixture: no temporary folder");
    // Dovecot's auth process (its own user) reads the users file; the mail process
    // ("nobody") walks down to the mailbox.
    std::filesystem::permissions(Folder(), static_cast<std::filesystem::perms>(0755));
    WriteConfiguration(port, tls);
    // Also creates the empty second copy, so Restore works before a test has filled the mailbox.
    Fill({});
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    EndWithTheTest(process_);
    // With -F the master stays in the foreground, so process_ follows the server itself and its
    // state shows an early exit.
    process_.start(QStringLiteral("/usr/sbin/dovecot"),
                   {QStringLiteral("-F"), QStringLiteral("-c"), QString::fromStdString((Folder() / "dovecot.conf").string())});
    if (!process_.waitForStarted())
        throw std::runtime_error("dovecot fixture: /usr/sbin/dovecot did not start (dovecot-pop3d missing?)");
    WaitUntilGreeting(tls ? tls->address : "127.0.0.1", port);
}

// The members are destroyed after this body, so the folder still exists while the server is being
// stopped.
DovecotServer::~DovecotServer()
{
    StopProcess(process_); // SIGTERM to the master's PID; it stops its own processes
}

std::filesystem::path DovecotServer::Folder() const
{
    return folder_.path().toStdString();
}

std::filesystem::path DovecotServer::Maildir() const
{
    return Folder() / "mail" / "Maildir";
}

void DovecotServer::WriteConfiguration(uint16_t port, const std::optional<DovecotTls>& tls) const
{
    const MailOwner owner = FindMailOwner();
    std::string text = ReadFileBytes(VP_DOVECOT_CONFIG_TEMPLATE);
    // The TLS part is appended before the common replacements below, so they cover both templates.
    if (tls) {
        text += ReadFileBytes(VP_DOVECOT_TLS_CONFIG_TEMPLATE);
        ReplaceAll(text, "@ADDRESS@", tls->address);
        ReplaceAll(text, "@CERT@", tls->certificate);
        ReplaceAll(text, "@KEY@", tls->key);
        ReplaceAll(text, "@TLSPORT@", std::to_string(tls->tlsPort));
    }
    ReplaceAll(text, "@FOLDER@", Folder().string());
    ReplaceAll(text, "@PORT@", std::to_string(port));
    ReplaceAll(text, "@UID@", std::to_string(owner.uid));
    ReplaceAll(text, "@GID@", std::to_string(owner.gid));
    // Each temporary stream closes at the end of its statement, so the files are written out
    // before the server starts.
    std::ofstream(Folder() / "dovecot.conf", std::ios::binary) << text;
    std::ofstream(Folder() / "users", std::ios::binary) << kUser << ":{PLAIN}" << kPassword << "\n";
}

std::filesystem::path DovecotServer::Pristine() const
{
    return Folder() / "pristine";
}

// The new folders belong to the user running the test, so callers finish with HandMailboxToOwner
// once the messages are in place.
void DovecotServer::EmptyMailbox() const
{
    std::filesystem::remove_all(Folder() / "mail"); // the messages and Dovecot's index of them
    for (const char* sub : {"new", "cur", "tmp"})
        std::filesystem::create_directories(Maildir() / sub);
}

void DovecotServer::HandMailboxToOwner() const
{
    const MailOwner owner = FindMailOwner();
    const std::filesystem::path mail = Folder() / "mail";
    // The iterator visits only what lies below the folder, so the folder itself is handed over
    // separately.
    Chown(mail, owner);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(mail))
        Chown(entry.path(), owner);
}

std::vector<BuiltMessage> DovecotServer::Fill(const std::vector<std::string>& kinds)
{
    const std::filesystem::path attached = Folder() / "attached";
    EmptyMailbox();
    std::filesystem::remove_all(attached);
    std::filesystem::create_directories(attached);
    std::vector<BuiltMessage> messages;
    if (!kinds.empty())
        messages = BuildMailbox(Maildir(), attached, kinds);
    // The copy is taken before a client can move or delete messages. The old one goes first
    // because copy fails on files that already exist.
    std::filesystem::remove_all(Pristine());
    std::filesystem::copy(Maildir() / "new", Pristine());
    HandMailboxToOwner();
    return messages;
}

// File names stay the same, so the restored messages keep their order.
void DovecotServer::Restore()
{
    EmptyMailbox();
    std::filesystem::copy(Pristine(), Maildir() / "new");
    HandMailboxToOwner();
}

// Both counts run over the whole log, so with 2 logins and 1 end it keeps waiting. Before any
// login 0 equals 0 and it returns true at once.
bool DovecotServer::WaitUntilSessionsEnded(std::chrono::milliseconds limit) const
{
    const QDeadlineTimer deadline(limit);
    for (;;) {
        // The login process logs "Login: user=<...>"; the mail process ends that session
        // with "pop3(user)<...>: Info: Disconnected: ..." once its deletions are done.
        size_t logins = 0;
        size_t ended = 0;
        std::istringstream log(Log());
        for (std::string line; std::getline(log, line);) {
            logins += line.find("Login: user=") != std::string::npos;
            ended += line.find("pop3(") != std::string::npos && line.find("Info: Disconnected") != std::string::npos;
        }
        if (logins == ended)
            return true;
        // Tested after the comparison, so even a zero limit reads the log once.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

std::vector<std::string> DovecotServer::SubjectsOnServer() const
{
    // Messages move from new to cur once a session has seen them, so both are read. Sorting uses
    // the file name alone, since whole paths would put everything in cur first.
    std::vector<std::filesystem::path> files;
    for (const char* sub : {"new", "cur"})
        for (const auto& entry : std::filesystem::directory_iterator(Maildir() / sub))
            files.push_back(entry.path());
    // Maildir names start with the delivery time, and Dovecot numbers messages so.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
    std::vector<std::string> subjects;
    for (const auto& file : files)
        subjects.push_back(HeaderValue(file, "Subject"));
    return subjects;
}

std::string DovecotServer::Log() const
{
    // Callers put the log into their error messages, where an exception for a log not yet written
    // would hide the real failure.
    try {
        return ReadFileBytes(Folder() / "dovecot.log");
    } catch (const std::exception&) {
        return {};
    }
}

void DovecotServer::WaitUntilGreeting(const std::string& address, uint16_t port)
{
    const QDeadlineTimer deadline(kStartLimit);
    while (!deadline.hasExpired()) {
        if (process_.state() == QProcess::NotRunning)
            throw std::runtime_error("dovecot exited at start (port in use?):\n" + Log());
        QTcpSocket probe;
        probe.connectToHost(QString::fromStdString(address), port);
        // An accepted connection is not enough; the server must send POP3's positive reply. The
        // probe quits without logging in, so it adds nothing to the login count.
        if (probe.waitForConnected(1000) && probe.waitForReadyRead(2000) && probe.readLine().startsWith("+OK")) {
            probe.write("QUIT\r\n");
            probe.waitForBytesWritten(1000);
            return;
        }
        // Serves as the pause between probes and lets QProcess notice an exit, which the state
        // check above relies on as no event loop runs here.
        process_.waitForFinished(20);
    }
    throw std::runtime_error("dovecot did not greet in time:\n" + Log());
}
