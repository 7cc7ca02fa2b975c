/*
 * Stores the given bytes as a property on the field, beside the text shown, so that reading can
 * tell an unchanged field from an edited one.
 */
#include "platform/Fields.h"

#include "platform/Text.h"

#include <QByteArray>
#include <QVariant>

namespace platform {
namespace {
constexpr const char* kBytesProperty = "vpFieldBytes";
}

void SetFieldBytes(QLineEdit& field, std::string_view bytes)
{
    field.setText(ToQString(bytes));
    field.setProperty(kBytesProperty, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string FieldBytes(const QLineEdit& field)
{
    const QByteArray given = field.property(kBytesProperty).toByteArray();
    const std::string_view bytes(given.constData(), static_cast<size_t>(given.size()));
    // Comparing texts means an edit that is undone by hand still returns the stored bytes.
    if (field.text() == ToQString(bytes))
        return std::string(bytes);
    return FromQString(field.text());
}

} // namespace platform
