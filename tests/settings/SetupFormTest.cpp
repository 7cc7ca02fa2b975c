/*
 * Drives the setup window as a user would and checks what ends up in the settings file, its
 * backup, the keyring and the accessors that other windows read. The fixture owns the window and
 * points the global f_setup at it; building the window loads the settings, so building a second
 * one stands for a restart of the program. Tests put a file or a keyring entry in place first,
 * then open the window, type or click, and compare. Message boxes are checked through the
 * errorBoxes and warningBoxes lists. The later tests do the same for security, ports, login and
 * fingerprints.
 */
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/SecretStore.h"
#include "platform/TextFile.h"
#include "settings/setupform.h"
#include "tests/settings/Keyring.h"
#include "tests/support/WorkingFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <gmock/gmock.h>
#include <memory>
#include <optional>
#include <ostream>

namespace {

// What the other windows see through the accessors.
struct Account {
    std::string fromEmail;
    std::string popServer;
    std::string smtpServer;
    std::string ispUserName;
    std::string ispPassword;
    bool deleteFromServer = false;
    bool operator==(const Account&) const = default;
};

// Found by GoogleTest through the argument's namespace, so a failed comparison prints the values
// and not the raw bytes of the struct.
void PrintTo(const Account& account, std::ostream* out)
{
    *out << "{from \"" << account.fromEmail << "\", pop \"" << account.popServer << "\", smtp \""
         << account.smtpServer << "\", user \"" << account.ispUserName << "\", password \"" << account.ispPassword
         << "\", delete " << account.deleteFromServer << "}";
}

Account AccountOf(const Tf_setup& setup)
{
    // Filled by position: the order must follow the members of Account, because the compiler would
    // not notice two strings changing places.
    return {setup.GetFromEmail(),   setup.GetPopServer(),   setup.GetSmtpServer(),
            setup.GetIspUserName(), setup.GetIspPassword(), setup.GetDeleteFromServer()};
}

// Must be the key under which the window itself keeps the password, or the tests would prepare and
// look up an entry the window does not use.
constexpr const char* kPasswordKey = "mailbox password";

// Writes the entry without going through the window, to set the state a test starts from.
void KeepPassword(const std::string& password)
{
    platform::SecretStore(kPasswordKey).Write(password);
}

class SetupFormTest : public WorkingFolderTest {
protected:
    ~SetupFormTest() override
    {
        // This body runs before window_ is destroyed, so the global is cleared while the window
        // still exists and is not left pointing at a dead one.
        f_setup = nullptr;
        platform::SetReplaceInterruptionForTesting(nullptr);
    }

    // Builds a window, which reads the settings file, without showing it. On a second call the new
    // window is complete before the old one is destroyed. References returned earlier are then
    // dangling, so a test has to go on with the new reference or f_setup.
    Tf_setup& OpenSetup()
    {
        window_ = std::make_unique<Tf_setup>();
        f_setup = window_.get();
        return *window_;
    }
    // For tests that type, click or check whether the window closes, since a window never shown
    // would pass a check for being hidden.
    Tf_setup& ShowSetup()
    {
        Tf_setup& setup = OpenSetup();
        setup.show();
        return setup;
    }

