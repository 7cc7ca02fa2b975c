#pragma once
// The setup window: its fields are the mail account settings. Every other window asks
// the accessors each time it needs a value, so what the user types takes effect at once.
#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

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

    void LoadSettings();
    void ParseSettingsLine(const std::string& line);
    void SaveSettings();

private:
    void FormCreate();
    void BuildControls();
    void ConnectHandlers();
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
};

extern Tf_setup* f_setup;
