#pragma once
// The transfer encodings of mail attachments: base64 (RFC 2045 §6.8) and the classic
// uuencode line format, between two seekable byte streams. Plain C++: the fuzzers
// build this unit without Qt.
#include "transport/mime/Streams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace transport {

enum UUMethods { uuMime = 0, uuCode = 1 };

// Shown when a uuencoded part's zero-count line is followed by something other than "end".
inline constexpr std::string_view kNoEndLineNotice = " No end line.";

class TUUProcessor {
public:
    using TNotifyEvent = std::function<void(TUUProcessor& Sender)>;
    using TNoticeEvent = std::function<void(TUUProcessor& Sender, const std::string& Text)>;

    UUMethods Method = uuMime;
    TStream* InputStream = nullptr;  // not owned; set before each call
    TStream* OutputStream = nullptr; // not owned; set before each call

    TNotifyEvent OnBeginEncode;
    TNotifyEvent OnEndEncode;
    TNotifyEvent OnBeginDecode;
    TNotifyEvent OnEndDecode;
    // The notice for the user that a uuencoded part lacks its "end" line; the owner
    // shows it (the codec has no windows).
    TNoticeEvent OnNotice;

    // Encodes the whole input from its start into lines of 45 input bytes (60 base64
    // characters, or a count and 60 uuencode characters), each ended by CR LF, written
    // at the output's position. The output is rewound to 0 afterwards, also on error.
    void Encode();
    // The same in pieces, for lines that go out while the rest is still being read:
    // BeginEncode rewinds the input and fires OnBeginEncode; each EncodeNext encodes up
    // to `bytes` more input bytes at the output's position and returns how many it took
    // (fewer only at the end of the input); EndEncode writes what closes the encoding
    // and fires OnEndEncode. Pieces of a multiple of 45 bytes (all but the last) join
    // into exactly the lines Encode writes. The output is not rewound.
    void BeginEncode();
    std::uint64_t EncodeNext(std::uint64_t bytes);
    void EndEncode();
    // Decodes text lines from the input's position into bytes at the output's position.
    // Malformed input never raises; only stream errors do.
    void Decode();

private:
    void WriteEncodeEnd();
    void DecodeMime(TStream& input, TStream& output);
    void DecodeUUCode(TStream& input, TStream& output);
};

// The length of Encode's output for that many input bytes, to reserve a target.
std::uint64_t EncodedLength(std::uint64_t byteCount, UUMethods method);

// Conveniences over in-memory bytes.
std::string EncodeBytes(std::string_view bytes, UUMethods method);
std::string DecodeBytes(std::string_view text, UUMethods method);

} // namespace transport
