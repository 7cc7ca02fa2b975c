#pragma once
// File names that a message asks for, made safe to create in a folder of our choice.
// The name comes from the sender: it must never lead outside that folder, hide in
// control characters, or be too long for the file system. Plain C++.
#include <cstddef>
#include <string>
#include <string_view>

namespace transport {

inline constexpr std::size_t kMaxFileNameBytes = 200;
inline constexpr std::string_view kFallbackFileName = "text.tmp";

// Control characters (C0, DEL and, in UTF-8, the C1 range) are dropped; then only the
// last path component is kept (after the last "/" or "\", so that no name reaches
// another folder on any system); an empty name, "." or ".." becomes "text.tmp"; a name
// longer than 200 bytes is cut to 200, keeping its extension (from the last "."), and
// never inside a UTF-8 character. The result holds no "/", "\" or control character
// and is never "." or "..".
std::string SafeFileName(std::string_view name);

} // namespace transport
