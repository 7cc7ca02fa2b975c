/*
 * Chooses the first installed family from a list of preferences and falls back to a system face,
 * in either case at the size asked for.
 */
#include "platform/Fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace platform {
namespace {

QFont FirstAvailable(const QStringList& families, QFontDatabase::SystemFont fallback, int pointSize)
{
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : families) {
        if (installed.contains(family, Qt::CaseInsensitive))
            return QFont(family, pointSize);
    }
    QFont font = QFontDatabase::systemFont(fallback);
    // The system font brings its own size, so the caller's is set over it.
    font.setPointSize(pointSize);
    return font;
}

} // namespace

QFont CourierFont(int pointSize)
{
    QFont font = FirstAvailable({QStringLiteral("Liberation Mono"), QStringLiteral("Courier New")},
                                QFontDatabase::FixedFont, pointSize);
    // Both hints steer Qt's font matching towards another monospaced face if the family itself
    // cannot be matched.
    font.setFixedPitch(true);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

QFont ArialFont(int pointSize)
{
    return FirstAvailable({QStringLiteral("Liberation Sans"), QStringLiteral("Arial")},
                          QFontDatabase::GeneralFont, pointSize);
}

} // namespace platform
