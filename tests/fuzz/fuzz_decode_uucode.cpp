/*
 * Fuzzes uuencode decoding, checking that the results do not depend on read sizes.
 */
#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::DecodeBothWays(std::string_view(reinterpret_cast<const char*>(data), size), transport::uuCode);
    return 0;
}
