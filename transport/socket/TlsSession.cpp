/*
 * Runs the client side of TLS through OpenSSL without ever waiting on the socket. The constructor
 * builds the context, a BIO of its own and the name or pin check; Handshake is then repeated until
 * Done, after which Read, Write and Close do their work. OpenSSL moves bytes through SocketRead
 * and SocketWrite, which leave errno and the end of the stream in io_, and Outcome combines those
 * with SSL_get_error into a TTlsOutcome. Fail is final: once it has run, even from the
 * constructor, Handshake, Read and Write return Failed.
 */
#include "transport/socket/TlsSession.h"

#include "transport/socket/SocketErrors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

namespace {

bool IsTransient(int nativeError)
{
    return nativeError == EAGAIN || nativeError == EWOULDBLOCK || nativeError == EINTR;
}

// The stock socket BIO writes with write(2), which raises SIGPIPE on a connection the
// peer has reset; this one sends with MSG_NOSIGNAL and keeps the errno for the
// failure text. State is the session's SocketState.
template <typename State> State& StateOf(BIO* bio)
{
    // The pointer is the address of the session's io_, so a session must stay where it was built;
    // its deleted copy operations see to that.
    return *static_cast<State*>(BIO_get_data(bio));
}

template <typename State> int SocketWrite(BIO* bio, const char* bytes, std::size_t length, std::size_t* written)
{
    auto& state = StateOf<State>(bio);
    // A retry flag left from an earlier call would make SSL_get_error report a want where this
    // call really failed.
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(state.socket, bytes, length, MSG_NOSIGNAL);
    if (sent >= 0) {
        *written = static_cast<std::size_t>(sent);
        return 1;
    }
    // The flag makes SSL_get_error answer WANT_WRITE. A lasting error sets no flag and leaves its
    // errno for Outcome to read.
    if (IsTransient(errno))
        BIO_set_retry_write(bio);
    else
        state.error = errno;
    return 0;
}

template <typename State> int SocketRead(BIO* bio, char* buffer, std::size_t size, std::size_t* received)
{
    auto& state = StateOf<State>(bio);
    BIO_clear_retry_flags(bio);
    const ssize_t count = ::recv(state.socket, buffer, size, 0);
    if (count > 0) {
        *received = static_cast<std::size_t>(count);
        return 1;
    }
    if (count == 0)
        state.endOfStream = true;
    else if (IsTransient(errno))
        BIO_set_retry_read(bio);
    else
        state.error = errno;
    return 0;
}

template <typename State> long SocketControl(BIO* bio, int command, long, void*)
{
    switch (command) {
    // Flush has to succeed, because OpenSSL flushes the BIO during the handshake and would not go
    // on after a 0.
    case BIO_CTRL_FLUSH: return 1; // nothing is buffered here
    // OpenSSL asks this after a read that gave nothing; SSL_OP_IGNORE_UNEXPECTED_EOF, set in the
    // constructor, takes effect only when the BIO reports the end here.
    case BIO_CTRL_EOF: return StateOf<State>(bio).endOfStream ? 1 : 0;
    default: return 0;
    }
}

template <typename State> BIO_METHOD* SocketMethod()
{
    // Made once on first use, shared by all sessions and never freed. It stays null if the
    // creation failed, which the constructor checks.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
        if (made) {
            BIO_meth_set_write_ex(made, SocketWrite<State>);
            BIO_meth_set_read_ex(made, SocketRead<State>);
            BIO_meth_set_ctrl(made, SocketControl<State>);
        }
        return made;
    }();
    return method;
}

std::string OpenSslReason()
{
    // The newest entry belongs to the current step only because the callers empty the queue with
    // ERR_clear_error before they call OpenSSL.
    const char* reason = ERR_reason_error_string(ERR_peek_last_error());
    return reason ? reason : "unknown error";
}

bool IsIpLiteral(const std::string& host)
{
    unsigned char address[16];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string Fingerprint(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    return FingerprintText(digest, length);
}

const std::string kPinRefused = "Pinned certificate fingerprint is not 64 hexadecimal digits";
const std::string kClosedInHandshake = "Connection closed by server during TLS handshake";

} // namespace

std::string FingerprintText(const unsigned char* digest, std::size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0)
            text += ':';
        // High half first: byte 0xAB gives "AB" and 0x0F gives "0F". A 32-byte digest becomes 64
        // digits and 31 colons, 95 characters.
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

