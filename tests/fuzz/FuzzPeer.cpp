/*
 * Plays scripted server dialogues over loopback TCP on one long-lived thread. Start hands the
 * steps to Run, which plays them on one accepted connection, and Finish interrupts waits and
 * blocks until Run has cleared running_. The hand-over state is guarded by mutex_, while stop_ is
 * atomic because the thread reads it without the lock during play.
 */
#include "tests/fuzz/FuzzPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <algorithm>
#include <unistd.h>

namespace fuzz {
namespace {

[[noreturn]] void Fail(const char* what)
{
    std::perror(what);
    std::abort();
}

} // namespace

// The size counts up and starts again at 1, so 7 bytes with longest 3 become pieces of 1, 2, 3 and
// 1. longest must be at least 1, as it is a divisor.
std::vector<std::string> Pieces(std::string_view bytes, std::size_t longest)
{
    std::vector<std::string> pieces;
    for (std::size_t size = 1; !bytes.empty(); size = size % longest + 1) {
        pieces.emplace_back(bytes.substr(0, size));
        bytes.remove_prefix(std::min(size, bytes.size()));
    }
    return pieces;
}

FuzzPeer::FuzzPeer()
{
    // Non-blocking, so that the accept loop in Finish ends once no client is queued.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        Fail("fuzz peer: socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left 0, so bind picks a free one and getsockname reads it back.
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        Fail("fuzz peer: listen on loopback");
    port_ = ntohs(address.sin_port);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        Fail("fuzz peer: pipe");
    // Started last, because Run uses the sockets and the pipe set up above.
    thread_ = std::thread([this] { Run(); });
}

FuzzPeer::~FuzzPeer()
{
    Finish();
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void FuzzPeer::Start(std::vector<PeerStep> steps)
{
    // Called before locking, since Finish takes the same non-recursive mutex.
    Finish();
    std::lock_guard lock(mutex_);
    stop_ = false;
    steps_ = std::move(steps);
    runWaiting_ = true;
    running_ = true;
    changed_.notify_all();
}

void FuzzPeer::Finish()
{
    std::unique_lock lock(mutex_);
    if (!running_)
        return;
    // The flag stops a thread that is between waits; the byte wakes one blocked in poll.
    stop_ = true;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &wake, 1);
    changed_.wait(lock, [this] { return !running_; });
    char drained[16];
    // A byte left in the pipe would end the next run's first wait at once.
    while (::read(wake_[0], drained, sizeof drained) > 0) {
    }
    // A client that connected after the steps were played must not meet the next run.
    for (int late; (late = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        ::close(late);
}

void FuzzPeer::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return runWaiting_ || quit_; });
        if (quit_)
            return;
        runWaiting_ = false;
        // Taken under the lock but played without it, so that Finish can lock and set stop_
        // meanwhile.
        const std::vector<PeerStep> steps = std::move(steps_);
        lock.unlock();
        Play(steps);
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

void FuzzPeer::Play(const std::vector<PeerStep>& steps)
{
    if (!Accept())
        return;
    unread_.clear();
    for (const PeerStep& step : steps) {
        if (step.readLine) {
            if (!ReadOneLine())
                break;
            continue;
        }
        bool sent = true;
        for (const std::string& piece : step.pieces)
            if (!(sent = SendAll(piece)))
                break;
        if (!sent)
            break;
    }
    ::close(connection_);
    connection_ = -1;
}

// False when the run is being ended.
bool FuzzPeer::WaitReadable(int fd)
{
    pollfd waiting[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        if (stop_)
            return false;
        const int ready = ::poll(waiting, 2, -1);
        if (ready < 0 && errno != EINTR)
            return false;
        if (waiting[1].revents != 0 || stop_)
            return false;
        // A hang-up or error counts as readable too; the accept or recv that follows then reports
        // it. After EINTR nothing is set and the loop polls again.
        if (waiting[0].revents != 0)
            return true;
    }
}

bool FuzzPeer::Accept()
{
    while (WaitReadable(listener_)) {
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection_ >= 0) {
            // Without this, small pieces could be held back and merged into one segment.
            const int on = 1;
            ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return true;
        }
    }
    return false;
}

bool FuzzPeer::ReadOneLine()
{
    for (;;) {
        const std::size_t lf = unread_.find('\n');
        if (lf != std::string::npos) {
            // Bytes after the LF stay for the next read step, as one recv may bring several lines.
            unread_.erase(0, lf + 1);
            return true;
        }
        if (!WaitReadable(connection_))
            return false;
        char chunk[4096];
        const ssize_t count = ::recv(connection_, chunk, sizeof chunk, 0);
        if (count <= 0)
            return false;
        unread_.append(chunk, static_cast<std::size_t>(count));
    }
}

bool FuzzPeer::SendAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would kill the process.
        const ssize_t count = ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

} // namespace fuzz