    // Searches by object name and control type together, so a control of another type under the
    // same name counts as missing. Asking for QWidget finds a control of any type.
    template <typename Control>
    Control* Find(const char* name) const
    {
        auto* control = window_->findChild<Control*>(QLatin1String(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    // Sends single key presses, which add to the text already in the field; Retype clears the
    // field first.
    void Type(const char* field, const QString& text) const { QTest::keyClicks(Find<QLineEdit>(field), text); }
    void Retype(const char* field, const QString& text) const
    {
        Find<QLineEdit>(field)->clear();
        Type(field, text);
    }
    void Click(const char* button) const { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }

    std::unique_ptr<Tf_setup> window_;
};

TEST_F(SetupFormTest, FirstStartInAnEmptyFolderCreatesAnEmptyFileAndEmptySettings)
{
    // Not shown on purpose: creating the window is enough to make the file.
    const Tf_setup& setup = OpenSetup();
    EXPECT_TRUE(std::filesystem::is_regular_file(Folder() / "pvsetup.ini"));
    EXPECT_EQ(FileBytes("pvsetup.ini"), "");
    EXPECT_EQ(AccountOf(setup), Account{});
    EXPECT_THAT(errorBoxes, testing::IsEmpty());
}

TEST_F(SetupFormTest, SettingsFileThatCannotBeReadIsReportedAndTheWindowStillComesUp)
{
    // A folder under the file's name is there but can't be read as a file, whatever rights the
    // user has.
    std::filesystem::create_directory(Folder() / "pvsetup.ini");
    const Tf_setup& setup = OpenSetup();
    EXPECT_THAT(errorBoxes, testing::ElementsAre(testing::HasSubstr("\"pvsetup.ini\"")));
    EXPECT_EQ(AccountOf(setup), Account{});
}

TEST_F(SetupFormTest, WindowShowsItsCaptionsAndMasksThePassword)
{
    Tf_setup& setup = ShowSetup();
    EXPECT_EQ(setup.windowTitle(), QStringLiteral("Setup"));
    EXPECT_EQ(Find<QLabel>("Label8")->text(), QStringLiteral("Setup"));
    EXPECT_EQ(Find<QCheckBox>("c_deletefromserver")->text(), QStringLiteral("Delete messages from server"));
    EXPECT_EQ(Find<QPushButton>("b_save")->text(), QStringLiteral("Save and Close"));
    EXPECT_EQ(Find<QPushButton>("b_cancel")->text(), QStringLiteral("Cancel"));
    const std::pair<const char*, QString> labels[] = {{"e_fromemail", QStringLiteral("Your email address")},
                                                      {"e_popserver", QStringLiteral("Pop Server")},
                                                      {"e_smtpserver", QStringLiteral("SMTP address")},
                                                      {"e_ispusername", QStringLiteral("ISP User name")},
                                                      {"e_isppassword", QStringLiteral("ISP password")}};
    const auto* form = setup.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    for (const auto& [field, label] : labels) {
        // Asks the layout which label belongs to the field, so a caption that exists but sits
        // beside another field fails the test.
        const auto* beside = qobject_cast<QLabel*>(form->labelForField(Find<QLineEdit>(field)));
        ASSERT_NE(beside, nullptr) << field;
        EXPECT_EQ(beside->text(), label) << field;
    }

    Type("e_isppassword", QStringLiteral("s3cr"));
    // displayText is what the field draws, while the accessor gives the text behind it: four typed
    // characters show as four stars.
    EXPECT_EQ(Find<QLineEdit>("e_isppassword")->displayText(), QStringLiteral("****"));
    EXPECT_EQ(setup.GetIspPassword(), "s3cr");
}

struct LoadCase {
    const char* name;
    std::string file;
    Account loaded;
};

// Takes the parameter through WithParamInterface because the fixture is already a GoogleTest test;
// TestWithParam would bring in that base class a second time.
class SetupFormLoadTest : public SetupFormTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(SetupFormLoadTest, FileLinesSetTheFields)
{
    // The entry exists in every case, so the expected password shows whether the keyring was used.
    // It is used for an empty password line, but not when the file has no such line.
    KeepPassword("from keyring");
    PutFile("pvsetup.ini", GetParam().file);
    EXPECT_EQ(AccountOf(OpenSetup()), GetParam().loaded);
    // Loading must leave the file untouched, even where it holds unknown lines or an older form of
    // the password.
    EXPECT_EQ(FileBytes("pvsetup.ini"), GetParam().file);
    EXPECT_THAT(errorBoxes, testing::IsEmpty());
}

// 40012 characters, more than the 32767 a QLineEdit takes by default, so a field left at that
// limit would cut the value.
const std::string kLongHost = std::string(40000, 'h') + ".example.org";

// Lines are applied from top to bottom and the last one for a key wins, even when it is empty:
// "first", "second" and an empty value leave the server empty, and "Y" followed by "YES" leaves
// the box unticked. A password in the file takes precedence over the keyring. Its stored bytes are
// one higher than the real ones, so "tfdsfu!3" loads as "secret 2" and the byte e0 loads as df.
INSTANTIATE_TEST_SUITE_P(
    , SetupFormLoadTest,
    testing::Values(
        LoadCase{"SavedFile",
                 "[FROMEMAIL]=#me@example.org\r\n[POPSERVER]=#pop.example.org\r\n[SMTPSERVER]=#relay7\r\n"
                 "[ISPUSERNAME]=#Jo\r\n[ISPPASSWORD]=#\r\n[DELETEFROMSERVER]=#Y\r\n",
                 {"me@example.org", "pop.example.org", "relay7", "Jo", "from keyring", true}},
        LoadCase{"AnyOrderAnyCaseBlanksKept",
                 "[deletefromserver]=#Y\r\n[IspUserName]=# Jo \r\n[smtpserver] #Relay7\r\n[fromemail]=#Me\r\n",
                 {"Me", "", "Relay7", " Jo ", "", true}},
        LoadCase{"LaterLineWins", "[POPSERVER]=#first\r\n[POPSERVER]=#second\r\n[POPSERVER]=#\r\n",
                 {"", "", "", "", "", false}},
        LoadCase{"HashInValueAndLineWithoutHash", "[POPSERVER]=#a#b\r\n[SMTPSERVER]relay7\r\n",
                 {"", "a#b", "[SMTPSERVER]relay7", "", "", false}},
        LoadCase{"LinesWithoutAKeyChangeNothing",
                 "[FROMEMAIL]=#kept\r\n [FROMEMAIL]=#blank before\r\n\r\n[REPLYTO]=#x\r\nFROMEMAIL=#y\r\n",
                 {"kept", "", "", "", "", false}},
        LoadCase{"FlagTickedOnlyByExactlyY", "[DELETEFROMSERVER]=#Y\r\n[DELETEFROMSERVER]=#YES\r\n",
                 {"", "", "", "", "", false}},
        LoadCase{"LowerCaseYDoesNotTick", "[DELETEFROMSERVER]=#y\r\n", {"", "", "", "", "", false}},
        LoadCase{"BareLineFeedsAndNoEndOnTheLastLine", "[FROMEMAIL]=#a\n[POPSERVER]=#b\n[SMTPSERVER]=#c",
                 {"a", "b", "c", "", "", false}},
        LoadCase{"EmptyPasswordLineTakesTheKeyring", "[ISPPASSWORD]=#\r\n", {"", "", "", "", "from keyring", false}},
        LoadCase{"OlderShiftedPassword", "[ISPPASSWORD]=#tfdsfu!3\r\n", {"", "", "", "", "secret 2", false}},
        LoadCase{"EightBitBytesComeBackUnchanged", "[POPSERVER]=#p\xf6p\r\n[ISPPASSWORD]=#qb\xe0\r\n",
                 {"", "p\xf6p", "", "", "pa\xdf", false}},
        LoadCase{"ValueLongerThanALineEditTakes", "[POPSERVER]=#" + kLongHost + "\r\n",
                 {"", kLongHost, "", "", "", false}}),
    [](const testing::TestParamInfo<LoadCase>& row) { return row.param.name; });

TEST_F(SetupFormTest, UpperCaseFileNameIsTheSettingsFile)
{
    PutFile("PVSETUP.INI", "[FROMEMAIL]=#me@example.org\r\n");
    ShowSetup();
    EXPECT_EQ(f_setup->GetFromEmail(), "me@example.org");
    Click("b_save");
    // 29 bytes are the first line in full: 13 for the key with "=#", 14 for the address and 2 for
    // the line end.
    EXPECT_EQ(FileBytes("PVSETUP.INI").substr(0, 29), "[FROMEMAIL]=#me@example.org\r\n");
    // A save under the lower-case name would leave two settings files side by side on a file
    // system that tells letter case apart.
    EXPECT_FALSE(std::filesystem::exists(Folder() / "pvsetup.ini"));
}

TEST_F(SetupFormTest, SaveWritesSixLinesKeepsTheBackupAndThePasswordInTheKeyring)
{
    KeepPassword("old");
    const std::string before = "[FROMEMAIL]=#old@example.org\r\n[ISPPASSWORD]=#\r\n";
    PutFile("pvsetup.ini", before);
    PutFile("pvsetup.bak", "older");
    ShowSetup();
    // The blanks at both ends have to reach the file and come back, and they must not cause a
    // warning.
    Retype("e_fromemail", QStringLiteral(" me@example.org "));
    Type("e_popserver", QStringLiteral("pop#1"));
    Type("e_smtpserver", QStringLiteral("relay7"));
    Type("e_ispusername", QStringLiteral("Jo"));
    // Typed key by key only in ASCII; the field takes the rest as pasted text.
    Find<QLineEdit>("e_isppassword")->setText(QStringLiteral("pä ss#"));
    Find<QCheckBox>("c_deletefromserver")->setChecked(true);

    Click("b_save");

    const std::string saved = "[FROMEMAIL]=# me@example.org \r\n[POPSERVER]=#pop#1\r\n[SMTPSERVER]=#relay7\r\n"
                              "[ISPUSERNAME]=#Jo\r\n[ISPPASSWORD]=#\r\n[DELETEFROMSERVER]=#Y\r\n";
    EXPECT_EQ(FileBytes("pvsetup.ini"), saved);
    // The backup is the file as it was just before this save, so the "older" content is gone.
    EXPECT_EQ(FileBytes("pvsetup.bak"), before);
    // The password line in the file is empty, so the keyring is where the typed password has to be
    // found.
    EXPECT_EQ(keyring::LookUp(kPasswordKey), "pä ss#");
    EXPECT_FALSE(f_setup->isVisible());
    EXPECT_THAT(errorBoxes, testing::IsEmpty());
    EXPECT_THAT(warningBoxes, testing::IsEmpty());

    Find<QCheckBox>("c_deletefromserver")->setChecked(false);
    // Saves again through the hidden window. The backup moves on by one save and now holds the
    // text of the first.
    f_setup->SaveSettings();
    EXPECT_EQ(FileBytes("pvsetup.bak"), saved);
    EXPECT_THAT(FileBytes("pvsetup.ini"), testing::EndsWith("[DELETEFROMSERVER]=#N\r\n"));

    // A new window gets the password from the keyring and the rest from the file.
    EXPECT_EQ(AccountOf(OpenSetup()), (Account{" me@example.org ", "pop#1", "relay7", "Jo", "pä ss#", false}));
}

TEST_F(SetupFormTest, EmptyPasswordLeavesAnEmptyKeyringEntry)
{
    KeepPassword("old");
    // There is no settings file yet, so the window starts with an empty password and does not pick
    // up "old". Saving then overwrites the entry.
    OpenSetup().SaveSettings();
    // The entry stays and holds an empty string. A removed entry would make LookUp return nothing,
    // and the comparison would fail.
    EXPECT_EQ(keyring::LookUp(kPasswordKey), "");
}

TEST_F(SetupFormTest, OlderShiftedPasswordMovesToTheKeyringAtTheNextSave)
{
    // An entry that disagrees with the file shows which one wins: the password in the file is
    // used, and the save replaces "stale".
    KeepPassword("stale");
    PutFile("pvsetup.ini", "[ISPUSERNAME]=#Jo\r\n[ISPPASSWORD]=#tfdsfu\r\n");
    ShowSetup();
    EXPECT_EQ(f_setup->GetIspPassword(), "secret");

    Click("b_save");

    // After the save the file no longer carries the password, so the new window below can have it
    // from the keyring alone.
    EXPECT_THAT(FileBytes("pvsetup.ini"), testing::HasSubstr("\r\n[ISPPASSWORD]=#\r\n"));
    EXPECT_EQ(keyring::LookUp(kPasswordKey), "secret");
    EXPECT_EQ(OpenSetup().GetIspPassword(), "secret");
}

// 70 E4 73 73 is "päss" in Latin-1; the server must get those bytes after a restart too.
TEST_F(SetupFormTest, EightBitPasswordComesBackUnchangedAfterSaveAndRestart)
{
    // Stored one higher per byte, so e5 stands for e4, which is not valid UTF-8 at this place.
    // Turning the password into text and back as UTF-8 would send c3 a4 in its stead.
    PutFile("pvsetup.ini", "[ISPPASSWORD]=#q\xe5tt\r\n");
    ShowSetup();
    ASSERT_EQ(f_setup->GetIspPassword(), "p\xe4ss");
    Click("b_save");
    EXPECT_THAT(FileBytes("pvsetup.ini"), testing::HasSubstr("\r\n[ISPPASSWORD]=#\r\n"));
    EXPECT_EQ(OpenSetup().GetIspPassword(), "p\xe4ss");
}

struct CancelCase {
    const char* name;
    // A plain function pointer, which the lambdas in the table can become because they capture
    // nothing. It gets the window as an argument since the window does not exist when the table is
    // built.
    void (*cancel)(QWidget& window);
};

class SetupFormCancelTest : public SetupFormTest, public testing::WithParamInterface<CancelCase> {};

// Escape does what "Cancel" does: the next send must not use settings never saved.
TEST_P(SetupFormCancelTest, ReadsTheFileBackAndKeepsWhatHasNoLineThere)
{
    // Has lines for the address and the delete flag but none for the SMTP server, so the test
    // covers both a field with a saved value and one without.
    const std::string file = "[FROMEMAIL]=#me@example.org\r\n[DELETEFROMSERVER]=#Y\r\n";
    PutFile("pvsetup.ini", file);
    ShowSetup();
    Type("e_fromemail", QStringLiteral(".typo"));
    Type("e_smtpserver", QStringLiteral("typed.example.org"));
    Find<QCheckBox>("c_deletefromserver")->setChecked(false);
    // Typed text shows through the accessors at once, before any save, which is why leaving the
    // window has to undo it.
    EXPECT_EQ(f_setup->GetFromEmail(), "me@example.org.typo");

    GetParam().cancel(*f_setup);

    EXPECT_FALSE(f_setup->isVisible());
    // The address and the flag come back from the file. The typed SMTP server stays, because no
    // line in the file sets that field.
    EXPECT_EQ(AccountOf(*f_setup), (Account{"me@example.org", "", "typed.example.org", "", "", true}));
    EXPECT_EQ(FileBytes("pvsetup.ini"), file);
}

INSTANTIATE_TEST_SUITE_P(
    , SetupFormCancelTest,
    testing::Values(CancelCase{"CancelButton",
                               [](QWidget& window) {
                                   QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("b_cancel")),
                                                     Qt::LeftButton);
                               }},
                    CancelCase{"EscapeInAField",
                               [](QWidget& window) {
                                   // The key goes to a field and not to the window, so this also
                                   // checks that the field lets Escape through.
                                   QTest::keyClick(window.findChild<QLineEdit*>(QStringLiteral("e_smtpserver")),
                                                   Qt::Key_Escape);
                               }}),
    [](const testing::TestParamInfo<CancelCase>& row) { return row.param.name; });

struct FirstStartCase {
    const char* name;
    std::optional<std::string> file; // nothing: no settings file
    bool empty;
};

class SetupFormFirstStartTest : public SetupFormTest, public testing::WithParamInterface<FirstStartCase> {};

TEST_P(SetupFormFirstStartTest, NewOrEmptyFileMeansAFirstStart)
{
    if (GetParam().file)
        PutFile("pvsetup.ini", *GetParam().file);
    // The window creates a missing file when it opens, and the answer must still be true then. One
    // empty line already counts as content, although it sets nothing.
    EXPECT_EQ(OpenSetup().SettingsFileEmpty(), GetParam().empty);
}

INSTANTIATE_TEST_SUITE_P(, SetupFormFirstStartTest,
                         testing::Values(FirstStartCase{"NoFile", std::nullopt, true},
                                         FirstStartCase{"EmptyFile", "", true},
                                         FirstStartCase{"OneEmptyLine", "\r\n", false},
                                         FirstStartCase{"SavedFile", "[FROMEMAIL]=#me@example.org\r\n", false}),
                         [](const testing::TestParamInfo<FirstStartCase>& row) { return row.param.name; });

// Doubtful values are pointed out in one warning, and saved as they are all the same.
TEST_F(SetupFormTest, SaveWarnsOfDoubtfulValuesAndSavesThemAnyway)
{
    ShowSetup();
    Type("e_fromemail", QStringLiteral("me.example.org"));
    Type("e_smtpserver", QStringLiteral("smtp .example.org"));
    Click("b_save");
    // ElementsAre with one matcher asks for exactly one box, so both complaints and the closing
    // sentence must be in the same text.
    ASSERT_THAT(warningBoxes, testing::ElementsAre(testing::AllOf(
                                  testing::HasSubstr("one \"@\" with text on both sides"),
                                  testing::HasSubstr("SMTP address \"smtp .example.org\" holds a blank"),
                                  testing::EndsWith("The settings are saved as they are."))));
    EXPECT_THAT(FileBytes("pvsetup.ini"), testing::StartsWith("[FROMEMAIL]=#me.example.org\r\n[POPSERVER]=#\r\n"
                                                              "[SMTPSERVER]=#smtp .example.org\r\n"));
    // The warning does not hold the window open; a failed save does.
    EXPECT_FALSE(f_setup->isVisible());
}

TEST_F(SetupFormTest, TitleBarCloseKeepsTheTypedValuesOutOfTheFile)
{
    PutFile("pvsetup.ini", "[FROMEMAIL]=#me@example.org\r\n");
    ShowSetup();
    Retype("e_fromemail", QStringLiteral("typed@example.org"));

    // Takes the same way as the close button of the title bar. Unlike Cancel it does not read the
    // file again, so the typed address is still what the other windows see.
    EXPECT_TRUE(f_setup->close());

    EXPECT_FALSE(f_setup->isVisible());
    EXPECT_EQ(f_setup->GetFromEmail(), "typed@example.org");
    EXPECT_EQ(FileBytes("pvsetup.ini"), "[FROMEMAIL]=#me@example.org\r\n");
    EXPECT_FALSE(std::filesystem::exists(Folder() / "pvsetup.bak"));
}

// Set as the interruption hook, it ends a save after the new file is written and before it takes
// the old one's place.
void InterruptBeforeTheMove()
{
    throw platform::Exception("interrupted");
}

struct FailedSaveCase {
    const char* name;
    // Gets the test's folder as an argument, because the folder is not known when the table is
    // built.
    void (*arrange)(const std::filesystem::path& folder);
    const char* error;
};

class SetupFormFailedSaveTest : public SetupFormTest, public testing::WithParamInterface<FailedSaveCase> {};

TEST_P(SetupFormFailedSaveTest, LeavesBothFilesWholeAndTheWindowOpen)
{
    KeepPassword("before");
    PutFile("pvsetup.ini", "[FROMEMAIL]=#me@example.org\r\n");
    PutFile("pvsetup.bak", "older");
    ShowSetup();
    Retype("e_fromemail", QStringLiteral("typed@example.org"));
    Type("e_isppassword", QStringLiteral("typed"));
    // Comes after the window has loaded its settings, so the obstacle meets the save and not the
    // load.
    GetParam().arrange(Folder());

    Click("b_save");

    EXPECT_THAT(errorBoxes, testing::ElementsAre(testing::HasSubstr(GetParam().error)));
    EXPECT_EQ(FileBytes("pvsetup.ini"), "[FROMEMAIL]=#me@example.org\r\n");
    EXPECT_EQ(FileBytes("pvsetup.bak"), "older");
    // Asks for a regular file and not for mere existence, because one case puts a folder under
    // this name and the folder may stay.
    EXPECT_FALSE(std::filesystem::is_regular_file(Folder() / "pvsetup.ini.new"));
    EXPECT_TRUE(f_setup->isVisible());
    EXPECT_EQ(f_setup->GetFromEmail(), "typed@example.org");
    // The password must not reach the keyring when the file could not be saved; otherwise a new
    // password would go with the old settings.
    EXPECT_EQ(keyring::LookUp(kPasswordKey), "before");
}

// The first case fails after the new file is written, so that file must be cleaned up. The second
// fails before, as a folder takes the name of the new file; the message still names "pvsetup.ini",
// the file the user knows.
INSTANTIATE_TEST_SUITE_P(
    , SetupFormFailedSaveTest,
    testing::Values(
        FailedSaveCase{"CutShortBetweenWritingAndMoving",
                       [](const std::filesystem::path&) { platform::SetReplaceInterruptionForTesting(InterruptBeforeTheMove); },
                       "interrupted"},
        FailedSaveCase{"NewFileCannotBeCreated",
                       [](const std::filesystem::path& folder) { std::filesystem::create_directory(folder / "pvsetup.ini.new"); },
                       "Cannot create \"pvsetup.ini\""}),
    [](const testing::TestParamInfo<FailedSaveCase>& row) { return row.param.name; });

TEST_F(SetupFormTest, KeyringUnavailableAtSaveSavesTheFileAndKeepsThePasswordForThisRun)
{
    KeepPassword("before");
    PutFile("pvsetup.ini", "[ISPPASSWORD]=#tfdsfu\r\n");
    ShowSetup();
    Retype("e_isppassword", QStringLiteral("typed"));
    {
        // Lives in a block of its own, because the LookUp further down needs the real bus address
        // back to reach the keyring.
        const keyring::ScopedBusAddress noBus(keyring::AddressOfNoBus());
        Click("b_save");
    }
    EXPECT_THAT(errorBoxes,
                testing::ElementsAre(testing::StartsWith("The password could not be kept in the keyring: ")));
    // The settings are saved although the keyring failed, and the password is not written into the
    // file in its place.
    EXPECT_EQ(FileBytes("pvsetup.ini"), "[FROMEMAIL]=#\r\n[POPSERVER]=#\r\n[SMTPSERVER]=#\r\n[ISPUSERNAME]=#\r\n"
                                        "[ISPPASSWORD]=#\r\n[DELETEFROMSERVER]=#N\r\n");
    // The replaced file survives as the backup, so the password in its older form is found there
    // and no longer in the settings file.
    EXPECT_EQ(FileBytes("pvsetup.bak"), "[ISPPASSWORD]=#tfdsfu\r\n");
    // The typed password stays in the window for this run, while the keyring still holds the
    // earlier one.
    EXPECT_EQ(f_setup->GetIspPassword(), "typed");
    EXPECT_EQ(keyring::LookUp(kPasswordKey), "before");
}

TEST_F(SetupFormTest, KeyringUnavailableAtLoadGivesAnEmptyPassword)
{
    KeepPassword("kept");
    PutFile("pvsetup.ini", "[ISPUSERNAME]=#Jo\r\n[ISPPASSWORD]=#\r\n");
    // Must be in place before the window is built, since the keyring is read while loading.
    const keyring::ScopedBusAddress noBus(keyring::AddressOfNoBus());
    EXPECT_EQ(AccountOf(OpenSetup()), (Account{"", "", "", "Jo", "", false}));
    // At load an unreachable keyring is passed over without a message, unlike at save.
    EXPECT_THAT(errorBoxes, testing::IsEmpty());
}

// ---- the connection settings ----

// What the clients are given for their connections.
struct Connection {
    // The initial values are what a file without connection lines gives, so the tables and tests
    // below can name just the leading members that differ.
    TSecurity popSecurity = TSecurity::None;
    int popPort = 110;
    TSecurity smtpSecurity = TSecurity::None;
    int smtpPort = 25;
    bool smtpAuth = false;
    std::string popFingerprint{};
    std::string smtpFingerprint{};
    bool operator==(const Connection&) const = default;
};

void PrintTo(const Connection& c, std::ostream* out)
{
    *out << "{pop " << static_cast<int>(c.popSecurity) << " " << c.popPort << ", smtp "
         << static_cast<int>(c.smtpSecurity) << " " << c.smtpPort << " auth " << c.smtpAuth << ", pins \""
         << c.popFingerprint << "\" \"" << c.smtpFingerprint << "\"}";
}

Connection ConnectionOf(const Tf_setup& setup)
{
    // Filled by position, so the order must follow the members of Connection.
    return {setup.GetPopSecurity(), setup.GetPopPort(),        setup.GetSmtpSecurity(), setup.GetSmtpPort(),
            setup.GetSmtpAuth(),    setup.GetPopFingerprint(), setup.GetSmtpFingerprint()};
}

// Exactly the text a save writes for these values. It can therefore serve as the file to load and
// as the expected start of the saved file, compared byte for byte.
const std::string kSixDefaultLines = "[FROMEMAIL]=#me@example.org\r\n[POPSERVER]=#pop\r\n[SMTPSERVER]=#smtp\r\n"
                                     "[ISPUSERNAME]=#jo\r\n[ISPPASSWORD]=#\r\n[DELETEFROMSERVER]=#N\r\n";
// 64 hex digits, 2 + 2 + 60, with the two colons not counted, which makes it a value the reader
// accepts as a fingerprint.
const std::string kPin = "AB:CD:" + std::string(60, '1');

class SetupConnectionTest : public SetupFormTest {
protected:
    // Picks an entry by its text. Setting the index sends the same change signal as a choice made
    // by the user, and the port field relies on that to follow.
    void Choose(const char* choice, const char* text) const
    {
        auto* box = Find<QComboBox>(choice);
        box->setCurrentIndex(box->findText(QLatin1String(text)));
    }
    QString Port(const char* field) const { return Find<QLineEdit>(field)->text(); }
};

TEST_F(SetupConnectionTest, ControlsWithTheirChoicesAndTooltips)
{
    ShowSetup();
    for (const char* name : {"cb_popsecurity", "cb_smtpsecurity"}) {
        const auto* box = Find<QComboBox>(name);
        ASSERT_EQ(box->count(), 3) << name;
        EXPECT_EQ(box->itemText(0), QStringLiteral("None"));
        EXPECT_EQ(box->itemText(1), QStringLiteral("TLS"));
        EXPECT_EQ(box->itemText(2), QStringLiteral("STARTTLS"));
        EXPECT_EQ(box->currentIndex(), 0) << name;
    }
    EXPECT_EQ(Find<QCheckBox>("c_smtpauth")->text(), QStringLiteral("Server requires login"));
    // Looked up as plain widgets because the names belong to combo boxes, line edits and a check
    // box.
    for (const char* name : {"cb_popsecurity", "e_popport", "cb_smtpsecurity", "e_smtpport", "c_smtpauth"})
        EXPECT_FALSE(Find<QWidget>(name)->toolTip().isEmpty()) << name;
    EXPECT_EQ(Port("e_popport"), QStringLiteral("110"));
    EXPECT_EQ(Port("e_smtpport"), QStringLiteral("25"));
}

// The new controls sit in a column of their own: the Part's are where and as large as
// they are without it.
TEST_F(SetupConnectionTest, ThePartsControlsNeitherMoveNorResize)
{
    Tf_setup& setup = ShowSetup();
    const char* const partControls[] = {"Label8",    "e_fromemail",   "e_popserver",        "e_smtpserver",
                                        "e_ispusername", "e_isppassword", "c_deletefromserver", "b_save",
                                        "b_cancel"};
    std::vector<QRect> with;
    for (const char* name : partControls) {
        const auto* control = Find<QWidget>(name);
        // Turned into window coordinates, since a control's own position counts from its direct
        // parent and could stay the same while that parent moves.
        with.push_back(QRect(control->mapTo(&setup, QPoint(0, 0)), control->size()));
    }
    auto* group = setup.findChild<QGroupBox*>();
    ASSERT_NE(group, nullptr);
    // With the group hidden the layout gives it no room, and adjustSize shrinks the window to what
    // is left. Any control that had been moved or stretched by the extra column would now differ
    // from the position noted before.
    group->hide();
    setup.adjustSize();
    for (size_t i = 0; i < std::size(partControls); ++i) {
        const auto* control = Find<QWidget>(partControls[i]);
        EXPECT_EQ(QRect(control->mapTo(&setup, QPoint(0, 0)), control->size()), with[i]) << partControls[i];
        // A hidden widget keeps the geometry it had last, so this still compares with the place
        // where the column was shown.
        EXPECT_LE(with[i].right(), group->geometry().left()) << partControls[i];
    }
}

TEST_F(SetupConnectionTest, ThePortFollowsTheChoiceUntilOneIsTyped)
{
    Tf_setup& setup = ShowSetup();
    // Opens with 110 for None; TLS moves the field to 995 and STARTTLS back to 110. SMTP goes from
    // 25 to 465 and then to 587.
    Choose("cb_popsecurity", "TLS");
    EXPECT_EQ(Port("e_popport"), QStringLiteral("995"));
    Choose("cb_popsecurity", "STARTTLS");
    EXPECT_EQ(Port("e_popport"), QStringLiteral("110"));
    Choose("cb_smtpsecurity", "TLS");
    EXPECT_EQ(Port("e_smtpport"), QStringLiteral("465"));
    Choose("cb_smtpsecurity", "STARTTLS");
    EXPECT_EQ(Port("e_smtpport"), QStringLiteral("587"));

    // 2525 is no choice's default, so it counts as typed and the next choice must leave it alone.
    Retype("e_smtpport", QStringLiteral("2525"));
    Choose("cb_smtpsecurity", "TLS");
    EXPECT_EQ(Port("e_smtpport"), QStringLiteral("2525"));
    EXPECT_EQ(setup.GetSmtpPort(), 2525);
    // A field left empty stands for the choice's own port.
    Find<QLineEdit>("e_popport")->clear();
    EXPECT_EQ(setup.GetPopPort(), 110);
    // Digits only; a number that is no port stands for the choice's port as well.
    Type("e_popport", QStringLiteral("x70000"));
    // The field refuses the "x" but keeps 70000 on show. The accessor finds it above 65535 and
    // answers with 110, the port of the STARTTLS chosen earlier.
    EXPECT_EQ(Port("e_popport"), QStringLiteral("70000"));
    EXPECT_EQ(setup.GetPopPort(), 110);
}

TEST_F(SetupConnectionTest, DefaultsSaveTheSixLinesAlone)
{
    PutFile("pvsetup.ini", kSixDefaultLines);
    ShowSetup();
    // Moves the port to 465 and back to 25. If it stayed at 465, the save would add a port line
    // and the file would no longer be the six lines.
    Choose("cb_smtpsecurity", "TLS");
    Choose("cb_smtpsecurity", "None");
    Click("b_save");
    EXPECT_EQ(FileBytes("pvsetup.ini"), kSixDefaultLines);
}

TEST_F(SetupConnectionTest, SaveWritesWhatDiffersFromTheDefaultsAfterTheSixLines)
{
    // The test never touches the fingerprint, so it has to be carried from the loaded file through
    // to the saved one.
    PutFile("pvsetup.ini", kSixDefaultLines + "[SMTPFINGERPRINT]=#" + kPin + "\r\n");
    ShowSetup();
    Choose("cb_popsecurity", "TLS");
    Choose("cb_smtpsecurity", "STARTTLS");
    Retype("e_smtpport", QStringLiteral("2587"));
    Find<QCheckBox>("c_smtpauth")->setChecked(true);

    Click("b_save");

    // No POP port line is expected, as 995 is the default for TLS, while 2587 differs from the 587
    // of STARTTLS and is written.
    EXPECT_EQ(FileBytes("pvsetup.ini"), kSixDefaultLines + "[POPSECURITY]=#TLS\r\n[SMTPSECURITY]=#STARTTLS\r\n"
                                                           "[SMTPPORT]=#2587\r\n[SMTPAUTH]=#Y\r\n"
                                                           "[SMTPFINGERPRINT]=#" + kPin + "\r\n");
    // The new window has to work out 995 from the security line, because the file does not name
    // that port.
    EXPECT_EQ(ConnectionOf(OpenSetup()),
              (Connection{TSecurity::Tls, 995, TSecurity::StartTls, 2587, true, "", kPin}));
}

struct ConnectionLoadCase {
    const char* name;
    std::string lines;
    Connection loaded;
};

class SetupConnectionLoadTest : public SetupConnectionTest, public testing::WithParamInterface<ConnectionLoadCase> {};

TEST_P(SetupConnectionLoadTest, LinesSetTheConnection)
{
    PutFile("pvsetup.ini", kSixDefaultLines + GetParam().lines);
    EXPECT_EQ(ConnectionOf(OpenSetup()), GetParam().loaded);
}

// A port in the file holds even when its security line comes later: 2465 is not replaced by the
// 465 of TLS. Unknown values fall back one by one: "SSL" to None, 99999 and "25x" to the default
// ports, "yes" to no login because just "Y" ticks, and "ABCD" to no fingerprint because four
// digits are too few.
INSTANTIATE_TEST_SUITE_P(
    , SetupConnectionLoadTest,
    testing::Values(
        ConnectionLoadCase{"OlderFileGivesTheDefaults", "", {}},
        ConnectionLoadCase{"SecurityWithItsPorts", "[POPSECURITY]=#STARTTLS\r\n[SMTPSECURITY]=#TLS\r\n",
                           {TSecurity::StartTls, 110, TSecurity::Tls, 465}},
        ConnectionLoadCase{"AnyLetterCase", "[popsecurity]=#tls\r\n[SmtpSecurity]=#StartTls\r\n",
                           {TSecurity::Tls, 995, TSecurity::StartTls, 587}},
        ConnectionLoadCase{"PortBeforeItsSecurityStays", "[SMTPPORT]=#2465\r\n[SMTPSECURITY]=#TLS\r\n",
                           {TSecurity::None, 110, TSecurity::Tls, 2465}},
        ConnectionLoadCase{"UnknownValuesAreTheDefaults",
                           "[POPSECURITY]=#SSL\r\n[POPPORT]=#99999\r\n[SMTPPORT]=#25x\r\n[SMTPAUTH]=#yes\r\n"
                           "[POPFINGERPRINT]=#ABCD\r\n",
                           {}},
        ConnectionLoadCase{"LoginAndPins",
                           "[SMTPAUTH]=#Y\r\n[POPFINGERPRINT]=#" + kPin + "\r\n[SMTPFINGERPRINT]=#" +
                               std::string(64, 'f') + "\r\n",
                           {TSecurity::None, 110, TSecurity::None, 25, true, kPin, std::string(64, 'f')}}),
    [](const testing::TestParamInfo<ConnectionLoadCase>& row) { return row.param.name; });

// The file holds the connection lines only when they differ from the defaults, so
// Cancel with a file that has none of them brings the defaults back.
TEST_F(SetupConnectionTest, CancelBringsTheSavedConnectionBack)
{
    PutFile("pvsetup.ini", kSixDefaultLines + "[POPSECURITY]=#TLS\r\n");
    ShowSetup();
    Choose("cb_popsecurity", "STARTTLS");
    Choose("cb_smtpsecurity", "TLS");
    Find<QCheckBox>("c_smtpauth")->setChecked(true);
    Click("b_cancel");
    // POP returns to TLS and 995 through its line in the file. SMTP and the login have no line and
    // return to None, 25 and off, whereas an account field without a line keeps what was typed.
    EXPECT_EQ(ConnectionOf(*f_setup), (Connection{TSecurity::Tls, 995}));
}

TEST_F(SetupConnectionTest, LoginWithoutSecurityIsPointedOutAtSave)
{
    PutFile("pvsetup.ini", kSixDefaultLines);
    ShowSetup();
    // The security for SMTP is still None here, and that together with the login is what the
    // warning is about. The address and server names in the file are in order, so no other
    // complaint is mixed in.
    Find<QCheckBox>("c_smtpauth")->setChecked(true);
    Click("b_save");
    EXPECT_THAT(warningBoxes, testing::ElementsAre(testing::HasSubstr("Server requires login")));
    // The setting is saved as chosen in spite of the warning, as with the doubtful account values.
    EXPECT_THAT(FileBytes("pvsetup.ini"), testing::EndsWith("[SMTPAUTH]=#Y\r\n"));
}

} // namespace
