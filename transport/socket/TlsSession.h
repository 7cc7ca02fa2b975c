#pragma once
// TTlsSession: TLS 1.2 or newer (OpenSSL 3) over a connected non-blocking socket. It
// never waits: each call does what the socket allows and says what readiness it needs
// before it can go on (WantRead, WantWrite), so the owner drives the handshake, reads
// and writes from its own readiness handler.
//
// Trust: the system's CA store (SSL_CERT_FILE and SSL_CERT_DIR are honoured), the
// certificate must name the host (RFC 6125; an IP literal must be in its IP entries),
// and the host name goes out as SNI (RFC 6066 §3: never an IP literal). With a pin the
// certificate is accepted when its SHA-256 fingerprint is the pinned one, and only
// then, whoever issued it: that is how a self-signed server is trusted.
//
// The session owns no socket: the owner closes it after the session is gone.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct ssl_st;
struct ssl_ctx_st;
struct x509_store_ctx_st;

enum class TTlsOutcome {
    Done,      // the step finished (Read/Write: `bytes` moved)
    WantRead,  // call again once the socket is readable
    WantWrite, // call again once the socket is writable
    Closed,    // the peer closed the connection (with or without close_notify)
    Failed,    // see ErrorText; the session cannot be used any more
};

struct TTlsResult {
    TTlsOutcome outcome;
    std::size_t bytes = 0;
};

// "AB:01:..." (upper case, colons) of 32 bytes.
std::string FingerprintText(const unsigned char* digest, std::size_t length);

// A pin as the user may write it: 64 hex digits, colons, blanks and letter case
// ignored. Gives the 64 digits in lower case, or nullopt when it is not such a text.
std::optional<std::string> NormalizeFingerprint(std::string_view text);

class TTlsSession {
public:
    // hostName: what the certificate must name. pin: empty, or a fingerprint as
    // NormalizeFingerprint takes it; a pin it refuses fails the handshake.
    TTlsSession(int socket, std::string_view hostName, std::string_view pin);
    ~TTlsSession();
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // One step of the handshake; Done once it is complete and the certificate passed.
    TTlsOutcome Handshake();
    bool Established() const { return established_; }

    // Decrypted bytes into buffer. Done with bytes > 0, or another outcome.
    TTlsResult Read(char* buffer, std::size_t size);
    // Whether bytes already taken from the socket wait to be read: the socket will not
    // report them as readiness again.
    bool HasBufferedBytes() const;
    // Encrypts and sends up to bytes.size() bytes; Done with the count taken. After a
    // Want outcome the next call must offer at least the same bytes again, unchanged.
    TTlsResult Write(std::string_view bytes);

    // Sends close_notify if the socket takes it at once; never waits.
    void Close();

    // After Failed: what went wrong, in words for the user. NativeError is the errno
    // when the socket itself failed, else 0.
    const std::string& ErrorText() const { return errorText_; }
    int NativeError() const { return nativeError_; }
    // The presented certificate's SHA-256, FingerprintText form, once it was seen.
    const std::string& PresentedFingerprint() const { return presented_; }

private:
    static int VerifyCertificate(x509_store_ctx_st* store, void* self);
    enum class Step { Handshake, Transfer };
    TTlsOutcome Fail(std::string text, int nativeError = 0);
    TTlsOutcome Outcome(int result, Step step);
    std::string HandshakeFailureText() const;

    struct ContextFree {
        void operator()(ssl_ctx_st* context) const;
    };
    struct SslFree {
        void operator()(ssl_st* ssl) const;
    };

    // What the socket BIO reports beside its result.
    struct SocketState {
        int socket = -1;
        bool endOfStream = false;
        int error = 0; // errno of the last failed send or receive, 0 if none
    };

    SocketState io_;
    std::string hostName_;
    std::optional<std::string> pin_;
    bool pinRefused_ = false;   // the pin given is no fingerprint
    bool pinMismatch_ = false;  // the certificate is not the pinned one
    bool established_ = false;
    bool failed_ = false;
    std::size_t pendingWrite_ = 0; // length of a write that must be offered again
    std::string presented_;
    std::string errorText_;
    int nativeError_ = 0;
    std::unique_ptr<ssl_ctx_st, ContextFree> context_;
    std::unique_ptr<ssl_st, SslFree> ssl_;
};
