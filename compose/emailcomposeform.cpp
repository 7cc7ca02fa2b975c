/*
 * Gathers a mail from the window's fields and sends it, while the window goes on showing progress
 * and taking a cancel. A press on SEND marks the send as running and calls Transmit, which copies
 * fields and settings into the SMTP client, connects, sends and disconnects before it returns. The
 * progress timer and the cancel button act in the middle of that call, on the same client.
 * Attachments have no list of their own: each label's text is either the path or a caption for
 * none. The setup window must exist before a send, since server and sender come from it.
 */
#include "compose/emailcomposeform.h"

#include "compose/MessageField.h"
#include "compose/SendFailure.h"
#include "platform/AnimatedPicture.h"
#include "platform/ClickableLabel.h"
#include "platform/Controls.h"
#include "platform/Fields.h"
#include "platform/Guard.h"
#include "platform/MailDate.h"
#include "platform/Maker.h"
#include "platform/Text.h"
#include "platform/TextFile.h"
#include "settings/setupform.h"
#include "transport/smtp/SmtpClient.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <filesystem>

Tf_compose* f_compose = nullptr;

namespace {

// These captions double as the empty state: a label that still shows its own caption holds no
// file. Creating the label, Unattach and AddAttachment must all use the same constant, or the
// caption would go out as a file name.
const QString kNoAttachment1 = QStringLiteral("Attachment 1");
const QString kNoAttachment2 = QStringLiteral("Attachment 2");
const QString kSent = QStringLiteral("MESSAGE SENT");
const QString kFailed = QStringLiteral("MESSAGE FAILED, TRY AGAIN");
constexpr int kProgressIntervalMs = 100;
const char* const kReplyRule = "===========================================";
constexpr int kConnectTimeOut = 7000;
constexpr int kSendReportLevel = 2;

std::string ChooseFileWithDialog(QWidget* parent, const std::string& startFolder)
{
    QFileDialog dialog(parent, QString(), platform::ToQString(startFolder));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return platform::FromQString(dialog.selectedFiles().constFirst());
}

bool IsLineBreak(QChar c)
{
    return c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// A line or paragraph separator inside a block (Shift+Enter types one) shows as a line
// break, and is one in the message: no such character reaches a line's bytes.
void AppendSplitAtSeparators(QStringView text, std::vector<std::string>& lines)
{
    // start is the first character after the last separator. "a", separator, "b" gives the lines
    // "a" and "b"; two separators in a row give an empty line between them.
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (IsLineBreak(text[i])) {
            lines.push_back(platform::FromQString(text.mid(start, i - start).toString()));
            start = i + 1;
        }
    // Runs even when nothing is left, so an empty block still gives one empty line and blank lines
    // between paragraphs survive into the message.
    lines.push_back(platform::FromQString(text.mid(start).toString()));
}

TClickableLabel* NewAttachmentLabel(const char* name, const QString& caption, QWidget* parent)
{
    auto* label = platform::Named(new TClickableLabel(caption, parent), name);
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

QPushButton* NewUnattachButton(const char* name, QWidget* parent)
{
    QPushButton* button = platform::NewButton(name, QStringLiteral("Remove"), parent);
    button->setToolTip(QStringLiteral("Remove this attachment"));
    // Hidden at first because its label starts with the empty caption; ChooseAttachment shows it
    // and Unattach hides it again.
    button->hide();
    return button;
}

// The SMTP client opens attachments by working-folder-relative name; the dialog gives
// full paths.
void AddAttachment(std::vector<std::string>& attachments, const QLabel* label, const QString& none)
{
    if (label->text() != none)
        attachments.push_back(platform::FromQString(label->text()));
}

// The lines of one laid-out block as the field shows them.
void AppendShownLines(const QTextBlock& block, std::vector<std::string>& lines)
{
    const QString text = block.text();
    const QTextLayout* layout = block.layout();
    // Without laid-out lines there are no wrap points to read, so the block goes in whole, split
    // only at its separators.
    if (layout == nullptr || layout->lineCount() == 0) {
        AppendSplitAtSeparators(text, lines);
        return;
    }
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        // A view into text, which therefore has to live as long as the loop. For "ab", separator,
        // "cd" the first visual line spans three characters and loses the last one below; left in,
        // it would make the split add an empty line after "ab".
        QStringView shown = QStringView(text).mid(line.textStart(), line.textLength());
        // The separator that ends a visual line is its break; the next line follows.
        if (!shown.isEmpty() && IsLineBreak(shown.back()))
            shown.chop(1);
        AppendSplitAtSeparators(shown, lines);
    }
}

} // namespace

Tf_compose::Tf_compose(QWidget* parent)
    : QDialog(parent), OpenDialog1(ChooseFileWithDialog), SmtpClient1(std::make_unique<TSmtpClient>())
{
    setObjectName(QStringLiteral("f_compose"));
    setWindowTitle(QStringLiteral("Velmora Postvane Compose"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Holds only until the first send: FillPostMessage sets the report level anew each time.
    SmtpClient1->ReportLevel = 0;
    SmtpClient1->EncodeType = transport::uuMime;
    SmtpClient1->ClearParams = true;
    progress_.setInterval(kProgressIntervalMs);
    progress_.setTimerType(Qt::PreciseTimer);
    // The handlers connect to the controls, so these have to be built first.
    BuildControls();
    ConnectHandlers();
}

// Defined here, where TSmtpClient is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
Tf_compose::~Tf_compose() = default;

void Tf_compose::BuildControls()
{
    // Qt takes the order of creation as the default Tab order: recipient, subject, message, then
    // the buttons. Moving a line here moves its control in that order too.
    Label3 = platform::NewLabel("Label3", QStringLiteral("To:"), this);
    e_address = platform::NewField("e_address", this);
    Label1 = platform::NewLabel("Label1", QStringLiteral("Subject"), this);
    e_subject = platform::NewField("e_subject", this);
    Label2 = platform::NewLabel("Label2", QStringLiteral("Message"), this);
    m_message = platform::Named(new TMessageField(this), "m_message");
    l_attach1 = NewAttachmentLabel("l_attach1", kNoAttachment1, this);
    l_attach2 = NewAttachmentLabel("l_attach2", kNoAttachment2, this);
    b_unattach1 = NewUnattachButton("b_unattach1", this);
    b_unattach2 = NewUnattachButton("b_unattach2", this);
    l_sendresult = platform::NewLabel("l_sendresult", QStringLiteral("Send result"), this);
    l_sendreason = platform::NewLabel("l_sendreason", QString(), this);
    // A server's reply can be long; wrapped, it makes this line taller instead of forcing the
    // window wider.
    l_sendreason->setWordWrap(true);
    g_sendmail = new TAnimatedPicture(TAnimatedPicture::Motif::Envelope, this);
    g_sendmail->setObjectName(QStringLiteral("g_sendmail"));
    b_send = platform::NewButton("b_send", QStringLiteral("SEND"), this);
    b_cancel = platform::NewButton("b_cancel", QStringLiteral("CANCEL"), this);
    Button1 = platform::NewButton("Button1", QStringLiteral("CLEAR"), this);

    auto* fields = new QGridLayout;
    fields->addWidget(Label3, 0, 0);
    fields->addWidget(e_address, 0, 1);
    fields->addWidget(Label1, 1, 0);
    fields->addWidget(e_subject, 1, 1);
    fields->addWidget(Label2, 2, 0, Qt::AlignTop);
    fields->addWidget(m_message, 2, 1);
    fields->addWidget(l_attach1, 3, 1);
    fields->addWidget(b_unattach1, 3, 2);
    fields->addWidget(l_attach2, 4, 1);
    fields->addWidget(b_unattach2, 4, 2);

    auto* bottom = new QHBoxLayout;
    auto* result = new QVBoxLayout;
    result->addWidget(l_sendresult);
    result->addWidget(l_sendreason);
    bottom->addWidget(g_sendmail);
    bottom->addLayout(result, 1);
    bottom->addWidget(b_send);
    bottom->addWidget(b_cancel);
    bottom->addWidget(Button1);

    auto* column = new QVBoxLayout(this);
    column->addLayout(fields, 1);
    column->addLayout(bottom);
    resize(560, 440);
}

void Tf_compose::ConnectHandlers()
{
    connect(b_send, &QPushButton::clicked, this, platform::GuardedSlot([this] { b_sendClick(); }));
    connect(b_cancel, &QPushButton::clicked, this, platform::GuardedSlot([this] { b_cancelClick(); }));
    connect(Button1, &QPushButton::clicked, this, platform::GuardedSlot([this] { Button1Click(); }));
    connect(l_attach1, &TClickableLabel::clicked, this, platform::GuardedSlot([this] { l_attach1Click(); }));
    connect(l_attach2, &TClickableLabel::clicked, this, platform::GuardedSlot([this] { l_attach2Click(); }));
    connect(b_unattach1, &QPushButton::clicked, this, platform::GuardedSlot([this] { b_unattach1Click(); }));
    connect(b_unattach2, &QPushButton::clicked, this, platform::GuardedSlot([this] { b_unattach2Click(); }));
    // Goes through the button instead of calling b_sendClick, so the key shares the button's
    // guarded slot and does nothing while the button is disabled.
    connect(m_message, &TMessageField::sendRequested, b_send, &QPushButton::click);
    connect(&progress_, &QTimer::timeout, this, platform::GuardedSlot([this] { ShowProgress(); }));
}

void Tf_compose::SetRecipient(const std::string& address)
{
    platform::SetFieldBytes(*e_address, address);
}

void Tf_compose::LoadReplyText(const std::string& fileName, const std::string& subject)
{
    platform::SetFieldBytes(*e_subject, subject);
    std::vector<std::string> lines = platform::ReadTextLines(fileName);
    lines.insert(lines.begin(), kReplyRule);
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        // A break goes before each line but the first, so the text ends without one: a file with
        // "Hi" and "Bob" becomes three lines, the rule included, with no empty one after them.
        if (i > 0)
            text += '\n';
        text += lines[i];
    }
    m_message->setPlainText(platform::ToQString(text));
}

// Every block of the document is one line, or several where it wraps; like a memo
// field, a last line left empty by a final line break is no line of the text.
std::vector<std::string> Tf_compose::MessageLines() const
{
    QTextDocument* document = m_message->document();
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    std::vector<std::string> lines;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        layout->blockBoundingRect(block); // lays the block out if it is not yet
        AppendShownLines(block, lines);
    }
    // Takes off one empty line at most: "a" and one break give just "a", "a" and two breaks give
    // "a" and an empty line. An empty field, which is a single empty block, gives no lines.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// The folder of the file chosen last, else the home folder: never the working folder,
// which holds the program's own files.
std::string Tf_compose::DialogStartFolder() const
{
    std::error_code error;
    // The error_code form returns false instead of throwing when the folder is gone or cannot be
    // read, and the home folder takes over.
    if (!lastChosenFolder_.empty() && std::filesystem::is_directory(lastChosenFolder_, error))
        return lastChosenFolder_;
    return platform::FromQString(QDir::homePath());
}

void Tf_compose::ChooseAttachment(QLabel* label, QPushButton* unattach)
{
    const std::string chosen = OpenDialog1(this, DialogStartFolder());
    // A cancelled dialog leaves the label, and with it a file chosen earlier, as it was.
    if (chosen.empty())
        return;
    // For "/home/me/a.pdf" this keeps "/home/me". Both labels share it, so the second choice opens
    // where the first was made.
    lastChosenFolder_ = std::filesystem::path(chosen).parent_path().string();
    label->setText(platform::ToQString(chosen));
    unattach->show();
}

void Tf_compose::Unattach(QLabel* label, QPushButton* unattach, const QString& none)
{
    // The caption is what takes the file out of the next send; the button only follows it. The
    // remembered folder stays.
    label->setText(none);
    unattach->hide();
}

void Tf_compose::l_attach1Click()
{
    ChooseAttachment(l_attach1, b_unattach1);
}

void Tf_compose::l_attach2Click()
{
    ChooseAttachment(l_attach2, b_unattach2);
}

void Tf_compose::b_unattach1Click()
{
    Unattach(l_attach1, b_unattach1, kNoAttachment1);
}

void Tf_compose::b_unattach2Click()
{
    Unattach(l_attach2, b_unattach2, kNoAttachment2);
}

void Tf_compose::Button1Click()
{
    // The recipient and both attachments stay as they are.
    e_subject->clear();
    m_message->clear();
}

// During a send the connection is dropped first; the send then ends as failed.
void Tf_compose::b_cancelClick()
{
    // sending_ is true only while b_sendClick is still on the call stack, so this runs nested
    // inside the send. When it returns, the interrupted call fails and Transmit's handler writes
    // the result once more.
    if (sending_) {
        SmtpClient1->Abort();
        // Before the connection stands, only a cancel ends the lookup or the connect.
        if (SmtpClient1->Busy())
            SmtpClient1->Cancel();
        ShowResult(kFailed, "The send was cancelled.");
    }
    close();
}

void Tf_compose::FillPostMessage()
{
    TSmtpClient& client = *SmtpClient1;
    client.TimeOut = kConnectTimeOut;
    client.ReportLevel = kSendReportLevel;
    // Server and sender are read at each send, so a change in the setup window counts from the
    // next send on.
    client.UseServer(f_setup->GetSmtpServerSettings());
    TPostMessage& message = client.PostMessage;
    // RFC 5322 section 3.6 asks every message for its date.
    message.Date = platform::MailDateNow();
    message.FromAddress = f_setup->GetFromEmail();
    message.FromName.clear();
    // A failed send leaves its entries behind (only a successful one clears them).
    message.ToAddress.clear();
    message.Attachments.clear();
    // The whole field becomes one entry: it is not split at commas, and an empty field adds an
    // entry too.
    message.ToAddress.push_back(platform::FieldBytes(*e_address));
    message.Subject = platform::FieldBytes(*e_subject);
    // A label without a file adds nothing, so with only the second one filled the list has a
    // single entry.
    AddAttachment(message.Attachments, l_attach1, kNoAttachment1);
    AddAttachment(message.Attachments, l_attach2, kNoAttachment2);
    message.Body = MessageLines();
    // Body is the client's own list of lines, so the signature goes out with the mail but does not
    // show in the field, and repeating a failed send does not add it twice.
    message.Body.push_back(" ");
    message.Body.push_back("This message was sent using Velmora Postvane.");
    message.Body.push_back("Get it at " + platform::MakerPageUrl(""));
}

void Tf_compose::Transmit()
{
    // Has to come first: the check and the send below work on what it puts into the client.
    FillPostMessage();
    StartProgress();
    try {
        // A file that cannot be sent (a FIFO, a device) fails here, before connecting.
        SmtpClient1->CheckAttachments();
        SmtpClient1->Connect();
        SmtpClient1->SendMail();
        // Shown before the goodbye, because from here on the message counts as sent whatever
        // happens to the connection.
        ShowResult(kSent, {});
    } catch (const std::exception& error) {
        ShowResult(kFailed, SendFailureReason(error, *SmtpClient1));
        SmtpClient1->Abort();
        // Skips Disconnect, which is only for a connection still standing after a completed
        // SendMail.
        return;
    }
    try {
        SmtpClient1->Disconnect();
    } catch (const std::exception& error) {
        // The empty result takes "MESSAGE SENT" away without claiming a failure. When the goodbye
        // itself failed, the reason line says that the message was sent.
        ShowResult(QString(), SendFailureReason(error, *SmtpClient1));
    }
}

void Tf_compose::StartProgress()
{
    ShowResult(QStringLiteral("SENDING 0 %"), {});
    // Started last: ShowResult stops the timer, so in the other order the percentage would stay at
    // 0.
    progress_.start();
}

// A plain read of two counters, ten times a second at most: the send itself never
// waits for the window.
void Tf_compose::ShowProgress()
{
    // The percentage is rounded down and multiplied before it is divided: 1500 of 4000 bytes is
    // 150000 / 4000, shown as 37. Dividing first would give 0 until the last byte.
    const std::uint64_t size = SmtpClient1->MessageSize();
    // The size is 0 until this send's message is laid out.
    const std::uint64_t percent = size > 0 ? SmtpClient1->MessageBytesSent() * 100 / size : 0;
    const QString text = QStringLiteral("SENDING %1 %").arg(percent);
    // Several ticks can fall within one percent; the label is set only when its text changes.
    if (l_sendresult->text() != text)
        l_sendresult->setText(text);
}

void Tf_compose::ShowResult(const QString& result, const std::string& reason)
{
    // A tick after this point would write "SENDING n %" over the outcome, so the timer stops
    // before the labels change.
    progress_.stop();
    l_sendresult->setText(result);
    l_sendreason->setText(platform::ToQString(reason));
    l_sendresult->setToolTip(platform::ToQString(reason));
}

// A second press while a send waits for the server does nothing: one client, one
// conversation at a time.
void Tf_compose::b_sendClick()
{
    if (sending_)
        return;
    // The destructor resets the flag and the animation on every way out, an exception from
    // Transmit included. A flag left set would make each later press on SEND return at once.
    struct SendingScope {
        Tf_compose& window;
        explicit SendingScope(Tf_compose& w) : window(w)
        {
            window.sending_ = true;
            window.g_sendmail->Start();
        }
        ~SendingScope()
        {
            window.g_sendmail->Stop();
            window.sending_ = false;
        }
        SendingScope(const SendingScope&) = delete;
        SendingScope& operator=(const SendingScope&) = delete;
    } scope(*this);
    // Returns only when the send has ended, so scope covers all of it.
    Transmit();
}
