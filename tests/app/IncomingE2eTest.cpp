// Fetching mail the way a user does, end to end: the whole program in a working folder,
// a real Dovecot (on 127.0.0.1 port 110 in clear, or with TLS on mail.postvane.test:
// POP3S on 995 and STLS on 110) with a mailbox that a real mailer built (plain
// 8-bit text with dot lines, two attachments of which one is 5 MB, a single-part base64
// body, a uuencoded file, names in RFC 2231 and RFC 2047). "Incoming Mail", "Check Mail
// Now", the rows, showing, replying, the attachment folder, deleting; the stored
// attachments are compared byte for byte with what the mailer attached.
#include "app/VelmoraFarreach.h"
#include "app/VelmoraPostvane.h"
#include "compose/emailcomposeform.h"
#include "incomingmail/incomingmailform.h"
#include "platform/AnimatedPicture.h"
#include "platform/ClickableLabel.h"
#include "platform/Clock.h"
#include "platform/Fields.h"
#include "settings/setupform.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/StoreCheck.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/UrlRecorder.h"
#include "tests/support/WorkingFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <memory>

namespace fs = std::filesystem;

namespace {

// The first `width` characters of a UTF-8 text, blanks filling up to them.
std::string Padded(const std::string& text, qsizetype width)
{
    return QString::fromStdString(text).leftJustified(width, QLatin1Char(' '), true).toStdString();
}

std::string Joined(const std::vector<std::string>& lines, const std::string& separator)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i > 0 ? separator : "") + lines[i];
    return text;
}

// How the account reaches its mailbox.
struct FetchSecurity {
    const char* name;
    const char* choice; // the setup window's Pop security; "None" in clear
};

void PrintTo(const FetchSecurity& row, std::ostream* out)
{
    *out << row.name;
}

