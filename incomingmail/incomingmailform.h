#pragma once
// The incoming mail window: the message store as a page of ten rows (sender, date,
// subject in fixed-width columns), paged one message at a time with two arrows; a row
// shows its message below, opens its attachment folder, answers it through the compose
// window, or deletes it. "Check Mail Now" and a 15-minute timer run the mail check,
// also while the window is hidden. Closing only hides the window.
#include "incomingmail/MailCheck.h"
#include "incomingmail/MessageStore.h"

#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class TAnimatedPicture;
class TClickableLabel;
class TPop3Client;

class Tf_incoming : public QWidget {
    Q_OBJECT
public:
    // Takes over the account settings, lists the store and fills the first page.
    explicit Tf_incoming(QWidget* parent = nullptr);
    ~Tf_incoming() override;

    bool HasNewMail() const;
    void CheckMail();
    void ApplyAccountSettings();

    // Rows show list entries start, start + 1, ...; a start outside the list beeps.
    void ShowPage(int start);
    // Row r (1 to 10) shows entry e.
    void FillRow(int r, const incomingmail::mailmessage& e);
    void DisplayMessage(int r);
    void StartReply(const std::string& address, const std::string& subject);
    // Opens list entry i's attachment folder in the file manager.
    void OpenAttachments(int i);

    int PageStart() const { return pagestart; }
    incomingmail::TMessageStore& Store() { return store_; }
    TPop3Client& PopClient() { return *PopClient_; }

    static constexpr int kRows = 10;
    static constexpr int kCheckIntervalMs = 900000;

    void b_checkClick();
    void Timer1Timer();
    void Button1Click();
    void g_upClick();
    void g_downClick();
    // The row controls: bd<r>, m<r>, a<r>, br<r>.
    void bdClick(int r);
    void mClick(int r);
    void aClick(int r);
    void brClick(int r);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct TRow {
        QPushButton* bd;
        QPushButton* m;
        TClickableLabel* a;
        QPushButton* br;
    };

    void FormCreate();
    void FormShow();
    void BuildControls();
    QLayout* BuildRows();
    void ConnectHandlers();
    void ClearRows();
    // Every row empty and disabled, no page start, the new-mail flag down.
    void ClearPage();
    void ShowTotals();
    // The list entry that row r shows.
    int EntryOfRow(int r) const { return pagestart + r - 1; }
    TRow& Row(int r) { return rows_[static_cast<size_t>(r - 1)]; }
    incomingmail::TMailCheckView CheckView();

    QLabel* Label1;
    TAnimatedPicture* g_up;
    TAnimatedPicture* g_down;
    std::array<TRow, kRows> rows_{};
    QPlainTextEdit* m_message;
    QLabel* l_total;
    QLabel* l_deleteonread;
    QLabel* l_message;
    QLabel* l_status;
    TAnimatedPicture* g_checklight;
    QPushButton* b_check;
    QPushButton* Button1;

    std::unique_ptr<TPop3Client> PopClient_;
    incomingmail::TMessageStore store_;
    std::unique_ptr<incomingmail::TMailCheck> check_;
    QTimer Timer1;
    int pagestart = 0;
    std::vector<std::string> shownLines_; // the message shown in m_message, in UTF-8
};

extern Tf_incoming* f_incoming;

// The row text: sender (31 characters as shown), the date "(dd/mm/yy hh:nn)" with the
// user's date and time separators (16), the subject (43), a blank between each.
QString RowText(const incomingmail::mailmessage& e);
