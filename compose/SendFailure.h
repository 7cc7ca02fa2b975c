#pragma once
// Why a send failed, in words a user can act on: the server could not be reached (and
// why), it refused something (with its own reply), or the connection dropped. It
// never holds the password or the message text.
#include <exception>
#include <string>

class TSmtpClient;

// Read before the connection is dropped: the client still holds what went wrong.
std::string SendFailureReason(const std::exception& error, const TSmtpClient& client);
