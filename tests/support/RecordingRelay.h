#pragma once
// A TCP relay in front of a real server that records every byte crossing it, to judge
// what a client put on the wire: which commands went out in clear, and that after
// STARTTLS/STLS only TLS records followed. It listens on an IPv4 loopback address and
// connects each client it accepts to the target; its own thread copies both ways.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RecordingRelay {
public:
    // listenPort 0: an ephemeral port.
    RecordingRelay(const std::string& listenAddress, uint16_t listenPort, const std::string& targetAddress,
                   uint16_t targetPort);
    ~RecordingRelay();
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    uint16_t Port() const { return port_; }
    // What the clients sent, one entry per connection in the order accepted.
    std::vector<std::string> FromClients() const;

    // The bytes of a client's stream before its first TLS record (all of it when it
    // has none): what it sent in clear.
    static std::string BeforeTls(const std::string& wire);

private:
    struct Pair {
        int client;
        int server;
        std::size_t index; // into fromClients_
    };

    void Run();
    void AcceptOne();
    bool Copy(int from, int to, std::size_t recordIndex);

    int listener_ = -1;
    uint16_t port_ = 0;
    std::string targetAddress_;
    uint16_t targetPort_ = 0;
    int wake_[2] = {-1, -1}; // the destructor writes here to stop the thread
    std::vector<Pair> pairs_;

    mutable std::mutex mutex_;
    std::vector<std::string> fromClients_;

    std::thread thread_;
};
