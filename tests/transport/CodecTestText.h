#pragma once
// Long texts for the codec, MIME and POP3 tests, built from a short piece.
#include <string>

namespace codectest {

// The text `times` times over.
inline std::string Repeated(const std::string& text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

} // namespace codectest
