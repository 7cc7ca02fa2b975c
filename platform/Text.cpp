/*
 * Decides with one strict check whether bytes are UTF-8 or Latin-1, and converts them accordingly.
 * The width functions work on the converted text, so they count the same characters that a control
 * shows.
 */
#include "platform/Text.h"

#include <QTextBoundaryFinder>

namespace platform {

bool IsValidUtf8(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t length = 0;
        // These bounds apply to the second byte only; later ones may span 0x80 to 0xBF. Raising
        // low after E0 or F0 bars overlong forms, lowering high after ED bars surrogates, and
        // lowering it after F4 stops at U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else
            return false;
        // Checked before the inner loop reads ahead: E2 82 alone needs three bytes, and 0 + 3
        // exceeds 2.
        if (i + length > bytes.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

QString ToQString(std::string_view bytes)
{
    const auto size = static_cast<qsizetype>(bytes.size());
    return IsValidUtf8(bytes) ? QString::fromUtf8(bytes.data(), size) : QString::fromLatin1(bytes.data(), size);
}

std::string FromQString(const QString& text)
{
    return text.toStdString();
}

// A character as shown is a grapheme cluster: a letter with its combining marks, an
// emoji (two UTF-16 units, or several code points) as one.
size_t ShownLength(std::string_view bytes)
{
    const QString shown = ToQString(bytes);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, shown);
    size_t count = 0;
    // The finder returns -1 past the last boundary, so empty text counts 0.
    while (graphemes.toNextBoundary() > 0)
        ++count;
    return count;
}

std::string FitToWidth(std::string_view bytes, size_t width)
{
    QString shown = ToQString(bytes);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, shown);
    size_t count = 0;
    qsizetype end = 0;
    // The count is tested before the finder moves, so end stays behind the last whole cluster that
    // fits.
    for (qsizetype next; count < width && (next = graphemes.toNextBoundary()) > 0; ++count)
        end = next;
    // "abc" at width 5 has count 3 and gets two blanks; at width 2 it becomes "ab" with none.
    shown = shown.left(end) + QString(static_cast<qsizetype>(width - count), QLatin1Char(' '));
    // The result keeps the input's encoding: bytes shown as Latin-1 go back as one byte per
    // character.
    if (IsValidUtf8(bytes))
        return FromQString(shown);
    const QByteArray latin1 = shown.toLatin1();
    return std::string(latin1.constData(), static_cast<size_t>(latin1.size()));
}

} // namespace platform
