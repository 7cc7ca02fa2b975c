#include "tests/fuzz/FuzzStreams.h"
#include "transport/mime/ParameterWriter.h"
#include "transport/mime/QuotedPrintable.h"
#include "transport/mime/WordEncoder.h"

#include <cstddef>
#include <cstdint>

namespace {

// Every line (split at CR LF) at most 76 characters of printable ASCII, blanks and tabs.
bool SafeLines(std::string_view text, std::size_t firstColumn)
{
    std::size_t column = firstColumn;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            column = 0;
            ++i;
            continue;
        }
        if (!((c >= 33 && c <= 126) || c == ' ' || c == '\t') || ++column > transport::kMaxEncodedLine)
            return false;
    }
    return true;
}

} // namespace

// Quoted-printable gives any bytes back exactly; the header encoders keep to 7-bit lines
// of at most 76 characters wherever the first line starts, for any bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string encoded = transport::EncodeQuotedPrintable(bytes);
    fuzz::Require(SafeLines(encoded, 0), "quoted-printable line unsafe or too long");
    fuzz::Require(transport::DecodeQuotedPrintable(encoded) == bytes, "quoted-printable round trip changed the bytes");
    fuzz::Require(transport::DecodeQuotedPrintable(bytes).size() <= bytes.size(), "decoding made more bytes");

    const std::size_t column = size == 0 ? 0 : data[0] % 52; // room for a word of 24 on the first line
    fuzz::Require(SafeLines(transport::EncodeWords(bytes, column, 1), column + 1), "encoded word line unsafe");
    fuzz::Require(SafeLines(transport::ExtendedParameter("filename", bytes, 1), 1), "parameter line unsafe");
    fuzz::Require(SafeLines(transport::EncodedWordsParameter("name", bytes, 1), 1), "name parameter line unsafe");
    return 0;
}
