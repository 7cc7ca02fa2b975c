/*
 * Reduces a requested name to one path component of limited length. Control characters go first,
 * then the folders, then the excess length, and the test for unusable names comes last, because
 * the earlier steps can produce one: a control character between two dots leaves "..".
 */
#include "transport/mime/SafeFileName.h"

namespace transport {
namespace {

std::string WithoutControlCharacters(std::string_view name)
{
    std::string kept;
    kept.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F)
            continue;
        // U+0080 to U+009F are written C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                // Skips the second byte too, which would otherwise be left without its lead byte.
                ++i;
                continue;
            }
        }
        kept += name[i];
    }
    return kept;
}

// The longest start of text of at most limit bytes that does not end inside a UTF-8
// character.
std::string_view CutAtCharacter(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    // Backs up while the first byte cut off is a continuation byte. With a two-byte character at
    // 199 and 200, a limit of 200 becomes 199.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string CutKeepingExtension(const std::string& name)
{
    if (name.size() <= kMaxFileNameBytes)
        return name;
    const std::size_t dot = name.rfind('.');
    // A name whose last dot is its first character, such as ".profile", has no extension.
    const std::size_t extension = dot == std::string::npos || dot == 0 ? 0 : name.size() - dot;
    if (extension == 0 || extension >= kMaxFileNameBytes)
        return std::string(CutAtCharacter(name, kMaxFileNameBytes));
    const std::string_view stem = std::string_view(name).substr(0, dot);
    // For 250 bytes ending in ".pdf", the stem is cut to 196 and the 4 are added back.
    return std::string(CutAtCharacter(stem, kMaxFileNameBytes - extension)) + name.substr(dot);
}

} // namespace

std::string SafeFileName(std::string_view name)
{
    std::string safe = WithoutControlCharacters(name);
    const std::size_t separator = safe.find_last_of("/\\");
    if (separator != std::string::npos)
        safe.erase(0, separator + 1);
    safe = CutKeepingExtension(safe);
    if (safe.empty() || safe == "." || safe == "..")
        return std::string(kFallbackFileName);
    return safe;
}

} // namespace transport
