// The compose window's fields and entry operations, without sending.
#include "tests/compose/ComposeFixture.h"
#include "transport/smtp/SmtpClient.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QHostInfo>
#include <QFontMetricsF>
#include <QSignalSpy>
#include <QTextDocument>
#include <filesystem>
#include <ostream>

namespace {

// Parentheses are needed here: with braces the string would hold the two characters '+' (code 43)
// and '=' instead of 43 equals signs.
const std::string kRule(43, '=');

class ComposeWindowTest : public ComposeFixture {};

} // namespace

TEST_F(ComposeWindowTest, StartsWithItsCaptionsAndEmptyFields)
{
    EXPECT_EQ(compose_->windowTitle(), QStringLiteral("Velmora Postvane Compose"));
    // Names on the left are the widgets' object names and need not match the captions, as Label3
    // with "To:" shows.
    const std::pair<const char*, const char*> captions[] = {
        {"Label3", "To:"},          {"Label1", "Subject"},           {"Label2", "Message"},
        {"l_attach1", "Attachment 1"}, {"l_attach2", "Attachment 2"}, {"l_sendresult", "Send result"}};
    for (const auto& [name, caption] : captions)
        EXPECT_EQ(Caption(name), caption) << name;
    const std::pair<const char*, const char*> buttons[] = {{"b_send", "SEND"}, {"b_cancel", "CANCEL"}, {"Button1", "CLEAR"}};
    for (const auto& [name, caption] : buttons)
        EXPECT_EQ(Compose<QPushButton>(name)->text().toStdString(), caption) << name;
    EXPECT_EQ(FieldText("e_address"), "");
    EXPECT_EQ(FieldText("e_subject"), "");
    EXPECT_EQ(MessageText(), "");
    EXPECT_FALSE(Animating());
    EXPECT_EQ(Compose<QLabel>("l_attach1")->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(ComposeWindowTest, SetRecipientReplacesOnlyTheRecipient)
{
    QTest::keyClicks(Compose<QLineEdit>("e_subject"), QStringLiteral("Kept subject"));
    TypeMessage({"kept text"});
    // Two calls in a row show that the second address takes the place of the first instead of
    // being appended to it.
    compose_->SetRecipient("first@example.com");
    compose_->SetRecipient("second@example.com");
    EXPECT_EQ(FieldText("e_address"), "second@example.com");
    EXPECT_EQ(FieldText("e_subject"), "Kept subject");
    EXPECT_EQ(MessageText(), "kept text");
}

TEST_F(ComposeWindowTest, ReplyTextStartsWithTheRuleAndKeepsTheQuotedLines)
{
    // Recipient, attachment and an old text are all set beforehand, so that the checks below can
    // tell what a reply replaces (subject and text) from what it must leave alone.
    compose_->SetRecipient("sender@example.com");
    ChooseAttachment("l_attach1", (Folder() / "kept.txt").string());
    TypeMessage({"to be replaced"});
    // The quoted text mixes CR LF with a bare LF and has no final line end. In the field every
    // break reads as one \n, while the empty line, the leading spaces and the existing quote mark
    // stay as they are.
    PutFile("tmptxt", "Hello,\r\n> quoted already\r\n\r\n  indented\nlast");
    compose_->LoadReplyText("tmptxt", "Re: Hello");
    EXPECT_EQ(FieldText("e_subject"), "Re: Hello");
    EXPECT_EQ(MessageText(), kRule + "\nHello,\n> quoted already\n\n  indented\nlast");
    EXPECT_EQ(FieldText("e_address"), "sender@example.com");
    EXPECT_EQ(Caption("l_attach1"), (Folder() / "kept.txt").string());
}

TEST_F(ComposeWindowTest, ReplyFromAMissingFileRaisesAndKeepsTheText)
{
    TypeMessage({"draft"});
    // No test file is put in place first, so the load throws. The old text must still be there
    // afterwards: a failed load may not empty the field on its way out.
    EXPECT_THROW(compose_->LoadReplyText("tmptxt", "Re: x"), std::exception);
    EXPECT_EQ(MessageText(), "draft");
}

TEST_F(ComposeWindowTest, ClearEmptiesSubjectAndTextOnly)
{
    compose_->SetRecipient("to@example.com");
    QTest::keyClicks(Compose<QLineEdit>("e_subject"), QStringLiteral("Subject"));
    TypeMessage({"one", "two"});
    // A recipient and an attachment are set so that the test also fails if CLEAR goes further than
    // subject and text.
    ChooseAttachment("l_attach2", "/some/file.bin");
    Click("Button1");
    EXPECT_EQ(FieldText("e_subject"), "");
    EXPECT_EQ(MessageText(), "");
    EXPECT_EQ(FieldText("e_address"), "to@example.com");
    EXPECT_EQ(Caption("l_attach2"), "/some/file.bin");
    EXPECT_EQ(Caption("l_sendresult"), "Send result");
}

// One attachment label under test, the other label that must stay unaffected, the caption shown
// while no file is chosen, and the button that removes the file.
struct AttachmentLabelCase {
    const char* label;
    const char* other;
    const char* none;
    const char* remove;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label name for a
// failing row; without it the struct would appear as raw bytes.
void PrintTo(const AttachmentLabelCase& row, std::ostream* out)
{
    *out << row.label;
}

class AttachmentLabelTest : public ComposeFixture, public testing::WithParamInterface<AttachmentLabelCase> {};

TEST_P(AttachmentLabelTest, ShowsTheChosenPathAndKeepsItWhenTheDialogIsCancelled)
{
    const AttachmentLabelCase& row = GetParam();
    ChooseAttachment(row.label, "/home/user/Pictures/beach.jpg");
    // The list gains one entry for each dialog opened, so its size proves that the dialog really
    // came up, also in the cancelled case below where the caption does not change.
    EXPECT_EQ(dialogStartFolders_.size(), 1u);
    EXPECT_EQ(Caption(row.label), "/home/user/Pictures/beach.jpg");
    EXPECT_NE(Caption(row.other), "/home/user/Pictures/beach.jpg");

    // An empty path stands for a cancelled dialog.
    ChooseAttachment(row.label, "");
    EXPECT_EQ(dialogStartFolders_.size(), 2u);
    EXPECT_EQ(Caption(row.label), "/home/user/Pictures/beach.jpg");
}

TEST_P(AttachmentLabelTest, RemoveControlEmptiesItAgain)
{
    const AttachmentLabelCase& row = GetParam();
    // Qt reports isVisible() as false for every child of a window that is not shown, so without
    // this call the check for a visible button could not pass.
    compose_->show();
    auto* remove = Compose<QPushButton>(row.remove);
    EXPECT_FALSE(remove->isVisible());
    ChooseAttachment(row.label, "/home/user/Pictures/beach.jpg");
    ChooseAttachment(row.other, "/home/user/notes.txt");
    // An assertion that ends the test, because a click on a hidden button would make the checks
    // after it meaningless.
    ASSERT_TRUE(remove->isVisible());

    QTest::mouseClick(remove, Qt::LeftButton);

    EXPECT_EQ(Caption(row.label), row.none);
    EXPECT_FALSE(remove->isVisible());
    EXPECT_EQ(Caption(row.other), "/home/user/notes.txt");
    // Carries the form over into the client's message. Only the other label's file may arrive
    // there, so removal has to clear the stored attachment and not just the caption.
    compose_->FillPostMessage();
    EXPECT_EQ(compose_->SmtpClient().PostMessage.Attachments, std::vector<std::string>{"/home/user/notes.txt"});
}

// The two rows mirror each other, so each label is once the one emptied and once the one that must
// keep its file. The label serves as the test name, which may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Labels, AttachmentLabelTest,
    testing::Values(AttachmentLabelCase{"l_attach1", "l_attach2", "Attachment 1", "b_unattach1"},
                    AttachmentLabelCase{"l_attach2", "l_attach1", "Attachment 2", "b_unattach2"}),
    [](const auto& row) { return std::string(row.param.label); });

struct MessageLinesCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

void PrintTo(const MessageLinesCase& row, std::ostream* out)
{
    *out << row.name;
}

class MessageLinesTest : public ComposeFixture, public testing::WithParamInterface<MessageLinesCase> {};

TEST_P(MessageLinesTest, EveryParagraphIsALine)
{
    // Lines are taken as the field lays them out. In the shown window these short texts do not
    // wrap, so only the breaks in the text itself make lines.
    compose_->show();
    Compose<QTextEdit>("m_message")->setPlainText(QString::fromStdString(GetParam().text));
    EXPECT_EQ(compose_->MessageLines(), GetParam().lines);
}

// The bytes e2 80 a8 are U+2028, the line separator. Literals are split before "b" and "e" because
// those are hex digits and would be read as part of the escape. A break at the very end adds no
// line, so "a\nb\n" gives two lines, but a separator followed by \n is two breaks and leaves an
// empty line between "a" and "b".
INSTANTIATE_TEST_SUITE_P(Cases, MessageLinesTest,
    testing::Values(
        MessageLinesCase{"Empty", "", {}},
        MessageLinesCase{"OneLine", "hello", {"hello"}},
        MessageLinesCase{"EmptyLinesInside", "a\n\n\nb", {"a", "", "", "b"}},
        MessageLinesCase{"FinalLineBreakAddsNoLine", "a\nb\n", {"a", "b"}},
        MessageLinesCase{"BlankLineKept", "a\n \nb", {"a", " ", "b"}},
        MessageLinesCase{"Utf8Passes", "gr\xc3\xbc\xc3\x9f" "e", {"gr\xc3\xbc\xc3\x9f" "e"}},
        MessageLinesCase{"LineSeparatorBreaksTheLine", "a\xe2\x80\xa8" "b", {"a", "b"}},
        MessageLinesCase{"TwoLineSeparatorsLeaveAnEmptyLine", "a\xe2\x80\xa8\xe2\x80\xa8" "b", {"a", "", "b"}},
        MessageLinesCase{"SeparatorAtTheEndIsAFinalLineBreak", "a\xe2\x80\xa8", {"a"}},
        MessageLinesCase{"SeparatorBeforeALineBreak", "a\xe2\x80\xa8\nb", {"a", "", "b"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Wrapped lines are sent as the field shows them: each visual line on its own, and
// together they give the paragraph back.
TEST_F(ComposeWindowTest, WrappedParagraphGivesItsVisualLines)
{
    // A narrow window forces wrapping: the paragraph built below is 413 characters long, far more
    // than 320 pixels can hold in one line.
    compose_->resize(320, 400);
    compose_->show();
    auto* field = Compose<QTextEdit>("m_message");
    std::string paragraph;
    for (int word = 0; word < 60; ++word)
        paragraph += "word" + std::to_string(word) + " ";
    paragraph += "end";
    field->setPlainText(QString::fromStdString("first\n" + paragraph + "\nlast"));

    const std::vector<std::string> lines = compose_->MessageLines();
    // At least five lines means "first", "last" and three or more pieces of the paragraph, so it
    // was really wrapped. Stopping here otherwise also keeps front() and back() off an empty list.
    ASSERT_GT(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "first");
    EXPECT_EQ(lines.back(), "last");
    std::string joined;
    const QFontMetricsF metrics(field->document()->defaultFont());
    const qreal width = field->document()->textWidth();
    // Skips the first and last line, which are paragraphs of their own, and visits only the
    // wrapped pieces.
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        joined += lines[i];
        // The space at which a line wraps stays in its text but may hang over the edge, so it is
        // trimmed for measuring and kept for joining.
        EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(lines[i]).trimmed()), width) << lines[i];
    }
    EXPECT_EQ(joined, paragraph);
}

// Shift+Enter puts a line separator into the paragraph; it is a line break of the
// message, never the bytes of U+2028 inside a line.
TEST_F(ComposeWindowTest, ShiftEnterBreaksTheMessageLine)
{
    compose_->show();
    auto* field = Compose<QTextEdit>("m_message");
    QTest::keyClicks(field, QStringLiteral("one"));
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field, QStringLiteral("two"));
    // Qt reports the Enter of the number pad as a different key from Return, so both are tried.
    // The two separators typed in a row give the empty third line.
    QTest::keyClick(field, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field, QStringLiteral("four"));
    EXPECT_EQ(compose_->MessageLines(), (std::vector<std::string>{"one", "two", "", "four"}));
}

// One key press in one entry field; the row's name becomes the test's name.
struct EnterCase {
    const char* name;
    const char* field;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

void PrintTo(const EnterCase& row, std::ostream* out)
{
    *out << row.name;
}

class EnterInAFieldTest : public ComposeFixture, public testing::WithParamInterface<EnterCase> {};

// A half-written message never goes out because Enter was pressed in a field.
TEST_P(EnterInAFieldTest, DoesNotPressSend)
{
    compose_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(compose_.get()));
    compose_->SetRecipient("to@example.com");
    auto* field = Compose<QLineEdit>(GetParam().field);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("half"));
    // The spy counts only from its construction on, so it has to exist before the key is pressed.
    const QSignalSpy pressed(Compose<QPushButton>("b_send"), &QPushButton::clicked);
    QTest::keyClick(field, GetParam().key, GetParam().modifiers);
    EXPECT_EQ(pressed.count(), 0);
    EXPECT_TRUE(compose_->isVisible());
    // The untouched caption shows that no send was even tried, beyond the button not having been
    // clicked.
    EXPECT_EQ(Caption("l_sendresult"), "Send result");
}

INSTANTIATE_TEST_SUITE_P(Keys, EnterInAFieldTest,
    testing::Values(EnterCase{"ReturnInTo", "e_address", Qt::Key_Return, Qt::NoModifier},
                    EnterCase{"ReturnInSubject", "e_subject", Qt::Key_Return, Qt::NoModifier},
                    EnterCase{"KeypadEnterInSubject", "e_subject", Qt::Key_Enter, Qt::KeypadModifier}),
    [](const auto& row) { return std::string(row.param.name); });

// The file dialog starts where the user last found a file, else at home; never in the
// working folder, where the program keeps its own files.
TEST_F(ComposeWindowTest, FileDialogStartsInTheFolderOfTheLastChosenFile)
{
    // Only the folder is created, not beach.jpg: for the next dialog it matters that the folder
    // exists, not the file.
    std::filesystem::create_directories(Folder() / "pictures");
    ChooseAttachment("l_attach1", (Folder() / "pictures" / "beach.jpg").string());
    ChooseAttachment("l_attach2", "/no/such/folder/file.txt");
    ChooseAttachment("l_attach2", "");
    // Entry 0 was recorded before any choice was made, entry 1 after beach.jpg, and entry 2 after
    // the file in the missing folder, which is why that one falls back to home.
    ASSERT_EQ(dialogStartFolders_.size(), 3u);
    EXPECT_EQ(dialogStartFolders_[0], QDir::homePath().toStdString());
    EXPECT_NE(dialogStartFolders_[0], Folder().string());
    EXPECT_EQ(dialogStartFolders_[1], (Folder() / "pictures").string());
    EXPECT_EQ(dialogStartFolders_[2], QDir::homePath().toStdString()) << "the last folder is gone";
}

// Starts each test with the message field focused and holding "text", in an active window, and
// with every host lookup failing.
class ComposeKeysTest : public ComposeFixture {
protected:
    ComposeKeysTest()
    {
        // A send that fails at once, without a network: no name is ever found.
        TSockClient::SetHostLookupForTesting([](const std::string&, std::function<void(const QHostInfo&)> done) {
            QHostInfo none;
            none.setError(QHostInfo::HostNotFound);
            // The answer is given inside the lookup call itself, so the failure does not have to
            // wait for an event or a time-out.
            done(none);
        });
        SetAccount("smtp.sender.test", "ann@sender.test", "sender.test");
        compose_->show();
        // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot
        // be used in a constructor. The window has to be active for hasFocus() to be true in the
        // tests.
        EXPECT_TRUE(QTest::qWaitForWindowActive(compose_.get()));
        field_ = Compose<QTextEdit>("m_message");
        field_->setFocus();
        QTest::keyClicks(field_, QStringLiteral("text"));
    }
    // The lookup hook is static and outlives the fixture, so it is reset here; otherwise later
    // tests in the same process would keep the failing lookup.
    ~ComposeKeysTest() override { TSockClient::SetHostLookupForTesting(nullptr); }

    QTextEdit* field_ = nullptr;
};

TEST_F(ComposeKeysTest, CtrlEnterInTheMessagePressesSend)
{
    const QSignalSpy pressed(Compose<QPushButton>("b_send"), &QPushButton::clicked);
    QTest::keyClick(field_, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(pressed.count(), 1);
    QTest::keyClick(field_, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(pressed.count(), 2);
    EXPECT_EQ(Caption("l_sendresult"), "MESSAGE FAILED, TRY AGAIN");
    // The unchanged text proves two things: Ctrl+Enter typed no line break, and a failed send
    // keeps the message for another try.
    EXPECT_EQ(MessageText(), "text");
}

TEST_F(ComposeKeysTest, TabLeavesTheMessageAndCtrlTabTypesATab)
{
    // Ctrl+Tab comes first, while the field still has the focus; the plain Tab afterwards moves
    // the focus away and must add nothing to the text.
    QTest::keyClick(field_, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(MessageText(), "text\t");
    EXPECT_TRUE(field_->hasFocus());
    QTest::keyClick(field_, Qt::Key_Tab);
    EXPECT_EQ(MessageText(), "text\t");
    EXPECT_FALSE(field_->hasFocus());
}
