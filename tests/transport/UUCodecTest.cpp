/*
 * The base64 and uuencode codec is tested in both directions, by fixed examples, by round trips
 * and against independent command-line tools. EncodeBytes and DecodeBytes work on whole strings;
 * TUUProcessor works between an InputStream and an OutputStream, which have to be set before
 * Encode or Decode, and reports through its events. A codec can also be driven in pieces, with
 * BeginEncode first, EncodeNext until it returns 0, and EndEncode last. Later tests fix where the
 * streams stand when an event fires, what happens when one of them fails, and how memory and file
 * streams read and write.
 */
#include "platform/Exception.h"
#include "tests/support/Repeated.h"
#include "tests/support/TrickleStream.h"
#include "tests/support/WorkingFolder.h"
#include "transport/mime/UUCodec.h"

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

using transport::DecodeBytes;
using transport::EncodeBytes;
using transport::TMemoryStream;
using transport::TStream;
using transport::TUUProcessor;
using transport::UUMethods;
using transport::uuCode;
using transport::uuMime;

namespace {

// mt19937 gives the same sequence for a seed on every platform, so a failing length can be
// repeated. A shorter result is the beginning of a longer one with the same seed.
std::string RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 255);
    return bytes;
}

std::string WithCrLf(const std::string& text)
{
    // An input that already has CR LF would come out with CR CR LF, so this takes text with bare
    // LF.
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string WithoutCr(std::string text)
{
    std::erase(text, '\r');
    return text;
}

// Runs an independent tool with the bytes on its standard input; its standard output.
std::string RunTool(const QString& program, const QStringList& arguments, const std::string& input)
{
    QProcess tool;
    tool.start(program, arguments);
    EXPECT_TRUE(tool.waitForStarted()) << program.toStdString();
    tool.write(input.data(), static_cast<qint64>(input.size()));
    // The tools read to the end of their input, and closing the channel is what gives them that
    // end; otherwise the wait below would run its full two minutes.
    tool.closeWriteChannel();
    EXPECT_TRUE(tool.waitForFinished(120000)) << program.toStdString();
    EXPECT_EQ(tool.exitCode(), 0) << program.toStdString() << ": " << tool.readAllStandardError().toStdString();
    return tool.readAllStandardOutput().toStdString();
}

const QString kPython = QStringLiteral("/usr/bin/python3");

std::string MethodName(UUMethods method)
{
    return method == uuMime ? "Mime" : "UUCode";
}

// A stream whose reads or writes fail after a number of bytes, as a full disk would.
class FailingStream final : public TStream {
public:
    FailingStream(std::string bytes, std::size_t failAfter) : inner_(std::move(bytes)), failAfter_(failAfter) {}
    std::uint64_t Size() const override { return inner_.Size(); }
    std::uint64_t Position() const override { return inner_.Position(); }
    void Seek(std::uint64_t position) override { inner_.Seek(position); }
    std::size_t Read(char* buffer, std::size_t count) override
    {
        // The request is tested before anything is read, and by the count asked for, so a read
        // that would cross the limit fails whole even if fewer bytes remain.
        if (inner_.Position() + count > failAfter_)
            throw platform::Exception("Cannot read");
        return inner_.Read(buffer, count);
    }
    void Write(std::string_view bytes) override
    {
        // The size counts here, not the position, and a refused write leaves the inner stream
        // unchanged.
        if (inner_.Size() + bytes.size() > failAfter_)
            throw platform::Exception("Cannot write");
        inner_.Write(bytes);
    }

private:
    TMemoryStream inner_;
    std::size_t failAfter_;
};

} // namespace

// ---- Encoding ------------------------------------------------------------------------

struct EncodeCase {
    const char* name;
    UUMethods method;
    std::string bytes;
    std::string text;
};

class EncodeExampleTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeExampleTest, WritesTheLines)
{
    EXPECT_EQ(EncodeBytes(GetParam().bytes, GetParam().method), GetParam().text);
}