// Reduces both a pin and a FingerprintText result to one form, so that they can be compared: the
// 95 characters of the latter give 64 digits, while "AB:01" leaves only 4 and is refused.
std::optional<std::string> NormalizeFingerprint(std::string_view text)
{
    std::string digits;
    for (const char c : text) {
        if (c == ':' || c == ' ')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (digits.size() != 64)
        return std::nullopt;
    return digits;
}

void TTlsSession::ContextFree::operator()(ssl_ctx_st* context) const
{
    SSL_CTX_free(context);
}

void TTlsSession::SslFree::operator()(ssl_st* ssl) const
{
    SSL_free(ssl);
}

TTlsSession::TTlsSession(int socket, std::string_view hostName, std::string_view pin) : hostName_(hostName)
{
    io_.socket = socket;
    if (!pin.empty()) {
        pin_ = NormalizeFingerprint(pin);
        // A malformed pin is only noted here and reported by Handshake; it must not count as no
        // pin, which would fall back to the CA check.
        pinRefused_ = !pin_;
    }
    ERR_clear_error();
    context_.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX* const context = context_.get();
    if (!context || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_default_verify_paths(context) != 1) {
        Fail("TLS could not be set up: " + OpenSslReason());
        return;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, &TTlsSession::VerifyCertificate, this);
    // Partial writes let a send take what the socket accepts; the write buffer may move
    // because the owner's queue compacts itself between retries.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A close without close_notify reads as the end of the stream. POP3 and SMTP mark
    // the end of every reply themselves, so a cut-short reply is still noticed there.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // OpenSSL may now take more from the socket than the current record needs, which is why
    // HasBufferedBytes matters to the owner.
    SSL_CTX_set_read_ahead(context, 1);

    ssl_.reset(SSL_new(context));
    BIO* const bio = SocketMethod<SocketState>() ? BIO_new(SocketMethod<SocketState>()) : nullptr;
    if (!ssl_ || !bio) {
        // The BIO is still ours until SSL_set_bio hands it over; BIO_free accepts null.
        BIO_free(bio);
        Fail("TLS could not be set up: " + OpenSslReason());
        return;
    }
    BIO_set_data(bio, &io_);
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_.get(), bio, bio);
    SSL_set_connect_state(ssl_.get());
    // An empty name would switch the name check off.
    if (hostName_.empty()) {
        Fail("TLS needs the server's host name");
        return;
    }
    if (IsIpLiteral(hostName_)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), hostName_.c_str());
    } else {
        // A certificate name such as w*.example.com then matches nothing, while *.example.com
        // still covers one whole label.
        SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl_.get(), hostName_.c_str());
        SSL_set_tlsext_host_name(ssl_.get(), hostName_.c_str());
    }
}

// Members go in reverse order of declaration: ssl_ first, with its BIO, then context_, and io_
// last, so the BIO never outlives the state it points to.
TTlsSession::~TTlsSession() = default;

// Replaces the chain check, to see the certificate first: its fingerprint is kept for
// the failure texts, and with a pin it alone decides.
int TTlsSession::VerifyCertificate(x509_store_ctx_st* store, void* self)
{
    auto& session = *static_cast<TTlsSession*>(self);
    session.presented_ = Fingerprint(X509_STORE_CTX_get0_cert(store));
    // The standard check covers the chain and also the host name or IP address set in the
    // constructor; with a pin neither is looked at.
    if (!session.pin_)
        return X509_verify_cert(store);
    // If no fingerprint could be made, presented_ is empty and normalises to nullopt, which cannot
    // equal a pin that holds a value.
    if (NormalizeFingerprint(session.presented_) == session.pin_)
        return 1;
    session.pinMismatch_ = true;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

TTlsOutcome TTlsSession::Fail(std::string text, int nativeError)
{
    failed_ = true;
    errorText_ = std::move(text);
    nativeError_ = nativeError;
    return TTlsOutcome::Failed;
}

TTlsOutcome TTlsSession::Handshake()
{
    if (failed_)
        return TTlsOutcome::Failed;
    if (established_)
        return TTlsOutcome::Done;
    // Checked before the first OpenSSL step, so nothing is sent to the server with an unusable
    // pin.
    if (pinRefused_)
        return Fail(kPinRefused);
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_.get());
    if (result == 1) {
        established_ = true;
        return TTlsOutcome::Done;
    }
    return Outcome(result, Step::Handshake);
}

