/*
 * Reads the parameters of a header field value in three steps. A scanner cuts the text at
 * semicolons into raw attribute and value pairs; each attribute is then split into base name,
 * section number and extended mark; last, the pieces that share a base name are joined and
 * decoded. Names are put in lower case while scanning, so grouping and lookup can compare strings
 * exactly. A parameter that cannot be read is passed over without an error, and reading goes on
 * after the next semicolon.
 */
#include "transport/mime/Parameters.h"

#include "transport/mime/Ascii.h"
#include "transport/mime/Charset.h"

#include <map>

namespace transport {
namespace {

// A parameter as it stands in the field, before RFC 2231 sections are put together.
struct RawParameter {
    std::string attribute; // lower case, "*" marks and section number included
    std::string value;     // quotes and quoted-pairs removed
};

// What an attribute says: its base name, its section (-1 when it has none) and
// whether the value is in the extended (charset'language'%XX) form.
struct Attribute {
    std::string name;
    int section = -1;
    bool extended = false;
};

// Tested before each further digit is taken in, so it bounds the multiplication and not the
// result: 99999 is still read, while 100000 is refused at its sixth digit. That keeps the int from
// overflowing.
constexpr int kMostSections = 10000;

// Reads a field value from left to right, as RFC 2045's grammar takes it apart.
class Scanner {
public:
    // Keeps a view, so the text must outlive the scanner.
    explicit Scanner(std::string_view text) : text_(text) {}

    bool AtEnd() const { return at_ >= text_.size(); }
    // No bounds check here: callers test AtEnd first.
    char Peek() const { return text_[at_]; }
    void Step() { ++at_; }

    // Blanks and RFC 5322 comments, which may nest and hold quoted-pairs.
    void SkipBlanksAndComments()
    {
        while (!AtEnd()) {
            if (IsHeaderBlank(Peek())) {
                Step();
            } else if (Peek() == '(') {
                SkipComment();
            } else {
                return;
            }
        }
    }

    // To just past the next ";" that is not inside a quoted string or a comment.
    void SkipPastSemicolon()
    {
        while (!AtEnd()) {
            const char c = Peek();
            if (c == '"') {
                QuotedString();
            } else if (c == '(') {
                SkipComment();
            } else {
                // Steps before it tests, so that the scanner ends up behind the semicolon. Each
                // branch moves forward, which is what ends the loop.
                Step();
                if (c == ';')
                    return;
            }
        }
    }

    // May return an empty view without moving, when "=" or ";" comes first; the caller has to get
    // past that character itself.
    std::string_view Attribute()
    {
        const std::size_t start = at_;
        while (!AtEnd() && Peek() != '=' && Peek() != ';' && !IsHeaderBlank(Peek()))
            Step();
        return text_.substr(start, at_ - start);
    }

    // From `a b.pdf ; x=1` this takes "a b.pdf": blanks inside stay, those before the semicolon
    // go. At the end of the text it gives an empty string.
    std::string Value()
    {
        if (!AtEnd() && Peek() == '"')
            return QuotedString();
        const std::size_t start = at_;
        while (!AtEnd() && Peek() != ';')
            Step();
        std::string_view value = text_.substr(start, at_ - start);
        while (!value.empty() && IsHeaderBlank(value.back()))
            value.remove_suffix(1);
        return std::string(value);
    }

private:
    // At the opening quote; returns the content, quoted-pairs resolved.
    std::string QuotedString()
    {
        std::string content;
        Step();
        while (!AtEnd()) {
            const char c = Peek();
            Step();
            if (c == '"')
                break;
            // A backslash that is the very last character has nothing to quote and is kept as it
            // is.
            if (c == '\\' && !AtEnd()) {
                content += Peek();
                Step();
            } else {
                content += c;
            }
        }
        return content;
    }

