#include "compose/SendFailure.h"

#include "transport/smtp/SmtpClient.h"
#include "transport/socket/SocketErrors.h"

namespace {

constexpr int kConnectionRefused = 10061;
const char* const kMalformedReply = "Malformed reply from the server";

std::string WithoutLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The name lookup or the connection.
std::string Unreachable(const std::string& text, const TSmtpClient& client)
{
    const std::string server = "Could not reach the server " + Quoted(client.Host) + ": ";
    if (text == "Null Remote Address" || text == "Host Lookup Failed")
        return server + "no server of that name was found. Check \"SMTP address\" in Setup.";
    if (text == "Host Lookup Timed Out")
        return server + "looking up its name took too long.";
    if (text == "Connection Timed out")
        return server + "it did not answer in time.";
    if (text == "Connection Failed" && client.LastSocketError() == kConnectionRefused)
        return server + "it refused the connection.";
    if (text == "Connection Failed")
        return server + SocketErrorTableText(client.LastSocketError()) + ".";
    return server + text + ".";
}

// What the server refused, by the step that its reply answered.
std::string Refusal(const TSmtpClient& client, const std::string& reply)
{
    switch (client.LastFailure().Step) {
    case TSmtpStep::Greeting: return "The server turned the connection away: " + reply;
    case TSmtpStep::Helo:
        // EHLO carries no user name (TLS or login chosen); HELO does.
        if (client.Security != TSecurity::None || client.RequireLogin)
            return "The server refused the greeting: " + reply;
        return "The server refused the greeting with your user name: " + reply;
    case TSmtpStep::Tls: return "The server refused STARTTLS: " + reply;
    case TSmtpStep::Login: return "The server refused the login: " + reply;
    case TSmtpStep::Reset: return "The server refused to start a message: " + reply;
    case TSmtpStep::MailFrom:
        return "The server refused the sender " + Quoted(client.PostMessage.FromAddress) + ": " + reply;
    case TSmtpStep::Data:
        // A server left with no recipient refuses DATA; the recipient's refusal says why.
        if (!client.RefusedRecipients().empty()) {
            const TRefusedRecipient& refused = client.RefusedRecipients().front();
            return "The server refused the recipient " + Quoted(refused.Entry) + ": "
                + WithoutLineEnd(refused.Reply);
        }
        return "The server refused to take the message: " + reply;
    default: return "The server refused the message: " + reply;
    }
}

// The connection broke down after it stood.
std::string Breakdown(const std::string& text, const TSmtpClient& client)
{
    if (text == kMalformedReply) {
        const std::string reply = WithoutLineEnd(client.LastFailure().Reply);
        return "The server's reply made no sense" + (reply.empty() ? std::string(".") : ": " + reply);
    }
    if (text == "Socket readln timed out")
        return "The server stopped answering.";
    if (text == "Socket send timed out")
        return "The server stopped taking the message.";
    if (text == "Socket readln line too long")
        return "The server sent a reply line far too long to be one.";
    return "The connection to the server dropped.";
}

// The server may already hold the message when only the goodbye fails.
std::string AfterTheMessage(const std::string& reply)
{
    if (!reply.empty())
        return "The message was sent, but the server refused to end the connection: " + reply;
    return "The message was sent, but the connection did not end properly.";
}

bool IsConnectionError(const std::exception& error)
{
    return dynamic_cast<const ESockError*>(&error) != nullptr;
}

} // namespace

std::string SendFailureReason(const std::exception& error, const TSmtpClient& client)
{
    const std::string text = WithoutLineEnd(error.what());
    const TSmtpFailure& failure = client.LastFailure();
    const std::string reply = WithoutLineEnd(failure.Reply);
    if (failure.Step == TSmtpStep::Quit)
        return AfterTheMessage(reply);
    if (dynamic_cast<const EAbortError*>(&error))
        return "The send was cancelled.";
    // The certificate, the handshake: the text says what went wrong.
    if (dynamic_cast<const ETlsError*>(&error))
        return text;
    if (failure.Step == TSmtpStep::Connect)
        return text == "Not Connected" ? "The connection to the server dropped." : Unreachable(text, client);
    if (failure.Step == TSmtpStep::Build) {
        if (text == "Incomplete Header")
            return client.PostMessage.FromAddress.empty() ? "Your email address is missing: enter it in Setup."
                                                          : "The message has no recipient.";
        return text; // an attachment that cannot be sent, or a text that cannot go out
    }
    const bool malformed = text == kMalformedReply;
    if (!reply.empty() && !malformed)
        return Refusal(client, reply);
    if (malformed || IsConnectionError(error))
        return Breakdown(text, client);
    return text; // a text that cannot go out, an attachment that changed while it went
}
