#pragma once
// Small text routines on byte strings. Only the space character (code 32) counts as a
// blank here; tabs and other characters stay.
#include <string>
#include <string_view>

void TrimTrailingBlanks(std::string& text);
void StripLeadingBlanks(std::string& text);

// Every byte one lower, 0 wrapping round to 255: reads the older stored password form.
std::string ShiftCharsDown(std::string_view text);
