/*
 * Exercises the main window through real widgets: its first start, its limits and texts, the mail
 * indicator, the links and the way the setup window opens over it. The fixture pins the locale and
 * the clock before the windows are built, so captions that carry a date have one known text. Each
 * test then starts the program itself, either bare or with a settings file already in the folder,
 * and from there reaches the windows through the globals f_postvane and f_setup. A modal window
 * blocks the call that opened it, so tests that expect one arrange beforehand for a timer to
 * inspect and close it.
 */
#include "app/VelmoraFarreach.h"
#include "app/VelmoraPostvane.h"
#include "platform/AnimatedPicture.h"
#include "platform/ClickableLabel.h"
#include "platform/Clock.h"
#include "settings/setupform.h"
#include "tests/support/UrlRecorder.h"
#include "tests/support/WorkingFolder.h"

#include <QLabel>
#include <QLineEdit>
#include <QWindow>
#include <QPushButton>
#include <QTest>

namespace fs = std::filesystem;

class MainWindowTest : public WorkingFolderTest {
protected:
    // Runs before each test body, so a test that moves the clock starts the next one from 09:05:42
    // again. The British locale puts the day first: the caption reads 21/12/2024, whatever the
    // machine's own settings are.
    MainWindowTest()
    {
        platform::SetRegionalForTesting(QLocale(QLocale::English, QLocale::UnitedKingdom));
        platform::SetNowForTesting(QDateTime(QDate(2024, 12, 21), QTime(9, 5, 42)));
    }

    // Searches all descendants by object name and type. A missing control is reported with its
    // name but still returned as null, and the callers use the result at once. Call it only after
    // a start, since it goes through f_postvane.
    template <typename Control>
    Control* Find(const char* name) const
    {
        auto* control = f_postvane->findChild<Control*>(QLatin1String(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    // A start as the program entry makes it.
    void StartProgram()
    {
        // The set has to exist before the next lines, which work on f_postvane.
        windows = std::make_unique<TWindowSet>();
        f_postvane->show();
        // Comes after show(), because the setup window is expected to have the main window's
        // native window as its transient parent.
        f_postvane->OfferSetupOnFirstStart();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f_postvane));
    }
    // A start with an account set up, where the setup window stays closed.
    void StartProgramSetUp()
    {
        // Has to be in the folder before the start, because an existing account is what keeps the
        // setup window closed.
        PutFile("pvsetup.ini", "[FROMEMAIL]=#me@example.org\r\n");
        StartProgram();
    }

    // A member of the derived fixture, so the windows are destroyed before the base fixture takes
    // its turn.
    std::unique_ptr<TWindowSet> windows;
};

// Notes whether the setup window opens by itself and how it stands, and closes it
// with Escape from within its modal loop.
class SetupWatch {
public:
    // The watch must be created before the start. Its timer keeps firing inside the modal loop of
    // the setup window, where the test body itself cannot run.
    SetupWatch()
    {
        QObject::connect(&poll_, &QTimer::timeout, &poll_, [this] {
            // The first ticks can come before any window set exists, so f_setup is tested for
            // null. Once the window has been seen, later ticks do nothing.
            if (opened || !f_setup || !f_setup->isVisible())
                return;
            opened = true;
            modal = f_setup->isModal();
            // A visible window has its native handle, so the isVisible() test above is what allows
            // this call.
            overTheMainWindow = f_setup->windowHandle()->transientParent() == f_postvane->windowHandle();
            // Escape goes to a field, as it would from a user typing there, and reaches the dialog
            // from it. Without it the modal loop would not end and the test would hang.
            QTest::keyClick(f_setup->findChild<QLineEdit*>(QStringLiteral("e_fromemail")), Qt::Key_Escape);
        });
        poll_.start(5);
    }

