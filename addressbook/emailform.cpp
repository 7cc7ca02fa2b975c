/*
 * Shows the address book as a grid of buttons and leads from a slot to the editor or to the
 * compose window. The slots in book_ are the working copy: showing the window loads the file into
 * them, an edit changes them and then writes all of them back. Buttons only mirror book_, so each
 * change to it has to be followed by ShowSlot or ShowAllSlots. Slot numbers start at 1 everywhere
 * except inside the arrays, where Index shifts them.
 */
#include "addressbook/emailform.h"

#include "addressbook/emaileditform.h"
#include "compose/emailcomposeform.h"
#include "platform/AnimatedPicture.h"
#include "platform/ClickableLabel.h"
#include "platform/Controls.h"
#include "platform/Exception.h"
#include "platform/Guard.h"
#include "platform/Text.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

Tf_email* f_email = nullptr;

namespace {

constexpr int kSlotsPerColumn = 9;

std::string SlotButtonName(int slot)
{
    return "ea" + std::to_string(slot);
}

// Slot 1's label is l_e1; slot N's is Label(N + 1).
QString EditLabelName(int slot)
{
    return slot == 1 ? QStringLiteral("l_e1") : QStringLiteral("Label") + QString::number(slot + 1);
}

size_t Index(int slot)
{
    return static_cast<size_t>(slot - 1);
}

// Slot and SlotData call this before they index. Without it slot 0 would become a huge unsigned
// index and slot 46 would lie past the end of the array.
void RequireSlotNumber(int slot)
{
    if (slot < 1 || slot > addressbook::kSlotCount)
        throw platform::Exception("No address book slot " + std::to_string(slot));
}

} // namespace

