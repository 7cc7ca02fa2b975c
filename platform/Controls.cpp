#include "platform/Controls.h"

#include <limits>

namespace platform {

QLineEdit* NewField(const char* name, QWidget* parent)
{
    auto* field = Named(new QLineEdit(parent), name);
    field->setMaxLength(std::numeric_limits<int>::max());
    return field;
}

QLabel* NewLabel(const char* name, const QString& caption, QWidget* parent)
{
    return Named(new QLabel(caption, parent), name);
}

QPushButton* NewButton(const char* name, const QString& caption, QWidget* parent)
{
    auto* button = Named(new QPushButton(caption, parent), name);
    // A dialog makes its first auto-default button the default when it is shown.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace platform