    bool opened = false;
    bool modal = false;
    bool overTheMainWindow = false;

private:
    // Also the context object of the connection, so the lambda, which holds this, can no longer be
    // called once the timer is gone.
    QTimer poll_;
};

TEST_F(MainWindowTest, FirstStartInAnEmptyFolderMakesTheStoreFoldersAndAnEmptySettingsFile)
{
    const SetupWatch setup;
    StartProgram();
    // The setup window may open only when events are processed, so this waits for it instead of
    // checking once.
    QTRY_VERIFY(setup.opened);
    EXPECT_TRUE(setup.modal);
    EXPECT_TRUE(setup.overTheMainWindow);
    EXPECT_FALSE(f_setup->isVisible());
    EXPECT_TRUE(f_postvane->isVisible());
    EXPECT_TRUE(fs::is_directory(Folder() / "Incoming"));
    EXPECT_TRUE(fs::is_directory(Folder() / "Outgoing"));
    ASSERT_TRUE(fs::exists(Folder() / "pvsetup.ini"));
    // Escape left the setup window without storing anything: the file is there but has no content.
    EXPECT_EQ(fs::file_size(Folder() / "pvsetup.ini"), 0u);
    EXPECT_EQ(f_postvane->windowTitle(), QStringLiteral("Velmora Postvane - 21/12/2024, 09:05"));
    EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(MainWindowTest, StartWithSettingsKeepsTheSetupWindowClosed)
{
    // Besides observing, the watch keeps a failure short: if the setup window did open, it would
    // be closed again and opened would be true, instead of the test hanging in the modal loop.
    const SetupWatch setup;
    StartProgramSetUp();
    QCoreApplication::processEvents(); // the setup window would open now
    EXPECT_FALSE(setup.opened);
}

TEST_F(MainWindowTest, StartingAgainWithFoldersInAnyCaseGoesThroughSilently)
{
    fs::create_directory(Folder() / "incoming");
    fs::create_directory(Folder() / "OUTGOING");
    StartProgramSetUp();
    // Two folders and the settings file make 3. On a case-sensitive file system, a start that
    // missed the folders because of their spelling would add Incoming and Outgoing and give 5.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 3); // + pvsetup.ini
    EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(MainWindowTest, WindowHasItsSizeLimitsAndTexts)
{
    StartProgramSetUp();
    // Equal minimum and maximum fix the width at 420, while the height may vary from 110 to 210.
    EXPECT_EQ(f_postvane->minimumWidth(), 420);
    EXPECT_EQ(f_postvane->maximumWidth(), 420);
    EXPECT_EQ(f_postvane->minimumHeight(), 110);
    EXPECT_EQ(f_postvane->maximumHeight(), 210);
    EXPECT_FALSE(f_postvane->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(Find<QPushButton>("b_sendmail")->toolTip(), QStringLiteral("Compose an email"));
    EXPECT_EQ(Find<QPushButton>("b_checkmail")->toolTip(), QStringLiteral("Check incoming mail"));
    EXPECT_EQ(Find<QLabel>("Label2")->text(), QStringLiteral("Ver 1.7"));
    auto* indicator = Find<TAnimatedPicture>("g_newmail");
    EXPECT_EQ(indicator->toolTip(), QStringLiteral("No New Mail"));
    EXPECT_FALSE(indicator->Animating());
    // Everything fits in the smallest height the user may choose.
    for (QWidget* control : f_postvane->findChildren<QWidget*>())
        EXPECT_LE(control->geometry().bottom(), 110) << control->objectName().toStdString();
}

TEST_F(MainWindowTest, PollWithoutNewMailStopsTheIndicatorAndRefreshesTheCaption)
{
    StartProgramSetUp();
    auto* indicator = Find<TAnimatedPicture>("g_newmail");
    // Started by hand, so that the poll has an animation to stop.
    indicator->Start();
    platform::SetNowForTesting(QDateTime(QDate(2024, 12, 21), QTime(23, 59, 1)));
    // Calls the timer's handler directly instead of waiting out the interval of 40000 ms checked
    // below.
    f_postvane->Timer1Timer();
    EXPECT_FALSE(indicator->Animating());
    // Differs from the text at the start, "No New Mail", in its capitals only, which shows that
    // the poll has set the tooltip anew.
    EXPECT_EQ(indicator->toolTip(), QStringLiteral("No new mail"));
    EXPECT_EQ(f_postvane->windowTitle(), QStringLiteral("Velmora Postvane - 21/12/2024, 23:59"));
    EXPECT_EQ(f_postvane->findChild<QTimer*>(QStringLiteral("Timer1"))->interval(), 40000);
}

TEST_F(MainWindowTest, WithoutNewMailClickingTheIndicatorDoesNothing)
{
    StartProgramSetUp();
    // Counts hidden top-level widgets too. The comparison at the end therefore notices a window
    // that was created without being shown, and the loop notices one that was shown.
    const auto visibleBefore = QApplication::topLevelWidgets().count();
    QTest::mouseClick(Find<TAnimatedPicture>("g_newmail"), Qt::LeftButton);
    int visible = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        visible += window->isVisible();
    // The main window alone.
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(QApplication::topLevelWidgets().count(), visibleBefore);
}

TEST_F(MainWindowTest, LinksOpenTheMakersPages)
{
    StartProgramSetUp();
    // Has to exist before the first click, so that the addresses end up in opened, in the order of
    // the clicks.
    UrlRecorder desktop;
    QTest::mouseClick(Find<TAnimatedPicture>("g_dir"), Qt::LeftButton);
    QTest::mouseClick(Find<TClickableLabel>("Label3"), Qt::LeftButton);
    QTest::mouseClick(Find<TAnimatedPicture>("Image1"), Qt::LeftButton);
    // Stops the test unless there are exactly three entries, since the lines below index them.
    ASSERT_EQ(desktop.opened.size(), 3u);
    EXPECT_EQ(desktop.opened[0].path(), QStringLiteral("/cgi-bin/dirloc.pl"));
    EXPECT_EQ(desktop.opened[1].path(), QStringLiteral("/gotosearch.asp"));
    EXPECT_EQ(desktop.opened[2].path(), QStringLiteral("/softwaredonationrequest.html"));
    for (const QUrl& url : desktop.opened) {
        EXPECT_EQ(url.scheme(), QStringLiteral("http"));
        EXPECT_TRUE(url.host().endsWith(QStringLiteral(".example")));
    }
}

TEST_F(MainWindowTest, SetupOpensModallyOverTheMainWindow)
{
    StartProgramSetUp();
    bool wasModal = false;
    // Queued before the click, because the click returns only when the modal loop has ended. The
    // lambda runs inside that loop and ends it with reject(). If no modal window opens, wasModal
    // stays false and the test fails.
    QTimer::singleShot(0, [&] {
        wasModal = f_setup->isVisible() && f_setup->isModal();
        f_setup->reject();
    });
    QTest::mouseClick(Find<QPushButton>("b_setup"), Qt::LeftButton);
    EXPECT_TRUE(wasModal);
}

// Enter in a field of any window presses no button: none is ever a default, not even
// once a dialog has been shown (a dialog makes its first auto-default button the default).
TEST_F(MainWindowTest, NoButtonOfAnyWindowIsEverTheDefault)
{
    StartProgramSetUp();
    int buttons = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // show() returns at once, unlike a modal run, and still gives a dialog the chance to pick
        // a default button.
        window->show();
        for (const QPushButton* button : window->findChildren<QPushButton*>()) {
            ++buttons;
            EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
            EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
        }
        window->hide();
    }
    // Guards against passing without having looked: with no windows or too few buttons found, the
    // loops above would have nothing to object to. At least 50 buttons must have been checked.
    EXPECT_GT(buttons, 45 + 4);
}
