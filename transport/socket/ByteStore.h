#pragma once
// The socket client's byte queues: what was received and not yet read, what is queued
// for sending.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

// A byte queue consumed from the front in amortised constant time: a read offset, and
// the live bytes moved down only when room is needed and at least as many bytes have
// been consumed; never a copy of the remainder per line or chunk.
class TByteStore {
public:
    void Append(std::string_view bytes);
    // Queues bytes that the caller keeps alive, without copying them, into an empty
    // store; Own copies what is left of them before the caller lets them go. Any
    // Append or Reserve copies them first as well.
    void Borrow(std::string_view bytes);
    void Own();
    // Room for count bytes at the end; Commit says how many were filled.
    char* Reserve(std::size_t count);
    void Commit(std::size_t count) { end_ += count; }
    void Consume(std::size_t count)
    {
        count = count < Size() ? count : Size();
        front_ += count;
        scanned_ = scanned_ > count ? scanned_ - count : 0;
        lineLength_ = 0;
        if (front_ == end_ && (borrowed_ || capacity_ > kKeptCapacity))
            Clear();
    }
    void Clear();
    std::size_t Size() const { return end_ - front_; }
    bool Empty() const { return end_ == front_; }
    std::string_view View() const { return {Base() + front_, Size()}; }
    // Length of the first line including its LF, 0 while no LF has arrived. Repeated
    // calls only scan bytes appended since the last call.
    std::size_t FirstLineLength()
    {
        if (lineLength_ == 0 && scanned_ < Size()) {
            const char* front = Base() + front_;
            const void* lf = std::memchr(front + scanned_, '\n', Size() - scanned_);
            if (lf) {
                lineLength_ = static_cast<std::size_t>(static_cast<const char*>(lf) - front) + 1;
                scanned_ = lineLength_ - 1;
            } else {
                scanned_ = Size();
            }
        }
        return lineLength_;
    }

private:
    static constexpr std::size_t kKeptCapacity = 1 << 20; // kept when empty up to this size

    const char* Base() const { return borrowed_ ? borrowed_ : buffer_.get(); }

    const char* borrowed_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t front_ = 0;
    std::size_t end_ = 0;
    std::size_t scanned_ = 0;    // bytes after front_ known to hold no LF
    std::size_t lineLength_ = 0; // length of the first line once found, else 0
};
