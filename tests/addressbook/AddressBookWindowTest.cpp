/*
 * Drives the address book window, its entry editor and the compose window with simulated clicks
 * and typing, and checks the buttons, the saved file and the reported errors. The fixture owns the
 * three windows and publishes them through global pointers while a test runs. A click that opens
 * the editor returns only once the editor has closed, so a test first queues its reply with
 * AnswerEditor, then clicks, then looks at visit_, which holds what the editor showed. Showing a
 * hidden window loads emailout.ini in upper case, while edits stay as typed until the next load.
 */
#include "addressbook/emaileditform.h"
#include "addressbook/emailform.h"
#include "compose/emailcomposeform.h"
#include "platform/TextFile.h"
#include "tests/support/WorkingFolder.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

namespace {

// The texts to type into the editor before pressing Save.
struct EditorAnswer {
    std::string address;
    std::string name;
};

// What the entry editor showed when it came up.
struct EditorVisit {
    std::string address;
    std::string name;
    // Object name of the field that has the focus; empty if none has.
    std::string focus;
    bool modal = false;
};

class AddressBookWindowTest : public WorkingFolderTest {
protected:
    AddressBookWindowTest()
        : compose_(std::make_unique<Tf_compose>()), editor_(std::make_unique<Tf_eaedit>()),
          window_(std::make_unique<Tf_email>())
    {
        // The globals only borrow these windows; the unique_ptr members own them.
        f_compose = compose_.get();
        f_eaedit = editor_.get();
        f_email = window_.get();
    }
    ~AddressBookWindowTest() override
    {
        // This body runs before the members are destroyed, so the globals are null by the time the
        // windows go away.
        f_email = nullptr;
        f_eaedit = nullptr;
        f_compose = nullptr;
    }

    // Looks a control up by its object name. A missing one is reported as a failure and null is
    // returned, since ASSERT macros cannot be used in a function that returns a value.
    template <typename Control>
    Control* Find(QWidget* window, const QString& name) const
    {
        auto* control = window->findChild<Control*>(name);
        EXPECT_NE(control, nullptr) << name.toStdString();
        return control;
    }
    // Button names carry no leading zero, "ea1" to "ea45", unlike the two-digit keys in the file.
    QPushButton* SlotButton(int slot) const
    {
        return Find<QPushButton>(window_.get(), QStringLiteral("ea") + QString::number(slot));
    }
    QLabel* EditLabel(const char* name) const { return Find<QLabel>(window_.get(), QLatin1String(name)); }
    std::string Recipient() const
    {
        return Find<QLineEdit>(compose_.get(), QStringLiteral("e_address"))->text().toStdString();
    }

    // Answers the editor once it is up: Save with the given texts, or Cancel.
    void AnswerEditor(std::optional<EditorAnswer> answer)
    {
        // A zero timer fires as soon as an event loop runs. When the click opens the modal editor,
        // that is the editor's own loop, which is how the reply gets in while the click is still
        // waiting.
        QTimer::singleShot(0, &context_, [this, answer] {
            // No editor came up, so visit_ stays empty and the test can tell.
            if (!editor_->isVisible())
                return;
            // Recorded before anything is typed, so the visit shows what the editor opened with
            // and not the answer.
            EditorVisit seen;
            const Tf_eaedit::TEntry entry = editor_->GetEntry();
            seen.address = entry.address;
            seen.name = entry.name;
            if (QWidget* focus = editor_->focusWidget())
                seen.focus = focus->objectName().toStdString();
            // Both must hold: the editor is modal, and it is the modal window Qt currently has
            // active.
            seen.modal = editor_->isModal() && QApplication::activeModalWidget() == editor_.get();
            visit_ = seen;
            if (!answer) {
                QTest::mouseClick(Find<QPushButton>(editor_.get(), QStringLiteral("Button2")), Qt::LeftButton);
                return;
            }
            auto* e1 = Find<QLineEdit>(editor_.get(), QStringLiteral("e1"));
            auto* e2 = Find<QLineEdit>(editor_.get(), QStringLiteral("e2"));
            // The editor opens with the slot's present texts, and typed keys would be added to
            // them.
            e1->clear();
            e2->clear();
            QTest::keyClicks(e1, QString::fromStdString(answer->address));
            QTest::keyClicks(e2, QString::fromStdString(answer->name));
            QTest::mouseClick(Find<QPushButton>(editor_.get(), QStringLiteral("Button1")), Qt::LeftButton);
        });
    }
    // After a click that should not open the editor, the pending answer runs harmlessly.
    void SettleEvents() { QApplication::processEvents(); }

