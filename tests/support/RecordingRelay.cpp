/*
 * Relays TCP connections on one thread that polls a wake pipe, the listener and both sockets of
 * every open pair. Bytes from a client are appended to that connection's record before they go on
 * to the target; bytes from the server are passed on unrecorded. pairs_ belongs to the thread
 * while it runs, whereas fromClients_ is shared with the test and guarded by mutex_. The
 * destructor wakes the thread, joins it and then closes the descriptors.
 */
#include "tests/support/RecordingRelay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Takes a numeric address only; a host name such as "localhost" throws.
sockaddr_in Address(const std::string& dotted, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("recording relay: not an IPv4 address: " + dotted);
    return address;
}

} // namespace

RecordingRelay::RecordingRelay(const std::string& listenAddress, uint16_t listenPort,
                               const std::string& targetAddress, uint16_t targetPort)
    : targetAddress_(targetAddress), targetPort_(targetPort)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Address(listenAddress, listenPort);
    socklen_t length = sizeof address;
    // getsockname overwrites address with the port really bound, which matters when listenPort is
    // 0. The pipe comes last in the chain, so on failure there is just the listener to close.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        // No destructor runs for an object whose constructor throws, so the listener must be
        // closed here.
        if (listener_ >= 0)
            ::close(listener_);
        throw std::runtime_error("recording relay: cannot listen on " + listenAddress);
    }
    port_ = ntohs(address.sin_port);
    // Started last, because Run uses the listener and the pipe at once.
    thread_ = std::thread([this] { Run(); });
}

RecordingRelay::~RecordingRelay()
{
    const char stop = 0;
    (void)!::write(wake_[1], &stop, 1);
    // Joining must come before the closing below: the thread uses pairs_ and the descriptors
    // without a lock.
    thread_.join();
    for (const Pair& pair : pairs_) {
        ::close(pair.client);
        ::close(pair.server);
    }
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::vector<std::string> RecordingRelay::FromClients() const
{
    std::lock_guard lock(mutex_);
    return fromClients_;
}

std::string RecordingRelay::BeforeTls(const std::string& wire)
{
    // A TLS record starts with its content type (22, handshake) and version 3.x.
    for (std::size_t at = 0; at + 2 < wire.size(); ++at)
        if (wire[at] == 22 && wire[at + 1] == 3 && wire[at + 2] >= 1 && wire[at + 2] <= 4)
            return wire.substr(0, at);
    return wire;
}

void RecordingRelay::Run()
{
    for (;;) {
        // Rebuilt on each pass. Slot 0 is the pipe, slot 1 the listener, and pair i has slots 2 +
        // 2i and 3 + 2i, so pair 1 is found at 4 and 5.
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Pair& pair : pairs_) {
            watched.push_back({pair.client, POLLIN, 0});
            watched.push_back({pair.server, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents != 0)
            return;
        std::vector<Pair> open;
        for (std::size_t i = 0; i < pairs_.size(); ++i) {
            const Pair& pair = pairs_[i];
            // Any event counts, not just POLLIN, so a hang-up or error also reaches recv, which
            // then reports the end. Both directions get their turn before the pair is judged; if
            // either has ended, both sockets are closed.
            const bool fromClient = watched[2 + 2 * i].revents == 0 || Copy(pair.client, pair.server, pair.index);
            const bool fromServer = watched[3 + 2 * i].revents == 0 || Copy(pair.server, pair.client, SIZE_MAX);
            if (fromClient && fromServer) {
                open.push_back(pair);
            } else {
                ::close(pair.client);
                ::close(pair.server);
            }
        }
        pairs_ = std::move(open);
        // Only now: the pairs above are the ones that were watched.
        if (watched[1].revents != 0)
            AcceptOne();
    }
}

void RecordingRelay::AcceptOne()
{
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    // A client whose target can't be reached is closed and leaves no entry in fromClients_.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in target = Address(targetAddress_, targetPort_);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        ::close(client);
        if (server >= 0)
            ::close(server);
        return;
    }
    std::lock_guard lock(mutex_);
    // The index is taken before the entry is added, so the first connection gets 0. Entries are
    // never removed, which keeps indexes valid after pairs close.
    pairs_.push_back({client, server, fromClients_.size()});
    fromClients_.emplace_back();
}

// One read's worth from one side to the other; false once that side has closed.
bool RecordingRelay::Copy(int from, int to, std::size_t recordIndex)
{
    char buffer[65536];
    const ssize_t count = ::recv(from, buffer, sizeof buffer, 0);
    if (count <= 0)
        return false;
    if (recordIndex != SIZE_MAX) {
        // Recorded before sending, so whatever the server answers to is already in the record.
        std::lock_guard lock(mutex_);
        fromClients_[recordIndex].append(buffer, static_cast<std::size_t>(count));
    }
    for (ssize_t sent = 0; sent < count;) {
        // send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the test process.
        const ssize_t step = ::send(to, buffer + sent, static_cast<std::size_t>(count - sent), MSG_NOSIGNAL);
        if (step <= 0)
            return false;
        sent += step;
    }
    return true;
}
