// The exact bytes of outgoing mail, and texts that must never reach a command or header line.
#include "tests/transport/SmtpClientFixture.h"

using namespace smtptest;

namespace {

// ---------------------------------------------------------------------------------
// The message as the server receives it after DATA, byte for byte.

struct LayoutRow {
    const char* name;
    // Runs on the client's message before Connect. A row changes only what differs from the
    // message the fixture has filled in; the expected bytes show that as sender ann, bob and Carl
    // in To, and the body "hi".
    std::function<void(TPostMessage&)> setup;
    // Each command must end in CRLF, the last one too, because the test cuts this text at "\r\n"
    // to build the server's script.
    std::string recipients; // the RCPT commands
    // Its last three bytes are ".", CR and LF. The test takes them off to get the size the client
    // should report.
    std::string data;       // everything up to and including the final "."
    bool byteByByte = false;
    // Copied to the client's EncodeType before the connection is made.
    transport::UUMethods method = transport::uuMime;
};

// What FullMessage must turn into. The trailing space of the sender name is gone, the To entries
// are joined by a comma without a space, and the blind copy to eve is absent, since a header line
// would show it to the other recipients.
const std::string kFullHeader = "From: Ann <ann@client.test>\r\n"
                                "To: bob@client.test,Carl <carl@client.test>\r\n"
                                "CC: dora@client.test\r\n"
                                "Subject: Hello\r\n"
                                "X-Mailer: Velmora Postvane 1.7\r\n"
                                "Reply-To: ann@home.test\r\n"
                                "Date: Wed, 4 Mar 2026 09:05:42 +0100\r\n"
                                "Mime-Version: 1.0\r\n";
const std::string kFullRecipients = "RCPT TO:<bob@client.test>\r\nRCPT TO:<carl@client.test>\r\n"
                                    "RCPT TO:<dora@client.test>\r\nRCPT TO:<eve@client.test>\r\n";
// A message without attachments has "\r\n\r\n" between this and the body. As the first part of a
// multipart message it is followed by a single "\r\n", so the two layouts cannot share one longer
// constant.
const std::string kPlainType = TypeLine("Content-Type: text/plain;", 24, "charset=us-ascii");
// FullMessage's five body lines after dot transparency: "." goes as ".." and ".hidden" as
// "..hidden", while the empty line stays empty. Without the extra dot the server would take the
// second line for the end of the message.
const std::string kBodyLines = "First line\r\n..\r\n..hidden\r\n\r\nlast\r\n";

std::string AttachmentPart(const std::string& name, const std::string& base64Lines)
{
    // The encoded lines bring their own line ends, so the next boundary can follow at once. With
    // no lines, as for an empty file, the boundary comes right after the blank line that ends the
    // part's headers.
    return "--" + kBoundary + "\r\n" +
           TypeLine("Content-Type: application/octet-stream;", 10, "name=\"" + name + "\"") +
           "Content-Transfer-Encoding: base64\r\n" +
           TypeLine("Content-Disposition: attachment;", 17, "filename=\"" + name + "\"") + "\r\n" + base64Lines;
}

// An attachment part whose name parameters stand on continuation lines of their own.
std::string EncodedAttachmentPart(const std::string& name, const std::string& filename, const std::string& base64Lines)
{
    // Both names are whole parameters, such as filename*=UTF-8''back%5Cslash.txt, not bare file
    // names. The CRLF and single space before them make the line a continuation of the header
    // field above it.
    return "--" + kBoundary + "\r\nContent-Type: application/octet-stream;\r\n " + name
        + "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n " + filename + "\r\n\r\n"
        + base64Lines;
}

// Joined while the program starts. Objects in one source file are initialised from top to bottom,
// so a piece moved below this point would be used before it is constructed.
const std::string kMultipartStart = kFullHeader +
                                    TypeLine("Content-Type: multipart/mixed;", 19, "boundary=\"" + kBoundary + "\"") +
                                    "\r\n\r\n--" + kBoundary + "\r\n" + kPlainType + "\r\n" + kBodyLines;
// Bytes 0 to 49: a full line of 45 bytes and a line of 5.
const std::string kFiftyBytesBase64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKiss\r\n"
                                      "LS4vMDE=\r\n";

// Attachments that take more than one piece to encode: the pieces must join into the
// lines of one encoding. The uuencoded one ends in a line of 14 bytes, which begins
// with "." and gets the transparency dot.
const std::string kManyPieces = RandomBytes(45 * 16384 * 2 + 1000, 11);
// 45 source bytes make one full line, so 16384 lines take 737280 bytes and 14 are left over. A
// uuencoded line begins with the character 32 plus its byte count, and 32 + 14 = 46 is the code of
// ".".
const std::string kDotLineLast = RandomBytes(45 * 16384 + 14, 12);

// Doubles a "." that stands first on a line and leaves other dots alone: ".ab\nc.d\n" becomes
// "..ab\nc.d\n".
std::string DotStuffed(const std::string& lines)
{
    std::string stuffed;
    for (size_t start = 0; start < lines.size();) {
        // The text must end in "\n". For an unfinished last line find gives npos, npos + 1 wraps
        // to 0, and the loop would start over from the beginning without end.
        const size_t end = lines.find('\n', start) + 1;
        if (lines[start] == '.')
            stuffed += '.';
        stuffed += lines.substr(start, end - start);
        start = end;
    }
    return stuffed;
}

std::string FullPath(const std::string& name)
{
    // Called from inside a row's setup, so it uses the working directory in force while the test
    // runs, not the one at program start when the table is built.
    return (std::filesystem::current_path() / name).string();
}

// Leaves the sender address and the To list as the fixture set them. Rows with attachments call it
// first and then fill Attachments, which is why they can share kMultipartStart.
void FullMessage(TPostMessage& m)
{
    m.FromName = "Ann ";
    m.ToCarbonCopy = {"dora@client.test"};
    m.ToBlindCarbonCopy = {"eve@client.test"};
    m.Subject = "Hello";
    m.LocalProgram = "Velmora Postvane 1.7";
    m.ReplyTo = "ann@home.test";
    m.Date = "Wed, 4 Mar 2026 09:05:42 +0100";
    m.Body = {"First line", ".", ".hidden", "", "last"};
}

// The expected bytes are worked out when the table is built, but the setups run later, inside the
// test. A row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
const LayoutRow kLayoutRows[] = {
    {"PlainText", FullMessage, kFullRecipients, kFullHeader + kPlainType + "\r\n\r\n" + kBodyLines + ".\r\n"},
    {"PlainTextByteByByte", FullMessage, kFullRecipients,
     kFullHeader + kPlainType + "\r\n\r\n" + kBodyLines + ".\r\n", true},
    {"MinimalHeader",
     [](TPostMessage& m) {
         // With To empty and no copies, the header has neither a To nor a CC line. The mail still
         // goes out, because the blind copy gives it one recipient.
         m.ToAddress.clear();
         m.ToBlindCarbonCopy = {"eve@client.test"};
         m.Body.clear();
     },
     "RCPT TO:<eve@client.test>\r\n", "From: <ann@client.test>\r\nMime-Version: 1.0\r\n" + kPlainType + "\r\n\r\n.\r\n"},
    // Line breaks inside a body line end that line: none can form "\r\n.\r\n" early.
    {"LineBreaksInsideBodyLines",
     [](TPostMessage& m) { m.Body = {"a\r\n.\r\nQUIT", "b\n.x", "c\r.\rd", "e\r"}; },
     "RCPT TO:<bob@client.test>\r\nRCPT TO:<carl@client.test>\r\n",
     "From: <ann@client.test>\r\nTo: bob@client.test,Carl <carl@client.test>\r\nMime-Version: 1.0\r\n" + kPlainType +
         "\r\n\r\na\r\n..\r\nQUIT\r\nb\r\n..x\r\nc\r\n..\r\nd\r\ne\r\n.\r\n"},
    // A header block beyond one Write of the socket client arrives whole.
    {"HeaderLongerThanOneWrite",
     [](TPostMessage& m) { m.ToAddress.insert(m.ToAddress.begin() + 1, 6000, "<>"); },
     "RCPT TO:<bob@client.test>\r\nRCPT TO:<carl@client.test>\r\n",
     [] {
         // The setup puts 6000 "<>" entries between bob and Carl. Each adds the three bytes ",<>",
         // so the To line grows by 18000 bytes, yet none of them yields a RCPT command.
         std::string to = "To: bob@client.test";
         for (int i = 0; i < 6000; ++i)
             to += ",<>";
         return "From: <ann@client.test>\r\n" + to + ",Carl <carl@client.test>\r\nMime-Version: 1.0\r\n" +
                kPlainType + "\r\n\r\nhi\r\n.\r\n";
     }()},
    {"OneAttachment",
     [](TPostMessage& m) {
         FullMessage(m);
         // The test stores this file as Att/One.bin, so a relative name may use "\" as its
         // separator and differ in letter case. The part carries the last piece of the name as
         // written here, one.bin, not as it stands on disk.
         m.Attachments = {"att\\one.bin"};
     },
     kFullRecipients, kMultipartStart + AttachmentPart("one.bin", kFiftyBytesBase64) + "--" + kBoundary + "--\r\n.\r\n"},
    {"TwoAttachments",
     [](TPostMessage& m) {
         FullMessage(m);
         // Parts follow the order of this list, each with its own opening boundary, and one
         // closing boundary ends them all. aGkK is the base64 of the three bytes "hi\n".
         m.Attachments = {"att/One.bin", "two.txt"};
     },
     kFullRecipients,
     kMultipartStart + AttachmentPart("One.bin", kFiftyBytesBase64) + AttachmentPart("two.txt", "aGkK\r\n") + "--" +
         kBoundary + "--\r\n.\r\n"},
    {"TwoAttachmentsByteByByte",
     [](TPostMessage& m) {
         FullMessage(m);
         m.Attachments = {"att/One.bin", "two.txt"};
     },
     kFullRecipients,
     kMultipartStart + AttachmentPart("One.bin", kFiftyBytesBase64) + AttachmentPart("two.txt", "aGkK\r\n") + "--" +
         kBoundary + "--\r\n.\r\n",
     true},
    {"EmptyAttachment",
     [](TPostMessage& m) {
         FullMessage(m);
         m.Attachments = {"empty.dat"};
     },
     kFullRecipients, kMultipartStart + AttachmentPart("empty.dat", "") + "--" + kBoundary + "--\r\n.\r\n"},
    {"AttachmentOfManyPieces",
     [](TPostMessage& m) {
         FullMessage(m);
         // The file has 45 * 16384 * 2 + 1000 = 1475560 bytes. The expected lines come from a
         // single EncodeBytes call, so a piece that ended inside a line would show up as padding
         // or a short line in the middle.
         m.Attachments = {"many.bin"};
     },
     kFullRecipients,
     kMultipartStart + AttachmentPart("many.bin", transport::EncodeBytes(kManyPieces, transport::uuMime)) + "--" +
         kBoundary + "--\r\n.\r\n"},
    {"UuencodedDotLineAfterManyPieces",
     [](TPostMessage& m) {
         FullMessage(m);
         // The expected lines pass through DotStuffed because uuencoded text, unlike base64, can
         // begin a line with ".".
         m.Attachments = {"dots.bin"};
     },
     kFullRecipients,
     kMultipartStart + AttachmentPart("dots.bin", DotStuffed(transport::EncodeBytes(kDotLineLast, transport::uuCode))) +
         "--" + kBoundary + "--\r\n.\r\n",
     false, transport::uuCode},
    // In a full path "\" is a character of the file name; a name holding it or a quote
    // mark goes as RFC 2047 words and an RFC 2231 value on lines of their own.
    {"BackslashAndQuoteInFullPaths",
     [](TPostMessage& m) {
         FullMessage(m);
         // In the expected name words the first file uses the Q form, 18 characters against 20 in
         // base64, and the second the B form, 16 against 17. The RFC 2231 value escapes the same
         // characters as %5C and %22.
         m.Attachments = {FullPath("back\\slash.txt"), FullPath("say\"hi\".txt")};
     },
     kFullRecipients,
     kMultipartStart
         + EncodedAttachmentPart("name=\"=?UTF-8?Q?back=5Cslash=2Etxt?=\"", "filename*=UTF-8''back%5Cslash.txt",
                                 "aGkK\r\n")
         + EncodedAttachmentPart("name=\"=?UTF-8?B?c2F5ImhpIi50eHQ=?=\"", "filename*=UTF-8''say%22hi%22.txt",
                                 "aGkK\r\n")
         + "--" + kBoundary + "--\r\n.\r\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutRow. Without it a failure would print the raw bytes of the row.
void PrintTo(const LayoutRow& row, std::ostream* out)
{
    *out << row.name;
}

class SmtpLayoutTest : public SmtpClientTest, public testing::WithParamInterface<LayoutRow> {};

TEST_P(SmtpLayoutTest, SendsExactBytes)
{
    const LayoutRow& row = GetParam();
    // All rows get the same files, and the row's setup decides which of them are attached.
    PutFolder("Att");
    std::string fifty;
    // Counting from 0 puts a NUL at the front, so content cut off at the first NUL would fail the
    // attachment rows.
    for (char byte = 0; byte < 50; ++byte)
        fifty += byte;
    PutFile("Att/One.bin", fifty);
    PutFile("two.txt", "hi\n");
    PutFile("empty.dat", "");
    PutFile("many.bin", kManyPieces);
    PutFile("dots.bin", kDotLineLast);
    PutFile("back\\slash.txt", "hi\n");
    PutFile("say\"hi\".txt", "hi\n");
    row.setup(client.PostMessage);
    client.EncodeType = row.method;
    // "C: " lines are what the client has to send and "S: " lines the answers. The loop below adds
    // one such pair for each RCPT command of the row.
    Script script = Join({kGreet, {"C: RSET", "S: 250 ok", "C: MAIL FROM:<ann@client.test>", "S: 250 ok"}});
    for (size_t start = 0; start < row.recipients.size();) {
        const size_t end = row.recipients.find("\r\n", start);
        script.push_back("C: " + row.recipients.substr(start, end - start));
        script.push_back("S: 250 ok");
        start = end + 2;
    }
    script = Join({script, kData, kQuit});
    Serve(script, ScriptedServerOptions{row.byteByByte, {}});

    client.Connect();
    client.SendMail();
    client.Disconnect();

    // The session is compared as one string, so an extra, missing or reordered byte anywhere in it
    // fails the row.
    EXPECT_EQ(AllSent(), "HELO me\r\nRSET\r\nMAIL FROM:<ann@client.test>\r\n" + row.recipients + "DATA\r\n" +
                             row.data + "QUIT\r\n");
    // The size told before the first byte is the size sent, without the final ".".
    EXPECT_EQ(client.MessageSize(), row.data.size() - 3);
    EXPECT_EQ(client.MessageBytesSent(), client.MessageSize());
}

INSTANTIATE_TEST_SUITE_P(Rows, SmtpLayoutTest, testing::ValuesIn(kLayoutRows),
                         [](const testing::TestParamInfo<LayoutRow>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------
// Texts that would end a command or header line early are refused before sending.

struct UnsafeTextRow {
    const char* name;
    // Takes the whole client rather than the message, because one row has to install an event
    // handler.
    std::function<void(TSmtpClient&)> setup;
    std::string error;
};

// The rows try CR LF pairs, a lone LF, a lone CR and a NUL. The NUL text needs its explicit length
// of 15, or the string would end after "x". SenderAddress also contains ">" but expects the line
// break error, so that check has to win over the one for brackets.
const UnsafeTextRow kUnsafeTextRows[] = {
    {"SenderAddress", [](TSmtpClient& c) { c.PostMessage.FromAddress = "ann@client.test>\r\nRCPT TO:<x@evil.test"; },
     "The sender address must not contain CR, LF or NUL"},
    {"SenderName", [](TSmtpClient& c) { c.PostMessage.FromName = "Ann\r\nBcc: x@evil.test\r\n"; },
     "The sender name must not contain CR, LF or NUL"},
    {"ToEntry", [](TSmtpClient& c) { c.PostMessage.ToAddress = {"bob@client.test\n"}; },
     "A recipient address must not contain CR, LF or NUL"},
    {"CopyEntry", [](TSmtpClient& c) { c.PostMessage.ToCarbonCopy = {"x\r@client.test"}; },
     "A recipient address must not contain CR, LF or NUL"},
    {"BlindCopyEntry", [](TSmtpClient& c) { c.PostMessage.ToBlindCarbonCopy = {std::string("x\0y@client.test", 15)}; },
     "A recipient address must not contain CR, LF or NUL"},
    {"Subject", [](TSmtpClient& c) { c.PostMessage.Subject = "Hi\r\n\r\nforged body"; }, "The subject must not contain CR, LF or NUL"},
    {"XMailer", [](TSmtpClient& c) { c.PostMessage.LocalProgram = "x\n"; }, "The X-Mailer value must not contain CR, LF or NUL"},
    {"ReplyTo", [](TSmtpClient& c) { c.PostMessage.ReplyTo = "a@b\rc"; }, "The Reply-To value must not contain CR, LF or NUL"},
    {"Date", [](TSmtpClient& c) { c.PostMessage.Date = "today\n"; }, "The Date value must not contain CR, LF or NUL"},
    {"AttachmentName", [](TSmtpClient& c) { c.PostMessage.Attachments = {"bad\r\nname.txt"}; },
     "An attachment file name must not contain CR, LF or NUL"},
    // A bracket would close the address early and pass the rest on as parameters.
    {"RecipientAddsParameters",
     [](TSmtpClient& c) { c.PostMessage.ToAddress = {"bob@client.test> NOTIFY=NEVER ORCPT=rfc822;x@evil.test"}; },
     "A recipient address must not contain \"<\" or \">\""},
    {"BlindCopyAfterColonAddsParameters",
     [](TSmtpClient& c) { c.PostMessage.ToBlindCarbonCopy = {"Eve: eve@client.test> NOTIFY=NEVER"}; },
     "A recipient address must not contain \"<\" or \">\""},
    {"SenderAddsParameters", [](TSmtpClient& c) { c.PostMessage.FromAddress = "ann@client.test> SIZE=1"; },
     "The sender address must not contain \"<\" or \">\""},
    {"FilledInByHandler",
     [](TSmtpClient& c) {
         // An empty recipient list makes SendMail ask the handler, which then supplies the bad
         // address itself. The texts therefore have to be checked after the handler has run; a
         // check made only on entry would miss this one.
         c.PostMessage.ToAddress.clear();
         c.OnHeaderIncomplete = [&c](bool& handled, int) {
             c.PostMessage.ToAddress = {"bob@client.test>\r\nDATA"};
             handled = true;
         };
     },
     "A recipient address must not contain CR, LF or NUL"},
};

void PrintTo(const UnsafeTextRow& row, std::ostream* out)
{
    *out << row.name;
}

class SmtpUnsafeTextTest : public SmtpClientTest, public testing::WithParamInterface<UnsafeTextRow> {};

TEST_P(SmtpUnsafeTextTest, IsRefusedBeforeAnyCommand)
{
    // The server's script ends with the greeting, as no mail command is expected to follow.
    Serve(kGreet);
    client.Connect();
    GetParam().setup(client);
    try {
        client.SendMail();
        // Records the failure without leaving the test, so the checks on the client's state below
        // still run.
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().error);
    }
    // A refusal must leave the client idle and the connection open. Not even the RSET that starts
    // a mail may have gone out.
    EXPECT_FALSE(client.Busy());
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(AllSent(), "HELO me\r\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, SmtpUnsafeTextTest, testing::ValuesIn(kUnsafeTextRows),
                         [](const testing::TestParamInfo<UnsafeTextRow>& row) { return std::string(row.param.name); });

// The HELO name is sent as part of connecting, so its check belongs to Connect and not to
// SendMail.
TEST_F(SmtpClientTest, HeloNameWithLineBreakIsRefusedBeforeConnecting)
{
    Serve({"S: 220 ready", "X"});
    client.UserID = "me\r\nMAIL FROM:<x@evil.test>";
    EXPECT_THROW(client.Connect(), platform::Exception);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.Busy());
    // No connection at the server shows that the name is refused before a socket is opened, not
    // merely before HELO is written.
    EXPECT_EQ(server->Connections(), 0);
}

} // namespace