    std::vector<std::string> FileLines() const { return platform::ReadTextLines("emailout.ini"); }

    std::unique_ptr<Tf_compose> compose_;
    std::unique_ptr<Tf_eaedit> editor_;
    std::unique_ptr<Tf_email> window_;
    // Context of the queued answer. Being declared after the windows, it is destroyed before them,
    // and Qt drops a timer call whose context is gone, so a late answer cannot touch a deleted
    // editor.
    QObject context_;
    // Empty until a queued answer finds the editor on screen.
    std::optional<EditorVisit> visit_;
};

} // namespace

TEST_F(AddressBookWindowTest, ControlsAreNamedAndStandInFiveColumnsOfNine)
{
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Send eMail"));
    EXPECT_EQ(Find<QLabel>(window_.get(), QStringLiteral("Label1"))->text(), QStringLiteral("Send eMail"));
    EXPECT_EQ(Find<QPushButton>(window_.get(), QStringLiteral("Button2"))->text(),
              QStringLiteral("Finish with Send eMail"));
    EXPECT_EQ(editor_->windowTitle(), QStringLiteral("Address edit"));
    window_->show();
    for (int slot = 1; slot <= 45; ++slot) {
        QPushButton* button = SlotButton(slot);
        // Label numbers run one ahead of the slots, so slot 2 has "Label3" and slot 45 has
        // "Label46"; slot 1 has a name of its own.
        const QString labelName =
            slot == 1 ? QStringLiteral("l_e1") : QStringLiteral("Label") + QString::number(slot + 1);
        QLabel* label = Find<QLabel>(window_.get(), labelName);
        ASSERT_TRUE(button && label);
        EXPECT_EQ(label->text(), QStringLiteral("edit"));
        // Slots fill the columns from top to bottom. For slot 23 the division gives 22 / 9 * 9 + 1
        // = 19, the top of its column, and the remainder gives 22 % 9 + 1 = 5, the first button in
        // its row.
        const QPushButton* columnTop = SlotButton((slot - 1) / 9 * 9 + 1);
        const QPushButton* rowStart = SlotButton((slot - 1) % 9 + 1);
        EXPECT_EQ(button->x(), columnTop->x()) << "slot " << slot;
        EXPECT_EQ(button->y(), rowStart->y()) << "slot " << slot;
        EXPECT_GT(label->y(), button->y()) << "slot " << slot;
        EXPECT_LT(label->y(), button->y() + 2 * button->height()) << "slot " << slot;
    }
    EXPECT_GT(SlotButton(10)->x(), SlotButton(1)->x());
    EXPECT_GT(SlotButton(9)->y(), SlotButton(8)->y());
}

TEST_F(AddressBookWindowTest, FirstShowingCreatesTheFileAndSlotOneIsPerson)
{
    window_->show();
    // The new file is empty, so "Person" on the first button comes from the initial slots and not
    // from the file.
    EXPECT_EQ(FileBytes("emailout.ini"), "");
    EXPECT_EQ(SlotButton(1)->text(), QStringLiteral("Person"));
    EXPECT_EQ(SlotButton(2)->text(), QString());
    EXPECT_TRUE(errorBoxes.empty());

    AnswerEditor(std::nullopt);
    QTest::mouseClick(SlotButton(1), Qt::LeftButton);
    ASSERT_TRUE(visit_);
    EXPECT_EQ(visit_->address, "");
    EXPECT_EQ(visit_->name, "Person");
    EXPECT_EQ(visit_->focus, "e1");
    EXPECT_TRUE(visit_->modal);
    EXPECT_FALSE(compose_->isVisible());
}

TEST_F(AddressBookWindowTest, ShowingLoadsTheFileInUpperCase)
{
    PutFile("emailout.ini", "[ea02]=#bob@example.com~Bob\r\n");
    window_->show();
    EXPECT_EQ(SlotButton(2)->text(), QStringLiteral("BOB"));
    EXPECT_EQ(SlotButton(2)->toolTip(), QStringLiteral("BOB@EXAMPLE.COM"));
    // The file has no line for slot 1, which therefore keeps its initial name.
    EXPECT_EQ(SlotButton(1)->text(), QStringLiteral("Person"));
}

