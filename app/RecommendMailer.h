#pragma once
// Recommend-to-a-friend: mails the installer archive "vpost.zip" to a friend, and when
// that fails for any reason asks the maker to forward a copy instead. Neither attempt
// reports its error; only the closing QUIT may fail loudly.
#include <functional>
#include <string>

class TSmtpClient;

struct TRecommendAccount {
    std::string SmtpServer;
    std::string FromEmail;
    std::string IspUserName;
};

// Sets up a fresh recommend client: port 25, quiet, MIME attachments, lists cleared
// after each successful send.
void SetUpRecommendClient(TSmtpClient& client);

// The whole send. friendField reads the friend's address as the field holds it at
// that moment (the user may edit it while the first attempt waits). Raises only what
// the final Disconnect raises.
void SendRecommendation(TSmtpClient& client, const TRecommendAccount& account,
                        const std::function<std::string()>& friendField);
