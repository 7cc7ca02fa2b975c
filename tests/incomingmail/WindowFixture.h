#pragma once
// The incoming mail window among the windows it works with (the setup window whose
// accessors it reads, the compose window it replies through), over a store folder
// filled by hand, in a fresh working folder.
#include "compose/emailcomposeform.h"
#include "incomingmail/MessageDate.h"
#include "incomingmail/incomingmailform.h"
#include "platform/AnimatedPicture.h"
#include "platform/ClickableLabel.h"
#include "platform/Clock.h"
#include "settings/setupform.h"
#include "tests/support/WorkingFolder.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class WindowFixture : public WorkingFolderTest {
protected:
    WindowFixture() : setup_(std::make_unique<Tf_setup>()), compose_(std::make_unique<Tf_compose>())
    {
        f_setup = setup_.get();
        f_compose = compose_.get();
        platform::SetRegionalForTesting(QLocale(QLocale::English, QLocale::UnitedKingdom));
        std::filesystem::create_directory(Folder() / "incoming");
    }
    ~WindowFixture() override
    {
        f_incoming = nullptr;
        f_compose = nullptr;
        f_setup = nullptr;
    }

    // Creating the window lists the store and fills its first page.
    void OpenWindow()
    {
        incoming_ = std::make_unique<Tf_incoming>();
        f_incoming = incoming_.get();
    }

    struct StoredMessage {
        QDateTime date{QDate(2001, 3, 5), QTime(14, 27)};
        std::string from = " Ann <ann@example.com>";
        std::string subject = " Hello";
        std::string size = "1234";
        std::vector<std::string> body{"Line one", "Line two"};
        std::vector<std::string> attachments; // file names
    };
    // Writes incoming/<n>.dat (and its attachment folder) as a check would have.
    void PutMessage(int n, const StoredMessage& message) const
    {
        std::string bytes = incomingmail::DateLine(incomingmail::DateTimeOf(message.date)) + "\r\n" + message.from
            + "\r\n" + message.subject + "\r\n" + message.size + "\r\n";
        for (const std::string& line : message.body)
            bytes += line + "\r\n";
        const std::string name = "incoming/" + std::to_string(n) + ".dat";
        PutFile(name, bytes);
        if (!message.attachments.empty())
            std::filesystem::create_directory(Folder() / (name + ".attach"));
        for (const std::string& file : message.attachments)
            PutFile(name + ".attach/" + file, "attached " + file);
    }
    // Messages 1 to count, a day apart, subjects " Message 1" ...
    void PutMessages(int count) const
    {
        for (int n = 1; n <= count; ++n) {
            StoredMessage message;
            message.date = QDateTime(QDate(2001, 3, 1).addDays(n), QTime(10, 0));
            message.subject = " Message " + std::to_string(n);
            message.body = {"Body of message " + std::to_string(n)};
            PutMessage(n, message);
        }
    }

    // The mailbox account as the user types it into the setup window, on 127.0.0.1.
    void EnterPopAccount(const char* user, const char* password) const
    {
        Find<QLineEdit>(setup_.get(), "e_popserver")->setText(QStringLiteral("127.0.0.1"));
        Find<QLineEdit>(setup_.get(), "e_ispusername")->setText(QString::fromLatin1(user));
        Find<QLineEdit>(setup_.get(), "e_isppassword")->setText(QString::fromLatin1(password));
    }
    // The POP3 port typed into the setup window, for a server off port 110.
    void EnterPopPort(uint16_t port) const
    {
        Find<QLineEdit>(setup_.get(), "e_popport")->setText(QString::number(port));
    }

    template <typename Control>
    Control* Find(QWidget* window, const std::string& name) const
    {
        auto* control = window->findChild<Control*>(QString::fromStdString(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    template <typename Control>
    Control* Incoming(const std::string& name) const
    {
        return Find<Control>(incoming_.get(), name);
    }
    QPushButton* RowButton(const char* kind, int r) const { return Incoming<QPushButton>(kind + std::to_string(r)); }
    std::string RowCaption(int r) const { return RowButton("m", r)->text().toStdString(); }
    std::string Caption(const char* label) const { return Incoming<QLabel>(label)->text().toStdString(); }
    std::string Shown() const { return Incoming<QPlainTextEdit>("m_message")->toPlainText().toStdString(); }
    void Click(const std::string& name) const { QTest::mouseClick(Incoming<QWidget>(name), Qt::LeftButton); }
    void ClickRow(const char* kind, int r) const { Click(kind + std::to_string(r)); }

    // The subjects the rows show, "" for an empty row; and whether each row's four
    // controls are enabled (the attachment label aside).
    std::vector<std::string> RowSubjects() const
    {
        std::vector<std::string> subjects;
        for (int r = 1; r <= Tf_incoming::kRows; ++r) {
            const std::string caption = RowCaption(r);
            std::string subject = caption.size() > 49 ? caption.substr(49) : "";
            subject.erase(subject.find_last_not_of(' ') + 1);
            subjects.push_back(subject);
        }
        return subjects;
    }
    void ExpectRowsEnabledUpTo(int rows) const
    {
        for (int r = 1; r <= Tf_incoming::kRows; ++r) {
            const bool enabled = r <= rows;
            EXPECT_EQ(RowButton("m", r)->isEnabled(), enabled) << "m" << r;
            EXPECT_EQ(RowButton("bd", r)->isEnabled(), enabled) << "bd" << r;
            EXPECT_EQ(RowButton("br", r)->isEnabled(), enabled) << "br" << r;
            if (!enabled) {
                EXPECT_FALSE(Incoming<QLabel>("a" + std::to_string(r))->isEnabled()) << "a" << r;
                EXPECT_EQ(RowCaption(r), "") << "m" << r;
            }
        }
    }

    std::unique_ptr<Tf_setup> setup_;
    std::unique_ptr<Tf_compose> compose_;
    std::unique_ptr<Tf_incoming> incoming_;
};
