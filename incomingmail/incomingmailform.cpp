/*
 * Turns clicks on numbered rows into actions on the message store and runs the mail check from a
 * button or a timer. Row numbers become list entries through pagestart, so it has to be right
 * before any row is filled or acted on. The mail check reaches the window only through the
 * functions of CheckView, and the window asks the check for the new-mail flag. Displaying a
 * message leaves its decoded lines in shownLines_, from which a reply takes its quoted text.
 */
#include "incomingmail/incomingmailform.h"

#include "compose/emailcomposeform.h"
#include "platform/AnimatedPicture.h"
#include "platform/ClickableLabel.h"
#include "platform/Clock.h"
#include "platform/Controls.h"
#include "platform/Desktop.h"
#include "platform/Fonts.h"
#include "platform/Guard.h"
#include "platform/Text.h"
#include "platform/TextFile.h"
#include "settings/setupform.h"
#include "transport/mime/EncodedWords.h"
#include "transport/pop3/Pop3Client.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

// The constructor does not set this pointer, so it stays null until the code that creates the
// window assigns it.
Tf_incoming* f_incoming = nullptr;

using incomingmail::mailmessage;

namespace {

constexpr int kHeight = 550;
constexpr int kMinWidth = 770;
constexpr int kMaxWidth = 790;
constexpr int kRowPointSize = 8;
constexpr int kSenderWidth = 31;
constexpr int kDateWidth = 16;
constexpr int kSubjectWidth = 43;
// 31 + 1 + 16 + 1 + 43 = 92 characters; BuildRows sizes the row buttons by this, so it has to
// match what RowText puts together.
constexpr int kRowTextWidth = kSenderWidth + 1 + kDateWidth + 1 + kSubjectWidth;
const char* const kReplyFile = "tmptxt";

// The separator that the user's short format puts after the first field.
QChar SeparatorIn(const QString& format, const char* fieldLetters, QChar fallback)
{
    // Skips to the first field letter, over the run of such letters and over an opening quote.
    // "dd/MM/yyyy" with the letters "dMy" gives '/', and "d'.'M" gives '.'. A format that ends
    // before a separator gives the fallback.
    const QString letters = QString::fromLatin1(fieldLetters);
    qsizetype i = 0;
    while (i < format.size() && !letters.contains(format[i]))
        ++i;
    while (i < format.size() && letters.contains(format[i]))
        ++i;
    while (i < format.size() && format[i] == QLatin1Char('\''))
        ++i;
    return i < format.size() ? format[i] : fallback;
}

// "dd/mm/yy hh:nn" with the user's separators: two-digit day, month and year, the
// hour 00-23 and the minutes.
QString RowDate(incomingmail::TDateTime date)
{
    const QLocale regional = platform::Regional();
    const QChar dateSeparator = SeparatorIn(regional.dateFormat(QLocale::ShortFormat), "dMy", QLatin1Char('/'));
    const QChar timeSeparator = SeparatorIn(regional.timeFormat(QLocale::ShortFormat), "hH", QLatin1Char(':'));
    const QDateTime moment = incomingmail::ToQDateTime(date);
    // The remainder cuts a year to two digits and the padding fills a single one: 2024 becomes
    // "24" and 7 becomes "07".
    const auto two = [](int value) { return QStringLiteral("%1").arg(value % 100, 2, 10, QLatin1Char('0')); };
    const QDate day = moment.date();
    const QTime time = moment.time();
    return two(day.day()) + dateSeparator + two(day.month()) + dateSeparator + two(day.year()) + QLatin1Char(' ')
        + two(time.hour()) + timeSeparator + two(time.minute());
}

QString Column(const std::string& text, int width)
{
    return platform::ToQString(platform::FitToWidth(text, static_cast<size_t>(width)));
}

} // namespace

