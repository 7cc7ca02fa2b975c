#include "incomingmail/MailCheck.h"

#include <QCoreApplication>
#include <algorithm>

namespace incomingmail {
namespace {

constexpr int kReportLevel = 2;

template <typename Handler, typename... Args>
void Tell(const Handler& handler, Args&&... args)
{
    if (handler)
        handler(std::forward<Args>(args)...);
}

// Reply lines keep their line end; on a one-line label it would only add an empty line.
std::string WithoutTrailingLineEnd(std::string_view text)
{
    return std::string(text.substr(0, text.find_last_not_of("\r\n") + 1));
}

} // namespace

TRetrieveMessage RetrieveThrough(TPop3Client& client)
{
    return [&client](int index, const std::string& attachFilePath,
                     const std::function<void()>& makeFolder) -> const TMailMessage& {
        client.ClearTextFields();
        client.AttachFilePath = attachFilePath;
        client.OnFilePart = [&makeFolder](TPop3Client&) { makeFolder(); };
        struct Unbind {
            TPop3Client& client;
            ~Unbind() { client.OnFilePart = nullptr; }
        } unbind{client};
        client.RetrieveMessage(index);
        return client.MailMessage;
    };
}

TMailCheck::TMailCheck(TPop3Client& client, TMessageStore& store, std::function<TPopAccount()> account,
                       TMailCheckView view)
    : client_(client), store_(store), account_(std::move(account)), view_(std::move(view))
{
    client_.TimeOut = kTimeOut;
    client_.ReportLevel = kReportLevel;
    client_.OnStatus = [this](TSockClient&, const std::string& status) { PopClientStatus(status); };
    client_.OnAuthenticationFailed = [this](bool& handled) { PopClientHandled(handled, "Authentication failed"); };
    client_.OnAuthenticationNeeded = [this](bool& handled) { PopClientHandled(handled, "Authentication needed"); };
    client_.OnConnectionRequired = [this](bool& handled) { PopClientHandled(handled, "Connection needed"); };
    client_.OnInvalidHost = [this](bool& handled) { PopClientHandled(handled, "Invalid Host"); };
}

// The client may outlive the check; its events must not reach a check that is gone.
TMailCheck::~TMailCheck()
{
    client_.OnStatus = nullptr;
    client_.OnAuthenticationFailed = nullptr;
    client_.OnAuthenticationNeeded = nullptr;
    client_.OnConnectionRequired = nullptr;
    client_.OnInvalidHost = nullptr;
}

// Where the mailbox is and how to reach it.
void TMailCheck::TakeServer(const TPopAccount& account)
{
    client_.Host = account.PopServer;
    client_.Port = account.Port;
    client_.Security = account.Security;
    client_.TlsFingerprint = account.Fingerprint;
    client_.UserID = account.UserName;
    client_.Password = account.Password;
}

void TMailCheck::ApplyAccountSettings()
{
    const TPopAccount account = account_();
    client_.TimeOut = kTimeOut;
    TakeServer(account);
    client_.DeleteOnRead = account.DeleteFromServer;
    Tell(view_.SetDeleteOnRead, account.DeleteFromServer ? "Delete on Read: YES" : "Delete on Read: NO");
}

void TMailCheck::CheckMail()
{
    if (running_)
        return;
    running_ = true;
    store_.BeginCheck();
    struct Ended {
        TMailCheck& check;
        ~Ended()
        {
            check.store_.EndCheck();
            check.running_ = false;
        }
    } ended{*this};
    Run();
}

// Delete-on-read is taken over only by ApplyAccountSettings, so that the client and
// the label always agree.
void TMailCheck::Run()
{
    Message("Loading messages ...");
    Tell(view_.ShowMessage, true);
    TakeServer(account_());
    const int oldcount = store_.messagecount();
    try {
        if (!ConnectToMailbox())
            return;
        FetchMessages();
        DisconnectFromMailbox();
    } catch (...) {
        // Dropped without QUIT: the server keeps every message, and the next check
        // starts from a clean connection.
        client_.Abort();
        throw;
    }
    Refresh(oldcount);
    Tell(view_.ShowMessage, false);
    if (store_.messagecount() > oldcount)
        newmail_ = true;
}

bool TMailCheck::ConnectToMailbox()
{
    try {
        client_.Connect();
    } catch (const ESockError& error) {
        if (dynamic_cast<const ETlsError*>(&error))
            Status(error.what());
        Failed("ERROR CONNECTING");
        return false;
    }
    return true;
}

void TMailCheck::FetchMessages()
{
    const int count = client_.MessageCount();
    Tell(view_.SetTotal, "Total messages: " + std::to_string(count));
    const TRetrieveMessage retrieve = RetrieveThrough(client_);
    try {
        for (int n = 1; n <= count; ++n) {
            client_.ClearTextFields();
            client_.RetrieveSummary(n);
            store_.StoreMessage(client_.Summary, n, retrieve);
            QCoreApplication::processEvents();
            Message("Checking " + std::to_string(n));
        }
    } catch (const ESockError&) {
        Failed("ERROR GETTING MESSAGES");
    }
}

// What QUIT lets the server delete is on disk first. With delete-on-read off the
// server keeps every message, so there is nothing to wait for.
void TMailCheck::DisconnectFromMailbox()
{
    if (client_.DeleteOnRead)
        store_.FlushToDisk();
    try {
        client_.Disconnect();
    } catch (const ESockError&) {
        Failed("ERROR DISCONNECTING");
    }
}

// The page starts with the last message that was in the list before the check, so the
// new ones follow it; messages deleted meanwhile can have made the list shorter.
void TMailCheck::Refresh(int oldcount)
{
    const int start = std::min(std::max(oldcount, 1), store_.messagecount());
    if (start >= 1)
        Tell(view_.ShowPage, start);
}

void TMailCheck::Failed(const char* text)
{
    Tell(view_.Beep);
    Message(text);
    client_.Abort();
}

void TMailCheck::PopClientStatus(const std::string& status)
{
    Status(WithoutTrailingLineEnd(status) + " " + WithoutTrailingLineEnd(client_.LastReply()));
}

void TMailCheck::PopClientHandled(bool& handled, const char* text)
{
    Status(text);
    handled = true;
    client_.Abort();
}

void TMailCheck::Message(const std::string& text) const
{
    Tell(view_.SetMessage, text);
}

void TMailCheck::Status(const std::string& text) const
{
    Tell(view_.SetStatus, text);
}

} // namespace incomingmail
