#pragma once
// How a mail client protects its connection. There is never a fall-back: a client told
// to use TLS fails rather than go on in plain text.
enum class TSecurity {
    None,     // plain text, as both protocols began
    Tls,      // TLS from the first byte (RFC 8314)
    StartTls, // a plain greeting, then STARTTLS (RFC 3207) or STLS (RFC 2595) before anything else
};
