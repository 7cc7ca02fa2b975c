#pragma once
// The address book window: 45 slot buttons (caption the friendly name, tooltip the
// address), each with an "edit" label below it. A click on a filled slot starts a
// message to it in the compose window; an empty slot or an "edit" label opens the
// entry editor. The file is reloaded every time the window becomes visible.
#include "addressbook/AddressBookFile.h"

#include <QDialog>
#include <array>

class QLabel;
class QPushButton;
class TAnimatedPicture;
class TClickableLabel;

class Tf_email : public QDialog {
    Q_OBJECT
public:
    explicit Tf_email(QWidget* parent = nullptr);
    ~Tf_email() override;

    // Slots are numbered 1 to 45.
    void OpenSlot(int slot);
    void EditSlot(int slot);
    void LoadAddressBook();
    void SaveAddressBook();

    const addressbook::TSlot& Slot(int slot) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void BuildControls();
    void ConnectHandlers();
    void FormShow();
    void Button2Click();
    addressbook::TSlot& SlotData(int slot);
    void ShowSlot(int slot);
    void ShowAllSlots();

    QLabel* Label1;
    std::array<QPushButton*, addressbook::kSlotCount> ea{};
    // The edit label of each slot: l_e1 for slot 1, LabelK for slot K - 1.
    std::array<TClickableLabel*, addressbook::kSlotCount> editLabels{};
    QPushButton* Button2;
    TAnimatedPicture* GIFImage1;
    addressbook::TSlots book_;
};

extern Tf_email* f_email;
