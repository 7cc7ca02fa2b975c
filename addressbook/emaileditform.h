#pragma once
// The entry editor: a modal dialog with the address and the friendly name of one slot.
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class Tf_eaedit : public QDialog {
    Q_OBJECT
public:
    struct TEntry {
        std::string address;
        std::string name;
    };

    explicit Tf_eaedit(QWidget* parent = nullptr);
    ~Tf_eaedit() override;

    void SetEntry(const std::string& address, const std::string& name);
    // The two fields as typed.
    TEntry GetEntry() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void FormShow();
    void Button2Click();

    QLabel* Label1;
    QLineEdit* e1;
    QLabel* Label2;
    QLineEdit* e2;
    QPushButton* Button1;
    QPushButton* Button2;
};

extern Tf_eaedit* f_eaedit;
