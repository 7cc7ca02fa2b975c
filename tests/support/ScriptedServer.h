#pragma once
// A loopback server that plays a script, for exact protocol cases. It listens on
// 127.0.0.1 with an ephemeral port (or the one its options name) and runs on its own
// thread with blocking sockets, so a client under test can spin the GUI event loop
// freely.
//
// The script is a list of steps:
//   "S: text"  send text followed by CR LF ("S:" alone sends an empty line)
//   "R: bytes" send the bytes exactly, no line end added
//   "C: text"  expect one line from the client: text followed by CR LF
//   "D"        expect a mail body: lines up to and including the line "."
//   "W: ms"    pause that many milliseconds
//   "X"        close the connection
// The first step accepts a connection, and so does the first step after "X". Every
// byte the client sends is recorded (Received), also after the last step: once the
// script has run, the server keeps reading until the client closes. An expectation that
// fails is recorded in Mismatches and the script goes on.
//
// Example:
//   ScriptedServer server({"S: 220 hello", "C: HELO me", "S: 250 ok", "X"});
//   client.Host = "127.0.0.1"; client.Port = server.Port(); ...
//   ASSERT_TRUE(server.WaitFinished());
//   EXPECT_EQ(server.Mismatches(), std::vector<std::string>{});
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ScriptedServerOptions {
    // Deliver every sent byte in its own segment (TCP_NODELAY, one send per byte), with
    // bytePause between bytes, so that the client's reads split at every point.
    bool byteByByte = false;
    std::chrono::microseconds bytePause{0};
    // A fixed port (for a client that always uses one, like a window on port 25); 0
    // takes an ephemeral one.
    uint16_t port = 0;
    // Take what the client sends at most readChunk bytes at a time, with readPause after
    // each, through a receive buffer of that size: a server that reads slowly.
    std::size_t readChunk = 0; // 0: all there is
    std::chrono::milliseconds readPause{0};
};

class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<std::string> script, ScriptedServerOptions options = {});
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t Port() const { return port_; }

    // Each waits at most limit and tells whether the condition came true. Finished: all
    // steps have run (the server may still be reading what the client sends).
    bool WaitFinished(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool WaitReceived(std::size_t bytes, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool WaitClientClosed(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    std::string Received() const;
    std::vector<std::string> Mismatches() const;
    int Connections() const;

private:
    enum class ReadResult { Data, Closed, Stopped };

    void Run();
    void RunStep(const std::string& step);
    bool Accept();
    void CloseConnection();
    ReadResult ReadMore();
    bool ReadLine(std::string& line);
    void Expect(const std::string& line);
    void ExpectBody();
    void Send(const std::string& bytes);
    void Pause(std::chrono::milliseconds duration);
    void DrainUntilClosed();
    void Mismatch(const std::string& what);
    template <typename Condition>
    bool WaitFor(std::chrono::milliseconds limit, Condition condition) const;

    const std::vector<std::string> script_;
    const ScriptedServerOptions options_;
    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
    std::string unread_; // received, not yet taken by an expectation

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    bool finished_ = false;
    bool clientClosed_ = false;
    int connections_ = 0;
    std::string received_;
    std::vector<std::string> mismatches_;

    std::thread thread_;
};
