/*
 * Opens the real modal message boxes and answers them with simulated keys and clicks. WithBox
 * starts a timer and then calls the function under test, which blocks in the box's own event loop.
 * That loop fires the timer, whose handler finds the box, saves its text in text_ and answers it,
 * so that the blocked call returns.
 */
#include "platform/MessageBoxes.h"
#include "tests/support/WorkingFolder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// The real boxes, answered from the event loop as a user would.
class MessageBoxesTest : public WorkingFolderTest {
protected:
    MessageBoxesTest() { platform::SetMessageBoxHandlerForTesting(nullptr); }

    // Runs `answer` on the box once it is up, while `show` waits for it.
    template <typename Result>
    Result WithBox(const std::function<Result()>& show, const std::function<void(QMessageBox&)>& answer)
    {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text_ = box->text().toStdString();
                // Stopped before answering, so that a further tick cannot answer the box twice.
                poll.stop();
                answer(*box);
            }
        });
        // Has to run before show(), which does not return until the box is closed.
        poll.start(5);
        return show();
    }

    std::string text_;
};

TEST_F(MessageBoxesTest, QuestionIsAnsweredNoByEnterAndYesByItsButton)
{
    const auto ask = [] { return platform::AskYesNo("Send it?"); };
    // Return presses the default button, which therefore has to be No.
    EXPECT_FALSE(WithBox<bool>(ask, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }));
    EXPECT_EQ(text_, "Send it?");
    EXPECT_TRUE(WithBox<bool>(ask, [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); }));
    EXPECT_FALSE(WithBox<bool>(ask, [](QMessageBox& box) { box.button(QMessageBox::No)->click(); }));
}

TEST_F(MessageBoxesTest, WarningAndErrorShowTheirTextUntilDismissed)
{
    const auto dismiss = [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); };
    WithBox<int>([] { platform::ShowWarningBox("Check the address."); return 0; }, dismiss);
    EXPECT_EQ(text_, "Check the address.");
    WithBox<int>([] { platform::ShowErrorBox("Connection refused"); return 0; }, dismiss);
    EXPECT_EQ(text_, "Connection refused");
}

} // namespace
