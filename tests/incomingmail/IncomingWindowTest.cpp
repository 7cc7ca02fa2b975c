// The incoming mail window over a store filled by hand: its controls, the rows and
// their columns, paging, showing a message, replying, deleting and attachments.
#include "tests/incomingmail/WindowFixture.h"

#include "platform/Desktop.h"
#include "platform/Fonts.h"
#include "tests/support/UrlRecorder.h"

#include <QCheckBox>
#include <QTextEdit>
#include <QTimer>
#include <ostream>

namespace fs = std::filesystem;

namespace {

// Adds nothing to WindowFixture; it only gives these tests a suite name of their own.
class IncomingWindowTest : public WindowFixture {};

// Builds the texts RowSubjects should give for messages first to last, one entry per row.
// Subjects(17, 25) gives nine texts and then empty entries; Subjects(1, 0) skips the loop, so
// every entry is empty.
std::vector<std::string> Subjects(int first, int last, int rows = Tf_incoming::kRows)
{
    std::vector<std::string> subjects;
    for (int n = first; n <= last; ++n)
        subjects.push_back(" Message " + std::to_string(n));
    // Pads with empty strings up to the row count, because the comparison covers unused rows too;
    // a range longer than rows would be cut.
    subjects.resize(static_cast<size_t>(rows));
    return subjects;
}

} // namespace

