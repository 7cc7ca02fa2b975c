#pragma once
// What the store keeps of how a message's text is written, so that the text can be
// shown decoded while the message file keeps its bytes as they came. It stands after
// the date on the file's first line, which every reader of the store reads only as far
// as the number (ReadDateLine):
//   " 3.69556020833333E+0004 text; charset="iso-8859-1"; encoding="quoted-printable"; lines=12"
// and it is written only when it changes what is shown, so that the file of a message
// that declares nothing, or only plain ASCII, is what it always was. Plain C++.
#include "transport/pop3/Pop3Client.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace incomingmail {

struct TStoredText {
    bool kept = false;     // false: the message declared nothing that changes its text
    std::string charset;   // as the text declared it; "" for none
    std::string encoding;  // the transfer encoding still on the text's stored lines
    std::size_t lines = 0; // the body lines that are the text; the attachment notes follow
};

// What to keep for a retrieved message: how its text is declared, when reading the
// body by that shows it otherwise than reading it undeclared; else nothing.
TStoredText TextToKeep(const TMailMessage& message);

// " text; ..." for what was kept (charset and encoding as quoted strings), "" for nothing.
std::string StoredTextSuffix(const TStoredText& text);

// What a message file's first line keeps after its date; nothing when it keeps nothing
// (or nothing readable).
TStoredText ReadStoredText(std::string_view firstLine);

// The body lines as the reader sees them, in UTF-8: the text decoded by what was kept
// (DecodeTextLines); without that, and for the attachment notes after the text, the
// bytes shown as they are when they are UTF-8 and as Latin-1 otherwise.
std::vector<std::string> ShownBodyLines(const std::vector<std::string>& body, const TStoredText& text);

} // namespace incomingmail
