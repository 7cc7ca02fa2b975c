/*
 * Builds the setup dialog, fills it from the settings file and the secret store, and writes both
 * on saving. The widgets hold the current values, which the accessors read at each call; only the
 * two fingerprints, which have no field, live in members. Loading passes each line through
 * ParseSettingsLine into its widget, and FileValues gathers the widgets again for the warnings and
 * the file text. The password travels separately, through the store. A change of security runs a
 * handler that may move the port beside it, during loading too, so resets, handlers and lines
 * depend on their order.
 */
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
#include "transport/smtp/SmtpClient.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

Tf_setup* f_setup = nullptr;

namespace {

using settings::SettingKey;

// Loading and saving both get their store here, so they use the same label for the password.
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

// A position in this table is also the row in the combo box: NewSecurityChoice adds the rows in
// this order, and ChosenSecurity and Choose convert by index. A choice missing here could not be
// shown or selected.
const TSecurity kSecurityChoices[] = {TSecurity::None, TSecurity::Tls, TSecurity::StartTls};

QComboBox* NewSecurityChoice(const char* name, QWidget* parent)
{
    auto* choice = platform::Named(new QComboBox(parent), name);
    for (const TSecurity security : kSecurityChoices)
        choice->addItem(platform::ToQString(std::string(settings::SecurityText(security))));
    return choice;
}

TSecurity ChosenSecurity(const QComboBox* choice)
{
    // A combo box without a selection reports -1, which would index before the table; it counts as
    // row 0, None.
    return kSecurityChoices[std::max(choice->currentIndex(), 0)];
}

void Choose(QComboBox* choice, TSecurity security)
{
    choice->setCurrentIndex(static_cast<int>(std::find(std::begin(kSecurityChoices), std::end(kSecurityChoices),
                                                       security) - std::begin(kSecurityChoices)));
}

QLineEdit* NewPortField(const char* name, QWidget* parent)
{
    QLineEdit* field = platform::NewField(name, parent);
    // The validator restrains typing only: setText goes past it, and an empty or half-typed number
    // can still stand in the field. That is why PortOf checks the text again. The field owns the
    // validator as its parent.
    field->setValidator(new QIntValidator(1, 65535, field));
    return field;
}

// A port line sets the field only with a valid port; any other value leaves it as it is.
void SetPort(QLineEdit* field, const std::string& value)
{
    if (const auto port = settings::PortFromValue(value))
        field->setText(QString::number(*port));
}

// The typed port, or the default of the choice while none is typed (or a field left
// empty).
int PortOf(const QLineEdit* field, int defaultPort)
{
    return settings::PortFromValue(field->text().toStdString()).value_or(defaultPort);
}

// A port that still shows the default of the choice it followed takes the new one's.
void FollowChoice(QLineEdit* port, TSecurity& follows, TSecurity chosen, int (*defaultPort)(TSecurity))
{
    // From None to TLS, a POP port of 110 becomes 995, while a typed 1100 stays. PortOf turns an
    // empty or invalid field into the old default, so such a field is filled with the new default
    // as well. A typed number that equals the old default cannot be told from it and moves too.
    if (PortOf(port, defaultPort(follows)) == defaultPort(follows))
        port->setText(QString::number(defaultPort(chosen)));
    // Updated even when the port stayed, so that the next change compares with the default of the
    // choice now shown.
    follows = chosen;
}

// An empty value means the password is in the secret store; any other value is the
// older form kept in the file, each byte one higher.
std::string PasswordFromLine(const std::string& value)
{
    // A password in the older form is used from the file without asking the store. The next save
    // writes the line empty and hands the field's text to the store.
    return value.empty() ? MailboxPasswordStore().Read() : ShiftCharsDown(value);
}

} // namespace

Tf_setup::Tf_setup(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("f_setup"));
    setWindowTitle(QStringLiteral("Setup"));
    // The order matters: the handlers need the widgets to exist, and FormCreate loads the file
    // only after they are connected, because a security line relies on its handler to set the
    // default port.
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
    // setStyle does not take ownership of a style, so the field is made its parent and deletes it.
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

    // The Part's controls keep their places and sizes: their column is as wide as the
    // whole window was before the connection settings joined it on the right.
    auto* part = new QWidget(this);
    auto* column = new QVBoxLayout(part);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(Label8);
    column->addLayout(fields);
    column->addLayout(buttons);
    auto* window = new QHBoxLayout(this);
    const QMargins margins = window->contentsMargins();
    // The margins depend on the style, so they are read from the layout instead of assumed: with 9
    // on each side, the column gets 380 - 18 = 362.
    part->setFixedWidth(380 - margins.left() - margins.right());
    window->addWidget(part, 0, Qt::AlignTop);
    window->addWidget(BuildConnectionControls(), 0, Qt::AlignTop);
    // Taken last, since the size hint must already count both columns.
    setFixedHeight(sizeHint().height());
}

