/*
 * Builds the windows that take part in writing a mail and gives tests short ways to operate and
 * read them. The windows find each other through global pointers, which the fixture sets when all
 * of them exist and clears before they are destroyed. A function that returns a path fixed by the
 * test stands in for the file dialog, so choosing an attachment opens nothing modal. A test sets
 * the account and the recipient first and then clicks, since a send reads the fields as they stand
 * at that moment.
 */
#pragma once
// The compose window among the real windows it works with: the setup window (whose
// fields the sends read), the address book and the entry editor, in a fresh working
// folder.
#include "addressbook/emaileditform.h"
#include "addressbook/emailform.h"
#include "compose/emailcomposeform.h"
#include "platform/AnimatedPicture.h"
#include "settings/setupform.h"
#include "tests/support/WorkingFolder.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <memory>
#include <string>
#include <vector>

class ComposeFixture : public WorkingFolderTest {
protected:
    ComposeFixture()
        : setup_(std::make_unique<Tf_setup>()), compose_(std::make_unique<Tf_compose>()),
          editor_(std::make_unique<Tf_eaedit>()), email_(std::make_unique<Tf_email>())
    {
        f_setup = setup_.get();
        f_compose = compose_.get();
        f_eaedit = editor_.get();
        f_email = email_.get();
        // Answers at once with the path stored last, which is empty until a test chooses one, and
        // notes the folder in which the dialog would have started.
        compose_->OpenDialog1 = [this](QWidget*, const std::string& startFolder) {
            dialogStartFolders_.push_back(startFolder);
            return chosenFile_;
        };
    }
    ~ComposeFixture() override
    {
        // The body of a destructor runs before the members are destroyed, so no window is left to
        // meet a global that points to one already gone.
        f_email = nullptr;
        f_eaedit = nullptr;
        f_compose = nullptr;
        f_setup = nullptr;
    }

    // Reports a missing control by name but returns null, which the callers here use without a
    // further test.
    template <typename Control>
    Control* Find(QWidget* window, const char* name) const
    {
        auto* control = window->findChild<Control*>(QLatin1String(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    template <typename Control>
    Control* Compose(const char* name) const
    {
        return Find<Control>(compose_.get(), name);
    }
    std::string Caption(const char* name) const { return Compose<QLabel>(name)->text().toStdString(); }
    std::string FieldText(const char* name) const { return Compose<QLineEdit>(name)->text().toStdString(); }
    std::string MessageText() const { return Compose<QTextEdit>("m_message")->toPlainText().toStdString(); }
    bool Animating() const { return Compose<TAnimatedPicture>("g_sendmail")->Animating(); }

    // Returns when the handler is done. For b_send that is the end of the whole send, so results
    // can be read on the next line.
    void Click(const char* name) const { QTest::mouseClick(Compose<QWidget>(name), Qt::LeftButton); }
    void ChooseAttachment(const char* label, const std::string& path)
    {
        // Stored before the click, because the click runs the dialog function that returns it.
        chosenFile_ = path;
        Click(label);
    }
    // The account as the user types it into the setup window.
    void SetAccount(const std::string& smtpServer, const std::string& fromEmail, const std::string& userName)
    {
        Find<QLineEdit>(setup_.get(), "e_smtpserver")->setText(QString::fromStdString(smtpServer));
        Find<QLineEdit>(setup_.get(), "e_fromemail")->setText(QString::fromStdString(fromEmail));
        Find<QLineEdit>(setup_.get(), "e_ispusername")->setText(QString::fromStdString(userName));
    }
    // Return goes between the lines and not after the last: {"a", "b"} is typed as a, Return, b.
    void TypeMessage(const std::vector<std::string>& lines) const
    {
        auto* field = Compose<QTextEdit>("m_message");
        field->clear();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClicks(field, QString::fromStdString(lines[i]));
        }
    }

    std::unique_ptr<Tf_setup> setup_;
    std::unique_ptr<Tf_compose> compose_;
    std::unique_ptr<Tf_eaedit> editor_;
    std::unique_ptr<Tf_email> email_;
    std::string chosenFile_;
    std::vector<std::string> dialogStartFolders_; // one per run of the file dialog
};
