/*
 * Plays a list of steps against a client on a thread of its own, opening a connection whenever a
 * step needs one. Input passes through ReadMore, which adds it both to unread_, consumed by the
 * expectations, and to received_, kept for the test. The connection and unread_ are the thread's
 * own; flags, counts and records are shared under mutex_, and changed_ is notified when they
 * change. Blocking waits watch stop_, so the destructor can end a script that is still waiting for
 * its client.
 */
#include "tests/support/ScriptedServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kPollSlice = 20; // ms between looks at the stop flag

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The text after "S:", "C:", ... with the one blank that follows the colon removed.
std::string Argument(const std::string& step)
{
    // "S:" gives "" and "S:  a" gives " a". The blank is dropped for "R:" as well, so bytes that
    // begin with a blank need two.
    std::string rest = step.substr(2);
    if (!rest.empty() && rest.front() == ' ')
        rest.erase(0, 1);
    return rest;
}

} // namespace

ScriptedServer::ScriptedServer(std::vector<std::string> script, ScriptedServerOptions options)
    : script_(std::move(script)), options_(options)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        throw std::runtime_error("scripted server: no socket");
    const int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (options_.readChunk > 0) {
        // Set before listening, so that accepted connections start with it.
        const int size = static_cast<int>(options_.readChunk);
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options_.port);
    socklen_t length = sizeof address;
    // getsockname puts the port actually bound into address, which is how an ephemeral port
    // becomes known.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("scripted server: cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer()
{
    {
        // stop_ changes under the lock, so a Pause between testing it and going to sleep can't
        // miss the notification.
        std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    thread_.join();
    // After the join, as connection_ is used by the thread without a lock.
    CloseConnection();
    ::close(listener_);
}

// ---- the server thread ----

void ScriptedServer::Run()
{
    for (const std::string& step : script_) {
        // Connections are accepted as late as possible: "X" leaves none open, and the step after
        // it, whatever its kind, waits for the next client.
        if (connection_ < 0 && !Accept())
            break;
        RunStep(step);
    }
    {
        std::lock_guard lock(mutex_);
        // Set as well when the loop broke off because no connection came, so a true WaitFinished
        // alone doesn't prove that every step ran.
        finished_ = true;
        changed_.notify_all();
    }
    // After a final "X" this waits for one more client, which is counted and recorded like the
    // others, until the server is stopped.
    if (connection_ >= 0 || Accept())
        DrainUntilClosed();
}

// "D" and "X" must match exactly; anything unknown is recorded as a mismatch. "W:" needs a number,
// because std::stoi throws otherwise and an exception leaving the thread ends the process.
void ScriptedServer::RunStep(const std::string& step)
{
    if (StartsWith(step, "S:"))
        Send(Argument(step) + "\r\n");
    else if (StartsWith(step, "R:"))
        Send(Argument(step));
    else if (StartsWith(step, "C:"))
        Expect(Argument(step));
    else if (step == "D")
        ExpectBody();
    else if (StartsWith(step, "W:"))
        Pause(std::chrono::milliseconds(std::stoi(Argument(step))));
    else if (step == "X")
        CloseConnection();
    else
        Mismatch("unknown script step '" + step + "'");
}

bool ScriptedServer::Accept()
{
    pollfd waiting{listener_, POLLIN, 0};
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return false;
        }
        // Polling in short slices instead of blocking in accept lets stop_ be seen within about 20
        // ms.
        if (::poll(&waiting, 1, kPollSlice) > 0)
            break;
    }
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0)
        return false;
    if (options_.byteByByte) {
        const int on = 1;
        ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // Bytes left from the previous connection must not satisfy expectations on this one. received_
    // is not cleared and runs on across connections.
    unread_.clear();
    std::lock_guard lock(mutex_);
    ++connections_;
    clientClosed_ = false;
    changed_.notify_all();
    return true;
}

void ScriptedServer::CloseConnection()
{
    // Makes repeated calls harmless: a script's "X", the final drain and the destructor may all
    // come here.
    if (connection_ < 0)
        return;
    ::close(connection_);
    connection_ = -1;
}

