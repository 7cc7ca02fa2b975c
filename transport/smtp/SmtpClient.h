#pragma once
// TSmtpClient: sends one message at a time over SMTP (RFC 5321): the greeting with
// HELO, RSET / MAIL FROM / RCPT TO / DATA, the message and QUIT. The layout of the
// message is SmtpMessage.h's; its attachments are read and encoded while it goes out,
// so neither memory nor the GUI's event loop depends on their size.
//
// Security and login: with Security None and no login the dialogue is the one above,
// byte for byte. Otherwise the client introduces itself with EHLO (its address literal,
// so that no user name goes out before TLS) and reads what the server offers; with
// StartTls it asks for STARTTLS, forgets the offers once TLS stands and says EHLO again
// (RFC 3207 section 4.2); with Tls the connection is TLS from the first byte. With
// RequireLogin it then logs in as UserID with Password, by AUTH PLAIN (RFC 4616) when
// offered, else AUTH LOGIN, and only inside TLS: asked without it, Connect fails before
// anything is sent. A server that offers no STARTTLS (or refuses it), or no login of
// those two, fails the Connect: nothing of the message goes out in plain text.
//
// Replies (RFC 5321 section 4.2): every line of a reply is three digits followed by a
// "-" (more lines follow), or by a blank or the line end (the last line); the lines of
// one reply carry the same code, and the reply's code is its last line's. A line that
// begins with a blank also continues a reply, as old servers write them. Any other
// reply is a protocol error: the connection is dropped and the operation fails with
// "Malformed reply from the server". DATA goes ahead only on a 3yz reply; the message
// counts as sent only on a 2yz reply to the final ".". A whole reply, however many lines
// it has, must come within its step's reply time-out ("Socket readln timed out").
//
// For a window that explains a failure or shows progress:
//   - LastFailure() tells at which step the last Connect, SendMail, Disconnect or
//     CheckAttachments failed, the server's reply line there (when the server refused
//     or garbled something), and whether the server had closed the connection. The
//     error's own text (the exception) says the rest: "Connection Failed" with
//     LastSocketError() 10061, "Host Lookup Failed" with 11001, "Socket readln timed
//     out", a file error.
//   - RefusedRecipients() lists the recipients the server refused during the last
//     SendMail, each with its reply; a refused recipient does not stop the send (a
//     server left with none refuses DATA).
//   - MessageSize() is the size of the message after DATA (header block and body,
//     without the final "."), known once SendMail has begun (0 from Connect until
//     then); MessageBytesSent() how many of those bytes the socket has taken. Both are
//     plain reads; a window may poll them on a timer or from OnPacketSent, which fires
//     after every chunk sent.
#include "transport/smtp/SmtpLogin.h"
#include "transport/smtp/SmtpMessage.h"
#include "transport/socket/Security.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TSmtpClient;

using TSmtpNotifyEvent = std::function<void(TSmtpClient& Sender)>;
// hiType: 1 when FromAddress is empty, 2 when all three recipient lists are empty.
using THeaderInComplete = std::function<void(bool& handled, int hiType)>;
using TRecipientNotFound = std::function<void(const std::string& Recipient)>;

enum THeaderIncompleteType { hiFromAddress = 1, hiRecipients = 2 };

// The steps of a send, in their order.
enum class TSmtpStep {
    None,      // nothing failed
    Connect,   // the name lookup or the connection; also "Not Connected"
    Greeting,  // the server's greeting
    Helo,      // HELO or EHLO, or a HELO name that is refused before anything is sent
    Tls,       // STARTTLS or the TLS handshake
    Login,     // AUTH, or a login asked for without TLS
    Build,     // putting the message together: an attachment, a refused text, "Incomplete Header"
    Reset,     // RSET
    MailFrom,  // MAIL FROM
    Recipient, // RCPT TO (only when it broke the dialogue; refusals are in RefusedRecipients)
    Data,      // the DATA command
    Message,   // the message itself and the reply to the final "."
    Quit,      // QUIT
};

struct TSmtpFailure {
    TSmtpStep Step = TSmtpStep::None;
    std::string Reply;         // the server's reply line that refused or broke the step, CR LF included; "" when none
    bool ServerClosed = false; // the server had closed the connection
};

