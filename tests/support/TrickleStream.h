#pragma once
// A stream that hands out at most a few bytes per read, as a slow source would, so
// lines and groups fall across reads. Plain C++: the fuzz targets use it too.
#include "transport/mime/UUCodec.h"

#include <algorithm>
#include <string>

class TrickleStream final : public transport::TStream {
public:
    // Reads give 1, 2, ... up to `longestRead` bytes in turn.
    explicit TrickleStream(std::string bytes, std::size_t longestRead = 7)
        : inner_(std::move(bytes)), longestRead_(longestRead)
    {
    }
    std::uint64_t Size() const override { return inner_.Size(); }
    std::uint64_t Position() const override { return inner_.Position(); }
    void Seek(std::uint64_t position) override { inner_.Seek(position); }
    std::size_t Read(char* buffer, std::size_t count) override
    {
        return inner_.Read(buffer, std::min<std::size_t>(count, 1 + (calls_++ % longestRead_)));
    }
    void Write(std::string_view bytes) override { inner_.Write(bytes); }

private:
    transport::TMemoryStream inner_;
    std::size_t longestRead_;
    std::size_t calls_ = 0;
};
