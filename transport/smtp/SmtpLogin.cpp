/*
 * Turns EHLO reply lines into flags for what the server offers, and builds the base64 strings a
 * login sends. Words are upper-cased on reading, so one spelling per keyword suffices.
 * PlainResponse goes through Base64Line, which runs the codec over in-memory streams.
 */
#include "transport/smtp/SmtpLogin.h"

#include "transport/mime/Ascii.h"
#include "transport/mime/UUCodec.h"

#include <algorithm>
#include <sstream>

namespace smtp {
namespace {

// The words of a reply line after its code and separator; the stream takes the CR
// and LF at its end for blanks.
std::vector<std::string> Words(std::string_view line)
{
    // Drops the code and separator, "250-" say; the min keeps a line shorter than four characters
    // from undefined behaviour.
    line.remove_prefix(std::min<std::size_t>(4, line.size()));
    std::vector<std::string> words;
    std::istringstream stream{std::string(line)};
    for (std::string word; stream >> word;)
        words.push_back(transport::AsciiUpper(word));
    return words;
}

// Flags are only ever raised, so several AUTH lines add up and other mechanisms change nothing.
void TakeMechanism(TCapabilities& offered, const std::string& mechanism)
{
    offered.AuthPlain = offered.AuthPlain || mechanism == "PLAIN";
    offered.AuthLogin = offered.AuthLogin || mechanism == "LOGIN";
}

} // namespace

TCapabilities ParseEhloReply(const std::vector<std::string>& lines)
{
    TCapabilities offered;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> words = Words(lines[i]);
        if (words.empty())
            continue;
        const std::string& keyword = words.front();
        if (keyword == "STARTTLS")
            offered.StartTls = true;
        const bool auth = keyword == "AUTH";
        const bool oldAuth = keyword.rfind("AUTH=", 0) == 0;
        if (!auth && !oldAuth)
            continue;
        // In "AUTH=LOGIN PLAIN" the first word yields LOGIN; the loop below takes PLAIN.
        if (oldAuth)
            TakeMechanism(offered, keyword.substr(5));
        for (std::size_t w = 1; w < words.size(); ++w)
            TakeMechanism(offered, words[w]);
    }
    return offered;
}

std::string Base64Line(std::string_view bytes)
{
    transport::TMemoryStream input{std::string(bytes)};
    transport::TMemoryStream output;
    transport::TUUProcessor codec;
    codec.Method = transport::uuMime;
    codec.InputStream = &input;
    codec.OutputStream = &output;
    codec.Encode();
    std::string line = output.TakeBytes();
    // The codec breaks its output into lines, and a break left inside would end the SMTP command
    // early.
    line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }), line.end());
    return line;
}

std::string PlainResponse(std::string_view user, std::string_view password)
{
    // User "ann" with password "pw" makes seven bytes, encoded as "AGFubgBwdw==".
    std::string message(1, '\0');
    message.append(user).append(1, '\0').append(password);
    return Base64Line(message);
}

} // namespace smtp