// The buttons have to exist before ShowAllSlots writes their captions, so BuildControls runs
// first.
Tf_email::Tf_email(QWidget* parent) : QDialog(parent), book_(addressbook::InitialSlots())
{
    setObjectName(QStringLiteral("f_email"));
    setWindowTitle(QStringLiteral("Send eMail"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    BuildControls();
    ConnectHandlers();
    ShowAllSlots();
}

Tf_email::~Tf_email() = default;

void Tf_email::BuildControls()
{
    Label1 = new QLabel(QStringLiteral("Send eMail"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont headingFont = Label1->font();
    headingFont.setBold(true);
    headingFont.setPointSize(headingFont.pointSize() + 4);
    Label1->setFont(headingFont);
    GIFImage1 = new TAnimatedPicture(TAnimatedPicture::Motif::Envelope, this);
    GIFImage1->setObjectName(QStringLiteral("GIFImage1"));

    // Five columns of nine, filled column by column; each "edit" label under the left
    // end of its button.
    auto* grid = new QGridLayout;
    for (int slot = 1; slot <= addressbook::kSlotCount; ++slot) {
        auto* button = platform::NewButton(SlotButtonName(slot).c_str(), QString(), this);
        button->setMinimumWidth(120);
        auto* edit = new TClickableLabel(QStringLiteral("edit"), this);
        edit->setObjectName(EditLabelName(slot));
        edit->setCursor(Qt::PointingHandCursor);
        ea[Index(slot)] = button;
        editLabels[Index(slot)] = edit;

        auto* cell = new QVBoxLayout;
        cell->setSpacing(0);
        cell->addWidget(button);
        cell->addWidget(edit, 0, Qt::AlignLeft);
        // Slot 9 lands in row 8 of column 0, slot 10 in row 0 of column 1 and slot 45 in row 8 of
        // column 4.
        grid->addLayout(cell, (slot - 1) % kSlotsPerColumn, (slot - 1) / kSlotsPerColumn);
    }

    Button2 = platform::NewButton("Button2", QStringLiteral("Finish with Send eMail"), this);

    auto* heading = new QHBoxLayout;
    heading->addWidget(GIFImage1);
    heading->addWidget(Label1, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(Button2);
    auto* column = new QVBoxLayout(this);
    column->addLayout(heading);
    column->addLayout(grid);
    column->addLayout(bottom);
    // Taken while the slot captions are still empty, so the length of the names has no influence
    // on the window's size.
    setFixedSize(sizeHint());
}

void Tf_email::ConnectHandlers()
{
    for (int slot = 1; slot <= addressbook::kSlotCount; ++slot) {
        // The slot number is captured by value, since the loop variable is gone by the time of a
        // click.
        connect(ea[Index(slot)], &QPushButton::clicked, this, platform::GuardedSlot([this, slot] { OpenSlot(slot); }));
        connect(editLabels[Index(slot)], &TClickableLabel::clicked, this,
                platform::GuardedSlot([this, slot] { EditSlot(slot); }));
    }
    connect(Button2, &QPushButton::clicked, this, platform::GuardedSlot([this] { Button2Click(); }));
}

const addressbook::TSlot& Tf_email::Slot(int slot) const
{
    RequireSlotNumber(slot);
    return book_[Index(slot)];
}

addressbook::TSlot& Tf_email::SlotData(int slot)
{
    RequireSlotNumber(slot);
    return book_[Index(slot)];
}

void Tf_email::ShowSlot(int slot)
{
    const addressbook::TSlot& shown = Slot(slot);
    QPushButton* button = ea[Index(slot)];
    button->setText(platform::ToQString(shown.name));
    button->setToolTip(platform::ToQString(shown.address));
}

void Tf_email::ShowAllSlots()
{
    for (int slot = 1; slot <= addressbook::kSlotCount; ++slot)
        ShowSlot(slot);
}

// An empty slot goes through the editor first, and the address is then looked up again. If the
// user entered one, the message is started at once; if the slot is still empty, nothing more
// happens. An error while saving leaves this method before the compose window opens.
void Tf_email::OpenSlot(int slot)
{
    if (Slot(slot).address.empty())
        EditSlot(slot);
    const std::string& address = Slot(slot).address;
    if (address.empty())
        return;
    f_compose->SetRecipient(address);
    f_compose->show();
    f_compose->raise();
    f_compose->activateWindow();
}

void Tf_email::EditSlot(int slot)
{
    // Fetched before the dialog opens, so a wrong slot number throws without showing anything. The
    // reference stays valid during exec because the slots live in a fixed array that never moves
    // its entries.
    addressbook::TSlot& entrySlot = SlotData(slot);
    f_eaedit->SetEntry(entrySlot.address, entrySlot.name);
    if (f_eaedit->exec() == QDialog::Accepted) {
        const Tf_eaedit::TEntry entry = f_eaedit->GetEntry();
        entrySlot.address = entry.address;
        entrySlot.name = entry.name;
        ShowSlot(slot);
    }
    // Runs after Cancel as well as after Save. The slot and its button are already updated here,
    // so when writing fails the edit remains in memory and on screen.
    SaveAddressBook();
}

// Lines read before a failing one keep their effect, so the buttons follow in any case.
void Tf_email::LoadAddressBook()
{
    // A destructor does the refresh because it also runs when the load throws. As a class local to
    // a member function it may call the private ShowAllSlots.
    struct RefreshButtons {
        Tf_email& window;
        ~RefreshButtons() { window.ShowAllSlots(); }
    } refresh{*this};
    // The namespace is needed, as the bare name would call this method again. The slots are not
    // reset first: one that no line of the file names keeps what it held.
    addressbook::LoadAddressBook(book_);
}

void Tf_email::SaveAddressBook()
{
    addressbook::SaveAddressBook(book_);
}

void Tf_email::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A window restored from the task bar is no new showing.
    if (!event->spontaneous())
        platform::Guarded([this] { FormShow(); });
}

void Tf_email::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Minimising also sends a hide event, but a spontaneous one, and leaves the animation running.
    if (!event->spontaneous())
        GIFImage1->Stop();
}

void Tf_email::FormShow()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Started before the load, so that the picture moves even if reading the file throws.
    GIFImage1->Start();
    LoadAddressBook();
}

void Tf_email::Button2Click()
{
    // Closing only hides the dialog, which keeps its slots for the next showing; the hide event
    // then stops the animation.
    close();
}
