#pragma once
// TPop3Client: logs in to one POP3 mailbox (RFC 1939) with USER and PASS, learns the
// message count with STAT, fetches a message's summary (TOP n 0 and LIST n) and
// retrieves whole messages with RETR, parsing them line by line as they arrive: the
// header, the text lines, and the attachment parts, which are streamed into files under
// AttachFilePath (base64 and x-uuencode parts decoded through TUUProcessor). With
// DeleteOnRead, each retrieved message is marked for deletion (DELE); the server
// removes marked messages only at QUIT, which Disconnect sends.
#include "transport/mime/ExStrings.h"
#include "transport/mime/UUCodec.h"
#include "transport/socket/SockClient.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What TOP and LIST tell about one message on the server.
struct TSummary {
    std::string Subject;   // after "Subject:" (exact case), the blank after the colon kept
    std::string From;      // after "From:", the blank kept
    int64_t Bytes = 0;     // from LIST
    std::string MessageId; // after "Message-ID:", line end included
    transport::TExStringList Header; // the header lines, ending with the "." line
};

// One retrieved message.
struct TMailMessage {
    transport::TExStringList Header;  // ending with the empty line that closes it
    std::vector<std::string> Body;    // text lines, plus a note entry per attachment file
    std::vector<std::string> Attachments; // file names under AttachFilePath, in order
    std::string From;
    std::string Subject;
    std::string MessageId;
};

class TPop3Client;

using TPop3NotifyEvent = std::function<void(TPop3Client& Sender)>;
using TPop3NoticeEvent = std::function<void(TPop3Client& Sender, const std::string& Text)>;

class TPop3Client : public TSockClient {
public:
    explicit TPop3Client(QObject* owner = nullptr);
    ~TPop3Client() override;

    // Published.
    std::string AttachFilePath; // prefix of attachment file names: ends with "\" or "/"
    std::string UserID;
    std::string Password;
    bool DeleteOnRead = false;
    THandlerEvent OnAuthenticationNeeded; // UserID or Password empty at Connect
    THandlerEvent OnAuthenticationFailed; // USER or PASS refused
    TPop3NotifyEvent OnRetrieveStart;
    TPop3NotifyEvent OnRetrieveEnd;
    TPop3NotifyEvent OnConnect; // after login; takes the place of the socket client's
    // A notice for the user from the codec (a uuencoded part without its "end" line).
    TPop3NoticeEvent OnNotice;
    using TSockClient::OnConnectionRequired;
    using TSockClient::OnPacketRecvd;

    // Read by callers.
    TSummary Summary;
    TMailMessage MailMessage;
    int MessageCount() const { return messageCount_; }
    bool Busy() const { return busy_; }

    // Credentials, greeting, USER/PASS with one retry through OnAuthenticationFailed,
    // STAT.
    void Connect() override;
    // "QUIT"; the connection is closed whatever the reply.
    void Disconnect() override;
    // While an operation runs, cancels it; otherwise drops the connection without QUIT.
    void Abort() override;
    // TOP n 0 and LIST n into Summary. Returns at once while Busy.
    void RetrieveSummary(int n);
    // RETR n into MailMessage and the attachment files; DELE n with DeleteOnRead.
    // Returns at once while Busy.
    void RetrieveMessage(int n);
    // Empties every text property and the parse state of the previous retrieval.
    void ClearTextFields();

private:
    bool busy_ = false;
    int messageCount_ = 0;
};
