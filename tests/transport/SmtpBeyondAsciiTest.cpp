// The layout of outgoing mail beyond ASCII, byte for byte: encoded header texts, the
// quoted-printable UTF-8 text and its type lines, and attachment names that no byte
// can break out of. ASCII keeps today's bytes (SmtpClientTest).
#include "transport/smtp/SmtpMessage.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Holds "=" and ":", which MIME allows in a parameter value only between quotes; the multipart
// line below is therefore expected with a quoted boundary.
const std::string kBoundary = "====================5453509:05:42====";
// The text up to the semicolon has 25 characters, so 24 blanks put the parameter in column 50. The
// multipart and plain attachment lines are padded to the same column.
const std::string kUtf8Type = "Content-Type: text/plain;" + std::string(24, ' ') + "charset=utf-8";
const std::string kAsciiType = "Content-Type: text/plain;" + std::string(24, ' ') + "charset=us-ascii";
const std::string kQuotedPrintable = "Content-Transfer-Encoding: quoted-printable";

// An empty boundary gives the header of a single-part message, with the text's own type; any other
// gives a multipart header. An entry is a whole header field, so a folded one holds its line
// breaks and still counts as one.
std::vector<std::string> HeaderLines(const TPostMessage& message, const std::string& boundary = "")
{
    transport::TExStringList header;
    smtp::BuildHeaderLines(message, boundary, header);
    return header.Lines();
}

// With no carbon copy the entries are From, To, Subject, Mime-Version and the type, in that order.
// Tests that use a fixed index rely on this.
TPostMessage Message()
{
    TPostMessage m;
    m.FromAddress = "ann@client.test";
    m.ToAddress = {"bob@client.test"};
    m.Subject = "Hello";
    m.Body = {"Hello"};
    return m;
}

} // namespace

TEST(SmtpBeyondAsciiTest, TextBeyondAsciiIsDeclaredUtf8AndQuotedPrintable)
{
    TPostMessage m = Message();
    // Each entry tries one rule. A quoted-printable line may have 76 characters with its closing
    // "=", so 75 letters fill one and ".b" starts the next. A blank at the end of a line must
    // become =20, and an inner "\n" makes two lines.
    m.Body = {"caf\xC3\xA9", ".dot", std::string(75, 'a') + ".b", "blank at the end ", "two\nlines"};
    EXPECT_EQ(HeaderLines(m), (std::vector<std::string>{"From: <ann@client.test>", "To: bob@client.test",
                                                         "Subject: Hello", "Mime-Version: 1.0", kUtf8Type,
                                                         kQuotedPrintable}));
    // The transparency dot goes before every encoded line that begins with ".", soft
    // breaks included.
    EXPECT_EQ(smtp::BodyText(m.Body), "caf=C3=A9\r\n..dot\r\n" + std::string(75, 'a') + "=\r\n..b\r\n"
                                      "blank at the end=20\r\ntwo\r\nlines\r\n");
    EXPECT_EQ(smtp::TextPartHead(kBoundary, m.Body), "--" + kBoundary + "\r\n" + kUtf8Type + "\r\n" +
                                                         kQuotedPrintable + "\r\n\r\n");
    // With a boundary the text's type and encoding move to the part head, and the message header
    // ends with the multipart type.
    EXPECT_EQ(HeaderLines(m, kBoundary).back(),
              "Content-Type: multipart/mixed;                   boundary=\"" + kBoundary + "\"");
}

TEST(SmtpBeyondAsciiTest, AsciiTextKeepsItsTypeLine)
{
    const TPostMessage m = Message();
    EXPECT_EQ(HeaderLines(m).back(), kAsciiType);
    EXPECT_EQ(smtp::TextPartHead(kBoundary, m.Body), "--" + kBoundary + "\r\n" + kAsciiType + "\r\n\r\n");
    // ASCII text is not quoted-printable, so "=e9" goes out as typed; only the leading dot is
    // doubled.
    EXPECT_EQ(smtp::BodyText({"caf=e9", ".dot"}), "caf=e9\r\n..dot\r\n");
}

// Bytes that are not UTF-8 are taken as Latin-1, so that the declared set is true.
TEST(SmtpBeyondAsciiTest, TextThatIsNotUtf8GoesAsLatin1)
{
    // The choice is made for each line. Had the whole body been taken as Latin-1, the second
    // line's C3 A9 would have come out as =C3=83=C2=A9.
    EXPECT_EQ(smtp::BodyText({"caf\xE9", "\xC3\xA9t\xC3\xA9"}), "caf=C3=A9\r\n=C3=A9t=C3=A9\r\n");
    TPostMessage m = Message();
    m.Subject = "caf\xE9";
    EXPECT_EQ(HeaderLines(m)[2], "Subject: =?UTF-8?B?Y2Fmw6k=?=");
}