    void SkipComment()
    {
        // The call comes at the opening "(", which the loop counts itself: for "(a(b)c)" the depth
        // goes 1, 2, 1, 0 and the loop returns at the last ")". A comment that is never closed
        // runs to the end.
        int depth = 0;
        while (!AtEnd()) {
            const char c = Peek();
            Step();
            if (c == '\\' && !AtEnd())
                Step();
            else if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0)
                return;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

std::vector<RawParameter> ScanParameters(std::string_view fieldValue)
{
    std::vector<RawParameter> parameters;
    Scanner scan(fieldValue);
    // Without a semicolon this reaches the end, and the list stays empty.
    scan.SkipPastSemicolon(); // the type or disposition itself
    while (!scan.AtEnd()) {
        scan.SkipBlanksAndComments();
        if (scan.AtEnd())
            break;
        const std::string attribute = AsciiLower(scan.Attribute());
        scan.SkipBlanksAndComments();
        if (attribute.empty() || scan.AtEnd() || scan.Peek() != '=') {
            // Moves at least one character even if Attribute read nothing, so ";;" or a stray "="
            // cannot hold the loop in place.
            scan.SkipPastSemicolon();
            continue;
        }
        scan.Step();
        scan.SkipBlanksAndComments();
        parameters.push_back({attribute, scan.Value()});
        // Drops what follows a closing quote, up to the next semicolon.
        scan.SkipPastSemicolon();
    }
    return parameters;
}

// "name", "name*", "name*3" or "name*3*" (RFC 2231 sections 3 and 4).
Attribute ReadAttribute(const std::string& attribute)
{
    Attribute a;
    const std::size_t star = attribute.find('*');
    a.name = attribute.substr(0, star);
    if (star == std::string::npos)
        return a;
    std::string_view rest = std::string_view(attribute).substr(star + 1);
    if (rest.empty()) {
        a.extended = true;
        return a;
    }
    if (rest.back() == '*') {
        a.extended = true;
        rest.remove_suffix(1);
    }
    int section = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9' || section >= kMostSections) {
            // ParseParameters skips an attribute whose name is empty, so clearing it discards the
            // whole parameter.
            a.name.clear(); // not an attribute this reader understands
            return a;
        }
        section = section * 10 + (c - '0');
    }
    // Nothing is left for "name**" once its last star is taken off, so it counts as unnumbered,
    // like "name*".
    a.section = rest.empty() ? -1 : section;
    return a;
}

std::string PercentDecode(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" for which HexPairValue gives a negative number is copied as an ordinary character.
        const int byte = text[i] == '%' ? HexPairValue(text, i) : -1;
        if (byte < 0) {
            bytes += text[i];
            continue;
        }
        bytes += static_cast<char>(byte);
        // The loop adds the third step, so "%41" is consumed whole.
        i += 2;
    }
    return bytes;
}

// The sections of one name in number order; section -1 is the unnumbered extended form.
struct Pieces {
    std::string plain;
    bool hasPlain = false;
    // The map sorts by number, so sections may arrive in any order in the header.
    std::map<int, std::pair<bool, std::string>> sections; // number -> (extended, value)
};

TMimeParameter Assemble(const std::string& name, const Pieces& pieces)
{
    TMimeParameter parameter;
    parameter.Name = name;
    if (pieces.sections.empty()) {
        parameter.Value = parameter.Written = pieces.plain;
        return parameter;
    }
    std::string charset;
    std::string bytes;
    bool first = true;
    // The lowest number present counts as first, even if it is not 0, and a gap in the numbers
    // does not end the value.
    for (const auto& [number, section] : pieces.sections) {
        const auto& [extended, value] = section;
        parameter.Written += value;
        std::string_view data = value;
        // Only the first section names the set and language: charset'language'data.
        if (first && extended) {
            parameter.Extended = true;
            const std::size_t quote = data.find('\'');
            // Stays npos when the first quote is missing; the data then keeps all its characters
            // and the charset stays empty. For "UTF-8'en'a" the quotes are at 5 and 8, so the
            // charset is "UTF-8" and the data "a".
            const std::size_t second = quote == std::string_view::npos ? quote : data.find('\'', quote + 1);
            if (second != std::string_view::npos) {
                charset = std::string(data.substr(0, quote));
                data.remove_prefix(second + 1);
            }
        }
        // Each section says for itself whether it is encoded. Bytes are joined before the charset
        // conversion, because a character may be split: "%C3" in one section and "%A9" in the next
        // make one "é".
        bytes += extended ? PercentDecode(data) : std::string(data);
        first = false;
    }
    parameter.Value = parameter.Extended ? ToUtf8(bytes, charset) : bytes;
    return parameter;
}

} // namespace

std::vector<TMimeParameter> ParseParameters(std::string_view fieldValue)
{
    // Keeps the order of first appearance, which the map, sorted by name, would lose.
    std::vector<std::string> order;
    std::map<std::string, Pieces> byName;
    for (const RawParameter& raw : ScanParameters(fieldValue)) {
        const Attribute a = ReadAttribute(raw.attribute);
        if (a.name.empty())
            continue;
        auto [entry, added] = byName.try_emplace(a.name);
        if (added)
            order.push_back(a.name);
        Pieces& pieces = entry->second;
        if (a.section < 0 && !a.extended) {
            // The first of several plain values wins. The flag is needed because that first value
            // may be empty.
            if (!pieces.hasPlain)
                pieces.plain = raw.value;
            pieces.hasPlain = true;
        } else {
            // Leaves an earlier section of the same number in place, so here too the first one
            // wins.
            pieces.sections.try_emplace(a.section, a.extended, raw.value);
        }
    }
    std::vector<TMimeParameter> parameters;
    for (const std::string& name : order)
        parameters.push_back(Assemble(name, byName[name]));
    return parameters;
}

std::optional<TMimeParameter> FindParameter(std::string_view fieldValue, std::string_view name)
{
    const std::vector<TMimeParameter> parameters = ParseParameters(fieldValue);
    // Points into the local vector, hence the copy on return.
    if (const TMimeParameter* found = FindParameter(parameters, name))
        return *found;
    return std::nullopt;
}

// The result points into the caller's vector and holds only as long as that is neither changed nor
// destroyed.
const TMimeParameter* FindParameter(const std::vector<TMimeParameter>& parameters, std::string_view name)
{
    const std::string wanted = AsciiLower(name);
    for (const TMimeParameter& parameter : parameters)
        if (parameter.Name == wanted)
            return &parameter;
    return nullptr;
}

} // namespace transport
