#pragma once
// The other end of a mail client's dialogue for a fuzz target, in the same process: a
// server on 127.0.0.1 (an ephemeral port) that serves one connection per run on a
// thread of its own (one thread for all runs: starting a thread per run would cost more
// than the run), with blocking sockets, while the client under test spins the Qt event
// loop on the main thread.
//
// A run is a list of steps: send bytes (each piece in a segment of its own, so the
// client's reads split where the pieces do), or read one line from the client. After
// the last step the peer closes the connection, so a client that waits for more sees
// the end instead of a time-out. Typical use in LLVMFuzzerTestOneInput:
//   static fuzz::FuzzPeer peer;
//   peer.Start({fuzz::Send("+OK ready\r\n"), fuzz::ReadLine(), fuzz::SendPieces(pieces)});
//   client.Port = peer.Port(); ... run the client ...; client.Abort();
//   peer.Finish();
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fuzz {

struct PeerStep {
    bool readLine = false;            // read one line (up to LF) from the client
    std::vector<std::string> pieces;  // else send these, one segment each
};

inline PeerStep Send(std::string bytes)
{
    return {false, {std::move(bytes)}};
}

inline PeerStep SendPieces(std::vector<std::string> pieces)
{
    return {false, std::move(pieces)};
}

inline PeerStep ReadLine()
{
    return {true, {}};
}

// Cuts bytes into pieces of 1, 2, ... up to longest bytes in turn, as TrickleStream
// hands them out.
std::vector<std::string> Pieces(std::string_view bytes, std::size_t longest);

class FuzzPeer {
public:
    FuzzPeer();
    ~FuzzPeer();
    FuzzPeer(const FuzzPeer&) = delete;
    FuzzPeer& operator=(const FuzzPeer&) = delete;

    std::uint16_t Port() const { return port_; }

    // Plays the steps on the next connection that arrives.
    void Start(std::vector<PeerStep> steps);
    // Ends the run: waits until the steps are played or the client has gone (a client
    // that never connected ends the wait too) and closes the connection.
    void Finish();

private:
    void Run();
    void Play(const std::vector<PeerStep>& steps);
    bool Accept();
    bool WaitReadable(int fd);
    bool ReadOneLine();
    bool SendAll(std::string_view bytes);

    int listener_ = -1;
    int connection_ = -1;
    int wake_[2] = {-1, -1}; // Finish writes to wake_[1] to end a wait of the thread
    std::uint16_t port_ = 0;
    std::string unread_;
    std::atomic<bool> stop_{false}; // the current run is being ended

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PeerStep> steps_;
    bool runWaiting_ = false; // steps_ hold a run not yet started
    bool running_ = false;    // a run has started and not yet ended
    bool quit_ = false;
    std::thread thread_;
};

} // namespace fuzz