TEST(SmtpBeyondAsciiTest, SubjectAndDisplayNamesGoAsEncodedWords)
{
    TPostMessage m = Message();
    m.FromName = "Zo\xC3\xA9 ";
    m.ToAddress = {"Ren\xC3\xA9 <rene@client.test>", "plain@client.test", "Bob <bob@client.test>"};
    m.ToCarbonCopy = {"\xE7\x8E\x8B<wang@client.test>"};
    m.Subject = "Re: caf\xC3\xA9 meeting tomorrow";
    // The expected words use the shorter of the two codings, and Q when they are equal. "Zoé"
    // takes 8 characters either way and gets Q; "René" takes 9 in Q and 8 in B, so it gets B. The
    // blank after "Zoé" is dropped, and ASCII names and the addresses themselves stay as they are.
    EXPECT_EQ(HeaderLines(m), (std::vector<std::string>{
                                  "From: =?UTF-8?Q?Zo=C3=A9?= <ann@client.test>",
                                  "To: =?UTF-8?B?UmVuw6k=?= <rene@client.test>,plain@client.test,Bob <bob@client.test>",
                                  "CC: =?UTF-8?B?546L?= <wang@client.test>",
                                  "Subject: =?UTF-8?Q?Re=3A_caf=C3=A9_meeting_tomorrow?=",
                                  "Mime-Version: 1.0", kAsciiType}));
}

// A long subject folds between words; a display name whose last line has no room for
// the address puts the address on a line of its own.
TEST(SmtpBeyondAsciiTest, LongHeaderTextsFoldWithin76)
{
    TPostMessage m = Message();
    std::string name;
    for (int i = 0; i < 9; ++i)
        name += "\xC3\xA9";
    m.FromName = name;
    m.FromAddress = "a.rather.long.address.of.the.sender@some.long.domain.example";
    m.Subject.clear();
    for (int i = 0; i < 30; ++i)
        m.Subject += "\xE4\xB8\xAD";
    const std::vector<std::string> lines = HeaderLines(m);
    // The encoded name ends at column 42, and the address with its blank and brackets needs 63
    // more, well over 76.
    EXPECT_EQ(lines[0], "From: =?UTF-8?B?w6nDqcOpw6nDqcOpw6nDqcOp?=\r\n <" + m.FromAddress + ">");
    // Each character takes 4 base64 digits. The first line has 21 characters around them, so 13
    // fit (73 in all; 14 would make 77). A continuation line has 13 around them and takes 15,
    // which leaves 2 for the third. No character is split between two words.
    EXPECT_EQ(lines[2], "Subject: =?UTF-8?B?5Lit5Lit5Lit5Lit5Lit5Lit5Lit5Lit5Lit5Lit5Lit5Lit5Lit?=\r\n"
                        " =?UTF-8?B?5Lit5Lit5Lit5Lit5Lit5Lit5Lit5Lit5Lit5Lit5Lit5Lit5Lit5Lit5Lit?=\r\n"
                        " =?UTF-8?B?5Lit5Lit?=");
}

struct AttachmentCase {
    const char* name;
    std::string path;
    std::string typeLine;
    std::string dispositionLine;
};

class AttachmentNameTest : public testing::TestWithParam<AttachmentCase> {};

TEST_P(AttachmentNameTest, NoNameAddsOrEndsAParameter)
{
    // Only what follows the last "/" of the path may appear in the lines.
    EXPECT_EQ(smtp::AttachmentPartHead(kBoundary, GetParam().path),
              "--" + kBoundary + "\r\n" + GetParam().typeLine + "\r\nContent-Transfer-Encoding: base64\r\n" +
                  GetParam().dispositionLine + "\r\n\r\n");
}

// A plain name stays in quotes in column 50. Any other goes on a folded line, as an encoded word
// in "name" and percent-coded in "filename*", where a quote becomes %22 and a semicolon %3B and so
// can end nothing. A backslash is part of the name, and the Latin-1 byte E9 becomes %C3%A9.
INSTANTIATE_TEST_SUITE_P(Cases, AttachmentNameTest,
    testing::Values(
        AttachmentCase{"PlainNameInColumn50", "/home/ann/my file (1).txt",
                       "Content-Type: application/octet-stream;          name=\"my file (1).txt\"",
                       "Content-Disposition: attachment;                 filename=\"my file (1).txt\""},
        AttachmentCase{"Accented", "/home/ann/\xC3\xA9t\xC3\xA9.txt",
                       "Content-Type: application/octet-stream;\r\n name=\"=?UTF-8?B?w6l0w6kudHh0?=\"",
                       "Content-Disposition: attachment;\r\n filename*=UTF-8''%C3%A9t%C3%A9.txt"},
        AttachmentCase{"QuoteSemicolonAndParameter", "/home/ann/x\"; name=\"evil.exe",
                       "Content-Type: application/octet-stream;\r\n name=\"=?UTF-8?B?eCI7IG5hbWU9ImV2aWwuZXhl?=\"",
                       "Content-Disposition: attachment;\r\n filename*=UTF-8''x%22%3B%20name%3D%22evil.exe"},
        AttachmentCase{"BackslashInAFullPath", "/home/ann/a\\b.txt",
                       "Content-Type: application/octet-stream;\r\n name=\"=?UTF-8?Q?a=5Cb=2Etxt?=\"",
                       "Content-Disposition: attachment;\r\n filename*=UTF-8''a%5Cb.txt"},
        AttachmentCase{"Latin1BytesTakenAsLatin1", "/home/ann/caf\xE9.txt",
                       "Content-Type: application/octet-stream;\r\n name=\"=?UTF-8?B?Y2Fmw6kudHh0?=\"",
                       "Content-Disposition: attachment;\r\n filename*=UTF-8''caf%C3%A9.txt"}),
    [](const auto& row) { return std::string(row.param.name); });
