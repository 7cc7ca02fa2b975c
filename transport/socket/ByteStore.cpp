/*
 * Holds the queued bytes between front_ and end_, counted from the caller's memory while borrowed_
 * is set and from buffer_ otherwise. Writing goes through Reserve, which makes borrowed bytes
 * owned first.
 */
#include "transport/socket/ByteStore.h"

#include <algorithm>
#include <cstring>

void TByteStore::Append(std::string_view bytes)
{
    if (!bytes.empty()) {
        std::memcpy(Reserve(bytes.size()), bytes.data(), bytes.size());
        Commit(bytes.size());
    }
}

void TByteStore::Borrow(std::string_view bytes)
{
    // Bytes already queued must go out first, so the new ones are copied behind them.
    if (!Empty()) {
        Append(bytes);
        return;
    }
    Clear();
    if (bytes.empty())
        return;
    borrowed_ = bytes.data();
    end_ = bytes.size();
}

void TByteStore::Own()
{
    if (!borrowed_)
        return;
    const std::string_view rest = View();
    // Null before Append, so that the Own inside Reserve returns at once.
    borrowed_ = nullptr;
    front_ = end_ = 0;
    Append(rest);
}

char* TByteStore::Reserve(std::size_t count)
{
    Own();
    if (Empty())
        front_ = end_ = 0;
    if (end_ + count <= capacity_)
        return buffer_.get() + end_;
    const std::size_t live = Size();
    // With capacity 100, front_ 60, end_ 90 and count 20, the 30 live bytes move to offset 0 and
    // 30 is returned; with front_ 20 the buffer grows instead.
    if (front_ >= live && live + count <= capacity_) {
        std::memmove(buffer_.get(), buffer_.get() + front_, live);
    } else {
        const std::size_t capacity = std::max(2 * capacity_, live + count);
        auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
        if (live > 0)
            std::memcpy(buffer.get(), buffer_.get() + front_, live);
        buffer_ = std::move(buffer);
        capacity_ = capacity;
    }
    front_ = 0;
    end_ = live;
    return buffer_.get() + end_;
}

// Empties the store; a large buffer (a whole message sent) is given back.
void TByteStore::Clear()
{
    borrowed_ = nullptr;
    front_ = end_ = 0;
    scanned_ = 0;
    lineLength_ = 0;
    if (capacity_ > kKeptCapacity) {
        buffer_.reset();
        capacity_ = 0;
    }
}