// Blocks until the client sends something, closes, or the server is stopped.
ScriptedServer::ReadResult ScriptedServer::ReadMore()
{
    if (connection_ < 0)
        return ReadResult::Closed;
    pollfd waiting{connection_, POLLIN, 0};
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return ReadResult::Stopped;
        }
        if (::poll(&waiting, 1, kPollSlice) > 0)
            break;
    }
    // Sleeps without holding the lock, so the test can still query the server while input waits in
    // the socket.
    if (options_.readPause.count() > 0)
        std::this_thread::sleep_for(options_.readPause);
    char chunk[65536];
    // readChunk is capped at the buffer: 0 or 100000 reads up to 65536 bytes, 10 reads up to 10.
    const std::size_t most = options_.readChunk > 0 ? std::min(options_.readChunk, sizeof chunk) : sizeof chunk;
    const ssize_t count = ::recv(connection_, chunk, most, 0);
    std::lock_guard lock(mutex_);
    // An orderly close (0) and an error (negative) are treated alike.
    if (count <= 0) {
        clientClosed_ = true;
        changed_.notify_all();
        return ReadResult::Closed;
    }
    unread_.append(chunk, static_cast<std::size_t>(count));
    received_.append(chunk, static_cast<std::size_t>(count));
    changed_.notify_all();
    return ReadResult::Data;
}

// One line from the client, CR LF removed; false when none can come.
bool ScriptedServer::ReadLine(std::string& line)
{
    std::size_t end;
    // One read may hold part of a line or several. From "HELO me\r\nQU" the line is "HELO me", and
    // "QU" stays in unread_ for the next call.
    while ((end = unread_.find("\r\n")) == std::string::npos)
        if (ReadMore() != ReadResult::Data)
            return false;
    line = unread_.substr(0, end);
    unread_.erase(0, end + 2);
    return true;
}

// Compares the whole line, case included. A line that differs has been consumed all the same, so
// the next step looks at the line after it.
void ScriptedServer::Expect(const std::string& expected)
{
    std::string line;
    if (!ReadLine(line))
        Mismatch("expected '" + expected + "', the connection ended");
    else if (line != expected)
        Mismatch("expected '" + expected + "', got '" + line + "'");
}

void ScriptedServer::ExpectBody()
{
    std::string line;
    // A dot-stuffed line ".." does not end the body. The lines are dropped here but remain in
    // received_.
    while (ReadLine(line))
        if (line == ".")
            return;
    Mismatch("expected a body ending in '.', the connection ended");
}

void ScriptedServer::Send(const std::string& bytes)
{
    if (connection_ < 0)
        return;
    if (!options_.byteByByte) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t count = ::send(connection_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) {
                Mismatch("the client went away while the server sent");
                return;
            }
            sent += static_cast<std::size_t>(count);
        }
        return;
    }
    // One send per byte; together with TCP_NODELAY, set in Accept, this keeps the kernel from
    // gathering them while earlier ones await acknowledgement.
    for (char byte : bytes) {
        if (::send(connection_, &byte, 1, MSG_NOSIGNAL) != 1) {
            Mismatch("the client went away while the server sent");
            return;
        }
        if (options_.bytePause.count() > 0)
            std::this_thread::sleep_for(options_.bytePause);
    }
}

void ScriptedServer::Pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex_);
    // A wait instead of a sleep, so stopping the server cuts a long pause short. Other
    // notifications find stop_ false and the wait goes on.
    changed_.wait_for(lock, duration, [this] { return stop_; });
}

void ScriptedServer::DrainUntilClosed()
{
    // The body is empty because ReadMore itself records the bytes. The loop ends on a close, an
    // error or a stop.
    while (ReadMore() == ReadResult::Data) {
    }
    CloseConnection();
}

void ScriptedServer::Mismatch(const std::string& what)
{
    std::lock_guard lock(mutex_);
    mismatches_.push_back(what);
    changed_.notify_all();
}

// ---- the test's side ----

template <typename Condition>
bool ScriptedServer::WaitFor(std::chrono::milliseconds limit, Condition condition) const
{
    std::unique_lock lock(mutex_);
    // The condition runs with mutex_ held, so it may read the shared members but must not lock
    // again. At the limit its current value is returned.
    return changed_.wait_for(lock, limit, condition);
}

bool ScriptedServer::WaitFinished(std::chrono::milliseconds limit) const
{
    return WaitFor(limit, [this] { return finished_; });
}

bool ScriptedServer::WaitReceived(std::size_t bytes, std::chrono::milliseconds limit) const
{
    // Counts the bytes of all connections together.
    return WaitFor(limit, [&] { return received_.size() >= bytes; });
}

bool ScriptedServer::WaitClientClosed(std::chrono::milliseconds limit) const
{
    // The flag is set when the thread reads and finds the end, so a client's close goes unnoticed
    // while a pause step runs. The next accepted connection resets it.
    return WaitFor(limit, [this] { return clientClosed_; });
}

std::string ScriptedServer::Received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::string> ScriptedServer::Mismatches() const
{
    std::lock_guard lock(mutex_);
    return mismatches_;
}

int ScriptedServer::Connections() const
{
    std::lock_guard lock(mutex_);
    return connections_;
}
