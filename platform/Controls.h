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
QPushButton* NewButton(const char* name, const QString& caption, QWidget* parent);

} // namespace platform
