#pragma once
// TPop3Client: logs in to one POP3 mailbox (RFC 1939) with USER and PASS, learns the
// message count with STAT, fetches a message's summary (TOP n 0 and LIST n) and
// retrieves whole messages with RETR, parsing them line by line as they arrive: the
// header, the text lines, and the attachment parts, which are streamed into files under
// AttachFilePath (base64 and x-uuencode parts decoded through TUUProcessor in the same
// pass, their encoded text kept in the scratch file "Temp.mme"). With
// DeleteOnRead, each retrieved message is marked for deletion (DELE); the server
// removes marked messages only at QUIT, which Disconnect sends.
//
// Reading a retrieval stops at the reply's ending "." line whatever the message holds
// (a missing or empty boundary included), so the connection stays in step; lines lose
// their transparency dot (RFC 1939 section 3). Attachment files are named from the
// part's Content-Disposition filename, else its Content-Type name (RFC 2231 and RFC
// 2047 decoded, in UTF-8), and always land directly inside AttachFilePath: the name is
// reduced to its last path component, without control characters, at most 200 bytes.
//
// Security: with Tls the connection is TLS from the first byte (RFC 8314, port 995);
// with StartTls the client asks CAPA after the greeting and STLS when it is offered
// (RFC 2595 section 4), and fails when it is not. Either way USER and PASS go out only
// inside TLS.
#include "transport/mime/ExStrings.h"
#include "transport/mime/UUCodec.h"
#include "transport/pop3/PartHeader.h"
#include "transport/socket/Security.h"
#include "transport/socket/SockClient.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // How the text in Body is written, as the header of the text (the message's own, or
    // that of its first part) declares it: its charset, "" when none is declared, and
    // the transfer encoding still on its lines, "" when none is (also for a single-part
    // base64 message, whose lines come from the decoded file). The text is the first
    // TextLines entries of Body; the notes of the attachment files follow it.
    std::string TextCharset;
    std::string TextEncoding;
    std::size_t TextLines = 0;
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
    TSecurity Security = TSecurity::None;
    THandlerEvent OnAuthenticationNeeded; // UserID or Password empty at Connect
    THandlerEvent OnAuthenticationFailed; // USER or PASS refused
    TPop3NotifyEvent OnRetrieveStart;
    TPop3NotifyEvent OnRetrieveEnd;
    TPop3NotifyEvent OnConnect; // after login; takes the place of the socket client's
    // A file part begins: fired before anything of it is written under AttachFilePath,
    // so that a handler may make that folder only for messages that need it.
    TPop3NotifyEvent OnFilePart;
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
    // Where a line of a multipart body stands: which boundary it holds, if any.
    struct TBoundaryLine {
        bool found = false;   // the line holds one of the open boundaries
        size_t level = 0;     // the index in boundaries_ of the one it holds
        bool closing = false; // it is that boundary's closing line ("--" CR LF at its end)
    };

    // The dialogue (Pop3Client.cpp).
    void CheckCredentials();
    void LogIn(bool& loggedIn);
    void StartStls();
    bool LoginStep(const std::string& command, int attempt);
    std::string Command(const std::string& command);
    void DropConnection();
    void Fire(const TPop3NotifyEvent& event);
    void ReadSummary();
    void Retrieve(int n);
    // The lines of a multi-line reply (RFC 1939 section 3).
    void BeginReply();
    bool NextReplyLine();
    void DrainReply();

    // The message, part by part (Pop3Message.cpp).
    class TFilePartLines;
    transport::TPartHeader ReadHeaderBlock();
    void TakeHeaderField(std::string_view line);
    bool OpensLevel(const transport::TPartHeader& header) const;
    TBoundaryLine ReadPartBody();
    TBoundaryLine ReadTextPart();
    TBoundaryLine ReadFilePart();
    void ReadMultipart();
    TBoundaryLine SkipToBoundary();
    TBoundaryLine MatchBoundary(std::string_view line) const;
    std::string FreeFileName(const std::string& name);
    TBoundaryLine DecodeFilePart(TFilePartLines& lines, const std::filesystem::path& targetPath,
                                 transport::UUMethods method);

    transport::TUUProcessor Codec;
    std::string PartFileName;  // the current part's file name
    std::string ContentType;   // the value of the last Content-Type line seen
    std::string TransferEncoding;
    int PartMode = 1;          // 2 the message header, 1 text lines, 0 a file part

    bool busy_ = false;
    int messageCount_ = 0;
    std::string line_;              // the line being read, its storage reused
    std::string_view replyLine_;    // line_ without its transparency dot
    bool replyEnded_ = true;        // the "." line of the current reply has been read
    // Of the open multiparts, outermost first; after a retrieval, those still open at
    // its end (or at the message's own closing line).
    std::vector<std::string> boundaries_;
    std::string noteName_;          // the name in the note entry of the next file part
    // For each asked-for name: the suffix number from which the next free one is
    // sought, so that many parts of one name do not test every taken name again.
    std::unordered_map<std::string, int> nextSuffix_;
};
