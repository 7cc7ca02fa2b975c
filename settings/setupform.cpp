#include "settings/setupform.h"

#include "platform/Controls.h"
#include "platform/Exception.h"
#include "platform/Fields.h"
#include "platform/Guard.h"
#include "platform/Paths.h"
#include "platform/SecretStore.h"
#include "platform/Text.h"
#include "platform/TextFile.h"
#include "settings/AccountCheck.h"
#include "settings/SettingsFile.h"
#include "settings/TextRoutines.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QVBoxLayout>

Tf_setup* f_setup = nullptr;

namespace {

using settings::SettingKey;

platform::SecretStore MailboxPasswordStore()
{
    return platform::SecretStore("mailbox password");
}

// The password field masks each character with "*", whatever the style's own mask.
class StarMaskStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

std::string TextOf(const QLineEdit* field)
{
    return platform::FieldBytes(*field);
}

void SetText(QLineEdit* field, const std::string& value)
{
    platform::SetFieldBytes(*field, value);
}

// An empty value means the password is in the secret store; any other value is the
// older form kept in the file, each byte one higher.
std::string PasswordFromLine(const std::string& value)
{
    return value.empty() ? MailboxPasswordStore().Read() : ShiftCharsDown(value);
}

} // namespace

Tf_setup::Tf_setup(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("f_setup"));
    setWindowTitle(QStringLiteral("Setup"));
    BuildControls();
    ConnectHandlers();
    platform::Guarded([this] { FormCreate(); });
}

Tf_setup::~Tf_setup() = default;

void Tf_setup::BuildControls()
{
    Label8 = new QLabel(QStringLiteral("Setup"), this);
    Label8->setObjectName(QStringLiteral("Label8"));
    QFont headingFont = Label8->font();
    headingFont.setBold(true);
    headingFont.setPointSize(headingFont.pointSize() + 4);
    Label8->setFont(headingFont);

    e_fromemail = platform::NewField("e_fromemail", this);
    e_popserver = platform::NewField("e_popserver", this);
    e_smtpserver = platform::NewField("e_smtpserver", this);
    e_ispusername = platform::NewField("e_ispusername", this);
    e_isppassword = platform::NewField("e_isppassword", this);
    e_isppassword->setEchoMode(QLineEdit::Password);
    auto* starMask = new StarMaskStyle;
    starMask->setParent(e_isppassword);
    e_isppassword->setStyle(starMask);
    c_deletefromserver = new QCheckBox(QStringLiteral("Delete messages from server"), this);
    c_deletefromserver->setObjectName(QStringLiteral("c_deletefromserver"));
    b_save = platform::NewButton("b_save", QStringLiteral("Save and Close"), this);
    b_cancel = platform::NewButton("b_cancel", QStringLiteral("Cancel"), this);

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Your email address"), e_fromemail);
    fields->addRow(QStringLiteral("Pop Server"), e_popserver);
    fields->addRow(QStringLiteral("SMTP address"), e_smtpserver);
    fields->addRow(QStringLiteral("ISP User name"), e_ispusername);
    fields->addRow(QStringLiteral("ISP password"), e_isppassword);
    fields->addRow(QString(), c_deletefromserver);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(b_save);
    buttons->addWidget(b_cancel);

    auto* column = new QVBoxLayout(this);
    column->addWidget(Label8);
    column->addLayout(fields);
    column->addLayout(buttons);
    setMinimumWidth(380);
    setFixedHeight(sizeHint().height());
}

void Tf_setup::ConnectHandlers()
{
    connect(b_save, &QPushButton::clicked, this, platform::GuardedSlot([this] { b_saveClick(); }));
    connect(b_cancel, &QPushButton::clicked, this, platform::GuardedSlot([this] { b_cancelClick(); }));
}

void Tf_setup::FormCreate()
{
    LoadSettings();
}

// Doubtful values are pointed out, then saved all the same. A failed save throws
// before the window closes: it stays open, the fields in effect.
void Tf_setup::b_saveClick()
{
    const std::vector<std::string> warnings = settings::AccountWarnings(FileValues());
    if (!warnings.empty()) {
        std::string text;
        for (const std::string& warning : warnings)
            text += warning + "\n";
        platform::ShowWarningBox(text + "The settings are saved as they are.");
    }
    SaveSettings();
    accept();
}

void Tf_setup::b_cancelClick()
{
    LoadSettings();
    reject();
}

void Tf_setup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        platform::Guarded([this] { b_cancelClick(); });
        return;
    }
    QDialog::keyPressEvent(event);
}

std::string Tf_setup::GetSmtpServer() const
{
    return TextOf(e_smtpserver);
}

std::string Tf_setup::GetPopServer() const
{
    return TextOf(e_popserver);
}

std::string Tf_setup::GetFromEmail() const
{
    return TextOf(e_fromemail);
}

std::string Tf_setup::GetIspUserName() const
{
    return TextOf(e_ispusername);
}

std::string Tf_setup::GetIspPassword() const
{
    return TextOf(e_isppassword);
}

bool Tf_setup::GetDeleteFromServer() const
{
    return c_deletefromserver->isChecked();
}

void Tf_setup::LoadSettings()
{
    if (!platform::FileExists(settings::kSettingsFileName)) {
        platform::WriteFileBytes(settings::kSettingsFileName, "");
        settingsFileEmpty_ = true;
        return;
    }
    const std::vector<std::string> lines = platform::ReadTextLines(settings::kSettingsFileName);
    settingsFileEmpty_ = lines.empty();
    for (const std::string& line : lines)
        ParseSettingsLine(line);
}

void Tf_setup::ParseSettingsLine(const std::string& line)
{
    const std::optional<settings::SettingsLine> parsed = settings::ParseSettingsLine(line);
    if (!parsed)
        return;
    switch (parsed->key) {
    case SettingKey::FromEmail: SetText(e_fromemail, parsed->value); break;
    case SettingKey::PopServer: SetText(e_popserver, parsed->value); break;
    case SettingKey::SmtpServer: SetText(e_smtpserver, parsed->value); break;
    case SettingKey::IspUserName: SetText(e_ispusername, parsed->value); break;
    case SettingKey::IspPassword: SetText(e_isppassword, PasswordFromLine(parsed->value)); break;
    case SettingKey::DeleteFromServer: c_deletefromserver->setChecked(settings::FlagFromValue(parsed->value)); break;
    }
}

// The file is replaced whole, so a save cut short leaves the old one in place. A
// keyring that cannot take the password does not undo the file: the password stays
// in its field for this run and is written nowhere else.
settings::FileSettings Tf_setup::FileValues() const
{
    return {GetFromEmail(), GetPopServer(), GetSmtpServer(), GetIspUserName(), GetDeleteFromServer()};
}

void Tf_setup::SaveSettings()
{
    platform::ReplaceFileKeepingBackup(settings::kSettingsFileName, settings::kSettingsBackupName,
                                       settings::SettingsFileText(FileValues()), platform::BackupRule::BestEffort);
    try {
        MailboxPasswordStore().Write(GetIspPassword());
    } catch (const platform::Exception& error) {
        platform::ShowErrorBox(std::string("The password could not be kept in the keyring: ") + error.what());
    }
}
