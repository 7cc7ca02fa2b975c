/*
 * Checks what the SMTP client reads out of an EHLO reply and how it encodes login values. The
 * reply cases go through ParseEhloReply and compare three flags: STARTTLS, AUTH PLAIN and AUTH
 * LOGIN. The login cases compare exact base64 text. No server or connection is involved.
 */
#include "transport/smtp/SmtpLogin.h"

#include <gtest/gtest.h>

namespace {

struct EhloCase {
    const char* name;
    // The reply as received, line ends included. The first line is the server's greeting, and
    // keywords in it must not count as offers.
    std::vector<std::string> lines;
    bool startTls;
    bool plain;
    bool login;
};

class EhloReply : public testing::TestWithParam<EhloCase> {};

TEST_P(EhloReply, OffersWhatItLists)
{
    const smtp::TCapabilities offered = smtp::ParseEhloReply(GetParam().lines);
    EXPECT_EQ(offered.StartTls, GetParam().startTls);
    EXPECT_EQ(offered.AuthPlain, GetParam().plain);
    EXPECT_EQ(offered.AuthLogin, GetParam().login);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EhloReply,
    testing::Values(
        EhloCase{"GreetingLineOnly", {"250 mail.test STARTTLS AUTH PLAIN\r\n"}, false, false, false},
        EhloCase{"StartTlsAndAuth",
                 {"250-mail.test hello\r\n", "250-SIZE 1000\r\n", "250-STARTTLS\r\n", "250 AUTH LOGIN PLAIN\r\n"},
                 true, true, true},
        EhloCase{"AnyLetterCase", {"250-mail.test\r\n", "250-starttls\r\n", "250 auth plain\r\n"}, true, true, false},
        EhloCase{"OldAuthForm", {"250-mail.test\r\n", "250 AUTH=LOGIN\r\n"}, false, false, true},
        EhloCase{"OtherMechanismsOnly", {"250-mail.test\r\n", "250 AUTH CRAM-MD5 XOAUTH2\r\n"}, false, false, false},
        EhloCase{"KeywordsOnlyAsWholeWords",
                 {"250-mail.test\r\n", "250-STARTTLSX\r\n", "250-X-AUTH PLAIN\r\n", "250 AUTH PLAINLY\r\n"},
                 false, false, false},
        EhloCase{"BareLineEnds", {"250-mail.test\n", "250-STARTTLS\n", "250 AUTH PLAIN\n"}, true, true, false}),
    [](const testing::TestParamInfo<EhloCase>& row) { return std::string(row.param.name); });

TEST(SmtpLogin, PlainResponseIsBase64OfNulUserNulPassword)
{
    // The encoded bytes are NUL, "bob", NUL, "s3cret": 11 bytes, which give 16 characters.
    EXPECT_EQ(smtp::PlainResponse("bob", "s3cret"), "AGJvYgBzM2NyZXQ=");
    EXPECT_EQ(smtp::PlainResponse("", ""), "AAA=");
}

TEST(SmtpLogin, LongValuesStayOnOneLine)
{
    const std::string expected =
        "cHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcA==";
    // 100 bytes become 136 characters, beyond the 76 at which MIME base64 wraps. A line break here
    // would end the login line early.
    EXPECT_EQ(smtp::Base64Line(std::string(100, 'p')), expected);
}

} // namespace
