/*
 * Runs the main window, from which the user reaches mail, setup and the web pages. Buttons and
 * pictures lead through ConnectHandlers to small click methods, most of which show a window
 * created elsewhere or open a page. A timer drives the rest: each tick asks the incoming-mail
 * window for new mail, sets the envelope to match and renews the clock in the caption.
 * Recommending to a friend is the one long operation; it uses the window's own SMTP client and a
 * flag that keeps a second one from starting.
 */
#include "app/VelmoraFarreach.h"

#include "addressbook/emailform.h"
#include "app/RecommendMailer.h"
#include "incomingmail/incomingmailform.h"
#include "platform/AnimatedPicture.h"
#include "platform/Controls.h"
#include "platform/ClickableLabel.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/Guard.h"
#include "platform/Maker.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "settings/setupform.h"
#include "transport/smtp/SmtpClient.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>

Tf_postvane* f_postvane = nullptr;

namespace {

constexpr int kWidth = 420;
constexpr int kMinHeight = 110;
constexpr int kMaxHeight = 210;

// Counts a missing incoming-mail window as no new mail, so the timer can call this at any time.
bool HasNewMail()
{
    return f_incoming && f_incoming->HasNewMail();
}

// Raising and activating matter when the window is already open behind others, where show alone
// would change nothing. A null pointer is ignored.
void ShowNonModal(QWidget* window)
{
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

QString MainCaption()
{
    // The clock is read once for both parts, so the date and the time cannot come from different
    // sides of midnight. The date follows the user's region, but the time is always in 24-hour
    // form: five past nine in the evening reads 21:05.
    const QDateTime now = platform::Now();
    return QStringLiteral("Velmora Postvane - ") + platform::Regional().toString(now.date(), QLocale::ShortFormat)
        + QStringLiteral(", ") + now.toString(QStringLiteral("hh:mm"));
}

Tf_postvane::Tf_postvane(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint),
      SmtpClient1(std::make_unique<TSmtpClient>()),
      Timer1(this)
{
    setObjectName(QStringLiteral("f_postvane"));
    setWindowTitle(QStringLiteral("Velmora Postvane"));
    setFixedWidth(kWidth);
    // The width is fixed, while the height may vary from 110 to 210 pixels.
    setMinimumHeight(kMinHeight);
    setMaximumHeight(kMaxHeight);
    resize(kWidth, kMinHeight);
    BuildControls();
    ConnectHandlers();
    // The same client serves every recommendation made from this window, so these basic settings
    // are needed only once.
    SetUpRecommendClient(*SmtpClient1);
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(kPollIntervalMs);
    // The first tick comes a full interval of 40 seconds after the start, so waiting mail is not
    // signalled before then.
    Timer1.start();
    // Relies on the size set above. The screen pointer is null when no screen is attached, and the
    // window then stays where the system puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Defined here because the header only declares TSmtpClient, and unique_ptr needs the complete
// type to delete it.
Tf_postvane::~Tf_postvane() = default;

void Tf_postvane::BuildControls()
{
    b_sendmail = platform::NewButton("b_sendmail", QStringLiteral("Send Mail"), this);
    b_sendmail->setToolTip(QStringLiteral("Compose an email"));
    b_checkmail = platform::NewButton("b_checkmail", QStringLiteral("Incoming Mail"), this);
    b_checkmail->setToolTip(QStringLiteral("Check incoming mail"));
    b_setup = platform::NewButton("b_setup", QStringLiteral("Setup"), this);

    g_newmail = platform::Named(new TAnimatedPicture(TAnimatedPicture::Motif::Envelope, this), "g_newmail");
    g_newmail->setFixedSize(34, 28);
    g_newmail->setToolTip(QStringLiteral("No New Mail"));

    g_dir = platform::Named(new TAnimatedPicture(TAnimatedPicture::Motif::Globe, this), "g_dir");
    g_dir->setFixedSize(22, 22);
    g_dir->setToolTip(QStringLiteral("Velmora Web Directory"));
    g_dir->setCursor(Qt::PointingHandCursor);

    Label3 = platform::Named(new TClickableLabel(QStringLiteral("Search the internet"), this), "Label3");
    Image1 = platform::Named(new TAnimatedPicture(TAnimatedPicture::Motif::Heart, this), "Image1");
    Image1->setFixedSize(22, 22);
    Image1->setCursor(Qt::PointingHandCursor);

    Label1 = platform::Named(new QLabel(QStringLiteral("Send Velmora Postvane to a friend's email address:"), this), "Label1");
    e_viral = platform::Named(new QLineEdit(this), "e_viral");
    Button5 = platform::NewButton("Button5", QStringLiteral("Send"), this);
    l_viralresult = platform::NewLabel("l_viralresult", QString(), this);
    // A long reason must not widen the window: the label shows what fits, the
    // friend field's tooltip all of it.
    l_viralresult->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Label2 = platform::Named(new QLabel(QStringLiteral("Ver 1.7"), this), "Label2");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(b_sendmail);
    buttons->addWidget(b_checkmail);
    buttons->addWidget(b_setup);
    buttons->addStretch();
    buttons->addWidget(g_newmail);

    auto* friendRow = new QHBoxLayout;
    friendRow->addWidget(e_viral, 1);
    friendRow->addWidget(Button5);

    auto* links = new QHBoxLayout;
    links->addWidget(g_dir);
    links->addWidget(Label3);
    links->addSpacing(12);
    links->addWidget(Image1);
    links->addSpacing(12);
    links->addWidget(l_viralresult, 1);
    links->addWidget(Label2);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(3);
    column->addLayout(buttons);
    column->addWidget(Label1);
    column->addLayout(friendRow);
    column->addLayout(links);
    // Takes up the spare height when the window is made taller, so the rows stay together at the
    // top.
    column->addStretch();
}

void Tf_postvane::ConnectHandlers()
{
    connect(b_sendmail, &QPushButton::clicked, this, platform::GuardedSlot([this] { b_sendmailClick(); }));
    connect(b_checkmail, &QPushButton::clicked, this, platform::GuardedSlot([this] { b_checkmailClick(); }));
    connect(b_setup, &QPushButton::clicked, this, platform::GuardedSlot([this] { b_setupClick(); }));
    connect(g_newmail, &TAnimatedPicture::clicked, this, platform::GuardedSlot([this] { g_newmailClick(); }));
    connect(g_dir, &TAnimatedPicture::clicked, this, platform::GuardedSlot([this] { g_dirClick(); }));
    connect(Label3, &TClickableLabel::clicked, this, platform::GuardedSlot([this] { Label3Click(); }));
    connect(Image1, &TAnimatedPicture::clicked, this, platform::GuardedSlot([this] { Image1Click(); }));
    connect(Button5, &QPushButton::clicked, this, platform::GuardedSlot([this] { Button5Click(); }));
    // Enter presses the button instead of calling the handler, so both ways go through the same
    // guarded connection.
    connect(e_viral, &QLineEdit::returnPressed, Button5, &QPushButton::click);
    connect(&Timer1, &QTimer::timeout, this, platform::GuardedSlot([this] { Timer1Timer(); }));
}

void Tf_postvane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Restoring from the task bar is not "becoming visible" for the program.
    if (!event->spontaneous())
        platform::Guarded([this] { FormShow(); });
}

void Tf_postvane::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // Closing the main window ends the program, whatever other window is open.
    QCoreApplication::quit();
}

// Runs at each real showing. The constructor sets a plain title, so the caption is completed here
// instead of waiting for the first tick.
void Tf_postvane::FormShow()
{
    // "Incoming" is the message store; an existing or unmakeable folder is not reported.
    platform::CreateFolder("Incoming");
    platform::CreateFolder("Outgoing");
    UpdateCaption();
}

void Tf_postvane::UpdateCaption()
{
    setWindowTitle(MainCaption());
}

// One tick sets picture, tooltip and cursor together, so they always agree with each other. They
// can trail the real state by up to one interval, 40 seconds, and so can the minute in the
// caption.
void Tf_postvane::Timer1Timer()
{
    if (HasNewMail()) {
        // Brings a hidden window back when mail has arrived; one that is already visible is left
        // as it is.
        show();
        g_newmail->Start();
        g_newmail->setToolTip(QStringLiteral("New mail"));
        g_newmail->setCursor(Qt::PointingHandCursor);
    } else {
        g_newmail->Stop();
        g_newmail->setToolTip(QStringLiteral("No new mail"));
        g_newmail->unsetCursor();
    }
    UpdateCaption();
}

void Tf_postvane::b_sendmailClick()
{
    ShowNonModal(f_email);
}

void Tf_postvane::b_checkmailClick()
{
    ShowNonModal(f_incoming);
}

void Tf_postvane::g_newmailClick()
{
    // Asked again at the click, since the envelope may still show the state of the last tick.
    if (HasNewMail())
        b_checkmailClick();
}

void Tf_postvane::b_setupClick()
{
    if (!f_setup)
        return;
    // Kept above the main window by the window manager, as its dialog.
    f_setup->winId();
    f_setup->windowHandle()->setTransientParent(windowHandle());
    // Returns only when the setup window is closed; events are still handled meanwhile, so the
    // timer keeps ticking.
    f_setup->exec();
}

void Tf_postvane::OfferSetupOnFirstStart()
{
    // The zero delay puts the modal dialog off until events are processed, so the caller can
    // finish its start first. Passing this window as context drops the call if the window is
    // destroyed before then.
    if (f_setup && f_setup->SettingsFileEmpty())
        QTimer::singleShot(0, this, platform::GuardedSlot([this] { b_setupClick(); }));
}

void Tf_postvane::g_dirClick()
{
    platform::OpenUrl(platform::MakerPageUrl("/cgi-bin/dirloc.pl"));
}

void Tf_postvane::Label3Click()
{
    platform::OpenUrl(platform::MakerPageUrl("/gotosearch.asp"));
}

void Tf_postvane::Image1Click()
{
    platform::OpenUrl(platform::MakerPageUrl("/softwaredonationrequest.html"));
}

// The friend's address can be edited while sending waits, and a question may open in between, so
// another press can arrive before this method ends. The flag turns such a press away, because both
// would use the same client. An empty field is ignored as well.
void Tf_postvane::Button5Click()
{
    if (recommending_ || e_viral->text().isEmpty())
        return;
    recommending_ = true;
    // Clears the flag on every way out, exceptions included. If it stayed set, the button would do
    // nothing until the program is restarted.
    const auto sent = qScopeGuard([this] { recommending_ = false; });
    l_viralresult->setText(QStringLiteral("Sending..."));
    // Removes the detail of the previous recommendation, which would otherwise contradict the new
    // status while sending.
    e_viral->setToolTip(QString());
    // The account is read once at the start, but the friend's address is passed as a function so
    // that the fallback sees later edits.
    const TRecommendOutcome outcome = SendRecommendation(
        *SmtpClient1, {f_setup->GetSmtpServerSettings(), f_setup->GetFromEmail()},
        [this] { return platform::FromQString(e_viral->text()); }, platform::AskYesNo);
    // Shown before the connection is closed, so the result stays readable even if Disconnect
    // throws.
    l_viralresult->setText(platform::ToQString(outcome.Status()));
    e_viral->setToolTip(platform::ToQString(outcome.Detail()));
    // Not guarded: a refused QUIT reaches the error box, and then there is no beep.
    SmtpClient1->Disconnect();
    platform::Beep();
}
