#pragma once
// A list of text lines that also treats its lines as mail header lines, name + ":" +
// value (RFC 5322 §2.2): find, set and remove the line of a header name. Plain C++.
#include <string>
#include <string_view>
#include <vector>

namespace transport {

class TExStringList {
public:
    int Count() const;
    // Indexes outside 0..Count()-1 raise platform::Exception.
    const std::string& Get(int index) const;
    const std::string& operator[](int index) const { return Get(index); }
    void Put(int index, std::string line);
    int Add(std::string line); // returns the new line's index
    void Delete(int index);
    void Clear();
    const std::vector<std::string>& Lines() const;
    // Every line followed by CR LF.
    std::string Text() const;

    // Index of the first line whose name (the text before its first colon) equals name,
    // letter case aside; -1 when none does. Lines without a colon have no name.
    int IndexOfHeader(std::string_view name) const;
    // A non-empty value replaces the named line by name + ": " + value, or adds it at
    // the end; an empty value deletes the named line, if there is one.
    void SetHeader(std::string_view name, std::string_view value);

private:
    void CheckIndex(int index) const;

    std::vector<std::string> lines_;
};

} // namespace transport
