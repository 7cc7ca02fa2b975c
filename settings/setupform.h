#pragma once
// The setup window: its fields are the mail account settings. Every other window asks
// the accessors each time it needs a value, so what the user types takes effect at once.
#include "settings/SettingsFile.h"

#include <QDialog>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct TSmtpServer;

class Tf_setup : public QDialog {
    Q_OBJECT
public:
    // Loads "pvsetup.ini" into the fields (creating it empty when missing).
    explicit Tf_setup(QWidget* parent = nullptr);
    ~Tf_setup() override;

    std::string GetSmtpServer() const;
    std::string GetPopServer() const;
    std::string GetFromEmail() const;
    std::string GetIspUserName() const;
    std::string GetIspPassword() const;
    bool GetDeleteFromServer() const;
    // The connection settings beside the Part's six: the security of each server, its
    // port (the security's default unless one was typed), SMTP login, and a pinned
    // certificate fingerprint per server (set in the settings file only; "" for none).
    TSecurity GetPopSecurity() const;
    int GetPopPort() const;
    TSecurity GetSmtpSecurity() const;
    int GetSmtpPort() const;
    bool GetSmtpAuth() const;
    std::string GetPopFingerprint() const { return popFingerprint_; }
    std::string GetSmtpFingerprint() const { return smtpFingerprint_; }
    // The SMTP server as the senders need it: address, security, and the login (the
    // password only when the server requires login).
    TSmtpServer GetSmtpServerSettings() const;

    void LoadSettings();
    void ParseSettingsLine(const std::string& line);
    void SaveSettings();

    // True when the last LoadSettings found no settings file, or an empty one: at
    // start-up, a first start that the user must set up.
    bool SettingsFileEmpty() const { return settingsFileEmpty_; }

protected:
    // Escape acts as "Cancel" does; the title-bar close button still keeps what was typed.
    void keyPressEvent(QKeyEvent* event) override;

private:
    settings::FileSettings FileValues() const;
    void FormCreate();
    void BuildControls();
    QWidget* BuildConnectionControls();
    void ConnectHandlers();
    void ResetConnectionSettings();
    void cb_popsecurityChange();
    void cb_smtpsecurityChange();
    void b_saveClick();
    void b_cancelClick();

    QLabel* Label8;
    QLineEdit* e_fromemail;
    QLineEdit* e_popserver;
    QLineEdit* e_smtpserver;
    QLineEdit* e_ispusername;
    QLineEdit* e_isppassword;
    QCheckBox* c_deletefromserver;
    QPushButton* b_save;
    QPushButton* b_cancel;
    QComboBox* cb_popsecurity;
    QLineEdit* e_popport;
    QComboBox* cb_smtpsecurity;
    QLineEdit* e_smtpport;
    QCheckBox* c_smtpauth;
    std::string popFingerprint_;
    std::string smtpFingerprint_;
    // The choice each port field last followed: a port that is still its default moves
    // with the next choice, a typed one stays.
    TSecurity popPortFollows_ = TSecurity::None;
    TSecurity smtpPortFollows_ = TSecurity::None;
    bool settingsFileEmpty_ = false;
};

extern Tf_setup* f_setup;
