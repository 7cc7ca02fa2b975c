#pragma once
// Scripts for the scripted server that play a POP3 mailbox (RFC 1939) as the mail check
// talks to it: login, STAT, TOP n 0 and LIST n for every message, RETR n (and DELE n)
// for the ones the store does not hold, QUIT.
#include "tests/support/Script.h"
#include "tests/support/ScriptedServer.h"

#include <string>
#include <vector>

namespace mailbox {

const char* const kUser = "ann";
const char* const kPassword = "s3cret-Pa55";

struct Message {
    std::string from = "Ann <ann@example.com>";
    std::string subject = "Hello";
    int size = 120;
    std::string date = "Mon, 5 Mar 2001 14:27:31 +0100";
    std::vector<std::string> body{"Line one", "Line two"};

    std::string Header() const
    {
        return "From: " + from + "\r\nSubject: " + subject + "\r\nDate: " + date + "\r\n";
    }
};

inline Script Login(int count)
{
    return {"S: +OK POP3 ready",
            std::string("C: USER ") + kUser,
            "S: +OK",
            std::string("C: PASS ") + kPassword,
            "S: +OK logged in",
            "C: STAT",
            "S: +OK " + std::to_string(count) + " " + std::to_string(count * 120)};
}

// TOP n 0 answered with the header (its lines ended by CR LF), LIST n with the size.
inline Script HeaderSummary(int n, const std::string& header, int size)
{
    const std::string number = std::to_string(n);
    return {"C: TOP " + number + " 0", "R: +OK\r\n" + header + ".\r\n", "C: LIST " + number,
            "S: +OK " + number + " " + std::to_string(size)};
}

inline Script Summary(int n, const Message& message)
{
    return HeaderSummary(n, message.Header(), message.size);
}

// RETR n answered with the whole message, given as its lines ended by CR LF (lines that
// begin with "." stuffed), and DELE n when the check deletes on read.
inline Script RawRetrieve(int n, const std::string& message, bool deleted)
{
    std::string reply = "+OK message follows\r\n";
    for (size_t start = 0, end; start < message.size(); start = end + 2) {
        end = message.find("\r\n", start);
        if (end == std::string::npos)
            end = message.size();
        reply += (message.compare(start, 1, ".") == 0 ? "." : "") + message.substr(start, end - start) + "\r\n";
    }
    Script script{"C: RETR " + std::to_string(n), "R: " + reply + ".\r\n"};
    if (deleted)
        script.insert(script.end(), {"C: DELE " + std::to_string(n), "S: +OK deleted"});
    return script;
}

inline Script Retrieve(int n, const Message& message, bool deleted)
{
    std::string bytes = message.Header() + "\r\n";
    for (const std::string& line : message.body)
        bytes += line + "\r\n";
    return RawRetrieve(n, bytes, deleted);
}

inline Script Fetch(int n, const Message& message, bool deleted)
{
    return Join({Summary(n, message), Retrieve(n, message, deleted)});
}

inline const Script kQuit = {"C: QUIT", "S: +OK bye"};

} // namespace mailbox