// Sender and subject are shown decoded from RFC 2047 words; the columns count the
// characters so shown.
QString RowText(const mailmessage& e)
{
    // "(05/03/24 09:07)" is exactly 16 characters. Padding and cutting to that width keep the
    // subject column in place whatever the date text comes to.
    const QString date =
        (QLatin1Char('(') + RowDate(e.date) + QLatin1Char(')')).leftJustified(kDateWidth, QLatin1Char(' '), true);
    return Column(transport::DecodeEncodedWords(e.from), kSenderWidth) + QLatin1Char(' ') + date + QLatin1Char(' ')
        + Column(transport::DecodeEncodedWords(e.subject), kSubjectWidth);
}

// The steps depend on each other: the controls exist before CheckView copies their pointers, and
// check_ exists before FormCreate, whose first call already uses it. The account is given as a
// function that reads f_setup when called, not as values copied here.
Tf_incoming::Tf_incoming(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint),
      PopClient_(std::make_unique<TPop3Client>()),
      Timer1(this)
{
    setObjectName(QStringLiteral("f_incoming"));
    setWindowTitle(QStringLiteral("Incoming eMail"));
    BuildControls();
    check_ = std::make_unique<incomingmail::TMailCheck>(
        *PopClient_, store_,
        [] {
            return incomingmail::TPopAccount{f_setup->GetPopServer(),        f_setup->GetIspUserName(),
                                             f_setup->GetIspPassword(),      f_setup->GetDeleteFromServer(),
                                             f_setup->GetPopPort(),          f_setup->GetPopSecurity(),
                                             f_setup->GetPopFingerprint()};
        },
        CheckView());
    ConnectHandlers();
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(kCheckIntervalMs);
    Timer1.start();
    setFixedHeight(kHeight);
    setMinimumWidth(kMinWidth);
    setMaximumWidth(kMaxWidth);
    resize(kMaxWidth, kHeight);
    // The size is set before this, because rect() supplies the half width and height that bring
    // the window's middle to the screen's.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

// Defined here, where TPop3Client is a complete type, as its unique_ptr needs for deletion.
// Members go in reverse order of declaration, so check_ is destroyed before the store and the
// client it was given.
Tf_incoming::~Tf_incoming() = default;

void Tf_incoming::BuildControls()
{
    Label1 = platform::NewLabel("Label1", QStringLiteral("From                         Date          Subject"), this);
    QFont heading = platform::CourierFont(kRowPointSize);
    heading.setBold(true);
    Label1->setFont(heading);
    g_up = platform::Named(new TAnimatedPicture(TAnimatedPicture::Motif::ArrowUp, this), "g_up");
    g_down = platform::Named(new TAnimatedPicture(TAnimatedPicture::Motif::ArrowDown, this), "g_down");
    for (TAnimatedPicture* arrow : {g_up, g_down}) {
        arrow->setFixedSize(28, 28);
        arrow->setCursor(Qt::PointingHandCursor);
    }

    m_message = platform::Named(new QPlainTextEdit(this), "m_message");
    m_message->setReadOnly(true);
    m_message->setFrameStyle(QFrame::NoFrame);
    m_message->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_message->setFont(platform::ArialFont(9));

    l_total = platform::NewLabel("l_total", QStringLiteral("Total Messages"), this);
    l_deleteonread = platform::NewLabel("l_deleteonread", QStringLiteral("Delete on read: "), this);
    l_message = platform::NewLabel("l_message", QStringLiteral("l_message"), this);
    // Hidden until the mail check asks for it through ShowMessage.
    l_message->hide();
    l_status = platform::NewLabel("l_status", QStringLiteral("Status"), this);
    g_checklight = platform::Named(new TAnimatedPicture(TAnimatedPicture::Motif::Envelope, this), "g_checklight");
    g_checklight->setFixedSize(28, 24);
    b_check = platform::NewButton("b_check", QStringLiteral("Check Mail Now"), this);
    Button1 = platform::NewButton("Button1", QStringLiteral("Finish with Incoming eMail"), this);

    auto* labels = new QHBoxLayout;
    labels->addWidget(l_total);
    labels->addWidget(l_deleteonread);
    labels->addWidget(l_message);
    // The status label alone takes the spare width, so long status texts have room.
    labels->addWidget(l_status, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(g_checklight);
    buttons->addWidget(b_check);
    buttons->addStretch();
    buttons->addWidget(Button1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(2);
    column->addLayout(BuildRows());
    column->addWidget(m_message, 1);
    column->addLayout(labels);
    column->addLayout(buttons);
}

// The heading and the up arrow above the rows, the down arrow below them; the heading
// stands over the row texts, so its columns line up with theirs.
QLayout* Tf_incoming::BuildRows()
{
    const QFont rowFont = platform::CourierFont(kRowPointSize);
    // Measured with the row font, so a full row of 92 characters fits at whatever size the font
    // really gets.
    const int textWidth = QFontMetrics(rowFont).horizontalAdvance(QString(kRowTextWidth, QLatin1Char('M')));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(1);
    Label1->setIndent(7); // over the row texts' first character
    grid->addWidget(Label1, 0, 1);
    grid->addWidget(g_up, 0, 3, Qt::AlignRight);
    // Grid row 0 holds the heading, so list row r is also grid row r, and the down arrow goes to
    // row 11.
    for (int r = 1; r <= kRows; ++r) {
        const std::string number = std::to_string(r);
        TRow& row = Row(r);
        row.bd = platform::NewButton(("bd" + number).c_str(), QStringLiteral("Delete"), this);
        row.m = platform::NewButton(("m" + number).c_str(), QString(18, QLatin1Char(' ')), this);
        row.m->setFont(rowFont);
        row.m->setStyleSheet(QStringLiteral("text-align: left; padding: 3px 6px;"));
        // The style's padding takes 6 pixels on each side, 12 of the 14 added here.
        row.m->setMinimumWidth(textWidth + 14);
        row.a = platform::Named(new TClickableLabel(QStringLiteral("a"), this), ("a" + number).c_str());
        row.a->setCursor(Qt::PointingHandCursor);
        row.a->setToolTip(QStringLiteral("Attachments"));
        row.br = platform::NewButton(("br" + number).c_str(), QStringLiteral("Reply"), this);
        // Both buttons are sized for the word "Delete", so Delete and Reply come out equally wide.
        for (QPushButton* narrow : {row.bd, row.br})
            narrow->setFixedWidth(narrow->fontMetrics().horizontalAdvance(QStringLiteral("Delete")) + 20);
        grid->addWidget(row.bd, r, 0);
        grid->addWidget(row.m, r, 1);
        grid->addWidget(row.a, r, 2);
        grid->addWidget(row.br, r, 3);
    }
    grid->addWidget(g_down, kRows + 1, 3, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    return grid;
}

void Tf_incoming::ConnectHandlers()
{
    // Each handler captures its own copy of r. Captured by reference, r would be gone by the time
    // a click arrives.
    for (int r = 1; r <= kRows; ++r) {
        TRow& row = Row(r);
        connect(row.bd, &QPushButton::clicked, this, platform::GuardedSlot([this, r] { bdClick(r); }));
        connect(row.m, &QPushButton::clicked, this, platform::GuardedSlot([this, r] { mClick(r); }));
        connect(row.a, &TClickableLabel::clicked, this, platform::GuardedSlot([this, r] { aClick(r); }));
        connect(row.br, &QPushButton::clicked, this, platform::GuardedSlot([this, r] { brClick(r); }));
    }
    // A double-click arrives as two clicks, so it too moves the page once per click.
    connect(g_up, &TAnimatedPicture::clicked, this, platform::GuardedSlot([this] { g_upClick(); }));
    connect(g_down, &TAnimatedPicture::clicked, this, platform::GuardedSlot([this] { g_downClick(); }));
    connect(b_check, &QPushButton::clicked, this, platform::GuardedSlot([this] { b_checkClick(); }));
    connect(Button1, &QPushButton::clicked, this, platform::GuardedSlot([this] { Button1Click(); }));
    connect(&Timer1, &QTimer::timeout, this, platform::GuardedSlot([this] { Timer1Timer(); }));
}

incomingmail::TMailCheckView Tf_incoming::CheckView()
{
    // The inner function copies the label pointer, since the parameter ends with this call. The
    // finished view therefore holds pointers into this window and can be used only while the
    // window exists.
    const auto caption = [](QLabel* label) {
        return [label](const std::string& text) { label->setText(platform::ToQString(text)); };
    };
    incomingmail::TMailCheckView view;
    view.SetMessage = caption(l_message);
    view.ShowMessage = [this](bool shown) { l_message->setVisible(shown); };
    view.SetTotal = caption(l_total);
    view.SetStatus = caption(l_status);
    view.SetDeleteOnRead = caption(l_deleteonread);
    view.Beep = platform::Beep;
    // ShowPage itself uses check_, so the mail check can call this only once the constructor has
    // assigned check_.
    view.ShowPage = [this](int start) { ShowPage(start); };
    return view;
}

void Tf_incoming::FormCreate()
{
    // Clearing comes first because ShowPage leaves the rows alone when it refuses a start. With an
    // empty store ShowPage(1) is refused with a beep, and the rows stay empty and disabled.
    ClearPage();
    ApplyAccountSettings();
    store_.LoadMessageList();
    ShowPage(1);
}

void Tf_incoming::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Restoring from the task bar is no new showing.
    if (!event->spontaneous())
        platform::Guarded([this] { FormShow(); });
}

void Tf_incoming::FormShow()
{
    // Settings are taken over again at each showing by the program, so changes made while the
    // window was hidden count from then on.
    ApplyAccountSettings();
}

bool Tf_incoming::HasNewMail() const
{
    // The flag is kept by the mail check. Showing a page, displaying a message and clearing the
    // page each lower it.
    return check_->HasNewMail();
}

void Tf_incoming::CheckMail()
{
    check_->CheckMail();
}

void Tf_incoming::ApplyAccountSettings()
{
    check_->ApplyAccountSettings();
}

void Tf_incoming::ClearRows()
{
    for (TRow& row : rows_) {
        row.a->setEnabled(false);
        row.m->setEnabled(false);
        row.m->setText(QString());
        row.m->setToolTip(QString());
        row.br->setEnabled(false);
        row.bd->setEnabled(false);
    }
}

void Tf_incoming::ClearPage()
{
    ClearRows();
    // With no page start, the down arrow asks for entry 1 and the up arrow for -1; on an empty
    // list ShowPage refuses both.
    pagestart = 0;
    check_->ClearNewMail();
}

void Tf_incoming::ShowTotals()
{
    l_total->setText(QStringLiteral("Total messages ") + QString::number(store_.messagecount()));
    // ShowPage ends here even when it refuses a start, so a status text does not outlast any
    // paging attempt.
    l_status->clear();
}

void Tf_incoming::ShowPage(int start)
{
    const int count = store_.messagecount();
    // The last allowed start is the last entry, so a page may hold a single message. An empty list
    // refuses every start.
    if (start < 1 || start > count) {
        platform::Beep();
    } else {
        // Rows past the end of the list are not filled below, so without this they would keep
        // showing, and acting on, earlier entries.
        ClearRows();
        check_->ClearNewMail();
        // Has to precede the loop, because EntryOfRow counts from it. With 12 messages and start
        // 5, rows 1 to 8 show entries 5 to 12 and rows 9 and 10 stay empty.
        pagestart = start;
        for (int r = 1; r <= kRows && EntryOfRow(r) <= count; ++r)
            FillRow(r, store_.Entry(EntryOfRow(r)));
    }
    ShowTotals();
}

void Tf_incoming::FillRow(int r, const mailmessage& e)
{
    TRow& row = Row(r);
    // The attachment label can be clicked only for a message that has attachments.
    row.a->setEnabled(e.hasattach);
    row.m->setText(RowText(e));
    row.m->setEnabled(true);
    // The tooltip gives the whole subject, which the row cuts at 43 characters.
    row.m->setToolTip(platform::ToQString(transport::DecodeEncodedWords(e.subject)));
    row.br->setEnabled(true);
    row.bd->setEnabled(true);
}

void Tf_incoming::g_upClick()
{
    // From the first page this asks for 0, which ShowPage answers with a beep, leaving the page as
    // it was.
    ShowPage(pagestart - 1);
}

void Tf_incoming::g_downClick()
{
    ShowPage(pagestart + 1);
}

void Tf_incoming::DisplayMessage(int r)
{
    // Kept in the member as well as shown, because StartReply quotes these lines. They stay until
    // another message is displayed.
    shownLines_ = store_.ShownBodyLines(EntryOfRow(r));
    m_message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    std::string text;
    // The line break goes before every line but the first, so the text gets none at its end.
    for (size_t i = 0; i < shownLines_.size(); ++i)
        text += (i > 0 ? "\n" : "") + shownLines_[i];
    m_message->setPlainText(platform::ToQString(text));
    m_message->setFocus();
    QTextCursor caret = m_message->textCursor();
    // An empty document still counts one character, its final block end, so the caret goes to 0
    // there. "Hi" counts three, and the caret goes to 1.
    caret.setPosition(std::min(1, m_message->document()->characterCount() - 1));
    m_message->setTextCursor(caret);
    m_message->ensureCursorVisible();
    m_message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    check_->ClearNewMail();
}

void Tf_incoming::mClick(int r)
{
    DisplayMessage(r);
}

void Tf_incoming::brClick(int r)
{
    // Comes before StartReply, which quotes whatever was displayed last; without it the reply
    // could quote another message.
    DisplayMessage(r);
    const mailmessage& entry = store_.Entry(EntryOfRow(r));
    // The sender stays as it came: decoded, a display name could hold an address of its
    // own ("=?UTF-8?Q?a=3Cb@evil?= <a@good>"), which the reply would then go to.
    StartReply(entry.from, transport::DecodeEncodedWords(entry.subject));
}

// The quoted text goes to the compose window as it was shown (UTF-8).
void Tf_incoming::StartReply(const std::string& address, const std::string& subject)
{
    f_compose->SetRecipient(address);
    // The file has to be written before LoadReplyText reads it. Every reply uses this same name.
    platform::WriteFileBytes(kReplyFile, platform::JoinLines(shownLines_));
    f_compose->LoadReplyText(kReplyFile, subject);
    f_compose->exec();
}

// The page keeps its start, so the following messages move up; when the deleted
// message was the last and the page started at it, the page starts at the new last
// message; when none is left, every row is empty and disabled.
void Tf_incoming::bdClick(int r)
{
    // The start is taken before the deletion and checked against the new count. With 12 messages
    // and the page at 12, deleting row 1 leaves 11, and min(12, 11) shows entry 11. With the page
    // at 3, it stays at 3.
    const int oldstart = pagestart;
    store_.DeleteStoredMessage(EntryOfRow(r));
    const int count = store_.messagecount();
    if (count >= 1) {
        ShowPage(std::min(oldstart, count));
        return;
    }
    // ShowPage would beep at an empty list and leave the deleted message in its row, so the page
    // is cleared directly and the totals are updated separately.
    ClearPage();
    ShowTotals();
}

void Tf_incoming::aClick(int r)
{
    OpenAttachments(EntryOfRow(r));
}

void Tf_incoming::OpenAttachments(int i)
{
    platform::OpenFolder(store_.AttachmentFolder(i));
}

void Tf_incoming::b_checkClick()
{
    // Has to come before the animation starts: a second click during a check would otherwise stop
    // the envelope on its way out while the first check still runs.
    if (check_->Running())
        return;
    g_checklight->Start();
    // The guard stops the envelope however CheckMail ends, by return or by exception.
    const auto stop = qScopeGuard([this] { g_checklight->Stop(); });
    check_->CheckMail();
}

void Tf_incoming::Timer1Timer()
{
    // A check started by the timer leaves the envelope at rest; only the button animates it.
    check_->CheckMail();
}

void Tf_incoming::Button1Click()
{
    close();
}
