#pragma once
// Long texts for the tests, built from a short piece.
#include <string>

// The text `times` times over.
inline std::string Repeated(const std::string& text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}
