#pragma once
// The mail check: logs into the POP3 mailbox, stores every message the store does not
// hold yet (deleting it on the server when delete-on-read is on, and then flushing the
// store to disk), logs out with QUIT, and raises the new-mail flag when the list grew.
// It shows its progress through TMailCheckView, so it runs with or without a window.
// One check runs at a time: CheckMail while a check runs returns at once.
//
// Errors: a socket error while connecting ends the check ("ERROR CONNECTING"; a TLS
// failure also puts its reason, the certificate's or the handshake's, into the
// status); while
// fetching it ends the fetching ("ERROR GETTING MESSAGES") and the check goes on to log
// out; while logging out it shows "ERROR DISCONNECTING". Any other error (a negative
// reply, a file error) drops the connection without QUIT, so the server deletes nothing,
// and leaves CheckMail for its caller to report.
//
// Running a check without a window (the event loop must exist; the store folder too):
//
//   QCoreApplication app(argc, argv);
//   TPop3Client pop;
//   incomingmail::TMessageStore store;     // "incoming" in the working folder
//   store.LoadMessageList();               // messages already stored count as duplicates
//   incomingmail::TMailCheck check(pop, store,
//       [] { return incomingmail::TPopAccount{"127.0.0.1", "user", "secret", true}; });
//   check.ApplyAccountSettings();          // takes over delete-on-read and the time-out
//   check.CheckMail();                     // raises what the check does not handle
//
// Fill TMailCheckView to see the texts; its members may stay empty.
#include "incomingmail/MessageStore.h"
#include "transport/pop3/Pop3Client.h"

#include <functional>
#include <string>

namespace incomingmail {

// The mailbox account, read afresh for every check (the setup window's accessors).
struct TPopAccount {
    std::string PopServer;
    std::string UserName;
    std::string Password;
    bool DeleteFromServer = false;
    int Port = 110;
    TSecurity Security = TSecurity::None;
    std::string Fingerprint{}; // a pinned SHA-256 of the server's certificate; "" none
};

// The client's retrieval as the store asks for it: ClearTextFields, AttachFilePath,
// RetrieveMessage(index) with OnFilePart making the attachment folder, then its
// MailMessage.
TRetrieveMessage RetrieveThrough(TPop3Client& client);

// Where a check shows what it does; the incoming mail window's labels.
struct TMailCheckView {
    std::function<void(const std::string&)> SetMessage; // l_message: progress and errors
    std::function<void(bool)> ShowMessage;              // l_message shown or hidden
    std::function<void(const std::string&)> SetTotal;   // l_total
    std::function<void(const std::string&)> SetStatus;  // l_status: the client's texts
    std::function<void(const std::string&)> SetDeleteOnRead; // l_deleteonread
    std::function<void()> Beep;
    std::function<void(int start)> ShowPage; // refresh the page from list entry start
};

class TMailCheck {
public:
    // Binds the client's events to the status texts; client and store must outlive
    // the check.
    TMailCheck(TPop3Client& client, TMessageStore& store, std::function<TPopAccount()> account,
               TMailCheckView view = {});
    ~TMailCheck();
    TMailCheck(const TMailCheck&) = delete;
    TMailCheck& operator=(const TMailCheck&) = delete;

    // Time-out, server, port, security, user, password and delete-on-read onto the
    // client; the delete-on-read label follows.
    void ApplyAccountSettings();
    void CheckMail();
    bool Running() const { return running_; }

    // The new-mail flag: raised by a check that added messages, cleared when the page
    // is filled or a message is shown.
    bool HasNewMail() const { return newmail_; }
    void ClearNewMail() { newmail_ = false; }

    static constexpr int kTimeOut = 10000;

private:
    void TakeServer(const TPopAccount& account);
    void Run();
    bool ConnectToMailbox();
    void FetchMessages();
    void DisconnectFromMailbox();
    void Refresh(int oldcount);
    void Failed(const char* text);

    void PopClientStatus(const std::string& status);
    void PopClientHandled(bool& handled, const char* text);

    void Message(const std::string& text) const;
    void Status(const std::string& text) const;

    TPop3Client& client_;
    TMessageStore& store_;
    std::function<TPopAccount()> account_;
    TMailCheckView view_;
    bool running_ = false;
    bool newmail_ = false;
};

} // namespace incomingmail
