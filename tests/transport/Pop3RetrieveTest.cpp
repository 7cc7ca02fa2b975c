// RETR against the scripted server: the message's header, text lines and attachment
// files byte for byte, the names the files get, and the end of the reply in every case.
#include "tests/transport/Pop3Fixture.h"

#include "tests/support/Repeated.h"
#include "transport/mime/UUCodec.h"

#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace pop3test {
namespace {

using Files = std::map<std::string, std::string>;

// Test bytes that are the same in every run: byte i is (i * 7 + seed) % 256, so Binary(1000, 3)
// starts 3, 10, 17. As 7 and 256 share no factor, any 256 bytes in a row hold every value once,
// NUL, CR, LF and "." among them.
std::string Binary(size_t size, int seed)
{
    std::string bytes;
    for (size_t i = 0; i < size; ++i)
        bytes += static_cast<char>((i * 7 + seed) % 256);
    return bytes;
}

// Long enough for three full rounds of the 256 values, so a codec that mishandles one value shows
// up.
const std::string kBinary = Binary(1000, 3);
const std::string kBase64 = transport::EncodeBytes(kBinary, transport::uuMime);
// 59 bytes: one full uuencoded line and one of 14, which begins with ".".
const std::string kUuBinary = Binary(59, 11);
// A uuencoded line starts with its byte count plus 32. The full line of 45 bytes gets "M" (77) and
// the rest of 14 gets "." (46), so the second line has to be dot-stuffed on the wire and unstuffed
// before decoding.
const std::string kUuLines = transport::EncodeBytes(kUuBinary, transport::uuCode);
// Framing is kept apart from the lines because one row sends the lines without "begin" and "end".
const std::string kUuEncoded = "begin 644 u.bin\r\n" + kUuLines + "end\r\n";

// Never inside a base64 line, nor likely inside any other.
const std::string kBoundary = "=_boundary_7f3a";
// Has no line end, since it is mostly passed through Lines, which adds one. kClose brings its own.
const std::string kDelimiter = "--" + kBoundary;
const std::string kClose = kDelimiter + "--\r\n";

// The entry that Body gets for an extracted file. The leading CR LF belongs to this one entry and
// is not an extra line. The name is the one the message gave, which can differ from the file on
// disk: a second photo.jpg is noted as "photo.jpg" though it is stored under a number.
std::string Note(const std::string& name)
{
    return "\r\nFile \"" + name + "\" extracted";
}

// Ends with the empty line that closes the header, so parts can be appended directly.
const std::string kMultipartHeader = Lines({"From: Ann <ann@pop.test>", "Subject: parts", "MIME-Version: 1.0",
                                            "Content-Type: multipart/mixed; boundary=\"" + kBoundary + "\"", ""});

// A part without a name. Placed first in a message its lines go into Body; in NestedMultipart a
// second such part is stored as text.tmp instead.
std::string TextPart(const std::string& text)
{
    return Lines({kDelimiter, "Content-Type: text/plain; charset=us-ascii", "", text});
}

// `headerLines` must end with CR LF, and the CR LF added here is then the empty line before the
// content. `content` must be empty or end with CR LF as well, or the next delimiter would not
// start a line.
std::string FilePart(const std::string& headerLines, const std::string& content)
{
    return kDelimiter + "\r\n" + headerLines + "\r\n" + content;
}

std::string Base64Part(const std::string& name, const std::string& base64)
{
    return FilePart(Lines({"Content-Type: application/octet-stream; name=\"" + name + "\"",
                           "Content-Transfer-Encoding: base64"}),
                    base64);
}

// A message and everything it should leave behind: text lines, attachment names, and the whole
// content of the attachment folder. As in the dialogue rows, the order of the fields is the order
// the initializers must follow.
struct RetrievalRow {
    const char* name;
    std::string message; // as the mail holds it; Retr stuffs the dots
    // Text lines without their line ends, with a Note entry at the place of each extracted file.
    std::vector<std::string> body;
    // Names as stored on disk, in the order of the parts.
    std::vector<std::string> attachments = {};
    Files files = {}; // the attachment folder afterwards, the scratch file included
    // Put into the folder before the retrieval. They have to be listed in `files` again, with
    // their old bytes, because that is compared with the complete folder.
    Files existing = {};
    bool byteByByte = false;
    // The fixture writes "Notice" directly in front of the text, so the space in "Notice No end
    // line." is the text's own.
    std::vector<std::string> notices = {};
};

// Temp.mme holds the encoded text of the last file part, and is absent when that part was 7bit, as
// in Base64UuencodeAnd7bitParts. A taken name gets "_n" before its first dot, compared without
// regard to case: with Photo.JPG present, photo.jpg becomes photo_1.jpg and then photo_2.jpg,
// a.tar.gz becomes a_1.tar.gz, and "notes" becomes "notes_1." with a dot at the end. The nameless
// part after that one starts from "notes_1." and ends as "notes_1_1.". A multipart message whose
// boundary is missing, empty or never found gives no Body lines.
const RetrievalRow kRetrievalRows[] = {
    {.name = "PlainMessage",
     .message = Lines({"From: Ann <ann@pop.test>", "Subject: Hello", "", "first", "", "last"}),
     .body = {"first", "", "last"}},
    {.name = "EmptyBody", .message = Lines({"Subject: nothing", ""}), .body = {}},
    {.name = "HeaderOnly", .message = Lines({"Subject: no empty line"}), .body = {}},
    // A message sent by our own SMTP client comes back as it was written.
    {.name = "DotStuffedLines",
     .message = Lines({"Subject: dots", "", ".leading", ".", "..", "x.", ""}),
     .body = {".leading", ".", "..", "x.", ""}},
    {.name = "DotStuffedLinesByteByByte",
     .message = Lines({"Subject: dots", "", ".leading", ".", "..", "x."}),
     .body = {".leading", ".", "..", "x."},
     .byteByByte = true},
    {.name = "SinglePartBase64",
     .message = "Subject: b64\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                transport::EncodeBytes("hello\r\n.world\r\n", transport::uuMime),
     .body = {"hello", ".world"},
     .attachments = {"text.tmp"},
     .files = {{"text.tmp", "hello\r\n.world\r\n"},
               {"Temp.mme", transport::EncodeBytes("hello\r\n.world\r\n", transport::uuMime)}}},
    {.name = "SinglePartBase64WithTextTmpPresent",
     .message = "Content-Transfer-Encoding: BASE64\r\n\r\n" + transport::EncodeBytes("hi", transport::uuMime),
     .body = {"hi"},
     .attachments = {"text_1.tmp"},
     .files = {{"text.tmp", "old"}, {"text_1.tmp", "hi"}, {"Temp.mme", "aGk=\r\n"}},
     .existing = {{"text.tmp", "old"}}},
    {.name = "Base64UuencodeAnd7bitParts",
     .message = kMultipartHeader + "preamble\r\n" + TextPart("Hello") + Base64Part("data.bin", kBase64) +
                FilePart(Lines({"Content-Type: application/octet-stream; name=\"u.bin\"",
                                "Content-Transfer-Encoding: x-uuencode"}),
                         kUuEncoded) +
                FilePart(Lines({"Content-Type: text/plain; name=\"note.txt\"", "Content-Transfer-Encoding: 7bit"}),
                         Lines({"line one", ".line two"})) +
                kClose + "epilogue\r\n",
     .body = {"Hello", Note("data.bin"), Note("u.bin"), Note("note.txt")},
     .attachments = {"data.bin", "u.bin", "note.txt"},
     .files = {{"data.bin", kBinary}, {"u.bin", kUuBinary}, {"note.txt", "line one\r\n.line two\r\n"}}},
    {.name = "Base64UuencodeAnd7bitPartsByteByByte",
     .message = kMultipartHeader + TextPart("Hello") + Base64Part("data.bin", kBase64) +
                FilePart(Lines({"Content-Type: application/octet-stream; name=\"u.bin\"",
                                "Content-Transfer-Encoding: X-UUENCODE"}),
                         kUuEncoded) +
                kClose,
     .body = {"Hello", Note("data.bin"), Note("u.bin")},
     .attachments = {"data.bin", "u.bin"},
     .files = {{"data.bin", kBinary}, {"u.bin", kUuBinary}, {"Temp.mme", kUuEncoded}},
     .byteByByte = true},
    {.name = "UuencodedPartWithoutEndLine",
     .message = kMultipartHeader + TextPart("t") +
                FilePart(Lines({"Content-Type: application/octet-stream; name=\"u.bin\"",
                                "Content-Transfer-Encoding: x-uuencode"}),
                         kUuLines + "trailer\r\n") +
                kClose,
     .body = {"t", Note("u.bin")},
     .attachments = {"u.bin"},
     .files = {{"u.bin", kUuBinary}, {"Temp.mme", kUuLines + "trailer\r\n"}},
     .notices = {"Notice No end line."}},
    // A part without a Content-Transfer-Encoding field is 7bit, whatever came before.
    {.name = "PartWithoutEncodingAfterABase64Part",
     .message = kMultipartHeader + TextPart("t") + Base64Part("a.bin", "aGk=\r\n") +
                FilePart(Lines({"Content-Type: text/plain; name=\"plain.txt\""}), Lines({"aGk="})) + kClose,
     .body = {"t", Note("a.bin"), Note("plain.txt")},
     .attachments = {"a.bin", "plain.txt"},
     .files = {{"a.bin", "hi"}, {"plain.txt", "aGk=\r\n"}}},
    {.name = "EmptyPart",
     .message = kMultipartHeader + TextPart("t") + FilePart(Lines({"Content-Type: text/plain; name=\"e.txt\""}), "") +
                kClose,
     .body = {"t", Note("e.txt")},
     .attachments = {"e.txt"},
     .files = {{"e.txt", ""}}},
    // A part without a name takes the name the part before it ended with.
    {.name = "RepeatedNames",
     .message = kMultipartHeader + TextPart("t") + Base64Part("photo.jpg", "MQ==\r\n") +
                Base64Part("photo.jpg", "Mg==\r\n") + Base64Part("notes", "Mw==\r\n") + Base64Part("notes", "NA==\r\n") +
                FilePart(Lines({"Content-Transfer-Encoding: base64"}), "NQ==\r\n") +
                Base64Part("a.tar.gz", "Ng==\r\n") + Base64Part("a.tar.gz", "Nw==\r\n") + kClose,
     .body = {"t", Note("photo.jpg"), Note("photo.jpg"), Note("notes"), Note("notes"), Note("notes_1."),
              Note("a.tar.gz"), Note("a.tar.gz")},
     .attachments = {"photo_1.jpg", "photo_2.jpg", "notes", "notes_1.", "notes_1_1.", "a.tar.gz", "a_1.tar.gz"},
     .files = {{"Photo.JPG", "old"}, {"photo_1.jpg", "1"}, {"photo_2.jpg", "2"}, {"notes", "3"}, {"notes_1.", "4"},
               {"notes_1_1.", "5"}, {"a.tar.gz", "6"}, {"a_1.tar.gz", "7"}, {"Temp.mme", "Nw==\r\n"}},
     .existing = {{"Photo.JPG", "old"}}},
    // multipart/mixed holding multipart/alternative and then an attachment: the parts
    // after the inner closing boundary still count.
    {.name = "NestedMultipart",
     .message = kMultipartHeader +
                Lines({kDelimiter, "Content-Type: multipart/alternative;", "\tboundary=\"=_inner_9\"", "",
                       "inner preamble", "--=_inner_9", "Content-Type: text/plain", "", "plain text", "--=_inner_9",
                       "Content-Type: text/html", "", "<p>html</p>", "--=_inner_9--", "inner epilogue"}) +
                Base64Part("att.bin", "aGk=\r\n") + kClose,
     .body = {"plain text", Note(""), Note("att.bin")},
     .attachments = {"text.tmp", "att.bin"},
     .files = {{"text.tmp", "<p>html</p>\r\n"}, {"att.bin", "hi"}, {"Temp.mme", "aGk=\r\n"}}},
    // The inner multipart never closes; the outer boundary ends it.
    {.name = "NestedMultipartWithoutInnerClose",
     .message = kMultipartHeader +
                Lines({kDelimiter, "Content-Type: multipart/alternative; boundary=\"=_inner_9\"", "", "--=_inner_9",
                       "Content-Type: text/plain", "", "plain text"}) +
                Base64Part("att.bin", "aGk=\r\n") + kClose,
     .body = {"plain text", Note("att.bin")},
     .attachments = {"att.bin"},
     .files = {{"att.bin", "hi"}, {"Temp.mme", "aGk=\r\n"}}},
    {.name = "MissingClosingBoundary",
     .message = kMultipartHeader + TextPart("Hello") + Base64Part("data.bin", kBase64),
     .body = {"Hello", Note("data.bin")},
     .attachments = {"data.bin"},
     .files = {{"data.bin", kBinary}, {"Temp.mme", kBase64}}},
    {.name = "NoBoundaryLine",
     .message = kMultipartHeader + Lines({"just text", "more"}),
     .body = {}},
    {.name = "EmptyBoundary",
     .message = Lines({"Content-Type: multipart/mixed; boundary=\"\"", "", "--", "", "text", "----"}),
     .body = {}},
    {.name = "MultipartWithoutBoundaryParameter",
     .message = Lines({"Content-Type: multipart/mixed", ""}) + TextPart("text") + kClose,
     .body = {}},
    // An unquoted boundary ends at the next parameter.
    {.name = "UnquotedBoundaryFollowedByAParameter",
     .message = Lines({"Content-Type: multipart/mixed; boundary=" + kBoundary + "; x-note=1", ""}) + TextPart("t") +
                kClose,
     .body = {"t"}},
    // Only the Content-Type field gives the boundary, not a subject that mentions one.
    {.name = "SubjectMentioningABoundary",
     .message = Lines({"Content-Type: multipart/mixed; boundary=\"" + kBoundary + "\"", "Subject: boundary=zzz", ""}) +
                TextPart("t") + kClose,
     .body = {"t"}},
    // Only the Content-Transfer-Encoding field gives the encoding.
    {.name = "SubjectMentioningAnEncoding",
     .message = Lines({"Subject: about Content-Transfer-Encoding: base64", "", "plain text"}),
     .body = {"plain text"}},
    {.name = "FoldedContentType",
     .message = Lines({"Content-Type: multipart/mixed;", " boundary=\"" + kBoundary + "\"", ""}) + TextPart("t") +
                Base64Part("x.bin", "aGk=\r\n") + kClose,
     .body = {"t", Note("x.bin")},
     .attachments = {"x.bin"},
     .files = {{"x.bin", "hi"}, {"Temp.mme", "aGk=\r\n"}}},
};

// Lets GoogleTest show the row's name in place of its bytes; it is found through the namespace of
// RetrievalRow.
void PrintTo(const RetrievalRow& row, std::ostream* out)
{
    *out << row.name;
}

class Pop3RetrievalTest : public Pop3ClientTest, public testing::WithParamInterface<RetrievalRow> {};

// After the reply the client is in step: QUIT gets its own answer.
TEST_P(Pop3RetrievalTest, StoresTextAndFiles)
{
    const RetrievalRow& row = GetParam();
    // These must be on disk before the retrieval, since names are chosen against what the folder
    // already holds.
    for (const auto& [name, bytes] : row.existing)
        PutFile(kAttachFolder + "/" + name, bytes);
    // Kept in a variable because the last check derives the expected client lines from it.
    const Script script = Join({kLogin, Retr(row.message), kQuit});
    Serve(script, row.byteByByte);

    client.Connect();
    client.RetrieveMessage(1);
    // Any bytes of the message still unread would be taken as the answer to QUIT and make this
    // call fail, so a normal return shows that the ending line was recognized.
    client.Disconnect();

    EXPECT_EQ(client.MailMessage.Body, row.body);
    EXPECT_EQ(client.MailMessage.Attachments, row.attachments);
    // Compares the complete folder, so a file too many fails as well. The keys are bare file
    // names; where the files lie is left to the next check.
    EXPECT_EQ(AttachedFiles(), row.files);
    ExpectNothingOutsideTheAttachmentFolder();
    std::vector<std::string> notices;
    // The log also holds the connect and retrieve events, which are the same for each row and not
    // of interest here.
    for (const std::string& entry : log)
        if (entry.starts_with("Notice"))
            notices.push_back(entry);
    EXPECT_EQ(notices, row.notices);
    EXPECT_EQ(AllSent(), ClientLines(script));
}

// Row names end up in the test names, so they must differ from each other and hold no spaces or
// hyphens.
INSTANTIATE_TEST_SUITE_P(Rows, Pop3RetrievalTest, testing::ValuesIn(kRetrievalRows),
                         [](const testing::TestParamInfo<RetrievalRow>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------
// File names: decoded as users expect, and never outside the attachment folder.

struct NameRow {
    // This table is initialized by position, so the order of these four strings matters: the
    // compiler would accept `file` and `note` swapped.
    const char* name;
    // Without the last line end, which the test adds. Several fields, or a folded one, have CR LF
    // inside the string.
    std::string header; // the file part's header lines
    std::string file;   // its name on disk
    // As the field gave it, after unquoting and joining continuations but before charset or
    // percent decoding and before folders and control characters are removed.
    std::string note;   // the name in the note entry of Body
};

// Names are cut to 200 bytes with the extension kept: 296 + 4 characters become 196 + 4. In the
// UTF-8 row "x", 97 two-byte characters and ".txt" make 199; a 98th would make 201, so the cut
// falls before it. Folders are removed after decoding, which is why "..=2F" and "..%2F" don't get
// through. A name with nothing usable left becomes text.tmp. String literals are split after some
// hex escapes because a following "b" would be read as one more hex digit.
const NameRow kNameRows[] = {
    {"ParentFolders", "Content-Disposition: attachment; filename=\"../../x\"", "x", "../../x"},
    {"AbsolutePath", "Content-Disposition: attachment; filename=\"/etc/x\"", "x", "/etc/x"},
    {"BackslashParentFolders", R"(Content-Disposition: attachment; filename="a\\..\\b")", "b", R"(a\..\b)"},
    // Unescaped backslashes are quoted-pairs: the name is "a..b".
    {"BackslashesAsQuotedPairs", R"(Content-Disposition: attachment; filename="a\..\b")", "a..b", "a..b"},
    {"OldStyleBackslashes", R"(Content-Description: name "a\..\b")", "b", R"(a\..\b)"},
    {"DotDot", "Content-Disposition: attachment; filename=\"..\"", "text.tmp", ".."},
    {"Dot", "Content-Type: text/plain; name=\".\"", "text.tmp", "."},
    {"TrailingSlash", "Content-Type: text/plain; name=\"dir/\"", "text.tmp", "dir/"},
    {"ControlCharacters", "Content-Type: text/plain; name=\"a\x01" "b\x1b[31m\x7f\tc.txt\"", "ab[31mc.txt",
     "a\x01" "b\x1b[31m\x7f\tc.txt"},
    {"ThreeHundredCharacters", "Content-Type: text/plain; name=\"" + std::string(296, 'n') + ".pdf\"",
     std::string(196, 'n') + ".pdf", std::string(296, 'n') + ".pdf"},
    {"LongUtf8CutBetweenCharacters",
     "Content-Disposition: attachment; filename*=UTF-8''x" + Repeated("%C3%A9", 150) + ".txt",
     "x" + Repeated("\xC3\xA9", 97) + ".txt", "UTF-8''x" + Repeated("%C3%A9", 150) + ".txt"},
    {"EncodedWordHidingParentFolders", "Content-Type: text/plain; name=\"=?UTF-8?Q?..=2F..=2Fx?=\"", "x",
     "=?UTF-8?Q?..=2F..=2Fx?="},
    {"Rfc2231HidingParentFolders", "Content-Disposition: attachment; filename*=UTF-8''..%2F..%5Cx", "x",
     "UTF-8''..%2F..%5Cx"},
    {"ScratchFileName", "Content-Disposition: attachment; filename=\"TEMP.MME\"", "TEMP_1.MME", "TEMP.MME"},
    {"Rfc2231", "Content-Disposition: attachment; filename*=UTF-8''%C3%A9t%C3%A9.pdf", "\xC3\xA9t\xC3\xA9.pdf",
     "UTF-8''%C3%A9t%C3%A9.pdf"},
    {"Rfc2231Continuations",
     "Content-Disposition: attachment;\r\n filename*0*=UTF-8''%C3%A9t;\r\n\tfilename*1*=%C3%A9;\r\n filename*2=\".pdf\"",
     "\xC3\xA9t\xC3\xA9.pdf", "UTF-8''%C3%A9t%C3%A9.pdf"},
    {"Rfc2231PlainContinuations", "Content-Disposition: attachment; filename*0=\"long \"; filename*1=\"name.pdf\"",
     "long name.pdf", "long name.pdf"},
    {"Rfc2231BesidePlainFallback",
     "Content-Disposition: attachment; filename=\"ete.pdf\"; filename*=utf-8'fr'%C3%A9t%C3%A9.pdf",
     "\xC3\xA9t\xC3\xA9.pdf", "utf-8'fr'%C3%A9t%C3%A9.pdf"},
    {"Rfc2047Base64", "Content-Type: application/pdf; name=\"=?UTF-8?B?w6l0w6kucGRm?=\"", "\xC3\xA9t\xC3\xA9.pdf",
     "=?UTF-8?B?w6l0w6kucGRm?="},
    {"Rfc2047QuotedPrintableLatin1", "Content-Type: application/pdf; name=\"=?ISO-8859-1?Q?=E9t=E9.pdf?=\"",
     "\xC3\xA9t\xC3\xA9.pdf", "=?ISO-8859-1?Q?=E9t=E9.pdf?="},
    {"Rfc2047OnAFoldedLine", "Content-Type: application/pdf;\r\n\tname=\"=?utf-8?b?w6l0w6kucGRm?=\"",
     "\xC3\xA9t\xC3\xA9.pdf", "=?utf-8?b?w6l0w6kucGRm?="},
    {"UnknownCharset", "Content-Disposition: attachment; filename*=x-unknown''caf%E9.txt", "caf\xC3\xA9.txt",
     "x-unknown''caf%E9.txt"},
    {"BrokenUtf8", "Content-Disposition: attachment; filename*=UTF-8''a%FFb.txt", "a\xEF\xBF\xBD" "b.txt",
     "UTF-8''a%FFb.txt"},
    {"Raw8BitName", "Content-Type: text/plain; name=\"caf\xE9.txt\"", "caf\xC3\xA9.txt", "caf\xE9.txt"},
    {"DispositionAfterType",
     "Content-Type: application/octet-stream; name=\"type.bin\"\r\nContent-Disposition: attachment; "
     "filename=\"disp.bin\"",
     "disp.bin", "disp.bin"},
    {"DispositionBeforeType",
     "Content-Disposition: attachment; filename=\"disp.bin\"\r\nContent-Type: application/octet-stream; "
     "name=\"type.bin\"",
     "disp.bin", "disp.bin"},
    {"LaterNameLineWithoutQuotesKeepsTheName",
     "Content-Type: application/pdf; name=\"keep.pdf\"\r\nContent-Description: the name of the file", "keep.pdf",
     "keep.pdf"},
    {"UnquotedFilename", "Content-Disposition: attachment; filename=report.pdf", "report.pdf", "report.pdf"},
    {"NameWithoutValue", "Content-Type: text/plain; name=", "text.tmp", ""},
};

// The same printing hook for this table; the overload is chosen by the type of the row.
void PrintTo(const NameRow& row, std::ostream* out)
{
    *out << row.name;
}

class Pop3FileNameTest : public Pop3ClientTest, public testing::WithParamInterface<NameRow> {};

// Sends one 7bit file part with the row's header, so the name is the sole variable and no scratch
// file is left in the folder.
TEST_P(Pop3FileNameTest, NamesTheFileSafely)
{
    const NameRow& row = GetParam();
    // The text part comes first and takes the place of the message text; without it a nameless
    // part could be read as text and not stored.
    const std::string message = kMultipartHeader + TextPart("t") + FilePart(row.header + "\r\n", "data\r\n") + kClose;
    Serve(Join({kLogin, Retr(message), kQuit}));

    client.Connect();
    client.RetrieveMessage(1);
    client.Disconnect();

    // Exactly one entry is allowed. The extra parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(AttachedFiles(), (Files{{row.file, "data\r\n"}}));
    EXPECT_EQ(client.MailMessage.Attachments, std::vector<std::string>{row.file});
    // The note shows the undecoded name even when the file got another one: "../../x" in Body, x
    // on disk.
    EXPECT_EQ(client.MailMessage.Body, (std::vector<std::string>{"t", Note(row.note)}));
    // AttachedFiles drops the folder part of each path, so a file written elsewhere could still
    // look right above. This check looks at the full paths.
    ExpectNothingOutsideTheAttachmentFolder();
    AllSent();
}

INSTANTIATE_TEST_SUITE_P(Rows, Pop3FileNameTest, testing::ValuesIn(kNameRows),
                         [](const testing::TestParamInfo<NameRow>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------
// The message header, the events and status texts, and the state between messages.

TEST_F(Pop3ClientTest, HeaderFieldsAreTakenInAnyCase)
{
    // RETR accepts field names in any case, whereas the summary built from TOP takes them in exact
    // case.
    Serve(Join({kLogin, Retr(Lines({"FROM: Ann <ann@pop.test>", "subject: Hi there", "Message-Id: <9@pop.test>",
                                    "X-Other: 1", "", "text"}))}));
    client.Connect();
    client.RetrieveMessage(1);
    // The values are trimmed differently: From and the id lose their leading space, Subject keeps
    // it, and here the id has no line end.
    EXPECT_EQ(client.MailMessage.From, "Ann <ann@pop.test>");
    EXPECT_EQ(client.MailMessage.Subject, " Hi there");
    EXPECT_EQ(client.MailMessage.MessageId, "<9@pop.test>");
    // The empty line that closes the header is kept as its last entry; the text after it goes to
    // Body.
    EXPECT_EQ(client.MailMessage.Header.Lines(),
              (std::vector<std::string>{"FROM: Ann <ann@pop.test>", "subject: Hi there", "Message-Id: <9@pop.test>",
                                        "X-Other: 1", ""}));
    AllSent();
}

TEST_F(Pop3ClientTest, EventsAndStatusOfATwoAttachmentMessage)
{
    client.DeleteOnRead = true;
    // Sends the status texts to the event log instead of `statuses`, so that one comparison covers
    // how both are interleaved.
    client.OnStatus = [this](TSockClient&, const std::string& text) { log.push_back(text); };
    const std::string message =
        kMultipartHeader + TextPart("t") + Base64Part("a.bin", "aGk=\r\n") + Base64Part("b.bin", "aG8=\r\n") + kClose;
    Serve(Join({kLogin, Retr(message), {"C: DELE 1", "S: +OK marked"}}));
    client.Connect();
    // Drops what the login reported, leaving the retrieval alone to compare.
    log.clear();
    client.RetrieveMessage(1);
    // "Extracting file" comes for all three parts, the text part included, and "Decoding file"
    // just for the two base64 parts. The DELE reply arrives before "Message Retrieved", so
    // deletion is part of the retrieval.
    EXPECT_EQ(log, (std::vector<std::string>{"RetrieveStart", "+OK message follows\r\n", "Extracting file",
                                             "Extracting file", "Decoding file", "Extracting file", "Decoding file",
                                             "+OK marked\r\n", "Message Retrieved", "RetrieveEnd"}));
    AllSent();
}

// The parse state outlives a retrieval until ClearTextFields; the mail check clears it
// before each message. A reply that ended early leaves the next one in step.
TEST_F(Pop3ClientTest, SecondMessageAfterAnUnclosedMultipart)
{
    // Lacks the closing boundary, so the parser is still inside the x.bin part when the reply
    // ends.
    const std::string first = kMultipartHeader + TextPart("one") + Base64Part("x.bin", "aGk=\r\n");
    // A plain message whose first text line happens to be the delimiter of the first one, which
    // shows whether the old boundary is still in force.
    const std::string second = Lines({"Subject: two", "", kDelimiter, "second"});
    Serve(Join({kLogin, Retr(first, 1), Retr(second, 2), Retr(second, 3)}));
    client.Connect();
    client.RetrieveMessage(1);
    EXPECT_EQ(client.MailMessage.Body, (std::vector<std::string>{"one", Note("x.bin")}));

    // Message 1's encoding, boundary and name still hold: the body is read as a base64
    // file named after x.bin, up to the old boundary.
    client.RetrieveMessage(2);
    EXPECT_EQ(client.MailMessage.Subject, " two");
    EXPECT_EQ(client.MailMessage.Body, std::vector<std::string>{});
    // x.bin exists from message 1, so the carried-over name gets a number.
    EXPECT_EQ(client.MailMessage.Attachments, std::vector<std::string>{"x_1.bin"});

    client.ClearTextFields();
    // ClearTextFields empties this too. Host and credentials are gone as well, but the open
    // connection doesn't need them.
    client.AttachFilePath = kAttachFilePath;
    client.RetrieveMessage(3);
    // With the state cleared the delimiter is ordinary text, and the same message that gave no
    // Body lines before now gives both.
    EXPECT_EQ(client.MailMessage.Body, (std::vector<std::string>{kDelimiter, "second"}));
    EXPECT_EQ(client.MailMessage.Attachments, std::vector<std::string>{});
    AllSent();
}

TEST_F(Pop3ClientTest, MissingAttachmentFolderFailsTheRetrieval)
{
    // The fixture creates the folder for 1.dat.attach and not this one.
    client.AttachFilePath = "incoming\\9.dat.attach\\";
    const std::string message = kMultipartHeader + TextPart("t") + Base64Part("x.bin", "aGk=\r\n") + kClose;
    Serve(Join({kLogin, Retr(message)}));
    client.Connect();
    EXPECT_THROW(client.RetrieveMessage(1), platform::Exception);
    EXPECT_FALSE(client.Busy());
    // RetrieveEnd comes after a failure too, so a handler can rely on it to undo what it did at
    // RetrieveStart.
    EXPECT_EQ(log, (std::vector<std::string>{"Connect", "RetrieveStart", "RetrieveEnd"}));
    // The text part came before the failing file part and stays in the message.
    EXPECT_EQ(client.MailMessage.Body, std::vector<std::string>{"t"});
    AllSent();
}

// An encoded part is decoded in the same pass as it arrives: while the server holds back
// the rest of the part, what came before it is decoded in its file already.
TEST_F(Pop3ClientTest, EncodedPartIsDecodedAsItArrives)
{
    // 300 KiB become 409600 base64 characters plus line ends, enough that half of it cannot be
    // mistaken for a few buffered lines.
    const std::string bytes = Binary(300 * 1024, 5);
    const std::string base64 = transport::EncodeBytes(bytes, transport::uuMime);
    // The first line end at or after the middle, plus 2 to step over it, so the pause falls
    // between two whole lines.
    const size_t half = base64.find("\r\n", base64.size() / 2) + 2;
    // Written out by hand because Retr returns the reply in one step and this one must be split.
    // Stuffing is not needed: no line here begins with "." apart from the ending one.
    const std::string reply = "+OK message follows\r\n" + kMultipartHeader + TextPart("t") +
                              Base64Part("big.bin", base64) + kClose + ".\r\n";
    // Turns the position within the base64 text into one within the whole reply, which has the
    // status line, header and text part in front.
    const size_t cut = reply.find(base64) + half;
    Serve(Join({kLogin, {"C: RETR 1", "R: " + reply.substr(0, cut), "W: 400", "R: " + reply.substr(cut)}}));
    client.Connect();
    std::uintmax_t decodedDuringThePause = 0;
    // Started before the retrieval and run while RetrieveMessage waits. 250 ms is meant to fall
    // inside the server's 400 ms pause, after the first half was sent and before the second.
    QTimer::singleShot(250, [&] {
        std::error_code error;
        decodedDuringThePause = std::filesystem::file_size(Folder() / kAttachFolder / "big.bin", error);
    });
    client.RetrieveMessage(1);
    EXPECT_GE(decodedDuringThePause, 64u * 1024);
    // Both the decoded file and the scratch file must be complete, so the pause lost nothing at
    // the seam.
    EXPECT_EQ(AttachedFiles(), (Files{{"big.bin", bytes}, {"Temp.mme", base64}}));
    AllSent();
}

// A file part that does not arrive whole leaves no file of its own: only the scratch
// file with what came.
TEST_F(Pop3ClientTest, EncodedPartCutShortLeavesNoFile)
{
    const std::string base64 = transport::EncodeBytes(Binary(100 * 1024, 9), transport::uuMime);
    // Cut after a whole line, so the text that arrives is valid base64 and the missing rest is the
    // one thing wrong with it.
    const std::string arrived = base64.substr(0, base64.find("\r\n", base64.size() / 2) + 2);
    // The connection closes inside the part, before any delimiter or ending line.
    Serve(Join({kLogin, {"C: RETR 1", "R: +OK\r\n" + kMultipartHeader + TextPart("t") + Base64Part("cut.bin", arrived),
                         "X"}}));
    client.Connect();
    EXPECT_THROW(client.RetrieveMessage(1), ESockError);
    const Files files = AttachedFiles();
    // Text decoded on arrival must not stay behind under the attachment's name when the part turns
    // out incomplete.
    EXPECT_EQ(files.count("cut.bin"), 0u);
    EXPECT_EQ(client.MailMessage.Attachments, std::vector<std::string>{});
    // The server closed the connection itself, so AllSent must not wait for the client to do it.
    AllSent(true);
}

// OnFilePart comes before anything of a file part is written, once per file part, so a
// handler can make the attachment folder only for a message that has files.
TEST_F(Pop3ClientTest, OnFilePartComesBeforeEachFilePart)
{
    // Points at a folder that does not exist yet; without the handler below the retrieval would
    // fail as in MissingAttachmentFolderFailsTheRetrieval.
    client.AttachFilePath = "incoming\\9.dat.attach\\";
    int fileParts = 0;
    client.OnFilePart = [&](TPop3Client&) {
        ++fileParts;
        // Runs for both file parts. create_directory reports no error when the folder is already
        // there, and it needs the parent, which the fixture has made.
        std::filesystem::create_directory(Folder() / "Incoming" / "9.dat.attach");
    };
    const std::string message =
        kMultipartHeader + TextPart("t") + Base64Part("a.bin", "aGk=\r\n") + Base64Part("b.bin", "aG8=\r\n") + kClose;
    Serve(Join({kLogin, Retr(message), Retr(Lines({"Subject: plain", "", "text"}), 2)}));
    client.Connect();
    client.RetrieveMessage(1);
    // Two and not three: the text part does not count as a file part.
    EXPECT_EQ(fileParts, 2);
    // "aG8=" decodes to "ho", so the files did go into the folder the handler made.
    EXPECT_EQ(FileBytes("Incoming/9.dat.attach/b.bin"), "ho");
    // Removes the encoding and boundary of message 1, which would otherwise make the text of
    // message 2 a file part.
    client.ClearTextFields();
    client.RetrieveMessage(2);
    // Unchanged, so a message without files never asks for a folder.
    EXPECT_EQ(fileParts, 2);
    AllSent();
}

} // namespace
} // namespace pop3test
