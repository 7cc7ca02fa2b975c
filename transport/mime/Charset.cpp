#include "transport/mime/Charset.h"

#include "transport/mime/Ascii.h"

#include <cerrno>
#include <iconv.h>

namespace transport {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

std::string FromLatin1(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

std::string ReplaceInvalidUtf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = Utf8SequenceLength(bytes);
        if (length == 0) {
            text += kReplacement;
            bytes.remove_prefix(1);
        } else {
            text.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return text;
}

// The set's name without an RFC 2231 language, in lower case; empty when it holds
// anything but the letters, digits and marks that set names use (so that no text from
// a message can reach iconv's "//" options).
std::string CharsetName(std::string_view charset)
{
    charset = charset.substr(0, charset.find('*'));
    std::string name;
    for (const char c : charset) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                             || c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
        if (!allowed)
            return {};
        name += AsciiLower(c);
    }
    return name;
}

class Converter {
public:
    explicit Converter(const std::string& from) : cd_(::iconv_open("UTF-8", from.c_str())) {}
    ~Converter()
    {
        if (Usable())
            ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    std::string Convert(std::string_view bytes)
    {
        std::string text;
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        char buffer[1024];
        while (inLeft > 0) {
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t result = ::iconv(cd_, &in, &inLeft, &out, &outLeft);
            const int error = errno;
            text.append(buffer, static_cast<std::size_t>(out - buffer));
            if (result != static_cast<std::size_t>(-1) || error == E2BIG)
                continue;
            // EILSEQ: a sequence not valid in the set, stepped over; anything else (a
            // sequence cut off at the end) ends the text.
            text += kReplacement;
            if (error == EILSEQ) {
                ++in;
                --inLeft;
            } else {
                inLeft = 0;
            }
        }
        // A stateful set (ISO-2022-JP) writes its return to the initial state.
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        ::iconv(cd_, nullptr, nullptr, &out, &outLeft);
        text.append(buffer, static_cast<std::size_t>(out - buffer));
        return text;
    }

private:
    iconv_t cd_;
};

bool IsUtf8Name(const std::string& name)
{
    return name == "utf-8" || name == "utf8";
}

// Text in a set that cannot be read: ASCII, which every set of mail shares, stays; every
// other byte becomes U+FFFD.
std::string BeyondAsciiReplaced(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80)
            text += c;
        else
            text += kReplacement;
    }
    return text;
}

// The bytes read in the named set; `unknown` reads them when the system knows no such set.
std::string Converted(std::string_view bytes, std::string_view charset, std::string (*unknown)(std::string_view))
{
    const std::string name = CharsetName(charset);
    if (name.empty())
        return unknown(bytes);
    if (IsUtf8Name(name))
        return ReplaceInvalidUtf8(bytes);
    Converter converter(name);
    return converter.Usable() ? converter.Convert(bytes) : unknown(bytes);
}

} // namespace

// RFC 3629 section 4: the second byte's range depends on the first.
std::size_t Utf8SequenceLength(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

bool IsUtf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t length = Utf8SequenceLength(bytes);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string AsUtf8(std::string_view bytes)
{
    return IsUtf8(bytes) ? std::string(bytes) : FromLatin1(bytes);
}

std::string ToUtf8(std::string_view bytes, std::string_view charset)
{
    return Converted(bytes, charset, AsUtf8);
}

std::string TextToUtf8(std::string_view bytes, std::string_view charset)
{
    if (TrimHeaderBlanks(charset).empty())
        return AsUtf8(bytes);
    return Converted(bytes, charset, BeyondAsciiReplaced);
}

} // namespace transport
