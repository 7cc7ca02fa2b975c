#pragma once
// Recommend-to-a-friend: mails the installer archive "vpost.zip" to a friend. When
// that fails for any reason, and the user agrees, the maker is asked to forward a
// copy instead. The outcome says who got mail, or why nobody did.
#include "transport/smtp/SmtpClient.h"

#include <functional>
#include <string>

struct TRecommendAccount {
    TSmtpServer Server;
    std::string FromEmail;
};

struct TRecommendOutcome {
    enum class TKind { SentToFriend, SentToMaker, Declined, Failed };
    TKind kind = TKind::Failed;
    std::string recipient; // who got the mail, when one was sent
    std::string reason;    // why the last attempt failed, when one did
    // The short text under the friend field, and the full one in its tooltip.
    std::string Status() const;
    std::string Detail() const;
};

// Asked before the friend's address goes to the maker; true sends it.
using TAskConsent = std::function<bool(const std::string& question)>;

// Sets up a fresh recommend client: quiet, MIME attachments, lists cleared after each
// successful send.
void SetUpRecommendClient(TSmtpClient& client);

// The question before the fallback: the first attempt failed for `reason`.
std::string ConsentQuestion(const std::string& reason);

// Both attempts; neither raises. friendField reads the friend's address as the field
// holds it at that moment (the user may edit it while the first attempt waits). The
// caller ends the dialogue with Disconnect, whatever happened.
TRecommendOutcome SendRecommendation(TSmtpClient& client, const TRecommendAccount& account,
                                     const std::function<std::string()>& friendField, const TAskConsent& askConsent);
