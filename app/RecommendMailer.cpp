#include "app/RecommendMailer.h"

#include "platform/Maker.h"
#include "transport/smtp/SmtpClient.h"

#include <exception>

namespace {

constexpr int kSmtpPort = 25;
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

void PrepareClient(TSmtpClient& client, const TRecommendAccount& account)
{
    client.TimeOut = kRecommendTimeOutMs;
    client.ReportLevel = kRecommendReportLevel;
    client.Host = account.SmtpServer;
    client.Port = kSmtpPort;
    client.PostMessage.FromAddress = account.FromEmail;
    client.UserID = account.IspUserName;
    client.PostMessage.FromName.clear();
    client.PostMessage.Subject = kSubject;
}

// One guarded attempt: a failure drops the connection and is otherwise forgotten.
bool TrySend(TSmtpClient& client, const std::string& recipient, std::vector<std::string> body,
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
        return true;
    } catch (const std::exception&) {
        client.Abort();
        return false;
    }
}

} // namespace

void SetUpRecommendClient(TSmtpClient& client)
{
    client.Port = kSmtpPort;
    client.ReportLevel = 0;
    client.EncodeType = transport::uuMime;
    client.ClearParams = true;
}

void SendRecommendation(TSmtpClient& client, const TRecommendAccount& account,
                        const std::function<std::string()>& friendField)
{
    PrepareClient(client, account);
    if (!TrySend(client, friendField(), kRecommendationBody, {kArchive}))
        TrySend(client, platform::MakerContactMailbox(), {kFallbackLine, friendField()}, {});
    client.Disconnect();
}
