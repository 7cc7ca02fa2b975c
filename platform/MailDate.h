#pragma once
// The date of a message as RFC 5322 section 3.3 writes it: "Tue, 1 Dec 2026 07:14:28
// +0100". Day and month names are always English, whatever the user's language.
#include <QDateTime>
#include <string>

namespace platform {

std::string MailDate(const QDateTime& when);
// MailDate of Now(): the local time with its offset from UTC.
std::string MailDateNow();

} // namespace platform
