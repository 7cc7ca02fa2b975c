/*
 * Builds a header list from arbitrary lines, then applies edits to it and checks each one against
 * the state before it. An edit may remove one line, replace a line in place or append one,
 * depending on whether the value is empty and the name was found.
 */
#include "transport/mime/ExStrings.h"

#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The input is a header block and a list of edits, split at LF: lines up to an empty
// line, then pairs of name and value lines.
std::string_view NextLine(std::string_view& rest)
{
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    // Without an LF the whole remainder is the line and rest becomes empty, which ends the loops.
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    transport::TExStringList list;
    while (!rest.empty()) {
        const std::string_view line = NextLine(rest);
        if (line.empty())
            break;
        list.Add(std::string(line));
    }
    while (!rest.empty()) {
        const std::string_view name = NextLine(rest);
        // A name on the last line gets an empty value and so acts as a removal.
        const std::string_view value = NextLine(rest);
        const int before = list.Count();
        const int found = list.IndexOfHeader(name);
        list.SetHeader(name, value);
        if (value.empty()) {
            fuzz::Require(list.Count() == before - (found == -1 ? 0 : 1), "empty value removed the wrong count");
        } else if (name.find(':') == std::string_view::npos) {
            const int index = list.IndexOfHeader(name);
            fuzz::Require(index == (found == -1 ? before : found), "header set at the wrong index");
            fuzz::Require(list[index] == std::string(name) + ": " + std::string(value), "header line not as set");
        } else {
            fuzz::Require(list.Count() == before + 1, "a name with a colon must be added");
        }
    }
    // Each line contributes at least its two-byte line end, even when empty.
    fuzz::Require(list.Text().size() >= 2 * static_cast<std::size_t>(list.Count()), "text lost line ends");
    return 0;
}
