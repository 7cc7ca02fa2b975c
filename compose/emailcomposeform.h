#pragma once
// The compose window: one recipient, a subject, a plain-text message and up to two
// attached files, sent through the SMTP server of the settings with a fixed signature.
// Shown non-modally from the address book and modally to answer a stored message.
#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class TAnimatedPicture;
class TClickableLabel;
class TMessageField;
class TSmtpClient;

class Tf_compose : public QDialog {
    Q_OBJECT
public:
    explicit Tf_compose(QWidget* parent = nullptr);
    ~Tf_compose() override;

    // Puts the address into the recipient field, replacing what was there.
    void SetRecipient(const std::string& address);
    // Subject into the subject field; the message becomes the lines of the named text
    // file under a first line of 43 equals signs.
    void LoadReplyText(const std::string& fileName, const std::string& subject);

    // The file-open dialog, opened in startFolder: returns the chosen full path, or ""
    // when cancelled. Tests replace it.
    using TOpenDialog = std::function<std::string(QWidget* parent, const std::string& startFolder)>;
    TOpenDialog OpenDialog1;

    // The message lines as the field shows them: with word wrap, every visual line.
    std::vector<std::string> MessageLines() const;
    // What SEND puts into the SMTP client from the fields and the settings.
    void FillPostMessage();
    bool Sending() const { return sending_; }
    TSmtpClient& SmtpClient() { return *SmtpClient1; }

    void b_sendClick();
    void b_cancelClick();
    void Button1Click();
    void l_attach1Click();
    void l_attach2Click();
    void b_unattach1Click();
    void b_unattach2Click();

private:
    void BuildControls();
    void ConnectHandlers();
    std::string DialogStartFolder() const;
    void ChooseAttachment(QLabel* label, QPushButton* unattach);
    void Unattach(QLabel* label, QPushButton* unattach, const QString& none);
    void StartProgress();
    void ShowProgress();
    // The outcome in the result label; why it failed in the line under it and in
    // the label's tooltip.
    void ShowResult(const QString& result, const std::string& reason);
    void Transmit();

    QLabel* Label3;
    QLineEdit* e_address;
    QLabel* Label1;
    QLineEdit* e_subject;
    QLabel* Label2;
    TMessageField* m_message;
    TClickableLabel* l_attach1;
    TClickableLabel* l_attach2;
    // Each empties its attachment label again; shown while the label holds a file.
    QPushButton* b_unattach1;
    QPushButton* b_unattach2;
    std::string lastChosenFolder_; // where the file dialog opens next; "" for home
    QLabel* l_sendresult;
    QLabel* l_sendreason;
    TAnimatedPicture* g_sendmail;
    QPushButton* b_send;
    QPushButton* b_cancel;
    QPushButton* Button1;
    std::unique_ptr<TSmtpClient> SmtpClient1;
    bool sending_ = false;
    // While a send runs: "SENDING n %" by the bytes of the message the socket has taken.
    QTimer progress_;
};

extern Tf_compose* f_compose;
