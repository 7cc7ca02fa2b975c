#pragma once
// The one crossing between the program's byte texts and what a control shows.
// Mail arrives in any 8-bit character set: valid UTF-8 shows as UTF-8, anything
// else byte for byte as Latin-1, so every text shows readably and none fails.
#include <QString>
#include <string>
#include <string_view>

namespace platform {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
bool IsValidUtf8(std::string_view bytes);

QString ToQString(std::string_view bytes);
// What the user typed or sees, as bytes (UTF-8).
std::string FromQString(const QString& text);

// Widths that the user sees count characters as shown, not bytes.
size_t ShownLength(std::string_view bytes);
// The first `width` shown characters, padded with blanks to exactly `width`.
std::string FitToWidth(std::string_view bytes, size_t width);

} // namespace platform
