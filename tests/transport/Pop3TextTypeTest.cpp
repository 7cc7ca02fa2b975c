// What the POP3 client tells about a message's text so that it can be shown decoded:
// the declared charset and the transfer encoding still on the text lines, and where
// the text ends; and a Subject or From folded over several lines, taken whole.
#include "tests/transport/Pop3Fixture.h"

#include <gtest/gtest.h>

namespace pop3test {
namespace {

const std::string kBoundary = "=_text_type";
const std::string kDelimiter = "--" + kBoundary;

std::string Multipart(const std::string& parts)
{
    return Lines({"Subject: parts", "Content-Type: multipart/mixed; boundary=\"" + kBoundary + "\"", ""}) + parts
        + kDelimiter + "--\r\n";
}

const std::string kAttachment = Lines({kDelimiter, "Content-Type: text/plain; charset=koi8-r; name=\"a.txt\"",
                                       "Content-Transfer-Encoding: base64", "", "aGk="});

struct TextTypeRow {
    const char* name;
    std::string message;
    std::string charset;
    std::string encoding;
    size_t textLines;
};

class Pop3TextTypeTest : public Pop3ClientTest, public testing::WithParamInterface<TextTypeRow> {};

TEST_P(Pop3TextTypeTest, TellsHowTheTextIsWritten)
{
    const TextTypeRow& row = GetParam();
    Serve(Join({kLogin, Retr(row.message)}));
    client.Connect();
    client.RetrieveMessage(1);
    EXPECT_EQ(client.MailMessage.TextCharset, row.charset);
    EXPECT_EQ(client.MailMessage.TextEncoding, row.encoding);
    EXPECT_EQ(client.MailMessage.TextLines, row.textLines);
    AllSent();
}

INSTANTIATE_TEST_SUITE_P(Rows, Pop3TextTypeTest,
    testing::Values(
        TextTypeRow{"Undeclared", Lines({"Subject: x", "", "one", "two"}), "", "", 2},
        TextTypeRow{"QuotedPrintable",
                    Lines({"Content-Type: text/plain; charset=\"ISO-8859-2\"",
                           "Content-Transfer-Encoding:  Quoted-Printable ", "", "=B1=B2=", "c"}),
                    "ISO-8859-2", "Quoted-Printable", 2},
        // The file the body was decoded into gives the lines: nothing is left to undo.
        TextTypeRow{"SinglePartBase64",
                    Lines({"Content-Type: text/plain; charset=koi8-r", "Content-Transfer-Encoding: base64", "",
                           "8NLJ18XUDQrNydINCg=="}),
                    "koi8-r", "", 2},
        TextTypeRow{"FirstPartOfAMultipart",
                    Multipart(Lines({kDelimiter, "Content-Type: text/plain;", " charset=utf-8",
                                     "Content-Transfer-Encoding: base64", "", "R3LDvMOfZQ0K"})
                              + kAttachment),
                    "utf-8", "base64", 1},
        TextTypeRow{"TextInANestedAlternative",
                    Multipart(Lines({kDelimiter, "Content-Type: multipart/alternative; boundary=\"inner\"", "",
                                     "--inner", "Content-Type: text/plain; charset=windows-1251",
                                     "Content-Transfer-Encoding: quoted-printable", "", "=CF=F0", "--inner--"})
                              + kAttachment),
                    "windows-1251", "quoted-printable", 1},
        // A text part without a header is US-ASCII 7bit (RFC 2045 section 5.2); the
        // attachment's header after it says nothing about the text.
        TextTypeRow{"AttachmentDoesNotSpeakForTheText", Multipart(Lines({kDelimiter, "", "plain"}) + kAttachment),
                    "", "", 1}),
    [](const auto& row) { return std::string(row.param.name); });

// RFC 5322 section 2.2.3: the folded lines are one field; unfolding takes out the line
// ends only. A folded field of another name joins neither.
TEST_F(Pop3ClientTest, SummaryUnfoldsSubjectAndFrom)
{
    const std::string header = Lines({"From: =?UTF-8?Q?Zo=C3=A9?=", "\t<zoe@pop.test>",
                                      "Subject: =?UTF-8?B?5Lit5paH?=", " =?UTF-8?B?5Lit5paH?=", "To: a@pop.test,",
                                      " b@pop.test", "Date: Mon, 5 Mar 2001 14:27:31 +0100"});
    Serve(Join({kLogin, {"C: TOP 1 0", "R: +OK\r\n" + header + ".\r\n", "C: LIST 1", "S: +OK 1 320"}}));
    client.Connect();
    client.RetrieveSummary(1);
    EXPECT_EQ(client.Summary.From, " =?UTF-8?Q?Zo=C3=A9?=\t<zoe@pop.test>");
    EXPECT_EQ(client.Summary.Subject, " =?UTF-8?B?5Lit5paH?= =?UTF-8?B?5Lit5paH?=");
    EXPECT_EQ(client.Summary.Header.Count(), 8);
    AllSent();
}

} // namespace
} // namespace pop3test
