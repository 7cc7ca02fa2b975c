#pragma once
// One-line fields that hand back exactly the bytes they were given while the user
// leaves them as they are: a server name or password stored in an 8-bit character
// set shows as Latin-1 and must not come back re-encoded as UTF-8.
#include <QLineEdit>
#include <string>
#include <string_view>

namespace platform {

void SetFieldBytes(QLineEdit& field, std::string_view bytes);
std::string FieldBytes(const QLineEdit& field);

} // namespace platform