TEST_F(AddressBookWindowTest, BadFileLineIsReportedAndTheWindowShownAnyway)
{
    PutFile("emailout.ini", "[ea01]=#one@x~One\r\n[ea5]=#five@x~Five\r\n");
    window_->show();
    EXPECT_TRUE(window_->isVisible());
    // The error ends the load but not the showing. The line before the bad one has already taken
    // effect, as the first button shows.
    EXPECT_EQ(errorBoxes, std::vector<std::string>{"'5]' is not a valid integer value"});
    EXPECT_EQ(SlotButton(1)->text(), QStringLiteral("ONE"));
}

TEST_F(AddressBookWindowTest, FilledSlotOpensComposeWithItsAddressWithoutTheEditor)
{
    PutFile("emailout.ini", "[ea03]=#carol@example.com~Carol\r\n");
    window_->show();
    // No editor is expected here. Should one open, this answer cancels it, so the click returns
    // and the visit is recorded.
    AnswerEditor(std::nullopt);
    QTest::mouseClick(SlotButton(3), Qt::LeftButton);
    SettleEvents();
    EXPECT_FALSE(visit_) << "editor shown";
    EXPECT_TRUE(compose_->isVisible());
    EXPECT_FALSE(compose_->isModal());
    EXPECT_EQ(Recipient(), "CAROL@EXAMPLE.COM");
    EXPECT_TRUE(window_->isVisible());
}

TEST_F(AddressBookWindowTest, EmptySlotSavedInTheEditorOpensComposeAtOnce)
{
    window_->show();
    AnswerEditor(EditorAnswer{"Dave@Example.com", "Dave"});
    QTest::mouseClick(SlotButton(4), Qt::LeftButton);
    ASSERT_TRUE(visit_);
    EXPECT_TRUE(compose_->isVisible());
    EXPECT_EQ(Recipient(), "Dave@Example.com");
    EXPECT_EQ(SlotButton(4)->text(), QStringLiteral("Dave"));
    // Index 3 is slot 4. The file gets the text as typed; upper case only appears on loading.
    EXPECT_EQ(FileLines().at(3), "[ea04]=#Dave@Example.com~Dave");
}

TEST_F(AddressBookWindowTest, CancelledEditorOpensNothingButStillRewritesTheFile)
{
    PutFile("emailout.ini", "[ea02]=#bob@x~Bob\r\n");
    window_->show();
    AnswerEditor(std::nullopt);
    QTest::mouseClick(SlotButton(5), Qt::LeftButton);
    ASSERT_TRUE(visit_);
    EXPECT_FALSE(compose_->isVisible());
    EXPECT_EQ(window_->Slot(5).address, "");
    // The backup has the old bytes as they were, while the rewritten file has all 45 lines and
    // holds Bob in the upper case he was loaded in.
    EXPECT_EQ(FileBytes("emailout.bak"), "[ea02]=#bob@x~Bob\r\n");
    ASSERT_EQ(FileLines().size(), 45u);
    EXPECT_EQ(FileLines()[1], "[ea02]=#BOB@X~BOB");
}

TEST_F(AddressBookWindowTest, EmptyAddressWithANameStaysAnEmptySlot)
{
    window_->show();
    AnswerEditor(EditorAnswer{"", "Just A Name"});
    // "Label7" belongs to slot 6.
    QTest::mouseClick(EditLabel("Label7"), Qt::LeftButton);
    EXPECT_EQ(SlotButton(6)->text(), QStringLiteral("Just A Name"));

    // Forgets the first visit, so the check below can only pass if the editor opens again.
    visit_.reset();
    AnswerEditor(std::nullopt);
    QTest::mouseClick(SlotButton(6), Qt::LeftButton);
    // Whether a slot counts as empty depends on its address alone; a name without one still leads
    // to the editor.
    ASSERT_TRUE(visit_) << "an empty slot asks for an address";
    EXPECT_EQ(visit_->name, "Just A Name");
    EXPECT_FALSE(compose_->isVisible());
}

