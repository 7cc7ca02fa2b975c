#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>

// Whatever the bytes, both encodings give them back exactly, in lines of at most 45 bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (transport::UUMethods method : {transport::uuMime, transport::uuCode}) {
        const std::string text = transport::EncodeBytes(bytes, method);
        for (std::size_t start = 0, lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
            fuzz::Require(lf - start <= 63 && text[lf - 1] == '\r', "encoded line too long or not ended by CR LF");
        fuzz::Require(transport::DecodeBytes(text, method) == bytes, "round trip changed the bytes");
    }
    return 0;
}
