#pragma once
// Controls made with their object names, which tests and accessibility tools find
// them by.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace platform {

template <typename Control>
Control* Named(Control* control, const char* name)
{
    control->setObjectName(QLatin1String(name));
    return control;
}

// A one-line field for values of any length (a line edit cuts at 32767 otherwise).
QLineEdit* NewField(const char* name, QWidget* parent);
QLabel* NewLabel(const char* name, const QString& caption, QWidget* parent);
// A push button that is never a dialog's default: Enter in a field must not press
// SEND or "Save and Close" on a half-filled window. Only a click or the button's own
// key presses it.
QPushButton* NewButton(const char* name, const QString& caption, QWidget* parent);

} // namespace platform