TEST_F(AddressBookWindowTest, MixedCaseShowsUntilTheNextShowing)
{
    window_->show();
    AnswerEditor(EditorAnswer{"Eve@Example.com", "Eve Smith"});
    QTest::mouseClick(EditLabel("l_e1"), Qt::LeftButton);
    EXPECT_EQ(SlotButton(1)->text(), QStringLiteral("Eve Smith"));
    EXPECT_FALSE(compose_->isVisible()) << "an edit label only edits";

    window_->show(); // already visible: brought forward, not reloaded
    EXPECT_EQ(SlotButton(1)->text(), QStringLiteral("Eve Smith"));

    // Finishing hides the window, so the following show is a fresh one and reloads the file,
    // turning the names to upper case.
    QTest::mouseClick(Find<QPushButton>(window_.get(), QStringLiteral("Button2")), Qt::LeftButton);
    EXPECT_FALSE(window_->isVisible());
    window_->show();
    EXPECT_EQ(SlotButton(1)->text(), QStringLiteral("EVE SMITH"));
    EXPECT_EQ(SlotButton(1)->toolTip(), QStringLiteral("EVE@EXAMPLE.COM"));
}

TEST_F(AddressBookWindowTest, FailedSaveKeepsTheEditAndOpensNoCompose)
{
    window_->show();
    // Takes the file away after the load, which leaves the save nothing to back up and makes it
    // fail.
    std::filesystem::remove(Folder() / "emailout.ini");
    AnswerEditor(EditorAnswer{"frank@x", "Frank"});
    QTest::mouseClick(SlotButton(8), Qt::LeftButton);
    ASSERT_EQ(errorBoxes.size(), 1u);
    EXPECT_EQ(SlotButton(8)->text(), QStringLiteral("Frank"));
    // The edit stays in memory although it was not written, and the failure keeps compose closed
    // even though the slot now has an address.
    EXPECT_EQ(window_->Slot(8).address, "frank@x");
    EXPECT_FALSE(compose_->isVisible());
}

struct EditLabelCase {
    const char* label;
    int slot;
};

void PrintTo(const EditLabelCase& row, std::ostream* out)
{
    *out << row.label;
}

// The base fixture is already a test class, so only the parameter interface is added;
// TestWithParam would bring in a second testing::Test base.
class EditLabelTest : public AddressBookWindowTest, public testing::WithParamInterface<EditLabelCase> {};

TEST_P(EditLabelTest, EditsItsOwnSlotAndSavesTheFile)
{
    const EditLabelCase& row = GetParam();
    window_->show();
    AnswerEditor(EditorAnswer{"who@example.com", "Who"});
    QTest::mouseClick(EditLabel(row.label), Qt::LeftButton);
    ASSERT_TRUE(visit_);
    EXPECT_EQ(window_->Slot(row.slot).address, "who@example.com");
    const std::vector<std::string> lines = FileLines();
    ASSERT_EQ(lines.size(), 45u);
    // Starts at 2 because slot 1 is not blank when unedited: it is saved with the name "Person".
    // Its own edit is covered by the Slot check above.
    for (int slot = 2; slot <= 45; ++slot) {
        const bool edited = slot == row.slot;
        // Pads to two digits, so slot 2 gives "02" and slot 10 stays "10".
        const std::string number = (slot < 10 ? "0" : "") + std::to_string(slot);
        EXPECT_EQ(lines[static_cast<size_t>(slot - 1)],
                  "[ea" + number + "]=#" + (edited ? "who@example.com~Who" : "~"));
    }
}

// Covers the label with its own name, the first numbered one, the top of the second column and the
// last slot.
INSTANTIATE_TEST_SUITE_P(Labels, EditLabelTest,
    testing::Values(EditLabelCase{"l_e1", 1}, EditLabelCase{"Label3", 2}, EditLabelCase{"Label11", 10},
                    EditLabelCase{"Label46", 45}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(AddressBookWindowTest, EditorGivesBackEightBitEntriesUnchanged)
{
    // The bytes f6 and d6 are single-byte letters and not valid UTF-8 here. The field must show
    // them as letters, and GetEntry must return the same single bytes, not a two-byte UTF-8 form.
    editor_->SetEntry("j\xf6rg@example.com", "J\xd6RG");
    EXPECT_EQ(Find<QLineEdit>(editor_.get(), QStringLiteral("e2"))->text(), QString::fromUtf8("JÖRG"));
    const Tf_eaedit::TEntry entry = editor_->GetEntry();
    EXPECT_EQ(entry.address, "j\xf6rg@example.com");
    EXPECT_EQ(entry.name, "J\xd6RG");
}
