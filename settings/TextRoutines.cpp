/*
 * Trims spaces in place; shifts bytes in a copy.
 */
#include "settings/TextRoutines.h"

void TrimTrailingBlanks(std::string& text)
{
    const size_t last = text.find_last_not_of(' ');
    text.erase(last == std::string::npos ? 0 : last + 1);
}

void StripLeadingBlanks(std::string& text)
{
    // Without any other character, the npos count erases the whole text.
    text.erase(0, text.find_first_not_of(' '));
}

std::string ShiftCharsDown(std::string_view text)
{
    std::string shifted(text);
    for (char& c : shifted)
        c = static_cast<char>(static_cast<unsigned char>(c) - 1u);
    return shifted;
}
