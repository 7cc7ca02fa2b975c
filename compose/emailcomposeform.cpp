#include "compose/emailcomposeform.h"

#include "platform/AnimatedPicture.h"
#include "platform/ClickableLabel.h"
#include "platform/Controls.h"
#include "platform/Fields.h"
#include "platform/Guard.h"
#include "platform/Maker.h"
#include "platform/Text.h"
#include "platform/TextFile.h"
#include "settings/setupform.h"
#include "transport/smtp/SmtpClient.h"

#include <QAbstractTextDocumentLayout>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>

Tf_compose* f_compose = nullptr;

namespace {

const QString kNoAttachment1 = QStringLiteral("Attachment 1");
const QString kNoAttachment2 = QStringLiteral("Attachment 2");
const char* const kSent = "MESSAGE SENT";
const char* const kFailed = "MESSAGE FAILED, TRY AGAIN";
const char* const kReplyRule = "===========================================";
constexpr int kSmtpPort = 25;
constexpr int kConnectTimeOut = 7000;
constexpr int kSendReportLevel = 2;

std::string ChooseFileWithDialog(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return platform::FromQString(dialog.selectedFiles().constFirst());
}



TClickableLabel* NewAttachmentLabel(const char* name, const QString& caption, QWidget* parent)
{
    auto* label = platform::Named(new TClickableLabel(caption, parent), name);
    label->setCursor(Qt::PointingHandCursor);
    return label;
}


void SetCaption(QLabel* label, const std::string& caption)
{
    label->setText(platform::ToQString(caption));
}

// The SMTP client opens attachments by working-folder-relative name; the dialog gives
// full paths.
void AddAttachment(std::vector<std::string>& attachments, const QLabel* label, const QString& none)
{
    if (label->text() != none)
        attachments.push_back(platform::FromQString(label->text()));
}

// Text shown from Latin-1 bytes, as UTF-8, back to those bytes.
std::string Latin1Bytes(const std::string& utf8)
{
    const QByteArray bytes = QString::fromStdString(utf8).toLatin1();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The lines of one laid-out block as the field shows them.
void AppendShownLines(const QTextBlock& block, std::vector<std::string>& lines)
{
    const QString text = block.text();
    const QTextLayout* layout = block.layout();
    if (layout == nullptr || layout->lineCount() == 0) {
        lines.push_back(platform::FromQString(text));
        return;
    }
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        lines.push_back(platform::FromQString(text.mid(line.textStart(), line.textLength())));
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
    SmtpClient1->Port = kSmtpPort;
    SmtpClient1->ReportLevel = 0;
    SmtpClient1->EncodeType = transport::uuMime;
    SmtpClient1->ClearParams = true;
    BuildControls();
    ConnectHandlers();
}

Tf_compose::~Tf_compose() = default;

void Tf_compose::BuildControls()
{
    Label3 = platform::NewLabel("Label3", QStringLiteral("To:"), this);
    e_address = platform::NewField("e_address", this);
    Label1 = platform::NewLabel("Label1", QStringLiteral("Subject"), this);
    e_subject = platform::NewField("e_subject", this);
    Label2 = platform::NewLabel("Label2", QStringLiteral("Message"), this);
    m_message = new QTextEdit(this);
    m_message->setObjectName(QStringLiteral("m_message"));
    m_message->setAcceptRichText(false);
    m_message->setLineWrapMode(QTextEdit::WidgetWidth);
    m_message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    l_attach1 = NewAttachmentLabel("l_attach1", kNoAttachment1, this);
    l_attach2 = NewAttachmentLabel("l_attach2", kNoAttachment2, this);
    l_sendresult = platform::NewLabel("l_sendresult", QStringLiteral("Send result"), this);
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
    fields->addWidget(l_attach2, 4, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(g_sendmail);
    bottom->addWidget(l_sendresult, 1);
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
        if (i > 0)
            text += '\n';
        text += lines[i];
    }
    const QString shown = platform::ToQString(text);
    replyShownAsLatin1_ = platform::FromQString(shown) != text;
    m_message->setPlainText(shown);
    m_message->document()->setModified(false);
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
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (replyShownAsLatin1_ && !document->isModified()) {
        for (std::string& line : lines)
            line = Latin1Bytes(line);
    }
    return lines;
}

void Tf_compose::ChooseAttachment(QLabel* label)
{
    const std::string chosen = OpenDialog1(this);
    if (!chosen.empty())
        SetCaption(label, chosen);
}

void Tf_compose::l_attach1Click()
{
    ChooseAttachment(l_attach1);
}

void Tf_compose::l_attach2Click()
{
    ChooseAttachment(l_attach2);
}

void Tf_compose::Button1Click()
{
    e_subject->clear();
    m_message->clear();
}

// During a send the connection is dropped first; the send then ends as failed.
void Tf_compose::b_cancelClick()
{
    if (sending_) {
        SmtpClient1->Abort();
        // Before the connection stands, only a cancel ends the lookup or the connect.
        if (SmtpClient1->Busy())
            SmtpClient1->Cancel();
        SetCaption(l_sendresult, kFailed);
    }
    close();
}

void Tf_compose::FillPostMessage()
{
    TSmtpClient& client = *SmtpClient1;
    client.TimeOut = kConnectTimeOut;
    client.ReportLevel = kSendReportLevel;
    client.Host = f_setup->GetSmtpServer();
    client.Port = kSmtpPort;
    client.UserID = f_setup->GetIspUserName();
    TPostMessage& message = client.PostMessage;
    message.FromAddress = f_setup->GetFromEmail();
    message.FromName.clear();
    // A failed send leaves its entries behind (only a successful one clears them).
    message.ToAddress.clear();
    message.Attachments.clear();
    message.ToAddress.push_back(platform::FieldBytes(*e_address));
    message.Subject = platform::FieldBytes(*e_subject);
    AddAttachment(message.Attachments, l_attach1, kNoAttachment1);
    AddAttachment(message.Attachments, l_attach2, kNoAttachment2);
    message.Body = MessageLines();
    message.Body.push_back(" ");
    message.Body.push_back("This message was sent using Velmora Postvane.");
    message.Body.push_back("Get it at " + platform::MakerPageUrl(""));
}

void Tf_compose::Transmit()
{
    FillPostMessage();
    try {
        // A file that cannot be sent (a FIFO, a device) fails here, before connecting.
        SmtpClient1->CheckAttachments();
        SmtpClient1->Connect();
        SmtpClient1->SendMail();
        SetCaption(l_sendresult, kSent);
    } catch (const std::exception&) {
        SetCaption(l_sendresult, kFailed);
        SmtpClient1->Abort();
        return;
    }
    try {
        SmtpClient1->Disconnect();
    } catch (const std::exception&) {
        l_sendresult->clear();
    }
}

// A second press while a send waits for the server does nothing: one client, one
// conversation at a time.
void Tf_compose::b_sendClick()
{
    if (sending_)
        return;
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
    Transmit();
}