QWidget* Tf_setup::BuildConnectionControls()
{
    cb_popsecurity = NewSecurityChoice("cb_popsecurity", this);
    cb_popsecurity->setToolTip(QStringLiteral(
        "How the connection to the POP3 server is protected: None (plain text, port 110), TLS (encrypted from the "
        "first byte, port 995) or STARTTLS (encrypted after STLS, port 110). With TLS or STARTTLS nothing is ever "
        "sent in plain text: a server that cannot do it is not used."));
    e_popport = NewPortField("e_popport", this);
    e_popport->setToolTip(QStringLiteral("The POP3 server's port. It follows the security choice unless you type one."));
    cb_smtpsecurity = NewSecurityChoice("cb_smtpsecurity", this);
    cb_smtpsecurity->setToolTip(QStringLiteral(
        "How the connection to the SMTP server is protected: None (plain text, port 25), TLS (encrypted from the "
        "first byte, port 465) or STARTTLS (encrypted after STARTTLS, port 587). With TLS or STARTTLS nothing is "
        "ever sent in plain text: a server that cannot do it is not used."));
    e_smtpport = NewPortField("e_smtpport", this);
    e_smtpport->setToolTip(QStringLiteral("The SMTP server's port. It follows the security choice unless you type one."));
    c_smtpauth = platform::Named(new QCheckBox(QStringLiteral("Server requires login"), this), "c_smtpauth");
    c_smtpauth->setToolTip(QStringLiteral(
        "Log in to the SMTP server with the ISP user name and password before sending. Needs TLS or STARTTLS: the "
        "password never goes out in plain text."));
    // Gives the new fields their starting values, ports 110 and 25, while no handler is connected
    // yet.
    ResetConnectionSettings();

    auto* group = new QGroupBox(QStringLiteral("Connection security"), this);
    auto* rows = new QFormLayout(group);
    rows->addRow(QStringLiteral("Pop security"), cb_popsecurity);
    rows->addRow(QStringLiteral("Pop port"), e_popport);
    rows->addRow(QStringLiteral("SMTP security"), cb_smtpsecurity);
    rows->addRow(QStringLiteral("SMTP port"), e_smtpport);
    rows->addRow(QString(), c_smtpauth);
    return group;
}

// What a settings file without the connection lines means.
void Tf_setup::ResetConnectionSettings()
{
    Choose(cb_popsecurity, TSecurity::None);
    Choose(cb_smtpsecurity, TSecurity::None);
    // Stays after both Choose calls. Once the handlers are connected, a changed row runs
    // FollowChoice, which would keep a typed port such as 2525; the lines below overwrite it. A
    // row that was None already sends no signal, so the followed choices are set here directly.
    popPortFollows_ = smtpPortFollows_ = TSecurity::None;
    e_popport->setText(QString::number(settings::DefaultPopPort(TSecurity::None)));
    e_smtpport->setText(QString::number(settings::DefaultSmtpPort(TSecurity::None)));
    c_smtpauth->setChecked(false);
    popFingerprint_.clear();
    smtpFingerprint_.clear();
}

void Tf_setup::ConnectHandlers()
{
    connect(b_save, &QPushButton::clicked, this, platform::GuardedSlot([this] { b_saveClick(); }));
    connect(b_cancel, &QPushButton::clicked, this, platform::GuardedSlot([this] { b_cancelClick(); }));
    // currentIndexChanged also fires when code changes the row, not just the user. Loading depends
    // on this: a file with a TLS line and no port line gets its 995 from the handler.
    connect(cb_popsecurity, &QComboBox::currentIndexChanged, this,
            platform::GuardedSlot([this] { cb_popsecurityChange(); }));
    connect(cb_smtpsecurity, &QComboBox::currentIndexChanged, this,
            platform::GuardedSlot([this] { cb_smtpsecurityChange(); }));
}

void Tf_setup::cb_popsecurityChange()
{
    FollowChoice(e_popport, popPortFollows_, ChosenSecurity(cb_popsecurity), settings::DefaultPopPort);
}

void Tf_setup::cb_smtpsecurityChange()
{
    FollowChoice(e_smtpport, smtpPortFollows_, ChosenSecurity(cb_smtpsecurity), settings::DefaultSmtpPort);
}

void Tf_setup::FormCreate()
{
    LoadSettings();
}

// Doubtful values are pointed out, then saved all the same. A failed save throws
// before the window closes: it stays open, the fields in effect.
void Tf_setup::b_saveClick()
{
    // The check sees the same FileValues that SaveSettings writes, with empty ports already
    // replaced by their defaults.
    const std::vector<std::string> warnings = settings::AccountWarnings(FileValues());
    if (!warnings.empty()) {
        std::string text;
        for (const std::string& warning : warnings)
            text += warning + "\n";
        platform::ShowWarningBox(text + "The settings are saved as they are.");
    }
    // A keyring failure is reported inside SaveSettings and does not come out as an exception, so
    // the window closes after that message; a failed file write does keep accept from running.
    SaveSettings();
    accept();
}