TEST_F(IncomingWindowTest, EmptyStoreGivesDisabledRowsAndABeep)
{
    // The beep count is a running total, so the tests compare it with a value taken beforehand.
    const int beeps = platform::BeepCount();
    OpenWindow();
    EXPECT_EQ(platform::BeepCount(), beeps + 1);
    EXPECT_EQ(incoming_->windowTitle(), QStringLiteral("Incoming eMail"));
    EXPECT_FALSE(incoming_->isVisible());
    EXPECT_EQ(incoming_->height(), 550);
    EXPECT_GE(incoming_->width(), 770);
    EXPECT_LE(incoming_->width(), 790);
    EXPECT_EQ(incoming_->minimumWidth(), 770);
    EXPECT_EQ(incoming_->maximumWidth(), 790);
    ExpectRowsEnabledUpTo(0);
    EXPECT_EQ(Caption("l_total"), "Total messages 0");
    EXPECT_EQ(Caption("l_status"), "");
    EXPECT_EQ(Caption("l_deleteonread"), "Delete on Read: NO");
    // The window is still hidden here, so isVisible would be false for any child; isVisibleTo
    // tells whether the label itself is hidden.
    EXPECT_FALSE(Incoming<QLabel>("l_message")->isVisibleTo(incoming_.get()));
    EXPECT_EQ(Caption("Label1"), "From                         Date          Subject");
    EXPECT_TRUE(Incoming<QLabel>("Label1")->font().bold());
    EXPECT_TRUE(Incoming<QLabel>("Label1")->font().fixedPitch());
    EXPECT_EQ(Incoming<QPushButton>("b_check")->text(), QStringLiteral("Check Mail Now"));
    EXPECT_EQ(Incoming<QPushButton>("Button1")->text(), QStringLiteral("Finish with Incoming eMail"));
    EXPECT_TRUE(Incoming<QPlainTextEdit>("m_message")->isReadOnly());
    EXPECT_FALSE(incoming_->HasNewMail());
    for (const char* arrow : {"g_up", "g_down"})
        EXPECT_EQ(Incoming<TAnimatedPicture>(arrow)->cursor().shape(), Qt::PointingHandCursor) << arrow;
    auto* timer = incoming_->findChild<QTimer*>(QStringLiteral("Timer1"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    // In milliseconds: 900000 is 15 minutes.
    EXPECT_EQ(timer->interval(), 900000);
    EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(IncomingWindowTest, EveryRowHasItsFourControls)
{
    OpenWindow();
    for (int r = 1; r <= Tf_incoming::kRows; ++r) {
        EXPECT_EQ(RowButton("bd", r)->text(), QStringLiteral("Delete"));
        EXPECT_EQ(RowButton("br", r)->text(), QStringLiteral("Reply"));
        EXPECT_TRUE(RowButton("m", r)->font().fixedPitch());
        auto* attachments = Incoming<TClickableLabel>("a" + std::to_string(r));
        EXPECT_EQ(attachments->text(), QStringLiteral("a"));
        EXPECT_EQ(attachments->toolTip(), QStringLiteral("Attachments"));
        EXPECT_EQ(attachments->cursor().shape(), Qt::PointingHandCursor);
    }
    // The row text fits its button.
    PutMessage(1, {});
    // The message was put after the window had opened, so the list has to be read again before the
    // page can show it.
    incoming_->Store().LoadMessageList();
    incoming_->ShowPage(1);
    QPushButton* row = RowButton("m", 1);
    // Measured against the minimum width, so the text fits even when the layout gives the button
    // no more than that.
    EXPECT_LE(row->fontMetrics().horizontalAdvance(row->text()), row->minimumWidth());
}

TEST_F(IncomingWindowTest, RowShowsSenderDateAndSubjectInFixedColumns)
{
    StoredMessage message;
    message.from = " A sender whose name is longer than the column";
    message.subject = " A subject that goes on well beyond its forty-three characters";
    message.attachments = {"photo.jpg"};
    PutMessage(1, message);
    StoredMessage plain;
    plain.date = QDateTime(QDate(2001, 3, 6), QTime(9, 5));
    plain.from = " Zo\xc3\xab <zoe@example.com>";      // UTF-8: one shown character for two bytes
    plain.subject = " caf\xe9";                          // Latin-1
    PutMessage(2, plain);
    OpenWindow();

    // The date is left at its default. The sender is cut so that the date starts at offset 32, and
    // the subject is cut to 43 characters, its leading space included.
    EXPECT_EQ(RowCaption(1),
              " A sender whose name is longer  (05/03/01 14:27)  A subject that goes on well beyond its for");
    // 32 for the sender with its gap, 16 for the bracketed date, 1 space and 43 for the subject
    // make 92.
    EXPECT_EQ(RowButton("m", 1)->text().size(), 92);
    // The tooltip keeps the whole subject that the row cuts off.
    EXPECT_EQ(RowButton("m", 1)->toolTip().toStdString(), message.subject);
    EXPECT_TRUE(Incoming<QLabel>("a1")->isEnabled());
    // The sender has 22 shown characters, so ten spaces fill it up to 32; counting the bytes of
    // the UTF-8 name would give one too few. The subject has 5 characters, and 38 spaces bring it
    // to 43.
    EXPECT_EQ(RowButton("m", 2)->text(),
              QStringLiteral(" Zo\u00eb <zoe@example.com>          (06/03/01 09:05)  caf\u00e9")
                  + QString(38, QLatin1Char(' ')));
    EXPECT_FALSE(Incoming<QLabel>("a2")->isEnabled());
    ExpectRowsEnabledUpTo(2);
    EXPECT_EQ(Caption("l_total"), "Total messages 2");
}

struct DateColumnCase {
    const char* name;
    QLocale locale;
    const char* column;
};

// GoogleTest finds this overload by the argument's type and prints the case's name on a failure;
// it has to stay in the same namespace as the struct.
void PrintTo(const DateColumnCase& row, std::ostream* out)
{
    *out << row.name;
}

class DateColumnTest : public WindowFixture, public testing::WithParamInterface<DateColumnCase> {};

// Two-digit day, month and year, the hour 00-23, with the user's separators.
TEST_P(DateColumnTest, UsesTheUsersSeparators)
{
    // Set before the window opens, since opening it already fills the rows.
    platform::SetRegionalForTesting(GetParam().locale);
    StoredMessage message;
    message.date = QDateTime(QDate(2001, 3, 5), QTime(14, 7));
    PutMessage(1, message);
    OpenWindow();
    // The date column starts at offset 32 and is 16 characters long, from bracket to bracket.
    EXPECT_EQ(RowCaption(1).substr(32, 16), GetParam().column);
}

// The American row expects the day first as well: the locale supplies the separators but not the
// order. Finnish also changes the one between hour and minute.
INSTANTIATE_TEST_SUITE_P(Locales, DateColumnTest,
    testing::Values(DateColumnCase{"British", QLocale(QLocale::English, QLocale::UnitedKingdom), "(05/03/01 14:07)"},
                    DateColumnCase{"American", QLocale(QLocale::English, QLocale::UnitedStates), "(05/03/01 14:07)"},
                    DateColumnCase{"German", QLocale(QLocale::German, QLocale::Germany), "(05.03.01 14:07)"},
                    DateColumnCase{"Finnish", QLocale(QLocale::Finnish, QLocale::Finland), "(05.03.01 14.07)"},
                    DateColumnCase{"Swedish", QLocale(QLocale::Swedish, QLocale::Sweden), "(05-03-01 14:07)"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(IncomingWindowTest, PagesOneMessageAtATimeWithinTheList)
{
    PutMessages(25);
    OpenWindow();
    EXPECT_EQ(RowSubjects(), Subjects(1, 10));
    // With 25 messages and ten rows, 16 is the last start that fills the page.
    incoming_->ShowPage(16);
    EXPECT_EQ(RowSubjects(), Subjects(16, 25));

    // One click moves the start by one message, not by a page, and may leave rows empty at the
    // end.
    Click("g_down");
    EXPECT_EQ(incoming_->PageStart(), 17);
    EXPECT_EQ(RowSubjects(), Subjects(17, 25));
    ExpectRowsEnabledUpTo(9);
    for (int start = 18; start <= 25; ++start)
        Click("g_down");
    EXPECT_EQ(incoming_->PageStart(), 25);
    ExpectRowsEnabledUpTo(1);

    // From here on the start is at an end of the list: a further click beeps and leaves the page
    // as it was.
    const int beeps = platform::BeepCount();
    Click("g_down");
    EXPECT_EQ(platform::BeepCount(), beeps + 1);
    EXPECT_EQ(incoming_->PageStart(), 25);
    EXPECT_EQ(RowSubjects(), Subjects(25, 25));

    Click("g_up");
    EXPECT_EQ(incoming_->PageStart(), 24);
    incoming_->ShowPage(1);
    Click("g_up");
    // Still counted from the same base: one beep at the bottom and one at the top, so the moves
    // between them made none.
    EXPECT_EQ(platform::BeepCount(), beeps + 2);
    EXPECT_EQ(incoming_->PageStart(), 1);
}

TEST_F(IncomingWindowTest, ShowingAMessagePutsItsBodyBelowTheRows)
{
    StoredMessage message;
    message.body = {"First line", "caf\xe9", "", "last"};
    PutMessage(1, message);
    OpenWindow();
    incoming_->show();
    ClickRow("m", 1);
    EXPECT_EQ(Shown(), "First line\ncaf\xc3\xa9\n\nlast");
    auto* area = Incoming<QPlainTextEdit>("m_message");
    // focusWidget gives the child that holds the focus within this window, so the window need not
    // be the active one.
    EXPECT_EQ(incoming_->focusWidget(), area);
    // The cursor stands after the first character, not before it.
    EXPECT_EQ(area->textCursor().position(), 1);
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

// Deleting keeps the page's start; the mended cases: the last message deleted while
// the page started at it, and the only message deleted.
struct DeleteCase {
    const char* name;
    int messages;
    // Number of the message in the first row before the click.
    int start;
    // Row clicked, counted from 1; the message deleted is start + row - 1, so start 3 with row 1
    // deletes message 3.
    int row;
    // Becomes 0 when the list is left empty.
    int startAfter;
    std::vector<std::string> subjectsAfter;
};

void PrintTo(const DeleteCase& row, std::ostream* out)
{
    *out << row.name;
}

class DeleteTest : public WindowFixture, public testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteTest, PageFollowsTheList)
{
    const DeleteCase& row = GetParam();
    PutMessages(row.messages);
    OpenWindow();
    incoming_->ShowPage(row.start);
    const int beeps = platform::BeepCount();
    ClickRow("bd", row.row);
    // Deleting makes no beep, not even when it empties the list, unlike opening the window over an
    // empty store.
    EXPECT_EQ(platform::BeepCount(), beeps);
    EXPECT_EQ(incoming_->PageStart(), row.startAfter);
    EXPECT_EQ(RowSubjects(), row.subjectsAfter);
    const int shown = static_cast<int>(std::count_if(row.subjectsAfter.begin(), row.subjectsAfter.end(),
                                                     [](const std::string& s) { return !s.empty(); }));
    ExpectRowsEnabledUpTo(shown);
    EXPECT_EQ(Caption("l_total"), "Total messages " + std::to_string(row.messages - 1));
    EXPECT_EQ(incoming_->Store().messagecount(), row.messages - 1);
    EXPECT_TRUE(errorBoxes.empty());
}

// Takes one message out of an expected list. The number must be in it, as erasing at end() is
// undefined. The result is one entry shorter, so MiddleRow starts from eleven entries to end with
// ten: 1 to 4 and 6 to 11.
std::vector<std::string> Without(std::vector<std::string> subjects, int number)
{
    subjects.erase(std::find(subjects.begin(), subjects.end(), " Message " + std::to_string(number)));
    return subjects;
}

INSTANTIATE_TEST_SUITE_P(Cases, DeleteTest,
    testing::Values(
        DeleteCase{"FirstRowOfAPageAtThree", 12, 3, 1, 3, Subjects(4, 12)},
        DeleteCase{"MiddleRow", 12, 1, 5, 1, Without(Subjects(1, 11, 11), 5)},
        DeleteCase{"LastMessageWhileThePageStartsAtIt", 12, 12, 1, 11, Subjects(11, 11)},
        DeleteCase{"OnlyMessage", 1, 1, 1, 0, Subjects(1, 0)}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(IncomingWindowTest, DeletingTakesTheAttachmentFolderAlong)
{
    StoredMessage message;
    message.attachments = {"photo.jpg", "notes.txt"};
    PutMessage(1, message);
    OpenWindow();
    // Makes sure the folder was there first; otherwise the check after the click would prove
    // nothing about it.
    ASSERT_TRUE(fs::is_directory(Folder() / "incoming" / "1.dat.attach"));
    ClickRow("bd", 1);
    EXPECT_TRUE(fs::is_empty(Folder() / "incoming"));
}

TEST_F(IncomingWindowTest, AttachmentLabelOpensTheMessagesFolder)
{
    UrlRecorder desktop;
    PutMessages(2);
    StoredMessage message;
    message.date = QDateTime(QDate(2010, 1, 1), QTime(0, 0));
    message.attachments = {"photo.jpg"};
    PutMessage(3, message);
    OpenWindow();
    incoming_->show();
    ClickRow("a", 1); // disabled: no attachments
    ClickRow("a", 3);
    // Exactly one opened address also shows that the click on row 1 opened nothing.
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(fs::path(desktop.opened[0].toLocalFile().toStdString()),
              fs::absolute(Folder() / "incoming" / "3.dat.attach"));
}

// The reply quotes the text as it was shown: Latin-1 bytes read as such, in UTF-8.
TEST_F(IncomingWindowTest, ReplyShowsTheMessageAndOpensTheComposeWindowWithItsShownText)
{
    StoredMessage message;
    message.from = " Ann <ann@example.com>";
    message.subject = " Re: caf\xe9";
    message.body = {"Hello,", "caf\xe9 au lait", "", "Ann"};
    PutMessage(1, message);
    OpenWindow();
    incoming_->show();

    bool composeSeen = false;
    // Queued before the click because the compose window is modal: the timer fires while it is
    // open, and the close at the end lets the click on Reply return.
    QTimer::singleShot(0, compose_.get(), [&] {
        composeSeen = compose_->isVisible() && compose_->isModal();
        EXPECT_EQ(Find<QLineEdit>(compose_.get(), "e_address")->text().toStdString(), message.from);
        // The subject already starts with "Re:", and no second one is put before it.
        EXPECT_EQ(Find<QLineEdit>(compose_.get(), "e_subject")->text(), QStringLiteral(" Re: caf\u00e9"));
        // A line of 43 equals signs comes before the quoted text.
        EXPECT_EQ(compose_->MessageLines(),
                  (std::vector<std::string>{std::string(43, '='), "Hello,", "caf\xc3\xa9 au lait", "", "Ann"}));
        compose_->close();
    });
    ClickRow("br", 1);
    // Without this the test would pass even if the checks inside the timer had never run.
    EXPECT_TRUE(composeSeen);
    EXPECT_EQ(Shown(), "Hello,\ncaf\xc3\xa9 au lait\n\nAnn");
    // The file holds the UTF-8 text with CR LF after each line, the last one included, while the
    // text shown has no line end after "Ann".
    EXPECT_EQ(FileBytes("tmptxt"), "Hello,\r\ncaf\xc3\xa9 au lait\r\n\r\nAnn\r\n");
    EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(IncomingWindowTest, ReplyThatCannotSaveItsTextReportsTheError)
{
    PutMessage(1, {});
    OpenWindow();
    fs::create_directory(Folder() / "tmptxt"); // a folder where the file should go
    ClickRow("br", 1);
    ASSERT_EQ(errorBoxes.size(), 1u);
    EXPECT_NE(errorBoxes[0].find("tmptxt"), std::string::npos) << errorBoxes[0];
    // The error comes before the compose window opens, so this click needs no timer to close it.
    EXPECT_FALSE(compose_->isVisible());
}

TEST_F(IncomingWindowTest, FinishHidesTheWindowAndShowingAgainTakesOverDeleteOnRead)
{
    PutMessages(3);
    OpenWindow();
    incoming_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(incoming_.get()));
    Click("Button1");
    EXPECT_FALSE(incoming_->isVisible());

    Find<QCheckBox>(setup_.get(), "c_deletefromserver")->setChecked(true);
    // Ticking the box changes nothing yet; the setting is taken over when the window is shown
    // again, for the label and the client alike.
    EXPECT_EQ(Caption("l_deleteonread"), "Delete on Read: NO");
    incoming_->show();
    EXPECT_EQ(Caption("l_deleteonread"), "Delete on Read: YES");
    EXPECT_TRUE(incoming_->PopClient().DeleteOnRead);
    EXPECT_EQ(RowSubjects(), Subjects(1, 3)); // showing again does not reload the page
}
