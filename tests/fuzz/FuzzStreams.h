#pragma once
// Helpers shared by the codec fuzzers.
#include "tests/support/TrickleStream.h"
#include "transport/mime/UUCodec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

inline void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// Decodes the text read whole and read a few bytes at a time: the results and the
// input position afterwards must agree, or the decoder saw bytes outside the data.
inline void DecodeBothWays(std::string_view text, transport::UUMethods method)
{
    transport::TUUProcessor codec;
    codec.Method = method;
    codec.OnNotice = [](transport::TUUProcessor&, const std::string&) {};

    transport::TMemoryStream whole{std::string(text)};
    transport::TMemoryStream wholeOut;
    codec.InputStream = &whole;
    codec.OutputStream = &wholeOut;
    codec.Decode();

    TrickleStream trickled{std::string(text), 13};
    transport::TMemoryStream trickledOut;
    codec.InputStream = &trickled;
    codec.OutputStream = &trickledOut;
    codec.Decode();

    Require(wholeOut.Bytes() == trickledOut.Bytes(), "decoded bytes depend on how the input was read");
    Require(whole.Position() == trickled.Position(), "input position depends on how the input was read");
    Require(whole.Position() <= text.size(), "input position past the data");
    // Base64 gives at most one byte per character; a uuencode line of 3 or more
    // characters gives at most the 63 bytes its count can say.
    const std::size_t most = method == transport::uuMime ? text.size() : text.size() * 21;
    Require(wholeOut.Bytes().size() <= most, "more bytes decoded than the text could hold");
}

} // namespace fuzz
