/*
 * Lines sit in a vector in their given order, and a header is found by scanning them from the
 * start, so no separate index has to follow changes. Get, Put and Delete check the position before
 * they touch the vector. SetHeader looks the name up first, then deletes, replaces or appends.
 */
#include "transport/mime/ExStrings.h"

#include "platform/Exception.h"

#include <algorithm>
#include <cstddef>

namespace transport {
namespace {

// Header names are US-ASCII (RFC 5322 §3.6.8), so only A-Z and a-z fold.
unsigned char FoldCase(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes must be compared first, because std::equal reads as many characters from b as a
    // has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldCase(static_cast<unsigned char>(x)) == FoldCase(static_cast<unsigned char>(y));
           });
}

} // namespace

int TExStringList::Count() const
{
    return static_cast<int>(lines_.size());
}

void TExStringList::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw platform::Exception("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TExStringList::Get(int index) const
{
    CheckIndex(index);
    return lines_[static_cast<std::size_t>(index)];
}

void TExStringList::Put(int index, std::string line)
{
    CheckIndex(index);
    lines_[static_cast<std::size_t>(index)] = std::move(line);
}

int TExStringList::Add(std::string line)
{
    lines_.push_back(std::move(line));
    return Count() - 1;
}

void TExStringList::Delete(int index)
{
    CheckIndex(index);
    // Later lines move down by one, so indexes held for them are out of date.
    lines_.erase(lines_.begin() + index);
}

void TExStringList::Clear()
{
    lines_.clear();
}

const std::vector<std::string>& TExStringList::Lines() const
{
    return lines_;
}

std::string TExStringList::Text() const
{
    std::size_t size = 0;
    for (const std::string& line : lines_)
        size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const std::string& line : lines_) {
        text += line;
        text += "\r\n";
    }
    return text;
}

int TExStringList::IndexOfHeader(std::string_view name) const
{
    for (int i = 0; i < Count(); ++i) {
        const std::string_view line = lines_[static_cast<std::size_t>(i)];
        // The name is compared exactly up to the colon: "Subject : x" has the name "Subject " and
        // does not match "Subject".
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && SameTextIgnoringCase(line.substr(0, colon), name))
            return i;
    }
    return -1;
}

void TExStringList::SetHeader(std::string_view name, std::string_view value)
{
    // Only the first match is changed or deleted; further lines of the same name stay.
    const int index = IndexOfHeader(name);
    if (value.empty()) {
        if (index != -1)
            Delete(index);
        return;
    }
    std::string line;
    line.reserve(name.size() + 2 + value.size());
    // The line takes the name as passed in: setting "Subject" to "Hi" over "SUBJECT: old" stores
    // "Subject: Hi".
    line.append(name).append(": ").append(value);
    if (index == -1)
        Add(std::move(line));
    else
        Put(index, std::move(line));
}

} // namespace transport