std::string TTlsSession::HandshakeFailureText() const
{
    // Must come first: a mismatch also sets CERT_REJECTED, which would otherwise end in the
    // general "not trusted" text below.
    if (pinMismatch_)
        return "Server certificate is not the pinned one: its SHA-256 fingerprint is " + presented_;
    const long verified = SSL_get_verify_result(ssl_.get());
    if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH)
        return "Server certificate is not for " + hostName_ + "; its SHA-256 fingerprint is " + presented_;
    if (verified != X509_V_OK)
        return std::string("Server certificate not trusted (") + X509_verify_cert_error_string(verified) +
               "); its SHA-256 fingerprint is " + presented_;
    return "TLS handshake failed: " + OpenSslReason();
}

// The outcome of a call that did not simply succeed.
TTlsOutcome TTlsSession::Outcome(int result, Step step)
{
    const bool handshake = step == Step::Handshake;
    // SSL_get_error also looks at the thread's error queue, so each caller clears it before its
    // OpenSSL call.
    switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_WANT_READ: return TTlsOutcome::WantRead;
    case SSL_ERROR_WANT_WRITE: return TTlsOutcome::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return handshake ? Fail(kClosedInHandshake) : TTlsOutcome::Closed;
    case SSL_ERROR_SYSCALL:
        // The text carries the Windows Sockets number and NativeError the plain errno:
        // ECONNREFUSED in the handshake reads "TLS handshake failed: 10061:Connection refused".
        if (io_.error != 0)
            return Fail((handshake ? "TLS handshake failed: " : "TLS connection failed: ") +
                            SocketErrorTableText(SocketErrorCode(io_.error)),
                        io_.error);
        if (handshake)
            return Fail(io_.endOfStream ? kClosedInHandshake : HandshakeFailureText());
        return TTlsOutcome::Closed;
    default:
        return Fail(handshake ? HandshakeFailureText() : "TLS connection failed: " + OpenSslReason());
    }
}

TTlsResult TTlsSession::Read(char* buffer, std::size_t size)
{
    if (failed_)
        return {TTlsOutcome::Failed};
    ERR_clear_error();
    std::size_t received = 0;
    if (SSL_read_ex(ssl_.get(), buffer, size, &received) == 1)
        return {TTlsOutcome::Done, received};
    return {Outcome(0, Step::Transfer)};
}

bool TTlsSession::HasBufferedBytes() const
{
    // SSL_has_pending also counts bytes not yet decrypted, perhaps only part of a record, so a
    // Read after true can still give WantRead.
    return ssl_ && !failed_ && SSL_has_pending(ssl_.get()) == 1;
}

TTlsResult TTlsSession::Write(std::string_view bytes)
{
    if (failed_)
        return {TTlsOutcome::Failed};
    if (bytes.empty())
        return {TTlsOutcome::Done, 0};
    // A retry must offer what the refused call offered (OpenSSL keeps a record of it
    // half sent); the owner's queue still holds those bytes at its front.
    const std::size_t length = pendingWrite_ != 0 ? std::min(pendingWrite_, bytes.size()) : bytes.size();
    ERR_clear_error();
    std::size_t written = 0;
    if (SSL_write_ex(ssl_.get(), bytes.data(), length, &written) == 1) {
        pendingWrite_ = 0;
        // May be less than was offered, since partial writes are on: of 40000 bytes, one record of
        // 16384 can be taken, and the owner offers the rest next.
        return {TTlsOutcome::Done, written};
    }
    const TTlsOutcome outcome = Outcome(0, Step::Transfer);
    // If 1000 bytes were refused and the queue has grown to 1500 by the next call, only the first
    // 1000 are offered again; the other 500 wait for a later call.
    if (outcome == TTlsOutcome::WantRead || outcome == TTlsOutcome::WantWrite)
        pendingWrite_ = length;
    return {outcome};
}

void TTlsSession::Close()
{
    // OpenSSL does not allow a shutdown during the handshake or after a fatal error.
    if (!established_ || failed_)
        return;
    ERR_clear_error();
    // One call sends our close_notify without waiting for the peer's; the result is ignored
    // because the session ends either way.
    SSL_shutdown(ssl_.get());
}