class IncomingE2eTest : public WorkingFolderTest, public testing::WithParamInterface<FetchSecurity> {
protected:
    IncomingE2eTest() : server_(DovecotServer::kPort, Tls()), built_(server_.Fill(EveryMessageKind()))
    {
        platform::SetRegionalForTesting(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }

    bool Plain() const { return std::string(GetParam().choice) == "None"; }
    std::optional<DovecotTls> Tls() const
    {
        if (Plain())
            return std::nullopt;
        return DovecotTls{.address = "127.0.0.2", .certificate = MailServerCertificate().certificate,
                          .key = MailServerCertificate().key, .tlsPort = 995};
    }

    // Starts the program, enters the account in the setup window's fields (which every
    // window reads through its accessors) and opens the incoming mail window with the
    // main window's "Incoming Mail". The port follows the security choice.
    void StartAndOpenIncomingMail(bool deleteOnRead)
    {
        windows_ = std::make_unique<TWindowSet>();
        f_postvane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f_postvane));
        auto* security = Find<QComboBox>(f_setup, "cb_popsecurity");
        security->setCurrentIndex(security->findText(QLatin1String(GetParam().choice)));
        Find<QLineEdit>(f_setup, "e_popserver")
            ->setText(Plain() ? QStringLiteral("127.0.0.1") : QStringLiteral("mail.postvane.test"));
        Find<QLineEdit>(f_setup, "e_ispusername")->setText(QLatin1String(DovecotServer::kUser));
        Find<QLineEdit>(f_setup, "e_isppassword")->setText(QLatin1String(DovecotServer::kPassword));
        Find<QCheckBox>(f_setup, "c_deletefromserver")->setChecked(deleteOnRead);
        QTest::mouseClick(Find<QPushButton>(f_postvane, "b_checkmail"), Qt::LeftButton);
        ASSERT_TRUE(f_incoming->isVisible());
    }
    // "Check Mail Now": the check runs inside the click.
    void CheckMailNow() const
    {
        Click("b_check");
        EXPECT_TRUE(server_.WaitUntilSessionsEnded()) << server_.Log();
        EXPECT_TRUE(errorBoxes.empty()) << errorBoxes.front();
    }

    template <typename Control>
    static Control* Find(QWidget* window, const std::string& name)
    {
        auto* control = window->findChild<Control*>(QString::fromStdString(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    template <typename Control>
    static Control* Incoming(const std::string& name)
    {
        return Find<Control>(f_incoming, name);
    }
    static void Click(const std::string& name) { QTest::mouseClick(Incoming<QWidget>(name), Qt::LeftButton); }
    static std::string Caption(const char* label) { return Incoming<QLabel>(label)->text().toStdString(); }
    fs::path Store() const { return Folder() / "Incoming"; } // made so by the main window

    // The row of built message i (0-based; dated a day apart from 1 March 2024 09:30):
    // sender and subject as a reader shows them.
    std::string ExpectedRow(size_t i) const
    {
        const std::string day = (i < 9 ? "0" : "") + std::to_string(i + 1);
        return Padded(" " + built_[i].shownFrom, 31) + " " + "(" + day + "/03/24 09:30)" + " "
            + Padded(" " + built_[i].shownSubject, 43);
    }
    // The page starts at list entry `start`: the messages oldest first, then empty rows.
    void ExpectPageFrom(int start) const
    {
        EXPECT_EQ(f_incoming->PageStart(), start);
        for (int r = 1; r <= Tf_incoming::kRows; ++r) {
            const auto shown = static_cast<size_t>(start + r - 2);
            const bool used = shown < built_.size();
            auto* m = Incoming<QPushButton>("m" + std::to_string(r));
            EXPECT_EQ(m->isEnabled(), used) << "row " << r;
            EXPECT_EQ(m->text().toStdString(), used ? ExpectedRow(shown) : "") << "row " << r;
            EXPECT_EQ(Incoming<TClickableLabel>("a" + std::to_string(r))->isEnabled(),
                      used && !built_[shown].attachments.empty())
                << "row " << r;
        }
    }
    // Every message whole in the store, once, with its attachments byte for byte.
    void ExpectEveryMessageStored() const
    {
        const StoreContent content = ReadStore(Store(), built_);
        for (const std::string& fault : content.faults)
            ADD_FAILURE() << fault;
        for (const BuiltMessage& message : built_)
            EXPECT_EQ(content.stored.count(message.subject) ? content.stored.at(message.subject) : 0, 1)
                << message.subject;
    }

    DovecotServer server_;
    const std::vector<BuiltMessage> built_;
    UrlRecorder urls_;
    std::unique_ptr<TWindowSet> windows_;
};

} // namespace

TEST_P(IncomingE2eTest, KeepingMailOnTheServerTheUserReadsRepliesOpensAndDeletes)
{
    StartAndOpenIncomingMail(false);
    EXPECT_EQ(Caption("l_deleteonread"), "Delete on Read: NO");
    CheckMailNow();
    EXPECT_EQ(Caption("l_total"), "Total messages " + std::to_string(built_.size()));
    EXPECT_FALSE(Incoming<QLabel>("l_message")->isVisible());
    ExpectPageFrom(1);
    ExpectEveryMessageStored();
    EXPECT_EQ(server_.SubjectsOnServer().size(), built_.size()) << "delete-on-read is off";
    ASSERT_TRUE(f_incoming->HasNewMail());
    f_postvane->Timer1Timer(); // the main window's 40-second poll
    EXPECT_TRUE(Find<TAnimatedPicture>(f_postvane, "g_newmail")->Animating());

    // The plain message: 8-bit text, lines that began with a dot on the wire as here.
    const BuiltMessage& plain = built_[0];
    Click("m1");
    EXPECT_EQ(Incoming<QPlainTextEdit>("m_message")->toPlainText(), QString::fromLatin1(Joined(plain.text, "\n")));
    EXPECT_FALSE(f_incoming->HasNewMail());

    bool replied = false;
    QTimer::singleShot(0, f_compose, [&] {
        replied = f_compose->isVisible();
        EXPECT_EQ(platform::FieldBytes(*Find<QLineEdit>(f_compose, "e_address")), " " + plain.from);
        EXPECT_EQ(platform::FieldBytes(*Find<QLineEdit>(f_compose, "e_subject")), " " + plain.subject);
        const QString quoted = Find<QTextEdit>(f_compose, "m_message")->toPlainText();
        EXPECT_TRUE(quoted.endsWith(QString::fromLatin1(Joined(plain.text, "\n")))) << quoted.toStdString();
        QTest::mouseClick(Find<QPushButton>(f_compose, "b_cancel"), Qt::LeftButton);
    });
    Click("br1");
    EXPECT_TRUE(replied);
    EXPECT_EQ(FileBytes("tmptxt"), QString::fromLatin1(Joined(plain.text, "\r\n") + "\r\n").toStdString())
        << "the reply's text as shown, in UTF-8";

    // The multipart message's attachment folder goes to the file manager.
    Click("a2");
    ASSERT_FALSE(urls_.opened.empty());
    const fs::path opened = urls_.opened.back().toLocalFile().toStdString();
    EXPECT_TRUE(fs::exists(opened / built_[1].attachments[1].name)) << opened;
    EXPECT_TRUE(fs::equivalent(opened, Store() / (f_incoming->Store().Entry(2).filename + ".attach")));

    CheckMailNow();
    EXPECT_FALSE(f_incoming->HasNewMail()) << "a second check finds nothing new";
    ExpectPageFrom(static_cast<int>(built_.size())); // the page starts at the last message before the check
    ExpectEveryMessageStored();

    Click("g_up"); // back to the first page, one message at a time
    for (size_t clicks = 2; clicks < built_.size(); ++clicks)
        Click("g_up");
    ExpectPageFrom(1);

    const std::string firstFile = f_incoming->Store().Entry(1).filename;
    Click("bd1");
    EXPECT_FALSE(fs::exists(Store() / firstFile));
    EXPECT_EQ(Caption("l_total"), "Total messages " + std::to_string(built_.size() - 1));
    EXPECT_EQ(Incoming<QPushButton>("m1")->text().toStdString(), ExpectedRow(1));
    EXPECT_FALSE(Incoming<QPushButton>("m" + std::to_string(built_.size()))->isEnabled());
    EXPECT_EQ(server_.SubjectsOnServer().size(), built_.size()) << "deleting here leaves the server alone";
}

TEST_P(IncomingE2eTest, DeleteOnReadEmptiesTheServerAndKeepsEveryMessageWhole)
{
    StartAndOpenIncomingMail(true);
    EXPECT_EQ(Caption("l_deleteonread"), "Delete on Read: YES");
    CheckMailNow();
    EXPECT_TRUE(server_.SubjectsOnServer().empty()) << server_.Log();
    ExpectPageFrom(1);
    ExpectEveryMessageStored();

    CheckMailNow();
    EXPECT_FALSE(f_incoming->HasNewMail());
    ExpectPageFrom(static_cast<int>(built_.size()));
    ExpectEveryMessageStored();
}

INSTANTIATE_TEST_SUITE_P(Security, IncomingE2eTest,
                         testing::Values(FetchSecurity{"PlainOnPort110", "None"}, FetchSecurity{"Pop3s", "TLS"},
                                         FetchSecurity{"Stls", "STARTTLS"}),
                         [](const testing::TestParamInfo<FetchSecurity>& row) { return std::string(row.param.name); });
