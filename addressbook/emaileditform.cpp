/*
 * Lets the user edit one address and name, without knowing about slots or files. The caller fills
 * the fields with SetEntry, runs the dialog with exec and, if it ends accepted, reads the result
 * with GetEntry. The same dialog serves one edit after another, so SetEntry has to come before
 * each exec or the previous texts would still be there.
 */
#include "addressbook/emaileditform.h"

#include "platform/Controls.h"
#include "platform/Fields.h"
#include "platform/Guard.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

Tf_eaedit* f_eaedit = nullptr;

Tf_eaedit::Tf_eaedit(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("f_eaedit"));
    setWindowTitle(QStringLiteral("Address edit"));
    setModal(true);
    BuildControls();
    // accept() makes exec return Accepted, which is how the caller tells Save from Cancel; the
    // fields keep their texts either way.
    connect(Button1, &QPushButton::clicked, this, platform::GuardedSlot([this] { accept(); }));
    connect(Button2, &QPushButton::clicked, this, platform::GuardedSlot([this] { Button2Click(); }));
}

Tf_eaedit::~Tf_eaedit() = default;

void Tf_eaedit::BuildControls()
{
    Label1 = platform::NewLabel("Label1", QStringLiteral("eMail address"), this);
    e1 = platform::NewField("e1", this);
    Label2 = platform::NewLabel("Label2", QStringLiteral("Friendly name"), this);
    e2 = platform::NewField("e2", this);
    Button1 = platform::NewButton("Button1", QStringLiteral("Save"), this);
    Button2 = platform::NewButton("Button2", QStringLiteral("Cancel"), this);

    auto* fields = new QFormLayout;
    fields->addRow(Label1, e1);
    fields->addRow(Label2, e2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* column = new QVBoxLayout(this);
    column->addLayout(fields);
    column->addLayout(buttons);
    setMinimumWidth(340);
    // Measured after the layouts are filled, since the hint depends on them. Only the width can
    // then be changed by the user.
    setFixedHeight(sizeHint().height());
}

void Tf_eaedit::SetEntry(const std::string& address, const std::string& name)
{
    platform::SetFieldBytes(*e1, address);
    platform::SetFieldBytes(*e2, name);
}

Tf_eaedit::TEntry Tf_eaedit::GetEntry() const
{
    return {platform::FieldBytes(*e1), platform::FieldBytes(*e2)};
}

void Tf_eaedit::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    platform::Guarded([this] { FormShow(); });
}

void Tf_eaedit::FormShow()
{
    // Set at each showing, because a reused dialog would otherwise keep the focus where the last
    // edit left it.
    e1->setFocus();
}

void Tf_eaedit::Button2Click()
{
    reject();
}