struct TRefusedRecipient {
    std::string Entry; // exactly as written in its list
    std::string Reply; // the server's last reply line, CR LF included
};

// Where and how to reach the server: what the setup window holds for it.
struct TSmtpServer {
    std::string Host;
    int Port = 25;
    TSecurity Security = TSecurity::None;
    bool RequireLogin = false;
    std::string UserID;   // the word after HELO, and the login's user name
    std::string Password; // for the login only
    std::string TlsFingerprint;
};

class TSmtpClient : public TSockClient {
public:
    explicit TSmtpClient(QObject* owner = nullptr);
    ~TSmtpClient() override;

    // Fired at the end of a successful Connect, after the HELO exchange.
    TSmtpNotifyEvent OnConnect;

    TPostMessage PostMessage;
    // The message as BuildMessage lays it out: everything after the header block,
    // produced in pieces while SendMail sends it.
    TMessageBody MessageStream{OnEncodeStart, OnEncodeEnd};
    // The header lines of the message being sent; SendMail rebuilds it every time.
    transport::TExStringList FinalHeader;

    bool Busy() const { return busy_; }
    std::string UserID; // the word sent after "HELO ", and the login's user name
    TSecurity Security = TSecurity::None;
    bool RequireLogin = false; // log in with AUTH before sending
    std::string Password;      // for the login; never reported or kept anywhere else
    const std::string& Boundary() const { return boundary_; }

    THeaderInComplete OnHeaderIncomplete;
    TSmtpNotifyEvent OnSendStart;
    TSmtpNotifyEvent OnSuccess;
    TSmtpNotifyEvent OnFailure;
    // Fired as each attachment's encoding starts and ends, while the message goes out.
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

    // How long each reply may keep us waiting: the minimums of RFC 5321 section
    // 4.5.3.2, for the greeting and the commands, for the "354" that answers DATA, and
    // for the reply to the final "."; and how long the message's data may go without
    // the server taking a byte (the data block time-out, section 4.5.3.2.5). ms, 0 = no
    // limit.
    int CommandReplyTimeOut = 5 * 60 * 1000;
    int DataStartReplyTimeOut = 2 * 60 * 1000;
    int DataEndReplyTimeOut = 10 * 60 * 1000;
    int DataBlockTimeOut = 3 * 60 * 1000;

    // Takes over the server's address, security and login.
    void UseServer(const TSmtpServer& server);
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
    // Fills FinalHeader, Boundary and MessageStream from PostMessage and opens the
    // attachment files; nothing is encoded yet.
    void BuildMessage();
    // Raises, with the error SendMail would give, when an attachment cannot be opened
    // or is not a regular file: a window can refuse a send before it connects.
    void CheckAttachments();

    const TSmtpFailure& LastFailure() const { return failure_; }
    const std::vector<TRefusedRecipient>& RefusedRecipients() const { return refused_; }
    std::uint64_t MessageSize() const { return messageSize_; }
    std::uint64_t MessageBytesSent() const;

private:
    void DropConnection();
    void NoteFailure();
    void NoteReply(const std::string& reply);
    [[noreturn]] void Refused(const std::string& reply);
    std::string FinishReply(std::string line, Clock::time_point deadline, int timeOut,
                            std::vector<std::string>* lines = nullptr);
    std::string Request(const std::string& command, int replyTimeOut, std::vector<std::string>* lines = nullptr);
    void Command(const std::string& command, int replyTimeOut, int lowest, int highest);
    void Greet();
    void Helo();
    void Introduce();
    smtp::TCapabilities Ehlo();
    void LogIn(const smtp::TCapabilities& offered);
    void Quit();
    void CheckHeader();
    void SendEnvelope();
    void SendRecipient(const std::string& entry);
    void SendData();
    void WriteHeaderBlock();
    std::unique_ptr<transport::TFileStream> OpenAttachment(const std::string& path);

    bool busy_ = false;
    std::string boundary_;
    int replyCode_ = 0; // the code of the last reply read whole
    TSmtpStep step_ = TSmtpStep::None;
    TSmtpFailure failure_;
    std::vector<TRefusedRecipient> refused_;
    std::uint64_t messageSize_ = 0;
    std::uint64_t dataStart_ = 0; // SentByteCount() when the message's first byte was queued
    bool dataStarted_ = false;
};
