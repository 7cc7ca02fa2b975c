/*
 * Sends a recommendation by mail in at most two attempts, first to the friend with the archive
 * attached, then, with the user's consent, to the maker as a plain request. Both attempts use the
 * caller's client, which SetUpRecommendClient prepares once and PrepareClient adjusts for each
 * recommendation. TrySend turns exceptions into a reason text, and that text travels through the
 * consent question into the outcome. The caller shows the outcome and closes the connection, which
 * stays open after a successful send.
 */
#include "app/RecommendMailer.h"

#include "compose/SendFailure.h"
#include "platform/MailDate.h"
#include "platform/Maker.h"
#include "platform/Paths.h"
#include "transport/smtp/SmtpClient.h"

#include <exception>
#include <optional>

namespace {

constexpr int kRecommendTimeOutMs = 8000;
constexpr int kRecommendReportLevel = 2;

const char* const kSubject = "Your friend";
const char* const kArchive = "vpost.zip";

const std::vector<std::string> kRecommendationBody = {
    "Hi, thought you would like a copy of this very easy to use",
    "email software called Velmora Postvane.  Speak to you soon",
    "and all the best",
    " ",
    "This message was sent using Velmora Postvane",
};

const char* const kFallbackLine = "Couldnt find vpost.zip.  Please forward a copy to:";
const char* const kAskTheMaker = "Send your friend's address to the maker so that they can send the program?";

// Sets what both attempts share, so it runs once per recommendation; TrySend fills in the
// recipient, body and attachments.
void PrepareClient(TSmtpClient& client, const TRecommendAccount& account)
{
    client.TimeOut = kRecommendTimeOutMs;
    client.ReportLevel = kRecommendReportLevel;
    client.UseServer(account.Server);
    client.PostMessage.FromAddress = account.FromEmail;
    client.PostMessage.FromName.clear();
    // RFC 5322 section 3.6 asks every message for its date.
    client.PostMessage.Date = platform::MailDateNow();
    client.PostMessage.Subject = kSubject;
}

// One guarded attempt: a failure drops the connection and gives its reason.
std::optional<std::string> TrySend(TSmtpClient& client, const std::string& recipient, std::vector<std::string> body,
                                   std::vector<std::string> attachments)
{
    try {
        // Rebuilt from scratch each time, so that an attempt that failed half-way
        // never leaves a recipient or an attachment behind for the next one.
        client.ClearLists();
        client.PostMessage.ToAddress = {recipient};
        client.PostMessage.Body = std::move(body);
        client.PostMessage.Attachments = std::move(attachments);
        client.Connect();
        client.SendMail();
        // An empty result means success here, and a filled one holds the reason for the failure.
        return std::nullopt;
    } catch (const std::exception& error) {
        // The reason is worked out before Abort, while the client is still in the state in which
        // the failure left it.
        std::string reason = SendFailureReason(error, client);
        client.Abort();
        return reason;
    }
}

} // namespace

std::string TRecommendOutcome::Status() const
{
    switch (kind) {
    case TKind::SentToFriend: return "Sent to " + recipient + ".";
    case TKind::SentToMaker: return "Sent to the maker to forward.";
    case TKind::Declined: return "Not sent.";
    case TKind::Failed: return "Not sent: " + reason;
    }
    // Reached only for a value outside the enumeration. Without a default label the compiler can
    // warn when a new kind is not handled.
    return {};
}

std::string TRecommendOutcome::Detail() const
{
    switch (kind) {
    case TKind::SentToFriend: return "Velmora Postvane was sent to " + recipient + ".";
    case TKind::SentToMaker:
        // For this kind the recipient is the maker's mailbox, not the friend's address.
        return "Your friend's address was sent to the maker (" + recipient + "), who will send the program.";
    case TKind::Declined:
    // After a refusal the reason is that of the first attempt, after a failed fallback that of the
    // second.
    case TKind::Failed: return "Nothing was sent: " + reason;
    }
    return {};
}

void SetUpRecommendClient(TSmtpClient& client)
{
    client.ReportLevel = 0;
    client.EncodeType = transport::uuMime;
    client.ClearParams = true;
}

// The archive missing is the usual reason; any other is said as it is.
std::string ConsentQuestion(const std::string& reason)
{
    // Checked when the question is put, so a missing archive is named even if the attempt failed
    // for another reason, such as an unreachable server.
    if (!platform::FileExists(kArchive))
        return std::string("vpost.zip is not in the program folder. ") + kAskTheMaker;
    return "Velmora Postvane could not be sent to your friend. " + reason + " " + kAskTheMaker;
}

TRecommendOutcome SendRecommendation(TSmtpClient& client, const TRecommendAccount& account,
                                     const std::function<std::string()>& friendField, const TAskConsent& askConsent)
{
    using TKind = TRecommendOutcome::TKind;
    PrepareClient(client, account);
    // Kept in a variable so that the outcome names the address the mail went to, even if the field
    // is edited during the attempt.
    const std::string friendAddress = friendField();
    const auto failure = TrySend(client, friendAddress, kRecommendationBody, {kArchive});
    if (!failure)
        return {TKind::SentToFriend, friendAddress, {}};
    if (!askConsent(ConsentQuestion(*failure)))
        return {TKind::Declined, {}, *failure};
    const std::string maker = platform::MakerContactMailbox();
    // The request has no attachment, so it can succeed when the archive is missing. The field is
    // read again, which lets a corrected address reach the maker.
    const auto fallbackFailure = TrySend(client, maker, {kFallbackLine, friendField()}, {});
    if (!fallbackFailure)
        return {TKind::SentToMaker, maker, {}};
    return {TKind::Failed, {}, *fallbackFailure};
}
