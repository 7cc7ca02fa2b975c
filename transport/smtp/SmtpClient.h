#pragma once
// TSmtpClient: sends one message at a time over SMTP (RFC 5321): the greeting with
// HELO, RSET / MAIL FROM / RCPT TO / DATA, the message and QUIT. It also lays the
// message out: a header block, then a plain-text body or a multipart/mixed body whose
// parts are the text and one base64 part per attached file. The whole message is
// built in memory before the first command of SendMail goes out.
//
// Texts that go into a command or a header line (addresses, UserID, subject, the
// optional header values, attachment file names) must not hold CR, LF or NUL; such a
// text is refused with an error before anything is sent.
#include "transport/mime/ExStrings.h"
#include "transport/socket/SockClient.h"
#include "transport/mime/UUCodec.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The description of one outgoing message. Recipient entries are bare addresses or
// any text holding the address in angle brackets or after a colon (ExtractAddress);
// the header lines show the entries exactly as they are.
struct TPostMessage {
    std::string FromName;    // written in front of "<" + FromAddress + ">" in the From line
    std::string FromAddress; // bare in MAIL FROM
    std::string Subject;     // no Subject line when empty
    std::string LocalProgram; // X-Mailer; no line when empty
    std::string Date;         // written unchanged; no Date line when empty
    std::string ReplyTo;      // no Reply-To line when empty
    std::vector<std::string> Attachments; // paths relative to the working folder, in order
    std::vector<std::string> ToAddress;
    std::vector<std::string> ToCarbonCopy;
    std::vector<std::string> ToBlindCarbonCopy; // RCPT only, in no header line
    std::vector<std::string> Body;              // one line per entry, without line ends
};

class TSmtpClient;

using TSmtpNotifyEvent = std::function<void(TSmtpClient& Sender)>;
// hiType: 1 when FromAddress is empty, 2 when all three recipient lists are empty.
using THeaderInComplete = std::function<void(bool& handled, int hiType)>;
using TRecipientNotFound = std::function<void(const std::string& Recipient)>;
using TFileItem = std::function<void(const std::string& Filename)>;

enum THeaderIncompleteType { hiFromAddress = 1, hiRecipients = 2 };

// The address in a recipient entry: the text inside the first "<...>", else the text
// after the first ":" (up to a next ":"), else the entry itself. Blanks are kept.
std::string ExtractAddress(std::string_view entry);

class TSmtpClient : public TSockClient {
public:
    explicit TSmtpClient(QObject* owner = nullptr);
    ~TSmtpClient() override;

    // Fired at the end of a successful Connect, after the HELO exchange.
    TSmtpNotifyEvent OnConnect;

    TPostMessage PostMessage;
    // The message as BuildMessage leaves it: everything after the header block.
    std::string MessageStream;
    // The header lines of the message being sent; SendMail rebuilds it every time.
    transport::TExStringList FinalHeader;

    bool Busy() const { return busy_; }
    std::string UserID; // the word sent after "HELO "
    const std::string& Boundary() const { return boundary_; }

    THeaderInComplete OnHeaderIncomplete;
    TSmtpNotifyEvent OnSendStart;
    TSmtpNotifyEvent OnSuccess;
    TSmtpNotifyEvent OnFailure;
    TFileItem OnEncodeStart;
    TFileItem OnEncodeEnd;
    TFileItem OnAttachmentNotFound;
    TRecipientNotFound OnRecipientNotFound;
    THandlerEvent OnAuthenticationFailed;
    using TSockClient::OnConnectionRequired;
    using TSockClient::OnPacketSent;

    transport::UUMethods EncodeType = transport::uuMime;
    // When true, a successful SendMail ends with ClearLists.
    bool ClearParams = true;

    // How long each reply may keep us waiting (ms without a byte): the minimums of
    // RFC 5321 section 4.5.3.2, for the greeting and the commands, for the "354" that
    // answers DATA, and for the reply to the final ".".
    int CommandReplyTimeOut = 5 * 60 * 1000;
    int DataStartReplyTimeOut = 2 * 60 * 1000;
    int DataEndReplyTimeOut = 10 * 60 * 1000;

    // Opens the connection, reads the greeting and sends "HELO " + UserID.
    void Connect() override;
    // Sends PostMessage over the open connection.
    void SendMail();
    // "QUIT", then the connection is closed in every case.
    void Disconnect() override;
    // Drops the connection without "QUIT"; while an operation waits, cancels it.
    void Abort() override;
    // Empties the recipient lists and the attachments of PostMessage.
    void ClearLists();
    // Fills FinalHeader, Boundary and MessageStream from PostMessage.
    void BuildMessage();

private:
    void DropConnection();
    std::string SkipContinuation(std::string line);
    std::string Request(const std::string& command, int replyTimeOut);
    void Command(const std::string& command, int refusedFrom, int replyTimeOut);
    void Greet();
    void CheckHeader();
    void SendEnvelope();
    void SendRecipient(const std::string& entry);
    void SendData();
    void WriteHeaderBlock();
    void BuildHeader();
    void AppendBody();
    size_t MessageSize() const;
    void AppendAttachment(const std::string& path);

    bool busy_ = false;
    std::string boundary_;
};
