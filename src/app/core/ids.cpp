/*
 * Builds a UUID from 16 random bytes and prints them as hex with dashes.
 */
#include "core/ids.h"

#include <QRandomGenerator>

#include <array>

namespace tovar {

QString newUuidV4() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    std::array<quint8, 16> b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<quint8>(words[i / 4] >> (8 * (i % 4)));
    // The high nibble of byte 6 becomes 4, the version; the top two bits of byte 8 become 10, the
    // variant. That leaves 122 random bits.
    b[6] = static_cast<quint8>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<quint8>((b[8] & 0x3F) | 0x80);

    static constexpr char kHex[] = "0123456789abcdef";
    QString out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += QLatin1Char('-');
        out += QLatin1Char(kHex[b[i] >> 4]);
        out += QLatin1Char(kHex[b[i] & 0x0F]);
    }
    return out;
}

}  // namespace tovar