void Tf_setup::b_cancelClick()
{
    // What was typed is already in effect through the accessors, so closing alone would not cancel
    // it; the saved lines are read back into the fields first. If reading throws, reject is not
    // reached and the window stays open.
    LoadSettings();
    reject();
}

void Tf_setup::keyPressEvent(QKeyEvent* event)
{
    // QDialog's own Escape handling would only reject, without reading the file back. Escape with
    // a modifier key, and other keys, go on to the base class.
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

TSecurity Tf_setup::GetPopSecurity() const
{
    return ChosenSecurity(cb_popsecurity);
}

int Tf_setup::GetPopPort() const
{
    // An empty port field with TLS chosen gives 995, so callers get a usable number while the user
    // is still editing.
    return PortOf(e_popport, settings::DefaultPopPort(GetPopSecurity()));
}

TSecurity Tf_setup::GetSmtpSecurity() const
{
    return ChosenSecurity(cb_smtpsecurity);
}

int Tf_setup::GetSmtpPort() const
{
    return PortOf(e_smtpport, settings::DefaultSmtpPort(GetSmtpSecurity()));
}

bool Tf_setup::GetSmtpAuth() const
{
    return c_smtpauth->isChecked();
}

TSmtpServer Tf_setup::GetSmtpServerSettings() const
{
    // Filled by position, so this order has to match the members of TSmtpServer. The fingerprint
    // comes from its member, as no field shows it.
    return {GetSmtpServer(),  GetSmtpPort(),    GetSmtpSecurity(),   GetSmtpAuth(),
            GetIspUserName(), GetSmtpAuth() ? GetIspPassword() : "", smtpFingerprint_};
}

// The connection settings are written only when they differ from their defaults, so a
// line that is missing means the default, also for Cancel.
void Tf_setup::LoadSettings()
{
    // Comes before the file is looked at, so that a missing file and a file without connection
    // lines both end with the defaults.
    ResetConnectionSettings();
    if (!platform::FileExists(settings::kSettingsFileName)) {
        platform::WriteFileBytes(settings::kSettingsFileName, "");
        // The file just created has no lines, so the next start finds it empty and sets the flag
        // again, until a save fills it.
        settingsFileEmpty_ = true;
        return;
    }
    const std::vector<std::string> lines = platform::ReadTextLines(settings::kSettingsFileName);
    settingsFileEmpty_ = lines.empty();
    // Lines take effect in file order, and a repeated account line replaces the earlier one. A
    // port line has to follow its security line: "[POPPORT]=#110" after "[POPSECURITY]=#TLS"
    // leaves 110, but before it the port still looks like the default of None and moves to 995.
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
    // If this changes the row, the handler runs before the call returns, and the port has moved by
    // the time the next line is read.
    case SettingKey::PopSecurity: Choose(cb_popsecurity, settings::SecurityFromValue(parsed->value)); break;
    case SettingKey::SmtpSecurity: Choose(cb_smtpsecurity, settings::SecurityFromValue(parsed->value)); break;
    case SettingKey::PopPort: SetPort(e_popport, parsed->value); break;
    case SettingKey::SmtpPort: SetPort(e_smtpport, parsed->value); break;
    case SettingKey::SmtpAuth: c_smtpauth->setChecked(settings::FlagFromValue(parsed->value)); break;
    case SettingKey::PopFingerprint: popFingerprint_ = settings::FingerprintFromValue(parsed->value); break;
    case SettingKey::SmtpFingerprint: smtpFingerprint_ = settings::FingerprintFromValue(parsed->value); break;
    }
}

settings::FileSettings Tf_setup::FileValues() const
{
    // Filled by position in the order of FileSettings. Neighbours often share a type, so two
    // swapped strings would compile and end up under each other's keys. The ports are resolved
    // here, which lets SettingsFileText compare them with the defaults and leave out those that
    // match.
    return {GetFromEmail(),   GetPopServer(),      GetSmtpServer(),     GetIspUserName(), GetDeleteFromServer(),
            GetPopSecurity(), GetPopPort(),        GetSmtpSecurity(),   GetSmtpPort(),    GetSmtpAuth(),
            popFingerprint_,  smtpFingerprint_};
}

// The file is replaced whole, so a save cut short leaves the old one in place. A
// keyring that cannot take the password does not undo the file: the password stays
// in its field for this run and is written nowhere else.
void Tf_setup::SaveSettings()
{
    // The file goes first: if replacing it throws, the store is not touched and the exception
    // reaches the caller. The text holds no password, since FileSettings has no member for one.
    platform::ReplaceFileKeepingBackup(settings::kSettingsFileName, settings::kSettingsBackupName,
                                       settings::SettingsFileText(FileValues()), platform::BackupRule::BestEffort);
    try {
        // Runs at each save, whether or not the password was edited. Only platform::Exception is
        // turned into a message here; any other exception goes on to the caller.
        MailboxPasswordStore().Write(GetIspPassword());
    } catch (const platform::Exception& error) {
        platform::ShowErrorBox(std::string("The password could not be kept in the keyring: ") + error.what());
    }
}
