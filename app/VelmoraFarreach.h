#pragma once
// The main window: a small hub that opens the other windows, shows the date and time
// in its caption, polls the new-mail flag and links to the maker's web site.
#include <QTimer>
#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class TAnimatedPicture;
class TClickableLabel;
class TSmtpClient;

class Tf_postvane : public QWidget {
    Q_OBJECT
public:
    explicit Tf_postvane(QWidget* parent = nullptr);
    ~Tf_postvane() override;

    void FormShow();
    void Timer1Timer();
    // At a start without settings the setup window opens by itself, over this one,
    // once the event loop runs.
    void OfferSetupOnFirstStart();

    static constexpr int kPollIntervalMs = 40000;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void ConnectHandlers();
    void UpdateCaption();

    void b_sendmailClick();
    void b_checkmailClick();
    void b_setupClick();
    void g_newmailClick();
    void g_dirClick();
    void Label3Click();
    void Image1Click();
    void Button5Click();

    QPushButton* b_sendmail;
    QPushButton* b_checkmail;
    QPushButton* b_setup;
    TAnimatedPicture* g_newmail;
    TAnimatedPicture* g_dir;
    TClickableLabel* Label3;
    TAnimatedPicture* Image1;
    QLabel* Label1;
    QLineEdit* e_viral;
    QPushButton* Button5;
    QLabel* l_viralresult; // how the last recommendation ended
    QLabel* Label2;
    std::unique_ptr<TSmtpClient> SmtpClient1;
    QTimer Timer1;
    bool recommending_ = false; // a press while the recommendation is sent is ignored
};

extern Tf_postvane* f_postvane;

// "Velmora Postvane - " + short date + ", " + "hh:nn", from the platform clock and
// the user's regional settings.
QString MainCaption();
