#pragma once
// The faces the windows ask for by their Windows names; Liberation fonts are
// metric-compatible stand-ins, and the system's own fixed and sans faces the fallback.
#include <QFont>

namespace platform {

QFont CourierFont(int pointSize);     // "Courier" and "Courier New": columns must line up
QFont ArialFont(int pointSize);

} // namespace platform