// The bytes of abc split into the 6-bit values 24, 22, 9 and 35. Base64 looks them up as Y, W, J
// and j; uuencode adds 32 to get 8, 6, ) and C, with the count 3 in front as #. A value of 0 would
// become a blank and is written as a grave accent. A last group of one or two bytes is filled up
// with = in base64, but in uuencode it is just two or three characters.
INSTANTIATE_TEST_SUITE_P(Cases, EncodeExampleTest,
    testing::Values(
        EncodeCase{"EmptyMimeWritesNothing", uuMime, "", ""},
        EncodeCase{"EmptyUUCodeWritesZeroLine", uuCode, "", "`\r\n"},
        EncodeCase{"AbcMime", uuMime, "abc", "YWJj\r\n"},
        EncodeCase{"AbcUUCode", uuCode, "abc", "#86)C\r\n`\r\n"},
        EncodeCase{"OneByteMimeTwoPads", uuMime, "a", "YQ==\r\n"},
        EncodeCase{"TwoBytesMimeOnePad", uuMime, "ab", "YWI=\r\n"},
        EncodeCase{"OneByteUUCodeThreeCharacters", uuCode, "a", "!80\r\n`\r\n"},
        EncodeCase{"TwoBytesUUCodeFourCharacters", uuCode, "ab", "\"86(\r\n`\r\n"},
        EncodeCase{"UUCodeZeroIsGraveAccent", uuCode, std::string(3, '\0'), "#````\r\n`\r\n"},
        EncodeCase{"MimeHighBytes", uuMime, "\xff\xfe\xfd", "//79\r\n"},
        EncodeCase{"FortyFiveBytesOneFullLine", uuMime, std::string(45, 'a'), Repeated("YWFh", 15) + "\r\n"},
        EncodeCase{"FortySixBytesFullLineAndPaddedLine", uuMime, std::string(46, 'a'),
                   Repeated("YWFh", 15) + "\r\nYQ==\r\n"},
        EncodeCase{"FortyFiveBytesUUCodeCountM", uuCode, std::string(45, 'a'),
                   "M" + Repeated("86%A", 15) + "\r\n`\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// Our base64 lines are those of coreutils at 60 columns, CR LF aside; our uuencode
// lines decode with sharutils' uudecode once wrapped in its envelope.
class EncodeMatchesToolsTest : public testing::TestWithParam<std::size_t> {};

TEST_P(EncodeMatchesToolsTest, Base64LinesEqualCoreutils)
{
    const std::string bytes = RandomBytes(GetParam(), 7);
    const std::string ours = EncodeBytes(bytes, uuMime);
    // 45 bytes make 60 base64 characters, hence the tool's line width of 60.
    EXPECT_EQ(WithoutCr(ours), RunTool(QStringLiteral("base64"), {QStringLiteral("-w"), QStringLiteral("60")}, bytes));
    // Putting the CRs back gives the original text if every LF had exactly one CR before it and
    // there was no other CR.
    EXPECT_EQ(WithCrLf(WithoutCr(ours)), ours);
}

TEST_P(EncodeMatchesToolsTest, UUCodeLinesDecodeWithUudecode)
{
    const std::string bytes = RandomBytes(GetParam(), 8);
    // The encoder already closes with the zero line, so the end line can follow at once.
    const std::string file = "begin 644 data.bin\n" + WithoutCr(EncodeBytes(bytes, uuCode)) + "end\n";
    EXPECT_EQ(RunTool(QStringLiteral("uudecode"), {QStringLiteral("-o"), QStringLiteral("/dev/stdout")}, file), bytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EncodeMatchesToolsTest, testing::Values(0, 1, 2, 3, 44, 45, 46, 4096, 100000),
    [](const auto& row) { return "Bytes" + std::to_string(row.param); });

// ---- Round trips ---------------------------------------------------------------------

class RoundTripTest : public testing::TestWithParam<UUMethods> {};

TEST_P(RoundTripTest, EveryLengthDecodesToTheSameBytesAndHasTheForetoldLength)
{
    const std::string all = RandomBytes(3000, 42);
    // 3000 bytes take the codec past 66 full lines, so every remainder of a line and of a group
    // occurs. For 46 bytes base64 gives 62 + 6 = 68 characters, uuencode 63 + 5 + 3 = 71.
    for (std::size_t n = 0; n <= all.size(); ++n) {
        const std::string bytes = all.substr(0, n);
        const std::string text = EncodeBytes(bytes, GetParam());
        ASSERT_EQ(text.size(), transport::EncodedLength(n, GetParam())) << n << " bytes";
        ASSERT_EQ(DecodeBytes(text, GetParam()), bytes) << n << " bytes";
    }
}

TEST_P(RoundTripTest, LinesOfFortyFiveBytesPadOnlyAtTheEnd)
{
    const std::string text = EncodeBytes(RandomBytes(1000, 3), GetParam());
    // Uuencode has the count character in front of its 60.
    const std::size_t fullLine = GetParam() == uuMime ? 60 : 61;
    std::size_t start = 0;
    std::vector<std::size_t> lengths;
    // Each turn takes one line and moves past its CR LF, so start equals the text's size only if
    // the text ends with a line end.
    for (std::size_t lf; (lf = text.find("\r\n", start)) != std::string::npos; start = lf + 2)
        lengths.push_back(lf - start);
    EXPECT_EQ(start, text.size());
    const std::size_t dataLines = GetParam() == uuMime ? lengths.size() : lengths.size() - 1;
    ASSERT_EQ(dataLines, 23u); // 22 full lines of 45 bytes and one of 10
    for (std::size_t i = 0; i + 1 < dataLines; ++i)
        EXPECT_EQ(lengths[i], fullLine) << "line " << i;
    if (GetParam() == uuMime) {
        EXPECT_EQ(text.find('='), text.size() - 4); // "xx==" CR LF closes the data
    }
}

TEST_P(RoundTripTest, TrickledInputGivesTheSameResult)
{
    const std::string bytes = RandomBytes(5000, 5);
    TUUProcessor codec;
    codec.Method = GetParam();
    TrickleStream plain(bytes);
    TMemoryStream text;
    codec.InputStream = &plain;
    codec.OutputStream = &text;
    codec.Encode();
    EXPECT_EQ(text.Bytes(), EncodeBytes(bytes, GetParam()));

    TrickleStream trickledText(text.Bytes());
    TMemoryStream decoded;
    codec.InputStream = &trickledText;
    codec.OutputStream = &decoded;
    codec.Decode();
    EXPECT_EQ(decoded.Bytes(), bytes);
}

// Pieces of whole lines join into exactly the lines of one Encode; the last piece may
// be of any length, and only EndEncode closes the encoding.
TEST_P(RoundTripTest, PiecesJoinIntoTheLinesOfOneEncode)
{
    const std::string bytes = RandomBytes(45 * 300 + 17, 6);
    // The pieces are multiples of 45 so that no short line falls in the middle. 13517 bytes take
    // 301 calls that return data with a piece of 45, and one with 90000, which is more than the
    // input holds.
    for (const std::uint64_t piece : {45u, 90u, 45u * 7, 45u * 2000}) {
        TUUProcessor codec;
        codec.Method = GetParam();
        TrickleStream input(bytes);
        TMemoryStream text;
        codec.InputStream = &input;
        codec.OutputStream = &text;
        std::vector<std::string> events;
        codec.OnBeginEncode = [&](TUUProcessor&) { events.push_back("Begin"); };
        // The recorded size is compared with the final one below, which shows that the zero line
        // is written before the event fires.
        codec.OnEndEncode = [&](TUUProcessor&) { events.push_back("End " + std::to_string(text.Size())); };
        codec.BeginEncode();
        std::uint64_t taken = 0;
        for (std::uint64_t n; (n = codec.EncodeNext(piece)) != 0;)
            taken += n;
        const std::uint64_t beforeEnd = text.Size();
        codec.EndEncode();
        EXPECT_EQ(taken, bytes.size()) << piece;
        EXPECT_EQ(text.Bytes(), EncodeBytes(bytes, GetParam())) << piece;
        EXPECT_EQ(events, (std::vector<std::string>{"Begin", "End " + std::to_string(text.Size())})) << piece;
        // EndEncode adds the grave accent with CR LF in uuencode and nothing in base64.
        EXPECT_EQ(text.Size() - beforeEnd, GetParam() == uuCode ? 3u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, RoundTripTest, testing::Values(uuMime, uuCode),
    [](const auto& row) { return MethodName(row.param); });

// ---- Decoding what independent encoders write ----------------------------------------

struct ToolCase {
    const char* name;
    QString program;
    QStringList arguments;
    UUMethods method;
    bool crLf; // as a POP3 server hands the lines over
};

class DecodeToolOutputTest : public testing::TestWithParam<ToolCase> {};

TEST_P(DecodeToolOutputTest, GivesBackTheBytes)
{
    const ToolCase& tool = GetParam();
    // 57 bytes fill a base64 line of 76 characters and 45 fill a uuencode line, so the sizes near
    // them end just before, at or after a line end.
    for (std::size_t n : {0, 1, 2, 3, 44, 45, 46, 57, 58, 1000, 65543, 300000}) {
        const std::string bytes = RandomBytes(n, static_cast<unsigned>(n));
        std::string text = RunTool(tool.program, tool.arguments, bytes);
        if (tool.crLf)
            text = WithCrLf(text);
        EXPECT_EQ(DecodeBytes(text, tool.method), bytes) << n << " bytes";
    }
}

const QString kBase64ToLines = QStringLiteral(
    "import sys, base64; sys.stdout.buffer.write(base64.encodebytes(sys.stdin.buffer.read()))");
const QString kBase64OneLine = QStringLiteral(
    "import sys, base64; sys.stdout.buffer.write(base64.b64encode(sys.stdin.buffer.read()))");
const QString kEmailBase64 = QStringLiteral(
    "import sys, email.base64mime as m; "
    "sys.stdout.buffer.write(m.body_encode(sys.stdin.buffer.read(), 76, '\\r\\n').encode())");

// PythonEmailBodyEncode writes CR LF itself, so its row must not ask for another CR. For uuencode,
// data.bin is just the name in the begin line; the bytes come from standard input, and the codec
// gets the envelope with them.
INSTANTIATE_TEST_SUITE_P(Tools, DecodeToolOutputTest,
    testing::Values(
        ToolCase{"CoreutilsBase64Lf", QStringLiteral("base64"), {}, uuMime, false},
        ToolCase{"CoreutilsBase64CrLf", QStringLiteral("base64"), {}, uuMime, true},
        ToolCase{"CoreutilsBase64OneUnendedLine", QStringLiteral("base64"), {QStringLiteral("-w"), QStringLiteral("0")}, uuMime, false},
        ToolCase{"PythonEncodebytesCrLf", kPython, {QStringLiteral("-c"), kBase64ToLines}, uuMime, true},
        ToolCase{"PythonB64encodeOneUnendedLine", kPython, {QStringLiteral("-c"), kBase64OneLine}, uuMime, false},
        ToolCase{"PythonEmailBodyEncode", kPython, {QStringLiteral("-c"), kEmailBase64}, uuMime, false},
        ToolCase{"SharutilsUuencodeLf", QStringLiteral("uuencode"), {QStringLiteral("data.bin")}, uuCode, false},
        ToolCase{"SharutilsUuencodeCrLf", QStringLiteral("uuencode"), {QStringLiteral("data.bin")}, uuCode, true}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Decoding: the line rules --------------------------------------------------------

struct DecodeCase {
    const char* name;
    UUMethods method;
    std::string text;
    std::string bytes;
    int notices = 0;
};

class DecodeRuleTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRuleTest, GivesTheBytes)
{
    TMemoryStream input(GetParam().text);
    TMemoryStream output;
    TUUProcessor codec;
    codec.Method = GetParam().method;
    codec.InputStream = &input;
    codec.OutputStream = &output;
    std::vector<std::string> notices;
    codec.OnNotice = [&](TUUProcessor&, const std::string& text) { notices.push_back(text); };
    codec.Decode();
    EXPECT_EQ(output.Bytes(), GetParam().bytes);
    EXPECT_EQ(notices, std::vector<std::string>(static_cast<std::size_t>(GetParam().notices), " No end line."));
}

// Lines that hold too little, such as QQ without pads, an empty line or four pads, are passed over
// and decoding goes on. A line whose data ends in pads is the last one: QQ== gives A and the next
// line is not decoded. A line with = before its data ends the decoding too. QQ alone is dropped as
// a short line, yet the three characters QUI after a full group give AB.
INSTANTIATE_TEST_SUITE_P(Base64, DecodeRuleTest,
    testing::Values(
        DecodeCase{"Empty", uuMime, "", ""},
        DecodeCase{"TwoLines", uuMime, "QUJD\r\nREVG\r\n", "ABCDEF"},
        DecodeCase{"FourPadLinePassedOver", uuMime, "====\r\nQUJD\r\n", "ABC"},
        DecodeCase{"StopsAfterFirstPaddedLine", uuMime, "QQ==\r\nQUJD\r\n", "A"},
        DecodeCase{"OnePadStops", uuMime, "QUI=\r\nQUJD\r\n", "AB"},
        DecodeCase{"ShortLinesPassedOver", uuMime, "QQ\r\n\r\nQUJD\r\n", "ABC"},
        DecodeCase{"LeadingBlanksSkipped", uuMime, "   QUJD\r\n", "ABC"},
        DecodeCase{"LeadingPadEndsDecoding", uuMime, "=QUJD\r\nQUJD\r\n", ""},
        DecodeCase{"LeadingCrEndsDecoding", uuMime, " \rQUJD\r\nQUJD\r\n", ""},
        DecodeCase{"BlankLineYieldsNothing", uuMime, "     \r\nQUJD\r\n", "ABC"},
        DecodeCase{"StrayCharactersBetweenGroupsSkipped", uuMime, "QUJD -*REVG\r\n", "ABCDEF"},
        DecodeCase{"BareLfKeepsLastCharacter", uuMime, "QUJD\nREVG\n", "ABCDEF"},
        DecodeCase{"LastLineWithoutLineEnd", uuMime, "QUJD\r\nREVG", "ABCDEF"},
        DecodeCase{"UnpaddedShortGroupAtLineEnd", uuMime, "QUJDQUI\r\n", "ABCAB"},
        DecodeCase{"PaddedLineWithTrailingBlank", uuMime, "QQ== \r\nQUJD\r\n", "A"},
        DecodeCase{"LineLongerThanTwoHundredBytes", uuMime, Repeated("QUJD", 100) + "\r\nREVG\r\n",
                   Repeated("ABC", 100) + "DEF"}),
    [](const auto& row) { return std::string(row.param.name); });

// A line's first character less 32 is its byte count: # is 3, $ is 4, and a blank or grave accent
// stands for 0. The count decides how many bytes come out: $ with one group of 3 bytes gives a
// zero as the fourth, and blanks lost from a line's end read as zeros. The two characters !8 are
// too short and are passed over. A zero line ends the decoding; the notice comes when it is
// followed by a line other than the end line, but not when the text just stops.
INSTANTIATE_TEST_SUITE_P(UUCode, DecodeRuleTest,
    testing::Values(
        DecodeCase{"Empty", uuCode, "", ""},
        DecodeCase{"OwnEncoderOutput", uuCode, "#86)C\r\n`\r\n", "abc"},
        DecodeCase{"EnvelopeSkipped", uuCode, "begin 644 abc.txt\r\n#86)C\r\n`\r\nend\r\n", "abc"},
        DecodeCase{"BlankZeroLineEnds", uuCode, "begin 644 a\r\n#86)C\r\n \r\nend\r\n#86)C\r\n", "abc"},
        DecodeCase{"EndLineEndsWithoutZeroLine", uuCode, "begin 644 a\r\n#86)C\r\nend\r\n#86)C\r\n", "abc"},
        DecodeCase{"ZeroLineNotFollowedByEnd", uuCode, "#86)C\r\n`\r\nmore\r\n#86)C\r\n", "abc", 1},
        DecodeCase{"BlanksReadAsZero", uuCode, "#80  \r\n", std::string("a\0\0", 3)},
        DecodeCase{"StrippedTrailingBlanksReadAsZero", uuCode, "#80\r\n", std::string("a\0\0", 3)},
        DecodeCase{"CountBeyondLineYieldsCount", uuCode, "$86)C\r\n", std::string("abc\0", 4)},
        DecodeCase{"ShortLinesPassedOver", uuCode, "!8\r\n\r\n#86)C\r\n", "abc"},
        DecodeCase{"BareLfAndNoFinalLineEnd", uuCode, "#86)C\n#86)C", "abcabc"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Streams and events --------------------------------------------------------------

class CodecStreamsTest : public testing::Test {
protected:
    CodecStreamsTest()
    {
        codec.OnBeginEncode = [this](TUUProcessor& sender) { Record(sender, "BeginEncode"); };
        codec.OnEndEncode = [this](TUUProcessor& sender) { Record(sender, "EndEncode"); };
        codec.OnBeginDecode = [this](TUUProcessor& sender) { Record(sender, "BeginDecode"); };
        codec.OnEndDecode = [this](TUUProcessor& sender) { Record(sender, "EndDecode"); };
    }

    // Each event with the input's and the output's positions at that moment.
    void Record(TUUProcessor& sender, const std::string& event)
    {
        EXPECT_EQ(&sender, &codec);
        // Both streams have to be set when an event fires, because their positions are read here.
        events.push_back(event + " " + std::to_string(sender.InputStream->Position()) + " "
                         + std::to_string(sender.OutputStream->Position()));
    }

    TUUProcessor codec;
    std::vector<std::string> events;
};

TEST_F(CodecStreamsTest, EncodeReadsAllInputAppendsAtOutputPositionAndRewindsIt)
{
    TMemoryStream input(std::string("abc"));
    input.Seek(3);
    TMemoryStream output(std::string("X: "));
    output.Seek(3);
    codec.InputStream = &input;
    codec.OutputStream = &output;
    codec.Encode();
    EXPECT_EQ(output.Bytes(), "X: YWJj\r\n");
    // Encode went back to the start of the input, though it stood at 3, but left the output at 3
    // so that the lines come after the text there. The output is at 0 again before the end event.
    EXPECT_EQ(events, (std::vector<std::string>{"BeginEncode 0 3", "EndEncode 3 0"}));
}

TEST_F(CodecStreamsTest, EncodeIntoCallersStringAppends)
{
    std::string message = "--b\r\n\r\n";
    TMemoryStream input(std::string("abc"));
    TMemoryStream output(&message);
    output.Seek(message.size());
    codec.InputStream = &input;
    codec.OutputStream = &output;
    codec.Encode();
    EXPECT_EQ(message, "--b\r\n\r\nYWJj\r\n");
}

TEST_F(CodecStreamsTest, EncodeErrorPassesOnAfterRewindAndEndEvent)
{
    TMemoryStream input(RandomBytes(200000, 1));
    // 200000 bytes become more than 260000 characters, so the limit is hit midway.
    FailingStream output("", 100000);
    codec.InputStream = &input;
    codec.OutputStream = &output;
    EXPECT_THROW(codec.Encode(), platform::Exception);
    ASSERT_EQ(events.size(), 2u);
    // How far the input was read depends on the size of the reads, so the test fixes just the name
    // and the final output position.
    EXPECT_TRUE(events[1].starts_with("EndEncode ")) << events[1];
    EXPECT_TRUE(events[1].ends_with(" 0")) << events[1];
}

TEST_F(CodecStreamsTest, DecodeStartsAtInputPositionAndStopsAfterPaddedLine)
{
    const std::string text = "skipped\r\nQQ==\r\nQUJD\r\n";
    TMemoryStream input(text);
    input.Seek(9);
    TMemoryStream output(std::string("A"));
    output.Seek(1);
    codec.InputStream = &input;
    codec.OutputStream = &output;
    codec.Decode();
    EXPECT_EQ(output.Bytes(), "AA");
    // The first line takes 9 bytes and QQ== with CR LF takes 6, so the input stops at 15 with the
    // next line unread. Decode leaves the output behind its last byte, where Encode would rewind
    // it.
    EXPECT_EQ(events, (std::vector<std::string>{"BeginDecode 9 1", "EndDecode 15 2"}));
}

TEST_F(CodecStreamsTest, DecodeReadErrorPassesOnWithoutEndEvent)
{
    FailingStream input(EncodeBytes(RandomBytes(200000, 2), uuMime), 100000);
    TMemoryStream output;
    codec.InputStream = &input;
    codec.OutputStream = &output;
    EXPECT_THROW(codec.Decode(), platform::Exception);
    // A failed Decode fires no end event, unlike a failed Encode; code that tidies up in
    // OnEndDecode does not run then.
    EXPECT_EQ(events, (std::vector<std::string>{"BeginDecode 0 0"}));
}

TEST_F(CodecStreamsTest, MissingStreamIsAnError)
{
    TMemoryStream input;
    // The output stays unset. The check has to come before the begin event, as the fixture's
    // handler reads the positions of both streams.
    codec.InputStream = &input;
    EXPECT_THROW(codec.Encode(), platform::Exception);
    EXPECT_THROW(codec.Decode(), platform::Exception);
}

// Both kinds of stream: writes overwrite at the position, then extend; a read after a
// write sees what was written.
enum class StreamKind { Memory, File };

// WorkingFolderTest is no parameterized fixture, so the parameter comes in through
// WithParamInterface.
class StreamTest : public WorkingFolderTest, public testing::WithParamInterface<StreamKind> {
protected:
    std::unique_ptr<TStream> MakeStream()
    {
        if (GetParam() == StreamKind::Memory)
            return std::make_unique<TMemoryStream>();
        return std::make_unique<transport::TFileStream>((Folder() / "s.bin").string(),
                                                        transport::TFileStream::fmCreate);
    }
};

TEST_P(StreamTest, WritesOverwriteThenExtendAndReadBack)
{
    const std::unique_ptr<TStream> stream = MakeStream();
    stream->Write("abcdef");
    stream->Seek(4);
    stream->Write("XYZ");
    EXPECT_EQ(stream->Position(), 7u);
    EXPECT_EQ(stream->Size(), 7u);
    stream->Seek(2);
    char buffer[8] = {};
    EXPECT_EQ(stream->Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "cdX");
    // The read stopped at position 5, so this replaces Y in abcdXYZ.
    stream->Write("!");
    stream->Seek(0);
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), 7u);
    EXPECT_EQ(std::string(buffer, 7), "abcdX!Z");
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamTest, testing::Values(StreamKind::Memory, StreamKind::File),
    [](const auto& row) { return std::string(row.param == StreamKind::Memory ? "Memory" : "File"); });

class FileStreamTest : public WorkingFolderTest {};

TEST_F(FileStreamTest, EncodesAndDecodesBetweenFiles)
{
    const std::string bytes = RandomBytes(150000, 9);
    PutFile("photo.jpg", bytes);
    // Method is left at its default, which the comparison below shows to be uuMime.
    TUUProcessor codec;
    {
        transport::TFileStream source((Folder() / "photo.jpg").string(), transport::TFileStream::fmOpenRead);
        transport::TFileStream target((Folder() / "Temp.mme").string(), transport::TFileStream::fmCreate);
        codec.InputStream = &source;
        codec.OutputStream = &target;
        codec.Encode();
        EXPECT_EQ(target.Position(), 0u);
        target.Close();
    }
    EXPECT_EQ(FileBytes("Temp.mme"), EncodeBytes(bytes, uuMime));
    {
        transport::TFileStream source((Folder() / "Temp.mme").string(), transport::TFileStream::fmOpenRead);
        transport::TFileStream target((Folder() / "photo_1.jpg").string(), transport::TFileStream::fmCreate);
        // The codec holds bare pointers, and those from the first block are gone with its streams;
        // both must be replaced before Decode.
        codec.InputStream = &source;
        codec.OutputStream = &target;
        codec.Decode();
        target.Close();
    }
    EXPECT_EQ(FileBytes("photo_1.jpg"), bytes);
}

TEST_F(FileStreamTest, MissingFileRaisesWithItsName)
{
    const std::string path = (Folder() / "absent.bin").string();
    try {
        transport::TFileStream file(path, transport::TFileStream::fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const platform::Exception& e) {
        // The beginning is compared alone, because what follows the colon is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open \"" + path + "\": ", 0), 0u) << e.what();
    }
}
