#include "compose/SendFailure.h"

#include "transport/smtp/SmtpClient.h"
#include "transport/socket/SocketErrors.h"

#include <string_view>

namespace {

constexpr int kConnectionRefused = 10061;

std::string WithoutLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool StartsWithReplyCode(std::string_view text)
{
    return text.size() >= 3 && text[0] >= '1' && text[0] <= '5' && text[1] >= '0' && text[1] <= '9'
        && text[2] >= '0' && text[2] <= '9';
}

std::string Unreachable(const TSmtpClient& client, const std::string& why)
{
    return "Could not reach the server \"" + client.Host + "\": " + why;
}

} // namespace

std::string SendFailureReason(const std::exception& error, const TSmtpClient& client)
{
    const std::string text = WithoutLineEnd(error.what());
    if (dynamic_cast<const EAbortError*>(&error))
        return "The send was cancelled.";
    if (text == "Null Remote Address" || text == "Host Lookup Failed")
        return Unreachable(client, "no server of that name was found. Check \"SMTP address\" in Setup.");
    if (text == "Host Lookup Timed Out")
        return Unreachable(client, "looking up its name took too long.");
    if (text == "Connection Timed out")
        return Unreachable(client, "it did not answer in time.");
    if (text == "Connection Failed")
        return Unreachable(client, client.LastSocketError() == kConnectionRefused
                                       ? "it refused the connection."
                                       : SocketErrorTableText(client.LastSocketError()) + ".");
    if (text == "Connection closed by server")
        return "The connection to the server dropped.";
    if (text == "Socket readln timed out")
        return "The server stopped answering.";
    if (text == "Incomplete Header")
        return client.PostMessage.FromAddress.empty() ? "Your email address is missing: enter it in Setup."
                                                      : "The message has no recipient.";
    if (text == "Authentication failed")
        return "The server refused the greeting with your user name: " + WithoutLineEnd(client.LastReply());
    if (StartsWithReplyCode(text))
        return "The server refused the message: " + text;
    return text;
}
